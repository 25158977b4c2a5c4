// ODP reader and writer: the fixed styles part, frames in centimetres, the
// reading rules, round trips and hostile packages.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/odf/odf.h"
#include "odf_test_support.h"

namespace tavro::odf {
namespace {

using namespace testing;
using pptx::PptxElement;
using pptx::PptxPresentation;
using pptx::PptxSlide;

PptxElement element(std::string id, std::string kind, std::string text, double x, double y, double w, double h) {
  PptxElement e;
  e.id = std::move(id);
  e.kind = std::move(kind);
  e.text = std::move(text);
  e.x = x;
  e.y = y;
  e.w = w;
  e.h = h;
  return e;
}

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

PptxPresentation read_deck(std::string_view body, std::string meta = "") {
  std::vector<std::pair<std::string, std::string>> entries{{"content.xml", odp_content(body)}};
  if (!meta.empty()) entries.push_back({"meta.xml", meta});
  auto deck = parse_odp_bytes(make_zip(entries), "deck.odp");
  EXPECT_TRUE(deck.has_value()) << deck.error();
  return deck.value_or(PptxPresentation{});
}

// slide: id/title/subtitle/notes [element: id/kind/text/sub/items/x,y,w,h]
std::string summarize_deck(const PptxPresentation& deck) {
  std::string out;
  for (const PptxSlide& s : deck.slides) {
    if (!out.empty()) out += " || ";
    out += s.id + "/" + s.title + "/" + s.subtitle + "/" + s.notes;
    for (const PptxElement& e : s.elements) {
      char geometry[80];
      std::snprintf(geometry, sizeof geometry, "%.1f,%.1f,%.1f,%.1f", e.x, e.y, e.w, e.h);
      out += " [" + e.id + "/" + e.kind + "/" + e.text + "/" + e.subtext.value_or("-") + "/";
      if (e.list_items) {
        for (size_t i = 0; i < e.list_items->size(); ++i) out += (i ? "," : "") + (*e.list_items)[i];
      } else {
        out += "-";
      }
      out += "/" + std::string(geometry) + "]";
    }
  }
  return out;
}

TEST(OdpWriter, StylesPartIsFixed) {
  const std::string_view styles = odp_styles_xml();
  EXPECT_EQ(styles.size(), 752u);
  EXPECT_TRUE(styles.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-styles "
                                 "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\"\n"
                                 "                        xmlns:style="));
  EXPECT_NE(styles.find("<style:page-layout-properties fo:page-width=\"33.867cm\" fo:page-height=\"19.05cm\" "
                        "style:print-orientation=\"landscape\"/>"),
            std::string_view::npos);
  EXPECT_TRUE(styles.ends_with("  <office:master-styles>\n"
                               "    <style:master-page style:name=\"Default\" style:page-layout-name=\"PM1\"/>\n"
                               "  </office:master-styles>\n</office:document-styles>"));
  auto bytes = build_odp_bytes(PptxPresentation{});
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(entry_text(*bytes, "styles.xml"), styles);
  EXPECT_EQ(entry_names(*bytes), (std::vector<std::string>{"mimetype", "meta.xml", "styles.xml", "content.xml",
                                                           "META-INF/manifest.xml"}));
  EXPECT_NE(entry_text(*bytes, "content.xml").find("<office:presentation>\n    </office:presentation>"),
            std::string::npos);
}

TEST(OdpWriter, PagesFramesAndNotesLines) {
  PptxPresentation deck;
  deck.title = "D";
  PptxSlide slide;
  slide.title = "Q1 <&> results";
  slide.notes = "  speak slowly ";
  slide.elements = {element("e1", "card", "Card", 8, 24, 42, 20),
                    element("e2", "list", "Agenda", -10, 120, 2, 300)};
  slide.elements[1].subtext = "sub";
  slide.elements[1].list_items = std::vector<std::string>{"A", "B"};
  PptxElement table = element("e3", "table", "T", 0, 0, 100, 100);
  table.table_rows = std::vector<std::vector<std::string>>{{"Q1", "10"}, {"Q2", "12"}};
  slide.elements.push_back(table);
  PptxSlide blank;
  blank.notes = "   ";
  deck.slides = {slide, blank};
  auto bytes = build_odp_bytes(deck);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  const std::string pages = content.substr(content.find("<office:presentation>\n") + 22);
  EXPECT_EQ(pages,
            "      <draw:page draw:name=\"Q1 &lt;&amp;&gt; results\" draw:master-page-name=\"Default\">\n"
            "        <draw:frame draw:name=\"tavro-title-1\" presentation:class=\"title\" svg:x=\"1.60cm\" svg:y=\"1.10cm\" "
            "svg:width=\"30.60cm\" svg:height=\"2.40cm\"><draw:text-box><text:p>Q1 &lt;&amp;&gt; results</text:p><text:p></text:p>"
            "</draw:text-box></draw:frame>\n"
            "        <draw:frame draw:name=\"e1\" presentation:user-transformed=\"true\" tavro:kind=\"card\" svg:x=\"2.71cm\" "
            "svg:y=\"4.57cm\" svg:width=\"14.22cm\" svg:height=\"3.81cm\"><draw:text-box><text:p>Card</text:p></draw:text-box></draw:frame>\n"
            "        <draw:frame draw:name=\"e2\" presentation:user-transformed=\"true\" tavro:kind=\"list\" svg:x=\"0.00cm\" "
            "svg:y=\"18.10cm\" svg:width=\"1.69cm\" svg:height=\"19.05cm\"><draw:text-box><text:p>Agenda</text:p><text:p>sub</text:p>"
            "<text:p>- A</text:p><text:p>- B</text:p></draw:text-box></draw:frame>\n"
            "        <draw:frame draw:name=\"e3\" presentation:user-transformed=\"true\" tavro:kind=\"table\" svg:x=\"0.00cm\" "
            "svg:y=\"0.00cm\" svg:width=\"33.87cm\" svg:height=\"19.05cm\"><draw:text-box><text:p>T</text:p><text:p>Q1 | 10</text:p>"
            "<text:p>Q2 | 12</text:p></draw:text-box></draw:frame>\n"
            "        <presentation:notes><draw:frame svg:x=\"2.0cm\" svg:y=\"14.0cm\" svg:width=\"28.0cm\" svg:height=\"4.0cm\">"
            "<draw:text-box><text:p><text:s text:c=\"2\"/>speak slowly<text:s/></text:p></draw:text-box></draw:frame></presentation:notes>\n"
            "      </draw:page>\n"
            "      <draw:page draw:name=\"\" draw:master-page-name=\"Default\">\n"
            "        <draw:frame draw:name=\"tavro-title-2\" presentation:class=\"title\" svg:x=\"1.60cm\" svg:y=\"1.10cm\" "
            "svg:width=\"30.60cm\" svg:height=\"2.40cm\"><draw:text-box><text:p></text:p><text:p></text:p></draw:text-box></draw:frame>\n"
            "      </draw:page>\n"
            "    </office:presentation>\n  </office:body>\n</office:document-content>");
  // The private attribute lives in a declared namespace.
  EXPECT_NE(content.find(" xmlns:tavro=\"urn:quenmar:tavro:odf:1.0\" "), std::string::npos);
}

TEST(OdpReader, ReadingRules) {
  struct Case {
    std::string body;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"<draw:page draw:name=\"Intro\"></draw:page><draw:page></draw:page>", "slide-1/Intro// || slide-2/Slide 2//"},
      {"<draw:page><draw:frame presentation:class=\"title\"><draw:text-box><text:p>Hello</text:p><text:p>World</text:p>"
       "</draw:text-box></draw:frame><draw:frame><draw:text-box><text:p>after</text:p></draw:text-box></draw:frame></draw:page>",
       "slide-1/Hello/World/ [el-1/card/after/-/-/8.0,24.0,42.0,20.0]"},
      {"<draw:page><draw:frame draw:name=\"tavro-title-9\" presentation:class=\"subtitle\"><draw:text-box><text:p>T</text:p>"
       "</draw:text-box></draw:frame></draw:page>",
       "slide-1/T//"},
      {"<draw:page><draw:frame draw:name=\"x\" k:kind=\"list\" svg:x=\"1.60cm\" svg:y=\"40cm\" svg:width=\"16mm\" svg:height=\" 9.525 cm \">"
       "<draw:text-box><text:p>A</text:p><text:p>- B</text:p><text:p>- - C</text:p></draw:text-box></draw:frame>"
       "<draw:frame tavro-kind=\"metric\"><draw:text-box><text:p>A</text:p><text:p><text:span>B</text:span></text:p></draw:text-box></draw:frame>"
       "<draw:frame><draw:image/></draw:frame></draw:page>",
       "slide-1/Slide 1// [x/list/A/-/B,C/4.7,100.0,42.0,50.0] [el-2/metric/A/B/-/8.0,24.0,42.0,20.0]"},
      {"<draw:page><presentation:notes><draw:frame><draw:text-box><text:p> a </text:p><text:p>b</text:p></draw:text-box>"
       "</draw:frame></presentation:notes></draw:page>",
       "slide-1/Slide 1//a b"},
      {"<draw:page><draw:frame><draw:text-box><text:p>a<text:s text:c=\"2\"/>b<text:line-break/>c</text:p></draw:text-box></draw:frame></draw:page>",
       "slide-1/Slide 1// [el-1/card/a  b\nc/-/-/8.0,24.0,42.0,20.0]"},
      {"<draw:page><draw:custom-shape draw:name=\"Text 0\" svg:x=\"0cm\"><text:p>Shape text</text:p>"
       "<draw:enhanced-geometry><draw:equation/></draw:enhanced-geometry></draw:custom-shape></draw:page>",
       "slide-1/Slide 1// [Text 0/card/Shape text/-/-/0.0,24.0,42.0,20.0]"},
      {"<draw:page draw:name=\"one\"></draw:page><draw:page draw:name=\"two\"><draw:frame><draw:text-box><text:p>cut",
       "slide-1/one//"},
  };
  for (const Case& c : cases) EXPECT_EQ(summarize_deck(read_deck(c.body)), c.expected) << c.body;

  const PptxPresentation placed = read_deck("<draw:page><draw:frame svg:x=\"1.60cm\"><draw:text-box><text:p>a</text:p></draw:text-box></draw:frame></draw:page>");
  ASSERT_EQ(placed.slides.size(), 1u);
  EXPECT_DOUBLE_EQ(placed.slides[0].elements[0].x, 1.6 / 33.867 * 100);
  const PptxPresentation deck = read_deck("", "<m><dc:title>Deck</dc:title></m>");
  EXPECT_EQ(deck.title, "Deck");
  EXPECT_EQ(deck.author, "Quenmar S.r.l.");
  EXPECT_EQ(deck.engine.size(), 60u);
  EXPECT_TRUE(deck.engine.ends_with(" (ISO/IEC 26300)"));
  EXPECT_EQ(read_deck("").title, "deck.odp");
}

TEST(OdpRoundTrip, ModelToOdpToModel) {
  PptxPresentation deck;
  deck.title = "Quarter & plan";
  deck.author = "Luca";
  PptxSlide one;
  one.id = "s-a";
  one.title = "  Opening ";
  one.subtitle = "Sub";
  one.layout = "hero";
  one.transition = "push";
  one.bg = "#000000";
  one.notes = "say\thi";
  PptxElement card = element("c1", "metric", "42%", 8, 24, 42, 20);
  card.subtext = "growth";
  card.color = "#FF0000";
  PptxElement list = element("l1", "list", "Agenda", 50, 10, 40, 60);
  list.subtext = "first";
  list.list_items = std::vector<std::string>{"A", "B"};
  PptxElement table = element("t1", "table", "Numbers", 10, 50, 30, 30);
  table.table_rows = std::vector<std::vector<std::string>>{{"Q1", "10"}};
  PptxElement picture = element("p1", "image", "Logo", 1, 2, 3, 4);
  picture.image_url = "data:image/png;base64,AAAA";
  PptxElement blank = element("b1", "card", "  ", 1, 1, 10, 10);
  one.elements = {card, list, table, picture, blank};
  PptxSlide two;
  two.subtitle = "only sub";
  deck.slides = {one, two};

  auto bytes = build_odp_bytes(deck);
  ASSERT_TRUE(bytes.has_value());
  auto back = parse_odp_bytes(*bytes, "x.odp");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->title, "Quarter & plan");
  EXPECT_EQ(back->author, "Luca");
  EXPECT_EQ(summarize_deck(*back),
            "slide-1/Opening/Sub/say\thi [c1/metric/42%/growth/-/8.0,24.0,42.0,20.0] "
            "[l1/list/Agenda/-/first,A,B/50.0,10.0,40.0,60.0] [t1/table/Numbers/Q1 | 10/-/10.0,50.0,30.0,30.0] "
            "[p1/image/Logo/-/-/1.0,2.0,5.0,5.0] || slide-2/only sub//");
  // Kept to the two decimals of the written centimetres.
  EXPECT_NEAR(back->slides[0].elements[0].y, 24, 0.03);
  EXPECT_EQ(back->slides[0].layout, "metrics");
  EXPECT_EQ(back->slides[0].transition, "fade");
  EXPECT_FALSE(back->slides[0].bg.has_value());
}

TEST(OdpHostile, DamagedPackagesGetClearErrors) {
  auto garbage = parse_odp_bytes("PK\x03\x04 not really", "g.odp");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("Invalid .odp ZIP archive: "));
  auto good = build_odp_bytes(PptxPresentation{.title = "t", .author = "a", .slides = {PptxSlide{}}});
  ASSERT_TRUE(good.has_value());
  auto truncated = parse_odp_bytes(good->substr(0, good->size() - 30), "t.odp");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with("Invalid .odp ZIP archive: "));
  auto missing = parse_odp_bytes(make_zip({{"meta.xml", "<m/>"}}), "m.odp");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Missing content.xml in .odp: specified file not found in archive");
  auto spaces = parse_odp_bytes(
      make_zip({{"content.xml", odp_content("<draw:page><draw:frame><draw:text-box><text:p><text:s text:c=\"99999999999\"/>"
                                            "</text:p></draw:text-box></draw:frame></draw:page>")}}),
      "s.odp");
  ASSERT_FALSE(spaces.has_value());
  EXPECT_NE(spaces.error().find("limit kMaxOdtSpaceRepeat"), std::string::npos);
  // Deep nesting is bounded by the tokenizer's depth limit, named in the error.
  std::string deep;
  for (int i = 0; i < 1'000'001; ++i) deep += "<a>";
  auto nested = parse_odp_bytes(make_zip({{"content.xml", deep}}), "d.odp");
  ASSERT_FALSE(nested.has_value());
  EXPECT_NE(nested.error().find("XML nesting limit exceeded"), std::string::npos) << nested.error();
}

}  // namespace
}  // namespace tavro::odf
