/*
 * Feeds small hand-built slide XML strings to parse_slide_xml_shapes and compares the elements and
 * slide fields that come back, with no zip package involved. The helpers nest: para or marked
 * builds a paragraph, sp puts it in a shape, slide wraps shapes in a slide root, and read parses
 * the result against one fixed set of relationships, media and charts. The helpers paste their
 * arguments in unescaped, so a test writes XML entities itself. Many expectations turn on whether
 * a shape carries a descr attribute, since the parser reads described and foreign shapes by
 * different rules.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pptx/pptx.h"

namespace tavro::pptx {

using deck::PptxElement;

namespace {

// tree lands inside p:spTree and after lands behind p:cSld, where a transition belongs. The
// namespace URIs are just the prefixes, so these tests need a parser that does not insist on the
// real URIs.
std::string slide(std::string_view tree, std::string_view after = "") {
  return R"(<?xml version="1.0"?><p:sld xmlns:a="a" xmlns:p="p" xmlns:r="r"><p:cSld><p:spTree>)" +
         std::string(tree) + "</p:spTree></p:cSld>" + std::string(after) + "</p:sld>";
}

// nv_attrs is glued straight onto the id attribute, so it must start with a space when it is not
// empty. Each shape gets id 2, so slides with several shapes rely on ids not having to be unique.
std::string sp(std::string_view nv_attrs, std::string_view sp_pr, std::string_view body) {
  return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\"" + std::string(nv_attrs) + "/></p:nvSpPr><p:spPr>" +
         std::string(sp_pr) + "</p:spPr><p:txBody>" + std::string(body) + "</p:txBody></p:sp>";
}

// rpr is the rest of the a:rPr start tag, including its closing bracket. The default gives a run
// without properties; a longer value can add attributes such as sz, and whatever follows the
// bracket becomes child elements.
std::string para(std::string_view text, std::string_view rpr = ">") {
  return "<a:p><a:r><a:rPr" + std::string(rpr) + "</a:rPr><a:t>" + std::string(text) +
         "</a:t></a:r></a:p>";
}

PptxSlideShapes read(const std::string& xml, size_t position = 0) {
  // rId1 leads to image1.png and on to its data URL; rId9 has the chart: prefix and leads to
  // chart1.xml. Ids such as rId5 and rId7 are left out on purpose, so that tests can use them as
  // references that resolve to nothing.
  static const PptxRelationshipTable rels = {{"rId1", "image1.png"}, {"rId9", "chart:chart1.xml"}};
  static const PptxMediaTable media = {{"image1.png", "data:image/png;base64,AA=="}};
  static const PptxChartTable charts = {
      {"chart1.xml", {"Vendite", "line", {{"Categoria", "Valore"}, {"N", "3"}}}}};
  return parse_slide_xml_shapes(xml, position, rels, media, charts);
}

TEST(PptxSlideShapes, EmptySlide) {
  auto r = read(slide(""));
  EXPECT_TRUE(r.elements.empty());
  EXPECT_EQ(r.transition, "fade");
  EXPECT_FALSE(r.background);
  EXPECT_EQ(r.notes, "");
}

TEST(PptxSlideShapes, KeepRuleAndPresets) {
  struct Case {
    const char* name;
    std::string shape;
    size_t count;
    const char* text;
    std::optional<std::string> shape_type;
  };
  // Text, a painted fill or outline, a preset such as roundRect, or a description is each enough
  // to keep a shape. Where the expected count is 0, the remaining fields of the case are not
  // compared.
  const Case cases[] = {
      {"rect without text dropped", sp("", R"(<a:prstGeom prst="rect"/>)", ""), 0, "", {}},
      {"roundRect kept as pill", sp("", R"(<a:prstGeom prst="roundRect"/>)", ""), 1, "", "pill"},
      // A shape's name is never its text; an empty box that paints nothing
      // (an empty placeholder, an outline with no paint) is left out.
      {"named empty rect dropped",
       sp(R"( name="Text 2")", R"(<a:prstGeom prst="rect"/><a:ln></a:ln>)", para("")),
       0,
       "",
       {}},
      {"named rect with fill kept empty",
       sp(R"( name="Shape 1")",
          R"(<a:prstGeom prst="rect"/><a:solidFill><a:schemeClr val="accent1"/></a:solidFill>)",
          ""),
       1,
       "",
       {}},
      {"named rect with outline kept empty",
       sp(R"( name="Shape 2")",
          R"(<a:prstGeom prst="rect"/><a:noFill/><a:ln w="9525"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)",
          ""),
       1,
       "",
       {}},
      {"described empty card kept",
       sp(R"( name="Shape 3" descr="kind=card")", R"(<a:prstGeom prst="rect"/>)", ""),
       1,
       "",
       {}},
      {"described shape wins over preset",
       sp(R"( descr="shape=arrow-bi")", R"(<a:prstGeom prst="line"/>)", ""), 1, "", "arrow-bi"},
  };
  for (const auto& c : cases) {
    auto r = read(slide(c.shape));
    ASSERT_EQ(r.elements.size(), c.count) << c.name;
    if (c.count == 0) continue;
    EXPECT_EQ(r.elements[0].text, c.text) << c.name;
    EXPECT_EQ(r.elements[0].shape_type, c.shape_type) << c.name;
  }
}

// The descr attribute decides whether a dash splits the text. Without it, only further paragraphs
// make a subtext, joined by newlines.
TEST(PptxSlideShapes, TextAndSubtext) {
  // A shape of this writer's reads a dash as the start of the subtext; the
  // text of another program's shape stays whole as it was written.
  auto dash =
      read(slide(sp(" descr=\"kind=card\"", "", para("Alpha \xE2\x80\x94 Beta")))).elements.at(0);
  EXPECT_EQ(dash.text, "Alpha");
  EXPECT_EQ(dash.subtext, "Beta");
  // E2 80 94 is the em dash in UTF-8. The space after it also ends the last hex escape, which
  // would otherwise take the B of Beta as another digit.
  auto whole = read(slide(sp("", "", para("Alpha \xE2\x80\x94 Beta")))).elements.at(0);
  EXPECT_EQ(whole.text, "Alpha \xE2\x80\x94 Beta");
  EXPECT_FALSE(whole.subtext);
  auto three = read(slide(sp("", "", para("A") + para("B") + para("C")))).elements.at(0);
  EXPECT_EQ(three.text, "A");
  EXPECT_EQ(three.subtext, "B\nC");
  // Runs of a paragraph are joined with nothing between them, a:br adds no character, and the
  // ampersand entity is decoded.
  auto runs = read(
      slide(sp("", "", "<a:p><a:r><a:t>Ab</a:t></a:r><a:br/><a:r><a:t>&amp;c</a:t></a:r></a:p>")));
  EXPECT_EQ(runs.elements.at(0).text, "Ab&c");
}

// Shapes without an a:xfrm get their kind and box from their place on the slide. The boxes move
// down at first, but indexes 4 and 5 share y 76.
TEST(PptxSlideShapes, DefaultsByIndex) {
  std::string tree;
  for (int i = 0; i < 6; ++i) tree += sp("", "", para("T" + std::to_string(i)));
  auto r = read(slide(tree), 1);
  ASSERT_EQ(r.elements.size(), 6u);
  const auto& first = r.elements[0];
  EXPECT_EQ(first.kind, "heading");
  // Both numbers count from one: position 1 is the second slide, and this is its first element.
  EXPECT_EQ(first.id, "el-2-1");
  EXPECT_EQ(std::tie(first.x, first.y, first.w, first.h), std::make_tuple(8.0, 12.0, 84.0, 18.0));
  // A text without a colour of its own keeps none.
  EXPECT_FALSE(first.color);
  const auto& second = r.elements[1];
  EXPECT_EQ(second.kind, "card");
  EXPECT_EQ(std::tie(second.y, second.h), std::make_tuple(32.0, 16.0));
  EXPECT_FALSE(second.color);
  EXPECT_EQ(r.elements[4].y, 76.0);
  EXPECT_EQ(r.elements[5].y, 76.0);
}

// One descr mixes good fields with unusable ones to show that a bad field is dropped alone: kind,
// chart, notes and group are still read around the rejected shape, locked and delay values and the
// bare x.
TEST(PptxSlideShapes, DescriptionGrammar) {
  auto r = read(slide(
      sp(R"( descr="kind=metric;shape=ellipse;chart=bar;locked=TRUE;delay=-5;notes=a=b;x;group=g")",
         "", para("9"))));
  const auto& e = r.elements.at(0);
  EXPECT_EQ(e.kind, "metric");
  EXPECT_EQ(e.chart_type, "bar");
  EXPECT_FALSE(e.shape_type);
  EXPECT_FALSE(e.locked);
  EXPECT_FALSE(e.animation_delay_ms);
  EXPECT_EQ(e.group_id, "g");
  // A field splits at its first equals sign, so the value keeps the second one.
  EXPECT_EQ(r.notes, "a=b");
  auto d = read(slide(sp(R"( descr="kind=list;anim=fade-in;delay=+250;locked=1")", "",
                         para("i1") + para("i2"))))
               .elements.at(0);
  EXPECT_EQ(d.list_items, (std::vector<std::string>{"i1", "i2"}));
  EXPECT_EQ(d.animation, "fade-in");
  EXPECT_EQ(d.animation_delay_ms, 250u);
  EXPECT_TRUE(d.locked);
  auto escaped = read(slide(sp(R"( descr="kind=card;notes=x &amp; y")", "", para("t"))));
  EXPECT_EQ(escaped.notes, "x & y");
}

TEST(PptxSlideShapes, GeometryAndSizes) {
  auto r = read(slide(
      sp("", R"(<a:xfrm><a:off x="-1219200" y="685800"/><a:ext cx="0" cy="857250"/></a:xfrm>)",
         para("t", R"( sz="600">)") + para("u", R"( sz="1800">)"))));
  const auto& e = r.elements.at(0);
  // Positions are percentages of a slide of 12192000 by 6858000 EMU: -1219200 / 12192000 gives -10
  // and 685800 / 6858000 gives 10. A shape that starts left of the slide keeps its negative x.
  EXPECT_EQ(e.x, -10.0);
  EXPECT_EQ(e.y, 10.0);
  EXPECT_EQ(e.w, 0.0);         // as the file wrote it, however small
  EXPECT_EQ(e.h, 12.5);        // as near as its EMU, not to a whole percent
  // sz counts hundredths of a point, so 600 means 6 points, and the 1800 of the second paragraph
  // has no say.
  EXPECT_EQ(e.font_size, 8u);  // the first run's, raised to 8
  auto small = read(slide(sp("", "", para("t", R"( sz="600">)")))).elements.at(0);
  EXPECT_EQ(small.font_size, 8u);
  // Non-finite numbers are ignored, never carried into the model.
  auto inf =
      read(slide(sp("", R"(<a:xfrm><a:off x="inf" y="nan"/><a:ext cx="1e999" cy="-inf"/></a:xfrm>)",
                    para("t"))))
          .elements.at(0);
  // 1e999 is beyond the range of a double, so none of the four values is usable and the box is the
  // default one of a first shape.
  EXPECT_EQ(std::tie(inf.x, inf.y, inf.w, inf.h), std::make_tuple(8.0, 12.0, 84.0, 18.0));
}

TEST(PptxSlideShapes, ColoursAreToldApart) {
  // The first run tells the main text's colour and size; the mark of a
  // paragraph's end is no run.
  auto runs = read(slide(
      sp("", "",
         para("a", R"( sz="2400"><a:solidFill><a:srgbClr val="F98105"/></a:solidFill>)") +
             para("b", R"( sz="1200"><a:solidFill><a:srgbClr val="9E9890"/></a:solidFill>)"))));
  EXPECT_EQ(runs.elements.at(0).color, "#F98105");
  EXPECT_EQ(runs.elements.at(0).font_size, 24u);
  auto end_mark =
      read(slide(sp("", "",
                    "<a:p><a:r><a:rPr/><a:t>x</a:t></a:r><a:endParaRPr><a:solidFill><a:srgbClr "
                    "val=\"FFFFFF\"/></a:solidFill></a:endParaRPr></a:p>")));
  EXPECT_FALSE(end_mark.elements.at(0).color);
  // The outline colour is not the fill.
  auto outline = read(
      slide(sp("",
               R"(<a:solidFill><a:srgbClr val="F98105"/></a:solidFill>)"
               R"(<a:ln w="12700"><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)"
               R"(<a:effectLst><a:outerShdw><a:srgbClr val="111111"/></a:outerShdw></a:effectLst>)",
               para("t"))));
  // The outline and shadow follow the fill in the XML, so taking the last colour inside p:spPr
  // would give 111111 here.
  EXPECT_EQ(outline.elements.at(0).bg, "#F98105");
  auto only_outline = read(slide(
      sp("", R"(<a:ln><a:solidFill><a:srgbClr val="000000"/></a:solidFill></a:ln>)", para("t"))));
  EXPECT_FALSE(only_outline.elements.at(0).bg);
  auto background = read(slide(
      R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val=" a1b2c3 "/></a:solidFill></p:bgPr></p:bg>)" +
      sp("", "", para("t"))));
  // The value is trimmed, upper-cased and given a hash sign. The helper puts p:bg inside p:spTree
  // here, and it is still read as the slide's background.
  EXPECT_EQ(background.background, "#A1B2C3");
}

TEST(PptxSlideShapes, TablesPicturesCharts) {
  const std::string table =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="3" name="Tabella 1"/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t> A </a:t></a:r></a:p></a:txBody></a:tc>)"
      R"(<a:tc><a:txBody><a:p><a:r><a:t>B</a:t></a:r></a:p><a:p><a:r><a:t>2</a:t></a:r></a:p></a:txBody></a:tc></a:tr>)"
      R"(<a:tr><a:tc><a:txBody><a:p/></a:txBody></a:tc></a:tr><a:tr></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
  auto t = read(slide(table)).elements.at(0);
  EXPECT_EQ(t.kind, "table");
  EXPECT_EQ(t.text, "");  // a foreign frame's name is not its text
  // A cell's paragraphs are its lines.
  EXPECT_EQ(t.table_rows, (std::vector<std::vector<std::string>>{{"A", "B\n2"}, {""}}));

  const std::string pic = R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="x.png"/></p:nvPicPr>)"
                          R"(<p:blipFill><a:blip r:embed="rId1"/></p:blipFill></p:pic>)";
  // Two lookups find the picture: the relationship table turns rId1 into image1.png, and the media
  // table turns that into the data URL.
  auto p = read(slide(pic)).elements.at(0);
  EXPECT_EQ(p.kind, "image");
  EXPECT_EQ(p.image_url, "data:image/png;base64,AA==");
  const std::string missing = R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="y"/></p:nvPicPr>)"
                              R"(<p:blipFill><a:blip r:embed="rId7"/></p:blipFill></p:pic>)";
  EXPECT_FALSE(read(slide(missing)).elements.at(0).image_url);

  const std::string frame =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name=""/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><c:chart xmlns:c="c" r:id="rId9"/></a:graphicData></a:graphic></p:graphicFrame>)";
  const std::string named =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name="Chart 0"/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><c:chart xmlns:c="c" r:id="rId9"/></a:graphicData></a:graphic></p:graphicFrame>)";
  auto c = read(slide(named)).elements.at(0);
  EXPECT_EQ(c.text, "Vendite");  // the chart's title, not the frame's name
  c = read(slide(frame)).elements.at(0);
  EXPECT_EQ(c.kind, "chart");
  EXPECT_EQ(c.text, "Vendite");
  EXPECT_EQ(c.chart_type, "line");
  EXPECT_EQ(c.table_rows,
            (std::vector<std::vector<std::string>>{{"Categoria", "Valore"}, {"N", "3"}}));
  const std::string lost =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name=""/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><c:chart xmlns:c="c" r:id="rId5"/></a:graphicData></a:graphic></p:graphicFrame>)";
  // A picture with an unknown relationship stays as an element without a URL, but a chart frame in
  // the same state yields no element.
  EXPECT_TRUE(read(slide(lost)).elements.empty());
}

// The list mark goes inside a:pPr, where the parser looks for it. ppr_attrs needs a leading space
// when it is not empty.
std::string marked(std::string_view text, std::string_view ppr_attrs, std::string_view mark) {
  return "<a:p><a:pPr" + std::string(ppr_attrs) + ">" + std::string(mark) + "</a:pPr><a:r><a:t>" +
         std::string(text) + "</a:t></a:r></a:p>";
}

TEST(PptxSlideShapes, ForeignListsAndAlignment) {
  const std::string dot = R"(<a:buChar char="&#x2022;"/>)";
  const std::string num = R"(<a:buAutoNum type="arabicPeriod" startAt="1"/>)";
  struct Case {
    const char* name;
    std::string body;
    std::string kind;
    std::optional<std::vector<std::string>> items;
    std::optional<std::string> list_kind;
    std::optional<std::vector<uint32_t>> levels;
    std::optional<std::string> align;
  };
  // These shapes have no descr, so the kind follows from the paragraph marks. Beta's lvl of 1
  // gives the levels 0, 1, while the two numbered items, both at level zero, leave levels unset.
  // Mixed marks count as bullets. align follows the first paragraph, so the centred One makes the
  // whole element centred.
  const Case cases[] = {
      {"bullets with a level", marked("Alpha", "", dot) + marked("Beta", R"( lvl="1")", dot),
       "list", std::vector<std::string>{"Alpha", "Beta"}, "bullet", std::vector<uint32_t>{0, 1},
       std::nullopt},
      {"numbers", marked("One", R"( algn="ctr")", num) + marked("Two", "", num), "list",
       std::vector<std::string>{"One", "Two"}, "number", std::nullopt, "center"},
      {"bullets and numbers mixed", marked("One", "", num) + marked("Dot", "", dot), "list",
       std::vector<std::string>{"One", "Dot"}, "bullet", std::nullopt, std::nullopt},
      // One plain paragraph makes the shape a text block, not a list.
      {"a heading over bullets",
       marked("Head", R"( algn="r")", "<a:buNone/>") + marked("Item", "", dot), "heading",
       std::nullopt, std::nullopt, std::nullopt, "right"},
      // Marks of the list style belong to no paragraph.
      {"list style marks",
       "<a:lstStyle><a:lvl1pPr>" + dot + "</a:lvl1pPr></a:lstStyle>" + para("Plain"), "heading",
       std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read(slide(sp(R"( name="Text 1")", "", c.body)));
    ASSERT_EQ(r.elements.size(), 1u);
    const PptxElement& e = r.elements[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.list_items, c.items);
    EXPECT_EQ(e.list_kind, c.list_kind);
    EXPECT_EQ(e.list_levels, c.levels);
    EXPECT_EQ(e.align, c.align);
  }
  // A one-item list keeps a dash inside its item.
  auto dash = read(slide(sp("", "", marked("A \xE2\x80\x94 B", "", dot)))).elements.at(0);
  EXPECT_EQ(dash.list_items, (std::vector<std::string>{"A \xE2\x80\x94 B"}));
}

// Decks written before tables were real tables hold them as lines of cells.
TEST(PptxSlideShapes, TablesWrittenAsLinesStillRead) {
  auto r = read(slide(
      sp(R"( name="Shape 2" descr="kind=table")", "", para("Region | Q1") + para("Nord |  10 "))));
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements[0].kind, "table");
  EXPECT_EQ(r.elements[0].table_rows,
            (std::vector<std::vector<std::string>>{{"Region", "Q1"}, {"Nord", "10"}}));
  // Written row lengths shape what was read, and a bad length list is ignored.
  const std::string frame =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="3" name="T" descr="kind=table;cells=1,3,0"/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><a:tbl><a:tr><a:tc><a:txBody><a:p><a:r><a:t>A</a:t></a:r></a:p></a:txBody></a:tc>)"
      R"(<a:tc><a:txBody><a:p/></a:txBody></a:tc></a:tr></a:tbl></a:graphicData></a:graphic></p:graphicFrame>)";
  // The grid read has one row, A and an empty cell. cells=1,3,0 asks for rows of one, three and
  // zero cells: the first is cut to A, the second gets two empty cells because the grid is two
  // wide, and the third is empty.
  auto t = read(slide(frame)).elements.at(0);
  // With a descr, the frame's name is the element's text, unlike the foreign frame named Tabella
  // 1.
  EXPECT_EQ(t.text, "T");
  // A length beyond the read grid fills only up to the grid.
  EXPECT_EQ(t.table_rows, (std::vector<std::vector<std::string>>{{"A"}, {"", ""}, {}}));
  std::string bad = frame;
  bad.replace(bad.find("cells=1,3,0"), 11, "cells=1,x,0");
  // One unreadable length discards the whole list, so the row comes back as read, with its empty
  // second cell.
  EXPECT_EQ(read(slide(bad)).elements.at(0).table_rows,
            (std::vector<std::vector<std::string>>{{"A", ""}}));
  std::string huge = frame;
  huge.replace(huge.find("cells=1,3,0"), 11, "cells=4294967295");
  EXPECT_EQ(read(slide(huge)).elements.at(0).table_rows,
            (std::vector<std::vector<std::string>>{{"A", ""}}));
}

TEST(PptxSlideShapes, UntitledForeignChartStaysUntitled) {
  const PptxRelationshipTable rels = {{"rId1", "chart:chart1.xml"}};
  const PptxChartTable charts = {
      {"chart1.xml", {"", "bar", {{"Categoria", "Valore"}, {"a", "1"}}}}};
  const std::string frame =
      R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="5" name="Chart 0" descr=""/></p:nvGraphicFramePr>)"
      R"(<a:graphic><a:graphicData><c:chart xmlns:c="c" r:id="rId1"/></a:graphicData></a:graphic></p:graphicFrame>)";
  auto r = parse_slide_xml_shapes(slide(frame), 0, rels, {}, charts);
  ASSERT_EQ(r.elements.size(), 1u);
  EXPECT_EQ(r.elements[0].kind, "chart");
  // The frame name Chart 0 does not stand in for the empty title, and an empty descr does not
  // change that.
  EXPECT_EQ(r.elements[0].text, "");
}

TEST(PptxSlideShapes, TransitionsAndDamage) {
  EXPECT_EQ(read(slide("", "<p:transition><p:push/></p:transition>")).transition, "push");
  // An XML error keeps the elements finished before it.
  auto broken = read(slide(sp("", "", para("one")) + "<p:sp><a:t>two</b>"));
  // The end tag does not match a:t, so parsing stops inside the second shape, which was not yet
  // closed and is left out.
  ASSERT_EQ(broken.elements.size(), 1u);
  EXPECT_EQ(broken.elements[0].text, "one");
  // A self-closing shape is never finished.
  auto self_closing = read(slide("<p:sp/>"));
  EXPECT_TRUE(self_closing.elements.empty());
}

}  // namespace
}  // namespace tavro::pptx
