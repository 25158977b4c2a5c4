// Array formulas: computed element by element over their ranges and arrays,
// filling every cell of the range they were given, read by other formulas
// once filled, and ended by an edit inside their range.
#include <gtest/gtest.h>

#include "calc/calc_test_util.h"
#include "core/util/number_text.h"

namespace tavro::calc {
namespace {

using testing::cell;
using testing::make_sheet;

std::string shown(const workbook::XlsxCell& c) {
  return c.numeric ? format_f64(*c.numeric) : c.display.str();
}

workbook::XlsxWorkbook with_array(std::string_view formula, std::string_view range) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "1"},
                                       {"A2", "2"},
                                       {"A3", "3"},
                                       {"B1", "10"},
                                       {"B2", "20"},
                                       {"B3", "x"},
                                       {"C1", "yes"},
                                       {"C2", "no"},
                                       {"C3", "yes"}}));
  const auto rect = array_formula_range(range);
  const std::string anchor = workbook::coords_to_cell_ref(rect->first.row, rect->first.col);
  wb.sheets[0].cells[anchor].raw = "=" + std::string(formula);
  wb.sheets[0].array_formulas[anchor] = std::string(range);
  return wb;
}

TEST(ArrayFormulas, FillTheirRange) {
  struct Case {
    std::string formula, range;
    std::vector<std::pair<std::string, std::string>> cells;
  } cases[] = {
      {"A1:A3*2", "F1:F3", {{"F1", "2"}, {"F2", "4"}, {"F3", "6"}}},
      {"SUM(A1:A3*B1:B3)", "F1", {{"F1", "#ERR (VALUE!)"}}},  // B3 holds a text
      {"SUM(A1:A2*B1:B2)", "F1", {{"F1", "50"}}},
      {"SUM(IF(C1:C3=\"yes\",A1:A3,0))", "F1", {{"F1", "4"}}},
      {"A1:A3+B1:B3",
       "F1:F4",
       {{"F1", "11"}, {"F2", "22"}, {"F3", "#ERR (VALUE!)"}, {"F4", "#ERR (N/A)"}}},
      // A single value fills the whole range; a one-wide array repeats across.
      {"MAX(A1:A3)", "F1:G2", {{"F1", "3"}, {"G1", "3"}, {"F2", "3"}, {"G2", "3"}}},
      {"A1:A2*{1,10}", "F1:G2", {{"F1", "1"}, {"G1", "10"}, {"F2", "2"}, {"G2", "20"}}},
      {"{1,2,3}", "F1:G2", {{"F1", "1"}, {"G1", "2"}, {"F2", "1"}, {"G2", "2"}}},
      {"LEN(C1:C3)", "F1:F3", {{"F1", "3"}, {"F2", "2"}, {"F3", "3"}}},
      {"ROUND(A1:A3/3,1)", "F1:F3", {{"F1", "0.3"}, {"F2", "0.7"}, {"F3", "1"}}},
      {"IFERROR(1/(A1:A3-2),\"-\")", "F1:F3", {{"F1", "-1"}, {"F2", "-"}, {"F3", "1"}}},
      {"C1:C3&\"!\"", "F1:F2", {{"F1", "yes!"}, {"F2", "no!"}}},
      {"A1:A3>1", "F1:F3", {{"F1", "FALSE"}, {"F2", "TRUE"}, {"F3", "TRUE"}}},
      {"SUMPRODUCT(A1:A3,A1:A3)", "F1", {{"F1", "14"}}},
  };
  for (const auto& c : cases) {
    auto wb = with_array(c.formula, c.range);
    evaluate_workbook_formulas(wb);
    for (const auto& [ref, want] : c.cells)
      EXPECT_EQ(shown(cell(wb, 0, ref)), want) << c.formula << " " << ref;
  }
}

TEST(ArrayFormulas, TheSameTextWithoutTheArrayReadsOneValue) {
  workbook::XlsxWorkbook wb = with_array("SUM(A1:A3*2)", "F2");
  wb.sheets[0].cells["G2"].raw = "=SUM(A1:A3*2)";  // the cell in its own row: A2
  wb.sheets[0].cells["G9"].raw = "=SUM(A1:A3*2)";  // no cell in row 9
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(shown(cell(wb, 0, "F2")), "12");
  EXPECT_EQ(shown(cell(wb, 0, "G2")), "4");
  EXPECT_EQ(shown(cell(wb, 0, "G9")), "#ERR (VALUE!)");
}

// Other formulas read the cells of the range once they are filled; the
// range's cells hold the values as their own raw texts.
TEST(ArrayFormulas, ReadersWaitForTheFill) {
  workbook::XlsxWorkbook wb = with_array("A1:A3*B1:B1", "F1:F3");
  auto& cells = wb.sheets[0].cells;
  cells["H1"].raw = "=SUM(F1:F3)";
  cells["H2"].raw = "=F3+1";
  cells["E3"].raw = "=H1";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(shown(cells.at("H1")), "60");
  EXPECT_EQ(shown(cells.at("H2")), "31");
  EXPECT_EQ(shown(cells.at("E3")), "60");
  EXPECT_EQ(cells.at("F2").raw, "20");
  EXPECT_FALSE(cells.at("F2").formula);
  // Filled again from scratch, nothing changes.
  auto again = wb;
  evaluate_workbook_formulas(again);
  EXPECT_EQ(again, wb);
}

TEST(ArrayFormulas, ARangeThatReadsItselfIsACycle) {
  workbook::XlsxWorkbook wb = with_array("SUM(F1:F2)+1", "F1:F2");
  wb.sheets[0].cells["G1"].raw = "=F2*2";
  evaluate_workbook_formulas(wb);
  for (const char* ref : {"F1", "F2", "G1"}) {
    EXPECT_EQ(cell(wb, 0, ref).display, "#ERR (Circular reference)") << ref;
  }
}

// A formula the library cannot evaluate keeps what its file carried, in
// every cell of its range.
TEST(ArrayFormulas, ForeignOnesKeepTheirValues) {
  workbook::XlsxWorkbook wb = with_array("MMULT(A1:A3,B1:B3)", "F1:F2");
  auto& cells = wb.sheets[0].cells;
  cells["F1"].display = "5";
  cells["F1"].numeric = 5;
  cells["F2"].raw = "6";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(shown(cells.at("F1")), "5");
  EXPECT_EQ(shown(cells.at("F2")), "6");
}

// Writing into the range ends the array formula: the cell written holds
// what was written, the other cells keep their values, and the formula
// computes for its own cell alone.
TEST(ArrayFormulas, AnEditInsideTheRangeEndsIt) {
  for (const bool session : {false, true}) {
    workbook::XlsxWorkbook wb = with_array("A1:A3*2", "F1:F3");
    std::optional<XlsxCalcSession> live;
    if (session) {
      live.emplace(wb);
    } else {
      evaluate_workbook_formulas(wb);
    }
    const std::vector<XlsxBatchCommand> edit = {SetCell{"S", "F2", "7", std::nullopt}};
    auto stats = session ? live->execute(edit) : execute_xlsx_batch(wb, edit);
    ASSERT_TRUE(stats) << stats.error();
    EXPECT_TRUE(wb.sheets[0].array_formulas.empty());
    EXPECT_EQ(shown(cell(wb, 0, "F1")), "2");
    EXPECT_EQ(shown(cell(wb, 0, "F2")), "7");
    EXPECT_EQ(shown(cell(wb, 0, "F3")), "6");
  }
}

// A session re-evaluates an array formula whose inputs change, and what
// reads its range.
TEST(ArrayFormulas, SessionsRefillThem) {
  workbook::XlsxWorkbook wb = with_array("A1:A3*2", "F1:F3");
  wb.sheets[0].cells["H1"].raw = "=SUM(F1:F3)";
  XlsxCalcSession session(wb);
  auto stats = session.execute({SetCell{"S", "A3", "10", std::nullopt}});
  ASSERT_TRUE(stats) << stats.error();
  EXPECT_EQ(shown(cell(wb, 0, "F3")), "20");
  EXPECT_EQ(shown(cell(wb, 0, "H1")), "26");
  auto fresh = wb;
  evaluate_workbook_formulas(fresh);
  EXPECT_EQ(fresh, wb);
}

}  // namespace
}  // namespace tavro::calc
