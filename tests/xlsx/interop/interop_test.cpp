// Other programs judge our packages: workbooks made by exceljs, SheetJS and
// LibreOffice import with their values, formulas, merges and sheet names, and
// every workbook we write reads back in exceljs and SheetJS with the same
// cells and converts to the same CSV values in LibreOffice.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/number_text.h"
#include "core/xlsx/xlsx.h"
#include "interop_util.h"
#include "support/csv.h"
#include "support/outside_tools.h"

namespace tavro::xlsx {

using workbook::cell_ref_to_coords;
using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

namespace fs = std::filesystem;
using interop::have_tool;
using interop::quote;
using interop::read_file;
using interop::run;

// Binary mode keeps the package bytes as they are. A workbook is a zip, and a newline translation
// on the way out would corrupt it.
void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using interop::Dirs;
using interop::dirs;

// Fills `why` only when it returns false, so callers can use it directly as their skip message.
// The program is looked for before its packages, and the first thing lacking is the one reported.
bool node_ready(const Dirs& d, std::string& why) {
  if (!have_tool("node")) {
    why = "node is not installed";
    return false;
  }
  if (!test_support::have_node_packages(d.interop / "node_modules", {"exceljs", "xlsx"})) {
    why = "tests/interop/node_modules lacks exceljs or xlsx";
    return false;
  }
  return true;
}

// The exceljs and SheetJS fixtures, made in `fixtures`.
void make_fixtures(const Dirs& d, const fs::path& fixtures) {
  int status = 0;
  // The command runs from the interop folder, where the script and its node_modules lie. Its error
  // output is folded in so that a failed run explains itself in the assertion below.
  const std::string output =
      run("cd " + quote(d.interop) + " && node make_xlsx_fixtures.mjs make " + quote(fixtures) +
              " 2>&1",
          &status);
  // A fatal assertion leaves only this function. Callers therefore wrap the call in
  // ASSERT_NO_FATAL_FAILURE, without which they would go on to read fixtures that were never made.
  ASSERT_EQ(status, 0) << output;
}

void expect_reads_as_fixture(const std::string& origin, const fs::path& file);

// One LibreOffice start converts every file given.
bool soffice_convert(const Dirs& d, const std::string& filter, const fs::path& out_dir,
                     const std::vector<fs::path>& files) {
  fs::create_directories(out_dir);
  // A profile under the work folder keeps the conversion apart from the user's own LibreOffice
  // settings and from an instance that is already open.
  std::string cmd = "soffice -env:UserInstallation=file://" + (d.work / "lo_profile").string() +
                    " --headless --norestore --convert-to '" + filter + "' --outdir " +
                    quote(out_dir);
  for (const auto& f : files) cmd += " " + quote(f);
  int status = 0;
  run(cmd + " 2>&1", &status);
  return status == 0;
}

// The result points into the sheet's own map, so it must not outlive the sheet. Null means that
// the sheet has no such cell.
const XlsxCell* find(const XlsxSheet& s, std::string_view ref) {
  auto it = s.cells.find(ref);
  return it == s.cells.end() ? nullptr : &it->second;
}

// One set of expectations serves every origin, since each fixture must import as the same two
// sheets. `origin` only labels the failures.
void expect_fixture(const XlsxWorkbook& wb, const std::string& origin) {
  SCOPED_TRACE(origin);
  ASSERT_EQ(wb.sheets.size(), 2u);
  EXPECT_EQ(wb.sheets[0].name, "Vendite");
  EXPECT_EQ(wb.sheets[1].name, "Note \xC3\xA8");
  const XlsxSheet& s = wb.sheets[0];
  struct Want {
    const char* ref;
    const char* display;
    std::optional<double> numeric;
    std::optional<std::string> formula;
  };
  // An empty `numeric` or `formula` is checked too: a text cell must import with neither. D2 must
  // bring both its formula and its stored result, 120 + 80.5 = 200.5. Formulas stand here without
  // the equals sign, which the check on `raw` puts back.
  const Want wants[] = {
      {"A1", "Regione", {}, {}},       {"A2", "Nord", {}, {}},
      {"B2", "120", 120.0, {}},        {"C2", "80.5", 80.5, {}},
      {"D2", "200.5", 200.5, "B2+C2"}, {"D3", "196", 196.0, "SUM(B3:C3)"},
      {"A5", "Unito", {}, {}},
  };
  for (const auto& w : wants) {
    const XlsxCell* c = find(s, w.ref);
    ASSERT_NE(c, nullptr) << w.ref;
    EXPECT_EQ(c->display, w.display) << w.ref;
    EXPECT_EQ(c->numeric, w.numeric) << w.ref;
    EXPECT_EQ(c->formula, w.formula) << w.ref;
    if (w.formula) {
      EXPECT_EQ(c->raw, "=" + *w.formula) << w.ref;
    }
  }
  // Only the presence of this merge is checked, not that it is the sheet's sole one.
  EXPECT_NE(std::find(s.merged_ranges.begin(), s.merged_ranges.end(), "A5:C5"),
            s.merged_ranges.end());
  const XlsxCell* note = find(wb.sheets[1], "A1");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->display, "ciao & <mondo>");
  const XlsxCell* neg = find(wb.sheets[1], "B2");
  ASSERT_NE(neg, nullptr);
  EXPECT_EQ(neg->numeric, -3.25);
}

// Takes a foreign file through import, the fixture's expectations, our own writer and a second
// import. The last comparison is between the two imports, so it shows what our writer or a second
// reading loses.
void expect_reads_as_fixture(const std::string& origin, const fs::path& file) {
  const std::string bytes = read_file(file);
  auto wb = parse_xlsx_bytes(bytes, file.filename().string());
  // The reply writer gives the bytes of the value tree for foreign workbooks too.
  if (wb) {
    EXPECT_EQ(json::to_json(*wb), json::to_string(json::to_value(*wb)));
  }
  ASSERT_TRUE(wb) << origin << ": " << wb.error();
  expect_fixture(*wb, origin);
  // What we read we also write back, and it reads again the same.
  auto again = build_xlsx_bytes(*wb);
  ASSERT_TRUE(again) << origin << ": " << again.error();
  auto reread = parse_xlsx_bytes(*again, "again.xlsx");
  ASSERT_TRUE(reread);
  EXPECT_EQ(reread->sheets[0].cells, wb->sheets[0].cells) << origin;
}

TEST(XlsxInterop, ForeignWorkbooksImport) {
  const Dirs d = dirs();
  std::string why;
  if (!node_ready(d, why)) TAVRO_SKIP_OR_FAIL() << why;
  const fs::path fixtures = d.work / "fixtures";
  ASSERT_NO_FATAL_FAILURE(make_fixtures(d, fixtures));
  expect_reads_as_fixture("exceljs", fixtures / "exceljs.xlsx");
  expect_reads_as_fixture("SheetJS", fixtures / "sheetjs.xlsx");
}

// LibreOffice rewrites the exceljs file with its own writer.
TEST(XlsxInterop, LibreOfficeWorkbooksImport) {
  const Dirs d = dirs();
  std::string why;
  if (!node_ready(d, why)) TAVRO_SKIP_OR_FAIL() << why;
  if (!have_tool("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) is not installed";
  // A folder apart from the other test's fixtures, so that neither test overwrites the other's
  // files.
  const fs::path fixtures = d.work / "fixtures_lo";
  ASSERT_NO_FATAL_FAILURE(make_fixtures(d, fixtures));
  // The conversion keeps the file name exceljs.xlsx, so its output needs a folder of its own. In
  // the same one it would land on its own input.
  const fs::path lo = fixtures / "libreoffice";
  ASSERT_TRUE(soffice_convert(d, "xlsx", lo, {fixtures / "exceljs.xlsx"}))
      << "LibreOffice could not convert the fixture";
  expect_reads_as_fixture("LibreOffice", lo / "exceljs.xlsx");
}

// A workbook that gathers the cases a writer can get wrong: spaces at the ends and doubled, markup
// characters, accents, a very large number, formulas with number and text results, a styled empty
// cell, and sheet features beyond the cells.
XlsxWorkbook exported_workbook() {
  XlsxWorkbook wb;
  wb.title = "ours.xlsx";
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Vendite 2026";
  auto put = [&](const char* ref, std::string raw, std::optional<double> n = {}) {
    XlsxCell c;
    // `display` has to be copied before `raw` is moved from on the next line. Formula cells
    // therefore start out displaying their formula text, and their display is replaced after the
    // call.
    c.display = raw;
    c.raw = std::move(raw);
    c.numeric = n;
    s.cells[ref] = std::move(c);
  };
  put("A1", "Regione");
  put("B1", "Importo");
  put("A2", " Nord  con spazi ");
  put("B2", "1200.5", 1200.5);
  put("A3", "Sud & \"isole\" <x>");
  put("B3", "-0.25", -0.25);
  put("A4", "Città");
  put("B4", "1e21", 1e21);
  // The stored result must match what the formula gives, 1200.5 * 2 = 2401, because another
  // program may show either the stored value or its own calculation.
  put("C2", "=B2*2", 2401.0);
  s.cells["C2"].display = "2401";
  s.cells["C2"].formula = "B2*2";
  // A formula whose result is text: it has no number, so the comparisons go by its display, which
  // repeats A1.
  put("C3", "=A1", {});
  s.cells["C3"].display = "Regione";
  s.cells["C3"].formula = "A1";
  s.cells["A1"].style.edit().bold = true;
  s.cells["B2"].style.edit().validation_list = std::vector<std::string>{"a", "b"};
  s.cells["D9"].style.edit().bg = "#FFEE00";  // styled, empty
  // The merged cells hold no values, so merging them hides nothing that a comparison expects to
  // find.
  s.merged_ranges = {"A6:B6"};
  s.freeze_rows = 1;
  s.col_widths = {{0, 150}};
  s.conditional_rules = {{"cf-1", "B2:B4", "gt", 1000.0, "#10B981"}};
  s.charts = {{"chart-1", "Importi", "bar", "A2:A4", "B2:B4", {}}};
  XlsxSheet t;
  t.id = "sheet-2";
  t.name = "Secondo foglio";
  t.cells["A1"].raw = "x";
  t.cells["A1"].display = "x";
  wb.sheets = {s, t};
  wb.named_ranges = {{"Totale", "B2"}};
  return wb;
}

// Compares one program's view of a sheet with ours: every cell we show has
// the same value there, and nothing else has a value.
void expect_same_cells(const XlsxSheet& ours, const json::Value* theirs, const std::string& who) {
  SCOPED_TRACE(who + " / " + ours.name);
  ASSERT_NE(theirs, nullptr);
  ASSERT_TRUE(theirs->is_object());
  // Counts the cells that must have a value in the other program. Cells with an empty display,
  // such as the styled D9, are left out and so must be absent there.
  size_t shown = 0;
  for (const auto& [ref, cell] : ours.cells) {
    if (cell.display.empty()) continue;
    ++shown;
    const json::Value* v = theirs->get(ref);
    ASSERT_NE(v, nullptr) << ref;
    if (cell.numeric) {
      ASSERT_TRUE(v->as_f64()) << ref;
      EXPECT_DOUBLE_EQ(*v->as_f64(), *cell.numeric) << ref;
    } else {
      ASSERT_TRUE(v->if_string()) << ref;
      EXPECT_EQ(*v->if_string(), cell.display) << ref;
    }
  }
  // The loop proves that each shown cell is present, and equal sizes then prove that there are no
  // others. If the program reported a value for D9, its count would be one higher than ours.
  EXPECT_EQ(theirs->if_object()->size(), shown);
}

using test_support::parse_csv;

// Large enough that its worksheet is written in blocks compressed apart.
XlsxWorkbook large_workbook() {
  // Only `raw` is set. The comparisons use the model read back from the written bytes, not this
  // one. Row 12000, for example, holds "riga 12000", 36000, 12000.25 and =B12000*2.
  XlsxWorkbook wb;
  wb.title = "large.xlsx";
  wb.sheets.resize(1);
  XlsxSheet& s = wb.sheets[0];
  s.id = "sheet-1";
  s.name = "Grande";
  for (int r = 1; r <= 12000; ++r) {
    const std::string n = std::to_string(r);
    s.cells["A" + n].raw = "riga " + n;
    s.cells["B" + n].raw = std::to_string(r * 3);
    s.cells["C" + n].raw = std::to_string(r) + ".25";
    s.cells["D" + n].raw = "=B" + n + "*2";
  }
  return wb;
}

// Our workbooks written into `out`, each beside the model we read back from
// its bytes (what the other program must show).
std::vector<std::pair<fs::path, XlsxWorkbook>> write_our_workbooks(const fs::path& out) {
  fs::create_directories(out);
  auto sample = create_sample_xlsx();
  // Non-fatal checks, because GoogleTest's fatal ones work only in functions that return void. The
  // function runs to its end even after a failure, so callers must test HasFailure before they use
  // the books.
  EXPECT_TRUE(sample) << sample.error();
  std::vector<std::pair<fs::path, XlsxWorkbook>> books = {{out / "ours.xlsx", exported_workbook()},
                                                          {out / "large.xlsx", large_workbook()}};
  if (sample) books.emplace_back(out / "sample.xlsx", sample->workbook);
  // The loop binds by reference on purpose: each model is replaced in place by the one read back
  // from its own bytes. When the writing failed, an empty file is written and the original model
  // stays.
  for (auto& [path, wb] : books) {
    auto bytes = build_xlsx_bytes(wb);
    EXPECT_TRUE(bytes) << bytes.error();
    write_file(path, bytes.value_or(""));
    // Compare against what we would read back: the exported model itself.
    auto back = parse_xlsx_bytes(bytes.value_or(""), path.filename().string());
    EXPECT_TRUE(back) << path;
    if (back) wb = std::move(*back);
  }
  return books;
}

TEST(XlsxInterop, OurWorkbooksReadInExceljsAndSheetjs) {
  const Dirs d = dirs();
  std::string why;
  if (!node_ready(d, why)) TAVRO_SKIP_OR_FAIL() << why;
  const auto books = write_our_workbooks(d.work / "ours");
  // Stops here if a book could not be built, written or read back. The other programs would
  // otherwise be blamed for our own failure.
  ASSERT_FALSE(::testing::Test::HasFailure());

  std::string cmd = "cd " + quote(d.interop) + " && node make_xlsx_fixtures.mjs read";
  for (const auto& [path, _] : books) cmd += " " + quote(path);
  int status = 0;
  // Error output is not merged into this command, unlike when the fixtures are made: the text is
  // parsed as JSON, and a stray warning in it would break the parse.
  const std::string text = run(cmd, &status);
  ASSERT_EQ(status, 0) << text;
  auto report = json::parse(text);
  ASSERT_TRUE(report) << report.error();
  for (const auto& [path, wb] : books) {
    // The report is nested by file name, then by program, then by sheet name. A program without an
    // entry failed on that file, and the whole entry is printed to show why.
    const json::Value* entry = report->get(path.filename().string());
    ASSERT_NE(entry, nullptr);
    for (const char* who : {"exceljs", "sheetjs"}) {
      const json::Value* sheets = entry->get(who);
      ASSERT_NE(sheets, nullptr) << who << " failed: " << json::to_string(*entry);
      // A sheet the program did not report arrives as null and fails inside the helper. That ends
      // only the helper, so the remaining sheets are still compared.
      for (const auto& sheet : wb.sheets) expect_same_cells(sheet, sheets->get(sheet.name), who);
    }
  }
}

TEST(XlsxInterop, OurWorkbooksConvertToTheSameValuesInLibreOffice) {
  const Dirs d = dirs();
  if (!have_tool("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice (soffice) is not installed";
  const fs::path out = d.work / "ours_lo";
  const auto books = write_our_workbooks(out);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const fs::path csv = out / "csv";
  std::vector<fs::path> files;
  for (const auto& [path, _] : books) files.push_back(path);
  // Values as stored, not as their number formats show them.
  ASSERT_TRUE(soffice_convert(d, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false",
                              csv, files));
  for (const auto& [path, wb] : books) {
    SCOPED_TRACE(path.filename().string());
    // LibreOffice names each output after its input, so ours.xlsx becomes ours.csv. The file holds
    // a single sheet, which is why only the first one is compared below.
    const auto rows = parse_csv(read_file(csv / (path.stem().string() + ".csv")));
    for (const auto& [ref, cell] : wb.sheets[0].cells) {
      if (cell.display.empty()) continue;
      auto at = cell_ref_to_coords(ref);
      ASSERT_TRUE(at);
      // Both bounds are checked before indexing, since the CSV may have fewer rows or columns than
      // our sheet. The coordinates count from zero: B2 is row 1, column 1.
      ASSERT_LT(at->row, rows.size()) << ref;
      ASSERT_LT(at->col, rows[at->row].size()) << ref;
      const std::string& got = rows[at->row][at->col];
      // Numbers are compared by value because their spelling may differ, as 1e21 and 1E+21 do.
      // Text, including the result of a text formula, must match exactly.
      if (cell.numeric) {
        auto n = parse_f64(got);
        ASSERT_TRUE(n) << ref << ": " << got;
        EXPECT_DOUBLE_EQ(*n, *cell.numeric) << ref;
      } else {
        EXPECT_EQ(got, cell.display) << ref;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::xlsx
