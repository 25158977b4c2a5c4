// Formulas and the display their cell shows, one table per concern.
#include <gtest/gtest.h>

#include <cmath>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

using testing::make_sheet;

struct Case {
  std::string formula;
  std::string display;
};

// The formula goes into Z99 of a sheet holding these cells.
xlsx::XlsxWorkbook fixture(const std::string& formula) {
  xlsx::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("Sheet1", {{"A1", "1"},
                                            {"A2", "2"},
                                            {"A3", "3"},
                                            {"B1", "2"},
                                            {"B2", "abc"},
                                            {"B3", " 42 "},
                                            {"C1", "#N/A"},
                                            {"C2", "=1/0"},
                                            {"D1", "-1"},
                                            {"Z99", "=" + formula}}));
  return wb;
}

std::string display_of(const std::string& formula) {
  auto wb = fixture(formula);
  evaluate_workbook_formulas(wb);
  return wb.sheets[0].cells.at("Z99").display;
}

void run(const std::vector<Case>& cases) {
  for (const auto& c : cases) EXPECT_EQ(display_of(c.formula), c.display) << "=" << c.formula;
}

TEST(Formula, Operators) {
  run({
      {"1+2*3", "7"},
      {"(1+2)*3", "9"},
      {"10-4-3", "3"},
      {"2*-3", "-6"},
      {"2--3", "5"},
      {"-2-3", "-5"},
      {"8/4/2", "1"},
      {"1/0", "#ERR (DIV/0)"},
      {"1/0.0000000000001", "#ERR (DIV/0)"},
      {"1/0.000000001", "999999999.9999999"},  // 1e-9 is not exact
      {"-A1", "#ERR (Invalid token: -A1)"},
      {"2^3", "#ERR (Invalid token: 2^3)"},
      {"1e-5", "#ERR (Invalid token: 1e)"},
      {"1e5", "100000"},
      {"()", "0"},
      {"5+", "5"},
      {"*3", "0"},
      {"0.1+0.2", "0.30000000000000004"},
      {"1/3", "0.3333333333333333"},
  });
}

TEST(Formula, LiteralsAndReferences) {
  run({
      {"", "0"},
      {"   ", "0"},
      {"\"\"", ""},
      {"\"hello\"", "hello"},
      {"\"a\"b\"", "#ERR (Invalid token: \"a\"b\")"},
      {"a1", "1"},
      {"$A$1", "1"},
      {"$a$1+1", "2"},
      {"Q77", "0"},
      {"B2", "abc"},
      {"B2+1", "1"},
      {"B3+0", "42"},
      {"C1", "#ERR (#N/A)"},
      {"C1+1", "#ERR (#N/A)"},
      {"C2", "#ERR (#ERR (DIV/0))"},
  });
}

TEST(Formula, CallsAndNames) {
  run({
      {"SUM(A1:A3)", "6"},
      {"sum(A1:A3)", "6"},
      {"SUM (A1:A3)", "6"},
      {"SOMMA(A1:A3;5)", "11"},
      {"SUM(A1:A3)*2", "12"},
      {"SUM(A1:A3,B2,\"x\")", "6"},
      {"SUM(Q1:Q9)", "0"},
      {"SUM(Q9)", "0"},
      {"SUM(OFFSET(A1,1,0,2,1))", "5"},
      {"SUM(SCARTO(A1,0.5,0))", "2"},
      {"SUM(OFFSET(A1,-1,0))", "0"},
      {"AVERAGE(A1:A3)", "2"},
      {"MEDIA(B2)", "0"},
      {"MIN(B2:B2)", "inf"},
      {"MAX(B2:B2)", "-inf"},
      {"COUNT(A1:B3)", "5"},
      {"FOO(1)", "#ERR (Invalid token: FOO(1))"},
      {"-SUM(A1:A3)", "#ERR (Invalid token: -SUM(A1:A3))"},
      {"(1)(2)", "#ERR (Invalid token: (1)(2))"},
      {"VLOOKUP(1,A1:B3,2)", "2"},
  });
}

TEST(Formula, Conditions) {
  run({
      {"IF(A1>=B1,5,6)", "6"},
      {"IF(B1>=A2,5,6)", "5"},
      {"IF(2=2.0000000001,1,0)", "1"},
      {"IF(2<>2.0000000001,1,0)", "0"},
      {"IF(3,1,0)", "1"},
      {"IF(0,1,0)", "0"},
      {"IF(A1==2,1,0)", "#ERR (Invalid token: =2)"},
      {"IF(D1>0,5)", "0"},
      {"IF(D1>0,1/0,5)", "5"},
      {"SE(D1<0,\"neg\",\"pos\")", "neg"},
      {"IF(A1)", "#ERR (IF requires condition)"},
      {"IF(Q1+,1,2)", "2"},
      {"IF(1,B2)+1", "#ERR (Invalid token: IF(1,B2))"},
  });
}

TEST(Formula, NestingLimitAnswersAtOnce) {
  std::string deep(100000, '(');
  deep += "1";
  deep += std::string(100000, ')');
  EXPECT_EQ(display_of(deep), "#ERR (" + std::string(kDepthErrorText) + ")");
  std::string fine = std::string(100, '(') + "1" + std::string(100, ')');
  EXPECT_EQ(display_of(fine), "1");
  std::string chain = "1";
  for (int i = 0; i < 100000; ++i) chain += "+1";
  EXPECT_EQ(display_of(chain), "100001");
}

TEST(Formula, EvalFormulaExprGivesValuesAndErrors) {
  xlsx::XlsxCellMap cells;
  cells["A1"].numeric = 4;
  cells["A1"].display = "4";
  auto v = eval_formula_expr("A1*2", cells);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->number, 8);
  auto t = eval_formula_expr("\"x\"", cells);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, FormulaValue::Kind::kText);
  EXPECT_EQ(eval_formula_expr("1/0", cells).error(), "DIV/0");
}

TEST(Formula, TableHoldsEveryName) {
  const auto names = function_names();
  EXPECT_EQ(names.size(), 150u);
  for (auto n : {"SOMMA.PIÙ.SE", "SOMMA.PIU.SE", "SE.NON.DISP.", "DEV_ST", "CAGR"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), n), names.end()) << n;
  }
}

}  // namespace
}  // namespace tavro::calc
