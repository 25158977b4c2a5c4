// Lookup and reference functions: formula -> display (and the number the
// cell holds), one row per name at least, through a whole recalculation.
#include <gtest/gtest.h>

#include <optional>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

const std::vector<testing::CellSpec> kLookupCells = {
    {"A1", "Apple"}, {"A2", "apple pie"}, {"A3", "App"},  {"A4", "pie chart"}, {"B1", "1"},
    {"B2", "2"},     {"B3", "3"},         {"B4", "4"},    {"C1", "10"},        {"C3", "30"},
    {"C4", "40"},    {"E1", "App"},       {"F1", "1"},    {"F2", "2.5"},       {"G2", "x"},
    {"G3", ""},      {"H1", "=1/0"},      {"A10", "Q1"},  {"B10", "Q2"},       {"C10", "Q3"},
    {"A11", "100"},  {"B11", "200"},      {"C11", "300"}, {"A20", "a"},        {"B20", "b"},
    {"C20", "c"},    {"D20", "d"},        {"E20", "e"}};

void run_lookup(const std::vector<testing::DisplayCase>& cases) {
  testing::check_displays(kLookupCells, "Z999", cases);
}

// Keys are whole values: numbers as numbers, texts without letter case and
// with wildcards. FALSE or 0 asks for an exact match; otherwise the table is
// taken as sorted and the last key not above the one sought wins.
TEST(FunctionsLookup, VerticalAndHorizontal) {
  run_lookup({
      {"VLOOKUP(\"app\", A1:C4, 2, FALSE)", "3", 3},  // App, not Apple that starts so
      {"VLOOKUP(\"APPLE PIE\", A1:C4, 2, 0)", "2", 2},
      {"VLOOKUP(\"pie\", A1:C4, 2, FALSE)", "#ERR (N/A)"},  // never part of a longer text
      {"VLOOKUP(\"pie*\", A1:C4, 2, FALSE)", "4", 4},
      {"VLOOKUP(\"?pp\", A1:C4, 2, FALSE)", "3", 3},
      {"CERCA.VERT(E1, A1:C4, 2, FALSE)", "3", 3},  // the key is the cell's value
      {"VLOOKUP(\"App\", A1:C4, 0, FALSE)", "#ERR (VALUE!)"},
      {"VLOOKUP(\"App\", A1:C4, 4, FALSE)", "#ERR (REF!)"},
      {"VLOOKUP(\"App\", A1:C4, 1, FALSE)", "App"},
      {"VLOOKUP(\"apple pie\", A1:C4, 3, FALSE)", "0", 0},  // C2 is empty
      {"VLOOKUP(\"zzz\", A1:C4, 2, FALSE)", "#ERR (N/A)"},
      {"VLOOKUP(2.5, F1:G3, 2, FALSE)", "x"},
      {"VLOOKUP(2, F1:G3, 1)", "1", 1},  // sorted: the last key not above 2
      {"VLOOKUP(2, F1:G3, 1, TRUE)", "1", 1},
      {"VLOOKUP(0.5, F1:G3, 1)", "#ERR (N/A)"},
      {"VLOOKUP(99, F1:G3, 1, 1)", "2.5", 2.5},
      {"VLOOKUP(\"x\", A1, 2)", "#ERR (REF!)"},  // a table one column wide
      {"VLOOKUP(\"x\", A1:ZZZ, 2)", "#ERR (Unknown name: ZZZ)"},
      {"VLOOKUP(2, {1,\"a\";2,\"b\"}, 2, FALSE)", "b"},  // a table given as an array
      {"VLOOKUP(TRUE, {FALSE,1;TRUE,2}, 2, 0)", "2", 2},
      {"VLOOKUP(\"App\", A1:C1000000, 2, FALSE)", "3", 3},
      {"VLOOKUP(\"App\", A:C, 2, FALSE)", "3", 3},
      {"VLOOKUP(1, 2)", "#ERR (VLOOKUP(key, range, col_idx))"},
      {"HLOOKUP(\"q2\", A10:C11, 2, FALSE)", "200", 200},
      {"CERCA.ORIZZ(\"Q3\", A10:C11, 2, 0)", "300", 300},
      {"HLOOKUP(\"Q2\", A10:C11, 2)", "200", 200},  // sorted
      {"HLOOKUP(\"Q\", A10:C11, 1, FALSE)", "#ERR (N/A)"},
      {"HLOOKUP(\"Q1\", A10:C11, 3, FALSE)", "#ERR (REF!)"},
      {"HLOOKUP(\"x\", A10, 2)", "#ERR (REF!)"},
      {"HLOOKUP(\"x\", A10:C, 2)", "#ERR (Unknown name: C)"},
      {"HLOOKUP(1, 2)", "#ERR (HLOOKUP(key, range, row_idx))"},
      {"XLOOKUP(\"pie chart\", A1:A4, C1:C4)", "40", 40},
      {"XLOOKUP(\"pie\", A1:A4, C1:C4)", "#ERR (N/A)"},  // exact by default
      {"XLOOKUP(\"pie\", A1:A4, C1:C4, \"none\")", "none"},
      {"XLOOKUP(\"pie*\", A1:A4, C1:C4, , 2)", "40", 40},
      {"XLOOKUP(2, F1:F2, F1:F2, , -1)", "1", 1},
      {"XLOOKUP(2, F1:F2, F1:F2, , 1)", "2.5", 2.5},
      {"CERCA.X(\"Apple\", A1:A4, B1:B4)", "1", 1},
      {"XLOOKUP(\"pie chart\", A1:A4, B1:B3)", "#ERR (VALUE!)"},  // ranges of two sizes
      {"XLOOKUP(\"pie chart\", A1:A4, B1:C4)", "4", 4},           // the row: its first cell here
      {"SUM(XLOOKUP(\"pie chart\", A1:A4, B1:C4))", "44", 44},
      {"XLOOKUP(\"Q2\", A10:C10, A11:C11)", "200", 200},  // along a row
      {"XLOOKUP(\"x\", A1:B4, C1:C4)", "#ERR (VALUE!)"},  // a lookup range neither row nor column
      // The search mode: 1 the first match, -1 the last; the binary searches
      // of a sorted list find what those find there.
      {"XLOOKUP(\"app*\", A1:A4, B1:B4, , 2, 1)", "1", 1},
      {"XLOOKUP(\"app*\", A1:A4, B1:B4, , 2, -1)", "3", 3},
      {"XLOOKUP(2.5, F1:F2, F1:F2, , 0, 2)", "2.5", 2.5},
      {"XLOOKUP(1, F1:F2, F1:F2, , 0, -2)", "1", 1},
      {"XLOOKUP(1, F1:F2, F1:F2, , 0, 3)", "#ERR (VALUE!)"},
      {"XLOOKUP(1, F1:F2, F1:F2, , 3)", "#ERR (VALUE!)"},
      {"XLOOKUP(1, F1:F2, F1:F2, , 0, 1, 1)",
       "#ERR (Too many arguments: XLOOKUP(lookup_value, lookup_array, return_array, "
       "[if_not_found], [match_mode], [search_mode]))"},
      {"XLOOKUP(1, 2)", "#ERR (XLOOKUP(key, lookup_range, return_range))"},
  });
}

TEST(FunctionsLookup, MatchIndexChoose) {
  run_lookup({
      {"MATCH(2.5, F1:F3)", "2", 2},
      {"MATCH(2, F1:F3)", "1", 1},  // ascending: the last not above 2
      {"MATCH(2, F1:F3, 1)", "1", 1},
      {"MATCH(\"2,5\", F1:F3, 0)", "#ERR (N/A)"},  // a text is no number
      {"MATCH(\"app\", A1:A4, 0)", "3", 3},
      {"CONFRONTA(\"App*\", A1:A4, 0)", "1", 1},
      {"MATCH(\"chart\", A1:A4, 0)", "#ERR (N/A)"},
      {"MATCH(\"zzz\", A1:A4, 0)", "#ERR (N/A)"},
      {"MATCH(250, A11:C11, 1)", "2", 2},
      {"MATCH(500, A11:C11, -1)", "#ERR (N/A)"},  // descending: none is 500 or more
      {"MATCH(1)", "#ERR (MATCH(lookup_value, lookup_array, [match_type]))"},
      {"INDEX(A20:E20, 3)", "c"},
      {"INDEX(A1:C3, 2, 2)", "2", 2},
      {"INDEX(A1:C3, 9, 9)", "#ERR (REF!)"},
      {"INDEX(A1, 2)", "#ERR (REF!)"},
      {"INDEX(A1, 1)", "Apple"},
      {"INDEX($A$1, 1)", "Apple"},
      {"INDICE(A1:C3, 2, 3)", "0", 0},  // an empty cell
      {"INDEX(A1:C3, 2, \"x\")", "#ERR (INDEX col_num)"},
      {"INDEX(A1:C3, 2.9, 1.9)", "apple pie"},  // positions truncated
      {"INDEX(A1:C3, -1, 1)", "#ERR (VALUE!)"},
      // A row or column of 0 is the whole column or row of the table.
      {"SUM(INDEX(B1:C4, 0, 2))", "80", 80},
      {"SUM(INDEX(B1:C4, 3, 0))", "33", 33},
      {"SUM(INDEX(B1:C4, 0, 0))", "90", 90},
      {"SUM(INDEX(B1:B4, 0))", "10", 10},
      {"COUNT(INDEX(A1:C4, 0, 3))", "3", 3},
      {"INDEX(B1:C4, 0, 2)", "#ERR (VALUE!)"},  // a column where one value is wanted
      {"SUM(INDEX({1,2;3,4}, 0, 2))", "6", 6},
      {"SUM(INDEX({1,2;3,4}, 1, 0))", "3", 3},
      // The area: only a reference's first.
      {"INDEX(A1:C3, 2, 1, 1)", "apple pie"},
      {"INDEX(A1:C3, 2, 1, 2)", "#ERR (REF!)"},
      {"INDEX(A1:C3, 2, 1, 0)", "#ERR (VALUE!)"},
      {"INDEX(A1:C3, \"x\")", "#ERR (INDEX row_num)"},
      {"INDEX(A1:C3, 1/0)", "#ERR (DIV/0)"},
      {"INDEX(A1:ZZZ, 1)", "#ERR (Unknown name: ZZZ)"},
      {"INDEX({1,2;3,4}, 2, 2)", "4", 4},
      {"SUM(INDEX(B1:B4, 2):B4)", "9", 9},  // INDEX names a cell a range can start at
      {"MATCH(3, {5,3,1}, 0)", "2", 2},
      {"INDEX(A:C, 3, 2)", "3", 3},
      {"INDEX(A1)", "#ERR (INDEX(array, row_num, [col_num]))"},
      {"CHOOSE(0, \"a\", \"b\")", "#ERR (VALUE!)"},
      {"CHOOSE(1, \"a\", \"b\")", "a"},
      {"CHOOSE(1.9, \"a\", \"b\")", "a"},  // truncated
      {"CHOOSE(7, \"a\", \"b\")", "#ERR (VALUE!)"},
      {"SCEGLI(2, \"a\", \"b\")", "b"},
      {"CHOOSE(\"x\", \"a\", \"b\")", "#ERR (VALUE!)"},
      {"CHOOSE(\"2\", \"a\", \"b\")", "b"},
      {"CHOOSE(1, \"a\", 1/0)", "a"},  // only the chosen argument is evaluated
      {"CHOOSE(2, \"a\", 1/0)", "#ERR (DIV/0)"},
      {"CHOOSE(1)", "#ERR (CHOOSE(index_num, value1, ...))"},
  });
}

// CHOOSE and IF hand back the reference they pick, so what takes a range
// takes theirs.
TEST(FunctionsLookup, ChooseAndIfGiveReferences) {
  run_lookup({
      {"SUM(CHOOSE(2,A11:B11,B11:C11))", "500", 500},
      {"SUM(CHOOSE(1,A11:B11,B11:C11))", "300", 300},
      {"COUNTIF(CHOOSE(2,A1:A4,B1:B4),\">2\")", "2", 2},
      {"SUM(CHOOSE(3,A11:B11,B11:C11))", "#ERR (VALUE!)"},
      {"CHOOSE(2,A11,B11)", "200", 200},
      {"SUM(IF(B1>0,A11:B11,C11))", "300", 300},
      {"SUM(IF(B1>1,A11:B11,B11:C11))", "500", 500},
      {"SUM(IF(B1>0,A11:B11,B11:C11))", "300", 300},
      {"SUM(CHOOSE(2,A11:B11,IF(B1>1,A11,B11:C11)))", "500", 500},
  });
}

TEST(FunctionsLookup, Offset) {
  run_lookup({
      {"OFFSET(A1, 1, 1)", "2", 2},
      {"SCARTO(A1, 0, 0)", "Apple"},
      {"OFFSET(A1, 0.5, 0)", "Apple"},  // counts truncated
      {"OFFSET(A1, 1.9, 0)", "apple pie"},
      {"OFFSET(B2, -0.9, 0)", "2", 2},
      {"SUM(OFFSET(B1, 0, 0, 2.9, 1))", "3", 3},
      {"OFFSET(B2:C3, 1, 1)", "#ERR (VALUE!)"},  // four cells where one value is wanted
      {"SUM(OFFSET(B2:C3, 1, 1))", "70", 70},    // C3:D4
      {"OFFSET(Z1, 0, 0)", "0", 0},
      {"OFFSET(H1, 0, 0)", "#ERR (DIV/0)"},
      {"OFFSET(G3, 0, 0)", "0", 0},  // an empty cell
      {"OFFSET(A1, -1, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, 0, 0, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, \"x\", 0)", "#ERR (VALUE!)"},
      {"OFFSET(x, 0, 0)", "#ERR (Unknown name: x)"},
      {"OFFSET(5, 0, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, 1)", "#ERR (OFFSET(reference, rows, cols, [height], [width]))"},
  });
}

}  // namespace
}  // namespace tavro::calc
