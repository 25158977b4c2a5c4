// Formatting judged by other programs: formatted workbooks made by exceljs
// and LibreOffice import with their formatting in the model, and the
// packages we write from them, and from our own styled cells, show the same
// formatting in LibreOffice (through its UNO bridge), exceljs and SheetJS.
// Each test needs all three programs: without one it skips (fails in CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "core/util/json.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/xlsx.h"
#include "interop_util.h"

namespace tavro::xlsx {

using workbook::XlsxCell;
using workbook::XlsxCellStyle;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

namespace fs = std::filesystem;
using interop::have_tool;
using interop::quote;
using interop::read_file;
using interop::run;

using interop::Dirs;

// Hides the folder name from the tests: everything they make lands under "styles" in the work
// folder, which interop::dirs creates on each call, so the paths below it can be written to
// straight away.
Dirs dirs() { return interop::dirs("styles"); }

// What the tests need and is missing; empty when everything is there.
std::string missing_programs(const Dirs& d) {
  // Each entry starts with a space and ends with a semicolon, so the result can follow "missing:"
  // directly and several entries still read apart.
  std::string missing;
  if (!test_support::have_node_packages(d.interop / "node_modules", {"exceljs", "xlsx"})) {
    missing += " node with exceljs and xlsx in tests/interop/node_modules;";
  }
  if (!have_tool("soffice")) missing += " LibreOffice (soffice);";
  if (!test_support::have_python_modules({"uno"})) missing += " python3-uno for /usr/bin/python3;";
  return missing;
}

// Uses EXPECT because gtest's ASSERT macros cannot return from a function with a value. A failed
// exit status is recorded, but the text is parsed all the same; nullopt comes back only when it is
// not JSON, so callers must check the result before using it.
std::optional<json::Value> run_json(const std::string& command) {
  int status = 0;
  const std::string text = run(command, &status);
  EXPECT_EQ(status, 0) << command << "\n" << text;
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return std::nullopt;
  return std::move(*v);
}

// Null, a missing field and a value of another type all give the empty string, which lets callers
// compare an absent fill or border with "" without a separate check.
std::string text_of(const json::Value* v) {
  return v && v->if_string() ? *v->if_string() : std::string();
}
// The fallback of -99 is neither a colour nor the -1 that stands for no background, so a missing
// number cannot pass for either of them.
double number_of(const json::Value* v) { return v && v->as_f64() ? *v->as_f64() : -99; }
bool flag_of(const json::Value* v) { return v && v->if_bool() && *v->if_bool(); }

// "#RRGGBB" as the number LibreOffice gives a colour.
double rgb_number(const std::string& colour) {
  // Drops the "#" and reads the rest as hexadecimal: "#FF0000" becomes 16711680. A string without
  // hex digits after its first character makes std::stoul throw.
  return static_cast<double>(std::stoul(colour.substr(1), nullptr, 16));
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can hold for bytes outside ASCII.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Number format types of LibreOffice, as bits.
constexpr int kDate = 2, kTime = 4, kCurrency = 8, kNumber = 16, kPercent = 128;

// Compares a LibreOffice type with our format keyword. Other bits may be set beside the wanted
// one, hence the masks. Without a format the number bit is still allowed, since a plain cell may
// hold a number; only the date, time, currency and percent bits rule it out. An unknown keyword
// never fits.
bool type_fits(int type, const std::optional<std::string>& format) {
  if (!format) return (type & (kDate | kTime | kCurrency | kPercent)) == 0;
  if (*format == "number") return (type & kNumber) != 0;
  if (*format == "percent") return (type & kPercent) != 0;
  if (*format == "currency") return (type & kCurrency) != 0;
  // The date and time bits are masked together so that the three cases exclude one another: 2 is a
  // date, 4 a time and 6 a datetime. Testing the date bit alone would let a datetime pass as a
  // date.
  if (*format == "date") return (type & (kDate | kTime)) == kDate;
  if (*format == "time") return (type & (kDate | kTime)) == kTime;
  if (*format == "datetime") return (type & (kDate | kTime)) == (kDate | kTime);
  return false;
}

// Formats whose display other programs show the same way (ours shows whole
// numbers under "number" without decimals).
bool display_is_shared(const std::optional<std::string>& format) {
  // A cell without a format also gives false, so its shown text is not compared in the other
  // programs.
  return format && *format != "number";
}

// The cell as LibreOffice, exceljs and SheetJS see it, against our model of
// the package we wrote.
void expect_seen(const std::string& ref, const XlsxCell& cell, const json::Value* lo,
                 const json::Value* exceljs, const json::Value* sheetjs) {
  SCOPED_TRACE(ref);
  const XlsxCellStyle& st = cell.style.get();
  // Only these three alignments are compared by name. Another value counts as none, for which
  // LibreOffice is expected to say STANDARD and exceljs nothing or "general".
  const std::optional<std::string> align =
      st.align && (*st.align == "left" || *st.align == "center" || *st.align == "right")
          ? st.align
          : std::nullopt;
  if (lo) {
    // LibreOffice gives weight as a number, with 150 for bold and 100 for normal.
    EXPECT_EQ(number_of(lo->get("weight")) >= 150, st.bold);
    EXPECT_EQ(text_of(lo->get("posture")), st.italic ? "ITALIC" : "NONE");
    // The text colour is checked only when the model sets one, while the background is checked
    // either way, with -1 as LibreOffice's value for no fill.
    if (st.fg) {
      EXPECT_EQ(number_of(lo->get("color")), rgb_number(*st.fg));
    }
    EXPECT_EQ(number_of(lo->get("back")), st.bg ? rgb_number(*st.bg) : -1);
    EXPECT_EQ(text_of(lo->get("hori")), align ? upper(*align) : "STANDARD");
    // Only the presence of a border is compared here; its style name is compared through exceljs
    // further down.
    EXPECT_EQ(number_of(lo->get("border")) > 0, st.border.has_value());
    EXPECT_TRUE(type_fits(static_cast<int>(number_of(lo->get("type"))), st.format))
        << number_of(lo->get("type"));
    if (display_is_shared(st.format)) {
      EXPECT_EQ(text_of(lo->get("text")), cell.display);
    }
  } else {
    ADD_FAILURE() << "LibreOffice does not list the cell";
  }
  if (exceljs) {
    EXPECT_EQ(flag_of(exceljs->get("bold")), st.bold);
    EXPECT_EQ(flag_of(exceljs->get("italic")), st.italic);
    if (st.fg) {
      // exceljs gives colours as ARGB with the opaque alpha first, so "#FF0000" is expected as
      // "FFFF0000".
      EXPECT_EQ(text_of(exceljs->get("color")), "FF" + upper(st.fg->substr(1)));
    }
    EXPECT_EQ(text_of(exceljs->get("fill")), st.bg ? "FF" + upper(st.bg->substr(1)) : "");
    EXPECT_EQ(text_of(exceljs->get("border")), st.border.value_or(""));
    // A kept style sheet may say "general", which is no alignment of its own.
    const std::string halign = text_of(exceljs->get("halign"));
    EXPECT_EQ(halign == "general" ? "" : halign, align.value_or(""));
    // The programs report a format's code but no id. 164 is the first id XLSX leaves to custom
    // formats, so it goes with the code as for a format that is not built in.
    EXPECT_EQ(number_format_keyword(164, text_of(exceljs->get("numFmt"))), st.format)
        << text_of(exceljs->get("numFmt"));
  } else {
    ADD_FAILURE() << "exceljs does not list the cell";
  }
  // Unlike the other two, SheetJS may leave a cell out without failing the test, and cells that
  // show nothing are not compared.
  if (sheetjs && !cell.display.empty()) {
    const std::string z = text_of(sheetjs->get("z"));
    EXPECT_EQ(number_format_keyword(164, z), st.format) << z;
    if (display_is_shared(st.format)) {
      EXPECT_EQ(text_of(sheetjs->get("w")), cell.display);
    }
  }
}

// Every styled cell of the first sheet of each package, in all three programs.
void expect_packages_seen(const Dirs& d,
                          const std::vector<std::pair<fs::path, XlsxWorkbook>>& ours) {
  // All paths go into one argument list, so node and LibreOffice each start once however many
  // packages there are.
  std::string files;
  for (const auto& [path, _] : ours) files += " " + quote(path);
  auto node = run_json("cd " + quote(d.interop) + " && node xlsx_styles.mjs read" + files);
  ASSERT_TRUE(node);
  // This profile folder is not the one the conversion by soffice uses, so the two LibreOffice runs
  // share no profile state.
  auto lo =
      run_json(std::string(test_support::kPython3) + " " + quote(d.interop / "lo_cell_styles.py") +
               " " + quote(d.work / "lo_profile_uno") + files);
  ASSERT_TRUE(lo);
  for (const auto& [path, wb] : ours) {
    SCOPED_TRACE(path.filename().string());
    // Results are looked up by file name without the folder, so packages passed in one call need
    // distinct names.
    const json::Value* entry = node->get(path.filename().string());
    ASSERT_NE(entry, nullptr);
    const json::Value* exceljs = entry->get("exceljs");
    ASSERT_NE(exceljs, nullptr) << json::to_string(*entry);
    const json::Value* sheetjs = entry->get("sheetjs");
    ASSERT_NE(sheetjs, nullptr) << json::to_string(*entry);
    const json::Value* lo_cells = lo->get(path.filename().string());
    ASSERT_NE(lo_cells, nullptr);
    size_t styled = 0;
    for (const auto& [ref, cell] : wb.sheets.at(0).cells) {
      if (cell.style.is_default()) continue;
      ++styled;
      expect_seen(ref, cell, lo_cells->get(ref), exceljs->get("cells")->get(ref),
                  sheetjs->get(ref));
    }
    // Guards against an empty pass: if no cell had kept its style, the loop would compare nothing
    // and succeed.
    EXPECT_GT(styled, 0u);
  }
}

// One expected cell: its address, its style without the format code and kept style, and the text
// it shows.
struct Want {
  const char* ref;
  XlsxCellStyle style;
  const char* display;
};

// The cells expected in the workbook that "xlsx_styles.mjs make" writes, so a change to that
// script's cells must be matched here. A2 has a default style on purpose: it checks that a plain
// cell gains no formatting.
std::vector<Want> foreign_wants() {
  std::vector<Want> w;
  XlsxCellStyle header;
  header.bold = true;
  header.bg = "#FFFF00";
  header.border = "thin";
  header.align = "center";
  auto with_format = [](const char* f) {
    XlsxCellStyle s;
    s.format = f;
    return s;
  };
  XlsxCellStyle red;
  red.italic = true;
  red.fg = "#FF0000";
  XlsxCellStyle right;
  right.align = "right";
  XlsxCellStyle green;
  green.bg = "#00B050";
  green.border = "medium";
  w.push_back({"A1", header, "Voce"});
  w.push_back({"B1", header, "Importo"});
  w.push_back({"A2", {}, "Ricavi"});
  w.push_back({"B2", with_format("number"), "1,250.00"});  // #,##0.00
  w.push_back({"C2", with_format("percent"), "31.27%"});   // 0.00%
  w.push_back({"D2", with_format("currency"), "\u20AC1,234.50"});
  w.push_back({"E2", with_format("date"), "31/01/2024"});  // dd/mm/yyyy
  w.push_back({"F2", red, "rosso"});
  w.push_back({"G2", right, "a capo e a destra"});
  w.push_back({"H2", green, "7"});
  w.push_back({"A3", with_format("time"), "14:30:00"});
  return w;
}

TEST(XlsxStylesInterop, ForeignFormattingSurvivesTheExchange) {
  const Dirs d = dirs();
  if (const std::string missing = missing_programs(d); !missing.empty())
    TAVRO_SKIP_OR_FAIL() << "missing:" << missing;
  const fs::path made = d.work / "made";
  int status = 0;
  run("cd " + quote(d.interop) + " && node xlsx_styles.mjs make " + quote(made) + " 2>&1", &status);
  ASSERT_EQ(status, 0);
  // The origin label also names the output file and selects the exceptions for fonts and for B2
  // below, so renaming one changes what is expected.
  std::vector<std::pair<std::string, fs::path>> origins = {
      {"exceljs", made / "exceljs_styled.xlsx"}};
  // LibreOffice writes the same workbook again with its own style sheet.
  const fs::path lo = made / "libreoffice";
  // The conversion keeps the input's file name, so it needs a folder of its own to leave the
  // exceljs workbook in place.
  fs::create_directories(lo);
  const std::string lo_output =
      run("soffice -env:UserInstallation=file://" + (d.work / "lo_profile").string() +
              " --headless --norestore --convert-to xlsx --outdir " + quote(lo) + " " +
              quote(made / "exceljs_styled.xlsx") + " 2>&1",
          &status);
  ASSERT_EQ(status, 0) << lo_output;
  origins.emplace_back("LibreOffice", lo / "exceljs_styled.xlsx");
  std::vector<std::pair<fs::path, XlsxWorkbook>> ours;
  for (const auto& [origin, file] : origins) {
    SCOPED_TRACE(origin);
    auto wb = parse_xlsx_bytes(read_file(file), file.filename().string());
    ASSERT_TRUE(wb) << wb.error();
    // A reference into wb, still used after the package is built and read back, so wb must not be
    // moved from before that.
    const auto& cells = wb->sheets.at(0).cells;
    for (const auto& want : foreign_wants()) {
      auto it = cells.find(want.ref);
      ASSERT_NE(it, cells.end()) << want.ref;
      // The format's code and the file's own cell format travel beside
      // the fields the wants name.
      XlsxCellStyle got = it->second.style.get();
      got.format_code.reset();
      got.kept_style.reset();
      // exceljs's bold and italic fonts name no face; LibreOffice writes
      // them again with the face it took for them, which is not the
      // workbook's default one.
      XlsxCellStyle wanted = want.style;
      if (origin == "LibreOffice" && (wanted.bold || wanted.italic)) wanted.font = "Cambria";
      EXPECT_EQ(got, wanted) << want.ref;
      // exceljs writes B2's code as the built-in one that stands for the
      // number kind, which shows no decimals; LibreOffice writes the code.
      const bool kind_only = origin == "exceljs" && std::string_view(want.ref) == "B2";
      EXPECT_EQ(it->second.display, kind_only ? "1,250" : want.display) << want.ref;
    }
    auto bytes = build_xlsx_bytes(*wb);
    ASSERT_TRUE(bytes) << bytes.error();
    const fs::path out = d.work / ("again_" + origin + ".xlsx");
    std::ofstream(out, std::ios::binary) << *bytes;
    auto back = parse_xlsx_bytes(*bytes, out.filename().string());
    ASSERT_TRUE(back);
    // Compares the whole cell map, so cells that foreign_wants does not list must survive our
    // writing and reading too.
    EXPECT_EQ(back->sheets.at(0).cells, cells);
    ours.emplace_back(out, std::move(*back));
  }
  expect_packages_seen(d, ours);
}

TEST(XlsxStylesInterop, OurFormattingIsSeenElsewhere) {
  const Dirs d = dirs();
  if (const std::string missing = missing_programs(d); !missing.empty())
    TAVRO_SKIP_OR_FAIL() << "missing:" << missing;
  XlsxWorkbook wb;
  wb.title = "ours_styled.xlsx";
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Stili";
  // The display is copied before raw is moved; in the other order it would be empty. Both hold the
  // unformatted text, and the formatted text first appears when the package is read back.
  auto put = [&](const char* ref, std::string raw, XlsxCellStyle st) {
    XlsxCell c;
    c.display = raw;
    c.raw = std::move(raw);
    c.style = std::move(st);
    s.cells[ref] = std::move(c);
  };
  XlsxCellStyle title;
  title.bold = true;
  title.italic = true;
  title.bg = "#FFFF00";
  title.fg = "#FF0000";
  title.align = "center";
  title.border = "thin";
  put("A1", "Titolo", title);
  const char* formats[] = {"number", "percent", "currency", "date", "time", "datetime"};
  const char* values[] = {"1250", "0.2512", "-1234.5", "45322", "0.6041666666666666", "45322.75"};
  // Fills A2 to F2, one format each: i = 2 gives C2 with "currency" and "-1234.5". The last three
  // values are serial dates, where 45322 is 31 January 2024 and the fraction is the part of the
  // day, so 45322.75 is 18:00 on that day.
  for (int i = 0; i < 6; ++i) {
    XlsxCellStyle st;
    st.format = formats[i];
    put((std::string(1, static_cast<char>('A' + i)) + "2").c_str(), values[i], st);
  }
  XlsxCellStyle left, right, medium, checked, bounded;
  left.align = "left";
  right.align = "right";
  medium.border = "medium";
  medium.fg = "#0000FF";
  checked.validation_list = std::vector<std::string>{"S\u00EC", "No"};
  checked.note = "una nota";
  bounded.validation_min = 0;
  bounded.validation_max = 10;
  bounded.italic = true;
  put("A3", "sinistra", left);
  put("B3", "destra", right);
  put("C3", "7", medium);
  put("D3", "S\u00EC", checked);
  put("E3", "5", bounded);
  wb.sheets.push_back(std::move(s));

  auto bytes = build_xlsx_bytes(wb);
  ASSERT_TRUE(bytes) << bytes.error();
  const fs::path out = d.work / "ours_styled.xlsx";
  std::ofstream(out, std::ios::binary) << *bytes;
  auto back = parse_xlsx_bytes(*bytes, out.filename().string());
  ASSERT_TRUE(back);
  // Only styles are compared with the input, because reading back turns the raw display into the
  // formatted one.
  for (const auto& [ref, cell] : wb.sheets[0].cells) {
    EXPECT_EQ(back->sheets[0].cells.at(ref).style.get(), cell.style.get()) << ref;
  }
  EXPECT_EQ(back->sheets[0].cells.at("C2").display, "-\u20AC1,234.50");
  EXPECT_EQ(back->sheets[0].cells.at("F2").display, "2024-01-31 18:00:00");
  std::vector<std::pair<fs::path, XlsxWorkbook>> ours;
  // The workbook read back is passed on, not wb: its displays are formatted, as the other programs
  // show them, while C2 in wb still says "-1234.5".
  ours.emplace_back(out, *back);
  expect_packages_seen(d, ours);

  // The drop-down and the bounds are data validations there too.
  auto node = run_json("cd " + quote(d.interop) + " && node xlsx_styles.mjs read " + quote(out));
  ASSERT_TRUE(node);
  const json::Value* v = node->get("ours_styled.xlsx")->get("exceljs")->get("validations");
  ASSERT_NE(v, nullptr);
  ASSERT_NE(v->get("D3"), nullptr) << json::to_string(*v);
  // Only the kind of each validation is checked in exceljs, not the options or the bounds. The
  // numeric limits of E3 are expected as type "decimal".
  EXPECT_EQ(text_of(v->get("D3")->get("type")), "list");
  ASSERT_NE(v->get("E3"), nullptr) << json::to_string(*v);
  EXPECT_EQ(text_of(v->get("E3")->get("type")), "decimal");
}

}  // namespace
}  // namespace tavro::xlsx
