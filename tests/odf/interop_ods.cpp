// LibreOffice judges our spreadsheets: a workbook that exceljs writes and
// LibreOffice saves as ODS imports with its values, formulas, merges and
// repeated cells; every ODS we write opens in LibreOffice, and the formulas we
// write, stripped of their cached results, are recomputed by LibreOffice to
// the values we show; in our save of an ODS of its own LibreOffice finds the
// charts, conditional formats, hidden rows and columns, notes, merges,
// protection, print ranges and page styles it finds in its own.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/calc/calc.h"
#include "core/ods/ods.h"
#include "core/util/json.h"
#include "core/util/number_text.h"
#include "support/command.h"
#include "support/csv.h"
#include "support/files.h"
#include "support/outside_tools.h"
#include "support/zip_entries.h"

namespace tavro::odf {
namespace {

namespace fs = std::filesystem;
using test_support::interop_dir;
using test_support::read_file;
using test_support::write_file;
using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

using test_support::have_program;

int run(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  return rc;
}

using test_support::quote;

fs::path work_dir() {
  const fs::path d = fs::path(TAVRO_ODF_INTEROP_OUT) / "ods";
  fs::create_directories(d);
  return d;
}

// One LibreOffice start converts every file given.
bool soffice_convert(const std::string& filter, const fs::path& out_dir,
                     const std::vector<fs::path>& files) {
  fs::create_directories(out_dir);
  std::string cmd = "soffice -env:UserInstallation=file://" + (work_dir() / "lo_profile").string() +
                    " --headless --norestore --convert-to '" + filter + "' --outdir " +
                    quote(out_dir);
  for (const auto& f : files) cmd += " " + quote(f);
  return run(cmd) == 0;
}

using test_support::parse_csv;

const XlsxCell* find(const XlsxSheet& s, std::string_view ref) {
  auto it = s.cells.find(ref);
  return it == s.cells.end() ? nullptr : &it->second;
}

// The workbook a script of tests/interop makes with exceljs as `xlsx`, saved
// by LibreOffice as ODS beside it (same name, .ods).
bool saved_by_libreoffice(const std::string& script, const fs::path& xlsx) {
  fs::create_directories(xlsx.parent_path());
  if (run("cd " + quote(interop_dir()) + " && node " + script + " " + quote(xlsx)) != 0)
    return false;
  return soffice_convert("ods", xlsx.parent_path(), {xlsx});
}

TEST(OdsInterop, LibreOfficeSpreadsheetsImport) {
  if (!test_support::have_node_packages(interop_dir() / "node_modules", {"exceljs"})) {
    TAVRO_SKIP_OR_FAIL() << "node with exceljs is not available";
  }
  if (!have_program("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice is not installed";
  const fs::path dir = work_dir() / "from_libreoffice";
  ASSERT_TRUE(saved_by_libreoffice("make_ods_fixtures.mjs", dir / "lo_source.xlsx"));
  const std::string bytes = read_file(dir / "lo_source.ods");
  ASSERT_FALSE(bytes.empty());
  auto wb = parse_ods_bytes(bytes, "lo_source.ods");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ(wb->sheets.size(), 3u);
  EXPECT_EQ(wb->sheets[0].name, "Vendite");
  EXPECT_EQ(wb->sheets[1].name, "Dati");
  EXPECT_EQ(wb->sheets[2].name, "Note \xC3\xA8");
  const XlsxSheet& s = wb->sheets[0];
  const struct {
    const char* ref;
    const char* raw;
    const char* display;
  } wants[] = {
      {"A1", "Regione", "Regione"},
      {"B2", "120", "120"},
      {"C2", "80.5", "80.5"},
      {"D2", "=B2+C2", "200.5"},
      {"D3", "=SUM(B3:C3)", "196"},
      {"A5", "Unito", "Unito"},
      {"D5", "dopo", "dopo"},  // after the covered cells of the merge
      {"A7", "7", "7"},
      {"AN7", "7", "7"},  // the fortieth of one repeated cell
      {"C11", "x", "x"},
      {"Z200", "lontano", "lontano"},
      {"E2", "=IF(B2>100,\"a;b\",\"c,d\")", "a;b"},
      {"F2", "=Dati!A1*2", "42"},
      {"G2", "='Note \xC3\xA8'!B2+1", "-2.25"},
  };
  for (const auto& w : wants) {
    const XlsxCell* c = find(s, w.ref);
    ASSERT_NE(c, nullptr) << w.ref;
    EXPECT_EQ(c->raw, w.raw) << w.ref;
    EXPECT_EQ(c->display, w.display) << w.ref;
  }
  EXPECT_EQ(find(s, "AO7"), nullptr);
  EXPECT_TRUE(find(s, "A1")->style->bold);
  EXPECT_FALSE(find(s, "B2")->style->bold);
  EXPECT_NE(std::find(s.merged_ranges.begin(), s.merged_ranges.end(), "A5:C5"),
            s.merged_ranges.end());
  ASSERT_NE(find(wb->sheets[2], "A1"), nullptr);
  EXPECT_EQ(find(wb->sheets[2], "A1")->display, "ciao & <mondo>");

  // What we read we write again, and it reads back the same.
  auto again = build_ods_bytes(*wb);
  ASSERT_TRUE(again) << again.error();
  auto reread = parse_ods_bytes(*again, "again.ods");
  ASSERT_TRUE(reread) << reread.error();
  EXPECT_EQ(reread->sheets[0].cells, s.cells);
}

XlsxWorkbook our_workbook() {
  XlsxWorkbook wb;
  wb.title = "ours";
  XlsxSheet s;
  s.name = "Conti 2026";
  auto put = [](XlsxSheet& sheet, const std::string& ref, std::string raw) {
    sheet.cells[ref].raw = std::move(raw);
  };
  put(s, "A1", "Voce");
  put(s, "B1", "Importo");
  put(s, "A2", "Affitto & spese");
  put(s, "B2", "1200.5");
  put(s, "B3", "-0.25");
  put(s, "B4", "300");
  put(s, "B5", "=SUM(B2:B4)");
  put(s, "C5", "=IF(B5>1000,\"alto;molto\",\"basso,\")");
  put(s, "D5", "=CONCATENATE(\"a,b\",\";\",A1)");
  put(s, "E5", "=Dati!A1*2+'Altri dati'!B2");
  put(s, "F5", "=ROUND(AVERAGE(B2:B4),2)");
  put(s, "G5", "=MAX(B2:B4)-MIN(B2:B4)");
  put(s, "H5", "=B2*0.1");
  put(s, "J40", "lontano");
  put(s, "K40", "=CONCATENATE(J40,\"!\")");
  s.cells["A1"].style.edit().bold = true;
  XlsxSheet d;
  d.name = "Dati";
  put(d, "A1", "21");
  XlsxSheet o;
  o.name = "Altri dati";
  put(o, "B2", "0.5");
  wb.sheets = {s, d, o};
  return wb;
}

// The formula cells of a written content.xml without their cached results,
// so that only a recalculation can show a value.
std::string strip_cached_results(const std::string& content) {
  static const std::regex cached(
      R"re((<table:table-cell[^>]*table:formula="[^"]*")[^>]*>.*?</table:table-cell>)re");
  return std::regex_replace(content, cached, "$1/>");
}

TEST(OdsInterop, LibreOfficeOpensAndRecomputesOurSpreadsheets) {
  if (!have_program("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice is not installed";
  const fs::path dir = work_dir() / "ours";
  fs::create_directories(dir);
  auto written = build_ods_bytes(our_workbook());
  ASSERT_TRUE(written) << written.error();
  write_file(dir / "ours.ods", *written);
  auto ours = parse_ods_bytes(*written, "ours.ods");
  ASSERT_TRUE(ours) << ours.error();

  // The same content with every cached formula result removed.
  XlsxWorkbook calculated = our_workbook();
  auto package = start_odf_package(kOdsMimeType);
  ASSERT_TRUE(package);
  {
    auto copy = parse_ods_bytes(*written, "x.ods");
    ASSERT_TRUE(copy);
    calculated = *copy;
  }
  const std::string stripped_content = strip_cached_results(build_ods_content_xml(calculated));
  ASSERT_EQ(stripped_content.find("table:formula=\"of:=SUM([.B2:.B4])\"/>") == std::string::npos,
            false)
      << stripped_content;
  auto stripped = finish_odf_package(std::move(*package), "bare", kDefaultAuthor, kOdsStylesXml,
                                     stripped_content);
  ASSERT_TRUE(stripped) << stripped.error();
  write_file(dir / "bare.ods", *stripped);

  const fs::path csv = dir / "csv";
  ASSERT_TRUE(soffice_convert("csv:Text - txt - csv (StarCalc):44,34,76,1", csv,
                              {dir / "ours.ods", dir / "bare.ods"}));
  for (const char* name : {"ours", "bare"}) {
    SCOPED_TRACE(name);
    const auto rows = parse_csv(read_file(csv / (std::string(name) + ".csv")));
    ASSERT_FALSE(rows.empty()) << "LibreOffice did not open " << name;
    size_t formulas = 0;
    for (const auto& [ref, cell] : ours->sheets[0].cells) {
      auto at = workbook::cell_ref_to_coords(ref);
      ASSERT_TRUE(at);
      ASSERT_LT(at->row, rows.size()) << ref;
      ASSERT_LT(at->col, rows[at->row].size()) << ref;
      const std::string& got = rows[at->row][at->col];
      if (cell.formula) ++formulas;
      if (cell.numeric) {
        auto n = parse_f64(got);
        ASSERT_TRUE(n) << ref << ": " << got;
        EXPECT_NEAR(*n, *cell.numeric, 1e-9) << ref << " " << cell.raw;
      } else {
        EXPECT_EQ(got, cell.display) << ref << " " << cell.raw;
      }
    }
    EXPECT_EQ(formulas, 8u);
  }
}

// The values LibreOffice shows on a spreadsheet's first sheet, by row.
std::vector<std::vector<std::string>> first_sheet_values(const fs::path& csv_dir,
                                                         const std::string& name) {
  return parse_csv(read_file(csv_dir / (name + ".csv")));
}

// LibreOffice saves array formulas, spans of sheets, whole rows and columns
// and a date at noon and an amount in number styles of their own as ODS; we
// read them in the model's forms and compute what LibreOffice computed, and
// in our save LibreOffice computes the same again and shows the date and the
// amount as it did: with the cached results there, and with none at all
// (the cells an array fills left out, so only the matrix cell can fill them).
TEST(OdsInterop, LibreOfficeComputesOurArrayAndSpanFormulas) {
  if (!test_support::have_node_packages(interop_dir() / "node_modules", {"exceljs"})) {
    TAVRO_SKIP_OR_FAIL() << "node with exceljs is not available";
  }
  if (!have_program("soffice")) TAVRO_SKIP_OR_FAIL() << "LibreOffice is not installed";
  const fs::path dir = work_dir() / "formulas";
  ASSERT_TRUE(saved_by_libreoffice("make_ods_formula_fixtures.mjs", dir / "theirs.xlsx"));
  auto read = parse_ods_bytes(read_file(dir / "theirs.ods"), "theirs.ods");
  ASSERT_TRUE(read) << read.error();
  ASSERT_GE(read->sheets.size(), 5u);
  const XlsxSheet& data = read->sheets[0];
  EXPECT_EQ(
      data.array_formulas,
      (workbook::XlsxTextMap{{"G1", "G1:G4"}, {"H1", "H1"}, {"I1", "I1:J1"}, {"K1", "K1:L2"}}));
  const struct {
    const char* ref;
    const char* raw;
  } forms[] = {
      {"E1", "=SUM(Jan:Mar!B2)"},
      {"E2", "=SUM(3:3)"},
      {"E4", "=SUM($3:$3)*2"},
      {"E5", "=SUM(Data!A:A)+SUM(Data!2:2)"},
      {"E6", "=SUM(Jan:Mar!B2:C3)"},
      {"E8", "=COUNT(Jan!1:1)+SUM(Jan:Mar!$C$3)"},
      {"G1", "=A1:A4*2"},
  };
  for (const auto& f : forms) {
    ASSERT_NE(find(data, f.ref), nullptr) << f.ref;
    EXPECT_EQ(find(data, f.ref)->raw, f.raw) << f.ref;
  }
  ASSERT_NE(find(data, "D1"), nullptr);
  EXPECT_EQ(find(data, "D1")->numeric, 45351.5);

  auto written = build_ods_bytes(*read);
  ASSERT_TRUE(written) << written.error();
  write_file(dir / "ours.ods", *written);
  XlsxWorkbook bare = *read;
  for (const auto& [anchor, ref] : data.array_formulas) {
    auto range = calc::array_formula_range(ref);
    ASSERT_TRUE(range) << ref;
    for (uint64_t r = range->first.row; r <= range->last.row; ++r)
      for (uint64_t c = range->first.col; c <= range->last.col; ++c)
        if (r != range->first.row || c != range->first.col)
          bare.sheets[0].cells.erase(workbook::coords_to_cell_ref(r, c));
  }
  const std::string bare_content = strip_cached_results(build_ods_content_xml(bare));
  ASSERT_NE(bare_content.find("table:number-matrix-rows-spanned=\"4\""), std::string::npos);
  auto package = start_odf_package(kOdsMimeType);
  ASSERT_TRUE(package);
  auto stripped =
      finish_odf_package(std::move(*package), "bare", kDefaultAuthor, kOdsStylesXml, bare_content);
  ASSERT_TRUE(stripped) << stripped.error();
  write_file(dir / "bare.ods", *stripped);

  const fs::path csv = dir / "csv";
  ASSERT_TRUE(soffice_convert("csv:Text - txt - csv (StarCalc):44,34,76,1", csv,
                              {dir / "theirs.ods", dir / "ours.ods", dir / "bare.ods"}));
  const auto want = first_sheet_values(csv, "theirs");
  ASSERT_GE(want.size(), 9u);
  // Shown by the file's own number styles, in our save as in theirs.
  EXPECT_EQ(want[0][3], "29/02/2024");
  EXPECT_EQ(want[1][3], "12.50 \u20AC");
  // What we compute is what LibreOffice computed.
  for (const auto& [ref, cell] : data.cells) {
    auto at = workbook::cell_ref_to_coords(ref);
    ASSERT_TRUE(at);
    if (at->row >= want.size() || at->col >= want[at->row].size()) continue;
    EXPECT_EQ(cell.display, want[at->row][at->col]) << ref << " " << cell.raw;
  }
  for (const char* name : {"ours", "bare"}) {
    SCOPED_TRACE(name);
    const auto got = first_sheet_values(csv, name);
    ASSERT_EQ(got.size(), want.size());
    for (size_t r = 0; r < want.size(); ++r) {
      for (size_t c = 0; c < want[r].size(); ++c) {
        // Without the file's styles the date and the amount show as ours do.
        if (name == std::string_view("bare") && c == 3) continue;
        ASSERT_LT(c, got[r].size()) << r;
        EXPECT_EQ(got[r][c], want[r][c]) << workbook::coords_to_cell_ref(r, c);
      }
    }
  }
}

// The groups of rows and the rows' first texts of a content.xml's first
// table, in order ("[" a group opens, "[-" a collapsed one, "]" one closes),
// and its database ranges' start tags.
std::string rows_and_ranges(const std::string& content) {
  const size_t end = content.find("</table:table>");
  const std::string first = content.substr(0, end);
  static const std::regex marks(
      R"re(<table:table-row-group( table:display="false")?>|</table:table-row-group>|<table:table-row[ >][\s\S]*?<text:p>([^<]*)</text:p>)re");
  std::string out;
  for (auto it = std::sregex_iterator(first.begin(), first.end(), marks);
       it != std::sregex_iterator(); ++it) {
    const std::string m = (*it)[0];
    if (m.starts_with("</table:table-row-group"))
      out += "] ";
    else if (m.starts_with("<table:table-row-group"))
      out += (*it)[1].matched ? "[- " : "[ ";
    else
      out += std::string((*it)[2]) + " ";
  }
  static const std::regex ranges("<table:database-range [^>]*>");
  for (auto it = std::sregex_iterator(content.begin(), content.end(), ranges);
       it != std::sregex_iterator(); ++it)
    out += "\n" + std::string((*it)[0]);
  return out;
}

// LibreOffice makes a spreadsheet with an autofilter, groups of rows (one
// collapsed) and a picture; we open and save it untouched, and LibreOffice,
// saving our save again, writes the same groups round the same rows, the
// same filter and the picture, as it does for its own file; the view's
// settings go through as written.
TEST(OdsInterop, LibreOfficeFindsTheFilterGroupsAndPictureInOurSave) {
  if (!have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs soffice and python3-uno";
  }
  const fs::path dir = work_dir() / "beside";
  fs::create_directories(dir);
  int status = 0;
  const std::string made = test_support::output_of(
      "cd " + quote(interop_dir()) + " && /usr/bin/python3 lo_ods_beside.py " +
          quote(dir / "make_profile") + " " + quote(dir / "theirs.ods") + " </dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  const std::string theirs = read_file(dir / "theirs.ods");
  auto read = parse_ods_bytes(theirs, "theirs.ods");
  ASSERT_TRUE(read) << read.error();
  auto written = build_ods_bytes(*read);
  ASSERT_TRUE(written) << written.error();
  write_file(dir / "ours.ods", *written);
  auto their_parts = test_support::zip_entries(theirs);
  auto our_parts = test_support::zip_entries(*written);
  EXPECT_EQ(our_parts["settings.xml"], their_parts["settings.xml"]);

  ASSERT_TRUE(soffice_convert("ods", dir / "again", {dir / "theirs.ods", dir / "ours.ods"}));
  const auto theirs_again = test_support::zip_entries(read_file(dir / "again" / "theirs.ods"));
  const auto ours_again = test_support::zip_entries(read_file(dir / "again" / "ours.ods"));
  const std::string want = rows_and_ranges(theirs_again.at("content.xml"));
  EXPECT_NE(want.find("[ Nord [- Sud Est ] Ovest ]"), std::string::npos) << want;
  EXPECT_NE(want.find("table:name=\"Filtro\""), std::string::npos) << want;
  EXPECT_EQ(rows_and_ranges(ours_again.at("content.xml")), want);
  auto pictures = [](const std::map<std::string, std::string>& parts) {
    size_t n = 0;
    for (const auto& [name, bytes] : parts) n += name.starts_with("Pictures/");
    return n;
  };
  EXPECT_EQ(pictures(ours_again), 1u);
  EXPECT_EQ(pictures(ours_again), pictures(theirs_again));
  EXPECT_NE(ours_again.at("content.xml").find("<draw:image"), std::string::npos);
}

// LibreOffice makes a workbook whose notes' boxes were moved and resized, we
// open and save its ODS, and LibreOffice finds each note's box where it
// was, of the same size, its caption line starting with the same marker.
TEST(OdsInterop, LibreOfficeFindsItsNotesBoxesInOurSave) {
  if (!have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs soffice and python3-uno";
  }
  const fs::path dir = work_dir() / "note_box";
  fs::create_directories(dir);
  int status = 0;
  const std::string made = test_support::output_of(
      "cd " + quote(interop_dir()) + " && /usr/bin/python3 lo_note_box.py make " +
          quote(dir / "make_profile") + " " + quote(dir) + " </dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  auto read = parse_ods_bytes(read_file(dir / "note_box.ods"), "note_box.ods");
  ASSERT_TRUE(read) << read.error();
  auto written = build_ods_bytes(*read);
  ASSERT_TRUE(written) << written.error();
  write_file(dir / "ours.ods", *written);
  const std::string report = test_support::output_of(
      "cd " + quote(interop_dir()) + " && /usr/bin/python3 lo_note_box.py read " +
          quote(dir / "read_profile") + " " + quote(dir / "note_box.ods") + " " +
          quote(dir / "ours.ods") + " </dev/null",
      &status);
  ASSERT_EQ(status, 0) << report.substr(0, 500);
  auto facts = json::parse(report);
  ASSERT_TRUE(facts) << facts.error();
  const json::Value* theirs = facts->get("note_box.ods");
  const json::Value* ours = facts->get("ours.ods");
  ASSERT_TRUE(theirs && ours) << report.substr(0, 500);
  const std::string want = json::to_string(*theirs);
  EXPECT_NE(want.find("spostata e allargata"), std::string::npos) << want;
  EXPECT_NE(want.find("5200"), std::string::npos) << want;
  EXPECT_EQ(json::to_string(*ours), want);
}

// LibreOffice makes a workbook of what a model holds only in part, we open
// and save its ODS, and LibreOffice reads both: every sheet shows the same
// charts, rules, hidden rows and columns, notes, merges, print ranges, page
// style and protection, whose password still opens it, every cell the same
// fill, font, colour, alignment and borders, and every chart's frame the
// same line.
TEST(OdsInterop, LibreOfficeFindsWhatItsSpreadsheetKeptInOurSave) {
  if (!have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs soffice and python3-uno";
  }
  const fs::path dir = work_dir() / "kept";
  fs::create_directories(dir);
  const fs::path scripts = interop_dir();
  int status = 0;
  const std::string made = test_support::output_of(
      "cd " + quote(scripts) + " && /usr/bin/python3 lo_kept_workbooks.py " +
          quote(dir / "make_profile") + " " + quote(dir) + " </dev/null 2>&1",
      &status);
  ASSERT_EQ(status, 0) << made;
  const std::string theirs = read_file(dir / "lo_kept.ods");
  auto read = parse_ods_bytes(theirs, "lo_kept.ods");
  ASSERT_TRUE(read) << read.error();
  auto written = build_ods_bytes(*read);
  ASSERT_TRUE(written) << written.error();
  write_file(dir / "ours.ods", *written);

  const std::string report =
      test_support::output_of("cd " + quote(scripts) + " && /usr/bin/python3 lo_kept_ods_more.py " +
                                  quote(dir / "read_profile") + " " + quote(dir / "lo_kept.ods") +
                                  " " + quote(dir / "ours.ods"),
                              &status);
  ASSERT_EQ(status, 0) << report.substr(0, 500);
  auto facts = json::parse(report);
  ASSERT_TRUE(facts) << facts.error();
  const json::Value* original = facts->get("lo_kept.ods");
  const json::Value* ours = facts->get("ours.ods");
  ASSERT_TRUE(original && ours) << report.substr(0, 500);
  const json::Value* grafici = original->get("Grafici");
  ASSERT_TRUE(grafici && grafici->get("charts"));
  EXPECT_EQ(json::to_string(*grafici->get("charts")).find("PieDiagram") == std::string::npos,
            false);
  ASSERT_TRUE(original->if_object());
  for (const auto& [sheet, expected] : *original->if_object()) {
    const json::Value* found = ours->get(sheet);
    ASSERT_TRUE(found) << sheet;
    for (std::string_view fact :
         {"charts", "rules", "hidden_rows", "hidden_cols", "notes", "merged", "print_ranges",
          "protected", "password_opens", "wrong_password_opens", "page", "looks", "frames"}) {
      const json::Value* want = expected.get(fact);
      const json::Value* got = found->get(fact);
      ASSERT_EQ(want == nullptr, got == nullptr) << sheet << " " << fact;
      if (want) {
        EXPECT_EQ(json::to_string(*want), json::to_string(*got)) << sheet << " " << fact;
      }
    }
  }
}

// The looks of our cells as LibreOffice sees them in our ODS: the fill, the
// slant and colour of the text, the alignment and the border each cell has
// in the model, as an XLSX read gives them.
TEST(OdsInterop, LibreOfficeSeesTheLooksOfOurCells) {
  if (!have_program("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs soffice and python3-uno";
  }
  struct Case {
    const char* ref;
    void (*set)(workbook::XlsxCellStyle&);
    const char* fact;
    json::Value want;
  };
  const Case cases[] = {
      {"A1", [](auto& s) { s.bg = "#FFFF00"; }, "back", json::Value(0xFFFF00)},
      {"A2", [](auto& s) { s.italic = true; }, "posture", json::Value("ITALIC")},
      {"A3", [](auto& s) { s.fg = "#C00000"; }, "color", json::Value(0xC00000)},
      {"A4", [](auto& s) { s.align = "left"; }, "hori", json::Value("LEFT")},
      {"A5", [](auto& s) { s.align = "center"; }, "hori", json::Value("CENTER")},
      {"A6", [](auto& s) { s.align = "right"; }, "hori", json::Value("RIGHT")},
      {"A7", [](auto& s) { s.align = "justify"; }, "hori", json::Value("BLOCK")},
      {"A8", [](auto& s) { s.align = "fill"; }, "hori", json::Value("REPEAT")},
      {"A9", [](auto& s) { s.bold = true; }, "weight", json::Value(150.0)},
      {"A10", [](auto& s) { s.border = "thin"; }, "border", json::Value()},  // drawn: above 0
  };
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Stili";
  for (const Case& c : cases) {
    XlsxCell cell;
    cell.raw = cell.display = "testo";
    c.set(cell.style.edit());
    sheet.cells.insert_or_assign(c.ref, cell);
  }
  wb.sheets = {sheet};
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path dir = work_dir() / "looks";
  fs::create_directories(dir);
  write_file(dir / "looks.ods", *bytes);
  int status = 0;
  const std::string report = test_support::output_of(
      "cd " + quote(interop_dir()) + " && /usr/bin/python3 lo_cell_styles.py " +
          quote(dir / "profile") + " " + quote(dir / "looks.ods"),
      &status);
  ASSERT_EQ(status, 0) << report.substr(0, 500);
  auto facts = json::parse(report);
  ASSERT_TRUE(facts) << facts.error();
  const json::Value* cells = facts->get("looks.ods");
  ASSERT_TRUE(cells) << report.substr(0, 500);
  for (const Case& c : cases) {
    const json::Value* got = cells->get(c.ref) ? cells->get(c.ref)->get(c.fact) : nullptr;
    ASSERT_TRUE(got) << c.ref << " " << c.fact;
    if (c.want.is_null()) {
      EXPECT_GT(got->as_f64().value_or(0), 0) << c.ref << " " << c.fact;
    } else if (c.want.is_number()) {
      EXPECT_EQ(got->as_f64(), c.want.as_f64()) << c.ref << " " << c.fact;
    } else {
      EXPECT_EQ(json::to_string(*got), json::to_string(c.want)) << c.ref << " " << c.fact;
    }
  }
}

}  // namespace
}  // namespace tavro::odf
