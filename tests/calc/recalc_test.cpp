// Recalculation: priming, dependency order, cycles, other sheets, named
// ranges, the percent rule and the values kept for foreign formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <tuple>

#include "calc/calc_test_util.h"
#include "core/util/number_text.h"

namespace tavro::calc {
namespace {

using testing::cell;
using testing::make_sheet;

TEST(Recalc, PrimingReadsLiterals) {
  struct Case {
    std::string raw;
    std::optional<std::string> format;
    std::optional<double> numeric;
    std::string display;
  } cases[] = {
      {"\u20AC 1,234.50", std::nullopt, 1234.5, "1234.5"},
      {"12.5%", std::nullopt, 0.125, "0.125"},
      {"50%", "percent", 0.5, "50.0%"},
      {"1.234,5", std::nullopt, 1.2345, "1.2345"},
      {"1,5", std::nullopt, 15, "15"},
      {"12,5", std::nullopt, 125, "125"},  // a comma is never a decimal comma here
      {"", std::nullopt, std::nullopt, ""},
      {"  text ", std::nullopt, std::nullopt, "  text "},
      {"1234", "number", 1234, "1,234"},
      // A leading apostrophe marks typed text; it is no part of the display.
      {"'00123", std::nullopt, std::nullopt, "00123"},
      {"'=1+1", std::nullopt, std::nullopt, "=1+1"},
      {"'TRUE", std::nullopt, std::nullopt, "TRUE"},
      {"'", std::nullopt, std::nullopt, ""},
      // Truth values and error codes, in any letter case.
      {"true", std::nullopt, std::nullopt, "TRUE"},
      {" FALSE ", std::nullopt, std::nullopt, "FALSE"},
      {"#n/a", std::nullopt, std::nullopt, "#N/A"},
      {"#DIV/0!", std::nullopt, std::nullopt, "#DIV/0!"},
      {"#N/A here", std::nullopt, std::nullopt, "#N/A here"},
  };
  for (const auto& c : cases) {
    workbook::XlsxSheet s = make_sheet("S", {{"A1", c.raw}});
    s.cells["A1"].formula = "stale";
    if (c.format) s.cells["A1"].style.edit().format = c.format;
    evaluate_sheet_formulas(s);
    const auto& got = s.cells.at("A1");
    EXPECT_EQ(got.numeric, c.numeric) << c.raw;
    EXPECT_EQ(got.display, c.display) << c.raw;
    EXPECT_FALSE(got.formula) << c.raw;
  }
}

// What formulas read from such cells: texts, truth values and errors.
TEST(Recalc, TypedTextTruthValuesAndErrorsAreRead) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "'00123"},
                                       {"A2", "true"},
                                       {"A3", "#N/A"},
                                       {"A4", "'TRUE"},
                                       {"A5", "'#N/A"},
                                       {"B1", "=LEN(A1)"},
                                       {"B2", "=A2+1"},
                                       {"B3", "=IFNA(A3,\"none\")"},
                                       {"B4", "=IF(A4,1,2)"},
                                       {"B6", "=A5&\"!\""},
                                       {"B7", "=COUNTIF(A1:A5,TRUE)"},
                                       {"B8", "=A1*1"}}));
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 0, "B1").display, "5");
  EXPECT_EQ(cell(wb, 0, "B2").display, "2");
  EXPECT_EQ(cell(wb, 0, "B3").display, "none");
  EXPECT_EQ(cell(wb, 0, "B4").display, "1");  // the text TRUE reads as a truth value here
  EXPECT_EQ(cell(wb, 0, "B6").display, "#N/A!");
  EXPECT_EQ(cell(wb, 0, "B7").display, "1");
  EXPECT_EQ(cell(wb, 0, "B8").display, "123");  // a text that reads as a number, in arithmetic
}

// Formulas over another sheet's typed texts and truth values, computed as
// LibreOffice computes them: a truth value is one whether a literal or a
// TRUE() or FALSE() formula holds it, a text that reads as a number is that
// number in arithmetic, and a criterion written as a number finds the text
// it was written as (but no other text of that number).
TEST(Recalc, TypedCellsOfAnotherSheetComputeAsOtherProgramsDo) {
  struct Case {
    std::string formula;
    std::string display;
  };
  const std::vector<Case> cases = {
      {"COUNTIFS(Tipi!B1:B5,FALSE)", "3"},
      {"COUNTIF(Tipi!B1:B5,TRUE)", "2"},
      {"Tipi!A2+1", "1"},
      {"Tipi!A1*1", "123"},
      {"IF(Tipi!B1,\"si\",\"no\")", "si"},
      {"IF(Tipi!B2,\"si\",\"no\")", "si"},
      {"IF(Tipi!B3,\"si\",\"no\")", "no"},
      {"COUNTIF(Tipi!A1:A5,\"0\")", "1"},
      {"COUNTIF(Tipi!A1:A5,\"=0\")", "1"},
      {"COUNTIF(Tipi!A1:A5,\"<>0\")", "4"},
      {"COUNTIF(Tipi!A1:A5,\">=0\")", "0"},  // texts have no order against a number
      {"COUNTIF(Tipi!A1:A5,0)", "0"},        // the number 0 finds no text
      {"COUNTIF(Tipi!A1:A5,\"00123\")", "1"},
      {"COUNTIF(Tipi!A1:A5,\"true\")", "1"},  // the text TRUE of A4
      {"COUNTIF(Tipi!A1:A5,\"<>true\")", "4"},
      {"Tipi!A5+1", "1"},
      {"SUMIF(Tipi!A1:A5,\"0\",Tipi!C1:C5)", "20"},
  };
  for (const auto& c : cases) {
    workbook::XlsxWorkbook wb;
    wb.sheets.push_back(make_sheet("Tipi", {{"A1", "'00123"},
                                            {"A2", "'0"},
                                            {"A3", "'0.0"},
                                            {"A4", "'TRUE"},
                                            {"A5", "' 0"},
                                            {"B1", "TRUE"},
                                            {"B2", "=TRUE()"},
                                            {"B3", "=FALSE()"},
                                            {"B4", "FALSE"},
                                            {"B5", "=1>2"},
                                            {"C1", "10"},
                                            {"C2", "20"},
                                            {"C3", "30"}}));
    wb.sheets.push_back(make_sheet("Formule", {{"A1", "=" + c.formula}}));
    evaluate_workbook_formulas(wb);
    EXPECT_EQ(cell(wb, 1, "A1").display, c.display) << "=" << c.formula;
  }
}

TEST(Recalc, ChainsOfAnyLengthAndOrderEndFinal) {
  // Down, up (each cell reads the one below) and across two sheets.
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "1"}}));
  auto& cells = wb.sheets[0].cells;
  for (int i = 2; i <= 2000; ++i) {
    cells["A" + std::to_string(i)].raw = "=A" + std::to_string(i - 1) + "+1";
  }
  cells["B2000"].raw = "5";
  for (int i = 1999; i >= 1; --i) {
    cells["B" + std::to_string(i)].raw = "=B" + std::to_string(i + 1) + "*1+1";
  }
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 0, "A6").display, "6");
  EXPECT_EQ(cell(wb, 0, "A2000").numeric, 2000);
  EXPECT_EQ(cell(wb, 0, "B1").numeric, 2004);
}

TEST(Recalc, DiamondsAndRangesReadFinalValues) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "=A2+A3"},
                                       {"A2", "=A4*2"},
                                       {"A3", "=A4+1"},
                                       {"A4", "=SUM(B1:B3)"},
                                       {"B1", "=C1"},
                                       {"B2", "1"},
                                       {"B3", "=B2+1"},
                                       {"C1", "10"}}));
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 0, "A4").numeric, 13);
  EXPECT_EQ(cell(wb, 0, "A1").numeric, 26 + 14);
}

TEST(Recalc, CrossSheetChainsAndQuotedNames) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("First", {{"A1", "='My Sheet'!B2+1"},
                                           {"A2", "=My_Sheet!B2*2"},
                                           {"A3", "='my sheet'!b2"},
                                           {"A4", "=SUM(Data!A1:A3)"},
                                           {"A5", "=CONCAT(Data!A1:A3)"},
                                           {"A6", "=Nowhere!A1"},
                                           {"A7", "=Data!A2"},
                                           {"A8", "=SUM(Data!C1:C9)"}}));
  wb.sheets.push_back(make_sheet("My Sheet", {{"B2", "=First!A9*3"}}));
  wb.sheets.push_back(make_sheet("Data", {{"A1", "1"}, {"A2", "x\"y"}, {"B1", "=First!A1"}}));
  wb.sheets[0].cells["A9"].raw = "=Data!A1+1";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 1, "B2").numeric, 6);
  EXPECT_EQ(cell(wb, 0, "A1").numeric, 7);
  EXPECT_EQ(cell(wb, 0, "A2").numeric, 12);
  EXPECT_EQ(cell(wb, 0, "A3").numeric, 6);
  EXPECT_EQ(cell(wb, 2, "B1").numeric, 7);
  EXPECT_EQ(cell(wb, 0, "A4").numeric, 1);
  // Other sheets' cells are read where they are: a text keeps its quotes.
  EXPECT_EQ(cell(wb, 0, "A5").display, "1x\"y");
  EXPECT_EQ(cell(wb, 0, "A6").display, "#ERR (Unknown sheet: Nowhere)");
  EXPECT_EQ(cell(wb, 0, "A7").display, "x\"y");
  EXPECT_EQ(cell(wb, 0, "A8").numeric, 0);  // an all-empty range reads as 0
}

TEST(Recalc, CyclesShowTheCircularError) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "=A2+1"},
                                       {"A2", "=A1+1"},
                                       {"A3", "=A3"},
                                       {"B1", "=A1+5"},
                                       {"B2", "=SUM(A1:A3)+1"},
                                       {"C1", "=IF(1,7,C1)"}}));
  evaluate_workbook_formulas(wb);
  const std::string circular = "#ERR (Circular reference)";
  for (auto ref : {"A1", "A2", "A3"}) {
    EXPECT_EQ(cell(wb, 0, ref).display, circular) << ref;
    EXPECT_FALSE(cell(wb, 0, ref).numeric) << ref;
  }
  // The error passes on to what reads the cycle, as any error does.
  EXPECT_EQ(cell(wb, 0, "B1").display, circular);
  EXPECT_EQ(cell(wb, 0, "B2").display, circular);
  EXPECT_EQ(cell(wb, 0, "C1").numeric, 7);  // the branch that would loop is not read
}

// A defined name stands for what it names: references, or a formula.
TEST(Recalc, NamedRangesStandForTheirReferences) {
  workbook::XlsxWorkbook wb;
  wb.named_ranges = {{"Rate", "B1"},          {"RateMax", "B2"},
                     {"Total", "SUM(B1:B2)"}, {"Far", "='Other Sheet'!$A$1:$A$2"},
                     {"Loop", "Loop+1"},      {"Pair", "Rate:RateMax"}};
  wb.sheets.push_back(make_sheet("S", {{"B1", "2"},
                                       {"B2", "5"},
                                       {"A1", "=Rate*RateMax"},
                                       {"A2", "=IF(Rates>1,1,0)"},
                                       {"A3", "=\"Rate\""},
                                       {"A4", "=total+1"},
                                       {"A5", "=SUM(Far)+COUNT(Far)"},
                                       {"A6", "=Loop"},
                                       {"A7", "=SUM(Pair)"},
                                       {"C9", "=Rate"}}));
  wb.sheets.push_back(make_sheet("Other Sheet", {{"A1", "10"}, {"A2", "20"}, {"B1", "=Rate"}}));
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 0, "A1").numeric, 10);
  EXPECT_EQ(cell(wb, 0, "A2").display, "#ERR (Unknown name: Rates)");
  EXPECT_EQ(cell(wb, 0, "A3").display, "Rate");
  EXPECT_EQ(cell(wb, 0, "A4").numeric, 8);
  EXPECT_EQ(cell(wb, 0, "A5").numeric, 32);
  EXPECT_EQ(cell(wb, 0, "A6").display, "#ERR (Invalid name: Loop)");
  EXPECT_EQ(cell(wb, 0, "A7").numeric, 7);
  // A name's references name the same cells wherever it is used (B1 of
  // the sheet using it).
  EXPECT_EQ(cell(wb, 0, "C9").numeric, 2);
  EXPECT_EQ(cell(wb, 1, "B1").display, "#ERR (Circular reference)");  // its own B1
}

TEST(Recalc, PercentRuleAndFormats) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "=CAGR(1,2,3)"}, {"A2", "=1/8"}, {"A3", "=1234.5"}}));
  wb.sheets[0].cells["A3"].style.edit().format = "currency";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(cell(wb, 0, "A2").display, "0.125");
  EXPECT_EQ(cell(wb, 0, "A3").display, "\u20AC1,234.50");
}

// Dates are serials: a date result gives a cell without a format the date
// format (a time of day: date and time), as a rate takes the percent format;
// an ISO date in a cell with a date format is that date.
TEST(Recalc, DatesAreSerialsShownThroughTheirFormat) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "2024-01-15"},
                                       {"A2", "2024-01-15T18:30:00"},
                                       {"A3", "2024-01-15"},
                                       {"A4", "'2024-01-15"},
                                       {"A5", "2024-02-30"},
                                       {"B1", "=DATE(2024,1,31)"},
                                       {"B2", "=DATE(2024,1,31)+0.5"},
                                       {"B3", "=DATE(2024,1,31)"},
                                       {"B4", "=A1+30"},
                                       {"B5", "=B1-A1"},
                                       {"B6", "=A1<B1"},
                                       {"B7", "=EDATE(A1,1)"},
                                       {"B8", "=A3+1"},
                                       {"B9", "=IF(A1>0,A1,0)"}}));
  auto& c = wb.sheets[0].cells;
  for (const char* ref : {"A1", "A4", "A5"}) c[ref].style.edit().format = "date";
  c["A2"].style.edit().format = "datetime";
  c["B3"].style.edit().format = "number";
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(c.at("A1").numeric, 45306);
  EXPECT_EQ(c.at("A1").display, "2024-01-15");
  EXPECT_NEAR(*c.at("A2").numeric, 45306 + 18.5 / 24, 1e-9);
  EXPECT_EQ(c.at("A2").display, "2024-01-15 18:30:00");
  EXPECT_FALSE(c.at("A3").numeric.has_value());  // no date format: the text it is
  EXPECT_FALSE(c.at("A4").numeric.has_value());  // a typed text
  EXPECT_EQ(c.at("A4").display, "2024-01-15");
  EXPECT_FALSE(c.at("A5").numeric.has_value());  // no such day
  const std::tuple<const char*, double, const char*, std::optional<std::string>> results[] = {
      {"B1", 45322, "2024-01-31", "date"},
      {"B2", 45322.5, "2024-01-31 12:00:00", "datetime"},
      {"B3", 45322, "45,322", "number"},  // a format of its own stays
      {"B4", 45336, "2024-02-14", "date"},
      {"B5", 16, "16", std::nullopt},  // the days between two dates are no date
      {"B7", 45337, "2024-02-15", "date"},
      {"B9", 45306, "2024-01-15", "date"},
  };
  for (const auto& [ref, number, display, format] : results) {
    EXPECT_EQ(c.at(ref).numeric, number) << ref;
    EXPECT_EQ(c.at(ref).display, display) << ref;
    EXPECT_EQ(c.at(ref).style->format, format) << ref;
  }
  EXPECT_EQ(c.at("B6").display, "TRUE");
  // A text that names a date computes as its serial, but is no date of its own.
  EXPECT_EQ(c.at("B8").display, "45307");
}

// A formula's text result is a text, whatever it reads as: the cells that
// read it see a text, not a truth value or an error.
TEST(Recalc, TextResultsStayTexts) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "=UPPER(\"true\")"},
                                       {"A2", "=\"#N/A\""},
                                       {"A3", "=\"\""},
                                       {"A4", "=1<2"},
                                       {"B1", "=A1+0"},
                                       {"B2", "=IFERROR(A2,\"caught\")"},
                                       {"B3", "=A3&\"x\""},
                                       {"B4", "=A4+0"}}));
  auto& c = wb.sheets[0].cells;
  evaluate_workbook_formulas(wb);
  EXPECT_EQ(c.at("A1").display, "TRUE");
  EXPECT_TRUE(c.at("A1").numeric.is_text());
  EXPECT_FALSE(c.at("A1").numeric.has_value());
  EXPECT_TRUE(c.at("A3").numeric.is_text());
  EXPECT_FALSE(c.at("A4").numeric.is_text());  // a truth value
  EXPECT_EQ(c.at("B1").display, "#ERR (VALUE!)");
  EXPECT_EQ(c.at("B2").display, "#N/A");
  EXPECT_EQ(c.at("B3").display, "x");
  EXPECT_EQ(c.at("B4").display, "1");
}

TEST(Recalc, ForeignFormulasKeepTheirCachedValue) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "3"},
                                       {"B1", "=Table1[Qty]*2"},
                                       {"B2", "=NOW()"},
                                       {"B3", "=B1+1"},
                                       {"B4", "=Table1[Qty]*2"},
                                       {"B5", "=-A1"},
                                       {"B6", "=IFERROR(NOW(),0)"},
                                       {"B7", "=IFERROR(NOW(),0)"},
                                       {"B8", "=IF(A1>0,1,NOW())"},
                                       {"B9", "=Gone!A1"}}));
  auto& c = wb.sheets[0].cells;
  c["B1"].display = "9";
  c["B1"].numeric = 9;
  c["B2"].display = "46000";
  c["B2"].numeric = 46000;
  c["B5"].display = "99";  // a stale value: the engine computes this one
  c["B5"].numeric = 99;
  c["B6"].display = "#N/A";
  c["B9"].display = "4";
  c["B9"].numeric = 4;
  evaluate_workbook_formulas(wb);
  // A construct of another program's language (here a table reference) or
  // a function outside the library: the file's value stands.
  EXPECT_EQ(c.at("B1").display, "9");
  EXPECT_EQ(c.at("B1").formula, "Table1[Qty]*2");
  EXPECT_EQ(c.at("B2").numeric, 46000);
  EXPECT_EQ(c.at("B3").numeric, 10);
  EXPECT_EQ(c.at("B5").numeric, -3);
  EXPECT_EQ(c.at("B6").display, "#N/A");
  EXPECT_EQ(c.at("B9").numeric, 4);
  // Without a value of its own, the error names what is missing, also where
  // the formula would have caught it.
  EXPECT_EQ(c.at("B4").display, "#ERR (Invalid token: [)");
  EXPECT_EQ(c.at("B7").display, "#ERR (Unknown function: NOW)");
  EXPECT_EQ(c.at("B8").numeric, 1);  // the unknown function is never reached
}

// A formula that does not parse for want of something (a parenthesis, an
// operand) is its error, whatever value came with it, and the cells that
// read it compute from the error; a construct of another program's formula
// language keeps its value.
TEST(Recalc, TypingErrorsAreErrorsWhateverValueCameWithThem) {
  const struct {
    const char* formula;
    bool keeps;
  } cases[] = {
      {"SUM(", false},         {"1+*2", false},
      {"SUM(A1,", false},      {"\"abc", false},
      {"(1+2", false},         {"1+2)", false},
      {"Table1[Qty]*2", true}, {"SUM(Table1[[#This Row],[Qty]])", true},
      {"[1]Sheet1!A1", true},  {"@A1", true},
      {"A1#", true},           {"SUM(A1:A3 A2:B2)", true},  // the intersection operator
      {"SUM((A1,A2))", true},                               // a union in parentheses
  };
  for (const auto& c : cases) {
    workbook::XlsxWorkbook wb;
    wb.sheets.push_back(
        make_sheet("S", {{"A1", "3"}, {"B1", std::string("=") + c.formula}, {"B2", "=B1+1"}}));
    auto& cells = wb.sheets[0].cells;
    cells["B1"].display = "9";
    cells["B1"].numeric = 9;
    evaluate_workbook_formulas(wb);
    if (c.keeps) {
      EXPECT_EQ(cells.at("B1").numeric, 9) << c.formula;
      EXPECT_EQ(cells.at("B2").numeric, 10) << c.formula;
    } else {
      EXPECT_FALSE(cells.at("B1").numeric.has_value()) << c.formula;
      EXPECT_TRUE(cells.at("B1").display.starts_with("#ERR (")) << c.formula;
      EXPECT_EQ(cells.at("B2").display, cells.at("B1").display) << c.formula;
    }
  }
}

// Ranges of other sheets read in place, whole columns and rows, huge sparse
// ranges, and what has no meaning here shows an error naming it.
TEST(Recalc, RangesOfAnyShapeAndSheet) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("Data", {{"A1", "Id"},
                                          {"B1", "Qty"},
                                          {"A2", "1"},
                                          {"B2", "3"},
                                          {"A3", "2"},
                                          {"B3", "4"},
                                          {"A4", "3"},
                                          {"B4", "5"},
                                          {"C2", "a"},
                                          {"C3", "b"},
                                          {"C4", "a"}}));
  wb.sheets.push_back(make_sheet("Mid", {{"A2", "7"}}));
  wb.sheets.push_back(make_sheet("Sparse", {{"A1", "1"}, {"B2", "2"}, {"Z999999", "4"}}));
  const std::pair<std::string, std::string> cases[] = {
      {"SUMPRODUCT(Data!A2:A4,Data!B2:B4)", "26"},
      {"SUM(Data!B:B)", "12"},
      {"SUM(Data!$A:$B)", "18"},
      {"SUM(Data!3:4)", "14"},
      {"COUNT(Data!1:1)", "0"},
      {"SUMIF(Data!C:C,\"a\",Data!B:B)", "8"},
      {"VLOOKUP(2,Data!A2:B4,2,FALSE)", "4"},
      {"INDEX(Data!B:B,3)", "4"},
      {"MATCH(3,Data!A:A,0)", "4"},
      {"SUM(Sparse!A1:Z1000000)", "7"},
      {"COUNT(Sparse!A1:B1048576)", "2"},
      {"MAX(Sparse!A:Z)", "4"},
      {"AVERAGE(Sparse!1:1048576)", "2.3333333333333335"},
      {"SUM(B1:B1048576)", "#ERR (Circular reference)"},
      // A span of sheets: the same cell on every sheet between the names.
      {"SUM(Data:Mid!A2)", "8"},
      {"SUM(Mid:Data!A2)", "8"},
      {"SUM(Data:Sparse!A1)", "1"},
      {"COUNT(Data:Sparse!A1:B2)", "5"},
      {"'Data:Mid'!A2+1", "#ERR (VALUE!)"},  // many cells where one value is wanted
      // A range where one value is wanted is the cell in the formula's own
      // row (here the empty A1 of its sheet); only array formulas take it whole.
      {"SUM(A1:A3*2)", "0"},
      {"SUM(2^3,1)", "9"},
  };
  std::vector<std::string> refs;
  for (size_t i = 0; i < std::size(cases); ++i) {
    refs.push_back("B" + std::to_string(i + 1));
    wb.sheets.push_back(make_sheet("Calc" + std::to_string(i), {{"B1", "=" + cases[i].first}}));
  }
  evaluate_workbook_formulas(wb);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = wb.sheets[3 + i].cells.at("B1");
    EXPECT_EQ(c.numeric ? format_f64(*c.numeric) : c.display.str(), cases[i].second)
        << cases[i].first;
  }
}

// A range larger than its sheet's cells is walked through the cells sorted
// by coordinates: whatever order the store holds them in, they are met row
// by row, on sheets whose rows lie close together and on sheets whose rows
// lie far apart, with formulas few or many (then evaluated on threads).
TEST(Recalc, LargeRangesMeetCellsInRowOrder) {
  struct Case {
    std::string name;
    uint64_t row_step;  // rows between the cells
    int fillers;        // other formulas in the workbook
  };
  const Case cases[] = {
      {"rows close, few formulas", 1, 0},
      {"rows close, many formulas", 1, 5000},
      {"rows far apart", 4999, 0},
      {"rows far apart, many formulas", 4999, 5000},
  };
  for (const Case& c : cases) {
    std::vector<std::pair<workbook::CellCoords, std::string>> cells;
    for (uint64_t i = 0; i < 200; ++i) {
      cells.push_back({{(i / 3) * c.row_step + i % 2, (i * 7) % 26}, "t" + std::to_string(i)});
    }
    std::sort(cells.begin(), cells.end(), [](const auto& a, const auto& b) {
      return a.first.row != b.first.row ? a.first.row < b.first.row : a.first.col < b.first.col;
    });
    cells.erase(std::unique(cells.begin(), cells.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                cells.end());
    std::string want;
    for (const auto& [at, text] : cells) want += text;
    workbook::XlsxWorkbook wb;
    wb.sheets.push_back(make_sheet("Calc", {{"A1", "=CONCAT(Cells!A1:Z1000000)"},
                                            {"A2", "=CONCAT(Cells!A:Z)"},
                                            {"A3", "=CONCAT(Cells!1:1000000)"}}));
    for (int k = 1; k <= c.fillers; ++k)
      wb.sheets[0].cells["B" + std::to_string(k)].raw = "=A" + std::to_string(k) + "&\"\"";
    wb.sheets.push_back(make_sheet("Cells", {}));
    // Stored from the last cell to the first, every other one first.
    for (size_t pass = 0; pass < 2; ++pass) {
      for (size_t i = cells.size(); i-- > 0;) {
        if (i % 2 != pass) continue;
        const auto& [at, text] = cells[i];
        wb.sheets[1].cells[workbook::coords_to_cell_ref(at.row, at.col)].raw = text;
      }
    }
    evaluate_workbook_formulas(wb);
    for (const char* ref : {"A1", "A2", "A3"}) {
      EXPECT_EQ(cell(wb, 0, ref).display, want) << c.name << " " << ref;
    }
  }
}

TEST(Recalc, SheetOnItsOwnLeavesOtherSheetsAlone) {
  workbook::XlsxSheet s =
      make_sheet("S", {{"A1", "=Other!A1"}, {"A2", "=A1"}, {"A3", "="}, {"A4", "=s!A3+1"}});
  evaluate_sheet_formulas(s);
  EXPECT_EQ(s.cells.at("A1").display, "#ERR (Unknown sheet: Other)");
  EXPECT_EQ(s.cells.at("A2").display, "#ERR (Unknown sheet: Other)");
  EXPECT_EQ(s.cells.at("A3").display, "0");
  EXPECT_EQ(s.cells.at("A4").display, "1");
}

}  // namespace
}  // namespace tavro::calc
