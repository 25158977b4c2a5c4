// Formulas and the display their cell shows, one table per concern.
#include <gtest/gtest.h>

#include <cmath>

#include "calc/function_table_util.h"
#include "core/calc/engine.h"
#include "core/util/unicode.h"

namespace tavro::calc {
namespace {

// The formula goes into Z99 of a sheet holding these cells.
const std::vector<testing::CellSpec> kCells = {
    {"A1", "1"},    {"A2", "2"},    {"A3", "3"},    {"B1", "2"},  {"B2", "abc"},
    {"B3", " 42 "}, {"C1", "#N/A"}, {"C2", "=1/0"}, {"D1", "-1"}, {"D2", "60"},
};

std::string display_of(const std::string& formula) {
  return testing::evaluate_in(kCells, formula).display;
}

void run(const std::vector<testing::DisplayCase>& cases) {
  testing::check_displays(kCells, "Z99", cases);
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
      {"1/0.0000000000001", "10000000000000"},  // only zero divides by zero
      // 1e-9 is not exact: the value keeps every digit, the display 15.
      {"1/0.000000001", "1000000000", 999999999.9999999},
      {"-A1", "-1"},
      {"2^3", "8"},
      {"1e-5", "0.00001"},
      {"1e5", "100000"},
      {"0.1+0.2", "0.3", 0.30000000000000004},
      {"1/3", "0.333333333333333", 1.0 / 3},
      {"1/3&\"\"", "0.333333333333333"},  // a number in a text takes the general form
      // What other spreadsheet programs refuse to take is refused here too.
      {"()", "#ERR (Invalid token: ))"},
      {"5+", "#ERR (Unexpected end of formula)"},
      {"*3", "#ERR (Invalid token: *)"},
  });
}

// Spreadsheet precedence: unary minus before ^, ^ from the left, % before ^.
// What a double cannot hold is #NUM!, from an operator or a function, and
// IFERROR catches it; a sum or difference that cancels but for the last
// bits of the binary forms is 0.
TEST(Formula, OverflowAndCancellation) {
  run({
      {"1E+300*1E+300", "#ERR (NUM!)"},
      {"SUM(1E+308,1E+308)", "#ERR (NUM!)"},
      {"1E+308*10/10", "#ERR (NUM!)"},
      {"1E+308*10>0", "#ERR (NUM!)"},
      {"-1E+308-1E+308", "#ERR (NUM!)"},
      {"1E+308+1E+308", "#ERR (NUM!)"},
      {"IFERROR(1E+308*10,\"big\")", "big"},
      {"SUMPRODUCT({1E+200},{1E+200})", "#ERR (NUM!)"},
      {"0.1+0.2-0.3", "0", 0},
      {"0.1+0.2-0.3=0", "TRUE"},
      {"(1E+15+0.3)-1E+15", "0", 0},
      {"0.3-0.1-0.2", "0", 0},
      {"-0.3+(0.1+0.2)", "0", 0},
      // Only numbers that cancel to their last bits become 0.
      {"0.5-0.25", "0.25", 0.25},
      {"1E-20-2E-20", "-1E-20", -1e-20},
      {"0.1+0.2", "0.3", 0.1 + 0.2},
  });
}

// Numbers become texts in the general form, which takes an exponent where
// the plain form would run past 15 places either way.
TEST(Formula, NumbersAsTexts) {
  run({
      {"CONCATENATE(-1E-300)", "-1E-300"},
      {"CONCATENATE(1E+20)", "1E+20"},
      {"CONCATENATE(123456789012345680)", "1.23456789012346E+17"},
      {"CONCATENATE(1E+15)", "1E+15"},
      {"CONCATENATE(123456789012345)", "123456789012345"},
      {"CONCATENATE(0.000123456789012345678)", "0.000123456789012346"},
      {"CONCATENATE(1E-10)", "0.0000000001"},
      {"CONCATENATE(1.5E-15)", "1.5E-15"},
      {"\"x\"&2^60", "x1.15292150460685E+18"},
      {"LEN(CONCATENATE(1E+20))", "5", 5},
  });
}

// Texts order by collation without regard to letter case: accents after
// their letters, punctuation before digits and letters.
TEST(Formula, TextsOrderByCollation) {
  run({
      {"\"é\">\"f\"", "FALSE"},
      {"\"é\">\"e\"", "TRUE"},
      {"\"~\"<\"a\"", "TRUE"},
      {"\"-\"<\"1\"", "TRUE"},
      {"\"1\"<\"a\"", "TRUE"},
      {"\"Apple\"=\"aPPLE\"", "TRUE"},
      {"\"É\"=\"é\"", "TRUE"},
      {"\"é\"=\"e\"", "FALSE"},
      {"\"Zürich\"<\"Zz\"", "TRUE"},
      {"\"b\">\"A\"", "TRUE"},
  });
}

TEST(Formula, Precedence) {
  run({
      {"-2^2", "4"},
      {"2^3^2", "64"},
      {"2^-1", "0.5"},
      {"-(1+2)", "-3"},
      {"-SUM(A1:A3)", "-6"},
      {"50%*200", "100"},
      {"2^50%", "1.4142135623731", 1.4142135623730951},
      {"1e-5*1e5", "1"},
      {"-A1^2", "1"},
      {"2*3^2", "18"},
      {"1+2&3", "33"},
      {"1+2=3", "TRUE"},
      {"\"a\"&\"b\"=\"AB\"", "TRUE"},
      {"0^0", "1"},
      {"0^-1", "#ERR (DIV/0)"},
      {"(-8)^(1/3)", "#ERR (NUM!)"},
      {"10^400", "#ERR (NUM!)"},
  });
}

// Texts that read as numbers are numbers in arithmetic, truth values are 1
// and 0, an empty cell is 0; any other text is VALUE!.
TEST(Formula, Coercions) {
  run({
      {"\"3\"*2", "6"},
      {"\" 1,234 \"+1", "1235"},
      {"\"50%\"*2", "1"},
      {"\"x\"*2", "#ERR (VALUE!)"},
      {"B2+1", "#ERR (VALUE!)"},  // B2 holds abc
      {"B3+0", "42"},             // B3 holds " 42 ", a number
      {"TRUE+TRUE", "2"},
      {"-FALSE", "0"},
      {"Q77+1", "1"},
      {"Q77&\"x\"", "x"},
      {"+\"3\"", "3"},  // unary plus changes nothing: still the text 3
      {"--\"3\"", "3"},
  });
}

// Booleans are values: comparisons give them, they show as TRUE and FALSE,
// and texts compare without regard to letter case.
TEST(Formula, ComparisonsAndBooleans) {
  run({
      {"1<2", "TRUE"},
      {"TRUE", "TRUE"},
      {"false", "FALSE"},
      {"TRUE()", "TRUE"},
      {"\"abc\"=\"ABC\"", "TRUE"},
      {"\"a\"<\"B\"", "TRUE"},
      {"\"10\"=10", "FALSE"},    // a text is no number
      {"\"x\">9E+307", "TRUE"},  // texts after numbers
      {"TRUE>\"x\"", "TRUE"},    // truth values after texts
      {"Q77=0", "TRUE"},         // an empty cell equals 0 and ""
      {"Q77=\"\"", "TRUE"},
      {"0.1+0.2=0.3", "TRUE"},  // the last bits of a sum are forgiven
      {"1=1.0000001", "FALSE"},
      {"1<>1", "FALSE"},
      {"1!=2", "TRUE"},
      {"\"a\"&TRUE&1.5", "aTRUE1.5"},
  });
}

// Arithmetic and comparisons over plain numbers take a short road; what it
// cannot hold (truth values compared with numbers, empty cells compared,
// dates moved by days, texts, errors, results past a double) shows as the
// values' own road shows it.
TEST(Formula, PlainNumbersAgreeWithValues) {
  const std::vector<testing::CellSpec> cells = {
      {"A1", "1"},
      {"A2", "2"},
      {"A3", "3"},
      {"B1", "abc"},
      {"B2", "TRUE"},
      {"C1", "#N/A"},
      {"E1", "=DATE(2024,1,15)"},
      {"E2", "=DATE(2024,1,20)"},
      {"F1", " 4 "},
  };
  testing::check_displays(cells, "Z99",
                          {
                              {"(1<2)=1", "FALSE"},  // a truth value is no number
                              {"(A1<A2)=(A2<A3)", "TRUE"},
                              {"(A1<A2)*(A2<A3)+1", "2", 2},  // but counts as one in arithmetic
                              {"1<2<3", "FALSE"},             // TRUE<3
                              {"-(A1<A2)", "-1", -1},
                              {"Q77=0", "TRUE"},
                              {"Q77<A1", "TRUE"},
                              {"-Q77=0", "TRUE"},
                              {"Q77*2+A1", "1", 1},
                              {"A1+B2", "2", 2},  // a truth value cell counts in arithmetic
                              {"B2=1", "FALSE"},
                              {"A1+F1", "5", 5},  // a text that reads as a number
                              {"A1+B1", "#ERR (VALUE!)"},
                              {"A1+C1*2", "#ERR (#N/A)"},
                              {"A1/(A2-2)", "#ERR (DIV/0)"},
                              {"0^-1", "#ERR (DIV/0)"},
                              {"(-8)^(1/3)", "#ERR (NUM!)"},
                              {"10^400", "#ERR (NUM!)"},
                              {"E1+1", "2024-01-16"},  // a date moved by days is a date
                              {"1+E1", "2024-01-16"},
                              {"E1-1", "2024-01-14"},
                              {"E2-E1", "5", 5},  // the days between two dates are not
                              {"(E2-E1)*2", "10", 10},
                              {"-E1+E2", "1900-01-04", 5},  // a negated date is a number of days
                              {"E1>E2", "FALSE"},
                              {"A3-A2-A1", "0", 0},
                              {"0.1*3=0.3", "TRUE"},
                          });
}

// A function's number argument read straight from numbers (a number, a
// cell, arithmetic of those) gives what the general path gives; anything
// else (a text, a truth value, an error, a range, an empty cell) takes it.
TEST(Formula, PlainNumberArgumentsAgreeWithValues) {
  const std::vector<testing::CellSpec> cells = {
      {"A1", "1"},    {"A2", "2"},    {"A3", "3"},   {"B1", "abc"},
      {"B2", "TRUE"}, {"C1", "#N/A"}, {"F1", " 4 "}, {"E1", "=DATE(2024,1,15)"},
  };
  testing::check_displays(cells, "Z99",
                          {
                              {"ROUND(A2/3,2)", "0.67", 0.67},
                              {"ROUND(A1+A2*A3,0)", "7", 7},
                              {"ROUND(-A3,0)", "-3", -3},
                              {"ROUND(Q77,0)", "0", 0},  // an empty cell is 0
                              {"ROUND(-Q77*2,0)", "0", 0},
                              {"ROUND(B2,0)", "1", 1},  // a truth value counts as 1
                              {"ROUND(F1,0)", "4", 4},  // a text that reads as a number
                              {"ROUND(B1,0)", "#ERR (Non-numeric in ROUND)"},
                              {"ROUND(C1,0)", "#ERR (#N/A)"},
                              {"ROUND(1/(A2-2),0)", "#ERR (DIV/0)"},
                              {"ROUND(10^400,0)", "#ERR (NUM!)"},
                              {"ROUND(A1:A3,0)", "#ERR (VALUE!)"},  // no cell in the formula's row
                              {"ABS(A1-A3)", "2", 2},
                              {"ABS(E1-E1-1)", "1", 1},
                              {"CHOOSE(A2,\"x\",\"y\")", "y"},
                              {"CHOOSE(A1+B2,\"x\",\"y\")", "y"},
                              {"PMT(0,A2,-A2)", "1", 1},
                              {"PMT(Q77,A2*2,-A2*2)", "1", 1},
                              {"PMT(0,A2,B1)", "#ERR (PMT pv)"},
                              {"FV(0,A2,-A1,-A3)", "5", 5},
                              {"PV(0,A3,-A1)", "3", 3},
                          });
}

// An error is a value: it passes through operators and functions unchanged,
// and the first one met wins.
TEST(Formula, ErrorsAreValues) {
  run({
      {"C2", "#ERR (DIV/0)"},
      {"C2+1", "#ERR (DIV/0)"},
      {"C1", "#ERR (#N/A)"},
      {"C1+C2", "#ERR (#N/A)"},
      {"C2&C1", "#ERR (DIV/0)"},
      {"#REF!+1", "#ERR (#REF!)"},
      {"#n/a", "#ERR (#N/A)"},
      {"SUM(A1:C2)", "#ERR (#N/A)"},  // an error in a range is the sum's
      {"IFERROR(C2,7)", "7"},
      {"-C2", "#ERR (DIV/0)"},
      {"C2>1", "#ERR (DIV/0)"},
  });
}

TEST(Formula, LiteralsAndReferences) {
  run({
      {"", "0"},
      {"   ", "0"},
      {"\"\"", ""},
      {"\"hello\"", "hello"},
      {"\"a\"\"b\"", "a\"b"},
      {"\"a\"b\"", "#ERR (Invalid token: b)"},
      {"\"open", "#ERR (Invalid token: \"open)"},
      {"a1", "1"},
      {"$A$1", "1"},
      {"$a$1+1", "2"},
      {"A01", "1"},
      {"Q77", "0"},
      {"B2", "abc"},
      {"{1,2;3,4}", "1"},  // an array where one value is wanted: its first
      {"IF(LEN(\"x=y\")>1,\"long\",\"short\")", "long"},
      {"LEN(\"a,b\")+LEN(\"(\")", "4"},
  });
}

TEST(Formula, CallsAndNames) {
  run({
      {"SUM(A1:A3)", "6"},
      {"sum(A1:A3)", "6"},
      {"SUM (A1:A3)", "6"},
      {"SOMMA(A1:A3;5)", "11"},
      {"SUM(A1:A3)*2", "12"},
      {"SUM(A1:A3,B2)", "6"},                    // a text in a cell adds nothing
      {"SUM(A1:A3,B2,\"x\")", "#ERR (VALUE!)"},  // a text argument must read as a number
      {"SUM(A1:A3,\"4\",TRUE)", "11"},
      {"SUM(Q1:Q9)", "0"},
      {"SUM(Q9)", "0"},
      {"SUM(OFFSET(A1,1,0,2,1))", "5"},
      {"SUM(SCARTO(A1,0.5,0))", "1"},  // offsets truncated
      {"SUM(SCARTO(A1,1.9,0))", "2"},
      {"SUM(OFFSET(A1,-1,0))", "#ERR (REF!)"},
      {"SUM({1,2;3,4})", "10"},
      {"AVERAGE(A1:A3)", "2"},
      {"MEDIA(B2)", "#ERR (DIV/0!)"},  // nothing to average
      {"MIN(B2:B2)", "0"},
      {"MAX(B2:B2)", "0"},
      {"COUNT(A1:B3)", "5"},
      {"COUNT(A1:C3)", "5"},  // errors are not counted, and stop nothing
      {"FOO(1)", "#ERR (Unknown function: FOO)"},
      {"1+NOW()", "#ERR (Unknown function: NOW)"},
      {"IFERROR(NOW(),1)", "#ERR (Unknown function: NOW)"},  // no value of its own to keep
      {"Rates*2", "#ERR (Unknown name: Rates)"},
      {"(1)(2)", "#ERR (Invalid token: ()"},
      {"VLOOKUP(1,A1:B3,2)", "2"},
  });
}

TEST(Formula, Conditions) {
  run({
      {"IF(A1>=B1,5,6)", "6"},
      {"IF(B1>=A2,5,6)", "5"},
      {"IF(2=2.0000000001,1,0)", "0"},  // equal only within the last bits
      {"IF(2<>2.0000000001,1,0)", "1"},
      {"IF(3,1,0)", "1"},
      {"IF(0,1,0)", "0"},
      {"IF(TRUE,1,0)", "1"},
      {"IF(\"true\",1,0)", "1"},
      {"IF(\"x\",1,0)", "#ERR (VALUE!)"},
      {"IF(A1==2,1,0)", "#ERR (Invalid token: =)"},
      {"IF(D1>0,5)", "FALSE"},
      {"IF(D1>0,1/0,5)", "5"},
      {"IF(D1<0,,5)", "0"},
      {"SE(D1<0,\"neg\",\"pos\")", "neg"},
      {"IF(A1)", "#ERR (IF requires condition)"},
      {"IF(Q1+,1,2)", "#ERR (Invalid token: ,)"},
      {"IF(1,B2)+1", "#ERR (VALUE!)"},
      {"IF(D2>50,D2,-D2)", "60"},
      {"IF(D1>50,D1,-D1)", "1"},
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
  workbook::XlsxCellMap cells;
  cells["A1"].numeric = 4;
  cells["A1"].display = "4";
  auto v = eval_formula_expr("A1*2", cells);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->number, 8);
  auto t = eval_formula_expr("\"x\"", cells);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->kind, FormulaValue::Kind::kText);
  auto b = eval_formula_expr("A1>3", cells);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->kind, FormulaValue::Kind::kBool);
  EXPECT_EQ(b->number, 1);
  EXPECT_EQ(eval_formula_expr("1/0", cells).error(), "DIV/0");
  EXPECT_EQ(eval_formula_expr("1+", cells).error(), "Unexpected end of formula");
}

// Every function takes the arguments its table row lists, optional ones
// included, and refuses a call with more, naming that list; the list holds
// at least the arguments the function requires.
TEST(Formula, EveryFunctionRefusesArgumentsBeyondItsList) {
  for (const detail::FunctionSpec* f : detail::function_table()) {
    size_t required = 0;
    for (std::string_view rest = f->args; !rest.empty();) {
      const size_t comma = rest.find(',');
      const std::string_view one = trim_white_space(rest.substr(0, comma));
      if (!one.starts_with('[') && one != "...") ++required;
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    EXPECT_LE(f->min_args, std::max<size_t>(required, 1)) << f->name;
    if (f->max_args == SIZE_MAX) continue;
    std::string call = std::string(f->name) + "(";
    for (size_t i = 0; i <= f->max_args; ++i) call += i ? ",1" : "1";
    call += ")";
    EXPECT_EQ(display_of(call), "#ERR (Too many arguments: " + std::string(f->name) + "(" +
                                    std::string(f->args) + "))")
        << call;
  }
}

// Files name the newer functions with a prefix: read as the function.
TEST(Formula, PrefixedNamesAreTheFunctionsTheyName) {
  run({
      {"_xlfn.STDEV.S(A1:A3)", "1"},
      {"_xlfn.CONCAT(\"a\",A1)", "a1"},
      {"_XLFN.IFNA(#N/A,2)", "2"},
      {"_xlfn._xlws.SUM(A1:A3)", "6"},
      {"_xlws.SUM(A1:A3)", "6"},
      {"_xlfn.SORT(A1:A3)", "#ERR (Unknown function: SORT)"},
      {"_xlfn.(1)", "#ERR (Unknown function: _XLFN.)"},
  });
  EXPECT_EQ(formula_for_xlsx("STDEV.S(A1:A3)+ifna(1,2)"), "_xlfn.STDEV.S(A1:A3)+_xlfn.ifna(1,2)");
  EXPECT_EQ(formula_for_xlsx("CONCAT (\"IFNA(\",'IFNA('!A1)"),
            "_xlfn.CONCAT (\"IFNA(\",'IFNA('!A1)");
  EXPECT_EQ(formula_for_xlsx("TEXTJOIN(\",\",1,XLOOKUP(1,A:A,B:B),FORECAST.LINEAR(1,A:A,B:B))"),
            "_xlfn.TEXTJOIN(\",\",1,_xlfn.XLOOKUP(1,A:A,B:B),_xlfn.FORECAST.LINEAR(1,A:A,B:B))");
  EXPECT_EQ(formula_for_xlsx("_xlfn.STDEV.S(1,2)"), std::nullopt);
  EXPECT_EQ(formula_for_xlsx("MYIFNA(1)+X.IFNA(2)+SUM(1)"), std::nullopt);
  EXPECT_EQ(formula_for_xlsx("\"CONCAT(\"&PERCENTILE(A1:A3,0.5)"), std::nullopt);
  EXPECT_EQ(formula_for_xlsx("PERCENTILE.INC(A1:A3,0.5)"), "_xlfn.PERCENTILE.INC(A1:A3,0.5)");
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
