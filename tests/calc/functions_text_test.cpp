// Text functions: formula -> display. Counts are in characters.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kTextCells = {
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
      kTextCells,
      {
          {"CONCAT(\"a\", 1.50, Q77)", "a1.5"},  // a number in its general form, an empty cell ""
          {"CONCAT(1/3)", "0.333333333333333"},
          {"CONCATENATE(A1, \"-\", B1)", "x-città"},
          {"CONCATENA(B2, B2)", "4242"},
          {"CONCAT(A1:A3)", "x  "},               // a range joins its present cells
          {"_xlfn.CONCAT(A1:A3)", "x  "},         // as files name it
          {"CONCAT(B3, \"!\")", "#ERR (DIV/0)"},  // an error is the result
          {"CONCAT(1/0, \"!\")", "#ERR (DIV/0)"},
          {"CONCAT({1,2;3,4}, TRUE)", "1234TRUE"},
          {"CONCAT()", ""},
          // ignore_empty FALSE: every cell of a range counts, an empty one as "".
          {"TEXTJOIN(\"-\", 0, A1:A3)", "x--  "},
          {"TEXTJOIN(\"-\", FALSE, A1:A3, \"y\")", "x--  -y"},
          {"TEXTJOIN(\"-\", 0, \"a\", \"\", \"b\")", "a--b"},
          // TRUE: the empty texts are left out, blanks are no empty text.
          {"TEXTJOIN(\"-\", 1, A1:A3)", "x-  "},
          {"TESTO.UNISCI(\", \", 1, \"a\", \"\", \"  \", \"b\")", "a,   , b"},
          {"_xlfn.TEXTJOIN(\", \", TRUE, \"a\", \"\", \"b\")", "a, b"},
          {"TEXTJOIN(\"-\", 1/0, \"a\", \"b\")", "#ERR (DIV/0)"},
          {"TEXTJOIN(\"-\", \"x\", \"a\", \"b\")", "#ERR (VALUE!)"},
          {"TEXTJOIN(\"\", 0, A1, B1)", "xcittà"},
          {"TEXTJOIN(\"+\", 1, A1:Y1000000)", "#ERR (DIV/0)"},  // B3 holds an error
          {"TEXTJOIN(\"+\", TRUE, A1:B2, Y1:Y1000000)", "x+città+42+far"},
          {"TEXTJOIN(\"+\", 0, A1:B2, Y99999:Y100000)", "x+città++42++far"},
          // Every position of a range gives a piece: one larger than the
          // longest text is refused before it is walked.
          {"TEXTJOIN(\"+\", 0, A:Z)", "#ERR (Text too long: limit 16777216 bytes)"},
          {"TEXTJOIN(\"-\", 0)", "#ERR (TEXTJOIN(delimiter, ignore_empty, text1, ...))"},
      });
}

TEST(TextFunctions, Case) {
  check_rows(kTextCells, {
                             {"UPPER(\"straße\")", "STRASSE"},
                             {"MAIUSC(A1)", "X"},
                             {"UPPER(\"a\", \"b\")", "#ERR (Too many arguments: UPPER(text))"},
                             {"LOWER(\"ÀBC\")", "àbc"},
                             {"MINUSC(B1)", "città"},
                             // A letter after anything but a letter is upper case, the
                             // others lower; nothing else changes.
                             {"PROPER(\"   hELLO\twORLD\")", "   Hello\tWorld"},
                             {"PROPER(\"o'neil-smith  abc 2nd\")", "O'Neil-Smith  Abc 2Nd"},
                             {"PROPER(\"a1b c_d\")", "A1B C_D"},
                             {"MAIUSC.INIZ(\"élan vital\")", "Élan Vital"},
                             {"UPPER()", ""},
                             // Cells read in place, and texts other functions gave.
                             {"UPPER(B1)", "CITTÀ"},
                             {"UPPER(A3)", "  "},
                             {"UPPER(B2)", "42"},
                             {"UPPER(B3)", "#ERR (DIV/0)"},
                             {"UPPER(A2)", ""},
                             {"UPPER(Y100000)", "FAR"},
                             {"UPPER(LEFT(Y100000, 2))", "FA"},
                             {"UPPER(LEFT(B1, 5))", "CITTÀ"},
                             {"LOWER(UPPER(Y100000))&Y100000", "farfar"},
                             {"UPPER(1/8)", "0.125"},
                         });
}

TEST(TextFunctions, TrimAndLength) {
  check_rows(kTextCells, {
                             {"TRIM(\"  a   b\")", "a b"},
                             {"TRIM(\"  a   b  \")", "a b"},
                             // Blanks only: tabs and other white space stay.
                             {"ANNULLA.SPAZI(\" a\u3000b \")", "a\u3000b"},
                             {"TRIM(\"\ta \")", "\ta"},
                             {"LEN(\"città\")", "5", 5},
                             {"LUNGHEZZA(B1)", "5", 5},
                             {"LEN(A2)", "0", 0},     // an absent cell is the empty text
                             {"LEN(1/8)", "5", 5},    // 0.125
                             {"LEN(1/3)", "17", 17},  // 0.333333333333333
                             {"LEN(\"a,b\")", "3", 3},
                             // A cell's own text, a formula's, a number's and an error.
                             {"LEN(A1)", "1", 1},
                             {"LEN(A3)", "2", 2},
                             {"LEN(B2)", "2", 2},
                             {"LEN(B3)", "#ERR (DIV/0)"},
                             {"LEN(Y100000)", "3", 3},
                         });
}

TEST(TextFunctions, Slicing) {
  check_rows(kTextCells, {
                             {"LEFT(\"abc\", 5)", "abc"},
                             {"LEFT(\"abc\", -2)", "#ERR (VALUE!)"},
                             {"LEFT(\"abc\", \"z\")", "#ERR (VALUE!)"},
                             {"LEFT(\"abc\", \"2\")", "ab"},
                             {"LEFT(\"abc\", 0)", ""},
                             {"SINISTRA(\"abc\")", "a"},
                             {"LEFT(\"abc\", 1.9)", "a"},  // counts truncated
                             {"LEFT(\"abc\", 1/0)", "#ERR (DIV/0)"},
                             {"LEFT(B1, 4)", "citt"},
                             {"LEFT(A3)", " "},
                             {"LEFT(B2)", "4"},
                             {"LEFT(B3, 1)", "#ERR (DIV/0)"},
                             {"LEFT(B1, \"z\")", "#ERR (VALUE!)"},
                             {"LEFT(A2, 2)", ""},
                             {"LEFT()", "#ERR (LEFT requires text)"},
                             {"RIGHT(\"abc\")", "c"},
                             {"DESTRA(B1, 3)", "ttà"},
                             {"RIGHT(\"abc\", 9)", "abc"},
                             // Counts are of characters, not bytes.
                             {"LEFT(\"città\", 4)", "citt"},
                             {"LEFT(\"città\", 5)", "città"},
                             {"RIGHT(\"città\", 1)", "à"},
                             {"RIGHT(\"città\", 4)", "ittà"},
                             {"LEN(LEFT(\"€uro\", 1))", "1", 1},
                             {"RIGHT(\"abc\", 1.9)", "c"},
                             {"RIGHT(\"abc\", -1)", "#ERR (VALUE!)"},
                             {"RIGHT()", "#ERR (RIGHT requires text)"},
                             {"MID(\"abcdef\", 0, 2)", "#ERR (VALUE!)"},  // positions count from 1
                             {"MID(\"abcdef\", 2.9, 2)", "bc"},
                             {"MID(\"abcdef\", 3, 100)", "cdef"},
                             {"MID(\"abcdef\", 10, 1)", ""},
                             {"MID(\"abcdef\", 2, -1)", "#ERR (VALUE!)"},
                             {"STRINGA.ESTRAI(\"abcdef\", \"x\", \"y\")", "#ERR (VALUE!)"},
                             {"MID(B1, 4, 2)", "tà"},
                             {"MID(\"abc\", 1)", "#ERR (MID(text, start_num, num_chars))"},
                             // Cells read in place: a text, a formula's text, a number,
                             // an error, an absent cell, a distant one, a bad count.
                             {"RIGHT(A1, 3)", "x"},
                             {"RIGHT(A3)", " "},
                             {"RIGHT(B2)", "2"},
                             {"RIGHT(B3, 1)", "#ERR (DIV/0)"},
                             {"RIGHT(A2, 2)", ""},
                             {"RIGHT(Y100000, 2)", "ar"},
                             {"RIGHT(B1, \"z\")", "#ERR (VALUE!)"},
                             {"MID(A3, 2, 5)", " "},
                             {"MID(B2, 2, 1)", "2"},
                             {"MID(B3, 1, 1)", "#ERR (DIV/0)"},
                             {"MID(A2, 1, 1)", ""},
                             {"MID(Y100000, 2, 1)", "a"},
                             {"MID(B1, 0, 1)", "#ERR (VALUE!)"},
                         });
}

TEST(TextFunctions, SubstituteAndRepeat) {
  check_rows(kTextCells,
             {
                 {"SUBSTITUTE(\"aaa\", \"aa\", \"b\")", "ba"},
                 {"SUBSTITUTE(\"ab\", \"\", \"x\")", "ab"},  // an empty old_text finds nothing
                 {"SOSTITUISCI(B1, \"à\", \"a\")", "citta"},
                 {"SUBSTITUTE(\"abc\", \"z\", \"y\")", "abc"},
                 // The instance: only that occurrence, counted left to right.
                 {"SUBSTITUTE(\"a-b-c-d\", \"-\", \"+\", 2)", "a-b+c-d"},
                 {"SUBSTITUTE(\"aaaa\", \"a\", \"b\", 3)", "aaba"},
                 {"SUBSTITUTE(\"aaaa\", \"aa\", \"b\", 2)", "aab"},
                 {"SUBSTITUTE(\"abc\", \"b\", \"x\", 1.9)", "axc"},
                 {"SUBSTITUTE(\"abc\", \"b\", \"x\", 2)", "abc"},
                 {"SUBSTITUTE(\"abc\", \"b\", \"x\", 0)", "#ERR (VALUE!)"},
                 {"SUBSTITUTE(\"abc\", \"b\", \"x\", )", "axc"},  // left empty: every one
                 {"SUBSTITUTE(\"a\", \"b\")", "#ERR (SUBSTITUTE(text, old_text, new_text))"},
                 // Cells read in place as each of the three texts.
                 {"SUBSTITUTE(Y100000, \"a\", A1)", "fxr"},
                 {"SUBSTITUTE(B1, B1, Y100000)", "far"},
                 {"SUBSTITUTE(A3, \" \", B2)", "4242"},
                 {"SUBSTITUTE(B2, 4, \"x\")", "x2"},
                 {"SUBSTITUTE(A2, \"a\", \"b\")", ""},
                 {"SUBSTITUTE(\"abc\", A2, \"x\")", "abc"},
                 {"SUBSTITUTE(\"abc\", \"b\", A2)", "ac"},
                 {"SUBSTITUTE(B3, \"a\", \"b\")", "#ERR (DIV/0)"},
                 {"SUBSTITUTE(\"abc\", B3, \"b\")", "#ERR (DIV/0)"},
                 {"SUBSTITUTE(\"abc\", \"b\", B3)", "#ERR (DIV/0)"},
                 {"SUBSTITUTE(Y100000, \"r\", \"\")&Y100000", "fafar"},
                 {"REPT(\"ab\", 1000)", repeated("ab", 1000)},
                 {"REPT(\"ab\", 2.9)", "abab"},  // truncated
                 {"RIPETI(\"x\", \"y\")", "#ERR (VALUE!)"},
                 {"REPT(\"x\", -1)", "#ERR (VALUE!)"},
                 {"REPT(\"x\", 0)", ""},
                 {"REPT(\"x\", 1/0)", "#ERR (DIV/0)"},
                 {"REPT(\"x\")", "#ERR (REPT(text, number_times))"},
                 // Nested growth stops at the text limit (80 MB asked here).
                 {"REPT(REPT(REPT(\"abcdefghij\", 200), 200), 200)",
                  "#ERR (Text too long: limit 16777216 bytes)"},
                 {"LEN(REPT(REPT(REPT(\"abcdefghij\", 200), 200), 200))",
                  "#ERR (Text too long: limit 16777216 bytes)"},
                 {"SUBSTITUTE(REPT(\"ab\", 300), \"a\", REPT(REPT(\"xy\", 200), 200))",
                  "#ERR (Text too long: limit 16777216 bytes)"},
             });
}

}  // namespace
}  // namespace tavro::calc
