// Cells keep their types through the service and the tool server, judged by
// other programs. Workbooks that exceljs and SheetJS make at test time, and
// LibreOffice's re-saves of them as XLSX and ODS, are imported through the
// service's routes and written again (as XLSX, as ODS, as XLSX by way of
// ODS, after a batch edit of an unrelated cell through the batch route and
// through the tool server's sheet batch); SheetJS and LibreOffice then read
// every literal cell of every file we wrote with the same type, text or
// value and kind of number format as in the source, and LibreOffice's
// recalculation of our ODS gives the values our engine shows.
#include <gtest/gtest.h>

#include "support/command.h"
#include "support/outside_tools.h"

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/mcp/mcp.h"
#include "core/server/service.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/number_text.h"
#include "core/workbook/model.h"

namespace tavro::server {
namespace {

namespace fs = std::filesystem;

// The cell every edit writes: outside what the fixtures hold.
constexpr std::string_view kEditedSheet = "Tipi";
constexpr std::string_view kEditedCell = "Z50";

std::string run(const std::string& command, int* status) {
  return test_support::output_of(command, status);
}

bool have_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

using test_support::quote;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool is_ods(const fs::path& p) { return p.extension() == ".ods"; }

// --- The service, in process ---------------------------------------------------

json::Value post(std::string_view path, const std::string& body) {
  ServiceState state;
  std::optional<std::string> origin;
  Reply reply = dispatch(state, "POST", path, RouteRequest{body, origin});
  auto parsed = json::parse(reply.body);
  EXPECT_TRUE(parsed) << path << ": " << reply.body.substr(0, 300);
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body.substr(0, 300);
  return parsed ? std::move(*parsed) : json::Value();
}

// The workbook JSON the import route answers for a file.
json::Value import_file(const fs::path& file) {
  json::Value body;
  body["filename"] = file.filename().string();
  body["base64"] = base64_encode(read_file(file));
  json::Value reply = post("/api/ooxml/xlsx/import", json::to_string(body));
  const json::Value* workbook = reply.get("workbook");
  return workbook ? *workbook : json::Value();
}

// The file the export route writes for a workbook JSON.
void export_file(const json::Value& workbook, const fs::path& file) {
  json::Value reply = post(is_ods(file) ? "/api/ooxml/odf/export-ods" : "/api/ooxml/xlsx/export",
                           json::to_string(workbook));
  const json::Value* text = reply.get("base64");
  ASSERT_TRUE(text && text->if_string()) << file;
  auto bytes = base64_decode(*text->if_string());
  ASSERT_TRUE(bytes) << bytes.error();
  write_file(file, *bytes);
}

std::string edit_commands() {
  return R"([{"op":"set_cell","sheet":")" + std::string(kEditedSheet) + R"(","coord":")" +
         std::string(kEditedCell) + R"(","raw":"modificato"}])";
}

// --- What other programs read --------------------------------------------------

// A literal cell as a reader sees it: a text, a number with the kind of its
// number format, or a truth value.
struct Literal {
  enum class Kind { kText, kNumber, kTruth } kind = Kind::kText;
  std::string text;
  double number = 0;
  std::string format;  // "date", "time", "datetime", "percent", "currency" or ""
  bool operator==(const Literal&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Literal& l) {
  switch (l.kind) {
    case Literal::Kind::kText: return out << "text \"" << l.text << "\"";
    case Literal::Kind::kNumber:
      return out << "number " << format_f64(l.number) << " [" << l.format << "]";
    case Literal::Kind::kTruth: return out << "truth " << l.number;
  }
  return out;
}

// sheet -> cell -> literal
using Literals = std::map<std::string, std::map<std::string, Literal>>;

// LibreOffice keeps a truth value as a formula of TRUE() or FALSE().
std::optional<double> truth_formula(std::string_view f) {
  while (f.starts_with('=')) f.remove_prefix(1);
  if (f == "TRUE()") return 1;
  if (f == "FALSE()") return 0;
  return std::nullopt;
}

// SheetJS's number formats: a kind like LibreOffice's names it.
std::string sheetjs_format(const json::Value& cell) {
  if (const auto* date = cell.get("date"); date && date->if_bool() && *date->if_bool()) {
    return "date";  // dates, times and both alike: SheetJS tells them apart no further
  }
  return "";
}

std::string lo_format(std::string kind) {
  if (kind == "time" || kind == "datetime") return "date";  // as SheetJS
  if (kind == "logical") return "";
  return kind;
}

Literals sheetjs_literals(const json::Value& file) {
  Literals out;
  const auto* sheets = file.if_object();
  if (!sheets) return out;
  for (const auto& [sheet, cells] : *sheets) {
    if (!cells.if_object()) continue;
    for (const auto& [ref, cell] : *cells.if_object()) {
      const std::string t =
          cell.get("t") && cell.get("t")->if_string() ? *cell.get("t")->if_string() : "";
      const json::Value* v = cell.get("v");
      Literal l;
      if (const auto* f = cell.get("f"); f && f->if_string()) {
        auto truth = truth_formula(*f->if_string());
        if (!truth) continue;
        l.kind = Literal::Kind::kTruth;
        l.number = *truth;
      } else if (t == "s" && v && v->if_string()) {
        l.text = *v->if_string();
      } else if (t == "b" && v && v->if_bool()) {
        l.kind = Literal::Kind::kTruth;
        l.number = *v->if_bool() ? 1 : 0;
      } else if (t == "n" && v && v->as_f64()) {
        l.kind = Literal::Kind::kNumber;
        l.number = *v->as_f64();
        l.format = sheetjs_format(cell);
      } else {
        continue;
      }
      out[sheet][ref] = l;
    }
  }
  return out;
}

Literals lo_literals(const json::Value& file) {
  Literals out;
  const json::Value* sheets = file.get("sheets");
  if (!sheets || !sheets->if_object()) return out;
  for (const auto& [sheet, cells] : *sheets->if_object()) {
    for (const auto& [ref, cell] : *cells.if_object()) {
      const std::string t = *cell.get("t")->if_string();
      Literal l;
      if (t == "text") {
        l.text = *cell.get("s")->if_string();
      } else if (t == "value") {
        const std::string kind = *cell.get("k")->if_string();
        l.kind = kind == "logical" ? Literal::Kind::kTruth : Literal::Kind::kNumber;
        l.number = *cell.get("v")->as_f64();
        l.format = lo_format(kind);
      } else {
        auto truth = truth_formula(*cell.get("f")->if_string());
        if (!truth) continue;
        l.kind = Literal::Kind::kTruth;
        l.number = *truth;
      }
      out[sheet][ref] = l;
    }
  }
  return out;
}

// Who read a file, and what that reading cannot tell.
struct Reading {
  const Literals* cells;
  bool lo = false;   // else SheetJS
  bool ods = false;  // the file read is an ODS
};

// The literal as both readings can tell it: LibreOffice reads the cells of
// any ODS, its own too, without their tab and line-break elements; SheetJS
// tells dates from other numbers but no more kinds of number format.
Literal comparable(Literal l, const Reading& a, const Reading& b) {
  if (l.kind == Literal::Kind::kText && ((a.lo && a.ods) || (b.lo && b.ods))) {
    std::erase(l.text, '\t');
    std::erase(l.text, '\n');
  }
  if (l.kind == Literal::Kind::kNumber && a.lo != b.lo && l.format != "date") l.format.clear();
  return l;
}

void expect_same_literals(const Reading& source, const Reading& ours, bool edited,
                          const std::string& label) {
  SCOPED_TRACE(label);
  size_t compared = 0;
  for (const auto& [sheet, cells] : *source.cells) {
    auto theirs = ours.cells->find(sheet);
    ASSERT_NE(theirs, ours.cells->end()) << "sheet " << sheet;
    for (const auto& [ref, want] : cells) {
      auto got = theirs->second.find(ref);
      if (got == theirs->second.end()) {
        ADD_FAILURE() << sheet << "!" << ref << ": missing, was " << want;
        continue;
      }
      EXPECT_EQ(comparable(got->second, source, ours), comparable(want, source, ours))
          << sheet << "!" << ref;
      ++compared;
    }
    for (const auto& [ref, got] : theirs->second) {
      if (cells.contains(ref)) continue;
      if (edited && sheet == kEditedSheet && ref == kEditedCell) {
        EXPECT_EQ(got.text, "modificato");
        continue;
      }
      ADD_FAILURE() << sheet << "!" << ref << ": not in the source, reads " << got;
    }
  }
  EXPECT_GT(compared, 40u);
}

// --- Our engine beside LibreOffice's ---------------------------------------------

void expect_same_results(const json::Value& workbook, const json::Value& lo_file,
                         const std::string& label) {
  SCOPED_TRACE(label);
  const json::Value* lo_sheets = lo_file.get("sheets");
  ASSERT_TRUE(lo_sheets);
  size_t compared = 0;
  for (const auto& sheet : *workbook.get("sheets")->if_array()) {
    const std::string name = *sheet.get("name")->if_string();
    for (const auto& [ref, cell] : *sheet.get("cells")->if_object()) {
      const json::Value* formula = cell.get("formula");
      if (!formula || !formula->if_string()) continue;
      const json::Value* lo = lo_sheets->get(name) ? lo_sheets->get(name)->get(ref) : nullptr;
      ASSERT_TRUE(lo) << name << "!" << ref;
      const std::string display = *cell.get("display")->if_string();
      const json::Value* numeric = cell.get("numeric");
      if (numeric && numeric->as_f64()) {
        ASSERT_TRUE(lo->get("v")) << name << "!" << ref << ": " << json::to_string(*lo);
        EXPECT_NEAR(*lo->get("v")->as_f64(), *numeric->as_f64(), 1e-9) << name << "!" << ref;
      } else if (display == "TRUE" || display == "FALSE") {
        ASSERT_TRUE(lo->get("v")) << name << "!" << ref << ": " << json::to_string(*lo);
        EXPECT_EQ(*lo->get("v")->as_f64(), display == "TRUE" ? 1.0 : 0.0) << name << "!" << ref;
      } else {
        ASSERT_TRUE(lo->get("s")) << name << "!" << ref << ": " << json::to_string(*lo);
        EXPECT_EQ(*lo->get("s")->if_string(), display) << name << "!" << ref;
      }
      ++compared;
    }
  }
  EXPECT_GT(compared, 10u);
}

// LibreOffice computes every formula of our file as it computes the source's:
// the same comparisons, criteria, truth values and defined names.
void expect_same_computed(const json::Value& source, const json::Value& ours,
                          const std::string& label) {
  SCOPED_TRACE(label);
  const json::Value* theirs = source.get("sheets");
  const json::Value* mine = ours.get("sheets");
  ASSERT_TRUE(theirs && mine);
  size_t compared = 0;
  for (const auto& [sheet, cells] : *theirs->if_object()) {
    for (const auto& [ref, cell] : *cells.if_object()) {
      if (*cell.get("t")->if_string() != "formula" || truth_formula(*cell.get("f")->if_string()))
        continue;
      const json::Value* got = mine->get(sheet) ? mine->get(sheet)->get(ref) : nullptr;
      ASSERT_TRUE(got) << sheet << "!" << ref;
      json::Value want = cell, have = *got;
      want["f"] = have["f"] = "";
      EXPECT_EQ(json::to_string(have), json::to_string(want)) << sheet << "!" << ref;
      ++compared;
    }
  }
  EXPECT_GT(compared, 10u);
}

// --- The round trip ---------------------------------------------------------------

class CellTypes : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* src = std::getenv("TAVRO_TEST_SOURCE_DIR");
    interop_ = fs::path(src ? src : ".") / "tests" / "interop";
    std::string pattern = (fs::temp_directory_path() / "tavro-cell-types-XXXXXX").string();
    dir_ = fs::path(mkdtemp(pattern.data()));
    setenv("TAVRO_DATA_DIR", (dir_ / "data").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("TAVRO_DATA_DIR");
    if (!HasFailure()) fs::remove_all(dir_);
  }

  bool convert(const std::string& format, const fs::path& out, const std::vector<fs::path>& files) {
    fs::create_directories(out);
    std::string cmd = "soffice -env:UserInstallation=file://" + (dir_ / "lo_convert").string() +
                      " --headless --norestore --convert-to " + format + " --outdir " + quote(out);
    for (const auto& f : files) cmd += " " + quote(f);
    int status = 0;
    run(cmd + " 2>&1", &status);
    return status == 0;
  }

  fs::path interop_;
  fs::path dir_;
};

TEST_F(CellTypes, EveryLiteralCellKeepsItsTypeAndEveryFormulaItsValue) {
  if (!have_tool("node") || !have_tool("soffice") ||
      std::system("/usr/bin/python3 -c 'import uno' >/dev/null 2>&1") != 0) {
    TAVRO_SKIP_OR_FAIL() << "needs node, soffice and python3-uno";
  }
  if (!fs::exists(interop_ / "node_modules" / "exceljs") ||
      !fs::exists(interop_ / "node_modules" / "xlsx")) {
    TAVRO_SKIP_OR_FAIL() << "tests/interop/node_modules lacks exceljs or xlsx";
  }
  int status = 0;
  const fs::path made = dir_ / "made";
  const std::string made_out =
      run("cd " + quote(interop_) + " && node make_cell_type_fixtures.mjs make " + quote(made) +
              " 2>&1",
          &status);
  ASSERT_EQ(status, 0) << made_out;
  std::vector<fs::path> sources = {made / "exceljs-types.xlsx", made / "sheetjs-types.xlsx"};
  ASSERT_TRUE(convert("xlsx", dir_ / "lo-xlsx", sources));
  ASSERT_TRUE(convert("ods", dir_ / "lo-ods", sources));
  for (const char* name : {"exceljs-types", "sheetjs-types"}) {
    sources.push_back(dir_ / "lo-xlsx" / (std::string(name) + ".xlsx"));
    sources.push_back(dir_ / "lo-ods" / (std::string(name) + ".ods"));
  }

  // Every source through the service and the tool server.
  struct Trip {
    fs::path source;
    std::string label;
    json::Value workbook;                            // as imported
    std::vector<std::pair<fs::path, bool>> outputs;  // file, edited
  };
  std::vector<Trip> trips;
  const fs::path out = dir_ / "ours";
  fs::create_directories(out);
  for (size_t i = 0; i < sources.size(); ++i) {
    ASSERT_TRUE(fs::exists(sources[i])) << sources[i];
    // Every file under a name of its own: the readers report by file name.
    const std::string stem = std::to_string(i) + "-" + sources[i].stem().string();
    const std::string ext = sources[i].extension().string();
    const fs::path source = out / (stem + ".source" + ext);
    fs::copy_file(sources[i], source);
    Trip trip;
    trip.source = source;
    trip.label =
        sources[i].parent_path().filename().string() + "/" + sources[i].filename().string();
    trip.workbook = import_file(source);
    ASSERT_TRUE(trip.workbook.is_object()) << trip.label;

    const fs::path as_xlsx = out / (stem + ".xlsx"), as_ods = out / (stem + ".ods");
    export_file(trip.workbook, as_xlsx);
    export_file(trip.workbook, as_ods);
    // XLSX, then ODS, then XLSX again.
    const fs::path by_ods = out / (stem + ".by-ods.ods"), back = out / (stem + ".by-ods.xlsx");
    export_file(import_file(as_xlsx), by_ods);
    export_file(import_file(by_ods), back);

    // One unrelated cell edited through the batch route...
    json::Value reply =
        post("/api/ooxml/xlsx/batch", R"({"workbook":)" + json::to_string(trip.workbook) +
                                          R"(,"commands":)" + edit_commands() + "}");
    ASSERT_TRUE(reply.get("workbook")) << trip.label;
    const fs::path batched = out / (stem + ".batch" + ext);
    export_file(*reply.get("workbook"), batched);
    // ...and through the tool server, on the file itself.
    const fs::path tool = out / (stem + ".tool" + ext);
    fs::copy_file(source, tool);
    auto arguments =
        json::parse(R"({"path":")" + tool.string() + R"(","commands":)" + edit_commands() + "}");
    ASSERT_TRUE(arguments);
    auto done = mcp::execute_mcp_tool("tavro_sheet_batch", *arguments);
    ASSERT_TRUE(done) << done.error();

    trip.outputs = {{as_xlsx, false}, {as_ods, false}, {by_ods, false},
                    {back, false},    {batched, true}, {tool, true}};
    trips.push_back(std::move(trip));
  }

  // What SheetJS and LibreOffice read of every file.
  std::string files;
  for (const auto& trip : trips) {
    files += " " + quote(trip.source);
    for (const auto& [file, _] : trip.outputs) files += " " + quote(file);
  }
  const std::string sheetjs_text =
      run("cd " + quote(interop_) + " && node make_cell_type_fixtures.mjs read" + files, &status);
  ASSERT_EQ(status, 0) << sheetjs_text.substr(0, 500);
  auto sheetjs = json::parse(sheetjs_text);
  ASSERT_TRUE(sheetjs) << sheetjs.error();
  const std::string lo_text =
      run("cd " + quote(interop_) + " && /usr/bin/python3 lo_cell_types.py " +
              quote(dir_ / "lo_read") + files,
          &status);
  ASSERT_EQ(status, 0) << lo_text.substr(0, 500);
  auto lo = json::parse(lo_text);
  ASSERT_TRUE(lo) << lo.error();
  auto read_by = [&](const json::Value& report, const fs::path& file) -> const json::Value& {
    static const json::Value none;
    const json::Value* entry = report.get(file.filename().string());
    EXPECT_TRUE(entry) << file;
    return entry ? *entry : none;
  };

  for (const auto& trip : trips) {
    // What the file holds, as the program that reads its format best sees
    // it: SheetJS an XLSX, LibreOffice its own ODS (SheetJS reads the spaces
    // and empty paragraphs of LibreOffice's cells short).
    const bool ods_source = is_ods(trip.source);
    const Literals truth = ods_source ? lo_literals(read_by(*lo, trip.source))
                                      : sheetjs_literals(read_by(*sheetjs, trip.source));
    const Reading source{&truth, ods_source, ods_source};
    for (const auto& [file, edited] : trip.outputs) {
      const std::string label = trip.label + " -> " + file.filename().string();
      const Literals by_sheetjs = sheetjs_literals(read_by(*sheetjs, file));
      const Literals by_lo = lo_literals(read_by(*lo, file));
      expect_same_literals(source, Reading{&by_sheetjs, false, is_ods(file)}, edited,
                           label + " (SheetJS)");
      expect_same_literals(source, Reading{&by_lo, true, is_ods(file)}, edited,
                           label + " (LibreOffice)");
      expect_same_computed(read_by(*lo, trip.source), read_by(*lo, file), label + " (computed)");
    }
    // LibreOffice computes our ODS as we do, defined names included.
    const fs::path& ods = trip.outputs[1].first;
    expect_same_results(trip.workbook, read_by(*lo, ods),
                        trip.label + " -> " + ods.filename().string());
    const json::Value& names = read_by(*lo, ods);
    ASSERT_TRUE(names.get("names") && names.get("names")->get("Budget")) << trip.label;
  }
}

}  // namespace
}  // namespace tavro::server
