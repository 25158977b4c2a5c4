/*
 * Checks the PPTX reader and writer from both ends. The reader tests put together small packages
 * from XML strings, zip them in memory and parse them, so that each package holds just the parts
 * its rule depends on. The round-trip tests start from a model instead, write it, parse the bytes
 * and compare what comes back, including the values that are normalised on the way. Chart
 * summaries and the tag extractor are called directly on XML, without a package. The last test
 * covers the built-in sample deck and its search texts.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "pptx_test_util.h"

namespace tavro::pptx {

using deck::pptx_chart_points;
using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

namespace {

using testing::build_zip;
using testing::make_deck;
using testing::make_element;
using testing::make_slide;

// The text box made here has no position, placeholder or run properties and is always the first
// shape, so whatever comes in extra_tree starts at element index 1. Both arguments go in as raw
// XML: a text with an ampersand or angle bracket has to be escaped by the caller.
std::string slide_with_text(std::string_view text, std::string_view extra_tree = "") {
  return R"(<p:sld xmlns:a="a" xmlns:p="p" xmlns:r="r"><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="n"/></p:nvSpPr><p:txBody><a:p><a:r><a:t>)" +
         std::string(text) + "</a:t></a:r></a:p></p:txBody></p:sp>" + std::string(extra_tree) +
         "</p:spTree></p:cSld></p:sld>";
}

std::string rels(std::string_view body) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         std::string(body) + "</Relationships>";
}

// The Id is fixed, so a relationships part can hold only one of these. The target is relative to
// the slide's folder, hence the leading ../ in the callers.
std::string notes_rel(std::string_view target) {
  return R"(<Relationship Id="rN" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide" Target=")" +
         std::string(target) + R"("/>)";
}

// A second paragraph with just an exclamation mark follows the text, so a test can see that
// paragraphs are joined by a line break and not run together.
std::string notes_part(std::string_view text) {
  return R"(<p:notes xmlns:a="a" xmlns:p="p"><p:cSld><p:spTree><p:sp><p:txBody><a:p><a:r><a:t>)" +
         std::string(text) + "</a:t></a:r></a:p><a:p><a:r><a:t>" + "!" +
         "</a:t></a:r></a:p></p:txBody></p:sp></p:spTree></p:cSld></p:notes>";
}

TEST(PptxReader, ArchiveErrorsAndEmptyPackages) {
  // The bytes are no ZIP at all, so the failure comes from opening the archive. Only the prefix is
  // compared, which leaves the archive's own wording free to change.
  auto bad = parse_pptx_bytes("not a zip", "x.pptx");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("Invalid .pptx ZIP archive: ")) << bad.error();

  // A ZIP that opens but holds no presentation parts is no error: it gives a deck without slides,
  // titled after the file name.
  auto empty = parse_pptx_bytes(build_zip({{"readme.txt", "hi"}}), "Deck.pptx");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->slides.empty());
  EXPECT_EQ(empty->title, "Deck.pptx");
  EXPECT_EQ(empty->author, "");  // none of ours when the package names none
  // Only the length of the engine text is pinned, so a change of its wording breaks this line
  // unless the length stays the same.
  EXPECT_EQ(empty->engine.size(), 57u);
  // A part the reader has no use for is kept under its name rather than dropped.
  EXPECT_EQ(empty->passthrough_parts.count("readme.txt"), 1u);
}

TEST(PptxReader, CoreProperties) {
  // Two titles on purpose: the first is blank and has to be skipped, the second has spaces around
  // it and an escaped ampersand, which tests trimming and decoding together.
  const std::string core =
      R"(<cp:coreProperties xmlns:cp="c" xmlns:dc="d"><dc:title> </dc:title><dc:title> T &amp; U </dc:title><dc:creator>Ada</dc:creator></cp:coreProperties>)";
  auto named = parse_pptx_bytes(build_zip({{"docProps/core.xml", core}}), "file.pptx");
  // The file name wins over the title in the properties, even though a usable one is there.
  EXPECT_EQ(named->title, "file.pptx");
  EXPECT_EQ(named->author, "Ada");
  // A file name of spaces counts as none, so the title falls back to the first one in the
  // properties that is not blank.
  auto blank = parse_pptx_bytes(build_zip({{"docProps/core.xml", core}}), "  ");
  EXPECT_EQ(blank->title, "T & U");
}

TEST(PptxReader, SlideOrderAndOwnRelationships) {
  // Slides 2 and 10 and a slide without a number; each takes its notes and
  // pictures from its own relationships part, not from its place.
  auto bytes = build_zip({
      {"ppt/slides/slide10.xml", slide_with_text("ten")},
      {"ppt/slides/slide-a.xml", slide_with_text("letter")},
      {"ppt/slides/slide2.xml",
       slide_with_text(
           "two",
           R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="pic"/></p:nvPicPr><p:blipFill><a:blip r:embed="rImg"/></p:blipFill></p:pic>)")},
      {"ppt/slides/_rels/slide2.xml.rels",
       rels(
           notes_rel("../notesSlides/notesSlide7.xml") +
           R"(<Relationship Id="rImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="../media/photo.png"/>)")},
      {"ppt/slides/_rels/slide1.xml.rels", rels(notes_rel("../notesSlides/notesSlide1.xml"))},
      {"ppt/notesSlides/notesSlide7.xml", notes_part("note of two")},
      {"ppt/notesSlides/notesSlide1.xml", notes_part("wrong notes")},
      {"ppt/media/photo.png", testing::png_bytes()},
      {"ppt/media/other.png", "\x89PNGother"},
  });
  auto deck = parse_pptx_bytes(bytes, "d.pptx");
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_EQ(deck->slides.size(), 3u);
  // The order is by number, 2 before 10, where a plain comparison of names would put slide10
  // first. The part without a number comes last.
  EXPECT_EQ(deck->slides[0].title, "two");
  EXPECT_EQ(deck->slides[1].title, "ten");
  EXPECT_EQ(deck->slides[2].title, "letter");
  // The id comes from the place in the deck, not from the part's number: slide2.xml is the first
  // slide and so becomes slide-1.
  EXPECT_EQ(deck->slides[0].id, "slide-1");
  // Paragraphs of the notes are lines; a slide without notes has none.
  EXPECT_EQ(deck->slides[0].notes, "note of two\n!");
  // slide10.xml has no relationships part. The notes listed for slide1.xml, a part that is not in
  // the package, must not end up here or on any other slide.
  EXPECT_EQ(deck->slides[1].notes, "");
  ASSERT_EQ(deck->slides[0].elements.size(), 2u);
  // The picture is found through rImg. The shape's name, pic, matches neither media file, so a
  // search by name could not have found it.
  EXPECT_EQ(deck->slides[0].elements[1].image_url,
            "data:image/png;base64," + base64_encode(testing::png_bytes()));
  EXPECT_EQ(deck->slides[0].layout, "split");
  // The slide's second element is the picture, and its shape name serves as the subtitle.
  EXPECT_EQ(deck->slides[0].subtitle, "pic");
}

// A slide shows what its layout, master and theme give it: the deck's size,
// the background, theme colours through the master's colour map, text sizes;
// the frozen text of a slide number is no text of the slide or its notes.
TEST(PptxReader, SlidesInheritFromLayoutMasterAndTheme) {
  const std::string ns = R"( xmlns:a="a" xmlns:p="p" xmlns:r="r")";
  const std::string rel_base =
      "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";
  // Builds one relationship; the type is only the last word of the type address, such as
  // slideLayout or theme, and is joined to the common base above.
  auto rel = [&](std::string id, std::string type, std::string target) {
    return R"(<Relationship Id=")" + id + R"(" Type=")" + rel_base + type + R"(" Target=")" +
           target + R"("/>)";
  };
  // Each shape has the same box, chosen to give round percentages of the deck size set below:
  // 914400 of 9144000 is 10 % across, 514350 of 5143500 is 10 % down, and the extent is 50 % by 20
  // %. The ph argument decides which inherited text size applies.
  auto shape = [](std::string ph, std::string rpr, std::string text) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"2\" name=\"s\"/><p:nvPr>" + ph +
           "</p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x=\"914400\" y=\"514350\"/><a:ext "
           "cx=\"4572000\" "
           "cy=\"1028700\"/></a:xfrm></p:spPr><p:txBody><a:p><a:r>" +
           rpr + "<a:t>" + text + "</a:t></a:r></a:p></p:txBody></p:sp>";
  };
  // A slide number field with a stored value of 3. It goes both into the first slide and into its
  // notes, since the reader has to leave it out in both places.
  const std::string number =
      R"(<p:sp><p:nvSpPr><p:cNvPr id="9" name="n"/><p:nvPr><p:ph type="sldNum"/></p:nvPr>)"
      R"(</p:nvSpPr><p:txBody><a:p><a:fld id="x" type="slidenum"><a:t>3</a:t></a:fld></a:p>)"
      R"(</p:txBody></p:sp>)";
  auto slide = [&](std::string bg, std::string tree) {
    return "<p:sld" + ns + "><p:cSld>" + bg + "<p:spTree>" + tree + "</p:spTree></p:cSld></p:sld>";
  };
  // System colours carry their actual value in lastClr, so dk1 and lt1 resolve to black and white
  // without asking the operating system.
  const std::string theme =
      R"(<a:theme xmlns:a="a"><a:themeElements><a:clrScheme name="x"><a:dk1><a:sysClr val="windowText" lastClr="000000"/></a:dk1>)"
      R"(<a:lt1><a:sysClr val="window" lastClr="FFFFFF"/></a:lt1><a:dk2><a:srgbClr val="1F3864"/></a:dk2>)"
      R"(<a:lt2><a:srgbClr val="E7E6E6"/></a:lt2><a:accent1><a:srgbClr val="4472C4"/></a:accent1></a:clrScheme>)"
      R"(</a:themeElements></a:theme>)";
  // The colour map swaps the usual pair: bg1 is dark and tx1 is light. A reader that ignored the
  // map and took tx1 as dk1 would give a black background where the test wants white. The two text
  // styles use different sizes so that a mix-up of title and body shows.
  const std::string master =
      "<p:sldMaster" + ns +
      R"(><p:cSld><p:bg><p:bgPr><a:solidFill><a:schemeClr val="tx2"/></a:solidFill></p:bgPr></p:bg><p:spTree/></p:cSld>)"
      R"(<p:clrMap bg1="dk1" tx1="lt1" bg2="lt2" tx2="dk2"/><p:txStyles><p:titleStyle><a:lvl1pPr><a:defRPr sz="4400"/>)"
      R"(</a:lvl1pPr></p:titleStyle><p:bodyStyle><a:lvl1pPr><a:defRPr sz="3200"/></a:lvl1pPr></p:bodyStyle></p:txStyles></p:sldMaster>)";
  // This layout sets its background by a style reference carrying a colour, not by a fill, so it
  // takes another path through the reader than the master's background does.
  const std::string white_layout =
      "<p:sldLayout" + ns +
      R"(><p:cSld><p:bg><p:bgRef idx="1001"><a:schemeClr val="tx1"/></p:bgRef></p:bg><p:spTree/></p:cSld></p:sldLayout>)";
  const std::string bare_layout =
      "<p:sldLayout" + ns + "><p:cSld><p:spTree/></p:cSld></p:sldLayout>";
  // The line break inside the run is written as an escaped carriage return plus line feed, which
  // has to come back as a single line feed.
  const std::string notes =
      "<p:notes" + ns +
      R"(><p:cSld><p:spTree><p:sp><p:nvSpPr><p:nvPr><p:ph type="body" idx="1"/></p:nvPr></p:nvSpPr>)"
      R"(<p:txBody><a:p><a:r><a:t>Line one&#13;&#10;Line two</a:t></a:r></a:p></p:txBody></p:sp>)" +
      number + "</p:spTree></p:cSld></p:notes>";
  // Three slides for three sources of background: slide 1 has none and uses the white layout,
  // slide 2 has none and neither has its layout, so the master decides, and slide 3 has its own,
  // which beats the same white layout.
  auto bytes = build_zip({
      {"ppt/presentation.xml",
       "<p:presentation" + ns +
           R"(><p:sldSz cx="9144000" cy="5143500"/><p:defaultTextStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr>)"
           R"(</p:defaultTextStyle></p:presentation>)"},
      {"ppt/slides/slide1.xml",
       slide(
           "",
           shape(
               "",
               R"(<a:rPr><a:solidFill><a:schemeClr val="accent1"><a:lumMod val="50000"/></a:schemeClr></a:solidFill></a:rPr>)",
               "Box") +
               shape(R"(<p:ph type="title"/>)", "", "Title") +
               shape(R"(<p:ph idx="1"/>)", "", "Body") + number)},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels(rel("rL", "slideLayout", "../slideLayouts/slideLayout1.xml") +
            rel("rN", "notesSlide", "../notesSlides/notesSlide1.xml"))},
      {"ppt/slides/slide2.xml", slide("", shape("", "", "Dark"))},
      {"ppt/slides/_rels/slide2.xml.rels",
       rels(rel("rL", "slideLayout", "../slideLayouts/slideLayout2.xml"))},
      {"ppt/slides/slide3.xml",
       slide(
           R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></p:bgPr></p:bg>)",
           shape("", "", "Own"))},
      {"ppt/slides/_rels/slide3.xml.rels",
       rels(rel("rL", "slideLayout", "../slideLayouts/slideLayout1.xml"))},
      {"ppt/notesSlides/notesSlide1.xml", notes},
      {"ppt/slideLayouts/slideLayout1.xml", white_layout},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       rels(rel("rM", "slideMaster", "../slideMasters/slideMaster1.xml"))},
      {"ppt/slideLayouts/slideLayout2.xml", bare_layout},
      {"ppt/slideLayouts/_rels/slideLayout2.xml.rels",
       rels(rel("rM", "slideMaster", "../slideMasters/slideMaster1.xml"))},
      {"ppt/slideMasters/slideMaster1.xml", master},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       rels(rel("rT", "theme", "../theme/theme1.xml"))},
      {"ppt/theme/theme1.xml", theme},
  });
  auto deck = parse_pptx_bytes(bytes, "d.pptx");
  ASSERT_TRUE(deck) << deck.error();
  EXPECT_EQ(std::tie(deck->slide_width_emu, deck->slide_height_emu),
            std::make_tuple(9144000u, 5143500u));
  ASSERT_EQ(deck->slides.size(), 3u);
  const PptxSlide& first = deck->slides[0];
  // The layout's reference to tx1, which this master maps to lt1.
  EXPECT_EQ(first.bg, "#FFFFFF");
  ASSERT_EQ(first.elements.size(), 3u) << "the slide number is no element";
  const PptxElement& box = first.elements[0];
  // Positions and sizes are percentages of the slide, not EMU. The comparison is exact because the
  // box was chosen to divide evenly.
  EXPECT_EQ(std::tie(box.x, box.y, box.w, box.h), std::make_tuple(10.0, 10.0, 50.0, 20.0));
  // Worked in HSL: the highest and lowest channels of 4472C4 are 196 and 68, with a sum of 264.
  // Half the lightness makes the sum 132; the unchanged saturation of 128/246 gives a spread of
  // about 69, so the channels become 100 and 32, which are 64 and 20 in hex.
  EXPECT_EQ(box.color,
            "#203864");           // accent1 at half its lightness (1F3864 in presentation programs)
  // Sizes in the XML are hundredths of a point, so 1800 reads as 18. This shape is no placeholder,
  // which is why neither the title nor the body style of the master applies to it.
  EXPECT_EQ(box.font_size, 18u);  // the presentation's text size
  EXPECT_EQ(first.elements[1].font_size, 44u);  // the master's title size
  // The placeholder has an index but no type, and still counts as body text.
  EXPECT_EQ(first.elements[2].font_size, 32u);  // and body size
  EXPECT_EQ(first.notes, "Line one\nLine two");
  // No background on the layout: the master's, tx2 mapped to dk2.
  EXPECT_EQ(deck->slides[1].bg, "#1F3864");
  EXPECT_EQ(deck->slides[2].bg, "#00FF00");
  // Looks at every element of every slide, so the stored slide number would be caught even if it
  // came in under another kind of element.
  for (const auto& s : deck->slides) {
    for (const auto& e : s.elements) EXPECT_NE(e.text, "3");
  }
}

TEST(PptxReader, UnmatchedPictureStaysEmpty) {
  // The picture points to a relationship that does not exist, and no media file bears its name, so
  // both ways to an image fail.
  const std::string pic =
      R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name="x"/></p:nvPicPr><p:blipFill><a:blip r:embed="rNone"/></p:blipFill></p:pic>)";
  // There is no image reference here at all; the shape's name equals a file in the media folder,
  // and that alone makes the match.
  const std::string named =
      R"(<p:pic><p:nvPicPr><p:cNvPr id="4" name="b.png"/></p:nvPicPr></p:pic>)";
  auto deck =
      parse_pptx_bytes(build_zip({{"ppt/slides/slide1.xml", slide_with_text("t", pic + named)},
                                  {"ppt/media/a.png", "\x89PNGa"},
                                  {"ppt/media/b.png", "\x89PNGb"}}),
                       "d.pptx");
  ASSERT_TRUE(deck);
  const auto& elements = deck->slides.at(0).elements;
  // The text box of the helper comes first, then the two pictures. The one without an image
  // remains an element instead of vanishing.
  ASSERT_EQ(elements.size(), 3u);
  EXPECT_FALSE(elements[1].image_url);  // never borrows another picture
  EXPECT_EQ(elements[2].image_url, "data:image/png;base64," + base64_encode("\x89PNGb"));
}

// The type is taken from the content first, then from the file extension in any letter case, and
// is PNG when neither tells. The first case shows the order: photo.png starts with a JPEG
// signature and is reported as JPEG. The bytes xx say nothing, so b.JPEG goes by its extension and
// c gets the default.
TEST(PptxReader, MediaTypes) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {{"photo.png", "\xFF\xD8\xFF\xE0", "image/jpeg"},
                        {"logo.SVG", "<svg/>", "image/svg+xml"},
                        {"a.gif", "GIF89a", "image/gif"},
                        {"b.JPEG", "xx", "image/jpeg"},
                        {"c", "xx", "image/png"}};
  for (const auto& c : cases) {
    // No image reference is written, so each picture finds its media file by having the same name.
    const std::string pic = R"(<p:pic><p:nvPicPr><p:cNvPr id="3" name=")" + std::string(c.name) +
                            R"("/></p:nvPicPr></p:pic>)";
    auto deck = parse_pptx_bytes(build_zip({{"ppt/slides/slide1.xml", slide_with_text("t", pic)},
                                            {"ppt/media/" + std::string(c.name), c.bytes}}),
                                 "d.pptx");
    ASSERT_TRUE(deck);
    const auto& url = deck->slides.at(0).elements.at(1).image_url;
    // Stops the test here when there is no image, since the next check dereferences the value.
    ASSERT_TRUE(url) << c.name;
    EXPECT_TRUE(url->starts_with("data:" + std::string(c.type) + ";base64,"))
        << c.name << " " << *url;
  }
}

TEST(PptxReader, ChartSummaries) {
  // The expected summary is filled by position: title, chart type, rows, types per series,
  // grouping and bar direction. Cases that leave out the tail expect those fields to be empty, so
  // a new field in the middle of the summary would shift the meaning of these tables.
  struct Case {
    const char* name;
    std::string xml;
    PptxChartSummary expected;
  };
  // Gaps are filled so that rows stay complete: three categories with two values give C a 0, and
  // South, with one value for two quarters, gets 0 for Q2. Values without categories are named
  // Voce 1, Voce 2 and so on, and a series without a usable name is headed Valore. Types per
  // series appear only in the case that mixes bars and a line.
  const Case cases[] = {
      {"three categories two values",
       R"(<c:chartSpace xmlns:c="c" xmlns:a="a"><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t> Vendite </a:t></a:r></a:p></c:rich></c:tx></c:title><c:plotArea><c:lineChart><c:ser><c:cat><c:strLit><c:pt><c:v>A</c:v></c:pt><c:pt><c:v>B</c:v></c:pt><c:pt><c:v>C</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>1</c:v></c:pt><c:pt><c:v>2</c:v></c:pt></c:numLit></c:val></c:ser></c:lineChart></c:plotArea></c:chart></c:chartSpace>)",
       {"Vendite", "line", {{"Categoria", "Valore"}, {"A", "1"}, {"B", "2"}, {"C", "0"}}}},
      {"values only",
       R"(<c:chartSpace xmlns:c="c"><c:pieChart><c:val><c:v>5</c:v><c:v>6</c:v></c:val></c:pieChart></c:chartSpace>)",
       {"", "pie", {{"Categoria", "Valore"}, {"Voce 1", "5"}, {"Voce 2", "6"}}}},
      {"a ring is a donut",
       R"(<c:chartSpace xmlns:c="c"><c:doughnutChart><c:ser><c:val><c:numLit><c:pt><c:v>1</c:v></c:pt></c:numLit></c:val></c:ser></c:doughnutChart></c:chartSpace>)",
       {"", "donut", {{"Categoria", "Valore"}, {"Voce 1", "1"}}}},
      // Each series is a column of its own: the second series' values never
      // follow the first's under its name.
      {"two series of an area chart",
       R"(<c:chartSpace xmlns:c="c"><c:areaChart><c:ser><c:tx><c:v>North</c:v></c:tx><c:cat><c:strLit><c:pt><c:v>Q1</c:v></c:pt><c:pt><c:v>Q2</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>10</c:v></c:pt><c:pt><c:v>12</c:v></c:pt></c:numLit></c:val></c:ser><c:ser><c:tx><c:v>South</c:v></c:tx><c:cat><c:strLit><c:pt><c:v>Q1</c:v></c:pt><c:pt><c:v>Q2</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>7</c:v></c:pt></c:numLit></c:val></c:ser></c:areaChart></c:chartSpace>)",
       {"", "area", {{"Categoria", "North", "South"}, {"Q1", "10", "7"}, {"Q2", "12", "0"}}}},
      {"the series name heads the values",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:ser><c:tx><c:strRef><c:f>Sheet1!$B$1</c:f><c:strCache><c:pt idx="0"><c:v>Sales</c:v></c:pt></c:strCache></c:strRef></c:tx><c:cat><c:strLit><c:pt><c:v>North</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>120</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "Sales"}, {"North", "120"}}}},
      // A name that reads as a number would turn the header into a data row.
      {"a numeric series name is left out",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:ser><c:tx><c:v>2,5</c:v></c:tx><c:val><c:numLit><c:pt><c:v>7</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "Valore"}, {"Voce 1", "7"}}}},
      {"nothing known", R"(<c:chartSpace xmlns:c="c"/>)", {"", "bar", {}}},
      // Columns under a line: the chart is its first plot's type, each
      // series of its own.
      {"combo",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:grouping val="clustered"/><c:ser><c:tx><c:v>Units</c:v></c:tx><c:cat><c:strLit><c:pt><c:v>Jan</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>20</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart><c:lineChart><c:grouping val="standard"/><c:ser><c:tx><c:v>Target</c:v></c:tx><c:val><c:numLit><c:pt><c:v>21</c:v></c:pt></c:numLit></c:val></c:ser></c:lineChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "Units", "Target"}, {"Jan", "20", "21"}}, {"bar", "line"}}},
      {"stacked",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:barDir val="bar"/><c:grouping val="stacked"/><c:ser><c:tx><c:v>East</c:v></c:tx><c:cat><c:strLit><c:pt><c:v>Jan</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:pt><c:v>5</c:v></c:pt></c:numLit></c:val></c:ser><c:ser><c:tx><c:v>West</c:v></c:tx><c:val><c:numLit><c:pt><c:v>3</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "East", "West"}, {"Jan", "5", "3"}}, {}, "stacked", "bar"}},
      // Bars across side by side; a column chart says nothing of its direction.
      {"clustered across",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:barDir val="bar"/><c:grouping val="clustered"/><c:ser><c:val><c:numLit><c:pt><c:v>5</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "Valore"}, {"Voce 1", "5"}}, {}, "", "bar"}},
      {"columns",
       R"(<c:chartSpace xmlns:c="c"><c:barChart><c:barDir val="col"/><c:grouping val="stacked"/><c:ser><c:val><c:numLit><c:pt><c:v>5</c:v></c:pt></c:numLit></c:val></c:ser></c:barChart></c:chartSpace>)",
       {"", "bar", {{"Categoria", "Valore"}, {"Voce 1", "5"}}, {}, "stacked", ""}},
      {"percent stacked area",
       R"(<c:chartSpace xmlns:c="c"><c:areaChart><c:grouping val="percentStacked"/><c:ser><c:val><c:numLit><c:pt><c:v>5</c:v></c:pt></c:numLit></c:val></c:ser></c:areaChart></c:chartSpace>)",
       {"", "area", {{"Categoria", "Valore"}, {"Voce 1", "5"}}, {}, "percent"}},
      // A scatter's x values stand for the categories, its y values for
      // the values.
      {"scatter",
       R"(<c:chartSpace xmlns:c="c"><c:scatterChart><c:scatterStyle val="lineMarker"/><c:ser><c:tx><c:v>Height</c:v></c:tx><c:xVal><c:numLit><c:pt><c:v>1</c:v></c:pt><c:pt><c:v>2</c:v></c:pt></c:numLit></c:xVal><c:yVal><c:numLit><c:pt><c:v>2.5</c:v></c:pt><c:pt><c:v>3.1</c:v></c:pt></c:numLit></c:yVal></c:ser></c:scatterChart></c:chartSpace>)",
       {"", "scatter", {{"Categoria", "Height"}, {"1", "2.5"}, {"2", "3.1"}}}},
  };
  for (const auto& c : cases) {
    auto s = parse_pptx_chart_summary(c.xml);
    // Fields are compared one by one, and without stopping, so a failure names both the case and
    // the field that differs.
    EXPECT_EQ(s.title, c.expected.title) << c.name;
    EXPECT_EQ(s.chart_type, c.expected.chart_type) << c.name;
    EXPECT_EQ(s.rows, c.expected.rows) << c.name;
    EXPECT_EQ(s.series_types, c.expected.series_types) << c.name;
    EXPECT_EQ(s.grouping, c.expected.grouping) << c.name;
    EXPECT_EQ(s.bar_dir, c.expected.bar_dir) << c.name;
  }
}

// The tag is asked for without its prefix and found as dc:creator. Blank matches are skipped and
// the result is trimmed and decoded; an element that is never closed, or is not there, gives no
// value instead of an empty one.
TEST(PptxReader, ExtractSimpleXmlTag) {
  EXPECT_EQ(extract_simple_xml_tag(
                "<r><dc:creator> </dc:creator><dc:creator> A &amp; B </dc:creator></r>", "creator"),
            "A & B");
  EXPECT_FALSE(extract_simple_xml_tag("<r><creator>x</r>", "creator"));
  EXPECT_FALSE(extract_simple_xml_tag("<r/>", "creator"));
}

// --- Round trips model -> PPTX -> model ----------------------------------------------

PptxPresentation read_back(const PptxPresentation& deck, std::string_view filename = "") {
  auto bytes = build_pptx_bytes(deck);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
  auto back = parse_pptx_bytes(bytes ? *bytes : "", filename);
  EXPECT_TRUE(back) << (back ? "" : back.error().text());
  return back ? *back : PptxPresentation{};
}

// Sends one element of each kind through the writer and reader. Several inputs are deliberately
// not in the form that comes back, such as lowercase colours, padded notes or a font size of 5, so
// the checks below show both what is kept and what is normalised.
TEST(PptxRoundTrip, ElementKinds) {
  PptxElement heading = make_element("heading", "Titolo", 8, 12, 84, 18);
  heading.subtext = "Sotto";
  heading.color = "#F98105";
  heading.bg = "#1a1918";
  heading.shape_type = "pill";
  heading.align = "center";
  heading.font_size = 30;
  heading.animation = "fade-in";
  heading.animation_delay_ms = 250;
  heading.locked = true;
  heading.group_id = "g1";
  PptxElement arrow = make_element("card", "Freccia", 10.4, 20.5, 3, 2);
  arrow.shape_type = "arrow-dashed";
  arrow.font_size = 5;
  arrow.color = "#00ff00";
  PptxElement metric = make_element("metric", "100%");
  metric.subtext = "Label";
  // The table's text survives as text, while the list below, given the same word, takes its text
  // from its items.
  PptxElement table = make_element("table", "ignored");
  table.table_rows = {{"A", "B"}, {"1", "2"}, {"3", "4"}};
  PptxElement list = make_element("list", "ignored");
  list.list_items = {{"uno", "due", "tre"}};
  // This chart has no rows, only a line of label and value in its subtext, which the writer has to
  // turn into chart data.
  PptxElement chart = make_element("chart", "");
  chart.subtext = "lost: 1";
  PptxElement typed = make_element("chart", "Torta");
  typed.chart_type = "pie";
  // The rows have no header, so the first one is data; the header that comes back is added on the
  // way.
  typed.table_rows = {{"Nord", "10"}, {"Sud", "20"}};
  PptxElement picture = make_element("image", "logo");
  picture.image_url = "data:image/png;base64," + base64_encode(testing::png_bytes());
  PptxElement jpeg = make_element("image", "photo");
  // The address claims PNG but the bytes start with a JPEG signature. What comes back must go by
  // the bytes.
  jpeg.image_url = "data:image/png;base64," + base64_encode("\xFF\xD8\xFFjpeg");

  PptxSlide slide = make_slide({heading, arrow, metric, table, list, chart, typed, picture, jpeg},
                               "  Intro; poi demo  ");
  slide.transition = "wipe";
  slide.bg = "#abcdef";
  PptxPresentation back = read_back(make_deck({slide}));
  ASSERT_EQ(back.slides.size(), 1u);
  const PptxSlide& s = back.slides[0];
  EXPECT_EQ(s.transition, "wipe");
  EXPECT_EQ(s.bg, "#ABCDEF");
  EXPECT_EQ(s.notes, "Intro; poi demo");
  // The helper named this slide t, but title and subtitle are read from the heading's text and
  // subtext.
  EXPECT_EQ(s.title, "Titolo");
  EXPECT_EQ(s.subtitle, "Sotto");
  ASSERT_EQ(s.elements.size(), 9u);

  struct Expect {
    const char* kind;
    const char* text;
    std::optional<std::string> subtext;
  };
  // The list shows the split: its first item becomes the text, and the others are joined by line
  // breaks into the subtext. The lost subtext of the first chart is expected too, since it now
  // lives in the rows.
  const Expect expected[] = {
      {"heading", "Titolo", "Sotto"},   {"card", "Freccia", std::nullopt},
      {"metric", "100%", "Label"},      {"table", "ignored", std::nullopt},
      {"list", "uno", "due\ntre"},      {"chart", "", std::nullopt},
      {"chart", "Torta", std::nullopt}, {"image", "logo", std::nullopt},
      {"image", "photo", std::nullopt},
  };
  for (size_t i = 0; i < s.elements.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(s.elements[i].kind, expected[i].kind);
    EXPECT_EQ(s.elements[i].text, expected[i].text);
    EXPECT_EQ(s.elements[i].subtext, expected[i].subtext);
    // Every element went in with the id e; the reader numbers them afresh by slide and position,
    // both from 1.
    EXPECT_EQ(s.elements[i].id, "el-1-" + std::to_string(i + 1));
  }
  const PptxElement& h = s.elements[0];
  EXPECT_EQ(std::tie(h.x, h.y, h.w, h.h), std::make_tuple(8.0, 12.0, 84.0, 18.0));
  // The first run tells the colour and size: those of the main text.
  EXPECT_EQ(h.color, "#F98105");
  EXPECT_EQ(h.bg, "#1A1918");
  EXPECT_EQ(h.shape_type, "pill");
  EXPECT_EQ(h.align, "center");
  EXPECT_EQ(h.font_size, 30u);
  EXPECT_EQ(h.animation, "fade-in");
  EXPECT_EQ(h.animation_delay_ms, 250u);
  EXPECT_TRUE(h.locked);
  EXPECT_EQ(h.group_id, "g1");

  const PptxElement& a = s.elements[1];
  // A line keeps its own extent, as near as its EMU.
  EXPECT_EQ(std::tie(a.x, a.y, a.w, a.h), std::make_tuple(10.4, 20.5, 3.0, 2.0));
  EXPECT_EQ(a.shape_type, "arrow-dashed");
  // A size of 5 went in, so sizes this small are raised on the way and not kept.
  EXPECT_EQ(a.font_size, 8u);
  EXPECT_EQ(a.color, "#00FF00");
  EXPECT_FALSE(s.elements[2].color);  // none was given, none is made up
  EXPECT_FALSE(a.bg);

  EXPECT_EQ(s.elements[3].table_rows, table.table_rows);
  EXPECT_EQ(s.elements[4].list_items, list.list_items);
  // No type was given for this chart, and bar is what it becomes.
  EXPECT_EQ(s.elements[5].chart_type, "bar");
  EXPECT_EQ(s.elements[5].table_rows,
            (std::vector<std::vector<std::string>>{{"Categoria", "Valore"}, {"lost", "1"}}));
  EXPECT_EQ(s.elements[6].chart_type, "pie");
  EXPECT_EQ(s.elements[6].table_rows, (std::vector<std::vector<std::string>>{
                                          {"Categoria", "Valore"}, {"Nord", "10"}, {"Sud", "20"}}));
  // The chart shows the same points before and after the trip.
  EXPECT_EQ(pptx_chart_points(s.elements[6]), pptx_chart_points(typed));
  EXPECT_EQ(s.elements[7].image_url, picture.image_url);
  EXPECT_EQ(s.elements[8].image_url, "data:image/jpeg;base64," + base64_encode("\xFF\xD8\xFFjpeg"));
}

// Where a text stands in its box and a plain main text come back; a bold
// main text is the writers' own default and reads as such.
TEST(PptxRoundTrip, TextPlacementAndWeight) {
  PptxElement middle = make_element("card", "Centre");
  middle.valign = "middle";
  // An explicit false differs from no value. Checks against false below ask for a stated plain
  // weight, while EXPECT_FALSE asks that nothing is stated.
  middle.bold = false;
  PptxElement bottom = make_element("card", "Foot");
  bottom.valign = "bottom";
  PptxElement plain = make_element("card", "Default");
  PptxPresentation back = read_back(make_deck({make_slide({middle, bottom, plain})}));
  ASSERT_EQ(back.slides.at(0).elements.size(), 3u);
  const auto& e = back.slides[0].elements;
  EXPECT_EQ(e[0].valign, "middle");
  EXPECT_EQ(e[0].bold, false);
  EXPECT_EQ(e[1].valign, "bottom");
  EXPECT_FALSE(e[1].bold);
  EXPECT_FALSE(e[2].valign);
  EXPECT_FALSE(e[2].bold);
  // A foreign text box tells its anchor and weight as they are.
  const std::string box =
      R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Text 0"/></p:nvSpPr><p:txBody><a:bodyPr anchor="ctr"/>)"
      R"(<a:p><a:r><a:rPr lang="en-US" sz="1800"/><a:t>Plain</a:t></a:r></a:p></p:txBody></p:sp>)";
  // The first box has no run properties at all and the second has some without a bold flag. Both
  // must read as plain, though our own writer's default is bold.
  auto deck = parse_pptx_bytes(build_zip({{"ppt/slides/slide1.xml", slide_with_text("Bold", box)}}),
                               "d.pptx");
  ASSERT_TRUE(deck);
  const auto& foreign = deck->slides.at(0).elements;
  ASSERT_EQ(foreign.size(), 2u);
  EXPECT_EQ(foreign[0].bold, false);
  EXPECT_FALSE(foreign[0].valign);
  EXPECT_EQ(foreign[1].valign, "middle");
  EXPECT_EQ(foreign[1].bold, false);
  // Writing the foreign deck again shows why the weight has to be stated: without it the writer
  // would apply its own default and turn the text bold.
  auto written = build_pptx_bytes(*deck);
  ASSERT_TRUE(written);
  // Copied into a string on purpose: the opened package is a temporary, and a reference into it
  // would dangle after this statement.
  const std::string slide = testing::open_package(*written).at("ppt/slides/slide1.xml");
  EXPECT_NE(slide.find(R"(<a:bodyPr anchor="ctr"/>)"), std::string::npos);
  EXPECT_NE(slide.find(R"(<a:rPr sz="1800"/><a:t>Plain</a:t>)"), std::string::npos)
      << "not made bold";
}

// Tables and lists come back from our own packages exactly as they went in.
TEST(PptxRoundTrip, TablesAndListsAreExact) {
  using Rows = std::vector<std::vector<std::string>>;
  std::vector<PptxElement> elements;
  // The shapes of table that are easy to lose: no rows, a lone row, rows of unequal length, an
  // empty row in the middle or on its own, empty cells, and text that needs escaping.
  const Rows tables[] = {
      {},   {{"Solo", "riga"}}, {{"A", "B"}, {"1", "2"}}, {{"a", "b", "c"}, {"d"}, {}, {"", ""}},
      {{}}, {{"x & <y>", "z"}}};
  for (const auto& rows : tables) {
    PptxElement t = make_element("table", "Tabella " + std::to_string(elements.size()));
    t.table_rows = rows;
    t.align = "center";
    t.bg = "#222222";
    elements.push_back(t);
  }
  PptxElement empty_list = make_element("list", "");
  // The list is present but has no items, which must stay distinct from an element that has no
  // list.
  empty_list.list_items = std::vector<std::string>{};
  PptxElement numbered = make_element("list", "primo");
  // An empty item in the middle must keep its place. The dash inside the third item, and in the
  // bulleted list below, must not be taken for a separator.
  numbered.list_items = {{"primo", "", "terzo \xE2\x80\x94 quarto"}};
  // A list's text and subtext are read from its items.
  numbered.subtext = "terzo \xE2\x80\x94 quarto";
  numbered.list_kind = "number";
  // Two levels for three items: the shorter vector has to come back as it is, not padded to the
  // number of items.
  numbered.list_levels = {{0, 2}};
  PptxElement bulleted = make_element("list", "a \xE2\x80\x94 b");
  bulleted.list_items = {{"a \xE2\x80\x94 b"}};
  bulleted.list_kind = "bullet";
  PptxElement empty_card = make_element("card", "");
  elements.insert(elements.end(), {empty_list, numbered, bulleted, empty_card});
  for (size_t i = 0; i < elements.size(); ++i) {
    // The ids are set to those the reader will assign, since whole elements are compared at the
    // end.
    elements[i].id = "el-1-" + std::to_string(i + 1);
    // The written text size and alignment are read back; no colour is
    // written where the element has none. An empty list writes no paragraph
    // to read them from.
    if (elements[i].list_items && elements[i].list_items->empty()) continue;
    elements[i].font_size = 14;
    // The tables were centred above and keep that; the others get the alignment that the written
    // text states.
    if (!elements[i].align) elements[i].align = "left";
  }
  PptxPresentation back = read_back(make_deck({make_slide(elements)}));
  ASSERT_EQ(back.slides.size(), 1u);
  ASSERT_EQ(back.slides[0].elements.size(), elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    SCOPED_TRACE(i);
    PptxElement want = elements[i];
    // Geometry is read back as written, 12.5 % high.
    EXPECT_EQ(json::to_json(back.slides[0].elements[i]), json::to_json(want));
  }
}

TEST(PptxRoundTrip, DeckFields) {
  // One slide without any elements and one with a card, so that the fallbacks for title, subtitle
  // and notes can be seen.
  PptxPresentation deck = make_deck({make_slide({}), make_slide({make_element("card", "x")}, "")});
  deck.author = "  ";
  deck.title = "Mio deck";
  deck.slides[0].transition = "zoom";
  PptxPresentation named = read_back(deck, "file.pptx");
  // With a file name given, the stored title loses, as it does for packages of other programs; the
  // read without one below gets the stored title back.
  EXPECT_EQ(named.title, "file.pptx");
  // An author of spaces comes back empty rather than as a made-up name.
  EXPECT_EQ(named.author, "");
  EXPECT_EQ(read_back(deck).title, "Mio deck");
  ASSERT_EQ(named.slides.size(), 2u);
  // With no element to take a title from, the slide is named by its position; the t set by the
  // helper does not survive.
  EXPECT_EQ(named.slides[0].title, "Slide 1");
  EXPECT_EQ(named.slides[0].subtitle, "");
  EXPECT_EQ(named.slides[0].transition, "zoom");
  EXPECT_EQ(named.slides[1].notes, "");
  EXPECT_EQ(named.slides[1].id, "slide-2");
  // The parts the writer added for other programs travel in the passthrough
  // and come out the same on the next write.
  EXPECT_EQ(named.passthrough_parts.count("ppt/slideMasters/slideMaster1.xml"), 1u);
  // The first write starts from a deck already read once, the second from that deck written and
  // read again. Equal bytes mean a further trip changes nothing, which also requires that the
  // archive holds nothing that varies between writes, such as the current time.
  auto once = build_pptx_bytes(named);
  auto twice = build_pptx_bytes(read_back(named, "file.pptx"));
  ASSERT_TRUE(once && twice);
  EXPECT_EQ(*once, *twice);
}

// A deck without slides must still give a package that can be read, and its properties must
// survive even though there is nothing to show.
TEST(PptxRoundTrip, EmptyDeck) {
  PptxPresentation back = read_back(make_deck({}));
  EXPECT_TRUE(back.slides.empty());
  EXPECT_EQ(back.author, "Ada");
}

TEST(PptxSample, BuildsTheKeynote) {
  // Built twice to show that model and bytes depend on nothing that changes between calls.
  auto a = create_sample_pptx();
  auto b = create_sample_pptx();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->presentation, b->presentation);
  EXPECT_EQ(a->bytes, b->bytes);
  const auto& p = a->presentation;
  EXPECT_EQ(p.title, "Tavro_by_Quenmar_Keynote.pptx");
  ASSERT_EQ(p.slides.size(), 2u);
  EXPECT_EQ(p.slides[0].elements.size(), 5u);
  EXPECT_EQ(p.slides[1].elements.size(), 3u);
  EXPECT_EQ(p.slides[1].transition, "push");
  // The sample keeps its own readable ids in the model; a deck read from bytes gets positional
  // ones, so this check is made before the trip.
  EXPECT_EQ(p.slides[0].elements[1].id, "s1-title");
  auto back = parse_pptx_bytes(a->bytes, p.title);
  ASSERT_TRUE(back);
  // The sample's bytes are parsed as well, so the presentation and the package returned beside it
  // are known to agree on this text.
  EXPECT_EQ(back->slides[1].elements[2].text, "2. Quenmar Operational Surface");
  EXPECT_EQ(pptx_search_summary(p), "2 diapositive 16:9");
  // The snippet is taken from the deck that was read back, not from the model, so it depends on
  // the texts surviving the trip. The escaped byte pairs are middle dots in UTF-8.
  EXPECT_EQ(
      pptx_search_snippet(*back),
      "TAVRO BY QUENMAR \xC2\xB7 #F98105 \xC2\xB7 ISO/IEC 29500 -> Stack Tecnologico Unificato");
}

}  // namespace
}  // namespace tavro::pptx
