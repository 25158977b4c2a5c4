// Our financial, text and date functions beside @formulajs/formulajs: equal
// where the rules are the mainstream ones, and each deliberate difference
// named and shown. Without node or the package it skips (fails in CI).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "calc/function_table_util.h"
#include "core/util/json.h"
#include "support/command.h"
#include "support/outside_tools.h"

namespace tavro::calc {
namespace {

namespace fs = std::filesystem;

// Finds tests/interop, either under TAVRO_TEST_SOURCE_DIR, taken as the source root, or from the
// path this file was compiled under.
fs::path interop_dir() {
  if (const char* src = std::getenv("TAVRO_TEST_SOURCE_DIR"))
    return fs::path(src) / "tests/interop";
  // From tests/calc/functions_interop_test.cpp the first parent_path gives tests/calc and the
  // second tests. A relative __FILE__ gives a relative result, which then holds only from the
  // directory the compiler ran in.
  return fs::path(__FILE__).parent_path().parent_path() / "interop";
}

// Writes why only when it returns false, and reports the first check that fails. Both tests call
// it before they start node.
bool node_ready(std::string& why) {
  if (!test_support::have_program("node")) {
    why = "node is not installed";
    return false;
  }
  // Looks only for the package directory; a package that is there but does not load shows up
  // later, as a failure in run_formulajs.
  if (!fs::exists(interop_dir() / "node_modules" / "@formulajs" / "formulajs")) {
    why = "tests/interop/node_modules lacks @formulajs/formulajs";
    return false;
  }
  return true;
}

// Runs the calls (a JSON array text) through formulajs; one result per call.
json::Array run_formulajs(const std::string& calls) {
  // The process id keeps test programs running at the same time off each other's file. Calls
  // within one process share the name, which works because each removes the file before it
  // returns.
  const fs::path input =
      fs::temp_directory_path() / ("tavro_formulajs_" + std::to_string(::getpid()) + ".json");
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // file before node opens it. A named stream could still be holding text back.
  std::ofstream(input) << calls;
  // The script name is relative, so the shell must enter the interop directory first; && stops
  // node from running if that fails.
  const std::string command =
      "cd '" + interop_dir().string() + "' && node formulajs_calls.mjs '" + input.string() + "'";
  const std::string out = test_support::output_of(command);
  // Removed before parsing, so the early return below leaves no file behind.
  fs::remove(input);
  auto parsed = json::parse(out);
  if (!parsed || !parsed->if_array()) {
    // ASSERT macros need a void function, so this records a failure and returns an empty array,
    // which the callers' own size checks then meet.
    ADD_FAILURE() << "formulajs gave no result array: " << out.substr(0, 300);
    return {};
  }
  return *parsed->if_array();
}

// Flows and dates that the dated functions read by range.
const std::vector<testing::CellSpec> kCells = {
    {"A1", "-1000"},      {"A2", "1100"},       {"B1", "2024-01-01"}, {"B2", "2025-01-01"},
    {"C1", "-500"},       {"C2", "200"},        {"C3", "400"},        {"D1", "2023-03-01"},
    {"D2", "2023-09-15"}, {"D3", "2024-06-30"},
};

struct Same {
  std::string formula;  // ours
  std::string call;     // formulajs: {"fn": ..., "args": [...]}
  double tolerance;     // for numbers; texts compare exactly
};

// JSON holds no formulas or ranges, so each call repeats the inputs worked out: 0.05/12 becomes
// 0.004166666666666667, and A1:A2 becomes [-1000,1100]. A change to kCells must be made in these
// calls too.
const Same kSame[] = {
    {"PMT(0.05/12, 360, 200000)", R"({"fn":"PMT","args":[0.004166666666666667,360,200000]})", 1e-9},
    {"PMT(0.08, 10, 10000)", R"({"fn":"PMT","args":[0.08,10,10000]})", 1e-9},
    {"RATA(-0.02, 5, 1000)", R"({"fn":"PMT","args":[-0.02,5,1000]})", 1e-9},
    {"PMT(0, 12, 1200)", R"({"fn":"PMT","args":[0,12,1200]})", 1e-9},
    {"PV(0.05, 10, -100)", R"({"fn":"PV","args":[0.05,10,-100]})", 1e-9},
    {"VAL.ATT(0.07, 20, 500, 1000)", R"({"fn":"PV","args":[0.07,20,500,1000]})", 1e-9},
    {"FV(0.05, 10, -100)", R"({"fn":"FV","args":[0.05,10,-100]})", 1e-9},
    {"VAL.FUT(0.01, 36, -200, 1000)", R"({"fn":"FV","args":[0.01,36,-200,1000]})", 1e-9},
    {"FV(0, 10, -100, -50)", R"({"fn":"FV","args":[0,10,-100,-50]})", 1e-9},
    {"NPV(0.1, 100, 100)", R"({"fn":"NPV","args":[0.1,100,100]})", 1e-9},
    {"VAN(0.08, -1000, 300, 400, 500)", R"({"fn":"NPV","args":[0.08,-1000,300,400,500]})", 1e-9},
    {"XNPV(0.1, A1:A2, B1:B2)",
     R"({"fn":"XNPV","args":[0.1,[-1000,1100],["2024-01-01","2025-01-01"]]})", 1e-9},
    {"VAN.X(0.05, C1:C3, D1:D3)",
     R"({"fn":"XNPV","args":[0.05,[-500,200,400],["2023-03-01","2023-09-15","2024-06-30"]]})",
     1e-9},
    {"IRR({-100, 60, 60})", R"({"fn":"IRR","args":[[-100,60,60]]})", 1e-6},
    {"TIR({-1000, 300, 400, 500})", R"({"fn":"IRR","args":[[-1000,300,400,500]]})", 1e-6},
    {"IRR({-100, 50, 60}, -0.5)", R"({"fn":"IRR","args":[[-100,50,60],-0.5]})", 1e-6},
    // The optional arguments: future value and payment type.
    {"PMT(0.06/12, 60, -10000, 0, 1)", R"({"fn":"PMT","args":[0.005,60,-10000,0,1]})", 1e-9},
    {"PMT(0.05, 10, 1000, 500)", R"({"fn":"PMT","args":[0.05,10,1000,500]})", 1e-9},
    {"PV(0.05, 10, -100, 0, 1)", R"({"fn":"PV","args":[0.05,10,-100,0,1]})", 1e-9},
    {"FV(0.05, 10, -100, 0, 1)", R"({"fn":"FV","args":[0.05,10,-100,0,1]})", 1e-9},
    {"NPER(0.01, -100, 1000)", R"({"fn":"NPER","args":[0.01,-100,1000]})", 1e-9},
    {"NPER(0.01, -100, 1000, 0, 1)", R"({"fn":"NPER","args":[0.01,-100,1000,0,1]})", 1e-9},
    // Errors where spreadsheets give errors.
    {"IRR({100, 100})", R"({"fn":"IRR","args":[[100,100]]})", 0},
    {"NPER(0.01, -5, 1000)", R"({"fn":"NPER","args":[0.01,-5,1000]})", 0},
    {"PMT(0, 0, 1200)", R"({"fn":"PMT","args":[0,0,1200]})", 0},
    {"MID(\"abcdef\", 0, 2)", R"({"fn":"MID","args":["abcdef",0,2]})", 0},
    {"TEXTJOIN(\"-\", 0, \"a\", \"\", \"b\")", R"({"fn":"TEXTJOIN","args":["-",false,"a","","b"]})",
     0},
    {"SUBSTITUTE(\"a-b-c-d\", \"-\", \"+\", 2)",
     R"({"fn":"SUBSTITUTE","args":["a-b-c-d","-","+",2]})", 0},
    {"XIRR(A1:A2, B1:B2)", R"({"fn":"XIRR","args":[[-1000,1100],["2024-01-01","2025-01-01"]]})",
     1e-6},
    {"TIR.X(C1:C3, D1:D3)",
     R"({"fn":"XIRR","args":[[-500,200,400],["2023-03-01","2023-09-15","2024-06-30"]]})", 1e-6},
    {"SUBSTITUTE(\"aaa\", \"aa\", \"b\")", R"({"fn":"SUBSTITUTE","args":["aaa","aa","b"]})", 0},
    {"PROPER(\"hELLO wORLD\")", R"({"fn":"PROPER","args":["hELLO wORLD"]})", 0},
    {"UPPER(\"straße\")", R"({"fn":"UPPER","args":["straße"]})", 0},
    {"LOWER(\"ÀBC\")", R"({"fn":"LOWER","args":["ÀBC"]})", 0},
    {"LEN(\"città\")", R"({"fn":"LEN","args":["città"]})", 0},
    {"LEFT(\"abcdef\", 2)", R"({"fn":"LEFT","args":["abcdef",2]})", 0},
    {"RIGHT(\"abcdef\", 4)", R"({"fn":"RIGHT","args":["abcdef",4]})", 0},
    {"MID(\"abcdef\", 3, 2)", R"({"fn":"MID","args":["abcdef",3,2]})", 0},
    {"REPT(\"ab\", 3)", R"({"fn":"REPT","args":["ab",3]})", 0},
    {"CONCATENATE(\"a\", \"b\", \"c\")", R"({"fn":"CONCATENATE","args":["a","b","c"]})", 0},
    {"TRIM(\"  a   b  \")", R"({"fn":"TRIM","args":["  a   b  "]})", 0},
    {"DATE(2024, 2, 30)", R"({"fn":"DATE","args":[2024,2,30]})", 0},
    {"EDATE(\"2024-01-31\", 1)", R"({"fn":"EDATE","args":["2024-01-31",1]})", 0},
    {"EOMONTH(\"2000-02-10\", 0)", R"({"fn":"EOMONTH","args":["2000-02-10",0]})", 0},
    {"YEAR(\"2024-05-06\")", R"({"fn":"YEAR","args":["2024-05-06"]})", 0},
    {"MONTH(\"2024-05-06\")", R"({"fn":"MONTH","args":["2024-05-06"]})", 0},
    {"DAY(\"2024-05-06\")", R"({"fn":"DAY","args":["2024-05-06"]})", 0},
};

// Sends every row in one node run, then pairs results with rows by position. The kind of value
// formulajs returned decides how ours is compared.
TEST(FunctionsInterop, AgreesWithFormulajs) {
  std::string why;
  if (!node_ready(why)) TAVRO_SKIP_OR_FAIL() << why;
  std::string calls = "[";
  // The text starts as "[", of size 1, so the first call gets no comma and each later one does.
  for (const Same& s : kSame) calls += (calls.size() > 1 ? "," : "") + s.call;
  calls += "]";
  const json::Array theirs = run_formulajs(calls);
  // Must stop the test: the loop uses one index for both lists, and a longer result would read
  // past kSame.
  ASSERT_EQ(theirs.size(), std::size(kSame));
  for (size_t i = 0; i < theirs.size(); ++i) {
    const Same& s = kSame[i];
    const workbook::XlsxCell ours = testing::evaluate_in(kCells, s.formula);
    if (auto x = theirs[i].as_f64()) {
      // Guards the dereference below; a row without a number ends the test here, leaving later
      // rows unchecked.
      ASSERT_TRUE(ours.numeric.has_value()) << "=" << s.formula << " shows " << ours.display;
      // The tolerance is relative above 1 and absolute below: at 1e-9, a result of 1050 may be off
      // by 1.05e-6, but one of 0.1 only by 1e-9. A tolerance of 0 demands equality.
      EXPECT_NEAR(*ours.numeric, *x, s.tolerance * std::max(1.0, std::fabs(*x)))
          << "=" << s.formula;
    } else if (const std::string* t = theirs[i].if_string()) {
      // Dates are compared here as well: DATE(2024, 2, 30) has to show 2024-03-01.
      EXPECT_EQ(ours.display, *t) << "=" << s.formula;
    } else if (theirs[i].is_object()) {  // an error
      // Only the prefix is checked, so a row proves that both sides fail, not that they give the
      // same error.
      EXPECT_TRUE(ours.display.starts_with("#ERR"))
          << "=" << s.formula << " shows " << ours.display;
    } else {
      ADD_FAILURE() << "=" << s.formula << ": formulajs failed: " << json::to_string(theirs[i]);
    }
  }
}

// Deliberate differences: ours shows `display`; formulajs gives `theirs`
// (a number, a text, or "error"; empty: shown without formulajs). formulajs
// returns dates as Date objects, which formulajs_calls.mjs writes as
// YYYY-MM-DD, the text our date functions give.
struct Differs {
  std::string what;
  std::string formula;
  std::string display;
  std::string call;
  // Always text, even for a number, which is converted when compared. The word "error" is
  // reserved, so it cannot stand for an expected text.
  std::string theirs;
};

// The clock moves the formulajs TODAY, so no fixed value could be expected and theirs stays empty.
// With this row alone the batch sent is "[]".
const Differs kDiffers[] = {
    {"TODAY is the fixed date 2026-10-31; the clock is never read", "TODAY()", "2026-10-31", "",
     ""},
};

TEST(FunctionsInterop, NamedDifferences) {
  std::string why;
  if (!node_ready(why)) TAVRO_SKIP_OR_FAIL() << why;
  std::string calls = "[";
  for (const Differs& d : kDiffers) {
    // The second loop must skip exactly the same rows, or k would pair results with the wrong
    // ones.
    if (d.theirs.empty()) continue;  // shown without formulajs
    calls += (calls.size() > 1 ? "," : "") + d.call;
  }
  calls += "]";
  const json::Array theirs = run_formulajs(calls);
  size_t k = 0;
  for (const Differs& d : kDiffers) {
    // Runs before the skip, so our display is checked for every row.
    EXPECT_EQ(testing::evaluate_in(kCells, d.formula).display, d.display) << d.what;
    if (d.theirs.empty()) continue;
    // Catches a result list that is too short, including the empty one after a failed run, before
    // it is indexed.
    ASSERT_LT(k, theirs.size());
    const json::Value& t = theirs[k++];
    if (d.theirs == "error") {
      EXPECT_TRUE(t.is_object()) << d.what << ": formulajs gave " << json::to_string(t);
    } else if (auto x = t.as_f64()) {
      // A numeric result needs a numeric theirs, since std::stod throws on other text. The
      // tolerance here is absolute.
      EXPECT_NEAR(*x, std::stod(d.theirs), 1e-9) << d.what;
    } else {
      // A result that is neither number nor text is compared by its JSON spelling.
      EXPECT_EQ(t.if_string() ? *t.if_string() : json::to_string(t), d.theirs) << d.what;
    }
  }
}

}  // namespace
}  // namespace tavro::calc
