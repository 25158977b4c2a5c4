// Lookup and reference functions: formula -> display (and the number the
// cell holds), one row per name at least, through a whole recalculation.
#include <gtest/gtest.h>

#include <optional>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

using testing::make_sheet;

struct Case {
  std::string formula;
  std::string display;
  std::optional<double> value = std::nullopt;
};

xlsx::XlsxWorkbook fixture(const std::string& formula) {
  xlsx::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet(
      "Sheet1",
      {{"A1", "Apple"},   {"A2", "apple pie"}, {"A3", "App"},  {"A4", "pie chart"}, {"B1", "1"},
       {"B2", "2"},       {"B3", "3"},         {"B4", "4"},    {"C1", "10"},        {"C3", "30"},
       {"C4", "40"},      {"E1", "App"},       {"F1", "1"},    {"F2", "2.5"},       {"G2", "x"},
       {"G3", ""},        {"H1", "=1/0"},      {"A10", "Q1"},  {"B10", "Q2"},       {"C10", "Q3"},
       {"A11", "100"},    {"B11", "200"},      {"C11", "300"}, {"A20", "a"},        {"B20", "b"},
       {"C20", "c"},      {"D20", "d"},        {"E20", "e"},   {"Z999", "=" + formula}}));
  return wb;
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto wb = fixture(c.formula);
    evaluate_workbook_formulas(wb);
    const xlsx::XlsxCell& cell = wb.sheets[0].cells.at("Z999");
    EXPECT_EQ(cell.display, c.display) << "=" << c.formula;
    if (c.value) {
      ASSERT_TRUE(cell.numeric.has_value()) << "=" << c.formula;
      EXPECT_DOUBLE_EQ(*cell.numeric, *c.value) << "=" << c.formula;
    }
  }
}

// Keys are found as parts of longer texts: the first row that contains the
// key wins, where mainstream spreadsheets look for the whole value.
TEST(FunctionsLookup, VerticalAndHorizontal) {
  run({
      {"VLOOKUP(\"app\", A1:C4, 2)", "1", 1},  // Apple contains app
      {"VLOOKUP(\"APPLE PIE\", A1:C4, 2)", "2", 2},
      {"VLOOKUP(\"pie\", A1:C4, 2)", "2", 2},
      {"CERCA.VERT(E1, A1:C4, 2)", "1", 1},  // the key's text from a cell
      {"VLOOKUP(\"pie\", A1:C4, 0)", "apple pie"},
      {"VLOOKUP(\"pie\", A1:C4, 1)", "apple pie"},
      {"VLOOKUP(\"pie\", A1:C4, x)", "apple pie"},
      {"VLOOKUP(\"pie\", A1:C4, 99)", "40", 40},  // C2 is absent: the next match
      {"VLOOKUP(\"pie\", A1:C4, 3)", "40", 40},
      {"VLOOKUP(\"apple pie\", A1:C2, 3)", "#ERR (N/A)"},
      {"VLOOKUP(\"zzz\", A1:C4, 2)", "#ERR (N/A)"},
      {"VLOOKUP(\"\", A1:C4, 2)", "1", 1},  // an empty key: the first present cell
      {"VLOOKUP(\"x\", A1, 2)", "#ERR (Invalid VLOOKUP table range)"},
      {"VLOOKUP(\"x\", A1:ZZZ, 2)", "#ERR (Invalid VLOOKUP coordinates)"},
      {"VLOOKUP(\"App\", A1:C1000000, 2)", "1", 1},
      {"VLOOKUP(1, 2)", "#ERR (VLOOKUP(key, range, col_idx))"},
      {"HLOOKUP(\"q2\", A10:C11, 2)", "200", 200},
      {"CERCA.ORIZZ(\"Q3\", A10:C11, 2)", "300", 300},
      {"HLOOKUP(\"Q1\", A10:C11, 99)", "100", 100},
      {"HLOOKUP(\"Q\", A10:C11, 1)", "Q1"},
      {"HLOOKUP(\"x\", A10, 2)", "#ERR (Invalid HLOOKUP table range)"},
      {"HLOOKUP(\"x\", A10:C, 2)", "#ERR (Invalid HLOOKUP coordinates)"},
      {"HLOOKUP(\"Q9\", A10:C11, 2)", "#ERR (N/A)"},
      {"HLOOKUP(1, 2)", "#ERR (HLOOKUP(key, range, row_idx))"},
      {"XLOOKUP(\"pie\", A1:A4, C1:C4)", "40", 40},
      {"CERCA.X(\"Apple\", A1:A4, B1:B4)", "1", 1},
      {"XLOOKUP(\"pie chart\", A1:A4, B1:B3)", "#ERR (N/A)"},  // no return cell
      {"XLOOKUP(\"zzz\", A1:A4, B1:B4)", "#ERR (N/A)"},
      {"XLOOKUP(1, 2)", "#ERR (XLOOKUP(key, lookup_range, return_range))"},
  });
}

TEST(FunctionsLookup, MatchIndexChoose) {
  run({
      {"MATCH(\"2,5\", F1:F3)", "2", 2},
      {"MATCH(2.5, F1:F3)", "2", 2},
      {"MATCH(\"\", G1:G4)", "3", 3},  // absent G1 still counts
      {"CONFRONTA(\"App\", A1:A4)", "1", 1},
      {"MATCH(\"chart\", A1:A4, 0)", "4", 4},  // the match type is not read
      {"MATCH(\"zzz\", A1:A4)", "#ERR (N/A)"},
      {"MATCH(1)", "#ERR (MATCH(lookup_value, lookup_array, [match_type]))"},
      {"INDEX(A20:E20, 3)", "c"},
      {"INDEX(A1:C3, 2, 2)", "2", 2},
      {"INDEX(A1:C3, 9, 9)", "30", 30},
      {"INDEX(A1, 2)", "#ERR (REF!)"},
      {"INDEX(A1, 1)", "Apple"},
      {"INDICE(A1:C3, 2, 3)", "0", 0},  // an empty cell
      {"INDEX(A1:C3, 2, \"x\")", "apple pie"},  // a text column counts as the first
      {"INDEX(A1:C3, \"x\")", "#ERR (INDEX row_num)"},
      {"INDEX(A1:C3, 1/0)", "#ERR (DIV/0)"},
      {"INDEX(A1:ZZZ, 1)", "#ERR (REF!)"},
      {"INDEX(A1)", "#ERR (INDEX(array, row_num, [col_num]))"},
      {"CHOOSE(0, \"a\", \"b\")", "a"},
      {"CHOOSE(1, \"a\", \"b\")", "a"},
      {"CHOOSE(7, \"a\", \"b\")", "b"},
      {"SCEGLI(2, \"a\", \"b\")", "b"},
      {"CHOOSE(\"x\", \"a\", \"b\")", "a"},
      {"CHOOSE(1, \"a\", 1/0)", "a"},  // only the chosen argument is evaluated
      {"CHOOSE(2, \"a\", 1/0)", "#ERR (DIV/0)"},
      {"CHOOSE(1)", "#ERR (CHOOSE(index_num, value1, ...))"},
  });
}

TEST(FunctionsLookup, Offset) {
  run({
      {"OFFSET(A1, 1, 1)", "2", 2},
      {"SCARTO(A1, 0, 0)", "Apple"},
      {"OFFSET(A1, 0.5, 0)", "apple pie"},
      {"OFFSET(A1, 0.4, 0)", "Apple"},
      {"OFFSET(B2:C3, 1, 1)", "30", 30},  // only the first cell is read
      {"OFFSET(Z1, 0, 0)", "0", 0},
      {"OFFSET(H1, 0, 0)", "#ERR (#ERR (DIV/0))"},
      {"OFFSET(G3, 0, 0)", ""},
      {"OFFSET(A1, -1, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, 0, 0, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, \"x\", 0)", "#ERR (VALUE!)"},
      {"OFFSET(x, 0, 0)", "#ERR (REF!)"},
      {"OFFSET(A1, 1)", "#ERR (OFFSET(reference, rows, cols, [height], [width]))"},
  });
}

}  // namespace
}  // namespace tavro::calc
