// Decks of other programs keep what the model holds only in part: a deck
// read and written again keeps its masters and layouts, each shape as its
// file wrote it (run formats, rotation, dashes, hyperlinks, descriptions),
// the shapes no element stands for, no transition where it had none, and
// its charts whole; what the user changed is written anew, and nothing else.
// Decks made here are written as they always were.
#include <gtest/gtest.h>

#include <string>

#include "core/odp/odp.h"
#include "core/pptx/pptx.h"
#include "core/util/json_bind.h"
#include "core/util/sha256.h"
#include "made_here_decks.h"
#include "pptx_test_util.h"

namespace tavro::pptx {
namespace {

using deck::PptxPresentation;
using testing::build_zip;
using testing::open_package;

// A plain substring test with no XML parsing, so a needle must match the written bytes exactly:
// attribute order, quoting and escaping all count. An empty needle is found in every text.
bool contains(const std::string& text, std::string_view needle) {
  return text.find(needle) != std::string::npos;
}

// Counts places where the needle starts, overlaps included, because the search resumes one
// character after the last hit and not past its end: "aa" in "aaa" counts 2. The tests pass
// needles that cannot overlap themselves, so for them it is the plain number of occurrences. An
// empty needle would count the text's length plus one.
size_t count_of(std::string_view text, std::string_view needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + 1))
    ++n;
  return n;
}

// Starts with a space so that it can be pasted straight after an element name, as in "<p:sld" +
// kNs. The shape strings below use the prefixes a, r and p without declaring them, so a part that
// holds them needs these bindings on its root.
constexpr std::string_view kNs =
    R"( xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main")";
// The common stem of the relationship types; rels() appends the last word, so "image" becomes the
// full type URI.
constexpr std::string_view kRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Builds a relationships part from (id, type word, target) triples. The values are pasted in
// without escaping, so a target with an ampersand or a quote would give broken XML. Ids must be
// unique within one list, because the parts that use them look them up by id.
std::string rels(const std::vector<std::tuple<std::string, std::string, std::string>>& list) {
  std::string out =
      R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)";
  for (const auto& [id, type, target] : list) {
    // A target that begins with "https:" is marked external, as a web address is no part of the
    // package; other targets are taken as paths relative to the part that owns the relationships.
    // Only the hyperlink of slide 1 takes the external branch in these tests.
    out += "<Relationship Id=\"" + id + "\" Type=\"" + std::string(kRel) + type + "\" Target=\"" +
           target + "\"" + (target.starts_with("https:") ? " TargetMode=\"External\"" : "") + "/>";
  }
  return out + "</Relationships>";
}

// The shapes of the first slide, each as another program wrote it.
const std::string kTitle =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="Title 1"/><p:cNvSpPr/><p:nvPr><p:ph type="title"/></p:nvPr></p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="274320"/><a:ext cx="8229600" cy="731520"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr lang="en-US"/><a:t>Annual Review &#x2014; North</a:t></a:r></a:p></p:txBody></p:sp>)";
// Four runs in one paragraph that differ in size, slant, underline and colour, the last with a
// hyperlink. A single text with a single format cannot hold that, so the mix survives a save only
// if the shape's own XML is kept. rId7 is resolved through the relationships of slide 1.
const std::string kRuns =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="3" name="Text 1"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="457200" y="1188720"/><a:ext cx="8229600" cy="731520"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr sz="1600"/><a:t>Plain, </a:t></a:r><a:r><a:rPr sz="1600" i="1"/><a:t>italic</a:t></a:r><a:r><a:rPr sz="3200" u="sng"><a:solidFill><a:srgbClr val="C00000"/></a:solidFill></a:rPr><a:t> big</a:t></a:r><a:r><a:rPr sz="1600"><a:hlinkClick r:id="rId7"/></a:rPr><a:t> site</a:t></a:r></a:p></p:txBody></p:sp>)";
// The rotation is in 60000ths of a degree, so 1800000 is 30 degrees. The x offset of 5029200 is
// 55% of the slide's 9144000 width. The id 4 matters as well: kTiming animates the shape with that
// id.
const std::string kTilted =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="4" name="Text 2"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm rot="1800000"><a:off x="5029200" y="2194560"/><a:ext cx="2743200" cy="731520"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:solidFill><a:srgbClr val="FFE699"/></a:solidFill></p:spPr><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:r><a:rPr/><a:t>Tilted note</a:t></a:r></a:p></p:txBody></p:sp>)";
// A line of no height and without a text body. Its width of 25400 EMU is 2 points, at 12700 EMU to
// the point.
const std::string kDashed =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="5" name="Shape 3"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="5029200" y="3657600"/><a:ext cx="3200400" cy="0"/></a:xfrm><a:prstGeom prst="line"><a:avLst/></a:prstGeom><a:ln w="25400"><a:solidFill><a:srgbClr val="C00000"/></a:solidFill><a:prstDash val="dash"/></a:ln></p:spPr></p:sp>)";
// The blip finds its image through rId8 in the relationships of slide 1, so this XML can go back
// unchanged only while that id still leads to the image part.
const std::string kPicture =
    R"(<p:pic><p:nvPicPr><p:cNvPr id="6" name="Image 0" descr="A red square logo"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr><p:blipFill><a:blip r:embed="rId8"/><a:stretch><a:fillRect/></a:stretch></p:blipFill><p:spPr><a:xfrm><a:off x="457200" y="2103120"/><a:ext cx="1371600" cy="1371600"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom></p:spPr></p:pic>)";
// No element stands for these: a slide number whose text is only its field,
// and a connector.
const std::string kNumber =
    R"(<p:sp><p:nvSpPr><p:cNvPr id="25" name="Slide Number"/><p:cNvSpPr/><p:nvPr><p:ph type="sldNum"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:bodyPr/><a:lstStyle/><a:p><a:fld id="{F7021451-1387-4CA6-816F-3879F97B5CBC}" type="slidenum"><a:t>1</a:t></a:fld></a:p></p:txBody></p:sp>)";
// Drawn with p:cxnSp and not p:sp. It gets no element in the model, which is why the element
// indices used in the tests below stop at the picture.
const std::string kConnector =
    R"(<p:cxnSp><p:nvCxnSpPr><p:cNvPr id="26" name="Connector"/><p:cNvCxnSpPr/><p:nvPr/></p:nvCxnSpPr><p:spPr><a:xfrm><a:off x="0" y="0"/><a:ext cx="100" cy="100"/></a:xfrm><a:prstGeom prst="straightConnector1"><a:avLst/></a:prstGeom></p:spPr></p:cxnSp>)";
// One animation whose target is spid 4, the id of kTilted. It makes sense only as long as a shape
// with that id is on the slide, which two of the edit cases below depend on.
const std::string kTiming =
    R"(<p:timing><p:tnLst><p:par><p:cTn id="1"><p:childTnLst><p:set><p:cBhvr><p:cTn id="2"/><p:tgtEl><p:spTgt spid="4"/></p:tgtEl></p:cBhvr></p:set></p:childTnLst></p:cTn></p:par></p:tnLst></p:timing>)";
// The chart is reached by r:id rId2 in the relationships of the slide that holds the frame. The
// prefix c is declared on the c:chart element itself, so the frame can be pasted into another
// part, as one of the master tests does.
const std::string kChartFrame =
    R"(<p:graphicFrame><p:nvGraphicFramePr><p:cNvPr id="2" name="Chart 0"/><p:cNvGraphicFramePr/><p:nvPr/></p:nvGraphicFramePr><p:xfrm><a:off x="457200" y="731520"/><a:ext cx="2834640" cy="2743200"/></p:xfrm><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId2"/></a:graphicData></a:graphic></p:graphicFrame>)";
// A pie of two series, with labels, colours and its workbook.
const std::string kChart =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><c:chart><c:plotArea><c:pieChart><c:varyColors val="1"/><c:ser><c:idx val="0"/><c:order val="0"/><c:tx><c:v>North</c:v></c:tx><c:spPr><a:solidFill><a:srgbClr val="1F3864"/></a:solidFill></c:spPr><c:dLbls><c:showPercent val="1"/></c:dLbls><c:cat><c:strLit><c:ptCount val="2"/><c:pt idx="0"><c:v>A</c:v></c:pt><c:pt idx="1"><c:v>B</c:v></c:pt></c:strLit></c:cat><c:val><c:numLit><c:ptCount val="2"/><c:pt idx="0"><c:v>60</c:v></c:pt><c:pt idx="1"><c:v>40</c:v></c:pt></c:numLit></c:val></c:ser><c:ser><c:idx val="1"/><c:order val="1"/><c:tx><c:v>South</c:v></c:tx><c:val><c:numLit><c:ptCount val="2"/><c:pt idx="0"><c:v>30</c:v></c:pt><c:pt idx="1"><c:v>70</c:v></c:pt></c:numLit></c:val></c:ser></c:pieChart></c:plotArea></c:chart><c:externalData r:id="rId1"/></c:chartSpace>)";
// The rId1 here is the one that c:externalData in kChart names, so the two strings have to change
// together.
const std::string kChartRels = rels({{"rId1", "package", "../embeddings/Book1.xlsx"}});

// Wraps shapes into a whole slide part. The tree's own group takes id 1, so the shapes passed in
// should start from 2. What is passed as `after` lands behind p:cSld, where the schema wants the
// colour map override first and the timing later.
std::string slide_part(std::string_view tree, std::string_view after) {
  // The root also binds p14 and names it in mc:Ignorable, though no shape uses it. A writer that
  // rebuilt the root from the model would lose both, which the first test looks for.
  return R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:sld)" + std::string(kNs) +
         R"( xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="p14"><p:cSld name="Review"><p:spTree><p:nvGrpSpPr><p:cNvPr id="1" name=""/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr><p:grpSpPr/>)" +
         std::string(tree) + "</p:spTree></p:cSld>" + std::string(after) + "</p:sld>";
}

// Seven shapes, five of which become elements: title 0, runs 1, tilted 2, dashed 3 and picture 4.
// The edits in the tests below go by these indices. The strings are joined while the file's
// globals are initialised, in their order of definition, so this must stay below the shapes it
// uses.
const std::string kSlide1 =
    slide_part(kTitle + kRuns + kTilted + kDashed + kPicture + kNumber + kConnector,
               R"(<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>)" + kTiming);
// Holds the chart frame alone, so the chart is element 0 of the second slide.
const std::string kSlide2 = slide_part(kChartFrame, "");
// The slide measures 9144000 by 5143500 EMU, and the percentages in the tests are taken of these:
// 10% across is 914400. The ids rId1 to rId3 must agree with the presentation relationships in
// foreign_package().
const std::string kPresentation =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><p:presentation)" + std::string(kNs) +
    R"( saveSubsetFonts="1"><p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst><p:sldIdLst><p:sldId id="256" r:id="rId2"/><p:sldId id="257" r:id="rId3"/></p:sldIdLst><p:sldSz cx="9144000" cy="5143500"/><p:notesSz cx="5143500" cy="9144000"/><p:defaultTextStyle><a:lvl1pPr><a:defRPr sz="1800"/></a:lvl1pPr></p:defaultTextStyle></p:presentation>)";
// Its one shape, a bar with a fill and no position, is what the deck's master consists of when
// read. Two layouts are listed, so a test can tell a slide that kept its own layout from one that
// was put on the first.
const std::string kMaster =
    R"(<?xml version="1.0"?><p:sldMaster)" + std::string(kNs) +
    R"(><p:cSld><p:spTree><p:sp><p:nvSpPr><p:cNvPr id="2" name="Bar"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:solidFill><a:srgbClr val="1F3864"/></a:solidFill></p:spPr></p:sp></p:spTree></p:cSld><p:clrMap bg1="lt1" tx1="dk1" bg2="lt2" tx2="dk2" accent1="accent1" accent2="accent2" accent3="accent3" accent4="accent4" accent5="accent5" accent6="accent6" hlink="hlink" folHlink="folHlink"/><p:sldLayoutIdLst><p:sldLayoutId id="2147483649" r:id="rId1"/><p:sldLayoutId id="2147483650" r:id="rId2"/></p:sldLayoutIdLst></p:sldMaster>)";
// Both layout parts carry this same text and so the same name. The tree is written as an empty
// element; one test below replaces exactly that tag to give the layout shapes of its own.
const std::string kLayout = R"(<?xml version="1.0"?><p:sldLayout)" + std::string(kNs) +
                            R"(><p:cSld name="BRANDED"><p:spTree/></p:cSld></p:sldLayout>)";
const std::string kTheme =
    R"(<?xml version="1.0"?><a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" name="Office"><a:themeElements><a:fontScheme name="F"><a:majorFont><a:latin typeface="Georgia"/></a:majorFont><a:minorFont><a:latin typeface="Verdana"/></a:minorFont></a:fontScheme></a:themeElements></a:theme>)";
const std::string kPng = testing::png_bytes();
// Not a real spreadsheet. The tests want the embedded part back byte for byte, so its content need
// not be readable.
const std::string kWorkbook = "PK workbook bytes";

// The whole package of the two-slide deck, with only the first slide's XML open to the caller. A
// slide passed in can use rId7 for the hyperlink and rId8 for the image; its other ids would have
// no relationship. Both slides stand on the second layout, so a writer that fell back to the first
// would be noticed.
std::string foreign_package(const std::string& slide1 = kSlide1) {
  return build_zip({
      {"[Content_Types].xml", R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="xml" ContentType="application/xml"/><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="png" ContentType="image/png"/><Default Extension="xlsx" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"/><Override PartName="/ppt/presentation.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.presentation.main+xml"/><Override PartName="/ppt/slideMasters/slideMaster1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideMaster+xml"/><Override PartName="/ppt/slideLayouts/slideLayout1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/><Override PartName="/ppt/slideLayouts/slideLayout2.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slideLayout+xml"/><Override PartName="/ppt/theme/theme1.xml" ContentType="application/vnd.openxmlformats-officedocument.theme+xml"/><Override PartName="/ppt/slides/slide1.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/><Override PartName="/ppt/slides/slide2.xml" ContentType="application/vnd.openxmlformats-officedocument.presentationml.slide+xml"/><Override PartName="/ppt/charts/chart1.xml" ContentType="application/vnd.openxmlformats-officedocument.drawingml.chart+xml"/></Types>)"},
      {"_rels/.rels", rels({{"rId1", "officeDocument", "ppt/presentation.xml"}})},
      {"ppt/presentation.xml", kPresentation},
      {"ppt/_rels/presentation.xml.rels",
       rels({{"rId1", "slideMaster", "slideMasters/slideMaster1.xml"},
             {"rId2", "slide", "slides/slide1.xml"},
             {"rId3", "slide", "slides/slide2.xml"},
             {"rId4", "theme", "theme/theme1.xml"}})},
      {"ppt/slideMasters/slideMaster1.xml", kMaster},
      {"ppt/slideMasters/_rels/slideMaster1.xml.rels",
       rels({{"rId1", "slideLayout", "../slideLayouts/slideLayout1.xml"},
             {"rId2", "slideLayout", "../slideLayouts/slideLayout2.xml"},
             {"rId3", "theme", "../theme/theme1.xml"}})},
      {"ppt/slideLayouts/slideLayout1.xml", kLayout},
      {"ppt/slideLayouts/slideLayout2.xml", kLayout},
      {"ppt/slideLayouts/_rels/slideLayout1.xml.rels",
       rels({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
      {"ppt/slideLayouts/_rels/slideLayout2.xml.rels",
       rels({{"rId1", "slideMaster", "../slideMasters/slideMaster1.xml"}})},
      {"ppt/theme/theme1.xml", kTheme},
      {"ppt/slides/slide1.xml", slide1},
      {"ppt/slides/_rels/slide1.xml.rels",
       rels({{"rId1", "slideLayout", "../slideLayouts/slideLayout2.xml"},
             {"rId7", "hyperlink", "https://example.com/site"},
             {"rId8", "image", "../media/image1.png"}})},
      {"ppt/slides/slide2.xml", kSlide2},
      {"ppt/slides/_rels/slide2.xml.rels",
       rels({{"rId1", "slideLayout", "../slideLayouts/slideLayout2.xml"},
             {"rId2", "chart", "../charts/chart1.xml"}})},
      {"ppt/media/image1.png", kPng},
      {"ppt/charts/chart1.xml", kChart},
      {"ppt/charts/_rels/chart1.xml.rels", kChartRels},
      {"ppt/embeddings/Book1.xlsx", kWorkbook},
  });
}

// Reads the package back through the parser under test. A failure is recorded but does not stop
// the caller, which then gets an empty deck; a test should assert on the number of slides, or use
// at(), before it indexes into them.
PptxPresentation foreign_deck(const std::string& slide1 = kSlide1) {
  auto deck = parse_pptx_bytes(foreign_package(slide1), "review.pptx");
  EXPECT_TRUE(deck) << (deck ? "" : deck.error().text());
  return deck ? *deck : PptxPresentation{};
}

// Saves a deck and opens the result as a package, so the checks can look at single parts. As in
// foreign_deck(), a failed save is reported here and the test goes on, with an empty string opened
// instead of the bytes.
testing::Package written(const PptxPresentation& deck) {
  auto bytes = build_pptx_bytes(deck);
  EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error().text());
  return open_package(bytes ? *bytes : "");
}

// The baseline for the tests that follow: a deck read and saved with no edit between. It goes from
// the slide to the presentation part and the chart, and ends by reading the saved deck once more.
TEST(PptxKeptForms, ForeignDeckIsWrittenAsItsFileWroteIt) {
  const PptxPresentation deck = foreign_deck();
  // Asserted and not merely expected, because the lines below index both slides.
  ASSERT_EQ(deck.slides.size(), 2u);
  // The model still reads what it always read, the title whole.
  EXPECT_EQ(deck.slides[0].elements.at(0).text, "Annual Review \xE2\x80\x94 North");
  // The title's run holds a character reference for the dash; the text must come out as one
  // string, with nothing split off into the subtext.
  EXPECT_FALSE(deck.slides[0].elements.at(0).subtext);
  EXPECT_EQ(deck.slides[1].elements.at(0).chart_type, "pie");

  const auto pkg = written(deck);
  const std::string& slide = pkg.at("ppt/slides/slide1.xml");
  // Compares the shapes as raw text. kTitle writes its dash as &#x2014;, so a shape parsed and
  // serialised again, with the dash as plain UTF-8, would already fail even though it means the
  // same.
  for (const std::string* shape :
       {&kTitle, &kRuns, &kTilted, &kDashed, &kPicture, &kNumber, &kConnector, &kTiming}) {
    // The first 80 characters reach as far as the shape's id and name, enough to tell which one
    // was lost without printing its whole XML.
    EXPECT_TRUE(contains(slide, *shape)) << "not as written: " << shape->substr(0, 80);
  }
  // The shapes stand in their order, the ones no element stands for too.
  EXPECT_LT(slide.find(kPicture), slide.find(kNumber));
  // A missing string gives npos, the largest size_t, and would pass as the right-hand side of this
  // comparison. The loop above has already shown that both shapes are there, so the order is
  // really what is tested.
  EXPECT_LT(slide.find(kNumber), slide.find(kConnector));
  EXPECT_TRUE(
      contains(slide, R"(xmlns:p14="http://schemas.microsoft.com/office/powerpoint/2010/main")"));
  // This attribute names a prefix, so it is valid only together with the xmlns:p14 declaration
  // checked just before; one without the other would make the slide unreadable to a strict
  // consumer.
  EXPECT_TRUE(contains(slide, R"(mc:Ignorable="p14")"));
  EXPECT_TRUE(contains(slide, R"(<p:cSld name="Review">)"));
  EXPECT_TRUE(contains(slide, "<p:clrMapOvr><a:masterClrMapping/></p:clrMapOvr>"));
  // No transition where the file had none; the descriptions are the file's.
  EXPECT_FALSE(contains(slide, "<p:transition"));
  // The only description in this slide is the picture's "A red square logo". One that begins with
  // "kind=" would have been put there by the save.
  EXPECT_FALSE(contains(slide, "descr=\"kind="));
  const std::string& slide_rels = pkg.at("ppt/slides/_rels/slide1.xml.rels");
  // The slide stands on the second layout. As both layouts have the same content, the link is the
  // only sign that the choice was kept.
  EXPECT_TRUE(contains(slide_rels, "Target=\"../slideLayouts/slideLayout2.xml\""));
  // The ids must stay and not just the targets: the kept XML of kRuns names rId7 and that of
  // kPicture names rId8, and renumbering would leave them pointing at nothing or at the wrong
  // part.
  EXPECT_TRUE(contains(slide_rels, "Id=\"rId7\""));
  EXPECT_TRUE(contains(slide_rels, "Target=\"https://example.com/site\" TargetMode=\"External\""));
  EXPECT_TRUE(contains(slide_rels, "Id=\"rId8\""));
  EXPECT_EQ(pkg.at("ppt/media/image1.png"), kPng);

  // The masters, layouts and theme are the file's, listed as it listed them.
  const std::string& presentation = pkg.at("ppt/presentation.xml");
  EXPECT_TRUE(contains(
      presentation,
      R"(<p:sldMasterIdLst><p:sldMasterId id="2147483648" r:id="rId1"/></p:sldMasterIdLst>)"));
  // Neither this attribute nor the notes size and default text style below have a place in a
  // slide's elements, so they show that the presentation part itself is carried over.
  EXPECT_TRUE(contains(presentation, "saveSubsetFonts=\"1\""));
  EXPECT_TRUE(contains(presentation, R"(<p:notesSz cx="5143500" cy="9144000"/>)"));
  EXPECT_TRUE(contains(presentation, "<p:defaultTextStyle>"));
  EXPECT_EQ(pkg.at("ppt/slideMasters/slideMaster1.xml"), kMaster);
  EXPECT_EQ(pkg.at("ppt/theme/theme1.xml"), kTheme);
  const std::string& presentation_rels = pkg.at("ppt/_rels/presentation.xml.rels");
  // The master list kept above refers to rId1. A second relationship with that id, for a slide
  // numbered anew for instance, would break the rule that ids are unique within a relationships
  // part.
  EXPECT_EQ(count_of(presentation_rels, "Id=\"rId1\""), 1u);
  EXPECT_TRUE(contains(presentation_rels, "Target=\"slideMasters/slideMaster1.xml\""));
  const std::string& types = pkg.at("[Content_Types].xml");
  // A content types part may declare a part name just once. Kept parts and newly written ones both
  // need declaring, and this catches one declared from both sides.
  EXPECT_EQ(count_of(types, "PartName=\"/ppt/slideMasters/slideMaster1.xml\""), 1u);
  EXPECT_EQ(count_of(types, "PartName=\"/ppt/slideLayouts/slideLayout2.xml\""), 1u);

  // The chart whole, with its workbook.
  EXPECT_EQ(pkg.at("ppt/charts/chart1.xml"), kChart);
  // The chart's XML still names rId1 for its workbook, so the chart, its relationships and the
  // embedded file hold together only if the three come back unchanged.
  EXPECT_EQ(pkg.at("ppt/charts/_rels/chart1.xml.rels"), kChartRels);
  EXPECT_EQ(pkg.at("ppt/embeddings/Book1.xlsx"), kWorkbook);
  // The frame is matched as written, with its r:id of rId2, so the chart's relationship id in this
  // slide has to stay as well.
  EXPECT_TRUE(contains(pkg.at("ppt/slides/slide2.xml"), kChartFrame));

  // Read again, the deck is the same deck.
  auto again = parse_pptx_bytes(*build_pptx_bytes(deck), "review.pptx");
  ASSERT_TRUE(again);
  for (size_t i = 0; i < deck.slides.size(); ++i) {
    // Asserted so that the inner loop cannot run past the end of the reread slide's elements.
    ASSERT_EQ(again->slides[i].elements.size(), deck.slides[i].elements.size());
    for (size_t k = 0; k < deck.slides[i].elements.size(); ++k) {
      // The elements are compared through pptx_element_modelled() and not directly: what is asked
      // here is whether the model's view of the element is the same after a round trip. The raw
      // XML has been compared above.
      EXPECT_EQ(deck::pptx_element_modelled(again->slides[i].elements[k]),
                deck::pptx_element_modelled(deck.slides[i].elements[k]));
    }
  }
}

// What the user changed is written anew, in this writer's form, and what it
// did not change stays as the file wrote it.
TEST(PptxKeptForms, WhatTheUserChangedIsWrittenAnew) {
  // One edit and what must follow from it. Both members are plain function pointers, so the
  // lambdas below cannot capture; they get along with the constants at namespace scope and their
  // argument.
  struct Case {
    const char* name;
    void (*edit)(PptxPresentation&);
    void (*check)(const testing::Package&);
  };
  // Element indices follow kSlide1: 0 title, 1 runs, 2 tilted, 4 picture, and on the second slide
  // 0 is the chart. The checks come in pairs where they can: the edited thing is new, and a
  // neighbour is untouched.
  const Case cases[] = {
      {"a text edited", [](PptxPresentation& d) { d.slides[0].elements[1].text = "Plain only"; },
       [](const testing::Package& p) {
         const std::string& slide = p.at("ppt/slides/slide1.xml");
         // The four runs cannot be matched to a new text, so the shape loses its file's form as a
         // whole and the text becomes one run.
         EXPECT_FALSE(contains(slide, kRuns));
         EXPECT_TRUE(contains(slide, "<a:t>Plain only</a:t>"));
         EXPECT_TRUE(contains(slide, kTilted));
         // The hyperlink went with its run.
         EXPECT_FALSE(contains(p.at("ppt/slides/_rels/slide1.xml.rels"), "example.com"));
       }},
      {"a title edited",
       [](PptxPresentation& d) { d.slides[0].elements[0].text = "Annual Review & South"; },
       [](const testing::Package& p) {
         // Its placeholder and its run's properties stay; only the text is new.
         std::string retexted = kTitle;
         // The replaced text is 28 characters as written: 14 for "Annual Review " with its space,
         // 8 for the reference &#x2014; and 6 for " North". The new one has its ampersand escaped,
         // as the writer must do. The rest of kTitle is left alone, so the match proves that the
         // placeholder and the run's lang survived.
         retexted.replace(retexted.find("Annual Review &#x2014; North"), 28,
                          "Annual Review &amp; South");
         EXPECT_TRUE(contains(p.at("ppt/slides/slide1.xml"), retexted))
             << p.at("ppt/slides/slide1.xml");
       }},
      {"a shape moved", [](PptxPresentation& d) { d.slides[0].elements[2].x = 10; },
       [](const testing::Package& p) {
         // Positions in the model are percentages. Setting x to 10 means 10% of 9144000, that is
         // 914400 EMU, in place of the 5029200 that stood for 55%.
         const std::string& slide = p.at("ppt/slides/slide1.xml");
         EXPECT_FALSE(contains(slide, kTilted));
         std::string moved = kTilted;
         // The offset is patched into a copy of the original, so the comparison still covers
         // everything else: the rotation, fill, text and id 4 must be as the file wrote them. A
         // move is thus written into the kept form and does not cause a new one.
         moved.replace(moved.find("5029200"), 7, "914400");
         EXPECT_TRUE(contains(slide, moved)) << slide;
         // The animation still finds its shape.
         EXPECT_TRUE(contains(slide, kTiming));
       }},
      {"an animated shape rewritten",
       [](PptxPresentation& d) { d.slides[0].elements[2].bg = "#000000"; },
       [](const testing::Package& p) {
         // A changed fill, unlike a move, costs the shape its kept form. The timing's one target
         // is shape id 4, the very shape that is rewritten, so the timing is expected to go too
         // and not to point at an id from the old file.
         const std::string& slide = p.at("ppt/slides/slide1.xml");
         EXPECT_FALSE(contains(slide, kTilted));
         EXPECT_FALSE(contains(slide, "<p:timing>"));
       }},
      {"a transition chosen", [](PptxPresentation& d) { d.slides[0].transition = "push"; },
       [](const testing::Package& p) {
         // The transition is a slide property and not part of a shape. Choosing one must not bring
         // in a background that nobody chose, which the next line checks; the case after this one
         // checks the reverse.
         EXPECT_TRUE(
             contains(p.at("ppt/slides/slide1.xml"), "<p:transition><p:push/></p:transition>"));
         EXPECT_FALSE(contains(p.at("ppt/slides/slide1.xml"), "<p:bg>"));
       }},
      {"a background chosen", [](PptxPresentation& d) { d.slides[0].bg = "#102030"; },
       [](const testing::Package& p) {
         // The model's colour carries a leading hash and the XML's does not: "#102030" is written
         // as 102030.
         const std::string& slide = p.at("ppt/slides/slide1.xml");
         EXPECT_TRUE(contains(slide, "<a:srgbClr val=\"102030\"/>"));
         EXPECT_FALSE(contains(slide, "<p:transition"));
       }},
      {"chart data edited",
       [](PptxPresentation& d) { (*d.slides[1].elements[0].table_rows)[1][1] = "99"; },
       [](const testing::Package& p) {
         // Row 0 of the table is the header with the series names and column 0 the categories, so
         // [1][1] is North's value for A, 60 in kChart and now 99.
         EXPECT_NE(p.at("ppt/charts/chart1.xml"), kChart);
         EXPECT_TRUE(contains(p.at("ppt/charts/chart1.xml"), "<c:v>99</c:v>"));
         // Its workbook went with it, declared nowhere.
         EXPECT_FALSE(p.has("ppt/embeddings/Book1.xlsx"));
         // With the chart's numbers changed, the workbook would describe the old ones. Its
         // relationship has to go along with it, since one that leads to a missing part makes the
         // package invalid.
         EXPECT_FALSE(p.has("ppt/charts/_rels/chart1.xml.rels"));
         EXPECT_FALSE(contains(p.at("[Content_Types].xml"), "Book1"));
       }},
      {"a slide added",
       [](PptxPresentation& d) {
         // A slide made in the program has no file form and no layout of its own. It is expected
         // on the layout the deck's other slides use, not on the first one the master lists.
         deck::PptxSlide added = testing::make_slide({testing::make_element("card", "New")});
         d.slides.push_back(added);
       },
       [](const testing::Package& p) {
         // The deck had two slides, so the appended one becomes slide3. Three places have to agree
         // on it: the part itself, its own relationships and the presentation's.
         EXPECT_TRUE(contains(p.at("ppt/slides/_rels/slide3.xml.rels"),
                              "Target=\"../slideLayouts/slideLayout2.xml\""));
         EXPECT_TRUE(contains(p.at("ppt/slides/slide3.xml"), "<a:t>New</a:t>"));
         EXPECT_TRUE(contains(p.at("ppt/_rels/presentation.xml.rels"), "slides/slide3.xml"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a deck read afresh; otherwise the edits would pile up and a check such
    // as "no transition" would see the one chosen a case earlier.
    PptxPresentation deck = foreign_deck();
    c.edit(deck);
    c.check(written(deck));
  }
}

// A shape of another program keeps the size its file gave it, however
// small: a plain save, an edit of another shape and an edit of its own write
// its EMU as read, and an ODP gets the centimetres those EMU make. A negative
// extent, which no file may write, is read as no room.
TEST(PptxKeptForms, SmallShapesKeepTheirSize) {
  // An ellipse with a fill and no text body. The position and size come in as ready attribute
  // text, so a case can pass values that a file should not hold, such as a negative width.
  auto shape = [](std::string_view id, std::string_view name, std::string_view off,
                  std::string_view ext) {
    return "<p:sp><p:nvSpPr><p:cNvPr id=\"" + std::string(id) + "\" name=\"" + std::string(name) +
           "\"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off " + std::string(off) +
           "/><a:ext " + std::string(ext) +
           "/></a:xfrm><a:prstGeom prst=\"ellipse\"><a:avLst/></a:prstGeom><a:solidFill>"
           "<a:srgbClr val=\"C00000\"/></a:solidFill></p:spPr></p:sp>";
  };
  // The same size in three forms. An icon 180000 EMU wide is 180000 / 9144000 = 1.968504% of the
  // slide, is written anew as 180000, and makes 180000 / 360000 = 0.50 cm in an ODP.
  struct Case {
    const char* name;
    std::string shape;
    double w, h;               // percent of the slide, as read
    const char* ext;           // as written anew
    const char* odp_geometry;  // in an ODP
  };
  // The cases go from small to nothing to less than nothing. A height of 90000 on the 5143500
  // slide is 1.749781%; turned back from that figure alone it gives 89999.99, so cutting off the
  // fraction would lose an EMU where rounding does not.
  const Case cases[] = {
      {"an icon", shape("30", "Icon", "x=\"180000\" y=\"180000\"", "cx=\"180000\" cy=\"90000\""),
       1.968504, 1.749781, "<a:ext cx=\"180000\" cy=\"90000\"/>",
       "svg:x=\"0.50cm\" svg:y=\"0.50cm\" svg:width=\"0.50cm\" svg:height=\"0.25cm\""},
      {"a thin bar", shape("31", "Bar", "x=\"0\" y=\"4680000\"", "cx=\"9144000\" cy=\"36000\""),
       100, 0.699913, "<a:ext cx=\"9144000\" cy=\"36000\"/>",
       "svg:x=\"0.00cm\" svg:y=\"13.00cm\" svg:width=\"25.40cm\" svg:height=\"0.10cm\""},
      {"no width", shape("32", "Mark", "x=\"360000\" y=\"360000\"", "cx=\"0\" cy=\"72000\""), 0,
       1.399825, "<a:ext cx=\"0\" cy=\"72000\"/>",
       "svg:x=\"1.00cm\" svg:y=\"1.00cm\" svg:width=\"0.00cm\" svg:height=\"0.20cm\""},
      {"a negative width",
       shape("33", "Odd", "x=\"360000\" y=\"360000\"", "cx=\"-720000\" cy=\"72000\""), 0, 1.399825,
       "<a:ext cx=\"0\" cy=\"72000\"/>",
       "svg:x=\"1.00cm\" svg:y=\"1.00cm\" svg:width=\"0.00cm\" svg:height=\"0.20cm\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The shape under test comes after the title and the runs, so it is element 2 and element 1 is
    // there to be edited as its neighbour.
    const PptxPresentation deck = foreign_deck(slide_part(kTitle + kRuns + c.shape, ""));
    // Three elements even in the cases with no width: a shape without room is still an element and
    // is not dropped when read.
    ASSERT_EQ(deck.slides.at(0).elements.size(), 3u);
    const deck::PptxElement& small = deck.slides[0].elements[2];
    // An exact comparison of doubles. It holds because the expected figures have six decimals and
    // the percentages read are expected rounded the same way.
    EXPECT_EQ(small.w, c.w);
    EXPECT_EQ(small.h, c.h);

    // While the shape is unchanged its XML goes back as it was, and that includes the negative
    // width of the last case; the zero appears only once the shape is written anew.
    EXPECT_TRUE(contains(written(deck).at("ppt/slides/slide1.xml"), c.shape));
    // An edit elsewhere on the slide makes the slide part differ from the file's, yet this shape
    // must still come from its own kept form.
    PptxPresentation other = deck;
    other.slides[0].elements[1].text = "Plain only";
    EXPECT_TRUE(contains(written(other).at("ppt/slides/slide1.xml"), c.shape));
    // A new fill forces the shape out of its kept form, so the size now has to be produced by the
    // writer. That is the moment when a least size or a rounding error would show.
    PptxPresentation recoloured = deck;
    recoloured.slides[0].elements[2].bg = "#000000";
    const std::string anew = written(recoloured).at("ppt/slides/slide1.xml");
    EXPECT_FALSE(contains(anew, c.shape));
    EXPECT_TRUE(contains(anew, c.ext)) << anew;

    auto odp = odf::build_odp_bytes(deck);
    ASSERT_TRUE(odp) << odp.error();
    const std::string& content = open_package(*odp).at("content.xml");
    // Centimetres are written with two decimals, at 360000 EMU to the centimetre. The thin bar at
    // y 4680000 lands at 13.00 cm, and its height of 36000 makes 0.10 cm and not zero.
    EXPECT_TRUE(contains(content, c.odp_geometry)) << content;
  }
}

// A group of shapes stays one group, written as read with its members'
// outlines and text, while none of its members is changed; one changed
// member writes them all anew.
TEST(PptxKeptForms, AGroupStaysAGroup) {
  // The child offset and extent equal the group's own, so the members' coordinates are slide
  // coordinates and need no scaling. The two boxes are 1828800 wide each and together fill the
  // group's 3657600.
  const std::string group =
      R"(<p:grpSp><p:nvGrpSpPr><p:cNvPr id="10" name="Group 1"/><p:cNvGrpSpPr/><p:nvPr/></p:nvGrpSpPr>)"
      R"(<p:grpSpPr><a:xfrm><a:off x="914400" y="914400"/><a:ext cx="3657600" cy="914400"/>)"
      R"(<a:chOff x="914400" y="914400"/><a:chExt cx="3657600" cy="914400"/></a:xfrm></p:grpSpPr>)"
      R"(<p:sp><p:nvSpPr><p:cNvPr id="11" name="Box A"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="914400" y="914400"/><a:ext cx="1828800" cy="914400"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:ln w="19050"><a:solidFill><a:srgbClr val="1F3864"/></a:solidFill></a:ln></p:spPr>)"
      R"(<p:txBody><a:bodyPr anchor="ctr"/><a:lstStyle/><a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US"/><a:t>Plan</a:t></a:r></a:p></p:txBody></p:sp>)"
      R"(<p:sp><p:nvSpPr><p:cNvPr id="12" name="Box B"/><p:cNvSpPr/><p:nvPr/></p:nvSpPr><p:spPr><a:xfrm><a:off x="2743200" y="914400"/><a:ext cx="1828800" cy="914400"/></a:xfrm><a:prstGeom prst="rect"><a:avLst/></a:prstGeom><a:ln w="19050"><a:solidFill><a:srgbClr val="1F3864"/></a:solidFill></a:ln></p:spPr>)"
      R"(<p:txBody><a:bodyPr anchor="ctr"/><a:lstStyle/><a:p><a:pPr algn="ctr"/><a:r><a:rPr lang="en-US"/><a:t>Do</a:t></a:r></a:p></p:txBody></p:sp></p:grpSp>)";
  const std::string slide = slide_part(kTitle + group + kTilted, "");
  PptxPresentation deck = foreign_deck(slide);
  // The group is no element itself. Its two members are read as elements of the slide in their
  // place: title 0, Plan 1, Do 2 and the tilted note 3.
  ASSERT_EQ(deck.slides.at(0).elements.size(), 4u);
  EXPECT_EQ(deck.slides[0].elements[1].text, "Plan");
  EXPECT_EQ(deck.slides[0].elements[2].text, "Do");

  std::string out = written(deck).at("ppt/slides/slide1.xml");
  // Two elements stand for this one piece of XML. It must be written once, not once for each
  // member, and at the place in the order where its members are.
  EXPECT_EQ(count_of(out, group), 1u) << out;
  EXPECT_LT(out.find(kTitle), out.find(group));
  EXPECT_LT(out.find(group), out.find(kTilted));
  EXPECT_EQ(count_of(out, "<p:grpSp>"), 1u);
  auto again = parse_pptx_bytes(*build_pptx_bytes(deck), "review.pptx");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->slides[0].elements.size(), 4u);
  // The second member is compared because it is the one that would go missing, or come back
  // shifted, if the group were read or written for its first member only.
  EXPECT_EQ(deck::pptx_element_modelled(again->slides[0].elements[2]),
            deck::pptx_element_modelled(deck.slides[0].elements[2]));

  // A change to one member is enough. The group's XML holds both, so it cannot be used for Plan
  // while Do differs.
  deck.slides[0].elements[2].bg = "#FF0000";
  out = written(deck).at("ppt/slides/slide1.xml");
  // After the edit the members are written as separate shapes. Both texts must be there, the
  // unchanged one too, while the tilted note outside the group still comes from its own kept form.
  EXPECT_FALSE(contains(out, "<p:grpSp>"));
  EXPECT_TRUE(contains(out, "<a:t>Plan</a:t>"));
  EXPECT_TRUE(contains(out, "<a:t>Do</a:t>"));
  EXPECT_TRUE(contains(out, kTilted));
}

// A hidden slide stays hidden: written back so, in this writer's form too,
// and across to an ODP page and back.
TEST(PptxKeptForms, AHiddenSlideStaysHidden) {
  std::string slide = kSlide1;
  // A replacement of length 0 is an insertion: the attribute goes in front of the p14 declaration,
  // which places it inside the p:sld start tag.
  slide.replace(slide.find(" xmlns:p14="), 0, " show=\"0\"");
  PptxPresentation deck = foreign_deck(slide);
  ASSERT_EQ(deck.slides.size(), 2u);
  EXPECT_EQ(deck.slides[0].hidden, true);
  // `hidden` is optional, as the reset() further down shows, so this tests that no value is held
  // at all. A slide read with an explicit false would fail here.
  EXPECT_FALSE(deck.slides[1].hidden);
  // Exactly one. The kept root of the slide already carries the attribute, and a second one
  // written from the model would make the XML malformed.
  EXPECT_EQ(count_of(written(deck).at("ppt/slides/slide1.xml"), " show=\"0\""), 1u);
  EXPECT_FALSE(contains(written(deck).at("ppt/slides/slide2.xml"), " show="));

  // The reverse of what the file says, for both slides: the kept root must give up its show
  // attribute, and a root that had none must gain it. The model decides, not the kept text.
  deck.slides[0].hidden.reset();
  deck.slides[1].hidden = true;
  EXPECT_FALSE(contains(written(deck).at("ppt/slides/slide1.xml"), " show="));
  EXPECT_TRUE(contains(written(deck).at("ppt/slides/slide2.xml"), " show=\"0\""));

  // A deck without kept forms takes the other way through the writer, so the attribute is tested
  // there separately.
  PptxPresentation ours = deck_testing::made_here_deck();
  ours.slides.at(0).hidden = true;
  auto back = parse_pptx_bytes(*build_pptx_bytes(ours), "Piano.pptx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->slides[0].hidden, true);
  // Built from the deck after its edit, in which the first slide is shown and the second hidden;
  // the expectations at the end are therefore the opposite of those at the start.
  auto odp = odf::build_odp_bytes(deck);
  ASSERT_TRUE(odp) << odp.error();
  auto pages = odf::parse_odp_bytes(*odp, "review.odp");
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->slides.size(), 2u);
  EXPECT_FALSE(pages->slides[0].hidden);
  EXPECT_EQ(pages->slides[1].hidden, true);
}

// The shapes a slide's layout and master draw (the master's bar, the
// layout's picture and slide number, not its other placeholders) are the deck's master,
// named by the layout; in an ODP it is the master page of the slides, the
// slide number a page-number field on it and on each page. A deck whose
// masters draw nothing has none.
TEST(PptxKeptForms, AMastersShapesAndSlideNumberCrossIntoAnOdp) {
  std::string layout = kLayout;
  // The 11 characters replaced are the empty tree tag. The new tree holds a title placeholder that
  // must not count as drawn, a slide number, and a picture. The number borrows the head of kNumber
  // up to its empty p:spPr, to give it a position and a text style of 10 points in white instead.
  layout.replace(
      layout.find("<p:spTree/>"), 11,
      "<p:spTree><p:sp><p:nvSpPr><p:cNvPr id=\"3\" name=\"Title\"/><p:cNvSpPr/><p:nvPr>"
      "<p:ph type=\"title\"/></p:nvPr></p:nvSpPr><p:spPr/><p:txBody><a:p><a:r><a:t>Prompt"
      "</a:t></a:r></a:p></p:txBody></p:sp>" +
          kNumber.substr(0, kNumber.find("<p:spPr/>")) +
          "<p:spPr><a:xfrm><a:off x=\"8321040\" y=\"4800600\"/><a:ext cx=\"640080\" "
          "cy=\"274320\"/></a:xfrm></p:spPr><p:txBody><a:bodyPr/><a:lstStyle><a:lvl1pPr>"
          "<a:defRPr sz=\"1000\"><a:solidFill><a:srgbClr val=\"FFFFFF\"/></a:solidFill>"
          "</a:defRPr></a:lvl1pPr></a:lstStyle><a:p><a:fld id=\"{1}\" type=\"slidenum\">"
          "<a:t>7</a:t></a:fld></a:p></p:txBody></p:sp>"
          "<p:pic><p:nvPicPr><p:cNvPr id=\"9\" name=\"Logo\"/><p:cNvPicPr/><p:nvPr/></p:nvPicPr>"
          "<p:blipFill><a:blip r:embed=\"rLogo\"/></p:blipFill><p:spPr><a:xfrm><a:off x=\"0\" "
          "y=\"0\"/><a:ext cx=\"914400\" cy=\"914400\"/></a:xfrm></p:spPr></p:pic></p:spTree>");
  testing::Package entries = open_package(foreign_package());
  // This part is already listed in entries.order, so replacing its text is enough; the same goes
  // for its relationships below.
  entries.parts["ppt/slideLayouts/slideLayout2.xml"] = layout;
  // The layout's picture is found through the layout's own relationships.
  std::string& layout_rels = entries.parts["ppt/slideLayouts/_rels/slideLayout2.xml.rels"];
  ASSERT_NE(layout_rels.find("</Relationships>"), std::string::npos) << layout_rels;
  layout_rels.insert(layout_rels.find("</Relationships>"),
                     "<Relationship Id=\"rLogo\" Type=\"http://schemas.openxmlformats.org/"
                     "officeDocument/2006/relationships/image\" Target=\"../media/logo.png\"/>");
  entries.parts["ppt/media/logo.png"] = testing::png_bytes();
  // The package is rebuilt by walking `order`, so a new part has to be listed there as well as put
  // into `parts`; otherwise the zip would lack it.
  entries.order.push_back("ppt/media/logo.png");
  std::vector<std::pair<std::string, std::string>> rebuilt;
  for (const auto& name : entries.order) rebuilt.emplace_back(name, entries.parts[name]);
  auto deck = parse_pptx_bytes(build_zip(rebuilt), "review.pptx");
  ASSERT_TRUE(deck) << deck.error();
  // The two layouts share one name and both slides use the second, so a single master is expected.
  ASSERT_EQ(deck->masters.size(), 1u);
  const deck::PptxMaster& master = deck->masters[0];
  // The name is the layout's; the slide master in kMaster has none to give.
  EXPECT_EQ(master.name, "BRANDED");
  std::vector<std::string> kinds;
  for (const auto& e : master.elements)
    kinds.push_back(e.kind + " " + e.text + " " + e.bg.value_or(""));
  // The layout's shapes come first and the master's bar last. The strings are kind, text and fill
  // joined by spaces, so an empty text leaves two spaces in a row and an absent fill a space at
  // the end. The title placeholder with its prompt is absent.
  EXPECT_EQ(kinds,
            (std::vector<std::string>{"slide-number 7 ", "image Logo ", "heading  #1F3864"}));
  // The picture is carried inside the model as a data URL, so it no longer depends on the package
  // or on the layout's relationships.
  EXPECT_TRUE(master.elements[1].image_url.value_or("").starts_with("data:image/png;base64,"));
  // The size comes from the placeholder's list style, in hundredths of a point: 1000 is 10. The
  // field's run has no properties of its own to take it from.
  EXPECT_EQ(master.elements[0].font_size, 10u);
  EXPECT_EQ(master.elements[0].color, "#FFFFFF");
  for (const auto& slide : deck->slides) EXPECT_EQ(slide.master, "BRANDED");
  // The first slide has a slide number of its own, the second none.
  EXPECT_EQ(deck->slides[0].slide_number, "Slide Number");
  EXPECT_FALSE(deck->slides[1].slide_number);

  auto odp = odf::build_odp_bytes(*deck);
  ASSERT_TRUE(odp) << odp.error();
  const auto parts = open_package(*odp);
  const std::string& styles = parts.at("styles.xml");
  // The searches that follow start from this offset, so a match elsewhere earlier in the styles
  // cannot stand in for one on the master page.
  const size_t page = styles.find("<style:master-page style:name=\"BRANDED\"");
  ASSERT_NE(page, std::string::npos) << styles;
  EXPECT_NE(styles.find("presentation:class=\"page-number\"", page), std::string::npos);
  EXPECT_NE(styles.find("<text:page-number>", page), std::string::npos);
  EXPECT_NE(styles.find("<draw:image xlink:href=\"Pictures/", page), std::string::npos) << styles;
  // Searched from the beginning, since the fill belongs to a graphic style and the shape on the
  // page only names that style. The colour is written in lower case.
  EXPECT_NE(styles.find("draw:fill-color=\"#1f3864\""), std::string::npos);
  EXPECT_NE(styles.find("xmlns:presentation="), std::string::npos);
  // The text of the layout's title placeholder is a prompt for whoever edits the slide and not
  // something the slide shows, so it must not appear on the master page.
  EXPECT_EQ(styles.find("Prompt"), std::string::npos);
  const std::string& content = parts.at("content.xml");
  // One reference for each of the two slides. The page-number field, by contrast, is expected
  // once, because only the first slide has a slide number.
  EXPECT_EQ(count_of(content, "draw:master-page-name=\"BRANDED\""), 2u) << content;
  EXPECT_EQ(count_of(content, "<text:page-number>"), 1u);
  EXPECT_EQ(count_of(content, "draw:name=\"Slide Number\" presentation:class=\"page-number\""), 1u);
  EXPECT_TRUE(json::parse(json::to_json(*deck)));

  // Our own deck's masters draw nothing of their own.
  auto ours = parse_pptx_bytes(*build_pptx_bytes(deck_testing::made_here_deck()), "Piano.pptx");
  ASSERT_TRUE(ours);
  EXPECT_TRUE(ours->masters.empty());
}

// An ODP's master pages cross into a PPTX: each master the pages stand on
// becomes a slide master of its shapes (its placeholders left to the
// program) with its slide number, and a page that shows its number gets
// the master's number placeholder; read again, the PPTX gives the same
// masters.
// A master of another format's deck crosses into its slide master with its
// pictures (each a media part of its own, after the slides', with its
// relationship) and its tables; a chart stays out.
TEST(PptxKeptForms, AMastersPicturesTablesAndChartsCrossIntoItsSlideMaster) {
  // A deck put together in memory, with no file behind it and so no kept parts. The writer has to
  // produce the slide master from the model's elements alone.
  PptxPresentation deck;
  deck::PptxElement picture;
  picture.id = "m1";
  picture.kind = "image";
  picture.text = "Logo";
  picture.x = 80, picture.y = 2, picture.w = 15, picture.h = 10;
  picture.image_url = "data:image/png;base64,TUFTVEVS";  // "MASTER"
  deck::PptxElement table;
  table.id = "m2";
  table.kind = "table";
  table.y = 90, table.w = 50, table.h = 8;
  table.table_rows = std::vector<std::vector<std::string>>{{"Sede", "Roma"}};
  // Given a type but no rows. It still has to get a frame on the master and a chart part.
  deck::PptxElement chart;
  chart.id = "m3";
  chart.kind = "chart";
  chart.chart_type = "bar";
  chart.w = chart.h = 20;
  deck.masters.push_back({"LOGO", {picture, table, chart}});
  deck::PptxSlide slide;
  slide.id = "s1";
  // A slide is tied to its master by name, so this must equal the name pushed into deck.masters
  // above.
  slide.master = "LOGO";
  // A copy with the same place and text but other bytes, so the media parts can be told apart by
  // their content.
  deck::PptxElement own = picture;
  own.id = "e1";
  own.image_url = "data:image/png;base64,U0xJREU=";  // "SLIDE"
  slide.elements.push_back(own);
  deck.slides.push_back(slide);

  auto pptx = build_pptx_bytes(deck);
  ASSERT_TRUE(pptx) << pptx.error();
  const auto parts = open_package(*pptx).parts;
  // The media are numbered across the deck with the slides first: the slide's picture takes 1 and
  // the master's takes 2, although the master is listed in the model separately and before the
  // slides.
  EXPECT_EQ(parts.at("ppt/media/image1.png"), "SLIDE");
  EXPECT_EQ(parts.at("ppt/media/image2.png"), "MASTER");
  // The first master of the model is written as the second slide master, and it brings its own
  // layout and theme parts, which the relationships below must name.
  const std::string& master = parts.at("ppt/slideMasters/slideMaster2.xml");
  // The id follows the number of the media part, image2, and the relationships below must carry
  // the same one.
  EXPECT_NE(master.find("<a:blip r:embed=\"rIdImg2\"/>"), std::string::npos) << master;
  EXPECT_NE(master.find("name=\"Logo\""), std::string::npos);
  EXPECT_NE(master.find("<a:t>Roma</a:t>"), std::string::npos);
  // Its chart too, in a part of its own.
  EXPECT_NE(master.find("drawingml/2006/chart"), std::string::npos) << master;
  const std::string& rels = parts.at("ppt/slideMasters/_rels/slideMaster2.xml.rels");
  for (std::string_view target :
       {"../slideLayouts/slideLayout2.xml", "../theme/theme3.xml", "../media/image2.png"})
    EXPECT_NE(rels.find(target), std::string::npos) << target << "\n" << rels;
  EXPECT_NE(rels.find("Id=\"rIdImg2\""), std::string::npos) << rels;
  // No slide here has a chart, so the master's is the first in the package. Where a slide has one,
  // the master's comes after it, as a later test shows.
  EXPECT_NE(rels.find("../charts/chart1.xml"), std::string::npos) << rels;
  EXPECT_TRUE(parts.contains("ppt/charts/chart1.xml"));
  EXPECT_NE(master.find("<a:tbl>"), std::string::npos);
}

TEST(PptxKeptForms, AnOdpsMastersCrossIntoAPptx) {
  const std::string ns =
      R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:presentation="urn:oasis:names:tc:opendocument:xmlns:presentation:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")";
  // Two master pages. BAR has a filled bar, a footer text, an empty title placeholder and a page
  // number in 10 point white; Empty draws nothing. The first should be read as a master of three
  // elements and the second as none.
  const std::string styles =
      "<office:document-styles" + ns +
      R"(><office:automatic-styles><style:style style:name="Mgr1" style:family="graphic"><style:graphic-properties draw:fill="solid" draw:fill-color="#2e5597"/></style:style><style:style style:name="MT1" style:family="text"><style:text-properties fo:font-size="10pt" fo:color="#ffffff"/></style:style></office:automatic-styles><office:master-styles><style:master-page style:name="BAR" style:page-layout-name="PM1"><draw:custom-shape draw:style-name="Mgr1" svg:width="25.4cm" svg:height="1cm" svg:x="0cm" svg:y="13.2cm"><text:p/><draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape><draw:frame svg:width="15cm" svg:height="0.8cm" svg:x="0.8cm" svg:y="13.3cm"><draw:text-box><text:p><text:span text:style-name="MT1">Crossing footer</text:span></text:p></draw:text-box></draw:frame><draw:frame presentation:class="title" presentation:placeholder="true" svg:width="22cm" svg:height="2cm" svg:x="1cm" svg:y="1cm"><draw:text-box/></draw:frame><draw:frame presentation:class="page-number" svg:width="1.8cm" svg:height="0.8cm" svg:x="23.1cm" svg:y="13.3cm"><draw:text-box><text:p><text:span text:style-name="MT1"><text:page-number>&lt;number&gt;</text:page-number></text:span></text:p></draw:text-box></draw:frame></style:master-page><style:master-page style:name="Empty" style:page-layout-name="PM1"/></office:master-styles></office:document-styles>)";
  // The number as it stands on a page. Unlike the one on the master it names no text style, so a
  // size found on it later must have come from the master.
  const std::string number =
      R"(<draw:frame draw:name="Slide Number 1" presentation:class="page-number" svg:width="1.8cm" svg:height="0.8cm" svg:x="23.1cm" svg:y="13.3cm"><draw:text-box><text:p><text:page-number>1</text:page-number></text:p></draw:text-box></draw:frame>)";
  auto page = [](std::string_view master, std::string_view title, std::string_view more) {
    return "<draw:page draw:name=\"" + std::string(title) + "\" draw:master-page-name=\"" +
           std::string(master) + "\"><draw:frame svg:width=\"20cm\" svg:height=\"2cm\" " +
           "svg:x=\"1cm\" svg:y=\"1cm\"><draw:text-box><text:p>" + std::string(title) +
           "</text:p></draw:text-box></draw:frame>" + std::string(more) + "</draw:page>";
  };
  // The three pages cover the three situations: on BAR with a number, on BAR without one, and on a
  // master page that draws nothing.
  const std::string content = "<office:document-content" + ns +
                              "><office:body><office:presentation>" + page("BAR", "One", number) +
                              page("BAR", "Two", "") + page("Empty", "Three", "") +
                              "</office:presentation></office:body></office:document-content>";
  // Two parts are enough for the reader here; the package has neither a mimetype nor a manifest.
  auto deck = odf::parse_odp_bytes(build_zip({{"content.xml", content}, {"styles.xml", styles}}),
                                   "bar.odp");
  ASSERT_TRUE(deck) << deck.error();
  ASSERT_EQ(deck->masters.size(), 1u);
  EXPECT_EQ(deck->masters[0].name, "BAR");
  std::vector<std::string> kinds;
  for (const auto& e : deck->masters[0].elements)
    kinds.push_back(e.kind + " " + e.text + " " + e.bg.value_or("") + e.color.value_or(""));
  // The strings are kind, text, then fill and text colour with nothing between them. Only one of
  // the two colours is set in each of these, so the result stays unambiguous. Colours come out in
  // upper case although the styles write them in lower.
  EXPECT_EQ(kinds, (std::vector<std::string>{"card  #2E5597", "card Crossing footer #FFFFFF",
                                             "slide-number  #FFFFFF"}));
  ASSERT_EQ(deck->slides.size(), 3u);
  EXPECT_EQ(deck->slides[0].master, "BAR");
  EXPECT_EQ(deck->slides[0].slide_number, "Slide Number 1");
  EXPECT_EQ(deck->slides[1].master, "BAR");
  EXPECT_FALSE(deck->slides[1].slide_number);
  // A master that draws nothing is none of the model's.
  EXPECT_FALSE(deck->slides[2].master);

  auto pptx = build_pptx_bytes(*deck);
  ASSERT_TRUE(pptx) << pptx.error();
  const auto parts = open_package(*pptx).parts;
  // The second slide master, as for a deck built in memory; the file's Empty page has no master
  // part standing for it.
  const std::string& master = parts.at("ppt/slideMasters/slideMaster2.xml");
  EXPECT_NE(master.find("<a:srgbClr val=\"2E5597\"/>"), std::string::npos) << master;
  EXPECT_NE(master.find("Crossing footer"), std::string::npos);
  EXPECT_NE(master.find("<p:ph type=\"sldNum\" sz=\"quarter\" idx=\"12\"/>"), std::string::npos);
  // Master and layout ids share one range that starts at 2147483648 and must not repeat within a
  // presentation. This master has 2147483650, checked below, and its layout the next number.
  EXPECT_NE(master.find("<p:sldLayoutId id=\"2147483651\" r:id=\"rId1\"/>"), std::string::npos);
  EXPECT_NE(parts.at("ppt/slideLayouts/slideLayout2.xml").find("<p:cSld name=\"BAR\">"),
            std::string::npos);
  EXPECT_NE(parts.at("ppt/presentation.xml")
                .find("<p:sldMasterId id=\"2147483650\" r:id=\"rIdMaster2\"/>"),
            std::string::npos);
  EXPECT_NE(parts.at("[Content_Types].xml").find("/ppt/slideMasters/slideMaster2.xml"),
            std::string::npos);
  EXPECT_NE(parts.at("[Content_Types].xml").find("/ppt/theme/theme3.xml"), std::string::npos);
  // The two comparisons hold a search result against a condition on n, so they test presence and
  // absence in one line: slides 1 and 2 are on the master's layout, slide 3 is not, and slide 1
  // alone has the number field.
  for (size_t n = 1; n <= 3; ++n) {
    const std::string slide = parts.at("ppt/slides/slide" + std::to_string(n) + ".xml");
    const std::string rels = parts.at("ppt/slides/_rels/slide" + std::to_string(n) + ".xml.rels");
    EXPECT_EQ(rels.find("slideLayout2.xml") != std::string::npos, n < 3) << rels;
    // The sz of 1000 is the 10 points of the master's number style, since the page's own frame has
    // no style to give a size.
    EXPECT_EQ(
        slide.find("type=\"slidenum\"><a:rPr lang=\"it-IT\" sz=\"1000\">") != std::string::npos,
        n == 1)
        << slide;
  }
  EXPECT_NE(parts.at("ppt/slides/slide1.xml").find("name=\"Slide Number 1\""), std::string::npos);

  auto back = parse_pptx_bytes(*pptx, "bar.pptx");
  ASSERT_TRUE(back) << back.error();
  // The PPTX holds more than one slide master, but one that draws nothing is not taken into the
  // model, so the count is back to one.
  ASSERT_EQ(back->masters.size(), 1u);
  EXPECT_EQ(back->masters[0].name, "BAR");
  // Still three: placeholders that the writer puts on the slide master for the program's use are
  // not read back as drawn shapes.
  EXPECT_EQ(back->masters[0].elements.size(), 3u);
  EXPECT_EQ(back->slides[0].master, "BAR");
  EXPECT_EQ(back->slides[0].slide_number, "Slide Number 1");
  EXPECT_FALSE(back->slides[1].slide_number);
  EXPECT_FALSE(back->slides[2].master);
}

// A kept form's pieces are its file's: one whose relationships lead nowhere
// the package holds, or whose slide binds a prefix of ours elsewhere, is not
// written; the element is written anew.
TEST(PptxKeptForms, KeptFormsThatNoLongerHoldAreLeftOut) {
  // With the image part gone from the deck's kept parts, rId8 in the picture's XML would lead
  // nowhere, so that form can no longer be used.
  PptxPresentation deck = foreign_deck();
  deck.passthrough_parts.erase("ppt/media/image1.png");
  auto pkg = written(deck);
  EXPECT_FALSE(contains(pkg.at("ppt/slides/slide1.xml"), kPicture));
  // The decision is made for each shape: the tilted note depends on no relationship and is still
  // written as read.
  EXPECT_TRUE(contains(pkg.at("ppt/slides/slide1.xml"), kTilted));

  deck = foreign_deck();
  (*deck.slides[0].kept).xml["pptx.sld"] += " xmlns:a=\"urn:other\"";
  // The kept shapes use a: for the DrawingML namespace. Pasted under a root that binds the prefix
  // to something else they would mean something else, so they are given up, and so is the altered
  // root declaration.
  pkg = written(deck);
  EXPECT_FALSE(contains(pkg.at("ppt/slides/slide1.xml"), kTilted));
  EXPECT_FALSE(contains(pkg.at("ppt/slides/slide1.xml"), "urn:other"));
}

// A master's chart crosses into the PPTX's slide master as a chart frame
// with a chart part of its own, numbered after the slides' charts and
// declared with them, its series in the colours it came with.
TEST(PptxKeptForms, AMastersChartCrossesIntoTheSlideMasterAsAChartPart) {
  deck::PptxElement chart;
  chart.id = "m1";
  chart.kind = "chart";
  chart.text = "Quota";
  chart.x = 70;
  chart.y = 5;
  chart.w = chart.h = 20;
  chart.chart_type = "bar";
  chart.table_rows = {{"Categoria", "Nord", "Sud"}, {"Q1", "4", "3"}};
  chart.chart_series_colors = std::vector<std::string>{"#8E3B46", "#2F7D5B"};
  deck::PptxElement on_slide = chart;
  on_slide.id = "c1";
  // The two charts have the same rows, and only the master's keeps explicit colours, so colours
  // found in chart2 show that it is the master's.
  on_slide.chart_series_colors.reset();
  PptxPresentation deck;
  deck.masters.push_back({"BAR", {chart}});
  deck::PptxSlide slide;
  slide.id = "s1";
  slide.master = "BAR";
  slide.elements = {on_slide};
  deck.slides.push_back(slide);
  auto pptx = build_pptx_bytes(deck);
  ASSERT_TRUE(pptx) << pptx.error();
  const auto parts = open_package(*pptx).parts;
  const std::string& master = parts.at("ppt/slideMasters/slideMaster2.xml");
  EXPECT_NE(master.find("<p:graphicFrame>"), std::string::npos) << master;
  // The slide's chart has number 1, so the master's has 2 in its relationship id, its part name
  // and its content type. The checks below follow that number through the three places.
  EXPECT_NE(master.find("r:id=\"rIdChart2\"/>"), std::string::npos) << master;
  EXPECT_NE(parts.at("ppt/slideMasters/_rels/slideMaster2.xml.rels")
                .find("Id=\"rIdChart2\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                      "2006/relationships/chart\" Target=\"../charts/chart2.xml\""),
            std::string::npos)
      << parts.at("ppt/slideMasters/_rels/slideMaster2.xml.rels");
  EXPECT_NE(parts.at("[Content_Types].xml").find("/ppt/charts/chart2.xml"), std::string::npos);
  // The part is read with the same summary reader that serves charts elsewhere, so rows and
  // colours are compared as values and not as XML text.
  const PptxChartSummary read = parse_pptx_chart_summary(parts.at("ppt/charts/chart2.xml"));
  EXPECT_EQ(read.rows, *chart.table_rows);
  EXPECT_EQ(read.series_colors, *chart.chart_series_colors);
  EXPECT_EQ(parse_pptx_chart_summary(parts.at("ppt/charts/chart1.xml")).rows, *chart.table_rows);
}

// A chart the slide master draws is the deck master's chart, read as a
// slide's chart is; a PPTX save writes the master, its chart part, the
// chart's relationships and workbook back as written, the slides' own
// charts numbered around it (an edit of a slide's chart too); in an ODP it
// is a chart object on the master page.
TEST(PptxKeptForms, AMastersOwnChartIsReadKeptAsWrittenAndCrossesIntoAnOdp) {
  // Reworks the standard package so that chart1, with its workbook, belongs to the slide master,
  // and the second slide gets a chart2 of its own. The numbers are chosen so that a writer
  // counting the slides' charts from 1 would collide with the master's part.
  testing::Package entries = open_package(foreign_package());
  std::string frame = kChartFrame;
  frame.replace(frame.find("Chart 0"), 7, "Master chart");
  // rId9 is free in the master's relationships, where rId1 to rId3 are taken. The lengths 7 and 11
  // are those of the replaced texts, quotes included.
  frame.replace(frame.find("r:id=\"rId2\""), 11, "r:id=\"rId9\"");
  // A reference into `entries`, edited in place. The check further down compares the saved master
  // against it, so `entries` has to outlive the checks and the text must not be changed after the
  // package is built.
  std::string& master = entries.parts["ppt/slideMasters/slideMaster1.xml"];
  master.insert(master.find("</p:spTree>"), frame);
  std::string& master_rels = entries.parts["ppt/slideMasters/_rels/slideMaster1.xml.rels"];
  master_rels.insert(master_rels.find("</Relationships>"),
                     "<Relationship Id=\"rId9\" Type=\"" + std::string(kRel) +
                         "chart\" Target=\"../charts/chart1.xml\"/>");
  // The slide's own chart is the package's second.
  std::string& slide_rels = entries.parts["ppt/slides/_rels/slide2.xml.rels"];
  slide_rels.replace(slide_rels.find("../charts/chart1.xml"), 20, "../charts/chart2.xml");
  std::string own = kChart;
  // Renames the first series, so the two charts differ in a header cell and cannot be mistaken for
  // each other.
  own.replace(own.find("North"), 5, "Est");
  entries.parts["ppt/charts/chart2.xml"] = own;
  entries.order.push_back("ppt/charts/chart2.xml");
  std::string& types = entries.parts["[Content_Types].xml"];
  types.insert(types.find("</Types>"),
               "<Override PartName=\"/ppt/charts/chart2.xml\" ContentType=\"application/"
               "vnd.openxmlformats-officedocument.drawingml.chart+xml\"/>");
  std::vector<std::pair<std::string, std::string>> rebuilt;
  for (const auto& name : entries.order) rebuilt.emplace_back(name, entries.parts[name]);
  const std::string file = build_zip(rebuilt);
  auto deck = parse_pptx_bytes(file, "review.pptx");
  ASSERT_TRUE(deck) << deck.error();

  ASSERT_EQ(deck->masters.size(), 1u);
  std::vector<std::string> kinds;
  for (const auto& e : deck->masters[0].elements)
    kinds.push_back(e.kind + " " + e.chart_type.value_or(""));
  // The bar is first and has no chart type, which leaves the space at the end of its string. The
  // chart follows, in the order of the master's tree.
  EXPECT_EQ(kinds, (std::vector<std::string>{"heading ", "chart pie"}));
  const deck::PptxElement& chart = deck->masters[0].elements[1];
  ASSERT_TRUE(chart.table_rows);
  // The header row is a fixed first cell followed by the series names; the names come from kChart,
  // untouched by the rename made for the slide's chart.
  EXPECT_EQ(chart.table_rows->at(0), (std::vector<std::string>{"Categoria", "North", "South"}));
  EXPECT_EQ(deck->slides[1].elements.at(0).table_rows->at(0).at(1), "Est");

  // Saves the deck and requires that nothing of the master's chart has moved. `slide_series` is
  // the series name to look for in the slide's chart, the one thing that differs between the two
  // calls.
  auto check = [&](const PptxPresentation& saved, std::string_view slide_series) {
    SCOPED_TRACE(slide_series);
    const auto pkg = written(saved);
    EXPECT_EQ(pkg.at("ppt/slideMasters/slideMaster1.xml"), master);
    EXPECT_EQ(pkg.at("ppt/slideMasters/_rels/slideMaster1.xml.rels"), master_rels);
    EXPECT_EQ(pkg.at("ppt/charts/chart1.xml"), kChart);
    EXPECT_EQ(pkg.at("ppt/charts/_rels/chart1.xml.rels"), kChartRels);
    EXPECT_EQ(pkg.at("ppt/embeddings/Book1.xlsx"), kWorkbook);
    EXPECT_TRUE(contains(pkg.at("ppt/charts/chart2.xml"), slide_series));
    // A third part would mean that the master's chart was kept and also written anew, or that the
    // slide's was given a new number beside its old one.
    EXPECT_FALSE(pkg.parts.contains("ppt/charts/chart3.xml"));
    EXPECT_TRUE(contains(pkg.at("ppt/slides/_rels/slide2.xml.rels"), "../charts/chart2.xml"));
    for (std::string_view part : {"/ppt/charts/chart1.xml", "/ppt/charts/chart2.xml"})
      EXPECT_EQ(count_of(pkg.at("[Content_Types].xml"), part), 1u) << part;
    auto again = parse_pptx_bytes(*build_pptx_bytes(saved), "review.pptx");
    ASSERT_TRUE(again);
    // Compared whole, not through pptx_element_modelled(), so what the masters hold must be equal
    // after the round trip in every member that takes part in the comparison.
    EXPECT_EQ(again->masters, saved.masters);
  };
  check(*deck, "<c:v>Est</c:v>");
  PptxPresentation edited = *deck;
  // Changes the name of the slide's first series. Its chart part is then written anew, and the new
  // one must take number 2 again and not the 1 that the master's chart holds.
  edited.slides[1].elements.at(0).table_rows->at(0).at(1) = "Ovest";
  check(edited, "<c:v>Ovest</c:v>");

  auto odp = odf::build_odp_bytes(*deck);
  ASSERT_TRUE(odp) << odp.error();
  const auto parts = open_package(*odp);
  const std::string& styles = parts.at("styles.xml");
  const size_t page = styles.find("<style:master-page style:name=\"BRANDED\"");
  ASSERT_NE(page, std::string::npos) << styles;
  EXPECT_NE(styles.find("<draw:object ", page), std::string::npos) << styles;
  auto pages = odf::parse_odp_bytes(*odp, "review.odp");
  ASSERT_TRUE(pages) << pages.error();
  ASSERT_EQ(pages->masters.size(), 1u);
  // Looked up by kind, so the test does not depend on where the ODP reader puts the chart among
  // the master's elements.
  const auto crossed =
      std::ranges::find(pages->masters[0].elements, std::string("chart"), &deck::PptxElement::kind);
  // The iterator is dereferenced below, so a missing chart has to end the test here.
  ASSERT_NE(crossed, pages->masters[0].elements.end());
  EXPECT_EQ(crossed->chart_type, "pie");
  EXPECT_EQ(crossed->table_rows, chart.table_rows);
}

// The kept forms travel through the JSON the editor edits; decks made here
// have none, so their JSON holds no `kept` member.
TEST(PptxKeptForms, TravelThroughTheJsonForm) {
  const PptxPresentation deck = foreign_deck();
  auto back = deck::parse_pptx_presentation_json(json::to_json(deck));
  ASSERT_TRUE(back) << back.error();
  // The whole deck must be equal, kept forms and kept parts included. Anything lost on the way
  // through JSON would make the next save write shapes anew that the user did not touch.
  EXPECT_EQ(*back, deck);
  // The needle includes the quotes, so it finds the member name and not the word in some text of
  // the deck.
  EXPECT_FALSE(contains(json::to_json(deck_testing::made_here_deck()), "\"kept\""));
  auto ours = parse_pptx_bytes(*build_pptx_bytes(deck_testing::made_here_deck()), "Piano.pptx");
  ASSERT_TRUE(ours);
  // A deck of ours read from its own file must not gain kept forms either; reading it is expected
  // to recognise that the model already holds it.
  EXPECT_FALSE(contains(json::to_json(*ours), "\"kept\""));
}

// The bytes written for decks made here are those written before decks
// learnt to keep what their files wrote.
TEST(PptxKeptForms, DecksMadeHereAreWrittenAsBefore) {
  auto sample = create_sample_pptx();
  ASSERT_TRUE(sample);
  const PptxPresentation deck = deck_testing::made_here_deck();
  // A deck that has been through a file may reach the writers in a different state from one made
  // in memory, so both rereads are written out too and have hashes of their own.
  auto reread = parse_pptx_bytes(*build_pptx_bytes(deck), "Piano.pptx");
  auto odp_read = odf::parse_odp_bytes(*odf::build_odp_bytes(deck), "Piano.odp");
  ASSERT_TRUE(reread && odp_read);
  struct Case {
    const char* name;
    // Kept as a Result and unwrapped in the loop, so a writer that fails is reported under its
    // case's name.
    Result<std::string> bytes;
    // A hash of the complete file. It can hold only while the bytes depend on the deck alone: a
    // time stamp, a random id or a different order of parts would change it, as would any intended
    // change to the writers' output.
    const char* sha256;
  };
  // Covers both formats, fresh and reread: reread.odp goes from the deck through a PPTX to an ODP,
  // and odp-reread.pptx through an ODP to a PPTX. The two rereads can lose different things, which
  // is why their hashes differ from those of the direct saves.
  const Case cases[] = {
      {"sample.pptx", sample->bytes,
       "c9e25a88eb4181a779b7f545e50143d4d392964fd818432d1a88d43415d0b373"},
      {"sample.odp", odf::build_odp_bytes(sample->presentation),
       "5903040b6912d9f330a35f21c910c126e04ba001564e747940bf4e4b7094f82b"},
      {"deck.pptx", build_pptx_bytes(deck),
       "5d7e970224a42dce6c9e39e29dbea477db044a532ecdaa592a901c0061af6430"},
      {"deck.odp", odf::build_odp_bytes(deck),
       "6bd0a20a1204eed85a7471dd91658753e44370054b26251436449ae61bf59b28"},
      {"appended.pptx", deck_testing::appended_deck_bytes(),
       "fa0594472aa1f1037145342d2b95e34aa1bc32d385c7bcbe086f4111875becfa"},
      {"reread.odp", odf::build_odp_bytes(*reread),
       "818d82bc0500a534678cccb863cb66aeac26eeafe81c9cddedbc1f71d2166aae"},
      {"odp-reread.odp", odf::build_odp_bytes(*odp_read),
       "b17540170a7a8639cb6732d7de884f4c053178c2c020a2636c0aeba0f2f4d82f"},
      {"odp-reread.pptx", build_pptx_bytes(*odp_read),
       "e5a6f9095cf0efbb9c6848330cd99ff5dcbc05e078ce09de3f7f0a1d15c99b36"},
  };
  for (const auto& c : cases) {
    // Asserted because the next line dereferences the result.
    ASSERT_TRUE(c.bytes) << c.name;
    EXPECT_EQ(sha256_hex(*c.bytes), c.sha256) << c.name;
  }
}

}  // namespace
}  // namespace tavro::pptx
