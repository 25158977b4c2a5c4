// Interop with other programs: decks made by pptxgenjs and re-saved by
// LibreOffice import with their titles, texts, tables, pictures and notes;
// every deck we write converts with LibreOffice to a PDF with one page per
// slide that holds the slide texts. Skips when node or LibreOffice is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"

namespace tavro::pptx {
namespace {

namespace fs = std::filesystem;

std::string env_or(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

bool has_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& data) {
  std::ofstream out(p, std::ios::binary);
  out << data;
}

// White space runs collapsed to one space, so wrapped lines compare whole.
std::string squash(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

struct Tools {
  fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  fs::path work = env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR);
  bool node = has_tool("node") && fs::exists(source / "tests/interop/node_modules/pptxgenjs");
  bool office = has_tool("soffice");
  bool pdftotext = has_tool("pdftotext");
};

const Tools& tools() {
  static const Tools t;
  return t;
}

// One LibreOffice start converts every file given.
bool soffice_convert(const std::string& format, const std::vector<fs::path>& files, const fs::path& out_dir) {
  fs::create_directories(out_dir);
  const fs::path profile = tools().work / "lo_profile";
  std::string cmd = "timeout 300 soffice -env:UserInstallation=file://" + profile.string() +
                    " --headless --norestore --convert-to " + format + " --outdir " + quote(out_dir.string());
  for (const auto& f : files) cmd += " " + quote(f.string());
  cmd += " >" + quote((tools().work / ("soffice_" + format + ".log")).string()) + " 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// The pptxgenjs deck and its LibreOffice re-save, made once.
struct ForeignDecks {
  fs::path pptxgenjs;
  fs::path libreoffice;
  json::Value expected;
};

const ForeignDecks& foreign_decks() {
  static const ForeignDecks decks = [] {
    ForeignDecks d;
    const fs::path dir = tools().work / "foreign";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string cmd = "cd " + quote((tools().source / "tests/interop").string()) +
                            " && node make_pptx_fixtures.mjs " + quote(dir.string()) + " >" +
                            quote((dir / "node.log").string()) + " 2>&1";
    if (std::system(cmd.c_str()) != 0) return d;
    d.pptxgenjs = dir / "pptxgenjs_deck.pptx";
    auto expected = json::parse(read_file(dir / "expected.json"));
    if (expected) d.expected = *expected;
    if (tools().office && soffice_convert("pptx", {d.pptxgenjs}, dir / "lo")) {
      d.libreoffice = dir / "lo" / "pptxgenjs_deck.pptx";
    }
    return d;
  }();
  return decks;
}

std::string all_texts(const PptxSlide& slide) {
  std::string out;
  for (const auto& e : slide.elements) {
    out += e.text + "\n";
    if (e.subtext) out += *e.subtext + "\n";
  }
  return out;
}

void expect_foreign_deck(const fs::path& file, const json::Value& expected) {
  SCOPED_TRACE(file.string());
  auto deck = parse_pptx_bytes(read_file(file), file.filename().string());
  ASSERT_TRUE(deck) << deck.error();
  // The reply writer gives the bytes of the value tree for foreign decks too.
  EXPECT_EQ(json::to_json(*deck), json::to_string(json::to_value(*deck)));
  const auto* slides = expected.get("slides") ? expected.get("slides")->if_array() : nullptr;
  ASSERT_TRUE(slides);
  ASSERT_EQ(deck->slides.size(), slides->size());
  for (size_t i = 0; i < slides->size(); ++i) {
    SCOPED_TRACE(i);
    const json::Value& want = (*slides)[i];
    const PptxSlide& got = deck->slides[i];
    EXPECT_EQ(got.title, *want.get("title")->if_string());
    EXPECT_NE(got.notes.find(*want.get("notes")->if_string()), std::string::npos) << got.notes;
    if (const auto* texts = want.get("texts")) {
      for (const auto& t : *texts->if_array()) {
        EXPECT_NE(all_texts(got).find(*t.if_string()), std::string::npos) << all_texts(got);
      }
    }
    if (const auto* table = want.get("table")) {
      std::vector<std::vector<std::string>> rows;
      for (const auto& row : *table->if_array()) {
        rows.emplace_back();
        for (const auto& cell : *row.if_array()) rows.back().push_back(*cell.if_string());
      }
      bool found = false;
      for (const auto& e : got.elements) found |= e.kind == "table" && e.table_rows == rows;
      EXPECT_TRUE(found) << "no table with the expected rows";
    }
    if (want.get("picture")) {
      bool found = false;
      for (const auto& e : got.elements) {
        found |= e.kind == "image" && e.image_url && e.image_url->starts_with("data:image/png;base64,");
      }
      EXPECT_TRUE(found) << "no picture";
    }
  }
}

TEST(PptxInterop, PptxgenjsDeckImports) {
  if (!tools().node) GTEST_SKIP() << "node or pptxgenjs not available";
  const auto& decks = foreign_decks();
  ASSERT_FALSE(decks.pptxgenjs.empty()) << "pptxgenjs fixture was not made";
  expect_foreign_deck(decks.pptxgenjs, decks.expected);
}

TEST(PptxInterop, LibreOfficeDeckImports) {
  if (!tools().node) GTEST_SKIP() << "node or pptxgenjs not available";
  if (!tools().office) GTEST_SKIP() << "LibreOffice not available";
  const auto& decks = foreign_decks();
  ASSERT_FALSE(decks.libreoffice.empty()) << "LibreOffice did not re-save the deck";
  expect_foreign_deck(decks.libreoffice, decks.expected);
}

// --- Our decks in LibreOffice --------------------------------------------------------

PptxElement element(std::string kind, std::string text, double x, double y, double w, double h) {
  PptxElement e;
  e.id = kind;
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  return e;
}

PptxPresentation every_kind_deck() {
  PptxPresentation p;
  p.title = "every_kind";
  p.author = "Interop";
  p.engine = "test";
  const std::string png = base64_encode(std::string(
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00\x01\x08\x02"
      "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x00\x00\x03\x01\x01"
      "\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
      69));
  PptxSlide s1;
  s1.id = "slide-1";
  s1.notes = "First notes";
  s1.bg = "#11100F";
  s1.transition = "push";
  PptxElement heading = element("heading", "Interop Heading", 5, 5, 90, 15);
  heading.shape_type = "pill";
  heading.bg = "#292724";
  PptxElement metric = element("metric", "42", 5, 25, 25, 20);
  metric.subtext = "Answer Label";
  PptxElement badge = element("badge", "Badge Text", 35, 25, 30, 10);
  badge.shape_type = "ellipse";
  PptxElement picture = element("image", "logo", 70, 25, 20, 20);
  picture.image_url = "data:image/png;base64," + png;
  PptxElement line = element("card", "", 5, 50, 90, 1);
  line.shape_type = "arrow-right";
  s1.elements = {heading, metric, badge, picture, line};

  PptxSlide s2;
  s2.id = "slide-2";
  s2.transition = "zoom";
  PptxElement table = element("table", "t", 5, 5, 60, 40);
  table.table_rows = {{"Region", "Sales"}, {"North", "120"}};
  PptxElement list = element("list", "l", 5, 50, 40, 40);
  list.list_items = {{"Alpha item", "Beta item"}};
  PptxElement chart = element("chart", "Sales Chart", 50, 50, 45, 45);
  chart.chart_type = "donut";
  chart.table_rows = {{"A", "1"}, {"B", "2"}};
  s2.elements = {table, list, chart};

  PptxSlide s3;  // no elements
  s3.id = "slide-3";
  p.slides = {s1, s2, s3};
  return p;
}

// Texts a slide must show: what the writer puts into text shapes.
std::vector<std::string> expected_texts(const PptxSlide& slide) {
  std::vector<std::string> out;
  for (const auto& e : slide.elements) {
    if (e.kind == "chart" || (e.kind == "image" && e.image_url)) continue;
    if (e.table_rows) {
      for (const auto& row : *e.table_rows) {
        std::string joined;
        for (size_t c = 0; c < row.size(); ++c) joined += (c ? " | " : "") + row[c];
        out.push_back(joined);
      }
    } else if (e.list_items) {
      for (const auto& item : *e.list_items) out.push_back(item);
    } else {
      if (!e.text.empty()) out.push_back(e.text);
      if (e.subtext && !e.subtext->empty()) out.push_back(*e.subtext);
    }
  }
  return out;
}

TEST(PptxInterop, OurDecksConvertToPdf) {
  if (!tools().office || !tools().pdftotext) GTEST_SKIP() << "LibreOffice or pdftotext not available";
  const fs::path dir = tools().work / "ours";
  fs::remove_all(dir);
  fs::create_directories(dir);

  std::vector<std::pair<std::string, PptxPresentation>> decks;
  auto sample = create_sample_pptx();
  ASSERT_TRUE(sample);
  decks.emplace_back("sample", sample->presentation);
  decks.emplace_back("every_kind", every_kind_deck());
  if (tools().node && !foreign_decks().pptxgenjs.empty()) {
    // A foreign deck read and written again, with its carried master.
    auto foreign = parse_pptx_bytes(read_file(foreign_decks().pptxgenjs), "foreign.pptx");
    ASSERT_TRUE(foreign);
    decks.emplace_back("reexported", *foreign);
  }
  std::vector<fs::path> files;
  for (const auto& [name, deck] : decks) {
    auto bytes = build_pptx_bytes(deck);
    ASSERT_TRUE(bytes) << name << ": " << bytes.error();
    files.push_back(dir / (name + ".pptx"));
    write_file(files.back(), *bytes);
  }
  ASSERT_TRUE(soffice_convert("pdf", files, dir / "pdf"));
  for (const auto& [name, deck] : decks) {
    SCOPED_TRACE(name);
    const fs::path pdf = dir / "pdf" / (name + ".pdf");
    ASSERT_TRUE(fs::exists(pdf)) << "no PDF";
    const fs::path txt = dir / "pdf" / (name + ".txt");
    ASSERT_EQ(std::system(("pdftotext -enc UTF-8 " + quote(pdf.string()) + " " + quote(txt.string())).c_str()), 0);
    const std::string text = read_file(txt);
    // pdftotext ends every page with a form feed.
    std::vector<std::string> pages(1);
    for (char c : text) {
      if (c == '\f') pages.emplace_back();
      else pages.back() += c;
    }
    pages.pop_back();
    ASSERT_EQ(pages.size(), deck.slides.size());
    for (size_t i = 0; i < deck.slides.size(); ++i) {
      const std::string page = squash(pages[i]);
      for (const auto& want : expected_texts(deck.slides[i])) {
        EXPECT_NE(page.find(squash(want)), std::string::npos) << "slide " << i + 1 << " lacks \"" << want
                                                                << "\" in: " << page;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::pptx
