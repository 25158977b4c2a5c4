// ODP reader and writer: the fixed styles part, frames in centimetres, the
// reading rules, round trips and hostile packages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/odp/odp.h"
#include "core/util/base64.h"
#include "deck/deck_test_util.h"
#include "odf/odf_test_support.h"

namespace tavro::odf {
namespace {

using namespace testing;
using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

using deck::testing::element;

// Wraps page markup in a content part so that a test states only its pages. The prefix k is bound
// to the URI that the writer declares as tavro, so k:kind in a body and tavro:kind in a written
// file name the same private attribute. Bodies below also use style:, fo:, table: and xlink:,
// which are not declared here, so those tests need a reader that accepts undeclared prefixes.
std::string odp_content(std::string_view body) {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
         "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
         "xmlns:k=\"urn:quenmar:tavro:odf:1.0\"><office:body><office:presentation>" +
         std::string(body) + "</office:presentation></office:body></office:document-content>";
}

// Packs the body as content.xml, with meta.xml only when one is given, and reads it under the name
// deck.odp. The name matters: it becomes the title of a deck whose meta part gives none.
PptxPresentation read_deck(std::string_view body, std::string meta = "") {
  std::vector<std::pair<std::string, std::string>> entries{{"content.xml", odp_content(body)}};
  if (!meta.empty()) entries.push_back({"meta.xml", meta});
  auto deck = parse_odp_bytes(make_zip(entries), "deck.odp");
  // EXPECT is used because the ASSERT macros return without a value and do not compile in a
  // function that returns one. The error is streamed only when the check fails, so error() is not
  // asked of a result that holds a deck.
  EXPECT_TRUE(deck.has_value()) << deck.error();
  // After a failed read the caller gets an empty deck, so its comparison fails in the ordinary way
  // instead of reading a value that is not there.
  return deck.value_or(PptxPresentation{});
}

// slide: id/title/subtitle/notes [element: id/kind/text/sub/items/x,y,w,h]
std::string summarize_deck(const PptxPresentation& deck) {
  // Flattens a deck to one line so that a whole reading can be compared with one literal. An
  // absent subtext or item list prints as "-", while an empty one prints as nothing, which keeps
  // the two cases apart.
  std::string out;
  for (const PptxSlide& s : deck.slides) {
    // The first slide leaves at least its slashes in out, so a non-empty out means that a slide
    // came before, even one with empty fields.
    if (!out.empty()) out += " || ";
    out += s.id + "/" + s.title + "/" + s.subtitle + "/" + s.notes;
    for (const PptxElement& e : s.elements) {
      // One decimal is coarse on purpose: positions pass through centimetres of two decimals and
      // would not compare exactly. For example 4.57 of 19.05 cm is 23.99 percent and prints as
      // 24.0. snprintf cuts the text at the buffer's size and does not write past it.
      char geometry[80];
      std::snprintf(geometry, sizeof geometry, "%.1f,%.1f,%.1f,%.1f", e.x, e.y, e.w, e.h);
      out += " [" + e.id + "/" + e.kind + "/" + e.text + "/" + e.subtext.value_or("-") + "/";
      if (e.list_items) {
        for (size_t i = 0; i < e.list_items->size(); ++i)
          out += (i ? "," : "") + (*e.list_items)[i];
      } else {
        out += "-";
      }
      out += "/" + std::string(geometry) + "]";
    }
  }
  return out;
}

// Compares the styles part character by character, so a change of spacing or attribute order fails
// here too. The page size is EMU divided by 360000 per centimetre: 12192000 gives 33.8667 and
// 6858000 gives 19.0500, each written with four decimals.
TEST(OdpWriter, StylesPartGivesThePageSize) {
  const std::string styles = odp_styles_xml();
  EXPECT_EQ(
      styles,
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
      "                        xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"\n"
      "                        "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"\n"
      "                        office:version=\"1.3\">\n"
      "  <office:styles/>\n"
      "  <office:automatic-styles>\n"
      "    <style:page-layout style:name=\"PM1\">\n"
      "      <style:page-layout-properties fo:page-width=\"33.8667cm\" "
      "fo:page-height=\"19.0500cm\" "
      "style:print-orientation=\"landscape\"/>\n"
      "    </style:page-layout>\n"
      "  </office:automatic-styles>\n"
      "  <office:master-styles>\n"
      "    <style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>\n"
      "  </office:master-styles>\n"
      "</office:document-styles>");
  // A default deck must give the same part as odp_styles_xml() without arguments, so the defaults
  // of the function and of the model have to change together.
  auto bytes = build_odp_bytes(PptxPresentation{});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(entry_text(*bytes, "styles.xml"), styles);
  // The order counts as well as the set: an OpenDocument package has its mimetype entry first, so
  // that the file's type can be told from its first bytes.
  EXPECT_EQ(entry_names(*bytes),
            (std::vector<std::string>{"mimetype", "meta.xml", "styles.xml", "content.xml",
                                      "META-INF/manifest.xml"}));
  // A deck without slides still gets its presentation element, with nothing but the line break and
  // indent in it.
  EXPECT_NE(
      entry_text(*bytes, "content.xml").find("<office:presentation>\n    </office:presentation>"),
      std::string::npos);
  // A deck of 10 x 5.625 in keeps its page; a portrait one is portrait.
  PptxPresentation deck;
  // 9144000 / 360000 is 25.4 cm and 5143500 / 360000 is 14.2875 cm. The second needs all four
  // decimals, so a shorter format would change the page size when the file is read again.
  deck.slide_width_emu = 9144000;
  deck.slide_height_emu = 5143500;
  const std::string wide = entry_text(*build_odp_bytes(deck), "styles.xml");
  EXPECT_NE(wide.find("fo:page-width=\"25.4000cm\" fo:page-height=\"14.2875cm\" "
                      "style:print-orientation=\"landscape\""),
            std::string::npos);
  // With the sides swapped the page is 14.2875 cm wide and 25.4 cm high; the orientation has to
  // follow from comparing the two, as no field of the deck states it here.
  std::swap(deck.slide_width_emu, deck.slide_height_emu);
  EXPECT_NE(
      entry_text(*build_odp_bytes(deck), "styles.xml").find("style:print-orientation=\"portrait\""),
      std::string::npos);
}

// Writes one slide that brings together escaping, colours, nested items, frames off the page, a
// ragged table and notes with odd spaces, next to a slide that is nearly empty. The styles are
// searched for single pieces, and the pages are then compared whole.
TEST(OdpWriter, PagesFramesAndNotes) {
  PptxPresentation deck;
  deck.title = "D";
  PptxSlide slide;
  slide.title = "Q1 <&> results";
  // Plain XML text loses leading, trailing and repeated spaces in OpenDocument, so the two leading
  // spaces must become a text:s with a count of 2 and the trailing one a text:s of its own. The
  // single spaces inside stay as they are, and the line break starts a new paragraph.
  slide.notes = "  speak slowly \nthen stop";
  slide.bg = "#11100F";
  PptxElement card = element("e1", "card", "Card", 8, 24, 42, 20);
  card.color = "#EAE6E1";
  card.bg = "#1A1918";
  card.subtext = "one\ntwo";
  // The frame lies partly off the page to show that positions are not clamped: x -10 percent of
  // 33.8667 cm is -3.39 cm, y 120 percent of 19.05 cm is 22.86 cm, and a height of 300 percent is
  // 57.15 cm.
  PptxElement list = element("e2", "list", "Agenda", -10, 120, 2, 300);
  list.list_items = std::vector<std::string>{"A", "B", "C"};
  // Levels run parallel to the items and count from zero. B at level 1 therefore goes into a list
  // inside A's item, which is closed again before C. In the styles text:level counts from one, so
  // B's level is the one written as 2.
  list.list_levels = std::vector<uint32_t>{0, 1, 0};
  list.list_kind = "number";
  PptxElement table = element("e3", "table", "T", 0, 0, 100, 100);
  // The second row is one cell short. The writer takes the column count from the widest row, 2,
  // and fills the gap with an empty cell so that each row has the same number of columns.
  table.table_rows = std::vector<std::vector<std::string>>{{"Q1", "10"}, {"Q2"}};
  PptxSlide blank;
  // Notes of nothing but spaces count as no notes, so the second page has no presentation:notes
  // element. It also has no name and no page style, as it has neither title nor background.
  blank.notes = "   ";
  slide.elements = {card, list, table};
  deck.slides = {slide, blank};
  auto bytes = build_odp_bytes(deck);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  // The search is confined to the automatic styles, so that a match cannot come from the page
  // markup that follows them.
  const std::string styles = content.substr(
      content.find("<office:automatic-styles>"),
      content.find("</office:automatic-styles>") - content.find("<office:automatic-styles>"));
  // The page's own background; the card's fill and colours; no fill, no
  // outline where the element has none.
  EXPECT_NE(styles.find("<style:style style:name=\"dp1\" "
                        "style:family=\"drawing-page\"><style:drawing-page-properties "
                        "draw:fill=\"solid\" draw:fill-color=\"#11100f\""),
            std::string::npos);
  // Colours are written in lower case whatever the case in the model: #1A1918 becomes #1a1918. The
  // reader goes the other way and gives upper case, as the later tests show.
  EXPECT_NE(styles.find("<style:graphic-properties draw:stroke=\"none\" draw:fill=\"solid\" "
                        "draw:fill-color=\"#1a1918\""),
            std::string::npos);
  // The list and the table have neither fill nor outline, so they share this one style: both
  // frames below name gr2. A style is written once for each distinct look, not once for each
  // element.
  EXPECT_NE(styles.find("<style:graphic-properties draw:stroke=\"none\" draw:fill=\"none\""),
            std::string::npos);
  EXPECT_NE(styles.find("fo:color=\"#eae6e1\" fo:font-size=\"14pt\""), std::string::npos);
  // The subtext takes a muted colour and a smaller size, although the test sets neither for it.
  // The card's own colour goes to its main text, which the line above checks.
  EXPECT_NE(styles.find("fo:color=\"#9e9890\" fo:font-size=\"12pt\""), std::string::npos);
  EXPECT_NE(styles.find("<text:list-level-style-number text:level=\"2\" style:num-suffix=\".\" "
                        "style:num-format=\"1\">"),
            std::string::npos);
  // 22 is the length of the searched text itself, 21 characters of tag and one line break, so
  // pages starts at the first page's indent.
  const std::string pages = content.substr(content.find("<office:presentation>\n") + 22);
  // The geometry can be followed by hand: the card's 8, 24, 42 and 20 percent are 2.71, 4.57,
  // 14.22 and 3.81 cm. The table carries its text "T" as draw:name because nothing inside its
  // frame could hold it, while the card and the list have theirs in paragraphs and get no name.
  EXPECT_EQ(pages,
            "      <draw:page draw:name=\"Q1 &lt;&amp;&gt; results\" draw:style-name=\"dp1\" "
            "draw:master-page-name=\"Default\">\n"
            "        <draw:frame draw:style-name=\"gr1\" tavro:kind=\"card\" tavro:id=\"e1\" "
            "svg:x=\"2.71cm\" svg:y=\"4.57cm\" "
            "svg:width=\"14.22cm\" svg:height=\"3.81cm\"><draw:text-box><text:p "
            "text:style-name=\"P1\"><text:span "
            "text:style-name=\"T1\">Card</text:span></text:p><text:p "
            "text:style-name=\"P1\"><text:span text:style-name=\"T2\">one"
            "</text:span></text:p><text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T2\">two</text:span></text:p>"
            "</draw:text-box></draw:frame>\n"
            "        <draw:frame draw:style-name=\"gr2\" tavro:kind=\"list\" tavro:id=\"e2\" "
            "svg:x=\"-3.39cm\" svg:y=\"22.86cm\" "
            "svg:width=\"0.68cm\" svg:height=\"57.15cm\"><draw:text-box><text:list "
            "text:style-name=\"L2\"><text:list-item>"
            "<text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\">A</text:span></text:p><text:list><text:list-item>"
            "<text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\">B</text:span></text:p></text:list-item></text:list>"
            "</text:list-item><text:list-item><text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\">C</text:span>"
            "</text:p></text:list-item></text:list></draw:text-box></draw:frame>\n"
            "        <draw:frame draw:style-name=\"gr2\" draw:name=\"T\" tavro:kind=\"table\" "
            "tavro:id=\"e3\" svg:x=\"0.00cm\" "
            "svg:y=\"0.00cm\" svg:width=\"33.87cm\" "
            "svg:height=\"19.05cm\"><table:table><table:table-column "
            "table:style-name=\"co1\" table:number-columns-repeated=\"2\"/><table:table-row "
            "table:style-name=\"ro1\">"
            "<table:table-cell table:style-name=\"ce1\"><text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\">Q1"
            "</text:span></text:p></table:table-cell><table:table-cell "
            "table:style-name=\"ce1\"><text:p text:style-name=\"P1\">"
            "<text:span "
            "text:style-name=\"T3\">10</text:span></text:p></table:table-cell></"
            "table:table-row><table:table-row "
            "table:style-name=\"ro1\"><table:table-cell table:style-name=\"ce1\"><text:p "
            "text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\">Q2</text:span></text:p></table:table-cell><table:table-cell "
            "table:style-name=\"ce1\">"
            "<text:p text:style-name=\"P1\"><text:span "
            "text:style-name=\"T3\"></text:span></text:p></table:table-cell>"
            "</table:table-row></table:table></draw:frame>\n"
            "        <presentation:notes><draw:frame presentation:style-name=\"pr1\" "
            "presentation:class=\"notes\" "
            "svg:x=\"1.91cm\" svg:y=\"12.22cm\" svg:width=\"15.24cm\" "
            "svg:height=\"10.00cm\"><draw:text-box><text:p><text:s "
            "text:c=\"2\"/>speak slowly<text:s/></text:p><text:p>then "
            "stop</text:p></draw:text-box></draw:frame>"
            "</presentation:notes>\n"
            "      </draw:page>\n"
            "      <draw:page draw:master-page-name=\"Default\">\n"
            "      </draw:page>\n"
            "    </office:presentation>\n  </office:body>\n</office:document-content>");
  // The private attributes live in a declared namespace.
  EXPECT_NE(content.find(" xmlns:tavro=\"urn:quenmar:tavro:odf:1.0\" "), std::string::npos);
}

// Each case gives a page body and the summary it must read as. Slides are numbered by position,
// and a frame without a name gets el- and its place among the elements kept. A frame without
// geometry falls back to 8, 24, 42, 20, and each missing value does so by itself: the shape with
// only svg:x="0cm" reads as 0, 24, 42, 20.
TEST(OdpReader, ReadingRules) {
  // expected is in the form of summarize_deck. A slide's title comes from a title frame first,
  // then from a page name that is not a program's own, then from the first text on the page, and
  // at last from "Slide" and its number.
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"", ""},
      // A page named by its program ("page2") has no title of its own.
      {"<draw:page draw:name=\"Intro\"></draw:page><draw:page draw:name=\"page2\"></draw:page>",
       "slide-1/Intro// || slide-2/Slide 2//"},
      // A title placeholder is the slide's title and one of its elements.
      {"<draw:page><draw:frame "
       "presentation:class=\"title\"><draw:text-box><text:p>Hello</text:p><text:p>World</text:p>"
       "</draw:text-box></draw:frame><draw:frame><draw:text-box><text:p>after</text:p></"
       "draw:text-box></draw:frame></draw:page>",
       "slide-1/Hello/World/ [el-1/heading/Hello/World/-/8.0,24.0,42.0,20.0] "
       "[el-2/card/after/-/-/8.0,24.0,42.0,20.0]"},
      // This writer's own title frame, of files written before titles named
      // the page: title and subtitle only.
      {"<draw:page><draw:frame draw:name=\"tavro-title-9\" "
       "presentation:class=\"subtitle\"><draw:text-box><text:p>T</text:p>"
       "</draw:text-box></draw:frame></draw:page>",
       "slide-1/T//"},
      {"<draw:page k:subtitle=\" Sub \" draw:name=\" Named \"><draw:frame "
       "k:role=\"title\"><draw:text-box><text:p>T</text:p>"
       "</draw:text-box></draw:frame></draw:page>",
       "slide-1/T/Sub/"},
      // Lists written before lists were lists, lengths in other units.
      {"<draw:page><draw:frame draw:name=\"x\" k:kind=\"list\" svg:x=\"1.60cm\" svg:y=\"40cm\" "
       "svg:width=\"16mm\" svg:height=\" 0.5in \">"
       "<draw:text-box><text:p>A</text:p><text:p>- B</text:p><text:p>- - "
       "C</text:p></draw:text-box></draw:frame>"
       "<draw:frame "
       "tavro-kind=\"metric\"><draw:text-box><text:p>A</text:p><text:p><text:span>B</text:span></"
       "text:p></draw:text-box></draw:frame>"
       "<draw:frame><draw:image/></draw:frame></draw:page>",
       "slide-1/A// [x/list/A/-/B,C/4.7,210.0,4.7,6.7] [el-2/metric/A/B/-/8.0,24.0,42.0,20.0]"},
      // Notes are lines; the slide number of a notes page is none of them.
      {"<draw:page><presentation:notes><draw:frame "
       "presentation:class=\"notes\"><draw:text-box><text:p> a </text:p><text:p>b</text:p>"
       "</draw:text-box></draw:frame><draw:frame "
       "presentation:class=\"page-number\"><draw:text-box><text:p><text:page-number>"
       "&lt;number&gt;</text:page-number></text:p></draw:text-box></draw:frame></"
       "presentation:notes></draw:page>",
       "slide-1/Slide 1//a\nb"},
      {"<draw:page><draw:frame><draw:text-box><text:p>a<text:s "
       "text:c=\"2\"/>b<text:line-break/>c</text:p></draw:text-box></draw:frame></draw:page>",
       "slide-1/a  b\nc// [el-1/card/a  b\nc/-/-/8.0,24.0,42.0,20.0]"},
      {"<draw:page><draw:custom-shape draw:name=\"Text 0\" svg:x=\"0cm\"><text:p>Shape "
       "text</text:p>"
       "<draw:enhanced-geometry><draw:equation/></draw:enhanced-geometry></draw:custom-shape></"
       "draw:page>",
       "slide-1/Shape text// [Text 0/card/Shape text/-/-/0.0,24.0,42.0,20.0]"},
      // Master fields are not slide text, nor is a field's frozen text.
      {"<draw:page><draw:frame "
       "presentation:class=\"page-number\"><draw:text-box><text:p><text:page-number>&lt;number&gt;"
       "</text:page-number></text:p></draw:text-box></draw:frame><draw:frame "
       "presentation:class=\"footer\"><draw:text-box>"
       "<text:p>Foot</text:p></draw:text-box></draw:frame><draw:frame><draw:text-box><text:p>Page "
       "<text:span><text:page-number>"
       "3</text:page-number></text:span> of "
       "<text:page-count>9</text:page-count></text:p></draw:text-box></draw:frame></draw:page>",
       "slide-1/Page  of// [el-1/card/Page  of/-/-/8.0,24.0,42.0,20.0]"},
      {"<draw:page draw:name=\"one\"></draw:page><draw:page "
       "draw:name=\"two\"><draw:frame><draw:text-box><text:p>cut",
       "slide-1/one//"},
  };
  // The list case shows the units: 1.60cm and 16mm are both 4.7 percent of 33.8667 cm, 40cm is
  // 210.0 percent of 19.05 cm, and 0.5in is 1.27 cm or 6.7 percent. In it the first paragraph is
  // the text, and the others become items without their leading dashes. The last case ends inside
  // its second page, so only the page that was closed is kept.
  for (const Case& c : cases) EXPECT_EQ(summarize_deck(read_deck(c.body)), c.expected) << c.body;

  const PptxPresentation placed = read_deck(
      "<draw:page><draw:frame "
      "svg:x=\"1.60cm\"><draw:text-box><text:p>a</text:p></draw:text-box></draw:frame></"
      "draw:page>");
  // The checks after this index into the slides, so the test must stop here if the page was not
  // read.
  ASSERT_EQ(placed.slides.size(), 1u);
  // The summary shows one decimal; here the full value is checked. 1.6 cm is 576000 EMU, about
  // 4.7244 percent of the default width, and no rounding may happen on the way.
  EXPECT_DOUBLE_EQ(placed.slides[0].elements[0].x, 1.6 * 360000 / 12192000 * 100);
  const PptxPresentation deck = read_deck("", "<m><dc:title>Deck</dc:title></m>");
  EXPECT_EQ(deck.title, "Deck");
  EXPECT_EQ(deck.author, "");  // none of ours when meta.xml names none
  // The engine label is pinned by its length and its ending only, so a change of its wording that
  // alters the length has to be made here as well.
  EXPECT_EQ(deck.engine.size(), 60u);
  EXPECT_TRUE(deck.engine.ends_with(" (ISO/IEC 26300)"));
  // Without a meta part the title is the file name that read_deck passes, extension included.
  EXPECT_EQ(read_deck("").title, "deck.odp");
}

// What presentation programs write: styles in both parts, a master page with
// the page size and background, lists with their styles, tables with spans,
// pictures with previews beside them.
TEST(OdpReader, StylesListsTablesAndPictures) {
  // Two page layouts are given and the unused one stands first, so taking the first size found
  // would yield 21 by 29.7 cm. The right way goes from the page to its master PLAIN and from there
  // to PM1. The namespace URIs are mere letters, so the reading here has to rest on the prefixes.
  const std::string styles =
      "<office:document-styles xmlns:office=\"o\" xmlns:style=\"s\" xmlns:fo=\"f\" "
      "xmlns:draw=\"d\">"
      "<office:styles><style:style style:name=\"standard\" "
      "style:family=\"graphic\"><style:graphic-properties "
      "draw:fill=\"solid\" "
      "draw:fill-color=\"#729fcf\"/></style:style></office:styles><office:automatic-styles>"
      "<style:page-layout style:name=\"PM0\"><style:page-layout-properties fo:page-width=\"21cm\" "
      "fo:page-height=\"29.7cm\"/>"
      "</style:page-layout><style:page-layout style:name=\"PM1\"><style:page-layout-properties "
      "fo:page-width=\"25.4cm\" "
      "fo:page-height=\"142.875mm\"/></style:page-layout><style:style style:name=\"Mdp1\" "
      "style:family=\"drawing-page\">"
      "<style:drawing-page-properties draw:fill=\"solid\" "
      "draw:fill-color=\"#ffffff\"/></style:style></office:automatic-styles>"
      "<office:master-styles><style:master-page style:name=\"PLAIN\" "
      "style:page-layout-name=\"PM1\" draw:style-name=\"Mdp1\"/>"
      "</office:master-styles></office:document-styles>";
  // These styles sit in content.xml but build on the other part: gr1 and gr2 both have "standard"
  // of styles.xml as parent. gr1 overrides the inherited fill with "none", and gr2 says nothing
  // and inherits it. dp2 sets no fill, so its page has to fall back to the master's background.
  const std::string automatic =
      "<office:automatic-styles>"
      "<style:style style:name=\"dp1\" "
      "style:family=\"drawing-page\"><style:drawing-page-properties draw:fill=\"solid\" "
      "draw:fill-color=\"#1f3864\"/></style:style>"
      "<style:style style:name=\"dp2\" "
      "style:family=\"drawing-page\"><style:drawing-page-properties "
      "presentation:display-footer=\"false\"/></style:style>"
      "<style:style style:name=\"gr1\" style:family=\"graphic\" "
      "style:parent-style-name=\"standard\"><style:graphic-properties "
      "draw:fill=\"none\"/></style:style>"
      "<style:style style:name=\"gr2\" style:family=\"graphic\" "
      "style:parent-style-name=\"standard\"/>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:text-align=\"center\"/></style:style>"
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:color=\"#ffffff\" fo:font-size=\"40pt\"/></style:style>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\" "
      "style:num-format=\"1\"/>"
      "<text:list-level-style-bullet text:level=\"2\" text:bullet-char=\"-\"/></text:list-style>"
      "<text:list-style style:name=\"L2\"><text:list-level-style-number text:level=\"1\" "
      "style:num-format=\"\"/></text:list-style>"
      "</office:automatic-styles>";
  // The first page is named "page1", a program's own name, so its title must come from the first
  // shape. The table has a merged cell, covered cells and a repeated cell, and its frame also
  // holds a preview picture that must not become an element. The Logo frame offers two pictures,
  // of which the PNG is wanted.
  const std::string body =
      "<draw:page draw:name=\"page1\" draw:style-name=\"dp1\" draw:master-page-name=\"PLAIN\">"
      "<draw:custom-shape draw:style-name=\"gr1\" svg:x=\"1.27cm\" svg:y=\"3.81cm\" "
      "svg:width=\"22.86cm\" svg:height=\"3.048cm\">"
      "<text:p text:style-name=\"P1\"><text:span text:style-name=\"T1\">Annual "
      "Review</text:span></text:p></draw:custom-shape>"
      "<draw:custom-shape draw:style-name=\"gr2\"><text:p>Boxed</text:p><draw:enhanced-geometry "
      "draw:type=\"ooxml-ellipse\"/></draw:custom-shape>"
      "<draw:custom-shape draw:style-name=\"gr1\"><text:list "
      "text:style-name=\"L2\"><text:list-item><text:p>Plain</text:p>"
      "</text:list-item></text:list></draw:custom-shape>"
      "<draw:frame draw:style-name=\"gr1\"><draw:text-box><text:list "
      "text:style-name=\"L1\"><text:list-item><text:p>First</text:p>"
      "<text:list><text:list-item><text:p>Inner</text:p></text:list-item></text:list></"
      "text:list-item><text:list-item>"
      "<text:p>Second</text:p></text:list-item></text:list></draw:text-box></draw:frame>"
      "<draw:frame draw:name=\"Table 0\" "
      "draw:style-name=\"gr2\"><table:table><table:table-column/"
      "><table:table-row><table:table-cell><text:p>Region</text:p>"
      "</table:table-cell><table:table-cell><text:p>Q1</text:p></"
      "table:table-cell><table:table-cell><text:p>Q2</text:p>"
      "</table:table-cell></table:table-row><table:table-row><table:table-cell "
      "table:number-columns-spanned=\"2\"><text:p>Merged"
      "</text:p><text:p>row</text:p></table:table-cell><table:covered-table-cell/"
      "><table:table-cell><text:p>1146</text:p>"
      "</table:table-cell></table:table-row><table:table-row><table:covered-table-cell/"
      "><table:table-cell "
      "table:number-columns-repeated=\"2\"><text:p>5</text:p></table:table-cell></"
      "table:table-row></table:table>"
      "<draw:image xlink:href=\"Pictures/TablePreview1.svm\"/></draw:frame>"
      "<draw:frame draw:name=\"Logo\"><draw:image xlink:href=\"Pictures/logo.png\"/><draw:image "
      "xlink:href=\"Pictures/logo.svm\"/>"
      "</draw:frame></draw:page>"
      "<draw:page draw:style-name=\"dp2\" "
      "draw:master-page-name=\"PLAIN\"><draw:frame><draw:text-box><text:p>Two</text:p>"
      "</draw:text-box></draw:frame></draw:page>";
  const std::string content = odp_content(body);
  // odp_content has no place for styles, so they are spliced in just before the body, where the
  // format expects automatic styles.
  const std::string with_styles = content.substr(0, content.find("<office:body>")) + automatic +
                                  content.substr(content.find("<office:body>"));
  auto deck = parse_odp_bytes(make_zip({{"styles.xml", styles},
                                        {"content.xml", with_styles},
                                        {"Pictures/logo.png", tiny_png()},
                                        {"Pictures/logo.svm", "VCLMTF"},
                                        {"Pictures/TablePreview1.svm", "VCLMTF"}}),
                              "r.odp");
  ASSERT_TRUE(deck.has_value()) << deck.error();
  // 25.4 cm is 9144000 EMU and 142.875 mm is 5143500, so the two sides also test that different
  // units on one layout are each converted.
  EXPECT_EQ(std::tie(deck->slide_width_emu, deck->slide_height_emu),
            std::make_tuple(9144000u, 5143500u));
  ASSERT_EQ(deck->slides.size(), 2u);
  const PptxSlide& one = deck->slides[0];
  EXPECT_EQ(one.title, "Annual Review");
  // Read colours are given in upper case: the file has #1f3864. The page's own style dp1 wins over
  // the white of its master.
  EXPECT_EQ(one.bg, "#1F3864");
  EXPECT_EQ(deck->slides[1].bg, "#FFFFFF");  // the master's
  // Three custom shapes, one list, one table and one picture. A seventh element would mean that a
  // preview picture was taken for an element; the indexes below rely on this count.
  ASSERT_EQ(one.elements.size(), 6u) << summarize_deck(*deck);
  const PptxElement& title = one.elements[0];
  // Percentages are of this deck's own page, not of the default one: 1.27 of 25.4 cm is 5, 3.81 of
  // 14.2875 cm is 26.6667, 22.86 of 25.4 cm is 90, and 3.048 of 14.2875 cm is 21.3333.
  EXPECT_NEAR(title.x, 5.0, 1e-9);
  EXPECT_NEAR(title.y, 26.6667, 1e-4);
  EXPECT_NEAR(title.w, 90.0, 1e-9);
  EXPECT_NEAR(title.h, 21.3333, 1e-4);
  // The colour and size stand on the span's style and the alignment on the paragraph's, and all
  // three end up on the one element.
  EXPECT_EQ(title.color, "#FFFFFF");
  EXPECT_EQ(title.font_size, 40u);
  EXPECT_EQ(title.align, "center");
  EXPECT_FALSE(title.bg);                    // "none" hides the parent's fill
  EXPECT_EQ(one.elements[1].bg, "#729FCF");  // the parent's fill shows through
  EXPECT_EQ(one.elements[1].shape_type, "ellipse");
  // A list level without a number format marks nothing.
  EXPECT_EQ(one.elements[2].kind, "card");
  EXPECT_FALSE(one.elements[2].list_items);
  const PptxElement& list = one.elements[3];
  EXPECT_EQ(list.kind, "list");
  // Nested lists are flattened in document order, and list_levels holds the depth of each item at
  // the same index. The two vectors must stay equally long for the nesting to be rebuilt.
  EXPECT_EQ(list.list_items, (std::vector<std::string>{"First", "Inner", "Second"}));
  EXPECT_EQ(list.list_levels, (std::vector<uint32_t>{0, 1, 0}));
  EXPECT_EQ(list.list_kind, "bullet");  // numbers and bullets mixed
  const PptxElement& table = one.elements[4];
  EXPECT_EQ(table.kind, "table");
  // The frame is called "Table 0", yet that name does not become the table's text, whereas "Logo"
  // does become the picture's.
  EXPECT_EQ(table.text, "");
  EXPECT_FALSE(table.bg);  // a table shows its cells' fills, not its frame's
  // A merged cell keeps its text in its first column, and each covered cell becomes an empty
  // string, so columns stay aligned. The two paragraphs of the merged cell are joined by a line
  // break, and the cell repeated twice fills two columns with 5.
  EXPECT_EQ(table.table_rows,
            (std::vector<std::vector<std::string>>{
                {"Region", "Q1", "Q2"}, {"Merged\nrow", "", "1146"}, {"", "5", "5"}}));
  const PptxElement& picture = one.elements[5];
  EXPECT_EQ(picture.kind, "image");
  EXPECT_EQ(picture.text, "Logo");
  // The picture travels inside the model as a data URL of the entry's bytes, so the deck does not
  // need its package any more after reading.
  EXPECT_EQ(picture.image_url, "data:image/png;base64," + base64_encode(tiny_png()));
}

// Writes a deck made in the model and reads it back. It covers each kind of element that has its
// own way through the format, and it also pins what does not survive: slide ids, spaces around the
// title, the layout and the transition.
TEST(OdpRoundTrip, ModelToOdpToModel) {
  PptxPresentation deck;
  deck.title = "Quarter & plan";
  deck.author = "Luca";
  deck.slide_width_emu = 9144000;
  deck.slide_height_emu = 6858000;
  PptxSlide one;
  // Slide ids are not kept: this one comes back as slide-1, by position. Element ids such as c1
  // are kept, through the private id attribute.
  one.id = "s-a";
  one.title = "  Opening ";
  one.subtitle = "Sub";
  one.layout = "hero";
  one.transition = "push";
  one.bg = "#000000";
  // A tab and a line break are both white space that plain XML text would fold into one space, so
  // they have to be written as marks of their own to come back.
  one.notes = "say\thi\nand go";
  PptxElement card = element("c1", "metric", "42%", 8, 24, 42, 20);
  card.subtext = "growth";
  card.color = "#FF0000";
  card.bg = "#00FF00";
  card.font_size = 30;
  card.align = "right";
  card.shape_type = "ellipse";
  card.valign = "middle";
  // An explicit false is a value of its own and must come back as false, even though most elements
  // here leave bold unset.
  card.bold = false;
  PptxElement list = element("l1", "list", "A", 50, 10, 40, 60);
  list.list_items = std::vector<std::string>{"A", "B"};
  list.list_kind = "number";
  list.list_levels = std::vector<uint32_t>{0, 1};
  PptxElement table = element("t1", "table", "Numbers", 10, 50, 30, 30);
  // One cell has a line break and one is empty. Both must come back as they are: the break as two
  // paragraphs joined again, and the empty cell without shortening its row.
  table.table_rows = std::vector<std::vector<std::string>>{{"Q1", "10"}, {"two\nlines", ""}};
  PptxElement picture = element("p1", "image", "Logo", 1, 2, 3, 4);
  picture.image_url = "data:image/png;base64," + base64_encode(tiny_png());
  // Empty text and a height of zero are both legal. The element must not be dropped as blank, nor
  // its height be replaced by the default that is used for a missing one.
  PptxElement line = element("b1", "card", "", 1, 1, 10, 0);
  line.shape_type = "arrow-right";
  // This chart has no kept form of a file, so it is written as a plain frame of this program; that
  // is why no Object entry is in the list of names below. The type and the rows still come back.
  PptxElement chart = element("ch", "chart", "Sales", 50, 50, 40, 40);
  chart.chart_type = "line";
  chart.table_rows = std::vector<std::vector<std::string>>{{"North", "120"}, {"South", "95"}};
  one.elements = {card, list, table, picture, line, chart};
  PptxSlide two;
  // A slide with a subtitle but no title gets the title "Slide 2" when it is read, while the
  // subtitle stays a subtitle.
  two.subtitle = "only sub";
  deck.slides = {one, two};

  auto bytes = build_odp_bytes(deck);
  ASSERT_TRUE(bytes.has_value());
  // The picture is stored as an entry of its own, named by number, and it stands after mimetype
  // and before the XML parts.
  EXPECT_EQ(entry_names(*bytes),
            (std::vector<std::string>{"mimetype", "Pictures/image1.png", "meta.xml", "styles.xml",
                                      "content.xml", "META-INF/manifest.xml"}));
  auto back = parse_odp_bytes(*bytes, "x.odp");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->title, "Quarter & plan");
  EXPECT_EQ(back->author, "Luca");
  EXPECT_EQ(std::tie(back->slide_width_emu, back->slide_height_emu),
            std::make_tuple(9144000u, 6858000u));
  // Positions match to one decimal though the file has only two decimals of a centimetre: the
  // picture's x of 1 percent of 25.4 cm is 0.254, written 0.25 and read as 0.98, which prints as
  // 1.0.
  EXPECT_EQ(summarize_deck(*back),
            "slide-1/Opening/Sub/say\thi\nand go [c1/metric/42%/growth/-/8.0,24.0,42.0,20.0] "
            "[l1/list/A/-/A,B/50.0,10.0,40.0,60.0] [t1/table/Numbers/-/-/10.0,50.0,30.0,30.0] "
            "[p1/image/Logo/-/-/1.0,2.0,3.0,4.0] [b1/card//-/-/1.0,1.0,10.0,0.0] "
            "[ch/chart/Sales/-/-/50.0,50.0,40.0,40.0] "
            "|| slide-2/Slide 2/only sub/");
  const PptxSlide& s = back->slides[0];
  // Kept to the two decimals of the written centimetres.
  EXPECT_NEAR(s.elements[0].y, 24, 0.03);
  EXPECT_EQ(s.bg, "#000000");
  const PptxElement& c = s.elements[0];
  EXPECT_EQ(c.color, "#FF0000");
  EXPECT_EQ(c.bg, "#00FF00");
  EXPECT_EQ(c.font_size, 30u);
  EXPECT_EQ(c.align, "right");
  EXPECT_EQ(c.shape_type, "ellipse");
  EXPECT_EQ(c.valign, "middle");
  EXPECT_EQ(c.bold, false);
  EXPECT_FALSE(s.elements[1].bold);
  EXPECT_EQ(s.elements[1].list_kind, "number");
  EXPECT_EQ(s.elements[1].list_levels, list.list_levels);
  EXPECT_EQ(s.elements[2].table_rows, table.table_rows);
  EXPECT_EQ(s.elements[3].image_url, picture.image_url);
  EXPECT_EQ(s.elements[4].shape_type, "arrow-right");
  // A chart keeps its type and data.
  EXPECT_EQ(s.elements[5].chart_type, "line");
  EXPECT_EQ(s.elements[5].table_rows, chart.table_rows);
  // The slide was made with "hero" and "push"; neither is read back from the file, and the
  // reader's own values stand in their place. A change that starts to keep them will fail here.
  EXPECT_EQ(s.layout, "metrics");
  EXPECT_EQ(s.transition, "fade");
}

// A package that cannot be read must give an error with a stable beginning or a named limit, not a
// crash or an empty deck. Damage inside the XML is treated more gently, as the last case shows.
TEST(OdpHostile, DamagedPackagesGetClearErrors) {
  // The text starts with the signature of a ZIP entry, so a check of the first four bytes alone
  // would let it pass.
  auto garbage = parse_odp_bytes("PK\x03\x04 not really", "g.odp");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("Invalid .odp ZIP archive: "));
  auto good =
      build_odp_bytes(PptxPresentation{.title = "t", .author = "a", .slides = {PptxSlide{}}});
  ASSERT_TRUE(good.has_value());
  // A ZIP is read from its end, where the end record takes at least 22 bytes. Cutting 30 reaches
  // into the directory data that is needed to find the entries.
  auto truncated = parse_odp_bytes(good->substr(0, good->size() - 30), "t.odp");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with("Invalid .odp ZIP archive: "));
  auto missing = parse_odp_bytes(make_zip({{"meta.xml", "<m/>"}}), "m.odp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Missing content.xml in .odp: specified file not found in archive");
  // The count 99999999999 does not fit in 32 bits, and expanding it would take about 100 GB. The
  // reader has to refuse it by its limit; wrapping the number round or clamping it silently would
  // not give this error.
  auto spaces = parse_odp_bytes(
      make_zip(
          {{"content.xml",
            odp_content(
                "<draw:page><draw:frame><draw:text-box><text:p><text:s text:c=\"99999999999\"/>"
                "</text:p></draw:text-box></draw:frame></draw:page>")}}),
      "s.odp");
  ASSERT_FALSE(spaces.has_value());
  EXPECT_NE(spaces.error().find("limit kMaxOdtSpaceRepeat"), std::string::npos);
  // Deep nesting is bounded by the tokenizer's depth limit, named in the error.
  std::string deep;
  // The depth goes past a million with only about 3 MB of text, and no tag is closed. An error is
  // wanted here, because a walk that recursed for each level could run out of stack first.
  for (int i = 0; i < 1'000'001; ++i) deep += "<a>";
  auto nested = parse_odp_bytes(make_zip({{"content.xml", deep}}), "d.odp");
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("XML nesting limit exceeded"), std::string::npos) << nested.error();
  // Damage that happens to show the word "limit" is still damage: the walk
  // ends where it stands and what came before it is kept.
  auto named = parse_odp_bytes(
      make_zip({{"content.xml",
                 odp_content("<draw:page><draw:frame><draw:text-box><text:p>kept</text:p>"
                             "</draw:text-box></draw:frame></draw:page><limit></other>")}}),
      "l.odp");
  // The page was closed before the mismatched tags, so it counts as complete. An error chosen by
  // searching the message for "limit" would reject this file, since the stray element bears that
  // name.
  ASSERT_TRUE(named.has_value()) << named.error();
  ASSERT_EQ(named->slides.size(), 1u);
}

// --- Charts of other programs travel with their slide ----------------------------------

// A chart object as LibreOffice embeds one: the frame on the page, its
// automatic style, the sub-document with its own data table, and a
// replacement picture.
const std::string kChartFrame =
    R"(<draw:frame draw:name="Chart 0" draw:style-name="gr11" draw:text-style-name="P6" svg:width="7.873cm" svg:height="7.619cm" svg:x="0.762cm" svg:y="2.032cm"><draw:object xlink:href="./Object 1" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"><loext:p/></draw:object><draw:image xlink:href="./ObjectReplacements/Object 1" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)";
// The frame above refers to these two styles by name, gr11 and P6. They have to travel with it,
// under new names, or the written frame would point to styles that do not exist.
const std::string kFrameStyles =
    R"(<style:style style:name="gr11" style:family="graphic"><style:graphic-properties draw:stroke="none" draw:fill="none"/></style:style><style:style style:name="P6" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>)";
// The local table has its series names in the header row and its categories in the first column,
// with an empty corner cell. Its chart class is chart:circle and its title stands inside the
// sub-document, so both must be read from here and not from the frame.
const std::string kChartContent =
    R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:chart><chart:chart chart:class="chart:circle"><chart:title><text:p>Share</text:p></chart:title><chart:plot-area/><table:table table:name="local-table"><table:table-header-rows><table:table-row><table:table-cell><text:p/></table:table-cell><table:table-cell office:value-type="string"><text:p>North</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>South</text:p></table:table-cell></table:table-row></table:table-header-rows><table:table-rows><table:table-row><table:table-cell office:value-type="string"><text:p>A</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="60"><text:p>60</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="30"><text:p>30</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell office:value-type="string"><text:p>B</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="40"><text:p>40</text:p></table:table-cell><table:table-cell office:value-type="float" office:value="70"><text:p>70</text:p></table:table-cell></table:table-row></table:table-rows></table:table></chart:chart></office:chart></office:body></office:document-content>)";
// The reader takes no chart data from this part; it is there to show that a sub-document's other
// entries are copied along unchanged.
const std::string kChartStyles =
    R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" office:version="1.3"/>)";

// A content part of another program's deck: its namespaces, the automatic
// styles and one page of the given shapes.
std::string foreign_content(std::string_view styles, std::string_view shapes) {
  // Both arguments are inserted as raw markup, so callers must pass well-formed XML. No private
  // namespace is declared, which makes the page one that this writer cannot have made. The drawooo
  // prefix is used by no shape here, yet a kept frame may need it, so the test below expects it to
  // be declared again.
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
         "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
         "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
         "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
         "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\" "
         "xmlns:drawooo=\"http://openoffice.org/2010/draw\" "
         "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\"><office:automatic-"
         "styles>" +
         std::string(styles) +
         "</office:automatic-styles><office:body><office:presentation><draw:page "
         "draw:name=\"page1\">" +
         std::string(shapes) +
         "</draw:page></office:presentation></office:body></office:document-content>";
}

// A text frame comes first, so the chart is element 1 of its slide. The package has neither
// mimetype nor manifest, so reading must find the sub-document by the frame's link alone.
std::string chart_deck_package() {
  const std::string content = foreign_content(
      kFrameStyles,
      "<draw:frame svg:x=\"1cm\" svg:y=\"1cm\" svg:width=\"10cm\" "
      "svg:height=\"2cm\"><draw:text-box><text:p>Charts</text:p></draw:text-box></draw:frame>" +
          kChartFrame);
  return make_zip({{"content.xml", content},
                   {"Object 1/content.xml", kChartContent},
                   {"Object 1/styles.xml", kChartStyles},
                   {"ObjectReplacements/Object 1", "SVM picture bytes"}});
}

// Follows one foreign chart through four writings: untouched, read again, moved, and with edited
// data. The first three keep the file's own object, and the last gives it up, because the kept
// sub-document would no longer match the data.
TEST(OdpKeptCharts, AChartObjectTravelsWithItsSlide) {
  auto deck = parse_odp_bytes(chart_deck_package(), "charts.odp");
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_EQ(deck->slides.size(), 1u);
  ASSERT_EQ(deck->slides[0].elements.size(), 2u);
  const PptxElement& chart = deck->slides[0].elements[1];
  EXPECT_EQ(chart.kind, "chart");
  // chart:circle is the format's name for a pie. The text comes from the title in the
  // sub-document; the frame's name "Chart 0" is not used for it.
  EXPECT_EQ(chart.chart_type, "pie");
  EXPECT_EQ(chart.text, "Share");
  // Both series, each in its own column.
  EXPECT_EQ(chart.table_rows,
            (std::vector<std::vector<std::string>>{
                {"Categoria", "North", "South"}, {"A", "60", "30"}, {"B", "40", "70"}}));

  auto bytes = build_odp_bytes(*deck);
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string content = entry_text(*bytes, "content.xml");
  // The frame as written, its styles under names of their own, with the
  // object's replacement picture.
  std::string frame = kChartFrame;
  // The kept styles get a k in front of their names, so they cannot clash with the gr and P names
  // that the writer gives its own styles. For P6 the quotes are part of the search, so that only a
  // whole attribute value is replaced.
  frame.replace(frame.find("gr11"), 4, "kgr11");
  frame.replace(frame.find("\"P6\""), 4, "\"kP6\"");
  EXPECT_NE(content.find(frame), std::string::npos) << content;
  EXPECT_EQ(entry_text(*bytes, "ObjectReplacements/Object 1"), "SVM picture bytes");
  EXPECT_NE(content.find(R"(<style:style style:name="kgr11" style:family="graphic">)"),
            std::string::npos);
  EXPECT_NE(content.find(R"(xmlns:drawooo="http://openoffice.org/2010/draw")"), std::string::npos);
  // The sub-document is compared byte for byte: it is to be copied, not parsed and written anew.
  EXPECT_EQ(entry_text(*bytes, "Object 1/content.xml"), kChartContent);
  EXPECT_EQ(entry_text(*bytes, "Object 1/styles.xml"), kChartStyles);
  const std::string manifest = entry_text(*bytes, "META-INF/manifest.xml");
  // The sub-document's folder needs an entry of its own, with the trailing slash and the chart's
  // media type, besides the entries of its files; it is what marks the folder as an embedded
  // document.
  EXPECT_NE(
      manifest.find(
          R"(manifest:full-path="Object 1/" manifest:media-type="application/vnd.oasis.opendocument.chart")"),
      std::string::npos);
  EXPECT_NE(manifest.find(R"(manifest:full-path="Object 1/content.xml")"), std::string::npos);
  // Read again, the chart is the same chart, kept again.
  auto again = parse_odp_bytes(*bytes, "charts.odp");
  ASSERT_TRUE(again);
  const PptxElement& back = again->slides[0].elements.at(1);
  EXPECT_EQ(back.chart_type, chart.chart_type);
  EXPECT_EQ(back.table_rows, chart.table_rows);
  EXPECT_EQ(back.text, chart.text);
  // The reader must make a kept form of its own output too, or a second save would lose what the
  // first preserved.
  EXPECT_TRUE(back.kept);

  // Moved, the chart stays the file's, where the user put it.
  PptxPresentation moved = *deck;
  // The deck names no page size, so 10 percent is of 33.8667 cm and gives 3.39cm. Only the changed
  // side is rewritten: y keeps the file's own "2.032cm" with three decimals, where a newly written
  // value would have two.
  moved.slides[0].elements[1].x = 10;
  const std::string moved_content = entry_text(*build_odp_bytes(moved), "content.xml");
  EXPECT_NE(moved_content.find("svg:x=\"3.39cm\" svg:y=\"2.032cm\""), std::string::npos)
      << moved_content;
  // Its data edited, it is written anew as a chart object of its new data,
  // under a name the file's sub-document never had, which goes with its
  // picture.
  PptxPresentation edited = *deck;
  (*edited.slides[0].elements[1].table_rows)[1][1] = "99";
  auto rewritten = build_odp_bytes(edited);
  ASSERT_TRUE(rewritten);
  // The search covers the replacement picture's link as well, since that also contains "Object 1".
  // A leftover link would show the picture of the old data.
  EXPECT_EQ(entry_text(*rewritten, "content.xml").find("Object 1"), std::string::npos);
  std::vector<std::string> objects;
  for (const auto& name : entry_names(*rewritten)) {
    // The prefix also matches ObjectReplacements/, so the comparison below fails if the outdated
    // picture is still in the package.
    if (name.starts_with("Object")) objects.push_back(name);
  }
  EXPECT_EQ(objects, (std::vector<std::string>{"Object 2/content.xml", "Object 2/styles.xml"}));
  auto reread = parse_odp_bytes(*rewritten, "charts.odp");
  ASSERT_TRUE(reread);
  const PptxElement& anew = reread->slides[0].elements.at(1);
  EXPECT_EQ(anew.chart_type, "pie");
  EXPECT_EQ(anew.text, "Share");
  // The new object must hold the whole table, with 99 in place of 60 and the other values
  // unchanged.
  EXPECT_EQ(anew.table_rows, edited.slides[0].elements[1].table_rows);
}

// --- Shapes of other programs keep their kind, their group and their data --------------

std::string foreign_page_package(std::string_view shapes, std::string_view chart_content = "") {
  // Packs one foreign page with the styles gr1, P1 and T1, which the shapes below refer to. These
  // are names that the writer uses for its own styles too, so a kept shape whose styles were not
  // renamed would take on a wrong look.
  const std::string styles =
      "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties "
      "draw:stroke=\"solid\" svg:stroke-color=\"#1f3864\"/></style:style><style:style "
      "style:name=\"P1\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:text-align=\"center\"/></style:style><style:style style:name=\"T1\" "
      "style:family=\"text\"><style:text-properties fo:font-size=\"28pt\"/></style:style>";
  std::vector<std::pair<std::string, std::string>> entries{
      {"content.xml", foreign_content(styles, shapes)}};
  // Only tests with a chart frame pass a sub-document; its name must match the link "./Object 1"
  // in that frame.
  if (!chart_content.empty())
    entries.push_back({"Object 1/content.xml", std::string(chart_content)});
  return make_zip(entries);
}

// Gives one hexagon with fixed size and styles. The text goes in as it is, so a caller must escape
// it first, as the edited case does with "&amp;". The same function makes both the input and the
// expected output, which keeps the two from drifting apart.
std::string custom_shape(std::string_view x, std::string_view text) {
  return R"(<draw:custom-shape draw:style-name="gr1" draw:text-style-name="P1" svg:width="4cm" svg:height="2cm" svg:x=")" +
         std::string(x) +
         R"(" svg:y="3cm"><text:p text:style-name="P1"><text:span text:style-name="T1">)" +
         std::string(text) +
         R"(</text:span></text:p><draw:enhanced-geometry svg:viewBox="0 0 21600 21600" draw:type="hexagon"/></draw:custom-shape>)";
}

// A custom shape whose text is edited stays that shape, its styles with it;
// a group stays one group while none of its members changes.
TEST(OdpKeptShapes, EditedShapesAndGroupsKeepWhatTheFileWrote) {
  const std::string group =
      "<draw:g>" + custom_shape("1cm", "Plan") + custom_shape("6cm", "Do") + "</draw:g>";
  const std::string alone = custom_shape("12cm", "Check");
  auto deck = parse_odp_bytes(foreign_page_package(group + alone), "shapes.odp");
  ASSERT_TRUE(deck) << deck.error();
  // The group does not appear as an element of its own: its two members and the single shape read
  // as three elements in page order.
  ASSERT_EQ(deck->slides.at(0).elements.size(), 3u);
  EXPECT_EQ(deck->slides[0].elements[0].text, "Plan");
  EXPECT_EQ(deck->slides[0].elements[2].text, "Check");

  // Turns input markup into what the writer must give, with a k before each kept style name. The
  // quotes make it match whole names only, so "gr1" is not found in "gr11", and a renamed "kgr1"
  // is not matched again.
  auto renamed = [](std::string xml) {
    for (std::string_view name : {"gr1", "P1", "T1"}) {
      const std::string quoted = "\"" + std::string(name) + "\"";
      for (size_t at = xml.find(quoted); at != std::string::npos; at = xml.find(quoted, at + 2))
        xml.replace(at, quoted.size(), "\"k" + std::string(name) + "\"");
    }
    return xml;
  };
  std::string content = entry_text(*build_odp_bytes(*deck), "content.xml");
  EXPECT_NE(content.find(renamed(group)), std::string::npos) << content;
  EXPECT_NE(content.find(renamed(alone)), std::string::npos);

  PptxPresentation edited = *deck;
  edited.slides[0].elements[2].text = "Act & check";
  content = entry_text(*build_odp_bytes(edited), "content.xml");
  // Only the text differs from the input, with its ampersand escaped. The hexagon geometry, the
  // size and all three styles must still be there.
  EXPECT_NE(content.find(renamed(custom_shape("12cm", "Act &amp; check"))), std::string::npos)
      << content;
  EXPECT_NE(content.find(renamed(group)), std::string::npos);

  // The edits add up: the third shape is still changed from before. A change to one member gives
  // up the group's kept markup, so no draw:g is left, but both members must still be written, the
  // unchanged "Plan" too.
  edited.slides[0].elements[1].text = "Done";
  content = entry_text(*build_odp_bytes(edited), "content.xml");
  EXPECT_EQ(content.find("<draw:g>"), std::string::npos);
  EXPECT_NE(content.find("Plan"), std::string::npos);
  EXPECT_NE(content.find("Done"), std::string::npos);
}

// A title placeholder as LibreOffice writes it: its text edited (the slide's
// title with it), it stays the placeholder of its class and presentation
// style, its paragraph and its run's text style (the run's font) as read.
TEST(OdpKeptShapes, AnEditedTitleStaysItsPlaceholderInItsRunsFont) {
  const std::string title =
      R"(<draw:frame draw:name="Title 1" presentation:style-name="gr1" draw:text-style-name="P1" draw:layer="layout" svg:width="22cm" svg:height="2cm" svg:x="1cm" svg:y="1cm" presentation:class="title" presentation:user-transformed="true"><draw:text-box><text:p text:style-name="P1"><text:span text:style-name="T1">Annual review</text:span></text:p></draw:text-box></draw:frame>)";
  auto deck = parse_odp_bytes(foreign_page_package(title), "title.odp");
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_EQ(deck->slides.at(0).elements.size(), 1u);
  EXPECT_EQ(deck->slides[0].title, "Annual review");
  PptxPresentation edited = *deck;
  // The title exists twice in the model, on the slide and on its heading element. Both are changed
  // together here, as an edit of the title on the slide would do.
  edited.slides[0].title = "Review, edited";
  edited.slides[0].elements[0].text = "Review, edited";
  const std::string content = entry_text(*build_odp_bytes(edited), "content.xml");
  std::string expected = title;
  // 13 is the length of "Annual review".
  expected.replace(expected.find("Annual review"), 13, "Review, edited");
  // "P1" is listed twice because the frame has it twice, on the frame and on its paragraph. Each
  // pass replaces the first match left, and one already renamed to "kP1" does not match again.
  // substr(1) drops the opening quote, which is put back in front of the k.
  for (std::string_view name : {"\"gr1\"", "\"P1\"", "\"P1\"", "\"T1\""})
    expected.replace(expected.find(name), name.size(), "\"k" + std::string(name.substr(1)));
  EXPECT_NE(content.find(expected), std::string::npos) << content;
  EXPECT_NE(content.find(R"(<style:style style:name="kT1" style:family="text">)"),
            std::string::npos);
  auto back = parse_odp_bytes(*build_odp_bytes(edited), "title.odp");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slides.at(0).title, "Review, edited");
  EXPECT_EQ(back->slides[0].elements.at(0).kind, "heading");
}

// A PPTX's title placeholder, written as an ODP, stays the page's title; a
// text of the same look that was no placeholder stays a text frame.
TEST(OdpWriter, APptxTitleStaysThePagesTitle) {
  // Both elements have the same kind, text and place. They differ only in the kept PPTX markup,
  // where the first has a p:ph placeholder of type ctrTitle and the second has none, so the class
  // can be decided by nothing but that.
  PptxPresentation deck;
  PptxSlide slide;
  slide.id = "s1";
  auto title = element("t1", "heading", "Opening", 5, 5, 90, 15);
  title.kept = KeptForm{
      "digest",
      {{"pptx.shape",
        R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr/><p:nvPr><p:ph type="ctrTitle"/></p:nvPr></p:nvSpPr></p:sp>)"}}};
  // Copied from the title so that nothing but the id and the kept form can tell the two apart.
  auto text = title;
  text.id = "t2";
  text.kept = KeptForm{
      "digest",
      {{"pptx.shape",
        R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Text"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr></p:sp>)"}}};
  slide.elements = {title, text};
  deck.slides.push_back(slide);
  const std::string content = entry_text(*build_odp_bytes(deck), "content.xml");
  const size_t at = content.find("presentation:class=\"title\"");
  EXPECT_NE(at, std::string::npos) << content;
  // There must be exactly one title frame, and the next line checks that it stands before the
  // second element, so it belongs to the first.
  EXPECT_EQ(content.find("presentation:class=\"title\"", at + 1), std::string::npos);
  EXPECT_LT(at, content.find("tavro:id=\"t2\""));
  auto back = parse_odp_bytes(*build_odp_bytes(deck), "title.odp");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slides.at(0).title, "Opening");
  EXPECT_EQ(back->slides[0].elements.size(), 2u);
}

// A page's frame of the chart object "Object 1".
const std::string kObjectOneFrame =
    R"(<draw:frame svg:width="8cm" svg:height="6cm" svg:x="1cm" svg:y="1cm"><draw:object xlink:href="./Object 1" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)";

// A scatter's x values are the column its series' domain names, wherever
// that column stands in the local table (LibreOffice puts it after the y
// values): no series of the x values is made up.
TEST(OdpKeptCharts, AScattersXValuesAreTheColumnItsDomainNames) {
  // Column A is empty, B holds the heights and C the x values. The series takes its values from B2
  // to B3 and its domain from C2 to C3. The number cells have only office:value and no paragraph,
  // so they must be read from that attribute.
  const std::string scatter =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:chart><chart:chart chart:class="chart:scatter"><chart:plot-area><chart:series chart:values-cell-range-address="local-table.$B$2:.$B$3" chart:label-cell-address="local-table.$B$1" chart:class="chart:scatter"><chart:domain table:cell-range-address="local-table.$C$2:.$C$3"/></chart:series></chart:plot-area><table:table table:name="local-table"><table:table-header-rows><table:table-row><table:table-cell/><table:table-cell><text:p>Height</text:p></table:table-cell><table:table-cell><text:p>X</text:p></table:table-cell></table:table-row></table:table-header-rows><table:table-rows><table:table-row><table:table-cell/><table:table-cell office:value="2.5"/><table:table-cell office:value="1"/></table:table-row><table:table-row><table:table-cell/><table:table-cell office:value="3.1"/><table:table-cell office:value="2"/></table:table-row></table:table-rows></table:table></chart:chart></office:chart></office:body></office:document-content>)";
  auto deck = parse_odp_bytes(foreign_page_package(kObjectOneFrame, scatter), "scatter.odp");
  ASSERT_TRUE(deck) << deck.error();
  const PptxElement& chart = deck->slides.at(0).elements.at(0);
  EXPECT_EQ(chart.chart_type, "scatter");
  // The x values 1 and 2 move into the first column, in the place of categories, and C's header
  // "X" is gone. Taking the columns in order would give a second series "X" and leave the first
  // column empty.
  EXPECT_EQ(chart.table_rows, (std::vector<std::vector<std::string>>{
                                  {"Categoria", "Height"}, {"1", "2.5"}, {"2", "3.1"}}));
}

// A chart object with no data reads as a chart of no data, and is given no
// series of ours in any format.
TEST(OdpKeptCharts, AChartWithoutDataGetsNone) {
  // There is no local table and no series, only a class and an empty plot area.
  const std::string empty_chart =
      R"(<?xml version="1.0" encoding="UTF-8"?><office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:chart="urn:oasis:names:tc:opendocument:xmlns:chart:1.0"><office:body><office:chart><chart:chart chart:class="chart:bar"><chart:plot-area/></chart:chart></office:chart></office:body></office:document-content>)";
  auto deck = parse_odp_bytes(foreign_page_package(kObjectOneFrame, empty_chart), "empty.odp");
  ASSERT_TRUE(deck) << deck.error();
  const PptxElement& chart = deck->slides.at(0).elements.at(0);
  EXPECT_EQ(chart.kind, "chart");
  // The rows must be present but empty. An absent table could be taken for a chart whose data was
  // not set, which is another case than one known to have none.
  ASSERT_TRUE(chart.table_rows);
  EXPECT_TRUE(chart.table_rows->empty());
  // The points are asked through the deck's own function as well, since other writers may fill in
  // sample data where they find no rows.
  EXPECT_TRUE(deck::pptx_chart_points(chart).empty());
}

}  // namespace
}  // namespace tavro::odf

namespace tavro::odf {
namespace {

// A chart another program's deck gave (one with a kept form of its file) is
// written as a chart object whose own table holds its data: each series with
// its name and type, stacked as it stood, listed in the manifest; read again
// it is the same chart. A chart made here stays the frame it always was.
TEST(OdpChartObjects, AFilesChartIsWrittenAsAChartObjectOfItsData) {
  // Two charts differ only in their kept form. The one that has it must become an embedded object,
  // and the copy without it must stay a frame with private attributes.
  PptxPresentation deck;
  PptxSlide slide;
  slide.id = "s1";
  auto chart = element("c1", "chart", "Units & target", 10, 20, 50, 40);
  chart.chart_type = "bar";
  chart.table_rows = {{"Categoria", "Units", "Target"}, {"Jan", "20", "21"}, {"Feb", "24.5", "23"}};
  chart.chart_series_types = std::vector<std::string>{"bar", "line"};
  chart.chart_grouping = "stacked";
  // The kept PPTX chart is an empty element, so none of the data checked below can come from it;
  // the writer has to take it from the element's own fields.
  chart.kept = KeptForm{"digest", {{"pptx.chart", "<c:chartSpace/>"}}};
  auto ours = chart;
  ours.id = "c2";
  ours.kept.reset();
  slide.elements = {chart, ours};
  deck.slides.push_back(slide);
  auto bytes = build_odp_bytes(deck);
  ASSERT_TRUE(bytes) << bytes.error();
  const std::string content = entry_text(*bytes, "content.xml");
  EXPECT_NE(content.find(R"(<draw:object xlink:href="./Object 1" xlink:type="simple")"),
            std::string::npos)
      << content;
  // Only one object may be made. A second one would mean that the copy without a kept form was
  // also written as an object.
  EXPECT_EQ(content.find("Object 2"), std::string::npos);
  // The chart made here is no object.
  EXPECT_NE(content.find(R"(tavro:id="c2")"), std::string::npos);
  EXPECT_EQ(content.find(R"(tavro:id="c1")"), std::string::npos);
  const std::string object = entry_text(*bytes, "Object 1/content.xml");
  // In the local table the categories stand in column A, Units in B and Target in C, so the second
  // series must name its label cell C1. The quotes around the table's name are escaped in the
  // attribute, and the value 24.5 is written both as a number and as text.
  for (std::string_view part :
       {R"(<chart:chart svg:width=)", R"(chart:class="chart:bar")",
        R"(<text:p>Units &amp; target</text:p>)", R"(<table:table table:name="local-table">)",
        R"(chart:class="chart:line")", R"(chart:stacked="true")",
        R"(chart:label-cell-address="&apos;local-table&apos;.C1")",
        R"(<table:table-cell office:value-type="float" office:value="24.5"><text:p>24.5</text:p>)"})
    EXPECT_NE(object.find(part), std::string::npos) << part << "\n" << object;
  // No colour of ours: the program that shows it colours the series.
  EXPECT_EQ(object.find("F98105"), std::string::npos);
  EXPECT_FALSE(entry_text(*bytes, "Object 1/styles.xml").empty());
  const std::string manifest = entry_text(*bytes, "META-INF/manifest.xml");
  for (
      std::string_view path :
      {R"(manifest:full-path="Object 1/" manifest:media-type="application/vnd.oasis.opendocument.chart")",
       R"(manifest:full-path="Object 1/content.xml")"})
    EXPECT_NE(manifest.find(path), std::string::npos) << manifest;

  auto back = parse_odp_bytes(*bytes, "charts.odp");
  ASSERT_TRUE(back) << back.error();
  const PptxElement& read = back->slides.at(0).elements.at(0);
  EXPECT_EQ(read.kind, "chart");
  EXPECT_EQ(read.chart_type, "bar");
  EXPECT_EQ(read.text, "Units & target");
  // The rows, the type of each series and the stacking must all come back equal, which shows that
  // the sub-document alone holds enough to rebuild the chart.
  EXPECT_EQ(read.table_rows, chart.table_rows);
  EXPECT_EQ(read.chart_series_types, chart.chart_series_types);
  EXPECT_EQ(read.chart_grouping, chart.chart_grouping);
}

// Bars lying across cross into the chart object's plot area, stacked or
// side by side, and read back lying across; columns give the plot area no
// such word, and a line none whatever the element says.
TEST(OdpChartObjects, BarsLieAcrossInTheObjectAsInTheDeck) {
  // An empty optional means that the element does not say, and the same absence is expected after
  // reading.
  struct Case {
    std::string type;
    std::optional<std::string> grouping, bar_dir;
    std::string_view plot_properties;  // empty: the plot area has no style
  };
  // Grouping and direction are independent, so they are tried together and apart. The last case
  // asks a line chart to lie across, which must leave no trace in the file.
  const Case cases[] = {
      {"bar", "stacked", "bar", R"(chart:stacked="true" chart:vertical="true")"},
      {"bar", {}, "bar", R"(chart:vertical="true")"},
      {"bar", "percent", "bar", R"(chart:percentage="true" chart:vertical="true")"},
      {"bar", "stacked", {}, R"(chart:stacked="true")"},
      {"bar", {}, {}, ""},
      {"line", {}, "bar", ""},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since all of them share the same checks and an ASSERT
    // ends the test at the first one that fails.
    SCOPED_TRACE(c.type + " " + c.grouping.value_or("-") + " " + c.bar_dir.value_or("-"));
    PptxPresentation deck;
    PptxSlide slide;
    slide.id = "s1";
    auto chart = element("c1", "chart", "Regioni", 10, 20, 50, 40);
    chart.chart_type = c.type;
    chart.table_rows = {{"Categoria", "East", "West"}, {"Jan", "5", "3"}};
    chart.chart_grouping = c.grouping;
    chart.chart_bar_dir = c.bar_dir;
    chart.kept = KeptForm{"digest", {{"pptx.chart", "<c:chartSpace/>"}}};
    slide.elements = {chart};
    deck.slides.push_back(slide);
    auto bytes = build_odp_bytes(deck);
    ASSERT_TRUE(bytes) << bytes.error();
    const std::string object = entry_text(*bytes, "Object 1/content.xml");
    if (c.plot_properties.empty()) {
      // With nothing to say, the writer leaves out both the style and the reference to it, and
      // this search covers the two at once.
      EXPECT_EQ(object.find("ch_plot"), std::string::npos) << object;
    } else {
      // The closing "/>" is part of the search, so the element must hold exactly these attributes
      // in this order, and an extra one fails.
      EXPECT_NE(object.find("<style:chart-properties " + std::string(c.plot_properties) + "/>"),
                std::string::npos)
          << object;
      EXPECT_NE(object.find(R"(<chart:plot-area chart:style-name="ch_plot")"), std::string::npos);
    }
    auto back = parse_odp_bytes(*bytes, "bars.odp");
    ASSERT_TRUE(back) << back.error();
    const PptxElement& read = back->slides.at(0).elements.at(0);
    EXPECT_EQ(read.chart_type, c.type);
    EXPECT_EQ(read.chart_grouping, c.grouping);
    // For a line the direction that was set is expected to be lost, so the read value is compared
    // with no value instead of the one given.
    EXPECT_EQ(read.chart_bar_dir, c.type == "bar" ? c.bar_dir : std::nullopt);
  }
}

}  // namespace
}  // namespace tavro::odf
