// The conditional and the two error catchers: formula -> display.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kLogicCells = {
    {"A1", "-1"},    {"A2", "=1/0"},  // shows #ERR (DIV/0)
    {"A3", "#N/A"},                   // the not-available error, typed in
    {"A4", "'#N/A"},                  // the text #N/A
    {"A5", "=A3"},                    // not available, as A3 is
    {"A6", "hello"},
};

TEST(LogicFunctions, Conditional) {
  check_rows(
      kLogicCells,
      {
          {"IF(A1>0, 5)", "FALSE"},
          {"IF(A1>0, 1/0, 5)", "5", 5},  // the other branch is never evaluated
          {"IF(A1<0, 1/0, 5)", "#ERR (DIV/0)"},
          {"SE(A1<0, \"neg\", \"pos\")", "neg"},
          {"se(A1>=0; \"neg\"; \"pos\")", "pos"},
          {"IF(2=2.0000000001, 1, 2)", "2", 2},  // equal only within the last bits of a sum
          {"IF(0.1+0.2=0.3, 1, 2)", "1", 1},
          {"IF(3, 7)", "7", 7},
          {"IF(0, 7)", "FALSE"},
          {"IF(TRUE, \"y\")", "y"},
          {"IF(\"FALSE\", 1, 2)", "2", 2},
          {"IF(1/0>0, 1, 2)", "#ERR (DIV/0)"},  // the condition's error, whatever the branches
          {"IF(A2, 1, 2)", "#ERR (DIV/0)"},
          {"IF(A1==2, 1, 2)", "#ERR (Invalid token: =)"},
          {"IF(\"a\"=1, 1, 2)", "2", 2},      // a text is never equal to a number
          {"IF(A6, 1, 2)", "#ERR (VALUE!)"},  // a text is no truth value
          {"IF(A1>0)", "#ERR (IF requires condition)"},
          {"IF()", "#ERR (IF requires condition)"},
      });
}

TEST(LogicFunctions, ErrorCatcher) {
  check_rows(
      kLogicCells,
      {
          {"IFERROR(1/0, 7)", "7", 7},
          {"IFERROR(A5, 7)", "7", 7},  // A5 takes A3's error
          {"SE.ERRORE(A2, \"x\")", "x"},
          {"IFERROR(\"#N/A here\", 1)", "#N/A here"},  // a text, even one that reads like an error
          {"IFERROR(A3, 1)", "1", 1},
          {"IFERROR(A4, 1)", "#N/A"},
          {"IFERROR(#VALUE!, 1)", "1", 1},
          {"IFERROR(\"#ERR\", 1)", "#ERR"},
          {"IFERROR(5, 1/0)", "5", 5},  // the fallback is evaluated only when needed
          {"IFERROR(1/0, 1/0)", "#ERR (DIV/0)"},
          {"IFERROR(A6, 1)", "hello"},
          {"IFERROR(1/0)", "#ERR (IFERROR(value, value_if_error))"},
      });
}

TEST(LogicFunctions, NotAvailableCatcher) {
  check_rows(kLogicCells, {
                              {"IFNA(VLOOKUP(\"zzz\", A6:A6, 1, FALSE), 7)", "7",
                               7},  // a lookup that finds nothing
                              {"IFNA(A5, 7)", "7", 7},
                              {"IFNA(A3, 7)", "7", 7},
                              {"IFNA(1/0, 7)", "#ERR (DIV/0)"},
                              {"SE.NON.DISP.(#N/A, 8)", "8", 8},
                              {"SE.NON.DISP.(\"#N/A\", 8)", "#N/A"},  // a text
                              {"SE.NON.DISP(A4, 9)", "#N/A"},
                              {"IFNA(\"N/A\", 1)", "N/A"},
                              {"IFNA(3, 1/0)", "3", 3},
                              {"IFNA(A6, 1)", "hello"},
                              {"IFNA(A3, 1/0)", "#ERR (DIV/0)"},
                              {"IFNA(1)", "#ERR (IFNA(value, value_if_na))"},
                          });
}

}  // namespace
}  // namespace tavro::calc
