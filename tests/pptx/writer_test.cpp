/*
 * Builds decks in memory, turns them into package bytes with build_pptx_bytes, unpacks those with
 * open_package and looks for exact XML fragments in the parts. Attribute order, quoting and
 * spacing are therefore pinned along with the values, and a harmless change of layout in the
 * writer can fail a test. Two helpers check more broadly: contains searches one part, and
 * expect_closed_package walks the relationships and content types to see that what they name
 * exists. The slide size test also parses the bytes again, to check that the writer and the reader
 * agree.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/pptx/pptx.h"
#include "core/util/base64.h"
#include "pptx_test_util.h"

namespace tavro::pptx {

using deck::PptxElement;
using deck::PptxPresentation;
using deck::PptxSlide;

namespace {

using testing::make_deck;
using testing::make_element;
using testing::make_slide;
using testing::open_package;

bool contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// Outer spaces and leading hash signs are removed, then exactly six hex digits must remain, which
// are upper-cased. The short form #abc is not expanded, and a trailing hash sign is an error.
// FALLBK is not hex itself, so it cannot be mistaken for a converted colour.
TEST(PptxWriterHelpers, CleanHex6) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {{"  #a1b2c3 ", "A1B2C3"}, {"##A1B2C3", "A1B2C3"}, {"#abc", "FALLBK"},
                        {"A1B2C3#", "FALLBK"},    {"GGGGGG", "FALLBK"},   {"", "FALLBK"}};
  for (const auto& c : cases) EXPECT_EQ(clean_hex6(c.in, "FALLBK"), c.out) << c.in;
}

TEST(PptxWriterHelpers, XmlEscape) {
  // The ampersands that escaping adds must not be escaped again: a less-than sign that came out
  // with a doubled escape would show up here.
  EXPECT_EQ(xml_escape("<b> & 'x' \"q\""), "&lt;b&gt; &amp; &apos;x&apos; &quot;q&quot;");
}

TEST(PptxWriter, OneEmptySlide) {
  auto bytes = build_pptx_bytes(make_deck({make_slide({})}));
  ASSERT_TRUE(bytes) << bytes.error();
  auto pkg = open_package(*bytes);
  const std::vector<std::string> first_six = {
      "[Content_Types].xml", "_rels/.rels",          "docProps/core.xml",
      "docProps/app.xml",    "ppt/presentation.xml", "ppt/_rels/presentation.xml.rels"};
  ASSERT_GE(pkg.order.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(pkg.order.begin(), pkg.order.begin() + 6), first_six);
  // Only the length is pinned, so a change to this part that adds or removes a byte has to be made
  // here too.
  EXPECT_EQ(pkg.at("_rels/.rels").size(), 602u);
  // The whole part is compared. The group at the root of the tree takes shape id 1, which is why
  // elements are numbered from 2 in the other tests. No p:bg is written, since the slide has no
  // background set.
  EXPECT_EQ(
      pkg.at("ppt/slides/slide1.xml"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
      "<p:sld xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
      "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
      "xmlns:p=\"http://schemas.openxmlformats.org/presentationml/2006/main\">\n"
      "  <p:cSld>\n"
      "    <p:spTree>\n"
      "      <p:nvGrpSpPr><p:cNvPr id=\"1\" name=\"\"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>\n"
      "      <p:grpSpPr/>\n"
      "    </p:spTree>\n"
      "  </p:cSld>\n"
      "  <p:transition><p:fade/></p:transition>\n"
      "</p:sld>");
  const auto& rels = pkg.at("ppt/slides/_rels/slide1.xml.rels");
  EXPECT_TRUE(contains(
      rels,
      R"(Id="rIdNotes1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/notesSlide" Target="../notesSlides/notesSlide1.xml")"));
  EXPECT_TRUE(
      contains(pkg.at("ppt/notesSlides/notesSlide1.xml"), "<a:p><a:r><a:t></a:t></a:r></a:p>"));
  EXPECT_TRUE(contains(pkg.at("docProps/app.xml"), "<Slides>1</Slides>"));
  // PresentationML reserves slide ids below 256, so the first slide starts there.
  EXPECT_TRUE(contains(pkg.at("ppt/presentation.xml"), R"(<p:sldId id="256" r:id="rId1"/>)"));
}

// Every relationship target and every part the presentation names exists,
// and every part listed as an override is in the package.
void expect_closed_package(const testing::Package& pkg) {
  for (const auto& [name, text] : pkg.parts) {
    if (!name.ends_with(".rels")) continue;
    // A relationship target is relative to the folder of the part that owns it, which is the one
    // above _rels: ppt/slides/_rels/slide1.xml.rels gives ppt/slides/, and the package's own
    // _rels/.rels gives an empty folder.
    const std::string folder = name.substr(0, name.find("_rels/"));
    for (size_t at = text.find("Target=\""); at != std::string::npos;
         at = text.find("Target=\"", at + 1)) {
      const size_t start = at + 8;
      std::string target = text.substr(start, text.find('"', start) - start);
      std::string path = folder + target;
      // resolve "../"
      std::vector<std::string> parts;
      // Walks the path piece by piece, dropping the last kept folder at each double dot. From
      // ppt/slides/ the target ../notesSlides/notesSlide1.xml becomes
      // ppt/notesSlides/notesSlide1.xml. Empty pieces are skipped, so a doubled slash makes no
      // difference.
      size_t s = 0;
      while (s <= path.size()) {
        size_t slash = path.find('/', s);
        std::string piece =
            path.substr(s, slash == std::string::npos ? std::string::npos : slash - s);
        if (piece == "..") {
          if (!parts.empty()) parts.pop_back();
        } else if (!piece.empty()) {
          parts.push_back(piece);
        }
        if (slash == std::string::npos) break;
        s = slash + 1;
      }
      std::string resolved;
      for (const auto& p : parts) resolved += (resolved.empty() ? "" : "/") + p;
      EXPECT_TRUE(pkg.has(resolved)) << name << " names missing " << resolved;
    }
  }
  const auto& types = pkg.at("[Content_Types].xml");
  for (size_t at = types.find("PartName=\"/"); at != std::string::npos;
       at = types.find("PartName=\"/", at + 1)) {
    // 11 is the length of the search text including the slash, because part names start with one
    // in the content types but the package entries do not.
    const size_t start = at + 11;
    const std::string part = types.substr(start, types.find('"', start) - start);
    EXPECT_TRUE(pkg.has(part)) << "override for missing " << part;
  }
}

TEST(PptxWriter, PackagesAreClosedAndDeterministic) {
  PptxElement chart = make_element("chart", "Vendite");
  PptxElement picture = make_element("image", "logo");
  picture.image_url = "data:image/png;base64," + base64_encode(testing::png_bytes());
  struct Case {
    const char* name;
    PptxPresentation deck;
  };
  // The second slide holds the same elements in reverse order, so chart and picture numbers cannot
  // simply follow the element's position.
  const Case cases[] = {
      {"no slides", make_deck({})},
      {"one empty slide", make_deck({make_slide({})})},
      {"charts and pictures",
       make_deck({make_slide({chart, picture}), make_slide({picture, chart})})},
  };
  for (const auto& c : cases) {
    auto a = build_pptx_bytes(c.deck);
    auto b = build_pptx_bytes(c.deck);
    ASSERT_TRUE(a && b) << c.name;
    // Two builds of one deck must match byte for byte, so nothing that varies between runs, such
    // as the current time, may enter the package.
    EXPECT_EQ(*a, *b) << c.name;
    auto pkg = open_package(*a);
    SCOPED_TRACE(c.name);
    expect_closed_package(pkg);
    EXPECT_TRUE(pkg.has("ppt/slideMasters/slideMaster1.xml"));
    EXPECT_TRUE(pkg.has("ppt/notesMasters/notesMaster1.xml"));
  }
  auto empty = open_package(*build_pptx_bytes(make_deck({})));
  EXPECT_TRUE(contains(empty.at("docProps/app.xml"), "<Slides>0</Slides>"));
  // The space after sldId matters: without it the search would also match the sldIdLst element.
  EXPECT_FALSE(contains(empty.at("ppt/presentation.xml"), "sldId "));
  EXPECT_FALSE(contains(empty.at("[Content_Types].xml"), "slide1.xml"));
}

TEST(PptxWriter, CoreProperties) {
  PptxPresentation deck = make_deck({});
  deck.author = "   ";
  deck.title = "  ";
  auto pkg = open_package(*build_pptx_bytes(deck));
  const auto& core = pkg.at("docProps/core.xml");
  // A deck without an author is written without one, not with ours.
  EXPECT_FALSE(contains(core, "creator"));
  EXPECT_FALSE(contains(core, "lastModifiedBy"));
  // A blank title is written as it stands, while the author is trimmed and left out when nothing
  // remains.
  EXPECT_TRUE(contains(core, "<dc:title>  </dc:title>"));
  EXPECT_TRUE(contains(core, "2026-10-31T00:00:00Z"));
  deck.author = " Ada ";
  const auto named = open_package(*build_pptx_bytes(deck)).at("docProps/core.xml");
  EXPECT_TRUE(contains(named, "<dc:creator>Ada</dc:creator>"));
  EXPECT_TRUE(contains(named, "<cp:lastModifiedBy>Ada</cp:lastModifiedBy>"));
  // The extended properties name the program that wrote the file, and no
  // company.
  EXPECT_FALSE(contains(pkg.at("docProps/app.xml"), "Company"));
}

// The deck's own slide size is written, and every position is a share of it.
TEST(PptxWriter, SlideSizeOfTheDeck) {
  PptxPresentation deck = make_deck({make_slide({make_element("card", "t", 10, 20, 50, 25)})});
  deck.slide_width_emu = 9144000;
  deck.slide_height_emu = 5143500;
  auto pkg = open_package(*build_pptx_bytes(deck));
  EXPECT_TRUE(contains(pkg.at("ppt/presentation.xml"), R"(<p:sldSz cx="9144000" cy="5143500"/>)"));
  // 10 percent of 9144000 is 914400 and 20 percent of 5143500 is 1028700; the extents are 50 and
  // 25 percent in the same way.
  EXPECT_TRUE(contains(pkg.at("ppt/slides/slide1.xml"),
                       R"(<a:off x="914400" y="1028700"/><a:ext cx="4572000" cy="1285875"/>)"));
  auto back = parse_pptx_bytes(*build_pptx_bytes(deck), "d.pptx");
  ASSERT_TRUE(back);
  EXPECT_EQ(std::tie(back->slide_width_emu, back->slide_height_emu),
            std::make_tuple(9144000u, 5143500u));
  // The reader has to divide by the size stored in the file: against a width of 12192000, the same
  // offset of 914400 would come back as 7.5 instead of 10.
  EXPECT_EQ(std::tie(back->slides[0].elements[0].x, back->slides[0].elements[0].y),
            std::make_tuple(10.0, 20.0));
}

TEST(PptxWriter, GeometryIsRoundedAndClamped) {
  struct Case {
    double x, y, w, h;
    const char* xfrm;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // The first row is plain conversion: 12.5 percent of 6858000 is 857250. The others push values
  // to the limits of a DrawingML coordinate. Infinities and huge numbers stop at the nearest
  // limit, NaN becomes 0, a negative extent becomes 0 although a negative offset is allowed, and
  // 1e-300 rounds to 0.
  const Case cases[] = {
      {10, 10, 50, 12.5, R"(<a:off x="1219200" y="685800"/><a:ext cx="6096000" cy="857250"/>)"},
      {-inf, std::nan(""), -5, inf,
       R"(<a:off x="-27273042329600" y="0"/><a:ext cx="0" cy="27273042316900"/>)"},
      {1e300, -1e300, 1e300, 1e-300,
       R"(<a:off x="27273042316900" y="-27273042329600"/><a:ext cx="27273042316900" cy="0"/>)"},
  };
  for (const auto& c : cases) {
    auto pkg = open_package(*build_pptx_bytes(
        make_deck({make_slide({make_element("card", "t", c.x, c.y, c.w, c.h)})})));
    const auto& slide = pkg.at("ppt/slides/slide1.xml");
    EXPECT_TRUE(contains(slide, c.xfrm)) << slide;
    EXPECT_FALSE(contains(slide, "inf"));
    EXPECT_FALSE(contains(slide, "nan"));
  }
}

TEST(PptxWriter, TextShapes) {
  PptxElement heading = make_element("heading", "Intro");
  heading.shape_type = "pill";
  heading.locked = true;
  heading.subtext = "Sub";
  heading.align = "center";
  PptxElement table = make_element("table", "ignored");
  table.table_rows = {{"A", "B"}, {"1", "2"}};
  // These three values say nothing, so none may leave a field in the descr, which is expected to
  // be just kind=table.
  table.animation = "none";
  table.animation_delay_ms = 0;
  table.group_id = "";
  PptxElement huge = make_element("card", "<b> & 'x'");
  huge.font_size = 4294967295u;
  // Not a valid colour, so the fill falls back to 1A1918, whereas the valid text colour below is
  // only upper-cased.
  huge.bg = "#zzz";
  huge.color = "#00ff00";
  PptxElement empty_list = make_element("list", "l");
  empty_list.list_items = std::vector<std::string>{};
  empty_list.shape_type = "arrow-elbow";
  // The slide's notes also travel in the descr of the first element. Semicolons separate the
  // fields there, so the one in the notes becomes a comma, while the notes slide keeps it.
  auto pkg = open_package(*build_pptx_bytes(
      make_deck({make_slide({heading, table, huge, empty_list}, "Intro; poi demo")})));
  const auto& slide = pkg.at("ppt/slides/slide1.xml");
  // No shape name of our making; no colour the element does not have.
  EXPECT_TRUE(contains(
      slide,
      R"(<p:cNvPr id="2" name="" descr="kind=heading;shape=pill;locked=1;notes=Intro, poi demo"/>)"));
  EXPECT_TRUE(contains(slide, R"(<a:prstGeom prst="roundRect">)"));
  EXPECT_TRUE(contains(
      slide,
      R"(<a:p><a:pPr algn="ctr"/><a:r><a:rPr sz="2800" b="1"/><a:t>Intro</a:t></a:r></a:p>)"));
  EXPECT_TRUE(contains(
      slide, R"(<a:p><a:pPr algn="ctr"/><a:r><a:rPr sz="1200"/><a:t>Sub</a:t></a:r></a:p>)"));
  EXPECT_FALSE(contains(slide, "EAE6E1"));
  // The table is a DrawingML table named by the element's text.
  EXPECT_TRUE(contains(slide, R"(<p:cNvPr id="3" name="ignored" descr="kind=table"/>)"));
  EXPECT_TRUE(contains(
      slide, R"(<a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/table">)"));
  // Two equal columns of 3048000 make 6096000 EMU, half the width of a 12192000 slide.
  EXPECT_TRUE(contains(
      slide, R"(<a:tblGrid><a:gridCol w="3048000"/><a:gridCol w="3048000"/></a:tblGrid>)"));
  EXPECT_TRUE(contains(slide, R"(<a:rPr sz="1400"/><a:t>A</a:t>)"));
  EXPECT_TRUE(contains(slide, R"(<a:rPr sz="1400"/><a:t>2</a:t>)"));
  EXPECT_FALSE(contains(slide, "<a:lnL"));  // no borders the model does not hold
  EXPECT_FALSE(contains(slide, " | "));
  EXPECT_TRUE(contains(slide, R"(<a:t>&lt;b&gt; &amp; &apos;x&apos;</a:t>)"));
  EXPECT_TRUE(contains(slide, R"(sz="400000")"));  // 4294967295 pt clamped to 4000
  EXPECT_TRUE(contains(slide, R"(<a:srgbClr val="1A1918"/>)"));
  EXPECT_TRUE(contains(slide, R"(<a:srgbClr val="00FF00"/>)"));
  EXPECT_TRUE(contains(slide, R"(<a:prstGeom prst="bentConnector3">)"));
  EXPECT_TRUE(contains(slide, "<a:noFill/>"));
  // Notes stay whole in the notes slide.
  EXPECT_TRUE(contains(pkg.at("ppt/notesSlides/notesSlide1.xml"), "<a:t>Intro; poi demo</a:t>"));
}

// Every table frame has its grid and rows, every list paragraph its mark.
TEST(PptxWriter, TablesAndListsForOtherPrograms) {
  PptxElement ragged = make_element("table", "t");
  // Rows of three, one and zero cells are padded to the widest, giving nine cells, and the empty
  // table adds one more. That is where the ten a:tc, four rows and four grid columns counted below
  // come from.
  ragged.table_rows = {{"Region", "Q1", "Q2"}, {"North"}, {}};
  PptxElement empty = make_element("table", "e");
  empty.table_rows = std::vector<std::vector<std::string>>{};
  PptxElement bullets = make_element("list", "l");
  bullets.list_items = {{"Alpha", "Beta"}};
  bullets.list_levels = {{0, 1}};
  PptxElement numbers = make_element("list", "n");
  numbers.list_items = {{"One"}};
  numbers.list_kind = "number";
  numbers.align = "right";
  auto pkg =
      open_package(*build_pptx_bytes(make_deck({make_slide({ragged, empty, bullets, numbers})})));
  const auto& slide = pkg.at("ppt/slides/slide1.xml");
  auto count = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = slide.find(needle); at != std::string::npos; at = slide.find(needle, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<a:tbl>"), 2u);
  EXPECT_EQ(count("<a:tblGrid>"), 2u);
  // Three columns by three rows, then the empty table as one empty cell.
  EXPECT_EQ(count("<a:gridCol "), 4u);
  EXPECT_EQ(count("<a:tr "), 4u);
  EXPECT_EQ(count("<a:tc>"), 10u);
  // The real row lengths are kept in the descr, because the padded grid no longer shows them. A
  // table without rows writes an empty list, which tells it from a table that has one blank cell.
  EXPECT_TRUE(contains(slide, R"(descr="kind=table;cells=3,1,0")"));
  EXPECT_TRUE(contains(slide, R"(descr="kind=table;cells=")"));
  EXPECT_TRUE(contains(slide, R"(descr="kind=list;levels=0,1")"));
  EXPECT_TRUE(contains(slide, R"(descr="kind=list;list=number")"));
  // Each level adds 342900 to the left margin, so level 1 has 685800. The negative indent pulls
  // the mark back left of its text, and lvl is left out at level zero.
  EXPECT_TRUE(contains(slide,
                       "<a:p><a:pPr marL=\"342900\" indent=\"-342900\" algn=\"l\"><a:buChar "
                       "char=\"\xE2\x80\xA2\"/></a:pPr>"));
  EXPECT_TRUE(contains(slide,
                       "<a:p><a:pPr marL=\"685800\" lvl=\"1\" indent=\"-342900\" "
                       "algn=\"l\"><a:buChar char=\"\xE2\x80\xA2\"/></a:pPr>"));
  EXPECT_TRUE(contains(
      slide,
      R"(<a:p><a:pPr marL="342900" indent="-342900" algn="r"><a:buAutoNum type="arabicPeriod"/></a:pPr>)"));
  // Each of the three list items carries its mark.
  EXPECT_EQ(count("<a:buChar ") + count("<a:buAutoNum "), 3u);
}

TEST(PptxWriter, TransitionsAndBackgrounds) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A transition name that is not known, or is empty, ends up as fade and not as an element that
  // other programs would not recognise.
  const Case cases[] = {{"Fade", "fade"}, {"slide", "fade"}, {"", "fade"},
                        {"zoom", "zoom"}, {"push", "push"},  {"wipe", "wipe"}};
  for (const auto& c : cases) {
    PptxSlide s = make_slide({});
    s.transition = c.in;
    // An empty string is not the same as no background: it is treated as a colour that cannot be
    // read and gets the fallback 11100F.
    s.bg = "";
    auto pkg = open_package(*build_pptx_bytes(make_deck({s})));
    const auto& slide = pkg.at("ppt/slides/slide1.xml");
    EXPECT_TRUE(contains(slide, "<p:transition><p:" + std::string(c.out) + "/></p:transition>"))
        << c.in;
    EXPECT_TRUE(contains(
        slide,
        R"(<p:bg><p:bgPr><a:solidFill><a:srgbClr val="11100F"/></a:solidFill><a:effectLst/></p:bgPr></p:bg>)"));
  }
}

TEST(PptxWriter, MediaAndChartsAreNumberedAcrossSlides) {
  PptxElement png = make_element("image", "a");
  png.image_url = "data:image/png;base64," + base64_encode(testing::png_bytes());
  PptxElement jpeg_bytes = make_element("image", "b");
  // The data URL claims PNG, but the bytes begin with the JPEG signature FF D8 FF. The part is
  // expected as image2.jpg, so the bytes decide and not the label.
  jpeg_bytes.image_url = "data:image/png;base64," + base64_encode("\xFF\xD8\xFF\xE0rest");
  PptxElement no_base64 = make_element("image", "c");
  no_base64.image_url = "https://example.com/x.png";
  PptxElement chart = make_element("chart", "k");
  auto pkg = open_package(*build_pptx_bytes(
      make_deck({make_slide({png, chart, jpeg_bytes, no_base64}), make_slide({png, chart})})));
  EXPECT_TRUE(pkg.has("ppt/media/image1.png"));
  EXPECT_TRUE(pkg.has("ppt/media/image2.jpg"));
  // Numbers run through the whole package. Slide 2 repeats the first picture and still gets its
  // own part, and the relationship ids carry the same numbers, so slide 2 starts at rIdImg3 and
  // rIdChart2.
  EXPECT_TRUE(pkg.has("ppt/media/image3.png"));
  EXPECT_EQ(pkg.at("ppt/media/image1.png"), testing::png_bytes());
  const auto& rels1 = pkg.at("ppt/slides/_rels/slide1.xml.rels");
  EXPECT_TRUE(contains(rels1, R"(Id="rIdImg1")"));
  EXPECT_TRUE(contains(rels1, R"(Id="rIdImg2")"));
  EXPECT_TRUE(contains(rels1, R"(Id="rIdChart1")"));
  const auto& rels2 = pkg.at("ppt/slides/_rels/slide2.xml.rels");
  EXPECT_TRUE(contains(rels2, R"(Id="rIdImg3")"));
  EXPECT_TRUE(contains(rels2, R"(Id="rIdChart2")"));
  const auto& types = pkg.at("[Content_Types].xml");
  EXPECT_TRUE(contains(types, "/ppt/charts/chart1.xml"));
  EXPECT_TRUE(contains(types, "/ppt/charts/chart2.xml"));
  const auto& slide1 = pkg.at("ppt/slides/slide1.xml");
  EXPECT_TRUE(
      contains(slide1, R"(<p:cNvPr id="5" name="" descr="kind=image"/>)"));  // fell to a text shape
  EXPECT_TRUE(contains(slide1, R"(<a:blip r:embed="rIdImg1"/>)"));
}

TEST(PptxWriter, PassthroughAndCarriedMasters) {
  PptxPresentation deck = make_deck({make_slide({})});
  // A carried part never replaces a slide generated from the deck, or an edit would be undone by
  // the old content.
  deck.passthrough_parts["ppt/slides/slide1.xml"] = base64_encode("stale");
  // The theme is carried without a master, so the package combines this theme with the writer's
  // own master.
  deck.passthrough_parts["ppt/theme/theme1.xml"] = base64_encode("<a:theme/>");
  deck.passthrough_parts["customXml/item1.xml"] = base64_encode("<x/>");
  deck.passthrough_content_types = {
      R"(  <Override PartName="/customXml/item1.xml" ContentType="application/x"/>)"};
  auto pkg = open_package(*build_pptx_bytes(deck));
  EXPECT_NE(pkg.at("ppt/slides/slide1.xml"), "stale");
  EXPECT_EQ(pkg.at("ppt/theme/theme1.xml"), "<a:theme/>");  // a carried theme is kept
  EXPECT_EQ(pkg.at("customXml/item1.xml"), "<x/>");
  EXPECT_TRUE(contains(pkg.at("[Content_Types].xml"), R"(PartName="/customXml/item1.xml")"));
  // Our own master is written, since the carried parts hold none.
  EXPECT_TRUE(contains(pkg.at("ppt/slideMasters/slideMaster1.xml"), "<p:sldLayoutIdLst>"));

  // A complete carried master set is used as it is.
  PptxPresentation carried = make_deck({make_slide({})});
  // Master, layout, their relationships and the theme have to come together, since they refer to
  // each other. Each part's content includes its own name, so a swapped part would not pass the
  // comparison.
  for (const char* name :
       {"ppt/slideMasters/slideMaster1.xml", "ppt/slideMasters/_rels/slideMaster1.xml.rels",
        "ppt/slideLayouts/slideLayout1.xml", "ppt/slideLayouts/_rels/slideLayout1.xml.rels",
        "ppt/theme/theme1.xml"}) {
    carried.passthrough_parts[name] = base64_encode(std::string("carried ") + name);
  }
  auto pkg2 = open_package(*build_pptx_bytes(carried));
  EXPECT_EQ(pkg2.at("ppt/slideMasters/slideMaster1.xml"),
            "carried ppt/slideMasters/slideMaster1.xml");
  EXPECT_EQ(pkg2.at("ppt/slideLayouts/slideLayout1.xml"),
            "carried ppt/slideLayouts/slideLayout1.xml");
}

}  // namespace
}  // namespace tavro::pptx
