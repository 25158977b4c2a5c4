// Text functions: formula -> display. Counts are in characters.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kCells = {
    {"A1", "x"},
    // A2 absent
    {"A3", "=\"  \""},  // shows two blanks
    {"B1", "città"},
    {"B2", "42"},
    {"B3", "=1/0"},
    {"Y100000", "far"},
};

std::string repeated(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(TextFunctions, Joining) {
  check_rows(
      kCells,
      {
          {"CONCAT(\"a\", 1.50, Q77)", "a1.5"},  // a number in its shortest text, an empty cell ""
          {"CONCATENATE(A1, \"-\", B1)", "x-città"},
          {"CONCATENA(B2, B2)", "4242"},
          {"CONCAT(A1:A3)", "x  "},               // a range joins its present cells
          {"CONCAT(B3, \"!\")", "#ERR (DIV/0)"},  // an error is the result
          {"CONCAT(1/0, \"!\")", "#ERR (DIV/0)"},
          {"CONCAT({1,2;3,4}, TRUE)", "1234TRUE"},
          {"CONCAT()", ""},
          {"TEXTJOIN(\"-\", 0, A1:A3)", "x"},
          {"TEXTJOIN(\"-\", 0, A1:A3, \"y\")", "x-y"},
          {"TESTO.UNISCI(\", \", 1, \"a\", \"\", \"  \", \"b\")", "a, b"},
          {"TEXTJOIN(\"-\", 1/0, \"a\", \"b\")", "a-b"},  // ignore_empty is never evaluated
          {"TEXTJOIN(\"\", 0, A1, B1)", "xcittà"},
          {"TEXTJOIN(\"+\", 0, A1:Y1000000)", "#ERR (DIV/0)"},  // B3 holds an error
          {"TEXTJOIN(\"+\", 0, A1:B2, Y1:Y1000000)", "x+città+42+far"},
          {"TEXTJOIN(\"-\", 0)", "#ERR (TEXTJOIN(delimiter, ignore_empty, text1, ...))"},
      });
}

TEST(TextFunctions, Case) {
  check_rows(kCells, {
                         {"UPPER(\"straße\")", "STRASSE"},
                         {"MAIUSC(A1)", "X"},
                         {"UPPER(\"a\", \"b\")", "A"},  // further arguments are not read
                         {"LOWER(\"ÀBC\")", "àbc"},
                         {"MINUSC(B1)", "città"},
                         {"PROPER(\"   hELLO\twORLD\")", "Hello World"},
                         {"MAIUSC.INIZ(\"élan vital\")", "Élan Vital"},
                         {"UPPER()", ""},
                     });
}

TEST(TextFunctions, TrimAndLength) {
  check_rows(kCells, {
                         {"TRIM(\"  a   b\")", "a b"},
                         {"ANNULLA.SPAZI(\" a\u3000b \")", "a b"},  // Unicode white space
                         {"LEN(\"città\")", "5", 5},
                         {"LUNGHEZZA(B1)", "5", 5},
                         {"LEN(A2)", "0", 0},   // an absent cell is the empty text
                         {"LEN(1/8)", "5", 5},  // 0.125
                         {"LEN(\"a,b\")", "3", 3},
                     });
}

TEST(TextFunctions, Slicing) {
  check_rows(kCells, {
                         {"LEFT(\"abc\", 5)", "abc"},
                         {"LEFT(\"abc\", -2)", ""},
                         {"LEFT(\"abc\", \"z\")", "a"},
                         {"SINISTRA(\"abc\")", "a"},
                         {"LEFT(\"abc\", 1.5)", "ab"},
                         {"LEFT(\"abc\", 1/0)", "#ERR (DIV/0)"},
                         {"LEFT()", "#ERR (LEFT requires text)"},
                         {"RIGHT(\"abc\")", "c"},
                         {"DESTRA(B1, 3)", "ttà"},
                         {"RIGHT(\"abc\", 9)", "abc"},
                         {"RIGHT()", "#ERR (RIGHT requires text)"},
                         {"MID(\"abcdef\", 0, 2)", "ab"},  // start is raised to 1
                         {"MID(\"abcdef\", 3, 100)", "cdef"},
                         {"MID(\"abcdef\", 10, 1)", ""},
                         {"STRINGA.ESTRAI(\"abcdef\", \"x\", \"y\")", "a"},
                         {"MID(B1, 4, 2)", "tà"},
                         {"MID(\"abc\", 1)", "#ERR (MID(text, start_num, num_chars))"},
                     });
}

TEST(TextFunctions, SubstituteAndRepeat) {
  check_rows(kCells,
             {
                 {"SUBSTITUTE(\"aaa\", \"aa\", \"b\")", "ba"},
                 {"SUBSTITUTE(\"ab\", \"\", \"x\")", "xaxbx"},
                 {"SOSTITUISCI(B1, \"à\", \"a\")", "citta"},
                 {"SUBSTITUTE(\"abc\", \"z\", \"y\")", "abc"},
                 {"SUBSTITUTE(\"a\", \"b\")", "#ERR (SUBSTITUTE(text, old_text, new_text))"},
                 {"REPT(\"ab\", 1000)", repeated("ab", 200)},  // capped at 200
                 {"REPT(\"ab\", 2.5)", "ababab"},
                 {"RIPETI(\"x\", \"y\")", "x"},
                 {"REPT(\"x\", -1)", ""},
                 {"REPT(\"x\", 1/0)", "#ERR (DIV/0)"},
                 {"REPT(\"x\")", "#ERR (REPT(text, number_times))"},
                 // Nested growth stops at the text limit (80 MB asked here).
                 {"REPT(REPT(REPT(\"abcdefghij\", 200), 200), 200)",
                  "#ERR (Text too long: limit 16777216 bytes)"},
                 {"LEN(REPT(REPT(REPT(\"abcdefghij\", 200), 200), 200))",
                  "#ERR (Text too long: limit 16777216 bytes)"},
                 {"SUBSTITUTE(REPT(\"ab\", 200), \"\", REPT(REPT(\"xy\", 200), 200))",
                  "#ERR (Text too long: limit 16777216 bytes)"},
             });
}

}  // namespace
}  // namespace tavro::calc
