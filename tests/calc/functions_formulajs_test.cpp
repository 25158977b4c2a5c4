// Where our math, statistics, paired-series and criteria functions follow
// the mainstream definitions, their values are compared with
// @formulajs/formulajs on a table of inputs (node runs
// tests/interop/formulajs_math.mjs over the whole table once). Where ours
// deliberately differ, a second table names the difference and pins both
// sides. Without node or the package it skips (fails in CI).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "calc/calc_test_util.h"
#include "core/util/json.h"
#include "core/util/number_text.h"
#include "support/outside_tools.h"

namespace tavro::calc {
namespace {

namespace fs = std::filesystem;

// Runs each formula through our engine in a workbook and as a JavaScript call in node, then
// compares the two results. A series feeds both sides: range() gives the cells a formula reads,
// json() the same numbers as an array for the script. agreeing_calls() and differences() build the
// tables, workbook_with() puts series and formulas into one sheet and evaluates it, and
// run_formulajs() sends a whole table to node in one run. Results are matched by position: call i
// is cell Z(i+1) and element i of the script's output.
struct Series {
  char col;
  std::vector<double> xs;
  std::string range() const { return std::string(1, col) + "1:" + col + std::to_string(xs.size()); }
  std::string json() const {
    std::string out = "[";
    for (size_t i = 0; i < xs.size(); ++i) out += (i ? "," : "") + format_f64(xs[i]);
    return out + "]";
  }
};

// Each series has a column of its own, clear of G and H (the lookup table) and Z (the formulas). A
// new series must also join the list in workbook_with(), or its range would read empty cells.
const Series kA{'A', {1, 2, 3, 4}};
const Series kB{'B', {2.5, -1, 7, 3.25, 0, 10, 4.75}};
const Series kC{'C', {0.1, 0.2, 0.3, 1000, 42}};
const Series kD{'D', {1.5, 2, 8, 0.25, 3}};
const Series kY{'E', {3, 5.5, 7.25, 9, 12.5, 13}};
const Series kX{'F', {1, 2, 3, 4.5, 5, 7}};

// The two sides are written separately, so nothing but the table keeps them in step. args is
// pasted unescaped between brackets in the input file and must be valid JSON as it stands.
struct Call {
  std::string ours;  // formula
  std::string fn;    // formulajs function
  std::string args;  // its arguments as a JSON array's inside
};

std::string num(double x) { return format_f64(x); }

std::vector<Call> agreeing_calls() {
  std::vector<Call> calls;
  for (const Series* s : {&kA, &kB, &kC, &kD}) {
    const std::string r = s->range(), j = s->json();
    calls.push_back({"STDEV(" + r + ")", "STDEV.S", j});
    calls.push_back({"DEV.ST(" + r + ")", "STDEV.S", j});
    calls.push_back({"AVERAGE(" + r + ")", "AVERAGE", j});
    calls.push_back({"MEDIAN(" + r + ")", "MEDIAN", j});
    calls.push_back({"AVEDEV(" + r + ")", "AVEDEV", j});
    calls.push_back({"SUM(" + r + ")", "SUM", j});
    calls.push_back({"MIN(" + r + ")", "MIN", j});
    calls.push_back({"MAX(" + r + ")", "MAX", j});
    for (double k : {0.0, 0.1, 0.33, 0.5, 0.9, 1.0}) {
      calls.push_back({"PERCENTILE(" + r + "," + num(k) + ")", "PERCENTILE.INC", j + "," + num(k)});
    }
    // Covers each valid k, from 1 to the size of the series; a k past the end is in differences().
    for (size_t k = 1; k <= s->xs.size(); ++k) {
      calls.push_back({"LARGE(" + r + "," + num(k) + ")", "LARGE", j + "," + num(k)});
      calls.push_back({"SMALL(" + r + "," + num(k) + ")", "SMALL", j + "," + num(k)});
    }
    // formulajs drops one element too many when nothing is to be trimmed,
    // so only shares that trim at least one number from each end compare.
    for (double p : {0.0, 0.1, 0.2, 0.4, 0.5, 0.9}) {
      // With the four numbers of kA a share of 0.4 gives 1.6 and is left out, while 0.5 gives 2
      // and is compared.
      if (static_cast<double>(s->xs.size()) * p < 2) continue;
      calls.push_back({"TRIMMEAN(" + r + "," + num(p) + ")", "TRIMMEAN", j + "," + num(p)});
    }
    for (double x : s->xs) {
      // Without a third argument our RANK must count from the largest number down, which formulajs
      // is told with an explicit 0; the next call ranks upwards with 1.
      calls.push_back({"RANK(" + num(x) + "," + r + ")", "RANK.EQ", num(x) + "," + j + ",0"});
      calls.push_back({"RANK(" + num(x) + "," + r + ",1)", "RANK.EQ", num(x) + "," + j + ",1"});
    }
  }
  // PERCENTRANK interpolates between the numbers and cuts to three digits.
  for (double x : {1.5, 2.5, 3.0}) {
    // For example 3 stands at 2/3 of the way through 1, 2, 3, 4, which is cut to 0.666, not
    // rounded to 0.667.
    calls.push_back({"PERCENTRANK(" + kA.range() + "," + num(x) + ")", "PERCENTRANK.INC",
                     kA.json() + "," + num(x)});
  }
  // G1:G2 holds the texts "apple" and "b", so the matching input for formulajs is an empty array.
  calls.push_back({"MIN(G1:G2)", "MIN", "[]"});  // no numbers: 0
  // Both means need positive numbers, which kD has; kB with its -1 and 0 would not do here.
  calls.push_back({"GEOMEAN(" + kD.range() + ")", "GEOMEAN", kD.json()});
  calls.push_back({"HARMEAN(" + kD.range() + ")", "HARMEAN", kD.json()});
  // The y values come first, then the x values, on both sides: swapping them would change SLOPE
  // and INTERCEPT. Both series hold six numbers, so each y has its x.
  const std::string yx = kY.range() + "," + kX.range(), yxj = kY.json() + "," + kX.json();
  calls.push_back({"CORREL(" + yx + ")", "CORREL", yxj});
  calls.push_back({"SLOPE(" + yx + ")", "SLOPE", yxj});
  calls.push_back({"INTERCEPT(" + yx + ")", "INTERCEPT", yxj});
  calls.push_back({"RSQ(" + yx + ")", "RSQ", yxj});
  calls.push_back({"SUMPRODUCT(" + yx + ")", "SUMPRODUCT", yxj});
  // 0, 10 and -3 lie outside the x values 1 to 7, so the line is also followed beyond its data.
  for (double x : {0.0, 2.5, 10.0, -3.0}) {
    calls.push_back({"FORECAST(" + num(x) + "," + yx + ")", "FORECAST", num(x) + "," + yxj});
  }
  // Pairs of number and digits. Negative digits round to the left of the point: 1234.5 with -2
  // gives 1200 from ROUND and ROUNDDOWN and 1300 from ROUNDUP.
  const std::pair<double, int> rounding[] = {
      {2.5, 0},   {-2.5, 0},   {1234.5678, 2},   {1234.5, -2},    {-1.21, 1}, {1.99, 0},
      {0.125, 2}, {-0.125, 2}, {98765.4321, -3}, {3.14159265, 4}, {-7.5, 0},  {0.5, 0}};
  for (const auto& [x, d] : rounding) {
    const std::string a = num(x) + "," + std::to_string(d);
    calls.push_back({"ROUND(" + a + ")", "ROUND", a});
    calls.push_back({"ROUNDUP(" + a + ")", "ROUNDUP", a});
    calls.push_back({"ROUNDDOWN(" + a + ")", "ROUNDDOWN", a});
  }
  // Each criterion matches at least one number of kB, so AVERAGEIF has something to divide by.
  // ">2.5" and "<=4.75" name numbers that are in the series, which tests whether the bound itself
  // counts.
  for (std::string c : {">=3", "<0", "=7", "<>0", ">2.5", "<=4.75"}) {
    // The quoted criterion serves as a formula text and as a JSON string alike; that holds as long
    // as it contains no quote or backslash.
    const std::string r = kB.range(), j = kB.json(), q = "\"" + c + "\"";
    calls.push_back({"COUNTIF(" + r + "," + q + ")", "COUNTIF", j + "," + q});
    calls.push_back({"SUMIF(" + r + "," + q + ")", "SUMIF", j + "," + q});
    calls.push_back({"AVERAGEIF(" + r + "," + q + ")", "AVERAGEIF", j + "," + q});
  }
  // Both conditions must hold at once: 2.5, 7, 3.25 and 4.75 pass, so the count is 4.
  calls.push_back({"COUNTIFS(" + kB.range() + ",\">0\"," + kB.range() + ",\"<8\")", "COUNTIFS",
                   kB.json() + ",\">0\"," + kB.json() + ",\"<8\""});
  // Lookups find whole values only.
  const std::string table = "[[\"apple\",1],[\"b\",2]]";
  // The lookups are chosen to give numbers, as the comparing test accepts nothing else: 2 for "b",
  // 1 for "APPLE" when case is ignored, and position 2 from MATCH.
  calls.push_back({"VLOOKUP(\"b\",G1:H2,2,FALSE)", "VLOOKUP", "\"b\"," + table + ",2,false"});
  calls.push_back({"VLOOKUP(\"APPLE\",G1:H2,2,0)", "VLOOKUP", "\"APPLE\"," + table + ",2,false"});
  calls.push_back({"MATCH(\"b\",G1:G2,0)", "MATCH", "\"b\",[\"apple\",\"b\"],0"});
  return calls;
}

struct Difference {
  std::string what;  // the deliberate difference
  Call call;
  std::string ours;    // our display
  std::string theirs;  // formulajs: a number's text or its error text
};

// Both texts are pinned, so a change on either side fails the test and the row has to be looked at
// again.
std::vector<Difference> differences() {
  const std::string a = kA.range(), aj = kA.json();
  return {
      {"LARGE with k past the end is #NUM!, as Excel has it; formulajs gives #VALUE!",
       {"LARGE(" + a + ",10)", "LARGE", aj + ",10"},
       "#ERR (NUM!)",
       "Error: #VALUE!"},
      {"PERCENTILE with k outside 0..1 is #NUM!; formulajs gives NaN",
       {"PERCENTILE(" + a + ",1.7)", "PERCENTILE.INC", aj + ",1.7"},
       "#ERR (NUM!)",
       "NaN"},
  };
}

// Without the environment variable the root is found by climbing from this source file:
// tests/calc, then tests, then the root.
fs::path source_dir() {
  if (const char* env = std::getenv("TAVRO_TEST_SOURCE_DIR")) return env;
  return fs::path(__FILE__).parent_path().parent_path().parent_path();
}

// Runs the script over the calls; none when node cannot run it.
std::optional<json::Array> run_formulajs(const std::vector<Call>& calls, std::string& why) {
  const fs::path script = source_dir() / "tests/interop/formulajs_math.mjs";
  // A missing package or program returns none without recording a failure, so the caller can
  // choose between skipping and failing.
  if (!fs::exists(source_dir() / "tests/interop/node_modules/@formulajs/formulajs")) {
    why = "@formulajs/formulajs is not installed under tests/interop";
    return std::nullopt;
  }
  if (!test_support::have_program("node")) {
    why = "node is not available";
    return std::nullopt;
  }
  // One input file per test and process: ctest runs the tests of this file side by side.
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path input = fs::path(::testing::TempDir()) /
                         ("formulajs_math_" + std::string(test ? test->name() : "input") + "_" +
                          std::to_string(::getpid()) + ".json");
  {
    // The stream lives in a block of its own so that it is flushed and closed before node opens
    // the file.
    std::ofstream f(input);
    f << "[";
    for (size_t i = 0; i < calls.size(); ++i) {
      f << (i ? "," : "") << "{\"fn\":\"" << calls[i].fn << "\",\"args\":[" << calls[i].args
        << "]}";
    }
    f << "]";
  }
  const std::string cmd = "node \"" + script.string() + "\" \"" + input.string() + "\"";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    why = "cannot start node";
    return std::nullopt;
  }
  // The output is read to its end before pclose(); a script still writing into a full pipe would
  // otherwise never finish.
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  std::error_code ec;
  if (pclose(p) != 0) {
    fs::remove(input, ec);
    // node and the package are there: a failing script is a fault, not a missing tool.
    ADD_FAILURE() << "the formulajs script failed";
    why = "the formulajs script failed";
    return std::nullopt;
  }
  fs::remove(input, ec);
  auto v = json::parse(out);
  // The results carry no names, only their order, so a wrong count would compare calls with the
  // results of others.
  if (!v || !v->if_array() || v->if_array()->size() != calls.size()) {
    why = "unexpected output from the formulajs script: " + out.substr(0, 200);
    ADD_FAILURE() << why;
    return std::nullopt;
  }
  return *v->if_array();
}

// All formulas share one sheet and are evaluated together after the last cell is set. Formula i
// goes to Z(i+1), where the tests look for it.
workbook::XlsxWorkbook workbook_with(const std::vector<std::string>& formulas) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(
      testing::make_sheet("S", {{"G1", "apple"}, {"H1", "1"}, {"G2", "b"}, {"H2", "2"}}));
  auto& cells = wb.sheets[0].cells;
  for (const Series* s : {&kA, &kB, &kC, &kD, &kY, &kX}) {
    for (size_t i = 0; i < s->xs.size(); ++i) {
      cells[std::string(1, s->col) + std::to_string(i + 1)].raw = format_f64(s->xs[i]);
    }
  }
  for (size_t i = 0; i < formulas.size(); ++i)
    cells["Z" + std::to_string(i + 1)].raw = "=" + formulas[i];
  evaluate_workbook_formulas(wb);
  return wb;
}

TEST(FunctionsFormulajs, AgreesWhereTheDefinitionsAgree) {
  const auto calls = agreeing_calls();
  std::string why;
  auto theirs = run_formulajs(calls, why);
  if (!theirs) TAVRO_SKIP_OR_FAIL() << why;
  std::vector<std::string> formulas;
  for (const auto& c : calls) formulas.push_back(c.ours);
  const auto wb = workbook_with(formulas);
  for (size_t i = 0; i < calls.size(); ++i) {
    const workbook::XlsxCell& cell = wb.sheets[0].cells.at("Z" + std::to_string(i + 1));
    // A call that gave an error text has no number, and the assertion ends the test there: such a
    // call belongs in differences().
    const auto expected = (*theirs)[i].as_f64();
    ASSERT_TRUE(expected.has_value())
        << calls[i].fn << "(" << calls[i].args << ") gave " << json::to_string((*theirs)[i]);
    ASSERT_TRUE(cell.numeric.has_value()) << "=" << calls[i].ours << " shows " << cell.display;
    // The tolerance is relative above 1 and absolute below: an expected 1000 may be off by 1e-6,
    // an expected 0.5 by 1e-9.
    EXPECT_NEAR(*cell.numeric, *expected, 1e-9 * std::max(1.0, std::fabs(*expected)))
        << "=" << calls[i].ours << " against " << calls[i].fn << "(" << calls[i].args << ")";
  }
}

TEST(FunctionsFormulajs, NamedDifferences) {
  const auto diffs = differences();
  std::vector<Call> calls;
  std::vector<std::string> formulas;
  for (const auto& d : diffs) {
    calls.push_back(d.call);
    formulas.push_back(d.call.ours);
  }
  const auto wb = workbook_with(formulas);
  // Our side is checked before node is asked for, so it stays tested on machines without node.
  for (size_t i = 0; i < diffs.size(); ++i) {
    EXPECT_EQ(wb.sheets[0].cells.at("Z" + std::to_string(i + 1)).display, diffs[i].ours)
        << diffs[i].what;
  }
  std::string why;
  auto theirs = run_formulajs(calls, why);
  if (!theirs) TAVRO_SKIP_OR_FAIL() << why;
  for (size_t i = 0; i < diffs.size(); ++i) {
    const json::Value& v = (*theirs)[i];
    // The script's errors and NaN arrive as strings, since JSON has no number for them; a plain
    // number is turned into text to compare the same way.
    const std::string text = v.is_string() ? *v.if_string() : format_f64(*v.as_f64());
    EXPECT_EQ(text, diffs[i].theirs) << diffs[i].what;
    // Guards the table itself: a row whose two texts are equal names no difference.
    EXPECT_NE(text, diffs[i].ours) << diffs[i].what;
  }
}

}  // namespace
}  // namespace tavro::calc
