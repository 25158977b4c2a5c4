// LibreOffice judges our calculation: workbooks made by exceljs and SheetJS
// at test time are imported (which recalculates them) and recalculated by
// LibreOffice through its UNO bridge. Every formula cell must show what
// LibreOffice computes, or keep the value the file carries; the cells that
// do neither are listed below with both values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "core/util/json.h"
#include "core/util/number_text.h"
#include "core/xlsx/xlsx.h"
#include "interop_util.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;
using interop::run;

// What one program shows for a formula cell.
struct Shown {
  enum class Kind { kNone, kNumber, kText, kError } kind = Kind::kNone;
  double number = 0;
  std::string text;

  static Shown of_json(const json::Value* v) {
    Shown s;
    if (!v) return s;
    if (const json::Value* n = v->get("n")) {
      s.kind = Kind::kNumber;
      s.number = n->as_f64().value_or(0);
    } else if (const json::Value* t = v->get("s")) {
      s.kind = Kind::kText;
      s.text = t->if_string() ? *t->if_string() : "";
    } else if (v->get("e")) {
      s.kind = Kind::kError;
      s.text = "error " + json::to_string(*v->get("e"));
    }
    return s;
  }
  static Shown of_cell(const XlsxCell& c) {
    Shown s;
    if (c.numeric) {
      s.kind = Kind::kNumber;
      s.number = *c.numeric;
    } else if (c.display.starts_with("#")) {
      s.kind = Kind::kError;
      s.text = c.display;
    } else {
      s.kind = Kind::kText;
      s.text = c.display;
    }
    return s;
  }
  bool agrees(const Shown& o) const {
    if (kind != o.kind) return false;
    switch (kind) {
      case Kind::kNumber:
        return std::fabs(number - o.number) <= 1e-9 * std::max(1.0, std::fabs(o.number));
      case Kind::kText:
        return text == o.text;
      default:
        return true;  // two errors, whichever codes
    }
  }
  std::string str() const {
    switch (kind) {
      case Kind::kNumber: return format_f64(number);
      case Kind::kText: return "\"" + text + "\"";
      case Kind::kError: return text;
      case Kind::kNone: break;
    }
    return "(nothing)";
  }
};

// Left as they are, each with its reason: "file sheet!cell =formula: ours | LibreOffice".
const std::set<std::string> kKnownDifferences = {
    // Dates are ISO texts in this engine's date model, where spreadsheets
    // hold serial numbers shown through a date format.
    "exceljs_calc.xlsx Calc!B73 =DATE(2024,1,31): \"2024-01-31\" | 45322",
    "exceljs_calc.xlsx Calc!B75 =EDATE(DATE(2024,1,31),1): \"2024-02-29\" | 45351",
    "exceljs_calc.xlsx Calc!B76 =EOMONTH(DATE(2024,2,10),0): \"2024-02-29\" | 45351",
};

TEST(CalcDifferential, FormulaCellsShowWhatLibreOfficeComputes) {
  const char* src = std::getenv("TAVRO_TEST_SOURCE_DIR");
  const char* work_env = std::getenv("TAVRO_TEST_WORK_DIR");
  const fs::path interop = fs::path(src ? src : ".") / "tests" / "interop";
  const fs::path work =
      (work_env ? fs::path(work_env) : fs::path(TAVRO_FALLBACK_WORK_DIR)) / "calc";
  fs::remove_all(work);
  fs::create_directories(work);
  if (!test_support::have_node_packages(interop / "node_modules", {"exceljs", "xlsx"})) {
    TAVRO_SKIP_OR_FAIL() << "node with exceljs and xlsx in tests/interop/node_modules is missing";
  }
  if (!test_support::have_program("soffice") || !test_support::have_python_modules({"uno"})) {
    TAVRO_SKIP_OR_FAIL() << "LibreOffice with python3-uno is not installed";
  }
  int status = 0;
  const std::string made =
      run("cd " + quote(interop) + " && node make_calc_workbooks.mjs " + quote(work) + " 2>&1", &status);
  ASSERT_EQ(status, 0) << made;
  const std::vector<std::string> files = {"exceljs_calc.xlsx", "sheetjs_calc.xlsx"};
  std::string list;
  for (const auto& f : files) list += " " + quote(work / f);
  const std::string cached_text =
      run("cd " + quote(interop) + " && node make_calc_workbooks.mjs cached" + list, &status);
  ASSERT_EQ(status, 0) << cached_text;
  auto cached = json::parse(cached_text);
  ASSERT_TRUE(cached) << cached.error();
  const std::string lo_text = run("/usr/bin/python3 " + quote(interop / "lo_recalc.py") + " " +
                                      quote(work / "lo_profile") + list,
                                  &status);
  ASSERT_EQ(status, 0) << lo_text;
  auto lo = json::parse(lo_text);
  ASSERT_TRUE(lo) << lo.error() << ": " << lo_text.substr(0, 400);

  std::set<std::string> differences;
  size_t compared = 0, kept = 0;
  for (const auto& f : files) {
    auto wb = parse_xlsx_bytes(read_file(work / f), f);
    ASSERT_TRUE(wb) << wb.error();
    const json::Value* theirs = lo->get(f);
    ASSERT_NE(theirs, nullptr) << f;
    for (const XlsxSheet& sheet : wb->sheets) {
      const json::Value* lo_sheet = theirs->get(sheet.name);
      ASSERT_NE(lo_sheet, nullptr) << f << " " << sheet.name;
      const json::Value* file_sheet = cached->get(f) ? cached->get(f)->get(sheet.name) : nullptr;
      for (const auto& [ref, cell] : sheet.cells) {
        if (!cell.formula) continue;
        ++compared;
        const Shown ours = Shown::of_cell(cell);
        const Shown libre = Shown::of_json(lo_sheet->get(ref));
        if (ours.agrees(libre)) continue;
        const Shown carried = Shown::of_json(file_sheet ? file_sheet->get(ref) : nullptr);
        if (carried.kind != Shown::Kind::kNone) {
          // What the engine does not evaluate keeps the file's value.
          EXPECT_TRUE(ours.agrees(carried)) << f << " " << sheet.name << "!" << ref << " ="
                                            << *cell.formula << ": " << ours.str() << " | file "
                                            << carried.str();
        }
        if (carried.kind != Shown::Kind::kNone && ours.agrees(carried)) {
          ++kept;
          continue;
        }
        differences.insert(f + " " + sheet.name + "!" + ref + " =" + *cell.formula + ": " +
                           ours.str() + " | " + libre.str());
      }
    }
  }
  EXPECT_GT(compared, 850u);
  EXPECT_GE(kept, 2u);  // the others LibreOffice computes too
  for (const auto& d : differences) {
    EXPECT_TRUE(kKnownDifferences.contains(d)) << "differs from LibreOffice: " << d;
  }
  for (const auto& d : kKnownDifferences) {
    EXPECT_TRUE(differences.contains(d)) << "agrees now, drop it from the list: " << d;
  }
}

}  // namespace
}  // namespace tavro::xlsx
