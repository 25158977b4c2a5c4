// Interop with other programs: decks made by pptxgenjs and re-saved by
// LibreOffice import with their titles, texts, tables, pictures and notes;
// every deck we write converts with LibreOffice to a PDF with one page per
// slide that holds the slide texts. A test whose program is missing skips
// outside CI and fails in CI.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "core/util/unicode.h"
#include "core/util/zip.h"
#include "deck/deck_test_util.h"
#include "support/command.h"
#include "support/files.h"
#include "support/outside_tools.h"

namespace tavro::pptx {

using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

using test_support::env_or;

using test_support::have_program;

using test_support::quote;

using test_support::squash;

// The programs are probed while the struct is built, and members are initialised in the order they
// are declared. source has to stay above node, because the check for node packages builds its path
// from source.
struct Tools {
  fs::path source = env_or("TAVRO_TEST_SOURCE_DIR", TAVRO_FALLBACK_SOURCE_DIR);
  fs::path work = env_or("TAVRO_TEST_WORK_DIR", TAVRO_FALLBACK_WORK_DIR);
  bool node =
      test_support::have_node_packages(source / "tests/interop/node_modules", {"pptxgenjs"});
  bool office = have_program("soffice");
  bool pdftotext = have_program("pdftotext");
};

// The static is built on the first call, so the searches for node, soffice and pdftotext run once
// per process and the tests get the same answers.
const Tools& tools() {
  static const Tools t;
  return t;
}

// One LibreOffice start converts every file given.
bool soffice_convert(const std::string& format, const std::vector<fs::path>& files,
                     const fs::path& out_dir) {
  // The callers pass folders below the work folder, so this also makes sure the work folder exists
  // before the shell opens the log file in it.
  fs::create_directories(out_dir);
  // A profile of its own keeps the run apart from a LibreOffice the user may have open, which
  // would otherwise take over the command or hold the lock on the shared profile.
  const fs::path profile = tools().work / "lo_profile";
  // A hung conversion is ended after 300 seconds; timeout then exits with a status other than
  // zero, so the caller sees it as a failed conversion.
  std::string cmd = "timeout 300 soffice -env:UserInstallation=file://" + profile.string() +
                    " --headless --norestore --convert-to " + format + " --outdir " +
                    quote(out_dir.string());
  for (const auto& f : files) cmd += " " + quote(f.string());
  // The log is named after the target format, so a later conversion to the same format overwrites
  // it: after a failure it holds the output of the last run only.
  cmd += " >" + quote((tools().work / ("soffice_" + format + ".log")).string()) + " 2>&1";
  // True speaks for the exit status alone. The PDF tests therefore check themselves that each
  // expected file is there.
  return std::system(cmd.c_str()) == 0;
}

// The pptxgenjs deck and its LibreOffice re-save, made once.
struct ForeignDecks {
  // An empty path in this struct means that the deck was not made. The tests assert on that, so a
  // failed script or conversion is not taken for a missing program.
  fs::path pptxgenjs;
  fs::path libreoffice;
  fs::path tables;              // tables, lists and empty shapes by pptxgenjs
  fs::path tables_libreoffice;  // its LibreOffice re-save
  // What the fixture script says the deck holds, read from its expected.json. The pptxgenjs deck
  // and its LibreOffice re-save are both held to this one value.
  json::Value expected;
};

// Runs the node script and at most one LibreOffice conversion on the first call; later calls get
// the stored result, also when it is a failure. It does not look for node itself, so a test has to
// check tools().node before calling it.
const ForeignDecks& foreign_decks() {
  static const ForeignDecks decks = [] {
    ForeignDecks d;
    const fs::path dir = tools().work / "foreign";
    // Clearing the folder first means a deck left by an earlier run cannot stand in for one that
    // this run failed to make.
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string cmd = "cd " + quote((tools().source / "tests/interop").string()) +
                            " && node make_pptx_fixtures.mjs " + quote(dir.string()) + " >" +
                            quote((dir / "node.log").string()) + " 2>&1";
    // Returns with all four paths empty, which the callers report as a fixture that was not made.
    if (std::system(cmd.c_str()) != 0) return d;
    d.pptxgenjs = dir / "pptxgenjs_deck.pptx";
    auto expected = json::parse(read_file(dir / "expected.json"));
    if (expected) d.expected = *expected;
    d.tables = dir / "pptxgenjs_tables.pptx";
    // The re-saves keep the file names of their sources, so they go into a folder of their own; in
    // the same folder they would replace the pptxgenjs originals. Without LibreOffice, or when the
    // conversion fails, both re-save paths stay empty.
    if (tools().office && soffice_convert("pptx", {d.pptxgenjs, d.tables}, dir / "lo")) {
      d.libreoffice = dir / "lo" / "pptxgenjs_deck.pptx";
      d.tables_libreoffice = dir / "lo" / "pptxgenjs_tables.pptx";
    }
    return d;
  }();
  return decks;
}

// Joins text and subtext with a line break after each, so a one-line search text cannot match
// across the end of one element and the start of the next. Table cells and list items are not
// included; the table check compares those separately.
std::string all_texts(const PptxSlide& slide) {
  std::string out;
  for (const auto& e : slide.elements) {
    out += e.text + "\n";
    if (e.subtext) out += *e.subtext + "\n";
  }
  return out;
}

// An ASSERT in here leaves only this function, not the test that called it. The slide count is
// asserted before the loop because the loop indexes both slide lists with the same number.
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
    // The notes only have to contain the expected text, while the title above has to equal it.
    EXPECT_NE(got.notes.find(*want.get("notes")->if_string()), std::string::npos) << got.notes;
    // The keys texts, table and picture are optional for a slide; one that is absent asks for no
    // check.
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
      // The whole grid has to be equal, with the same rows, the same cells per row and the same
      // order. An element without rows holds an empty optional, which does not equal any grid.
      for (const auto& e : got.elements) found |= e.kind == "table" && e.table_rows == rows;
      EXPECT_TRUE(found) << "no table with the expected rows";
    }
    if (want.get("picture")) {
      bool found = false;
      for (const auto& e : got.elements) {
        found |=
            e.kind == "image" && e.image_url && e.image_url->starts_with("data:image/png;base64,");
      }
      EXPECT_TRUE(found) << "no picture";
    }
  }
}

TEST(PptxInterop, PptxgenjsDeckImports) {
  // This check has to come before foreign_decks(), which would otherwise run the script without
  // node and store the failure for the tests that follow.
  if (!tools().node) TAVRO_SKIP_OR_FAIL() << "node or pptxgenjs not available";
  const auto& decks = foreign_decks();
  ASSERT_FALSE(decks.pptxgenjs.empty()) << "pptxgenjs fixture was not made";
  expect_foreign_deck(decks.pptxgenjs, decks.expected);
}

TEST(PptxInterop, LibreOfficeDeckImports) {
  if (!tools().node) TAVRO_SKIP_OR_FAIL() << "node or pptxgenjs not available";
  if (!tools().office) TAVRO_SKIP_OR_FAIL() << "LibreOffice not available";
  const auto& decks = foreign_decks();
  // LibreOffice is known to be installed at this point, so an empty path means the conversion
  // failed, and that is a failure rather than a skip.
  ASSERT_FALSE(decks.libreoffice.empty()) << "LibreOffice did not re-save the deck";
  expect_foreign_deck(decks.libreoffice, decks.expected);
}

// --- Our decks in LibreOffice --------------------------------------------------------

// Named after its kind.
PptxElement element(std::string kind, std::string text, double x, double y, double w, double h) {
  return deck::testing::element(kind, kind, std::move(text), x, y, w, h);
}

// The deck mixes kinds, shapes, transitions and a slide without elements so that one conversion
// covers many paths of the writer. The texts differ from each other, so a text missing from the
// PDF can be traced to its element.
PptxPresentation every_kind_deck() {
  PptxPresentation p;
  p.title = "every_kind";
  p.author = "Interop";
  p.engine = "test";
  // The length 69 is passed because the bytes contain zeros: without it the string would end at
  // the first zero and the picture would be cut short. It has to be changed together with the
  // bytes.
  const std::string png = base64_encode(
      std::string("\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01"
                  "\x00\x00\x00\x01\x08\x02"
                  "\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
                  "\xc0\x00\x00\x03\x01\x01"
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
  // The line has no text, so expected_texts asks for nothing on its behalf; it is here to put an
  // arrow through the conversion.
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

  // An empty slide still has to give a page: the PDF test expects three pages for this deck, and a
  // dropped slide would break the count.
  PptxSlide s3;  // no elements
  s3.id = "slide-3";
  p.slides = {s1, s2, s3};
  return p;
}

// Texts a slide must show: what the writer puts into text shapes.
std::vector<std::string> expected_texts(const PptxSlide& slide) {
  // The order of the branches matters: an element with rows gives its cells, one with items gives
  // its items, and only the others give text and subtext. The table's own text "t" and the list's
  // "l" are thus not looked for. An image without a URL falls through to the text branch, while
  // one with a URL is skipped along with the charts.
  std::vector<std::string> out;
  for (const auto& e : slide.elements) {
    if (e.kind == "chart" || (e.kind == "image" && e.image_url)) continue;
    if (e.table_rows) {
      for (const auto& row : *e.table_rows) {
        for (const auto& cell : row) {
          if (!cell.empty()) out.push_back(cell);
        }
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
  if (!tools().office || !tools().pdftotext)
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or pdftotext not available";
  const fs::path dir = tools().work / "ours";
  // Old PDFs have to go, or the later check that each PDF exists could pass on a file from an
  // earlier run.
  fs::remove_all(dir);
  fs::create_directories(dir);

  std::vector<std::pair<std::string, PptxPresentation>> decks;
  auto sample = create_sample_pptx();
  ASSERT_TRUE(sample);
  decks.emplace_back("sample", sample->presentation);
  decks.emplace_back("every_kind", every_kind_deck());
  // Without node this deck is left out and the other two are still checked; the skip is reported
  // at the end of the test.
  if (tools().node) {
    // A foreign deck read and written again, with its carried master.
    ASSERT_FALSE(foreign_decks().pptxgenjs.empty()) << "pptxgenjs fixture was not made";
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
    ASSERT_EQ(
        std::system(
            ("pdftotext -enc UTF-8 " + quote(pdf.string()) + " " + quote(txt.string())).c_str()),
        0);
    const std::string text = read_file(txt);
    // pdftotext ends every page with a form feed.
    std::vector<std::string> pages(1);
    // Splits the text into pages: "A\fB\f" gives "A", "B" and an empty third entry, because each
    // form feed opens a new page.
    for (char c : text) {
      if (c == '\f')
        pages.emplace_back();
      else
        pages.back() += c;
    }
    // Drops the entry opened by the last form feed, so that two form feeds count as two pages. The
    // list starts with one entry, so there is one to remove even when the text is empty.
    pages.pop_back();
    ASSERT_EQ(pages.size(), deck.slides.size());
    for (size_t i = 0; i < deck.slides.size(); ++i) {
      // Page and wanted text both go through squash, so they are compared in the same form. The
      // match is by substring: it shows that the text is on the right page, not where it stands.
      const std::string page = squash(pages[i]);
      for (const auto& want : expected_texts(deck.slides[i])) {
        EXPECT_NE(page.find(squash(want)), std::string::npos)
            << "slide " << i + 1 << " lacks \"" << want << "\" in: " << page;
      }
    }
  }
  // Placed last so that the decks that need no node have been checked before the test reports
  // itself as incomplete.
  if (!tools().node)
    TAVRO_SKIP_OR_FAIL()
        << "the re-exported pptxgenjs deck was left out: node or pptxgenjs not available";
}

// --- Tables and lists of other programs ------------------------------------------------

using Rows = std::vector<std::vector<std::string>>;

// Returns the element of this kind that follows skip others of the same kind, or null when there
// are too few. The count goes down only on a match of the kind, because && stops before it
// otherwise: with skip 1 the first list lowers it to 0 and the second is returned. The pointer
// leads into the slide and is good only while the slide's elements stay as they are.
const PptxElement* find_kind(const PptxSlide& slide, std::string_view kind, size_t skip = 0) {
  for (const auto& e : slide.elements) {
    if (e.kind == kind && skip-- == 0) return &e;
  }
  return nullptr;
}

// What the generated deck of tables and lists holds, read by us.
void expect_tables_deck(const PptxPresentation& deck) {
  // Used for the pptxgenjs deck, its LibreOffice re-save, our own export read back and
  // LibreOffice's re-save of that export, so an expectation changed here changes for all four.
  ASSERT_EQ(deck.slides.size(), 2u);
  const PptxSlide& s1 = deck.slides[0];
  const PptxElement* table = find_kind(s1, "table");
  ASSERT_TRUE(table) << json::to_json(s1);
  // The merged cell leaves its covered cell empty, so every row keeps five.
  EXPECT_EQ(table->table_rows, (Rows{{"Region", "Q1", "Q2", "Q3", "Total"},
                                     {"North", "10", "11", "12", "33"},
                                     {"Southwest", "", "21", "22", "43"},
                                     {"East", "5", "6", "7", "18"},
                                     {"Sum", "36", "38", "41", "115"}}));
  ASSERT_FALSE(s1.elements.empty());
  // The title has to be the first element, so this also checks that the order of the shapes is
  // kept.
  EXPECT_EQ(s1.elements[0].text, "Quarterly Regions");
  EXPECT_EQ(s1.elements[0].align, "center");

  const PptxSlide& s2 = deck.slides[1];
  const PptxElement* bullets = find_kind(s2, "list");
  const PptxElement* numbers = find_kind(s2, "list", 1);
  ASSERT_TRUE(bullets && numbers) << json::to_json(s2);
  EXPECT_EQ(bullets->list_items,
            (std::vector<std::string>{"Alpha point", "Beta detail", "Gamma point"}));
  EXPECT_EQ(bullets->list_kind, "bullet");
  // Levels count from 0, one for each item in the same order: only "Beta detail" is indented, by
  // one step.
  EXPECT_EQ(bullets->list_levels, (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(numbers->list_items, (std::vector<std::string>{"First step", "Second step"}));
  EXPECT_EQ(numbers->list_kind, "number");
  // Empty placeholders and bare boxes are left out; a painted box stays with
  // no text; no shape name becomes text.
  bool painted = false;
  for (const auto& slide : deck.slides) {
    for (const auto& e : slide.elements) {
      SCOPED_TRACE(json::to_json(e));
      for (std::string_view name :
           {"Text ", "Shape ", "Chart ", "Table ", "Rectangle", "PlaceHolder"}) {
        // These are beginnings of shape names. A text that starts with one would mean the reader
        // had taken a shape's name for its content.
        EXPECT_FALSE(e.text.starts_with(name));
      }
      // Charts, tables and lists keep their content in other fields, so an empty text is allowed
      // for them.
      if (e.kind != "chart" && e.kind != "table" && e.kind != "list") {
        EXPECT_TRUE(!e.text.empty() || e.bg) << "an empty element that paints nothing";
      }
      // The colour is compared in upper case, so the case of the hex digits does not matter. One
      // such box on either slide is enough.
      painted |= e.bg && ascii_upper(*e.bg) == "#336699" && e.text.empty();
    }
  }
  EXPECT_TRUE(painted) << "the filled rectangle is missing";
}

TEST(PptxInterop, ForeignTablesAndListsImport) {
  if (!tools().node) TAVRO_SKIP_OR_FAIL() << "node or pptxgenjs not available";
  const auto& decks = foreign_decks();
  ASSERT_FALSE(decks.tables.empty());
  if (tools().office) {
    // With LibreOffice present an empty path fails here, so the loop below passes over a file only
    // when LibreOffice is absent.
    ASSERT_FALSE(decks.tables_libreoffice.empty()) << "LibreOffice did not re-save the deck";
  }
  for (const fs::path& file : {decks.tables, decks.tables_libreoffice}) {
    if (file.empty()) continue;  // LibreOffice absent, said below
    SCOPED_TRACE(file.string());
    auto deck = parse_pptx_bytes(read_file(file), "tables.pptx");
    ASSERT_TRUE(deck) << deck.error();
    expect_tables_deck(*deck);
  }
  if (!tools().office)
    TAVRO_SKIP_OR_FAIL() << "LibreOffice's re-save was left out: LibreOffice not available";
}

// Moves on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa". The tags searched for here cannot overlap themselves.
size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// Every table frame of our slides has its grid and rows, and every paragraph
// of a list shape its bullet or number.
void expect_drawn_structures(const std::string& package) {
  // Works on the raw XML of the saved package, so it does not depend on our reader understanding
  // what our writer wrote.
  auto archive = zip::Archive::open(package);
  ASSERT_TRUE(archive);
  size_t tables = 0, list_paragraphs = 0;
  for (size_t i = 0; i < archive->size(); ++i) {
    const std::string& name = archive->entry(i).name;
    // The prefix takes the slide parts only; layouts, masters and the slides' relationship files
    // under ppt/slides/_rels do not match.
    if (!name.starts_with("ppt/slides/slide")) continue;
    auto xml = archive->read(i);
    ASSERT_TRUE(xml);
    for (size_t at = xml->find("<a:tbl>"); at != std::string::npos;
         at = xml->find("<a:tbl>", at + 1)) {
      const std::string table = xml->substr(at, xml->find("</a:tbl>", at) - at);
      // The space after the tag name keeps longer tag names from matching, and counts only tags
      // that carry attributes.
      const size_t columns = count_of(table, "<a:gridCol ");
      const size_t rows = count_of(table, "<a:tr ");
      EXPECT_GT(columns, 0u) << name;
      EXPECT_GT(rows, 0u) << name;
      // Each place of the grid needs a plain cell of its own: 5 columns and 5 rows ask for 25. A
      // cell tag with attributes, as a merged cell would have, is not counted and makes this fail.
      EXPECT_EQ(count_of(table, "<a:tc>"), columns * rows) << name;
      ++tables;
    }
    for (size_t at = xml->find("kind=list"); at != std::string::npos;
         at = xml->find("kind=list", at + 1)) {
      // The piece runs from the writer's mark to the end of that shape, so only paragraphs that
      // come after the mark are counted.
      const std::string shape = xml->substr(at, xml->find("</p:sp>", at) - at);
      const size_t paragraphs = count_of(shape, "<a:p>");
      // A paragraph has either a bullet or a number, so the two counts together have to equal the
      // paragraphs.
      EXPECT_EQ(count_of(shape, "<a:buChar ") + count_of(shape, "<a:buAutoNum "), paragraphs)
          << name;
      list_paragraphs += paragraphs;
    }
  }
  EXPECT_EQ(tables, 1u);
  // Three bullet items and two numbered steps. The fixed totals also catch the case where the tags
  // or the mark are not found at all and the loops above check nothing.
  EXPECT_EQ(list_paragraphs, 5u);
}

// With layout set, pdftotext keeps the words at their place across the page, which the column
// check needs. Each mode writes a file of its own, such as tables.pdf.txt and
// tables.pdf.layout.txt. A failed run gives an empty string.
std::string pdf_text(const fs::path& pdf, bool layout) {
  const fs::path txt = pdf.string() + (layout ? ".layout.txt" : ".txt");
  const std::string cmd = std::string("pdftotext -enc UTF-8 ") + (layout ? "-layout " : "") +
                          quote(pdf.string()) + " " + quote(txt.string());
  if (std::system(cmd.c_str()) != 0) return "";
  return read_file(txt);
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  // The added space ends the last word; without it a text that does not end in white space would
  // lose that word.
  for (char c : std::string(text) + " ") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r') {
      if (!word.empty()) out.push_back(std::move(word));
      // A moved-from string has no defined content, so it is cleared before the next word is
      // collected.
      word.clear();
    } else {
      word += c;
    }
  }
  return out;
}

// The deck without what it kept of its file: every element in this
// writer's own form, as after the user changed it.
PptxPresentation in_own_form(PptxPresentation deck) {
  // The deck is taken by value, so the caller's copy keeps its data. What was kept has to go at
  // all three levels, deck, slide and element, for the whole deck to be written anew.
  deck.kept.reset();
  for (auto& slide : deck.slides) {
    slide.kept.reset();
    for (auto& e : slide.elements) e.kept.reset();
  }
  return deck;
}

// Our own form of the foreign deck (what we write for tables and lists the
// user changed), as LibreOffice shows it: the table in its columns, the
// lists with their marks, and not a word the original lacks.
TEST(PptxInterop, ForeignTablesAndListsExport) {
  if (!tools().node) TAVRO_SKIP_OR_FAIL() << "node or pptxgenjs not available";
  if (!tools().office || !tools().pdftotext)
    TAVRO_SKIP_OR_FAIL() << "LibreOffice or pdftotext not available";
  const auto& decks = foreign_decks();
  ASSERT_FALSE(decks.tables.empty());
  ASSERT_FALSE(decks.tables_libreoffice.empty()) << "LibreOffice did not re-save the deck";
  const fs::path dir = tools().work / "tables_export";
  fs::remove_all(dir);
  fs::create_directories(dir / "original");
  fs::copy_file(decks.tables, dir / "original" / "tables.pptx");
  // The original stands first and serves as the reference; the loops over our own files start at
  // the second entry.
  std::vector<fs::path> files = {dir / "original" / "tables.pptx"};
  const std::pair<const char*, fs::path> sources[] = {
      {"ours_from_pptxgenjs", decks.tables}, {"ours_from_libreoffice", decks.tables_libreoffice}};
  for (const auto& [name, source] : sources) {
    if (source.empty()) continue;
    auto deck = parse_pptx_bytes(read_file(source), "tables.pptx");
    ASSERT_TRUE(deck) << deck.error();
    // Removing what was kept is the point of this test: it makes the writer draw the tables and
    // lists itself.
    auto bytes = build_pptx_bytes(in_own_form(*deck));
    ASSERT_TRUE(bytes) << bytes.error();
    // Our own reader finds the same deck in what we wrote.
    auto again = parse_pptx_bytes(*bytes, "tables.pptx");
    ASSERT_TRUE(again);
    expect_tables_deck(*again);
    expect_drawn_structures(*bytes);
    files.push_back(dir / (std::string(name) + ".pptx"));
    write_file(files.back(), *bytes);
  }
  ASSERT_TRUE(soffice_convert("pdf", files, dir / "pdf"));
  // What LibreOffice keeps when it saves our deck again: the table as a
  // table, the lists with their marks and levels, the centred title.
  const std::vector<fs::path> ours(files.begin() + 1, files.end());
  // The file names stay the same, so the re-saves go into a separate folder and leave our own
  // files in place.
  ASSERT_TRUE(soffice_convert("pptx", ours, dir / "resaved"));
  for (const auto& file : ours) {
    SCOPED_TRACE("LibreOffice re-save of " + file.string());
    auto deck = parse_pptx_bytes(read_file(dir / "resaved" / file.filename()), "tables.pptx");
    ASSERT_TRUE(deck) << deck.error();
    expect_tables_deck(*deck);
  }
  const std::vector<std::string> original = words(pdf_text(dir / "pdf" / "tables.pdf", false));
  // pdf_text gives an empty string on failure, and an empty reference would make every word below
  // look invented.
  ASSERT_FALSE(original.empty());
  for (size_t i = 1; i < files.size(); ++i) {
    const fs::path pdf = dir / "pdf" / (files[i].stem().string() + ".pdf");
    SCOPED_TRACE(pdf.string());
    ASSERT_TRUE(fs::exists(pdf));
    const std::string layout = pdf_text(pdf, true);
    // A table flattened into text lines with bars between the cells would show up here.
    EXPECT_EQ(layout.find(" | "), std::string::npos) << layout;
    // The header cells stand on one line, each right of the one before.
    const size_t line_start = layout.rfind('\n', layout.find("Region ")) + 1;
    const std::string line = layout.substr(line_start, layout.find('\n', line_start) - line_start);
    size_t at = 0;
    for (const char* cell : {"Region", "Q1", "Q2", "Q3", "Total"}) {
      const size_t found = line.find(cell, at);
      EXPECT_NE(found, std::string::npos) << cell << " not in its column: " << line;
      // The next search starts after this hit, which enforces the order from left to right. When a
      // cell is missing the position stays, so the cells after it are still checked.
      if (found != std::string::npos) at = found + 1;
    }
    EXPECT_NE(squash(layout).find("Sum 36 38 41 115"), std::string::npos) << layout;
    for (const char* item : {"\xE2\x80\xA2 Alpha point", "\xE2\x80\xA2 Beta detail",
                             "1. First step", "2. Second step"}) {
      EXPECT_NE(squash(layout).find(item), std::string::npos) << item << " in: " << layout;
    }
    // Not a word the original deck does not show.
    for (const auto& w : words(pdf_text(pdf, false))) {
      if (w == "\xE2\x80\xA2" || w == "1." || w == "2.") continue;  // list marks
      // Only the presence of a word is checked, not how often it occurs, so a word shown twice
      // instead of once is not noticed here.
      EXPECT_NE(std::find(original.begin(), original.end(), w), original.end())
          << "invented word: " << w;
    }
  }
}

}  // namespace
}  // namespace tavro::pptx
