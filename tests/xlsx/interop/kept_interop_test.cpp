// What a workbook holds that the model holds only in part survives an open
// and a save by us: the workbooks exceljs (XLSX) and LibreOffice (XLSX and
// ODS) make are read as the service reads them and written back in their own
// format and in the other one, and LibreOffice, reading every file through
// UNO in the session that made its own, must find in ours each kind it finds
// in the original: number format codes and what they show, hidden and
// protected sheets, tab colours, hidden rows and columns, rotated cells,
// the fonts, sizes, underlines and vertical alignment of cells, hyperlinks,
// print setup (orientation, paper, fitting, margins, header, footer, print
// area, title rows and columns, page numbers), conditional styles with the
// cell styles they give, charts with every series, type, label and colour
// and their stacking, rich text runs, comments, grouped rows by the rows
// each outline level hides, and pictures. One verdict per kind and file, naming both; what a way of
// saving does not keep yet (kGaps) is printed instead.
//
// With TAVRO_KEPT_PDF=1 every file read is also printed to FILE.pdf, for
// comparing the pages of the originals and ours by eye.
#include <gtest/gtest.h>

#include <array>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/formats/formats.h"
#include "core/util/json.h"
#include "interop_util.h"

namespace tavro::xlsx {
namespace {

namespace fs = std::filesystem;
using interop::quote;
using interop::read_file;
using package::PackageFormat;

// The kinds LibreOffice reports, each as lo_kept_workbooks.py names it.
constexpr const char* kKinds[] = {
    "number formats", "hidden sheets", "protected sheets", "tab colours", "hidden rows and columns",
    "rotated cells",  "cell fonts",    "hyperlinks",       "print setup", "conditional styles",
    "charts",         "validations",   "chart stacking",   "rich text",   "comments",
    "pictures",       "row groups",
};

// What an original holds of each kind, so that a kind both lose is no pass:
// exceljs writes no charts, and its workbook holds none of the kinds after
// the validations but rich text.
bool holds(std::string_view source, std::string_view kind) {
  if (!source.starts_with("exceljs")) return true;
  for (std::string_view lo_only :
       {"charts", "chart stacking", "comments", "pictures", "row groups"}) {
    if (kind == lo_only) return false;
  }
  return true;
}

std::string shown(const json::Value* v) { return v ? json::to_string(*v) : "(none)"; }

bool empty_kind(const json::Value* v) {
  if (!v) return true;
  if (const json::Object* o = v->if_object()) return o->empty();
  if (const json::Array* a = v->if_array()) return a->empty();
  return false;
}

struct Saved {
  std::string source;  // the original's file name
  PackageFormat as;    // the format we write it in
  std::string ours;    // our file's name
  // "xlsx to ods": the original's format and ours.
  std::string way() const {
    return fs::path(source).extension().string().substr(1) + " to " +
           fs::path(ours).extension().string().substr(1);
  }
  bool across() const { return way() == "xlsx to ods" || way() == "ods to xlsx"; }
};

// What our saves do not keep yet, by the way they go: reported, not failed.
// A kind that passes again is to be taken out.
struct Gap {
  const char* way;
  const char* kind;
};
// None left: charts now cross with their data labels and their fixed ranges.
constexpr std::array<Gap, 0> kGaps = {};

bool known_gap(const Saved& s, std::string_view kind) {
  for (const Gap& g : kGaps) {
    if (s.way() == g.way && kind == g.kind) return true;
  }
  return false;
}

// The kind as both formats can show it. Across formats LibreOffice spells a
// number format's code as each format writes it, so only what the cells
// show is compared; and it reads no tab colour of a protected sheet from an
// XLSX, so those are left out.
json::Value comparable(const json::Value* facts, std::string_view kind, bool across,
                       const json::Value* source) {
  if (!facts || !facts->get(kind)) return json::Value();
  json::Value v = *facts->get(kind);
  if (!across) return v;
  if (kind == "number formats" && v.if_object()) {
    for (auto& [sheet, cells] : *v.if_object()) {
      if (!cells.if_array()) continue;
      for (json::Value& cell : *cells.if_array()) {
        json::Array* a = cell.if_array();
        if (a && a->size() == 3) a->erase(a->begin() + 1);
      }
    }
  }
  if (kind == "tab colours" && v.if_array()) {
    const json::Value* locked = source->get("protected sheets");
    json::Array kept;
    for (const json::Value& sheet : *v.if_array()) {
      bool is_locked = false;
      if (locked && locked->if_array()) {
        for (const json::Value& l : *locked->if_array()) {
          const json::Array* la = l.if_array();
          const json::Array* sa = sheet.if_array();
          if (la && sa && la->size() == 2 && !sa->empty() && (*la)[0] == (*sa)[0] &&
              (*la)[1] == json::Value(true))
            is_locked = true;
        }
      }
      if (!is_locked) kept.push_back(sheet);
    }
    v = json::Value(std::move(kept));
  }
  // LibreOffice lists a scatter's x values before its y values from an ODS
  // and after them from an XLSX, its own files alike: a series' sequences
  // are compared in either order.
  if (kind == "charts" && v.if_object()) {
    for (auto& [sheet, charts] : *v.if_object()) {
      if (!charts.if_array()) continue;
      for (json::Value& chart : *charts.if_array()) {
        json::Array* c = chart.if_array();
        if (!c || c->size() != 2 || !(*c)[1].if_array()) continue;
        for (json::Value& group : *(*c)[1].if_array()) {
          json::Array* g = group.if_array();
          if (!g || g->size() != 2 || !(*g)[1].if_array()) continue;
          for (json::Value& series : *(*g)[1].if_array()) {
            json::Array* ser = series.if_array();
            if (!ser || ser->empty() || !(*ser)[0].if_array()) continue;
            json::Array& sequences = *(*ser)[0].if_array();
            std::sort(sequences.begin(), sequences.end(),
                      [](const json::Value& a, const json::Value& b) {
                        return json::to_string(a) < json::to_string(b);
                      });
          }
        }
      }
    }
  }
  // LibreOffice writes a colour scale without entries into an XLSX as an
  // empty <colorScale> and reads that as no entry at all, so across formats
  // such a scale is compared as the entry it becomes there: none.
  if (kind == "conditional styles" && v.if_object()) {
    const json::Value empty_scale(
        json::Array{json::Value("colour scale"), json::Value(json::Array{})});
    for (auto& [sheet, formats] : *v.if_object()) {
      if (!formats.if_array()) continue;
      for (json::Value& format : *formats.if_array()) {
        json::Array* f = format.if_array();
        if (!f || f->size() != 2 || !(*f)[1].if_array()) continue;
        std::erase((*(*f)[1].if_array()), empty_scale);
      }
    }
  }
  return v;
}

// A workbook as the XLSX reader gives one of another program's: a bar chart
// of two series with a line over them, each series with its own colour. Its
// kept form no longer holds, so both writers write it afresh.
workbook::XlsxWorkbook several_series_workbook() {
  workbook::XlsxWorkbook wb;
  wb.title = "Serie";
  workbook::XlsxSheet sheet;
  sheet.id = "s-1";
  sheet.name = "Dati";
  sheet.rows = 4;
  sheet.cols = 4;
  auto put = [&](std::string ref, std::string text, std::optional<double> v = {}) {
    workbook::XlsxCell c;
    c.raw = c.display = std::move(text);
    c.numeric = v;
    sheet.cells[ref] = std::move(c);
  };
  put("A1", "Zona");
  put("B1", "Vendite");
  put("C1", "Costi");
  put("D1", "Margine");
  const char* zones[] = {"Nord", "Centro", "Sud"};
  for (int r = 0; r < 3; ++r) {
    const std::string row = std::to_string(r + 2);
    put("A" + row, zones[r]);
    put("B" + row, std::to_string(10 * (r + 1)), 10.0 * (r + 1));
    put("C" + row, std::to_string(4 + r), 4.0 + r);
    put("D" + row, std::to_string(6 + 9 * r), 6.0 + 9 * r);
  }
  workbook::XlsxEmbeddedChart chart;
  chart.id = "chart-1";
  chart.title = "Andamento";
  chart.chart_type = "bar";
  chart.categories_range = "A2:A4";
  chart.values_range = "B2:B4";
  chart.series_name = "Vendite";
  chart.series_colour = "4472C4";
  chart.more_series = {{"C2:C4", "Costi", "ED7D31", "line"}, {"D2:D4", "Margine", "70AD47", {}}};
  chart.kept = KeptForm{"changed since it was read", {}};
  sheet.charts.push_back(std::move(chart));
  wb.sheets.push_back(std::move(sheet));
  return wb;
}

// What LibreOffice says of a file's charts on sheet Dati: each chart type
// with the values ranges of its series (absolute or not: an XLSX keeps the
// reference as written) and their colours.
std::string chart_series(const json::Value* facts) {
  const json::Value* charts = facts ? facts->get("charts") : nullptr;
  const json::Value* dati = charts ? charts->get("Dati") : nullptr;
  if (!dati || !dati->if_array()) return "(none)";
  std::string out;
  for (const json::Value& chart : *dati->if_array()) {
    const json::Array* c = chart.if_array();
    if (!c || c->size() != 2 || !(*c)[1].if_array()) continue;
    for (const json::Value& kind : *(*c)[1].if_array()) {
      const json::Array* k = kind.if_array();
      if (!k || k->size() != 2 || !(*k)[1].if_array()) continue;
      out += json::to_string((*k)[0]) + ":";
      for (const json::Value& series : *(*k)[1].if_array()) {
        const json::Array* s = series.if_array();
        if (!s || s->size() != 3 || !(*s)[0].if_array()) continue;
        for (const json::Value& sequence : *(*s)[0].if_array()) {
          const json::Array* q = sequence.if_array();
          if (q && q->size() == 2 && json::to_string((*q)[0]) == "\"values-y\"")
            out += " " + json::to_string((*q)[1]);
        }
        out += " " + json::to_string((*s)[2]) + ";";
      }
      out += "\n";
    }
  }
  std::erase(out, '$');
  return out;
}

std::vector<Saved> saves() {
  std::vector<Saved> out;
  for (const char* source : {"exceljs_kept.xlsx", "lo_kept.xlsx", "lo_kept.ods"}) {
    const std::string stem = fs::path(source).stem().string();
    const std::string from = fs::path(source).extension().string().substr(1);
    for (auto [as, ext] : {std::pair{PackageFormat::kXlsx, "xlsx"}, {PackageFormat::kOds, "ods"}}) {
      out.push_back({source, as, "ours_" + stem + "_" + from + "." + ext});
    }
  }
  return out;
}

TEST(WorkbooksKept, EveryKindOfTheOriginalIsInOurSave) {
  const interop::Dirs d = interop::dirs("kept");
  if (!test_support::have_node_packages(d.interop / "node_modules", {"exceljs"}) ||
      !interop::have_tool("soffice") || !test_support::have_python_modules({"uno"})) {
    TAVRO_SKIP_OR_FAIL() << "node with exceljs in tests/interop/node_modules, LibreOffice or "
                            "python3-uno is not available";
  }
  const fs::path out = d.work / "files";
  fs::remove_all(out);
  fs::create_directories(out);
  int status = 0;
  const std::string made =
      interop::run("cd " + quote(d.interop.string()) + " && node make_kept_workbooks.mjs " +
                       quote(out) + " 2>&1",
                   &status);
  ASSERT_EQ(status, 0) << made;

  // LibreOffice makes its workbooks, then waits for the names of the files to
  // read while we save ours from them.
  const fs::path report = d.work / "lo_kept.json";
  const fs::path errors = d.work / "lo_kept.err";
  const char* pdf = std::getenv("TAVRO_KEPT_PDF");
  const std::string command = "cd " + quote(d.interop.string()) + " && " + test_support::kPython3 +
                              " lo_kept_workbooks.py " + quote(d.work / "lo_profile") + " " +
                              quote(out) + (pdf && *pdf == '1' ? " --pdf" : "") + " > " +
                              quote(report) + " 2> " + quote(errors);
  ::signal(SIGPIPE, SIG_IGN);  // a LibreOffice that stopped early is told by its report
  FILE* lo = ::popen(command.c_str(), "w");
  ASSERT_NE(lo, nullptr) << command;
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (!fs::exists(out / "lo_kept.made") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  const bool lo_made = fs::exists(out / "lo_kept.made");
  std::string names;
  for (const char* source : {"exceljs_kept.xlsx", "lo_kept.xlsx", "lo_kept.ods"}) {
    names += (out / source).string() + "\n";
  }
  for (const Saved& s : saves()) {
    if (!lo_made) break;
    SCOPED_TRACE(s.ours);
    const std::string bytes = read_file(out / s.source);
    auto wb = formats::read_workbook(bytes, s.source);
    ASSERT_TRUE(wb) << s.source << ": " << wb.error();
    auto saved = formats::write_workbook(formats::file_format(s.as), std::move(*wb));
    ASSERT_TRUE(saved) << s.ours << ": " << saved.error();
    std::ofstream(out / s.ours, std::ios::binary) << *saved;
    names += (out / s.ours).string() + "\n";
  }
  for (auto [as, name] : {std::pair{PackageFormat::kXlsx, "ours_series.xlsx"},
                          {PackageFormat::kOds, "ours_series.ods"}}) {
    if (!lo_made) break;
    auto saved = formats::write_workbook(formats::file_format(as), several_series_workbook());
    ASSERT_TRUE(saved) << name << ": " << saved.error();
    std::ofstream(out / name, std::ios::binary) << *saved;
    names += (out / name).string() + "\n";
  }
  if (lo_made) std::fputs(names.c_str(), lo);
  const int lo_status = ::pclose(lo);
  ASSERT_TRUE(lo_made) << "LibreOffice made no workbooks: " << read_file(errors);
  ASSERT_EQ(lo_status, 0) << read_file(errors);
  auto seen = json::parse(read_file(report));
  ASSERT_TRUE(seen) << seen.error() << "\n" << read_file(errors);

  // The originals hold every kind, as their makers wrote it.
  for (const char* source : {"exceljs_kept.xlsx", "lo_kept.xlsx", "lo_kept.ods"}) {
    const json::Value* facts = seen->get(source);
    ASSERT_TRUE(facts && !facts->get("error")) << source << ": " << shown(facts);
    for (const char* kind : kKinds) {
      if (holds(source, kind)) {
        EXPECT_FALSE(empty_kind(facts->get(kind))) << kind << " in " << source;
      }
    }
  }
  // A chart of several series and types reads in LibreOffice with every
  // series, its type and colour, from our ODS as from our XLSX.
  const std::string want_series =
      "\"com.sun.star.chart2.ColumnChartType\": \"Dati.B2:B4\" 4485828; \"Dati.D2:D4\" 7384391;\n"
      "\"com.sun.star.chart2.LineChartType\": \"Dati.C2:C4\" 15564081;\n";
  EXPECT_EQ(chart_series(seen->get("ours_series.ods")), want_series)
      << shown(seen->get("ours_series.ods"));
  EXPECT_EQ(chart_series(seen->get("ours_series.xlsx")), want_series)
      << shown(seen->get("ours_series.xlsx"));

  // Ours holds each kind as the original does.
  for (const Saved& s : saves()) {
    const json::Value* source = seen->get(s.source);
    const json::Value* ours = seen->get(s.ours);
    if (!ours || ours->get("error")) {
      ADD_FAILURE() << "LibreOffice does not read " << s.ours << ": " << shown(ours);
      continue;
    }
    for (const char* kind : kKinds) {
      const std::string got = json::to_string(comparable(ours, kind, s.across(), source));
      const std::string want = json::to_string(comparable(source, kind, s.across(), source));
      if (known_gap(s, kind)) {
        if (!holds(s.source, kind)) continue;
        std::printf("%s %s in %s (saved from %s)\n",
                    got == want ? "now kept:" : "not kept yet:", kind, s.ours.c_str(),
                    s.source.c_str());
        continue;
      }
      EXPECT_EQ(got, want) << kind << " differ in " << s.ours << " (saved from " << s.source << ", "
                           << s.way() << ")";
    }
  }
  // LibreOffice's notes keep their dates into our XLSX and back into an ODS.
  auto note_dates = [](const workbook::XlsxWorkbook& wb) {
    std::map<std::string, std::string> out;
    for (const auto& sheet : wb.sheets) {
      for (const auto& [key, cell] : sheet.cells) {
        if (!cell.style.is_default() && cell.style->note)
          out[sheet.name + "!" + std::string(key)] = cell.style->note_date.value_or("");
      }
    }
    return out;
  };
  auto lo_ods = formats::read_workbook(read_file(out / "lo_kept.ods"), "lo_kept.ods");
  ASSERT_TRUE(lo_ods) << lo_ods.error();
  const auto dates = note_dates(*lo_ods);
  EXPECT_FALSE(dates.empty());
  for (const auto& [_, date] : dates) EXPECT_FALSE(date.empty());
  auto ours_xlsx = formats::write_workbook(formats::file_format(PackageFormat::kXlsx),
                                           workbook::XlsxWorkbook(*lo_ods));
  ASSERT_TRUE(ours_xlsx) << ours_xlsx.error();
  auto crossed = formats::read_workbook(*ours_xlsx, "ours.xlsx");
  ASSERT_TRUE(crossed) << crossed.error();
  auto ours_ods =
      formats::write_workbook(formats::file_format(PackageFormat::kOds), std::move(*crossed));
  ASSERT_TRUE(ours_ods) << ours_ods.error();
  auto back = formats::read_workbook(*ours_ods, "back.ods");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(note_dates(*back), dates);

  // A cell's bold and italic runs cross as LibreOffice's own conversion has
  // them: our ODS of its XLSX as its ODS, our XLSX of its ODS as its XLSX.
  for (auto [ours, own] : {std::pair{"ours_lo_kept_xlsx.ods", "lo_kept.ods"},
                           {"ours_lo_kept_ods.xlsx", "lo_kept.xlsx"}}) {
    const json::Value* got = seen->get(ours);
    const json::Value* want = seen->get(own);
    const std::string runs = shown(want ? want->get("rich text") : nullptr);
    EXPECT_NE(runs.find("[\"Grassetto\",150.0,\"NONE\""), std::string::npos) << runs;
    EXPECT_NE(runs.find("[\" corsivo\",100.0,\"ITALIC\""), std::string::npos) << runs;
    EXPECT_EQ(shown(got ? got->get("rich text") : nullptr), runs) << ours << " beside " << own;
  }
}

}  // namespace
}  // namespace tavro::xlsx
