// Every name of the function library called through the engine with random
// arguments under a fixed seed: numbers (huge, tiny, infinite, not-a-number
// producing), texts, references, small and huge sparse ranges, errors and
// nested calls. Each call must end in a value or an error text.
#include <gtest/gtest.h>

#include <random>

#include "calc/calc_test_util.h"

namespace tavro::calc {
namespace {

// Writes random formulas as text and evaluates them in two ways: in batches as cells of a
// workbook, then singly through eval_formula_expr(). Gen makes the formulas, fuzz_sheet() fills
// the small grid they refer to, and check_cell() judges the cells afterwards. The checks look at
// the form of a result, not its value, so a crash or an endless evaluation is as much a finding as
// a failed expectation. Sheet and formulas both draw from kSeed, so changing it changes both.
constexpr uint64_t kSeed = 0x7A5C0FFEE;
constexpr int kFormulasPerName = 60;
constexpr int kMaxArgs = 6;

class Gen {
 public:
  // The names are views and also serve for nested calls, so their text must outlive the generator.
  explicit Gen(std::vector<std::string_view> names) : names_(std::move(names)) {}

  std::string formula(std::string_view name, bool small_ranges) {
    small_ranges_ = small_ranges;
    return call(name, 0);
  }

 private:
  // Gives an index from 0 to n - 1; n must be at least 1, as 0 - 1 would wrap around to the
  // largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

  std::string call(std::string_view name, int depth) {
    std::string out(name);
    out += '(';
    const size_t n = pick(kMaxArgs + 1);
    for (size_t i = 0; i < n; ++i) {
      if (i) out += pick(4) == 0 ? "; " : ", ";
      out += arg(depth);
    }
    return out + ')';
  }

  // Stays within A1:H10, the grid that fuzz_sheet() fills.
  std::string ref() {
    return std::string(1, static_cast<char>('A' + pick(8))) + std::to_string(1 + pick(10));
  }

  std::string arg(int depth) {
    static constexpr std::string_view kNumbers[] = {
        "0",    "1",     "-1",         "2.5",        "1e308",       "-1e308", "1e-300", "5e-324",
        "1e20", "-1e20", "4294967296", "0.5",        "-0.5",        "99",     "1e400",  "nan",
        "inf",  "-inf",  "3",          "2147483648", "-2147483649", "1e5",    "1e15"};
    static constexpr std::string_view kTexts[] = {
        "\"\"",    "\"a\"", "\"APPLE\"", "\">5\"",  "\"<>0\"",    "\"=1\"",
        "\"2,5\"", "\"ù\"", "\"#N/A\"",  "\"1e3\"", "\"x\"\"y\"", "\"2026-10-31\"",
        "\" 7 \"", "x",     "\"é€\"",    "\"-\""};
    // N1 and N2 are error cells set by fuzz_sheet(). "(1" and ")" upset the brackets of the whole
    // formula, so the parser is tested too.
    static constexpr std::string_view kErrors[] = {"1/0",        "N1", "N2", "-A1", "2^3",
                                                   "UNKNOWN(1)", "(1", ")",  "1e-5"};
    static constexpr std::string_view kHuge[] = {"A1:XFD1048576", "A1:A1048576", "A1:Z1000000",
                                                 "A1:ZZZ",        "A1:B2:C3",    "$A$1:$H$10",
                                                 "H10:A1"};
    // Cases 7 and 8 nest another call and are drawn only below depth 2, so calls go at most three
    // deep and the recursion ends.
    switch (pick(depth < 2 ? 9 : 7)) {
      case 0:
      case 1: return std::string(kNumbers[pick(std::size(kNumbers))]);
      case 2: return std::string(kTexts[pick(std::size(kTexts))]);
      case 3: return ref();
      case 4: {
        if (!small_ranges_ && pick(3) == 0) return std::string(kHuge[pick(std::size(kHuge))]);
        return ref() + ":" + ref();
      }
      case 5: return pick(2) ? std::string(kErrors[pick(std::size(kErrors))]) : "";
      case 6:
        // pick(6) takes only the first six of kNumbers, 0 to -1e308, so the order of that table
        // matters here.
        return "OFFSET(" + ref() + "," + std::string(kNumbers[pick(6)]) + "," +
               std::string(kNumbers[pick(6)]) + (pick(2) ? ",2,3" : "") + ")";
      default: return call(names_[pick(names_.size())], depth + 1) + (pick(4) == 0 ? "+1" : "");
    }
  }

  // One generator serves the whole run: an added draw or name shifts the formulas that come after
  // it.
  std::mt19937_64 rng_{kSeed};
  std::vector<std::string_view> names_;
  bool small_ranges_ = false;
};

workbook::XlsxSheet fuzz_sheet() {
  // Some formulas can land in cells they read themselves, such as "=A1*2" in A1, so the sheet may
  // hold circular references.
  static constexpr std::string_view kValues[] = {
      "1", "-2.5", "1e308", "-1e308", "nan",   "inf",         "-inf",       "0", "abc", "Apple",
      "",  ">5",   "#N/A",  "=1/0",   "=A1*2", "=SUM(A1:B3)", "2026-10-31", "ù", "5",   "42"};
  workbook::XlsxSheet s = testing::make_sheet("Fuzz", {});
  // A separate generator keeps the sheet the same when the draws in Gen change.
  std::mt19937_64 rng(kSeed + 1);
  for (char c = 'A'; c <= 'H'; ++c) {
    for (int r = 1; r <= 10; ++r) {
      if (rng() % 4 == 0) continue;  // leave holes
      s.cells[std::string(1, c) + std::to_string(r)].raw =
          std::string(kValues[rng() % std::size(kValues)]);
    }
  }
  s.cells["N1"].raw = "=1/0";
  s.cells["N2"].raw = "#N/A";
  s.cells["A500000"].raw = "7";  // far inside the huge ranges
  return s;
}

// A text result may itself read like an error; a number never shows one.
void check_cell(const workbook::XlsxCell& cell, const std::string& formula) {
  if (cell.numeric) {
    EXPECT_FALSE(cell.display.starts_with("#ERR")) << formula;
  }
}

TEST(FunctionsFuzz, EveryNameWithRandomArguments) {
  const auto names = function_names();
  // A function added to the library or removed from it must change this number too.
  ASSERT_EQ(names.size(), 150u);
  Gen gen(names);
  const workbook::XlsxSheet base = fuzz_sheet();
  size_t evaluated = 0;
  for (std::string_view name : names) {
    workbook::XlsxWorkbook wb;
    // Each name starts from a fresh copy of the sheet, so no formulas are left over from the name
    // before.
    wb.sheets.push_back(base);
    std::vector<std::string> formulas;
    for (int i = 0; i < kFormulasPerName; ++i) {
      formulas.push_back(gen.formula(name, false));
      wb.sheets[0].cells["Z" + std::to_string(i + 1)].raw = "=" + formulas.back();
    }
    // One cell reads the others, so some calls meet formula cells first.
    wb.sheets[0].cells["Y1"].raw =
        "=" + std::string(name) + "(Z1:Z" + std::to_string(kFormulasPerName) + ", Z1, Z2)";
    evaluate_workbook_formulas(wb);
    for (int i = 0; i < kFormulasPerName; ++i) {
      check_cell(wb.sheets[0].cells.at("Z" + std::to_string(i + 1)), formulas[i]);
      ++evaluated;
    }
    // The single-expression entry walks ranges cell by cell: small ones only.
    for (int i = 0; i < 3; ++i) {
      const std::string f = gen.formula(name, true);
      auto r = eval_formula_expr(f, base.cells);
      // A result has a kind and a number side by side; for a text the number must stay 0.
      if (r && r->kind == FormulaValue::Kind::kText) {
        EXPECT_EQ(r->number, 0) << f;
      }
      ++evaluated;
    }
  }
  // With 150 names this is 150 * (60 + 3) = 9450 calls.
  EXPECT_EQ(evaluated, names.size() * (kFormulasPerName + 3));
}

}  // namespace
}  // namespace tavro::calc
