// LibreOffice judges the financial rows: every row of tests/calc's financial
// tables is computed by LibreOffice (through its UNO bridge, over the same
// cells typed in) and must give what the row expects, or carry beside it the
// reason why ours differs. A reason whose row now agrees fails too, so the
// reasons stay true.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "calc/finance_rows.h"
#include "core/util/json.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"
#include "interop_util.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using calc::testing::Row;
using interop::quote;
using interop::run;

// Our names and LibreOffice's for the same function.
const std::pair<std::string_view, std::string_view> kNames[] = {
    {"RATA", "PMT"},   {"VAL.ATT", "PV"}, {"VAL.FUT", "FV"},   {"NUM.RATE", "NPER"}, {"VAN", "NPV"},
    {"VAN.X", "XNPV"}, {"TIR", "IRR"},    {"TIR.COST", "IRR"}, {"TIR.X", "XIRR"},
};

std::vector<std::string> top_level_arguments(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') quoted = !quoted;
    if (!quoted && (c == '(' || c == '{')) ++depth;
    if (!quoted && (c == ')' || c == '}')) --depth;
    if (c == ',' && depth == 0 && !quoted) {
      out.push_back(std::string(trim_white_space(current)));
      current.clear();
    } else {
      current += c;
    }
  }
  if (!trim_white_space(current).empty()) out.push_back(std::string(trim_white_space(current)));
  return out;
}

// The row's formula as LibreOffice writes the same call: our CAGR is
// LibreOffice's RRI (ZGZ in its API) with the periods first.
std::string for_libreoffice(const std::string& formula) {
  static const std::regex call(R"(^([A-Z][A-Z0-9.]*)\((.*)\)$)");
  std::smatch m;
  if (!std::regex_match(formula, m, call)) return formula;
  std::string name = m[1];
  for (const auto& [ours, theirs] : kNames) {
    if (name == ours) name = theirs;
  }
  const std::vector<std::string> args = top_level_arguments(m[2].str());
  auto joined = [](const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
  };
  if (name == "CAGR") {
    if (args.size() == 3) return "ZGZ(" + args[2] + ", " + args[0] + ", " + args[1] + ")";
    return "ZGZ(" + joined(args) + ")";
  }
  return name + "(" + m[2].str() + ")";
}

// The kind of an error display of ours, from the name inside it; "usage" for
// the usage text of a call (its argument list), "argument" for a refusal in
// words (an argument that is no number, too few flows).
std::string error_kind(std::string_view display) {
  for (std::string_view kind : {"DIV/0", "NUM!", "VALUE!", "N/A", "NAME?", "REF!"}) {
    if (display.find(kind) != std::string_view::npos) return std::string(kind);
  }
  static const std::regex usage(R"(^#ERR \([A-Z.]+\(.*\)\)$)");
  if (std::regex_match(std::string(display), usage)) return "usage";
  return "argument";
}

// LibreOffice's error codes that stand for each of our kinds. LibreOffice has
// one "invalid argument" (Err:502) where others tell #NUM! from #VALUE!, and
// its own codes for a wrong argument list (504) and a missing one (511).
bool same_error(const std::string& kind, int code) {
  static const std::map<std::string, std::set<int>> kCodes = {
      {"DIV/0", {532}},
      {"NUM!", {502, 503, 523}},
      {"VALUE!", {502, 504, 519}},
      {"N/A", {32767}},
      {"NAME?", {525}},
      {"REF!", {524}},
      {"argument", {502, 504, 511, 519}},
      {"usage", {504, 511}},
  };
  auto it = kCodes.find(kind);
  return it != kCodes.end() && it->second.contains(code);
}

// The number a row expects: its value, else its display read as a number
// (a percentage divided by 100).
std::optional<double> expected_number(const Row& row) {
  if (row.number) return row.number;
  if (!row.display) return std::nullopt;
  std::string_view text = *row.display;
  const bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  auto n = parse_f64(text);
  if (!n) return std::nullopt;
  return percent ? *n / 100 : *n;
}

std::string shown(const json::Value& v) {
  if (const auto* e = v.get("e")) return "error " + json::to_string(*e);
  return json::to_string(v);
}

// Empty when LibreOffice's result fits the row, else both sides.
std::string difference(const Row& row, const json::Value& theirs) {
  const std::string ours = row.display.value_or(format_f64(row.number.value_or(0)));
  const std::string both = "ours " + ours + " | LibreOffice " + shown(theirs);
  if (row.display && row.display->starts_with("#")) {
    const json::Value* code = theirs.get("e");
    if (!code || !code->as_i64()) return both;
    return same_error(error_kind(*row.display), static_cast<int>(*code->as_i64())) ? "" : both;
  }
  if (auto want = expected_number(row)) {
    const json::Value* n = theirs.get("n");
    if (!n || !n->as_f64()) return both;
    const double tolerance = std::max(row.tolerance, 1e-9 * std::max(1.0, std::fabs(*want)));
    return std::fabs(*n->as_f64() - *want) <= tolerance ? "" : both;
  }
  const json::Value* s = theirs.get("s");
  return s && s->if_string() && *s->if_string() == row.display.value_or("") ? "" : both;
}

TEST(FinanceLibreOffice, EveryRowAgreesOrSaysWhy) {
  if (!test_support::have_program("soffice") || !test_support::have_python_modules({"uno"})) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno is not installed";
  }
  const interop::Dirs dirs = interop::dirs("finance");
  const fs::path interop = dirs.interop, work = dirs.work;
  fs::remove_all(work);
  fs::create_directories(work);

  std::vector<const Row*> rows;
  for (const auto* table : {&calc::testing::kPaymentRows, &calc::testing::kPresentValueRows,
                            &calc::testing::kInternalRateRows}) {
    for (const Row& row : *table) rows.push_back(&row);
  }
  json::Value spec;
  json::Value cells = json::Object{};
  for (const auto& c : calc::testing::kFinanceCells) cells[c.ref] = c.raw;
  spec["cells"] = std::move(cells);
  json::Value formulas = json::Array{};
  for (const Row* row : rows) formulas.push_back(for_libreoffice(row->formula));
  spec["formulas"] = std::move(formulas);
  std::ofstream(work / "rows.json") << json::to_string(spec);

  int status = 0;
  const std::string text =
      run(std::string(test_support::kPython3) + " " + quote(interop / "lo_formulas.py") + " " +
              quote(work / "lo_profile") + " " + quote(work / "rows.json"),
          &status);
  ASSERT_EQ(status, 0) << text;
  auto results = json::parse(text);
  ASSERT_TRUE(results && results->if_array()) << text.substr(0, 400);
  ASSERT_EQ(results->if_array()->size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row& row = *rows[i];
    const std::string differs = difference(row, (*results->if_array())[i]);
    if (row.unlike_libreoffice.empty()) {
      EXPECT_TRUE(differs.empty()) << "=" << row.formula << " differs from LibreOffice ("
                                   << for_libreoffice(row.formula) << "): " << differs;
    } else {
      EXPECT_FALSE(differs.empty())
          << "=" << row.formula << " agrees with LibreOffice now; drop its reason \""
          << row.unlike_libreoffice << "\"";
    }
  }
}

}  // namespace
}  // namespace tavro::xlsx
