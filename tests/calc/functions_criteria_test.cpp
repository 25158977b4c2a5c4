// Conditional aggregation: formula -> display (and the number the cell
// holds), one row per name at least, through a whole recalculation.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::make_sheet;

const std::vector<testing::CellSpec> kCriteriaCells = {
    {"A1", "1"},      {"A2", "5"},      {"A3", "10"},    {"B1", "Apple"}, {"B2", "APPLE"},
    {"B3", "apples"}, {"B4", ">apple"}, {"B5", ""},      {"C1", "1"},     {"C2", "2"},
    {"C3", "3"},      {"C4", "4"},      {"D1", "B1"},    {"D2", "x"},     {"F1", "100"},
    {"F2", "txt"},    {"F3", "50"},     {"G1", "x"},     {"G2", "x"},     {"G3", "X"},
    {"G4", "x"},      {"H1", "5"},      {"H2", "5"},     {"K1", "=2*A2"}, {"K2", "=1/0"},
    {"L1", "TRUE"},   {"L2", "FALSE"},  {"L3", "false"}, {"L4", "0"},     {"L5", "=1>2"},
};

void run_criteria(const std::vector<testing::DisplayCase>& cases) {
  testing::check_displays(kCriteriaCells, "Z999", cases);
}

TEST(FunctionsCriteria, CountIfCriteria) {
  run_criteria({
      {"COUNTIF(A1:A3, \">=5\")", "2", 2},
      {"COUNTIF(A1:A3, \"<>5\")", "2", 2},
      {"COUNTIF(A1:A3, \"!=5\")", "2", 2},
      {"COUNTIF(A1:A3, \"=5\")", "1", 1},
      {"COUNTIF(A1:A3, 5)", "1", 1},
      {"COUNTIF(A1:A3, \"5\")", "1", 1},
      {"COUNTIF(A1:A3, \"\"\"5\"\"\")", "0", 0},  // the text "5", quotes and all
      {"CONTA.SE(A1:A3, \">5\")", "1", 1},
      {"COUNTIF(A1:A3, \"<5\")", "1", 1},
      {"COUNTIF(A1:A3, \"<=5\")", "2", 2},
      {"COUNTIF(A1:A3, \"> 5 \")", "1", 1},
      {"COUNTIF(A1:A3, \"5.0000000001\")", "0", 0},  // numbers equal as the comparison sees them
      {"COUNTIF(A1:A3, 0.5*10)", "1", 1},
      // Text: equal ignoring letter case, with wildcards, no containment.
      {"COUNTIF(B1:B4, \"apple\")", "2", 2},
      {"COUNTIF(B1:B4, apple)", "#ERR (Unknown name: apple)"},  // a bare word is a name
      {"COUNTIF(B1:B4, \"appl*\")", "3", 3},
      {"COUNTIF(B1:B4, \"?PPLE\")", "2", 2},
      {"COUNTIF(B1:B4, \"appl\")", "0", 0},
      {"COUNTIF(B1:B4, \"~>apple\")", "1", 1},  // ~ makes the > a character
      {"COUNTIF(B1:B4, \"=~>apple\")", "1", 1},
      {"COUNTIF(B1:B4, \"<>apple\")", "2", 2},
      {"COUNTIF(B1:B4, \">apple\")", "1", 1},  // texts after "apple": apples
      // An empty criterion counts blanks, present or not (B5 empty, B6 absent).
      {"COUNTIF(B1:B6, \"\")", "2", 2},
      {"COUNTIF(B1:B6, \"<>\")", "4", 4},
      // A reference or an expression as criterion is its value.
      {"COUNTIF(D1:D2, B1)", "0", 0},
      {"COUNTIF(D1:D2, D2)", "1", 1},
      {"COUNTIF(A1:A3, A2)", "1", 1},
      {"COUNTIF(A1:A3, 2+3)", "1", 1},
      {"COUNTIF(A1:A3, \"<>x\")", "3", 3},  // a number differs from a text
      {"COUNTIF(K1:K2, 10)", "1", 1},       // formula cells are read after they are final
      {"COUNTIF(A1:A1000000, \">0\")", "3", 3},
      {"COUNTIF(A1, 1)", "1", 1},
      // Truth values match truth values, a number only numbers.
      {"COUNTIF(L1:L5, FALSE)", "3", 3},
      {"COUNTIF(L1:L5, TRUE)", "1", 1},
      {"COUNTIF(L1:L5, \"=false\")", "3", 3},
      {"COUNTIF(L1:L5, 0)", "1", 1},
      {"COUNTIF(L1:L5, \"<>FALSE\")", "2", 2},
      {"COUNTIFS(L1:L5, FALSE, A1:A5, \">1\")", "2", 2},
      {"COUNTIF(A1)", "#ERR (COUNTIF(range, criteria))"},
  });
}

// Every criteria function sees the blank cells of its criteria range where
// the criterion takes blanks; a criterion that reads as a date is that date;
// an error criterion finds error cells.
TEST(FunctionsCriteria, BlanksDatesAndErrorsAlike) {
  const std::vector<testing::CellSpec> cells = {
      {"A1", "North"}, {"A2", ""},           {"A4", "South"},      {"A5", "North"},
      {"B1", "1"},     {"B2", "2"},          {"B3", "4"},          {"B4", "8"},
      {"B5", "16"},    {"C1", "2024-02-29"}, {"C2", "2024-03-01"}, {"C3", "2023-12-31"},
      {"D1", "#N/A"},  {"D2", "=1/0"},       {"D3", "x"},          {"D4", "#N/A"},
  };
  // C holds ISO dates in cells without a date format, which are texts; E
  // holds the same days as serials.
  std::vector<testing::CellSpec> all = cells;
  for (auto [ref, day] : {std::pair{"E1", "45351"}, {"E2", "45352"}, {"E3", "45291"}})
    all.push_back({ref, day});
  testing::check_displays(
      all, "Z999",
      {
          // A2 (empty) and A3 (absent) are blanks.
          {"SUMIF(A1:A5,\"\",B1:B5)", "6", 6},
          {"SUMIF(A1:A5,\"=\",B1:B5)", "6", 6},
          {"SUMIF(A1:A5,\"<>North\",B1:B5)", "14", 14},
          {"AVERAGEIF(A1:A5,\"<>North\",B1:B5)", "4.66666666666667"},
          {"AVERAGEIF(A1:A5,\"\",B1:B5)", "3", 3},
          {"COUNTIF(A1:A5,\"\")", "2", 2},
          {"COUNTIF(A1:A5,\"<>North\")", "3", 3},
          {"SUMIFS(B1:B5,A1:A5,\"\")", "6", 6},
          {"COUNTIFS(A1:A5,\"<>North\",B1:B5,\">2\")", "2", 2},
          {"SUMIF(A1:A6,\"\",B1:B6)", "6", 6},
          // Dates written as texts compare as the dates.
          {"SUMIF(E1:E3,\"<2024-03-01\",B1:B3)", "5", 5},
          {"COUNTIF(E1:E3,\"2024-02-29\")", "1", 1},
          {"COUNTIF(E1:E3,\">=2024-02-29\")", "2", 2},
          {"COUNTIFS(E1:E3,\">2023-12-31\",E1:E3,\"<>2024-03-01\")", "1", 1},
          {"COUNTIF(E1:E3,\"<\"&DATE(2024,3,1))", "2", 2},
          {"COUNTIF(C1:C3,\"2024-02-29\")", "1", 1},  // the text as written
                                                      // Errors find errors of their code.
          {"COUNTIF(D1:D4,\"#N/A\")", "2", 2},
          {"COUNTIF(D1:D4,\"#DIV/0!\")", "1", 1},
          {"COUNTIF(D1:D5,\"<>#N/A\")", "3", 3},
          {"SUMIF(D1:D4,\"#N/A\",B1:B4)", "9", 9},
      });
}

// In an array formula a criterion (or a lookup's key) that gives an array
// gives one result per element.
TEST(FunctionsCriteria, CriteriaLiftOverArrays) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(testing::make_sheet("S", {{"A2", "a"},
                                                {"A3", "b"},
                                                {"A4", "a"},
                                                {"A5", "c"},
                                                {"A6", "b"},
                                                {"A7", "a"},
                                                {"A8", "d"},
                                                {"A9", "c"},
                                                {"B2", "1"},
                                                {"B3", "2"},
                                                {"B4", "3"}}));
  auto& s = wb.sheets[0];
  const std::pair<const char*, const char*> arrays[] = {
      {"F1", "SUM(1/COUNTIF(A2:A9,A2:A9))"},           {"F2", "SUM(COUNTIF(A2:A9,A2:A9))"},
      {"F3", "SUM(SUMIF(A2:A4,{\"a\",\"b\"},B2:B4))"}, {"F4", "SUM(COUNTIFS(A2:A9,{\"a\";\"c\"}))"},
      {"F5", "SUM(MATCH({\"b\",\"c\"},A2:A9,0))"},
  };
  for (const auto& [at, f] : arrays) {
    s.cells[at].raw = std::string("=") + f;
    s.array_formulas[at] = at;
  }
  // Outside an array formula the criterion is one value.
  s.cells["G1"].raw = "=COUNTIF(A2:A9,A2)";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(testing::cell(wb, 0, "F1").display, "4");
  EXPECT_EQ(testing::cell(wb, 0, "F2").display, "18");
  EXPECT_EQ(testing::cell(wb, 0, "F3").display, "6");
  EXPECT_EQ(testing::cell(wb, 0, "F4").display, "5");
  EXPECT_EQ(testing::cell(wb, 0, "F5").display, "6");
  EXPECT_EQ(testing::cell(wb, 0, "G1").display, "3");
}

// Texts order by collation in criteria as in comparisons.
TEST(FunctionsCriteria, TextCriteriaOrderByCollation) {
  testing::check_displays(
      {{"A1", "~Tilde"}, {"A2", "Gamma"}, {"A3", "éclair"}, {"A4", "hotel"}, {"A5", "Émile"}}, "Z9",
      {
          {"COUNTIF(A1:A5,\">G\")", "2", 2},
          {"COUNTIF(A1:A5,\"<f\")", "3", 3},
          {"COUNTIF(A1:A5,\"<=e\")", "1", 1},
      });
}

TEST(FunctionsCriteria, SumIfAndAverageIf) {
  run_criteria({
      // The sum range takes the criteria range's shape from its top-left
      // cell: F3 stands beside A3. A text adds nothing.
      {"SUMIF(A1:A3, \">0\", F1:F2)", "150", 150},
      {"SOMMA.SE(A1:A3, \">1\")", "15", 15},
      {"SUMIF(A1:A3, \">100\")", "0", 0},
      {"SUMIF(B1:B4, \"apple\", C1:C4)", "3", 3},
      {"SUMIF(A1:A3, \">1\", K1:K3)", "#ERR (DIV/0)"},  // K2 holds an error where A2 passes
      {"SUMIF(A1:A3, \">5\", K1:K3)", "0", 0},
      {"SUMIF(A1)", "#ERR (SUMIF(range, criteria, [sum_range]))"},
      {"AVERAGEIF(B1:B4, \"apple\")", "#ERR (DIV/0!)"},  // matches without numbers
      {"AVERAGEIF(A1:A3, \">100\")", "#ERR (DIV/0!)"},   // no match
      {"MEDIA.SE(A1:A3, \">1\")", "7.5", 7.5},
      {"AVERAGEIF(A1:A3, \">0\", F1:F3)", "75", 75},
      {"AVERAGEIF(A1)", "#ERR (AVERAGEIF(range, criteria, [avg_range]))"},
  });
}

TEST(FunctionsCriteria, SeveralCriteria) {
  run_criteria({
      // H3 and H4 are empty: positions 3 and 4 never pass.
      {"SUMIFS(C1:C4, G1:G4, \"x\", H1:H4, \">1\")", "3", 3},
      {"SOMMA.PIÙ.SE(C1:C4, G1:G4, \"x\", H1:H4, \">1\")", "3", 3},
      // Ranges of different shapes are refused.
      {"SUMIFS(C1:C4, G1:G4, \"x\", H1:H2, \">1\")", "#ERR (VALUE!)"},
      {"SUMIFS(C1:C4, G1:G3, \"x\")", "#ERR (VALUE!)"},
      {"SUMIFS(C1:C4, G1:J1, \"x\")", "#ERR (VALUE!)"},
      {"COUNTIFS(G1:G4, \"x\", H1:H2, \">1\")", "#ERR (VALUE!)"},
      {"AVERAGEIFS(C1:C4, G1:G4, \"x\", H1:H2, \">1\")", "#ERR (VALUE!)"},
      {"SOMMA.PIU.SE(C1:C4, G1:G4, \"x\")", "10", 10},
      {"somma.più.se(C1:C4, G1:G4, \"x\")", "10", 10},
      {"SUMIFS(C1:C4, G1:G4)", "#ERR (SUMIFS(sum_range, crit_range1, crit1, ...))"},
      {"SUMIFS(C1:C4, G1:G4, \"x\", H1:H2)", "#ERR (SUMIFS(sum_range, crit_range1, crit1, ...))"},
      {"COUNTIFS(G1:G4, \"x\")", "4", 4},
      {"COUNTIFS(G1:G4, \"x\", H1:H4, \">1\")", "2", 2},
      {"CONTA.PIÙ.SE(G1:G4, \"x\", C1:C4, \">2\")", "2", 2},
      {"CONTA.PIU.SE(G1:G4, \"y\")", "0", 0},
      {"COUNTIFS(G1:G4, \"x\", H1:H2)", "#ERR (COUNTIFS(crit_range1, crit1, ...))"},
      {"COUNTIFS(G1:G4)", "#ERR (COUNTIFS(crit_range1, crit1, ...))"},
      {"AVERAGEIFS(C1:C4, G1:G4, \"x\", H1:H4, \">1\")", "1.5", 1.5},
      {"MEDIA.PIÙ.SE(C1:C4, G1:G4, \"x\")", "2.5", 2.5},
      {"MEDIA.PIU.SE(C1:C4, G1:G4, \"y\")", "#ERR (DIV/0!)"},  // nothing to average
      {"AVERAGEIFS(C1:C4, G1:G4)", "#ERR (AVERAGEIFS(avg_range, crit_range1, crit1, ...))"},
  });
}

// The same conditional aggregate in many cells over cells that are formulas
// themselves: each sees the final values, whichever order they are met in.
TEST(FunctionsCriteria, RepeatedCallsOverFormulaCells) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {}));
  auto& cells = wb.sheets[0].cells;
  for (int i = 1; i <= 40; ++i) {
    cells["A" + std::to_string(i)].raw = "=COUNTIF(B1:B40, \">=20\")";
    cells["B" + std::to_string(i)].raw = "=" + std::to_string(i) + "*1";
  }
  evaluate_workbook_formulas(wb);
  for (int i = 1; i <= 40; ++i) EXPECT_EQ(cells.at("A" + std::to_string(i)).display, "21");
}

}  // namespace
}  // namespace tavro::calc
