// LibreOffice judges our calculation: workbooks written at test time by
// exceljs and SheetJS, without cached results, are imported (which
// recalculates them) and recalculated by LibreOffice through its UNO bridge.
// Every formula cell, and every cell an array formula fills, must show what
// LibreOffice computes (an error where it gives one, of the same kind), or
// call a function outside our library and show the error naming it; the cells that do neither are
// listed below with both values and the reason. The workbook we write back must carry our values as
// its cached results (errors as error cells, array formulas as array formulas), and LibreOffice
// must compute from it what it computes from the original.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "core/calc/calc.h"
#include "core/util/json.h"
#include "core/util/number_text.h"
#include "core/xlsx/xlsx.h"
#include "interop_util.h"

namespace tavro::xlsx {

using workbook::coords_to_cell_ref;
using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;
using interop::run;

// LibreOffice's error numbers (a cell's getError()) as the spreadsheet codes
// it writes for them in a file. Its "invalid argument" (Err:502), written as
// #VALUE!, stands for what spreadsheets tell apart as #NUM! (a number outside
// the function's domain) and #VALUE! (an argument of the wrong kind). Its
// other numbers of its own keep their number and agree with no code.
std::string lo_error_code(int64_t n) {
  switch (n) {
    case 532: return "#DIV/0!";
    case 502: return "Err:502";
    case 504:  // an argument of the wrong kind in a list
    case 519:
    case 522:  // a circular reference
      return "#VALUE!";
    case 524: return "#REF!";
    case 525: return "#NAME?";
    case 503: return "#NUM!";
    case 521: return "#NULL!";
    case 523: return "#NUM!";  // no convergence, which spreadsheets give as #NUM!
    case 32767: return "#N/A";
    default: return "Err:" + std::to_string(n);
  }
}

bool same_error(const std::string& a, const std::string& b) {
  if (a == b) return true;
  const auto invalid_argument = [](const std::string& x, const std::string& y) {
    return x == "Err:502" && (y == "#NUM!" || y == "#VALUE!");
  };
  return invalid_argument(a, b) || invalid_argument(b, a);
}

// What one program shows for a cell.
struct Shown {
  enum class Kind { kNone, kNumber, kText, kBool, kError } kind = Kind::kNone;
  double number = 0;
  std::string
      text;  // a text, or an error's code ("#DIV/0!", or "Err:5xx" for one of LibreOffice's own)
  std::string shown;  // LibreOffice's text for a number

  static Shown of_json(const json::Value* v) {
    Shown s;
    if (!v) return s;
    if (const json::Value* n = v->get("n")) {
      s.kind = Kind::kNumber;
      s.number = n->as_f64().value_or(0);
      if (const json::Value* t = v->get("shown"); t && t->if_string()) s.shown = *t->if_string();
    } else if (const json::Value* t = v->get("s")) {
      s.kind = Kind::kText;
      s.text = t->if_string() ? *t->if_string() : "";
    } else if (const json::Value* b = v->get("b")) {
      s.kind = Kind::kBool;
      s.number = b->if_bool() && *b->if_bool() ? 1 : 0;
    } else if (const json::Value* e = v->get("e")) {
      s.kind = Kind::kError;
      if (e->if_string()) {
        s.text = *e->if_string();
      } else {
        s.text = lo_error_code(e->as_i64().value_or(0));
      }
    }
    return s;
  }
  static Shown of_cell(const XlsxCell& c) {
    Shown s;
    if (c.numeric) {
      s.kind = Kind::kNumber;
      s.number = *c.numeric;
      s.shown = c.display;
    } else if (c.numeric.is_text()) {
      s.kind = Kind::kText;
      s.text = c.display;
    } else if (auto code = calc::error_code_of_display(c.display)) {
      s.kind = Kind::kError;
      s.text = std::string(*code);
    } else if (c.display == "TRUE" || c.display == "FALSE") {
      s.kind = Kind::kBool;
      s.number = c.display == "TRUE" ? 1 : 0;
    } else {
      s.kind = Kind::kText;
      s.text = c.display;
    }
    return s;
  }
  bool agrees(const Shown& o) const {
    // LibreOffice holds truth values as numbers.
    if ((kind == Kind::kBool && o.kind == Kind::kNumber) ||
        (kind == Kind::kNumber && o.kind == Kind::kBool)) {
      return number == o.number;
    }
    if (kind != o.kind) return false;
    switch (kind) {
      case Kind::kNumber:
        return std::fabs(number - o.number) <= 1e-9 * std::max(1.0, std::fabs(o.number));
      case Kind::kText: return text == o.text;
      case Kind::kBool: return number == o.number;
      case Kind::kError: return same_error(text, o.text);
      case Kind::kNone: return true;
    }
    return true;
  }
  std::string str() const {
    switch (kind) {
      case Kind::kNumber: return format_f64(number);
      case Kind::kText: return "\"" + text + "\"";
      case Kind::kBool: return number != 0 ? "TRUE" : "FALSE";
      case Kind::kError: return text;
      case Kind::kNone: break;
    }
    return "(nothing)";
  }
};

// Left as they are, each with its reason: "file sheet!cell =formula: ours | LibreOffice". Each is
// a place where LibreOffice and Excel differ themselves; the library does as Excel does.
const std::set<std::string> kKnownDifferences = {
    // LibreOffice 7.4, Debian's, has no XLOOKUP.
    "exceljs_calc.xlsx Calc!B74 =XLOOKUP(\"Beta\",Data!B2:B11,Data!D2:D11): 40 | #NAME?",
    "exceljs_calc.xlsx Calc!B75 =XLOOKUP(99,Data!A2:A11,Data!B2:B11,\"none\"): \"none\" | #NAME?",
    "exceljs_calc.xlsx Prefixed!B11 =_xlfn.XLOOKUP(\"Beta\",Data!B2:B11,Data!D2:D11): 40 | #NAME?",
    "exceljs_calc.xlsx Optional!B79 =_xlfn.XLOOKUP(99,Data!A2:A11,Data!B2:B11,\"none\"): "
    "\"none\" | #NAME?",
    "exceljs_calc.xlsx Optional!B80 =_xlfn.XLOOKUP(7.5,Data!A2:A11,Data!B2:B11,\"none\",-1): "
    "\"gnu\" | #NAME?",
    "exceljs_calc.xlsx Optional!B81 =_xlfn.XLOOKUP(7.5,Data!A2:A11,Data!B2:B11,\"none\",1): "
    "\"Zeta\" | #NAME?",
    "exceljs_calc.xlsx Optional!B82 =_xlfn.XLOOKUP(\"G*\",Data!B2:B11,Data!D2:D11,,2): 12.5 | "
    "#NAME?",
    "exceljs_calc.xlsx Optional!B83 =_xlfn.XLOOKUP(\"x\",Data!C2:C11,Data!D2:D11,,0,-1): 33 | "
    "#NAME?",
    // exceljs writes these newer functions without the "_xlfn." prefix files
    // give them, and LibreOffice does not know the bare names in a file
    // (typed in, it computes ours); from our file, which gives the prefix,
    // it computes what we compute.
    "exceljs_calc.xlsx Calc!B170 =IFNA(VLOOKUP(99,Data!A2:E11,2,FALSE),\"none\"): \"none\" | #N/A",
    "exceljs_calc.xlsx Prefixed!B12 =STDEV.S(Data!D2:D11): 19.450081983546156 | #NAME?",
    "exceljs_calc.xlsx Prefixed!B13 =CONCAT(\"a\",1,\"b\"): \"a1b\" | #NAME?",
    "exceljs_calc.xlsx Prefixed!B14 =TEXTJOIN(\"+\",TRUE,1,2,3): \"1+2+3\" | #NAME?",
    // LibreOffice holds truth values as the numbers 1 and 0, so a sum over a
    // range counts Data!G2's TRUE; spreadsheets that keep them apart do not.
    "exceljs_calc.xlsx Calc!B10 =SUM(Data!2:3): 31.75 | 32.75",
    // A row or column outside the table, and an OFFSET of no height, are
    // #REF! in Excel; LibreOffice calls them an invalid argument.
    "exceljs_calc.xlsx Calc!B161 =INDEX(Data!A2:E11,20,1): #REF! | Err:502",
    "exceljs_calc.xlsx Calc!B162 =OFFSET(Data!A1,-2,0): #REF! | Err:502",
    "exceljs_calc.xlsx Calc!B163 =VLOOKUP(3,Data!A2:E11,9,FALSE): #REF! | Err:502",
    "exceljs_calc.xlsx Errors!B46 =OFFSET(Data!A1,1,1,0,1): #REF! | Err:502",
    "exceljs_calc.xlsx Errors!B47 =VLOOKUP(1,Data!A2:B5,3,FALSE): #REF! | Err:502",
    // A k outside the numbers (LARGE, SMALL) and a median of no numbers are
    // #NUM! in Excel, an x outside the numbers (PERCENTRANK) and series of
    // two sizes (CORREL) #N/A; LibreOffice gives #VALUE! or its invalid
    // argument.
    "exceljs_calc.xlsx Calc!B171 =LARGE(Data!D2:D11,20): #NUM! | #VALUE!",
    "exceljs_calc.xlsx Calc!B172 =SMALL(Data!D2:D11,0): #NUM! | #VALUE!",
    "exceljs_calc.xlsx Errors!B8 =LARGE(Data!D2:D11,20): #NUM! | #VALUE!",
    "exceljs_calc.xlsx Errors!B9 =SMALL(Data!D2:D11,0): #NUM! | #VALUE!",
    "exceljs_calc.xlsx Errors!B3 =MEDIAN(Data!B2:B11): #NUM! | #VALUE!",
    "exceljs_calc.xlsx Errors!B12 =PERCENTRANK(Data!D2:D11,1000): #N/A | #VALUE!",
    "exceljs_calc.xlsx Errors!B14 =CORREL(Data!D2:D3,Data!E2:E4): #N/A | Err:502",
    // Excel cuts PERCENTRANK's share to its significant digits (0.25 to one
    // digit is 0.2); LibreOffice rounds it.
    "exceljs_calc.xlsx Optional!B11 =PERCENTRANK({1,2,3,4,5},2,1): 0.2 | 0.3",
    "exceljs_calc.xlsx Optional!B12 =PERCENTRANK({1,2,3,4,5},3.5,2): 0.62 | 0.63",
    // A formula that does not parse is an error, whatever value its file
    // gives it (spreadsheets refuse such a text); LibreOffice closes a
    // parenthesis left open (SUM( is SUM() to it) and shows its own code for
    // a missing operand.
    "exceljs_calc.xlsx Errors!D1 =SUM(: #VALUE! | 0",
    "exceljs_calc.xlsx Errors!E1 =D1+1: #VALUE! | 1",
    "exceljs_calc.xlsx Errors!D2 =1+*2: #VALUE! | Err:510",
    "exceljs_calc.xlsx Errors!E2 =D2+1: #VALUE! | Err:510",
    // A number as a text takes an exponent of two digits at least in Excel
    // ("1E+20"); LibreOffice writes three.
    "exceljs_calc.xlsx Semantics!B10 =CONCATENATE(1E+20): \"1E+20\" | \"1E+020\"",
    "exceljs_calc.xlsx Semantics!B11 =CONCATENATE(123456789012345680): \"1.23456789012346E+17\" "
    "| \"1.23456789012346E+017\"",
    // LibreOffice takes the odd root of a negative number; spreadsheets
    // raise no fractional power of one.
    "exceljs_calc.xlsx Calc!B174 =(-8)^(1/3): #NUM! | -2",
};

// The cells of the array formulas of a sheet, their own cells first.
std::set<std::string> array_cells(const XlsxSheet& sheet) {
  std::set<std::string> out;
  for (const auto& [anchor, ref] : sheet.array_formulas) {
    auto rect = calc::array_formula_range(ref);
    if (!rect) continue;
    for (uint64_t r = rect->first.row; r <= rect->last.row; ++r) {
      for (uint64_t c = rect->first.col; c <= rect->last.col; ++c)
        out.insert(coords_to_cell_ref(r, c));
    }
  }
  return out;
}

// The function named in "#ERR (Unknown function: NAME)", if the cell shows that.
std::string unknown_function(const XlsxCell& c) {
  constexpr std::string_view kPrefix = "#ERR (Unknown function: ";
  const std::string_view d = c.display;
  if (!d.starts_with(kPrefix) || !d.ends_with(")")) return "";
  return std::string(d.substr(kPrefix.size(), d.size() - kPrefix.size() - 1));
}

std::optional<json::Value> parsed(const std::string& text) {
  auto v = json::parse(text);
  if (!v) return std::nullopt;
  return std::move(*v);
}

TEST(CalcDifferential, FormulaCellsShowWhatLibreOfficeComputes) {
  const interop::Dirs dirs = interop::dirs("calc");
  const fs::path interop = dirs.interop, work = dirs.work;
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
      run("cd " + quote(interop) + " && node make_calc_workbooks.mjs " + quote(work) + " 2>&1",
          &status);
  ASSERT_EQ(status, 0) << made;
  const std::vector<std::string> files = {"exceljs_calc.xlsx", "sheetjs_calc.xlsx"};

  // Ours: imported, then written back.
  std::map<std::string, XlsxWorkbook> ours;
  std::string written;
  for (const auto& f : files) {
    auto wb = parse_xlsx_bytes(read_file(work / f), f);
    ASSERT_TRUE(wb) << wb.error();
    auto bytes = build_xlsx_bytes(*wb);
    ASSERT_TRUE(bytes) << bytes.error();
    std::ofstream(work / ("ours_" + f), std::ios::binary) << *bytes;
    written += " " + quote(work / ("ours_" + f));
    ours.emplace(f, std::move(*wb));
  }
  std::string list;
  for (const auto& f : files) list += " " + quote(work / f);
  const std::string lo_text = run("/usr/bin/python3 " + quote(interop / "lo_recalc.py") + " " +
                                      quote(work / "lo_profile") + list + written,
                                  &status);
  ASSERT_EQ(status, 0) << lo_text;
  auto lo = parsed(lo_text);
  ASSERT_TRUE(lo) << lo_text.substr(0, 400);
  const std::string cached_text =
      run("cd " + quote(interop) + " && node make_calc_workbooks.mjs cached" + written, &status);
  ASSERT_EQ(status, 0) << cached_text;
  auto cached = parsed(cached_text);
  ASSERT_TRUE(cached) << cached_text.substr(0, 400);

  std::set<std::string> differences;
  size_t compared = 0, unknown = 0, arrays = 0, errors = 0, reprefixed = 0;
  // Per sheet (one per class of the calculation): formula cells, and how
  // many agree.
  std::map<std::string, std::pair<size_t, size_t>> classes;
  for (const auto& f : files) {
    const XlsxWorkbook& wb = ours.at(f);
    const json::Value* theirs = lo->get(f);
    const json::Value* theirs_again = lo->get("ours_" + f);
    const json::Value* carried = cached->get("ours_" + f);
    ASSERT_NE(theirs, nullptr) << f;
    ASSERT_NE(theirs_again, nullptr) << f;
    ASSERT_NE(carried, nullptr) << f;
    for (const XlsxSheet& sheet : wb.sheets) {
      const json::Value* lo_sheet = theirs->get(sheet.name);
      const json::Value* lo_again = theirs_again->get(sheet.name);
      const json::Value* file_sheet = carried->get(sheet.name);
      ASSERT_NE(lo_sheet, nullptr) << f << " " << sheet.name;
      const std::set<std::string> filled = array_cells(sheet);
      arrays += filled.size();
      for (const auto& [ref, cell] : sheet.cells) {
        const std::string at = f + " " + sheet.name + "!" + std::string(ref);
        const bool in_array = filled.contains(std::string(ref));
        if (!cell.formula && !in_array) continue;
        ++compared;
        const Shown mine = Shown::of_cell(cell);
        const Shown libre = Shown::of_json(lo_sheet->get(ref));
        const std::string formula = cell.formula ? "=" + *cell.formula : "(array)";
        if (mine.kind == Shown::Kind::kError || libre.kind == Shown::Kind::kError) ++errors;
        // What we write is what we show: the number, the error's code, the
        // truth value, the text.
        const Shown stored = Shown::of_json(file_sheet ? file_sheet->get(ref) : nullptr);
        if (!(mine.kind == Shown::Kind::kText && mine.text.empty())) {
          EXPECT_TRUE(mine.agrees(stored) && stored.kind == mine.kind)
              << at << " " << formula << ": ours " << mine.str() << ", written " << stored.str();
        }
        // LibreOffice reads back our formulas (and array formulas) as it
        // read theirs; a function outside our library may read the clock. A
        // newer function that their file names without its prefix, which
        // LibreOffice does not know so, gets the prefix in ours: from our
        // file it computes what we compute.
        const Shown again = Shown::of_json(lo_again ? lo_again->get(ref) : nullptr);
        const bool prefixed = cell.formula && calc::formula_for_xlsx(*cell.formula).has_value();
        // A function LibreOffice lacks it knows under no name.
        const bool lacking = again.kind == Shown::Kind::kError && again.text == "#NAME?" &&
                             libre.kind == Shown::Kind::kError && libre.text == "#NAME?";
        if (prefixed) {
          ++reprefixed;
          EXPECT_TRUE(again.agrees(mine) || lacking)
              << at << " " << formula << ": ours " << mine.str() << ", LibreOffice from our file "
              << again.str();
        } else {
          EXPECT_TRUE(again.agrees(libre) || !unknown_function(cell).empty())
              << at << " " << formula << ": LibreOffice " << libre.str() << ", from our file "
              << again.str();
        }
        auto& tally = classes[sheet.name];
        ++tally.first;
        // The general format shows what LibreOffice shows: 15 digits at most.
        if (sheet.name == "Digits" && mine.kind == Shown::Kind::kNumber && mine.agrees(libre) &&
            mine.shown != libre.shown) {
          differences.insert(at + " " + formula + ": shows " + mine.shown + " | " + libre.shown);
          continue;
        }
        if (mine.agrees(libre)) {
          ++tally.second;
          continue;
        }
        const std::string missing = unknown_function(cell);
        if (!missing.empty()) {
          // A function outside the library: the error names one the formula calls.
          EXPECT_NE(formula.find(missing + "("), std::string::npos) << at << " " << formula;
          ++unknown;
          continue;
        }
        differences.insert(at + " " + formula + ": " + mine.str() + " | " + libre.str());
      }
    }
  }
  // The figures of the run, for the record.
  std::printf(
      "formula cells compared with LibreOffice: %zu (of them array cells: %zu, errors on either "
      "side: %zu), agreeing: %zu, outside the library: %zu, listed differences: %zu\n",
      compared, arrays, errors, compared - unknown - differences.size(), unknown,
      differences.size());
  for (const auto& [name, tally] : classes) {
    std::printf("  %-10s %4zu formula cells, %4zu agree\n", name.c_str(), tally.first,
                tally.second);
  }
  EXPECT_GT(compared, 900u);
  EXPECT_GE(reprefixed, 3u);
  for (const char* name :
       {"Prefixed", "Dates", "Index0", "Optional", "Errors", "Digits", "Semantics"}) {
    EXPECT_GE(classes[name].first, 10u) << name;
  }
  EXPECT_GE(errors, 30u);
  EXPECT_GE(unknown, 3u);
  EXPECT_GE(arrays, 15u);
  for (const auto& d : differences) {
    EXPECT_TRUE(kKnownDifferences.contains(d)) << "differs from LibreOffice: " << d;
  }
  for (const auto& d : kKnownDifferences) {
    EXPECT_TRUE(differences.contains(d)) << "agrees now, drop it from the list: " << d;
  }
  // The array formulas are written back as array formulas over their ranges.
  const json::Value* anchors = cached->get("ours_exceljs_calc.xlsx")->get("Arrays");
  ASSERT_NE(anchors, nullptr);
  const json::Value* h2 = anchors->get("H2");
  ASSERT_NE(h2, nullptr);
  ASSERT_NE(h2->get("array"), nullptr);
  EXPECT_EQ(h2->get("array")->if_string() ? *h2->get("array")->if_string() : "", "H2:H4");
}

}  // namespace
}  // namespace tavro::xlsx
