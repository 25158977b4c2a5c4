// ODT reader and writer: exact parts, body reading rules, round trips and
// hostile packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>

#include "core/odt/odt.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/read_notes.h"
#include "core/util/xml.h"
#include "odf/odf_test_support.h"

namespace tavro::odf {
namespace {

using namespace testing;
using document::DocxBlock;
using document::DocxExportPayload;
using document::DocxImage;
using document::DocxTable;

// The form in which the model holds a picture. Tests that compare a picture read back with this
// string check the stored bytes and the detected type at once.
std::string png_url() { return "data:image/png;base64," + base64_encode(tiny_png()); }

// Wraps a body fragment, and optionally automatic styles, in a content part and reads it through
// the package reader. The content part is put before the extra entries, so an extra such as
// styles.xml or a picture needs no more than its name and bytes.
Result<document::DocxDocument> read_body(
    std::string_view body, std::string_view styles = "",
    std::vector<std::pair<std::string, std::string>> extra = {}) {
  extra.insert(extra.begin(), {"content.xml", odt_content(body, styles)});
  // The package bytes live on after the call, until the next call on the same thread replaces
  // them. A local string would be gone when the function returns, together with anything in the
  // result that still pointed into it.
  static thread_local std::string bytes;
  bytes = make_zip(extra);
  return parse_odt_bytes(bytes, "report.odt");
}

std::string summary_of(std::string_view body, std::string_view styles = "") {
  auto doc = read_body(body, styles, {{"Pictures/a.png", tiny_png()}});
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return doc ? summarize(doc->blocks) : "";
}

// The page layout follows the page setup; a header or footer is written
// only when the document has one, a paragraph per line.
TEST(OdtWriter, StylesPartIsExact) {
  // The part of the output both page setups share, up to the opening of the automatic styles. The
  // comparison is of the whole text, so a change of indentation or attribute order in the writer
  // shows here as well as a change of value.
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.3\">\n"
      "  <office:styles>\n"
      // Text takes the colour of what shows it unless it has one of its own.
      "    <style:default-style style:family=\"paragraph\"><style:text-properties "
      "style:use-window-font-color=\"true\"/></style:default-style>\n"
      "    <style:style style:name=\"Standard\" style:family=\"paragraph\"/>\n"
      "    <style:style style:name=\"Heading_1\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"18pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Heading_2\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"14pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Heading_3\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-size=\"12pt\" fo:font-weight=\"bold\"/></style:style>\n"
      "    <style:style style:name=\"Quotations\" "
      "style:family=\"paragraph\"><style:text-properties fo:font-style=\"italic\"/></style:style>\n"
      "  </office:styles>\n"
      "  <office:automatic-styles>\n";
  // With no page setup given, the page is A4 upright with margins of 2.54cm, one inch. The empty
  // header and footer leave no element behind in the master page.
  EXPECT_EQ(build_odt_styles_xml(DocxExportPayload{.header_text = "", .footer_text = ""}),
            head +
                "    <style:page-layout style:name=\"Page\"><style:page-layout-properties "
                "fo:page-width=\"21.00cm\" "
                "fo:page-height=\"29.70cm\" style:print-orientation=\"portrait\" "
                "fo:margin-top=\"2.54cm\" "
                "fo:margin-bottom=\"2.54cm\" fo:margin-left=\"2.54cm\" "
                "fo:margin-right=\"2.54cm\"/></style:page-layout>\n"
                "  </office:automatic-styles>\n"
                "  <office:master-styles>\n"
                "    <style:master-page style:name=\"Standard\" style:page-layout-name=\"Page\">\n"
                "    </style:master-page>\n"
                "  </office:master-styles>\n"
                "</office:document-styles>");
  // A landscape letter page swaps 21.59cm by 27.94cm, and two columns bring a gap of 1.27cm. The
  // margin of 200 twentieths of a point would be 0.35cm; it is raised to 0.64cm, a quarter of an
  // inch. In the footer the tab becomes an element and the line feed starts a second paragraph.
  EXPECT_EQ(build_odt_styles_xml(DocxExportPayload{
                .header_text = "H & F",
                .footer_text = "a\tb\nc",
                .page_setup = document::DocxPageSetup{"LETTER", "landscape", 200, 2, false, {}}}),
            head +
                "    <style:page-layout style:name=\"Page\"><style:page-layout-properties "
                "fo:page-width=\"27.94cm\" "
                "fo:page-height=\"21.59cm\" style:print-orientation=\"landscape\" "
                "fo:margin-top=\"0.64cm\" "
                "fo:margin-bottom=\"0.64cm\" fo:margin-left=\"0.64cm\" "
                "fo:margin-right=\"0.64cm\"><style:columns "
                "fo:column-count=\"2\" "
                "fo:column-gap=\"1.27cm\"/></style:page-layout-properties></style:page-layout>\n"
                "  </office:automatic-styles>\n"
                "  <office:master-styles>\n"
                "    <style:master-page style:name=\"Standard\" style:page-layout-name=\"Page\">\n"
                "      <style:header>\n        <text:p>H &amp; F</text:p>\n      </style:header>\n"
                "      <style:footer>\n        <text:p>a<text:tab/>b</text:p><text:p>c</text:p>\n  "
                "    </style:footer>\n"
                "    </style:master-page>\n"
                "  </office:master-styles>\n"
                "</office:document-styles>");
}

TEST(OdtWriter, ContentHoldsSpansListsTablesBreaksAndFrames) {
  DocxExportPayload payload;
  payload.title = "T";
  // One block for each form the body writer has to lay out. The table rows differ in length: three
  // cells, then five. The column count follows the longest row, five, while the short row is
  // written with its three cells and no filling. The table without rows still gets one column
  // declared.
  payload.blocks = {
      para("normal", {run("A", true), run("b"), run("c", false, true), run("d", true, true)}),
      para("h2", {run("Head & <tail>")}),
      para("ordered", {run("one")}),
      document::DocxPageBreak{},
      DocxTable{.rows = {{"a", "b", "c"}, {"1", "2", "3", "4", "5"}}, .has_header = true},
      DocxTable{.rows = {}, .has_header = false},
      DocxImage{png_url(), "Fig \"1\"", 420, "left"},
  };
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string content = entry_text(*bytes, "content.xml");
  // The 14 is the length of the opening tag and its line feed, so the compared text starts at the
  // first block and runs to the end of the document. The closing tags are thus checked along with
  // the blocks.
  const std::string body = content.substr(content.find("<office:text>\n") + 14);
  EXPECT_EQ(
      body,
      "      <text:p text:style-name=\"Standard\"><text:span text:style-name=\"T_B\">A</text:span>b"
      "<text:span text:style-name=\"T_I\">c</text:span><text:span "
      "text:style-name=\"T_BI\">d</text:span></text:p>\n"
      "      <text:h text:style-name=\"Heading_2\" text:outline-level=\"2\">Head &amp; "
      "&lt;tail&gt;</text:h>\n"
      "      <text:list text:style-name=\"L_Numbered\"><text:list-item><text:p "
      "text:style-name=\"Standard\">one</text:p></text:list-item></text:list>\n"
      "      <text:p text:style-name=\"PageBreak\"/>\n"
      "      <table:table table:name=\"Table1\">\n"
      "        <table:table-column table:number-columns-repeated=\"5\"/>\n"
      "        <table:table-header-rows>\n"
      "        <table:table-row>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p><text:span "
      "text:style-name=\"T_B\">a</text:span></text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p><text:span "
      "text:style-name=\"T_B\">b</text:span></text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p><text:span "
      "text:style-name=\"T_B\">c</text:span></text:p></table:table-cell>\n"
      "        </table:table-row>\n"
      "        </table:table-header-rows>\n"
      "        <table:table-row>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p>1</text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p>2</text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p>3</text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p>4</text:p></table:table-cell>\n"
      "          <table:table-cell table:style-name=\"Cell\" "
      "office:value-type=\"string\"><text:p>5</text:p></table:table-cell>\n"
      "        </table:table-row>\n"
      "      </table:table>\n"
      "      <table:table table:name=\"Table2\">\n"
      "        <table:table-column table:number-columns-repeated=\"1\"/>\n"
      "      </table:table>\n"
      "      <text:p text:style-name=\"Standard\"><draw:frame draw:name=\"Fig &quot;1&quot;\" "
      "svg:width=\"11.11cm\" svg:height=\"8.33cm\"><draw:image xlink:href=\"Pictures/image1.png\" "
      "xlink:type=\"simple\" xlink:show=\"embed\" "
      "xlink:actuate=\"onLoad\"/></draw:frame></text:p>\n"
      "    </office:text>\n  </office:body>\n</office:document-content>");
  EXPECT_NE(
      content.find("<style:style style:name=\"T_BI\" style:family=\"text\"><style:text-properties "
                   "fo:font-weight=\"bold\" fo:font-style=\"italic\"/></style:style>"),
      std::string::npos);
  // The order of the entries is pinned, not just their presence: the mimetype leads, as ODF
  // requires, and the manifest closes the package after the parts it lists.
  EXPECT_EQ(entry_names(*bytes),
            (std::vector<std::string>{"mimetype", "Pictures/image1.png", "meta.xml", "styles.xml",
                                      "content.xml", "META-INF/manifest.xml"}));
}

TEST(OdtWriter, EmptyDocumentHasFiveEntriesAndAnEmptyBody) {
  auto bytes = build_odt_bytes(DocxExportPayload{});
  ASSERT_TRUE(bytes.has_value());
  // The five are the mimetype, the meta, styles and content parts and the manifest; with no
  // picture in the payload nothing is added under Pictures.
  EXPECT_EQ(entry_names(*bytes).size(), 5u);
  EXPECT_TRUE(
      entry_text(*bytes, "content.xml")
          .ends_with(
              "<office:text>\n    </office:text>\n  </office:body>\n</office:document-content>"));
}

TEST(OdtWriter, FramesAreSizedInCentimetresWithinBounds) {
  // Widths in pixels at 96 to the inch are held between 80 and 640, and the height is three
  // quarters of the width when the picture gives none. So 420 pixels are 420 / 96 * 2.54 = 11.11cm
  // by 8.33cm, 0 is raised to 80, which gives 2.12cm by 1.59cm, and 5000 is lowered to 640, which
  // gives 16.93cm by 12.70cm.
  struct Case {
    uint32_t px;
    const char* width;
    const char* height;
  } cases[] = {{0, "2.12cm", "1.59cm"},
               {80, "2.12cm", "1.59cm"},
               {420, "11.11cm", "8.33cm"},
               {640, "16.93cm", "12.70cm"},
               {5000, "16.93cm", "12.70cm"}};
  for (const Case& c : cases) {
    DocxExportPayload payload;
    payload.blocks = {DocxImage{png_url(), "x", c.px, {}}};
    auto bytes = build_odt_bytes(payload);
    ASSERT_TRUE(bytes.has_value());
    const std::string content = entry_text(*bytes, "content.xml");
    EXPECT_NE(
        content.find(std::string("svg:width=\"") + c.width + "\" svg:height=\"" + c.height + "\""),
        std::string::npos)
        << c.px;
  }
}

TEST(OdtWriter, PicturesAreStoredUnderTheirRealType) {
  DocxExportPayload payload;
  // Five pictures, of which two have no usable bytes: broken base64 and a URL without a comma. The
  // JPEG that claims to be a PNG tests that the bytes decide the type, the last one that the
  // claimed type serves when the bytes tell nothing. The SVG has spaces around its base64, which
  // must not cost the picture.
  payload.blocks = {
      DocxImage{"data:image/png;base64,@@not base64@@", "bad", 300, {}},
      DocxImage{"data:image/png;base64," + base64_encode(jpeg_head()), "jpeg named png", 300, {}},
      DocxImage{"no comma at all", "none", 300, {}},
      DocxImage{"data:image/svg+xml;base64, " +
                    base64_encode("<svg xmlns='http://www.w3.org/2000/svg'/>") + " ",
                "svg",
                300,
                {}},
      DocxImage{
          "data:image/jpeg;base64," + base64_encode("unknown bytes"), "claimed jpeg", 300, {}},
  };
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  // The numbers in the names run over the pictures stored, so the dropped first and third leave no
  // gap: the second picture of the payload is image1, the fourth image2 and the fifth image3.
  EXPECT_EQ(entry_names(*bytes),
            (std::vector<std::string>{"mimetype", "Pictures/image1.jpg", "Pictures/image2.svg",
                                      "Pictures/image3.jpg", "meta.xml", "styles.xml",
                                      "content.xml", "META-INF/manifest.xml"}));
  const std::string manifest = entry_text(*bytes, "META-INF/manifest.xml");
  EXPECT_NE(manifest.find("full-path=\"Pictures/image1.jpg\" manifest:media-type=\"image/jpeg\""),
            std::string::npos);
  EXPECT_NE(
      manifest.find("full-path=\"Pictures/image2.svg\" manifest:media-type=\"image/svg+xml\""),
      std::string::npos);

  auto back = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(back.has_value());
  // Read back, each picture carries the type it was stored under, and its width of 300 pixels
  // survives the trip through 7.94cm.
  EXPECT_EQ(summarize(back->blocks),
            "img:jpeg named png/300/data:image/jpeg || img:svg/300/data:image/svg+xml || "
            "img:claimed jpeg/300/data:image/jpeg");
}

TEST(OdtWriter, WhiteSpaceSurvivesConsumersThatCollapseIt) {
  DocxExportPayload payload;
  // XML consumers of ODF collapse runs of spaces and drop those at a paragraph's ends. The text
  // therefore has a space in each place that would be lost: at the start, doubled in the middle,
  // at the end, and as the whole of a paragraph.
  payload.blocks = {para("normal", {run(" lead  two\tx\ny ")}), para("normal", {run(" ")})};
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  // The first space, the second of the two in the middle and the last are written as elements,
  // while the single space after "lead" may stay a character. The pattern begins with ">" so that
  // the first space element has to follow the paragraph's opening tag directly.
  EXPECT_NE(
      content.find(">"
                   "<text:s/>lead <text:s/>two<text:tab/>x<text:line-break/>y<text:s/></text:p>"),
      std::string::npos)
      << content;
  auto back = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(summarize(back->blocks), "p:normal/0/-| lead  two\tx\ny  || p:normal/0/-| ");
}

TEST(OdtReader, BodyRules) {
  // Styles shared by the cases below. T1 is bold by name of weight, T2 italic with the numeric
  // weight 700. P1 and P9 have nothing but a parent, so they test inheritance; P2 starts a page,
  // P3 is italic as a paragraph, and Level3 is a heading by its outline level alone. L1 numbers
  // its first level and puts bullets on the second.
  const std::string bold_styles =
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
      "fo:font-style=\"italic\" fo:font-weight=\"700\"/></style:style>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\" "
      "style:parent-style-name=\"Quotations\"/>"
      "<style:style style:name=\"P2\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:break-before=\"page\"/></style:style>"
      "<style:style style:name=\"P3\" style:family=\"paragraph\"><style:text-properties "
      "fo:font-style=\"italic\"/></style:style>"
      "<style:style style:name=\"P9\" style:family=\"paragraph\" "
      "style:parent-style-name=\"Heading_20_1\"/>"
      "<style:style style:name=\"Level3\" style:family=\"paragraph\" "
      "style:default-outline-level=\"3\"/>"
      "<text:list-style style:name=\"L1\"><text:list-level-style-number text:level=\"1\"/>"
      "<text:list-level-style-bullet text:level=\"2\"/></text:list-style>";
  // A body and the summary it must give. Worth knowing among the cases: a heading deeper than
  // three is read as h3 and one without a level as h1; "_20_" in a style name stands for a space;
  // styles such as T_BI that nothing defines give no format. Two PageBreak paragraphs and a
  // paragraph whose style breaks before it make three breaks. In the table, paragraphs of a cell
  // are joined without a separator, a repeated cell is doubled and the row without cells
  // disappears.
  struct Case {
    const char* body;
    const char* expected;
  } cases[] = {
      {"<text:h text:outline-level=\"2\">a</text:h><text:h "
       "text:outline-level=\"4\">b</text:h><text:h>c</text:h>",
       "p:h2/0/-|a || p:h3/0/-|b || p:h1/0/-|c"},
      // Converted documents carry headings as paragraphs of a heading style.
      {"<text:p text:style-name=\"Heading_20_2\">a</text:p><text:p "
       "text:style-name=\"P9\">b</text:p>"
       "<text:p text:style-name=\"Level3\">c</text:p><text:p "
       "text:style-name=\"Heading_20_x\">d</text:p>",
       "p:h2/0/-|a || p:h1/0/-|b || p:h3/0/-|c || p:normal/0/-|d"},
      {"<text:p text:style-name=\"Quotations\">q</text:p><text:p "
       "text:style-name=\"Quotations_20_Indent\">n</text:p>"
       "<text:p text:style-name=\"P1\">derived</text:p>",
       "p:quote/0/-|q || p:normal/0/-|n || p:quote/0/-|derived"},
      // Bold and italic come from what the styles say, not from their names.
      {"<text:p>x<text:span text:style-name=\"T_BI\">y</text:span>z<text:span "
       "text:style-name=\"T1\">w</text:span>"
       "<text:span text:style-name=\"Bold_Italic\">v</text:span><text:span "
       "text:style-name=\"T2\">u</text:span></text:p>",
       "p:normal/0/-|x|y|z|w{b}|v|u{bi}"},
      {"<text:p>a<text:span text:style-name=\"T1\">b<text:span "
       "text:style-name=\"T2\">c</text:span>d</text:span>e</text:p>",
       "p:normal/0/-|a|b{b}|c{bi}|d{b}|e"},
      {"<text:p text:style-name=\"P3\">all italic</text:p>", "p:normal/0/-|all italic{i}"},
      // List depth is counted; numbered list styles give ordered items.
      {"<text:list><text:list-item><text:p>one</text:p><text:list><text:list-item><text:p>inner</"
       "text:p>"
       "</text:list-item></text:list></text:list-item><text:list-item><text:p>two</text:p></"
       "text:list-item></text:list><text:p>after</text:p>",
       "p:bullet/0/bullet|one || p:bullet/1/bullet|inner || p:bullet/0/bullet|two || "
       "p:normal/0/-|after"},
      {"<text:list "
       "text:style-name=\"L1\"><text:list-item><text:p>1st</"
       "text:p><text:list><text:list-item><text:p>dot</text:p>"
       "</text:list-item></text:list></text:list-item></text:list>",
       "p:ordered/0/ordered|1st || p:bullet/1/bullet|dot"},
      {"<text:p text:style-name=\"PageBreak\"/><text:p "
       "text:style-name=\"PageBreak\"></text:p><text:p text:style-name=\"P2\">next</text:p>",
       "br || br || br || p:normal/0/-|next"},
      // A link's text is a run of its own, with its target.
      {"<text:p>a<text:a xlink:href=\"http://x\">link</text:a>b</text:p>", "p:normal/0/-|a|link|b"},
      {"<text:p>a<text:s/>b<text:s text:c=\"3\"/>c<text:tab/>d<text:line-break/>e</text:p>",
       "p:normal/0/-|a b   c\td\ne"},
      {"<text:p> </text:p><text:p></text:p><text:p/>", "p:normal/0/-| "},
      {"<table:table><table:table-row><table:table-cell><text:p>a</text:p><text:p>b</text:p></"
       "table:table-cell>"
       "<table:table-cell/><table:table-cell table:number-columns-repeated=\"2\"><text:p> c "
       "</text:p></table:table-cell>"
       "</table:table-row><table:table-row/><table:table-row><table:covered-table-cell/"
       "><table:table-cell><text:p>d</text:p></table:table-cell></table:table-row></table:table>",
       "t:[ab,,c,c;,d]"},
      // A picture among the words stays there, the paragraph one.
      {"<text:p>before<draw:frame draw:name=\"Fig\"><draw:image "
       "xlink:href=\"./Pictures/a.png\"/></draw:frame>after</text:p>",
       "p:normal/0/-|before||after"},
      {"<draw:frame><draw:image xlink:href=\"Pictures/a.png\"/></draw:frame><text:p>own</text:p>",
       "img:Immagine ODT/420/data:image/png || p:normal/0/-|own"},
      {"<text:p><draw:frame draw:name=\"A &amp; B\"><draw:image "
       "xlink:href=\"Pictures/missing.png\"/></draw:frame></text:p>"
       "<text:p><draw:frame draw:name=\"A &amp; B\"><draw:image "
       "xlink:href=\"../Pictures/a.png\"/></draw:frame></text:p>"
       "<text:p><draw:frame draw:name=\"A &amp; B\"><draw:image "
       "xlink:href=\"Pictures/a.png\"/></draw:frame></text:p>",
       "img:A & B/420/data:image/png"},
      // A caption frame holding the picture and its caption text is that
      // picture; the caption stays in the frame it keeps as written.
      {"<text:p><draw:frame draw:name=\"Frame1\"><draw:text-box><text:p>cap<draw:frame "
       "draw:name=\"Image1\">"
       "<draw:image xlink:href=\"Pictures/a.png\"><svg:desc>alt "
       "text</svg:desc></draw:image></draw:frame>tion</text:p></draw:text-box></draw:frame></"
       "text:p>",
       "img:Image1/420/data:image/png"},
      {"<text:tracked-changes><text:changed-region><text:deletion><text:p>deleted</text:p></"
       "text:deletion></text:changed-region></text:tracked-changes>"
       "<text:p>kept<office:annotation><dc:creator>me</dc:creator><text:p>note</text:p></"
       "office:annotation>!</text:p>",
       "p:normal/0/-|kept|@c-1|!"},
      {"<text:p>one</text:p><text:p>two</text:p><text:p>thr",
       "p:normal/0/-|one || p:normal/0/-|two"},
      {"<text:p>one</text:p><text:p>two</text:h><text:p>three</text:p>", "p:normal/0/-|one"},
  };
  // The body is printed on failure because the cases have no names. The last two show how damaged
  // XML is read: a text cut off in its third paragraph keeps the first two, and a wrong end tag in
  // the second keeps the first.
  for (const Case& c : cases) EXPECT_EQ(summary_of(c.body, bold_styles), c.expected) << c.body;
}

TEST(OdtReader, NamedStylesInStylesPartCount) {
  // The bold style is defined in the styles part, not in the content part, so the span comes out
  // bold only if the reader looks up styles in both.
  const std::string styles_xml =
      "<office:document-styles><office:styles><style:style style:name=\"Strong_20_Emphasis\" "
      "style:family=\"text\">"
      "<style:text-properties "
      "fo:font-weight=\"bold\"/></style:style></office:styles></office:document-styles>";
  auto doc =
      read_body("<text:p><text:span text:style-name=\"Strong_20_Emphasis\">s</text:span></text:p>",
                "", {{"styles.xml", styles_xml}});
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(summarize(doc->blocks), "p:normal/0/-|s{b}");

  // The colour a heading style gives its text stays with it; a shaded
  // style's colour, chosen against its fill, does not.
  const std::string coloured =
      "<office:document-styles><office:styles>"
      "<style:style style:name=\"Heading\" style:family=\"paragraph\"><style:text-properties "
      "fo:color=\"#2e74b5\"/></style:style>"
      "<style:style style:name=\"Heading_20_1\" style:family=\"paragraph\" "
      "style:parent-style-name=\"Heading\"/>"
      "<style:style style:name=\"Dark\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:background-color=\"#1e1e1c\"/>"
      "<style:text-properties "
      "fo:color=\"#eae6e1\"/></style:style></office:styles></office:document-styles>";
  auto headed = read_body(
      "<text:p text:style-name=\"Heading_20_1\">t<text:span "
      "text:style-name=\"T_R\">r</text:span></text:p>"
      "<text:p text:style-name=\"Dark\">c</text:p>",
      "<style:style style:name=\"T_R\" style:family=\"text\"><style:text-properties "
      "fo:color=\"#ff0000\"/></style:style>",
      {{"styles.xml", coloured}});
  ASSERT_TRUE(headed.has_value());
  // The first run has the inherited heading colour, the second the red of its own span, which wins
  // over the paragraph's. The paragraph on the dark fill comes back with no colour at all, since
  // without its fill the light text would be hard to read.
  const auto& heading = std::get<document::DocxParagraph>(headed->blocks[0]);
  EXPECT_EQ(heading.style, "h1");
  EXPECT_EQ(heading.runs[0].color, "#2e74b5");
  EXPECT_EQ(heading.runs[1].color, "#ff0000");
  EXPECT_FALSE(std::get<document::DocxParagraph>(headed->blocks[1]).runs[0].color.has_value());
}

// What the package does not say is not made up: no title, author, header
// or footer of ours.
TEST(OdtReader, DocumentFieldsInventNothing) {
  auto doc = read_body("<text:p>x</text:p>");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->title, "");
  EXPECT_EQ(doc->author, "");
  EXPECT_EQ(doc->header_text, "");
  EXPECT_EQ(doc->footer_text, "");
  // Length and ending together pin the engine label without spelling it out here, so a change of
  // its wording means a change of both checks.
  EXPECT_EQ(doc->engine.size(), 52u);
  EXPECT_TRUE(doc->engine.ends_with(" (ISO/IEC 26300)"));
  EXPECT_EQ(doc->page_setup, document::DocxPageSetup{});
  EXPECT_EQ(doc->stats.paragraphs, 1u);
  EXPECT_NE(doc->html.find("x"), std::string::npos);
  EXPECT_FALSE(doc->track_changes);
}

// The page style named Standard gives the header, footer and page layout; a
// line holding a field (the page number) is left out, never frozen.
TEST(OdtReader, PageStyleGivesHeaderFooterAndLayout) {
  // The page style Other comes first and has a layout of its own, so taking the first one by
  // mistake shows in each value. The layout gives a different top and left margin, which tells
  // which one the model's single margin is read from. The header has an empty second paragraph and
  // a variant for left pages, neither of which belongs in the header text.
  const std::string styles_xml =
      "<office:document-styles><office:automatic-styles>"
      "<style:page-layout style:name=\"Mpm1\"><style:page-layout-properties "
      "fo:page-width=\"8.5in\" fo:page-height=\"11in\" "
      "style:print-orientation=\"portrait\" fo:margin-top=\"0.49in\" "
      "fo:margin-left=\"2cm\"><style:columns fo:column-count=\"2\"/>"
      "</style:page-layout-properties></style:page-layout>"
      "<style:page-layout style:name=\"Mpm2\"><style:page-layout-properties "
      "fo:page-width=\"29.7cm\" fo:page-height=\"21cm\"/></style:page-layout>"
      "</office:automatic-styles><office:master-styles>"
      "<style:master-page style:name=\"Other\" "
      "style:page-layout-name=\"Mpm2\"><style:header><text:p>other</text:p></style:header></"
      "style:master-page>"
      "<style:master-page style:name=\"Standard\" style:page-layout-name=\"Mpm1\">"
      "<style:header><text:p text:style-name=\"Header\">Relazione<text:tab/>Nord &amp; "
      "Sud</text:p><text:p/></style:header>"
      "<style:header-left><text:p>left pages</text:p></style:header-left>"
      "<style:footer><text:p>Pagina <text:page-number "
      "text:select-page=\"current\">2</text:page-number> di "
      "<text:page-count>2</text:page-count></text:p><text:p>Riservato<text:s/><text:span>interno</"
      "text:span></text:p></style:footer>"
      "</style:master-page></office:master-styles></office:document-styles>";
  auto doc = read_body("<text:p>x</text:p>", "", {{"styles.xml", styles_xml}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->header_text, "Relazione\tNord & Sud");
  // The first footer line counts pages and is left out whole, words included. The second stays,
  // its space element read as a space and its span as plain text.
  EXPECT_EQ(doc->footer_text, "Riservato interno");
  // The page style as written travels beside the page setup read from it.
  document::DocxPageSetup setup = doc->page_setup;
  EXPECT_TRUE(kept_xml(setup.kept, "style:master-page"));
  // The kept page style is dropped from the copy before the comparison, because the expected setup
  // has none and would not compare equal. Doing it on a copy leaves the document itself intact.
  setup.kept.reset();
  // 8.5in by 11in is recognised as LETTER, and the margin of 1134 is the left one: 2cm / 2.54 *
  // 1440 = 1133.9, rounded. The top margin of 0.49in would have given 706.
  EXPECT_EQ(setup, (document::DocxPageSetup{"LETTER", "portrait", 1134, 2, false, {}}));

  // Without a Standard page style the first one counts.
  const std::string only_other =
      "<office:document-styles><office:automatic-styles>"
      "<style:page-layout style:name=\"Mpm2\"><style:page-layout-properties "
      "fo:page-width=\"29.7cm\" fo:page-height=\"21cm\"/></style:page-layout>"
      "</office:automatic-styles><office:master-styles>"
      "<style:master-page style:name=\"Other\" "
      "style:page-layout-name=\"Mpm2\"><style:header><text:p>other</text:p></style:header></"
      "style:master-page>"
      "</office:master-styles></office:document-styles>";
  auto other = read_body("<text:p>x</text:p>", "", {{"styles.xml", only_other}});
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->header_text, "other");
  // The layout states no orientation. It is landscape because 29.7cm of width exceed 21cm of
  // height, and the size still counts as A4 with its sides exchanged.
  EXPECT_EQ(other->page_setup.format, "A4");
  EXPECT_EQ(other->page_setup.orientation, "landscape");
}

// Merged cells keep the grid: the covered positions stay, empty, and the
// merge is named; header rows make a header; repeated rows repeat.
TEST(OdtReader, MergedCellsAndHeaderRows) {
  // A header row, a cell spanning two rows, a cell spanning three columns and a row repeated
  // twice. The positions under a merge are written as covered cells, which the reader has to keep
  // as empty strings, or the cells after them would slide to the left.
  const std::string body =
      "<table:table><table:table-column table:number-columns-repeated=\"4\"/>"
      "<table:table-header-rows><table:table-row><table:table-cell><text:p>Regione</text:p></"
      "table:table-cell>"
      "<table:table-cell><text:p>Q1</text:p></table:table-cell><table:table-cell><text:p>Q2</"
      "text:p></table:table-cell>"
      "<table:table-cell><text:p>Q3</text:p></table:table-cell></table:table-row></"
      "table:table-header-rows>"
      "<table:table-row><table:table-cell "
      "table:number-rows-spanned=\"2\"><text:p>Nord</text:p></table:table-cell>"
      "<table:table-cell><text:p>1</text:p></table:table-cell><table:table-cell><text:p>2</"
      "text:p></table:table-cell>"
      "<table:table-cell><text:p>3</text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:covered-table-cell/><table:table-cell><text:p>4</text:p></"
      "table:table-cell>"
      "<table:table-cell><text:p>5</text:p></table:table-cell><table:table-cell><text:p>6</"
      "text:p></table:table-cell></table:table-row>"
      "<table:table-row><table:table-cell "
      "table:number-columns-spanned=\"3\"><text:p>Totale</text:p></table:table-cell>"
      "<table:covered-table-cell/><table:covered-table-cell/><table:table-cell><text:p>21</"
      "text:p></table:table-cell></table:table-row>"
      "<table:table-row "
      "table:number-rows-repeated=\"2\"><table:table-cell><text:p>r</text:p></table:table-cell></"
      "table:table-row>"
      "</table:table>";
  // Each merge is named as row,column:rows x columns, counted from zero: "Nord" at 1,0 covers 2x1
  // and "Totale" at 3,0 covers 1x3. The row repeated twice gives the two entries "r", each one
  // cell long, since rows are not filled up to the table's width.
  EXPECT_EQ(summary_of(body),
            "th:[Regione,Q1,Q2,Q3;Nord,1,2,3;,4,5,6;Totale,,,21;r;r] m=1,0:2x1 3,0:1x3");
  // A repeat count this high is refused with an error that names the limit, instead of being cut
  // short, so the user never gets a table that lacks rows without being told.
  auto repeated = read_body(
      "<table:table><table:table-row table:number-rows-repeated=\"99999\"><table:table-cell/>"
      "</table:table-row></table:table>");
  ASSERT_FALSE(repeated.has_value());
  EXPECT_NE(repeated.error().find("kMaxOdtRowRepeat"), std::string::npos) << repeated.error();
}

// Comments stand on their passages (a range, or a point where the comment
// has none); footnotes keep their own text and their place.
TEST(OdtReader, CommentsAndFootnotes) {
  // The first comment starts inside one span and ends outside the next, so its range has to be
  // followed across element borders. The second has no name and no end. Two footnotes stand beside
  // an endnote, and the last paragraph holds nothing but a footnote, which must not make it
  // vanish.
  const std::string body =
      "<text:p>Le vendite sono <text:span text:style-name=\"T_B\"><office:annotation "
      "office:name=\"__A1\" loext:resolved=\"true\">"
      "<dc:creator>Anna "
      "Rossi</dc:creator><dc:date>2026-01-05T10:00:00</dc:date><text:p>Verificare</"
      "text:p><text:p>i totali</text:p>"
      "</office:annotation></text:span><text:span "
      "text:style-name=\"T_B\">cresciute</text:span><office:annotation-end office:name=\"__A1\"/>"
      " ovunque.<text:note text:id=\"ftn1\" "
      "text:note-class=\"footnote\"><text:note-citation>1</text:note-citation>"
      "<text:note-body><text:p>Dati provvisori.</text:p></text:note-body></text:note></text:p>"
      "<text:p>Punto<office:annotation><dc:creator>Marco</dc:creator><text:p>qui</text:p></"
      "office:annotation> fermo."
      "<text:note "
      "text:note-class=\"endnote\"><text:note-body><text:p>finale</text:p></text:note-body></"
      "text:note></text:p>"
      "<text:p><text:note "
      "text:note-class=\"footnote\"><text:note-citation>2</text:note-citation><text:note-body>"
      "<text:p>solo nota</text:p></text:note-body></text:note></text:p>";
  // The meta part is there for its creator: footnotes carry no author in the file, and the
  // expected entries take "Ufficio" from here.
  auto doc = read_body(body, "",
                       {{"meta.xml",
                         "<office:document-meta><office:meta><dc:creator>Ufficio</dc:creator>"
                         "</office:meta></office:document-meta>"}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The named comment keeps its name as id, the unnamed one is numbered by its place among the
  // comments and becomes c-2. A comment at a point is a run without text. The endnote also leaves
  // an empty run but no entry among the notes, while the footnotes are listed at the paragraph's
  // end as fn-1 and fn-2.
  EXPECT_EQ(summarize(doc->blocks),
            "p:normal/0/-|Le vendite sono |cresciute@__A1| ovunque. fn=fn-1 || "
            "p:normal/0/-|Punto|@c-2| fermo.| || "
            "p:normal/0/- fn=fn-2");
  // Two comments, then two footnotes; the endnote is not among them. Comments come first in the
  // list whatever their order in the text.
  ASSERT_EQ(doc->comments.size(), 4u);
  EXPECT_EQ(doc->comments[0],
            (document::DocxComment{"__A1", "Anna Rossi", "2026-01-05T10:00:00", "cresciute",
                                   "Verificare\ni totali", true, "comment"}));
  // A comment at a point has no passage to quote and gets a fixed quote instead. Its missing date
  // stays empty, and it counts as open because nothing says it is resolved.
  EXPECT_EQ(doc->comments[1], (document::DocxComment{"c-2", "Marco", "", "Sezione documento", "qui",
                                                     false, "comment"}));
  // Footnotes have no date in the file. The date field holds this fixed label instead, so code
  // that reads dates from the list has to tell footnotes apart by their kind.
  const std::string kDate = "Nota a pi\u00e8 di pagina";
  EXPECT_EQ(doc->comments[2], (document::DocxComment{"fn-1", "Ufficio", kDate, "Nota [1]",
                                                     "Dati provvisori.", false, "footnote"}));
  EXPECT_EQ(doc->comments[3], (document::DocxComment{"fn-2", "Ufficio", kDate, "Nota [2]",
                                                     "solo nota", false, "footnote"}));
  EXPECT_EQ(doc->stats.comments, 4u);
}

TEST(OdtRoundTrip, ModelToOdtToModel) {
  DocxExportPayload payload;
  payload.title = "Piano & Budget";
  payload.author = "Giulia";
  // One block of each kind the model has, in an order the summary below follows one by one. The
  // title holds an ampersand to check escaping in the meta part.
  payload.blocks = {
      para("h1", {run("Title")}),
      para("h2", {run("Sub")}),
      para("h3", {run("Small")}),
      para("quote", {run("cited")}),
      para("bullet", {run("b1")}),
      para("ordered", {run("o1")}),
      para("code", {run("x = 1")}),
      para("normal", {run("plain "), run("bold", true), run(" "), run("it", false, true),
                      run("both", true, true)}),
      document::DocxPageBreak{},
      DocxTable{.rows = {{"Q1", " 10 "}, {"Q2", "12"}}, .has_header = false},
      DocxImage{png_url(), "Logo", 200, "right"},
  };
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  auto doc = parse_odt_bytes(*bytes, "ignored.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->title, "Piano & Budget");
  EXPECT_EQ(doc->author, "Giulia");
  // What does not survive the trip is part of the expectation: the code paragraph comes back as a
  // normal one, the spaces around "10" are trimmed, and the header flag stays off. The single
  // space between the two formatted runs has to survive as a run of its own.
  EXPECT_EQ(summarize(doc->blocks),
            "p:h1/0/-|Title || p:h2/0/-|Sub || p:h3/0/-|Small || p:quote/0/-|cited || "
            "p:bullet/0/bullet|b1 || p:ordered/0/ordered|o1 || p:normal/0/-|x = 1 || "
            "p:normal/0/-|plain |bold{b}| |it{i}|both{bi} || br || t:[Q1,10;Q2,12] || "
            "img:Logo/200/data:image/png");
  // The picture's bytes return unchanged, but its alignment does not: it was written as "right"
  // and is read as "center".
  const auto& image = std::get<DocxImage>(doc->blocks.back());
  EXPECT_EQ(image.data_url, png_url());
  EXPECT_EQ(image.align, "center");
  EXPECT_FALSE(std::get<DocxTable>(doc->blocks[9]).has_header);

  // Without a title in the document the name of the file is not used in its place, neither on
  // writing nor on reading.
  payload.title.clear();
  auto untitled = parse_odt_bytes(build_odt_bytes(payload).value(), "file.odt");
  ASSERT_TRUE(untitled.has_value());
  EXPECT_EQ(untitled->title, "");
}

// What the writer lays out comes back: nested numbered and bulleted lists,
// merged cells, comments on their passages, footnotes, the header, footer
// and page setup.
TEST(OdtRoundTrip, GridCommentsNotesAndPage) {
  // Builds a list item. The kind and the depth are set apart from the paragraph style, which stays
  // "normal"; the writer has to go by the former.
  auto item = [](const char* kind, uint32_t level, const char* text) {
    document::DocxParagraph p = para("normal", {run(text)});
    p.list_kind = kind;
    p.indent_level = level;
    return p;
  };
  // The passage is a run that names its comment by id, while the comment itself is in the
  // payload's list. The paragraph also names a footnote "fn-missing" that the payload does not
  // have, to see what is written for it.
  document::DocxRun passage = run("on this");
  passage.comment_ids = {"c-9"};
  document::DocxParagraph noted = para("normal", {run("Text "), passage, run(" and more")});
  noted.footnote_ids = {"fn-1", "fn-missing"};
  DocxExportPayload payload;
  payload.title = "T";
  payload.author = "Autore";
  payload.header_text = "Intestazione";
  payload.footer_text = "Riga uno\nRiga due";
  payload.page_setup = document::DocxPageSetup{"LETTER", "landscape", 1134, 2, false, {}};
  // Three fates of a comment: c-9 is named by a run, c-8 is named by none and its quote does not
  // occur in the text, and fn-1 is a footnote with two lines. The date "soon" of c-8 is no date
  // ODF accepts, so no date element is expected for it.
  payload.comments = {
      document::DocxComment{"c-9", "Rev", "2026-10-22 14:15", "on this", "Check", false, "comment"},
      document::DocxComment{"c-8", "Rev", "soon", "not in the body", "Elsewhere", true, "comment"},
      document::DocxComment{"fn-1", "Autore", "x", "1", "A note\nover two lines", false,
                            "footnote"}};
  // The first four items form one tree: depth 0, 1, 2 and back to 0. The normal paragraph ends
  // that list, so "again" has to open a new one. The table merges its first two rows and columns
  // and has a header, so both features meet in one cell.
  payload.blocks = {
      item("ordered", 0, "one"),
      item("ordered", 1, "one.a"),
      item("bullet", 2, "dot"),
      item("ordered", 0, "two"),
      para("normal", {run("between")}),
      item("ordered", 0, "again"),
      noted,
      DocxTable{.rows = {{"wide", "", "x"}, {"", "", "y"}, {"a", "b", "c"}},
                .has_header = true,
                .merges = {{0, 0, 2, 2}}},
  };
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  // One list of nested items, restarted after the paragraph between; the
  // comment whose quote is nowhere in the body stands at its start.
  EXPECT_NE(content.find("      <text:list text:style-name=\"L_Numbered\"><text:list-item><text:p "
                         "text:style-name=\"Standard\">"
                         "<office:annotation xmlns:loext=\"urn:org:documentfoundation:names:"
                         "experimental:office:xmlns:loext:1.0\" loext:resolved=\"true\">"
                         "<dc:creator>Rev</dc:creator><text:p>\u00abnot in the "
                         "body\u00bb \u2014 Elsewhere</text:p>"
                         "</office:annotation>one</text:p>"
                         "<text:list text:style-name=\"L_Numbered\"><text:list-item><text:p "
                         "text:style-name=\"Standard\">one.a</text:p>"
                         "<text:list text:style-name=\"L_Bullet\"><text:list-item>"
                         "<text:p "
                         "text:style-name=\"Standard\">dot</text:p></text:list-item></text:list></"
                         "text:list-item></text:list>"
                         "</text:list-item>\n      <text:list-item><text:p "
                         "text:style-name=\"Standard\">two</text:p></text:list-item></text:list>\n"
                         "      <text:p text:style-name=\"Standard\">between</text:p>\n"
                         "      <text:list text:style-name=\"L_Numbered\"><text:list-item><text:p "
                         "text:style-name=\"Standard\">again</text:p>"
                         "</text:list-item></text:list>\n"),
            std::string::npos)
      << content;
  // The comment on "on this" is the second to be written, hence its name c2. Its date lacked
  // seconds and gets ":00", and the space between date and time becomes the "T" of the ODF form.
  EXPECT_NE(
      content.find(
          "<office:annotation "
          "office:name=\"c2\"><dc:creator>Rev</dc:creator><dc:date>2026-10-22T14:15:00</dc:date>"
          "<text:p>Check</text:p></office:annotation>on this<office:annotation-end "
          "office:name=\"c2\"/>"),
      std::string::npos)
      << content;
  // The merged cell carries both spans, and the position beside it is written as a covered cell,
  // so each row still has three positions. The text is bold because header cells are plain strings
  // in the model and their weight has to come from a span.
  EXPECT_NE(content.find("<table:table-cell table:style-name=\"Cell\" "
                         "table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
                         "office:value-type=\"string\"><text:p><text:span "
                         "text:style-name=\"T_B\">wide</text:span></text:p>"
                         "</table:table-cell>\n          <table:covered-table-cell/>\n"),
            std::string::npos)
      << content;

  auto doc = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The comment placed at the start was written without a name and is numbered c-1 on reading, the
  // other keeps the name c2. The unknown footnote becomes fn-2: the mark is kept although there is
  // no text for it.
  EXPECT_EQ(
      summarize(doc->blocks),
      "p:ordered/0/ordered|@c-1|one || p:ordered/1/ordered|one.a || p:bullet/2/bullet|dot || "
      "p:ordered/0/ordered|two || "
      "p:normal/0/-|between || p:ordered/0/ordered|again || "
      "p:normal/0/-|Text |on this@c2| and more fn=fn-1,fn-2 || th:[wide,,x;,,y;a,b,c] m=0,0:2x2");
  ASSERT_EQ(doc->comments.size(), 4u);
  EXPECT_EQ(doc->comments[0], (document::DocxComment{"c-1", "Rev", "", "not in the body",
                                                     "Elsewhere", true, "comment"}));
  EXPECT_EQ(doc->comments[1], (document::DocxComment{"c2", "Rev", "2026-10-22T14:15:00", "on this",
                                                     "Check", false, "comment"}));
  // Two lines of a note are written as two paragraphs and joined again by a line feed. The note
  // for the id that had no entry is there with an empty text.
  EXPECT_EQ(doc->comments[2].text, "A note\nover two lines");
  EXPECT_EQ(doc->comments[3].text, "");
  EXPECT_EQ(doc->header_text, "Intestazione");
  EXPECT_EQ(doc->footer_text, "Riga uno\nRiga due");
  // The comparison covers the whole setup, kept pieces included. The payload has none, so a page
  // style of our own making must not come back as one to be kept.
  EXPECT_EQ(doc->page_setup, *payload.page_setup);
}

// Every run format the model holds travels in an automatic text style of its
// own, made once for runs alike; bold and italic alone keep their names.
TEST(OdtRoundTrip, RunFormatsTravel) {
  // Six runs, of which the first and the fourth share one format and differ only in text. They
  // have to share a style as well, so the style must be looked up by format and not by run.
  document::DocxRun red = run("rosso");
  red.color = "#C00000";
  document::DocxRun red_again = red;
  red_again.text = " ancora";
  // Sets every kind of format the style may hold beside italics. The font family is a list with a
  // quoted name, as a browser would give it; ODF gets the first name without its quotes.
  document::DocxRun fancy = run("tutto", true);
  fancy.underline = fancy.strike = true;
  fancy.highlight = "#FFFF00";
  fancy.font_size = 14;
  fancy.font_family = "\"Liberation Serif\", serif";
  fancy.vert_align = "superscript";
  document::DocxRun low = run("basso");
  low.vert_align = "subscript";
  low.color = "#GG0000";  // not a colour: left out
  DocxExportPayload payload;
  payload.blocks = {para("normal", {red, run(" piano "), fancy, red_again, low, run("b", true)})};
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  // The names are given in order of first use: T1 for the red run, T2 for the run with many
  // formats, T3 for the lowered one. The plain bold run needs none of these. T3 holds no colour,
  // as "#GG0000" is not one.
  EXPECT_NE(
      content.find(
          "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
          "fo:color=\"#C00000\"/></style:style>\n"
          "    <style:style style:name=\"T2\" style:family=\"text\"><style:text-properties "
          "fo:font-weight=\"bold\" "
          "style:text-underline-style=\"solid\" style:text-underline-width=\"auto\" "
          "style:text-underline-color=\"font-color\" "
          "style:text-line-through-style=\"solid\" fo:background-color=\"#FFFF00\" "
          "fo:font-size=\"14pt\" "
          "fo:font-family=\"Liberation Serif\" style:text-position=\"super 58%\"/></style:style>\n"
          "    <style:style style:name=\"T3\" style:family=\"text\"><style:text-properties "
          "style:text-position=\"sub 58%\"/></style:style>\n"),
      std::string::npos)
      << content;
  // The second red run names T1 again, and " ancora" keeps its space as a character, because the
  // text before it does not end in one. Bold alone still uses the fixed name T_B.
  EXPECT_NE(content.find("<text:span text:style-name=\"T1\">rosso</text:span> piano <text:span "
                         "text:style-name=\"T2\">tutto</text:span>"
                         "<text:span text:style-name=\"T1\"> ancora</text:span><text:span "
                         "text:style-name=\"T3\">basso</text:span>"
                         "<text:span text:style-name=\"T_B\">b</text:span>"),
            std::string::npos);
  auto doc = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(doc.has_value());
  const auto& runs = std::get<document::DocxParagraph>(doc->blocks[0]).runs;
  // Neighbouring runs are not merged on reading, so the indexes match those of the payload.
  ASSERT_EQ(runs.size(), 6u);
  EXPECT_EQ(runs[0], red);
  EXPECT_EQ(runs[2].font_family, "Liberation Serif");
  // The two expected runs are adjusted to what can travel: the font list shrinks to its first
  // name, and the invalid colour disappears. The rest must compare equal field by field.
  fancy.font_family = "Liberation Serif";
  EXPECT_EQ(runs[2], fancy);
  EXPECT_EQ(runs[3], red_again);
  low.color.reset();
  EXPECT_EQ(runs[4], low);
}

// Alignment and indentation travel in automatic paragraph styles on the
// named ones, made once for paragraphs alike.
TEST(OdtRoundTrip, AlignmentAndIndentTravel) {
  // Four styled paragraphs, the first and the fourth alike in format but not in text, and a plain
  // one that needs no automatic style. The quote has an indent of 3 that must not reach its style.
  document::DocxParagraph centred = para("normal", {run("centred")});
  centred.align = "center";
  centred.indent_level = 2;
  document::DocxParagraph heading = para("h2", {run("right")});
  heading.align = "right";
  document::DocxParagraph quote = para("quote", {run("justified")});
  quote.align = "justify";
  quote.indent_level = 3;  // a quote is indented by what it is
  document::DocxParagraph again = centred;
  again.runs = {run("again")};
  DocxExportPayload payload;
  payload.blocks = {centred, heading, quote, again, para("normal", {run("plain")})};
  auto bytes = build_odt_bytes(payload);
  ASSERT_TRUE(bytes.has_value());
  const std::string content = entry_text(*bytes, "content.xml");
  // Each automatic style rests on the named style of its paragraph, so a heading stays a heading.
  // Two indent levels give 1.69cm, and "right" is written as "end". There is no fourth style,
  // since the last centred paragraph uses P1 again.
  EXPECT_NE(content.find("<style:style style:name=\"P1\" style:family=\"paragraph\" "
                         "style:parent-style-name=\"Standard\">"
                         "<style:paragraph-properties fo:text-align=\"center\" "
                         "fo:margin-left=\"1.69cm\"/></style:style>\n"
                         "    <style:style style:name=\"P2\" style:family=\"paragraph\" "
                         "style:parent-style-name=\"Heading_2\">"
                         "<style:paragraph-properties fo:text-align=\"end\"/></style:style>\n"
                         "    <style:style style:name=\"P3\" style:family=\"paragraph\" "
                         "style:parent-style-name=\"Quotations\">"
                         "<style:paragraph-properties fo:text-align=\"justify\"/></style:style>\n"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find("<text:p text:style-name=\"P1\">again</text:p>"), std::string::npos);
  EXPECT_NE(content.find("<text:h text:style-name=\"P2\" text:outline-level=\"2\">right</text:h>"),
            std::string::npos);
  auto doc = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(doc.has_value());
  std::string read;
  for (const auto& block : doc->blocks) {
    const auto& p = std::get<document::DocxParagraph>(block);
    read += p.style + "/" + p.align + "/" + std::to_string(p.indent_level) + " ";
  }
  // The indent of the quote comes back as 0 because it was not written, and a paragraph without
  // any alignment is read as "left".
  EXPECT_EQ(read, "normal/center/2 h2/right/0 quote/justify/0 normal/center/2 normal/left/0 ");
}

// A comment's date is written only in the form ODF takes.
TEST(OdtWriter, CommentDatesAsOdfTakesThem) {
  // A bare day is completed with midnight and a time without seconds with ":00". A full timestamp
  // passes through, fraction and zone included. A year alone, another order of day and month, or
  // anything after the time costs the date but not the comment.
  struct Case {
    const char* date;
    const char* written;  // nullptr: no date element
  } cases[] = {{"2026-10-22", "2026-10-22T00:00:00"},
               {"2026-10-22 14:15", "2026-10-22T14:15:00"},
               {"2026-10-22T14:15:09.5Z", "2026-10-22T14:15:09.5Z"},
               {"2026", nullptr},
               {"22/10/2026", nullptr},
               {"2026-10-22T14:15:09 extra", nullptr}};
  for (const Case& c : cases) {
    DocxExportPayload payload;
    payload.comments = {document::DocxComment{"c", "A", c.date, "x", "note", false, "comment"}};
    payload.blocks = {para("normal", {run("x")})};
    const std::string content = entry_text(build_odt_bytes(payload).value(), "content.xml");
    if (c.written) {
      EXPECT_NE(content.find(std::string("<dc:date>") + c.written + "</dc:date>"),
                std::string::npos)
          << c.date;
    } else {
      EXPECT_EQ(content.find("<dc:date>"), std::string::npos) << c.date;
    }
  }
}

// A resolved comment of ours says so, with its namespace on it (our
// content root declares none); the others are written as before.
TEST(OdtWriter, ResolvedCommentsSaySo) {
  for (const bool resolved : {false, true}) {
    SCOPED_TRACE(resolved ? "resolved" : "open");
    DocxExportPayload payload;
    payload.comments = {
        document::DocxComment{"r", "A", "", "", "sulle parole", resolved, "comment"},
        document::DocxComment{"p", "B", "", "", "in un punto", resolved, "comment"}};
    // One comment stands on a word, the other on an empty run, which is how the model holds a
    // comment at a point. The two are written in different forms, so the resolved mark is checked
    // on both.
    auto words = run("parole");
    words.comment_ids = {"r"};
    auto point = run("");
    point.comment_ids = {"p"};
    payload.blocks = {para("normal", {run("Le "), words, point, run(" dopo")})};
    auto bytes = build_odt_bytes(payload);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string content = entry_text(*bytes, "content.xml");
    // The pattern ends with ">", so the namespace and the mark have to be the last attributes of
    // the annotation. Declaring the prefix on the element itself is what makes the mark valid
    // under a root that does not bind it.
    const std::string said =
        R"( xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0" loext:resolved="true">)";
    size_t times = 0;
    for (size_t at = content.find(said); at != std::string::npos; at = content.find(said, at + 1))
      ++times;
    EXPECT_EQ(times, resolved ? 2u : 0u) << content;
    // An open comment leaves no trace of the extension namespace anywhere in the part, neither a
    // false mark nor a declaration.
    EXPECT_EQ(content.find("loext") != std::string::npos, resolved) << content;
    auto back = parse_odt_bytes(*bytes, "x.odt");
    ASSERT_TRUE(back.has_value()) << back.error();
    ASSERT_EQ(back->comments.size(), 2u);
    for (const auto& c : back->comments) EXPECT_EQ(c.resolved, resolved) << c.text;
  }
}

TEST(OdtHostile, DamagedPackagesGetClearErrorsOrBoundedReads) {
  auto good =
      build_odt_bytes(DocxExportPayload{.title = "t", .blocks = {para("normal", {run("hello")})}});
  ASSERT_TRUE(good.has_value());

  // Half of a ZIP lacks the directory at its end, so the archive cannot be opened at all. The
  // fixed beginning of the message is what callers see; the rest comes from the ZIP layer.
  auto truncated = parse_odt_bytes(good->substr(0, good->size() / 2), "t.odt");
  ASSERT_FALSE(truncated.has_value());
  EXPECT_TRUE(truncated.error().starts_with("Invalid .odt ZIP archive: ")) << truncated.error();

  // The fixed seed makes the noise the same in each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  auto garbage = parse_odt_bytes(noise, "n.odt");
  ASSERT_FALSE(garbage.has_value());
  EXPECT_TRUE(garbage.error().starts_with("Invalid .odt ZIP archive: "));

  // A wrong mimetype is not consulted.
  const std::string other = make_zip(
      {{"mimetype", "application/zip"}, {"content.xml", odt_content("<text:p>ok</text:p>")}});
  auto wrong_type = parse_odt_bytes(other, "w.odt");
  ASSERT_TRUE(wrong_type.has_value());
  EXPECT_EQ(summarize(wrong_type->blocks), "p:normal/0/-|ok");

  // Entities are never expanded: a billion-laughs doctype reads as text-free.
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
      "\"&lol;&lol;&lol;&lol;\">]>"
      "<office:document-content><office:body><office:text><text:p>&lol2;</text:p><text:p>x</text:p>"
      "</office:text></office:body></office:document-content>";
  // The first paragraph held nothing but an entity reference and has no text left, so it gives no
  // block. The second shows that reading went on past it.
  auto bomb = parse_odt_bytes(make_zip({{"content.xml", laughs}}), "b.odt");
  ASSERT_TRUE(bomb.has_value());
  EXPECT_EQ(summarize(bomb->blocks), "p:normal/0/-|x");

  // Pictures referred to by names that climb out are not looked up.
  // The archive writer refuses such names, so the entry is renamed in place.
  std::string climbing =
      make_zip({{"content.xml",
                 odt_content("<text:p><draw:frame><draw:image "
                             "xlink:href=\"Pictures/../../etc/passwd\"/></draw:frame>t</text:p>")},
                {"Pictures/AA/AA/etc/passwd", tiny_png()}});
  // The name stands in the local header and again in the central directory, so the loop goes on
  // until no copy is left. Both names are 15 characters long, which keeps the offsets and name
  // lengths stored in the archive valid. The replaced text no longer matches, so searching on from
  // the same place ends.
  for (size_t at = climbing.find("Pictures/AA/AA/"); at != std::string::npos;
       at = climbing.find("Pictures/AA/AA/", at)) {
    climbing.replace(at, 15, "Pictures/../../");
  }
  auto climb = parse_odt_bytes(climbing, "c.odt");
  ASSERT_TRUE(climb.has_value());
  EXPECT_EQ(summarize(climb->blocks), "p:normal/0/-|t");

  // A space element may carry a count. Four thousand million spaces would come from a few bytes of
  // input, so the count is checked against a limit before the text grows, and the error names both
  // the part and the limit.
  auto spaces = read_body("<text:p>a<text:s text:c=\"4000000000\"/></text:p>");
  ASSERT_FALSE(spaces.has_value());
  EXPECT_NE(spaces.error().find("kMaxOdtSpaceRepeat"), std::string::npos) << spaces.error();
  EXPECT_TRUE(spaces.error().starts_with("Failed reading content.xml in .odt: "));

  // The same check for a repeated cell: the width of a row is limited, and exceeding it is an
  // error, not a shortened row.
  auto cells = read_body(
      "<table:table><table:table-row><table:table-cell "
      "table:number-columns-repeated=\"999999999\"/>"
      "</table:table-row></table:table>");
  ASSERT_FALSE(cells.has_value());
  EXPECT_NE(cells.error().find("kMaxOdtRowCells"), std::string::npos) << cells.error();

  // Damage that happens to show the word "limit" is read as far as it goes.
  auto named = read_body("<text:p>kept</text:p><limit></other>");
  ASSERT_TRUE(named.has_value()) << named.error();
  EXPECT_EQ(summarize(named->blocks), "p:normal/0/-|kept");

  // The content part is the one part the reader cannot do without. Its absence gives an error of
  // its own, worded apart from the one for a broken archive.
  auto no_content = parse_odt_bytes(make_zip({{"mimetype", std::string(kOdtMimeType)}}), "m.odt");
  ASSERT_FALSE(no_content.has_value());
  EXPECT_EQ(no_content.error(), "Missing content.xml in .odt: specified file not found in archive");
}

TEST(OdtHostile, PictureBeyondTheEntryLimitIsAnError) {
  // A stored entry whose central record claims more than the entry limit.
  std::string bytes = make_zip(
      {{"content.xml", odt_content("<text:p><draw:frame><draw:image "
                                   "xlink:href=\"Pictures/big.png\"/></draw:frame></text:p>")},
       {"Pictures/big.png", tiny_png()}});
  // Searches backwards for the signature of a central directory record, which finds the last one.
  // The picture was added last, so it is the picture's record that gets changed.
  const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  // Uncompressed size field of the last central record (offset 24).
  const uint32_t huge = 0x7fffffff;
  // ZIP stores numbers with the low byte first, hence the shift that grows with the index. The
  // bytes of the entry itself stay untouched, so the claim of the directory is the one thing that
  // exceeds the limit.
  for (int i = 0; i < 4; ++i) bytes[central + 24 + i] = static_cast<char>((huge >> (8 * i)) & 0xff);
  auto doc = parse_odt_bytes(bytes, "big.odt");
  ASSERT_FALSE(doc.has_value());
  EXPECT_TRUE(doc.error().starts_with("Failed reading Pictures/big.png in .odt: ")) << doc.error();
  EXPECT_NE(doc.error().find("limit"), std::string::npos);
}

}  // namespace
}  // namespace tavro::odf

namespace tavro::odf {
namespace {

using testing::make_zip;
using testing::odt_content;
using testing::tiny_png;

// A text document of another program: a page style whose footer counts the
// pages, a picture half an inch square in a styled frame, a link.
constexpr std::string_view kForeignFooter =
    R"(<style:footer><text:p text:style-name="Footer">Piede</text:p><text:p text:style-name="Footer">)"
    R"(Pagina <text:page-number text:select-page="current">1</text:page-number></text:p></style:footer>)";
// Three dependencies a save has to follow: the footer's paragraphs name the style Footer, which
// rests on Header_20_and_20_Footer, and the page layout uses the prefix loext, which is bound on
// the root alone. Lifted out of this part, the layout needs that binding on itself.
std::string foreign_styles() {
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles )"
         R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
         R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0" )"
         R"(xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0">)"
         R"(<office:styles><style:style style:name="Standard" style:family="paragraph"/>)"
         R"(<style:style style:name="Header_20_and_20_Footer" style:family="paragraph"><style:paragraph-properties><style:tab-stops/></style:paragraph-properties></style:style>)"
         R"(<style:style style:name="Footer" style:family="paragraph" style:parent-style-name="Header_20_and_20_Footer"/></office:styles>)"
         R"(<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties )"
         R"(fo:page-width="21.001cm" fo:page-height="29.7cm" fo:margin-left="2cm" loext:margin-gutter="0cm"/>)"
         R"(<style:footer-style><style:header-footer-properties fo:min-height="0.6cm"/></style:footer-style></style:page-layout>)"
         R"(</office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">)"
         R"(<style:header><text:p>Intestazione</text:p></style:header>)" +
         std::string(kForeignFooter) +
         R"(</style:master-page></office:master-styles></office:document-styles>)";
}
// The link's target holds an escaped ampersand, which must be unescaped once in the model and
// escaped once in the file. The frame names a graphic style fr1 that the package does not define.
constexpr std::string_view kForeignBody =
    R"(<text:p text:style-name="Standard">Vedi il <text:a xlink:type="simple" xlink:href="https://example.org/a?b=1&amp;c=2">sito</text:a>.</text:p>)"
    R"(<text:p text:style-name="Standard"><draw:frame draw:style-name="fr1" draw:name="Quadrato" text:anchor-type="as-char" )"
    R"(svg:width="0.5in" svg:height="0.5in"><draw:image xlink:href="Pictures/q.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/>)"
    R"(<svg:title>Quadrato</svg:title></draw:frame></text:p>)";

std::string foreign_odt() {
  return make_zip({{"content.xml", odt_content(kForeignBody)},
                   {"styles.xml", foreign_styles()},
                   {"Pictures/q.png", tiny_png()}});
}

// The two parts these tests look at, read out of a built package. Either is empty when it could
// not be read, so a search for an expected piece then fails instead of a test stopping midway.
struct WrittenOdt {
  std::string content, styles;
};
// Goes through the finished package and not through the functions that build single parts, so the
// tests see what a file would hold. Fatal assertions cannot be used in a function that returns a
// value, hence the plain return when the archive does not open. The package string is declared
// before the archive and so outlives it.
WrittenOdt write_odt(const document::DocxExportPayload& payload) {
  auto bytes = build_odt_bytes(payload);
  EXPECT_TRUE(bytes.has_value());
  const std::string package = bytes.value_or("");
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return {};
  WrittenOdt out;
  if (auto i = archive->find("content.xml")) out.content = archive->read(*i).value_or("");
  if (auto i = archive->find("styles.xml")) out.styles = archive->read(*i).value_or("");
  return out;
}

// `body` read (a paragraph, then a table), its table edited and written
// again; nothing where it does not read so.
WrittenOdt with_second_block_table_edited(std::string_view body,
                                          const std::function<void(DocxTable&)>& edit) {
  // The shape is checked before the edit because std::get would throw on another kind of block.
  // ADD_FAILURE reports it without returning from the test, so callers receive empty parts and
  // their own checks fail too.
  auto doc = read_body(body);
  if (!doc || doc->blocks.size() < 2 || !std::holds_alternative<DocxTable>(doc->blocks[1]) ||
      !std::holds_alternative<document::DocxParagraph>(doc->blocks[0])) {
    ADD_FAILURE() << (doc ? summarize(doc->blocks) : doc.error());
    return {};
  }
  edit(std::get<DocxTable>(doc->blocks[1]));
  // The edited document goes back through the conversion a save uses, so pieces kept from the
  // reading have to pass through the payload as well.
  return write_odt(document::payload_from_document(*doc));
}

TEST(OdtKept, PageStylePicturesAndLinksStayAsWritten) {
  auto doc = parse_odt_bytes(foreign_odt(), "altro.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->header_text, "Intestazione");
  EXPECT_EQ(doc->footer_text, "Piede") << "the line of the page number is no text of its own";
  ASSERT_EQ(doc->blocks.size(), 2u);
  const auto& p = std::get<document::DocxParagraph>(doc->blocks[0]);
  // Text, link, full stop: a link's text is a run by itself, and its neighbours must not inherit
  // the target.
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(p.runs[1].link_url, "https://example.org/a?b=1&c=2");
  EXPECT_FALSE(p.runs[0].link_url.has_value());
  const auto& image = std::get<DocxImage>(doc->blocks[1]);
  // Half an inch is 48 pixels, below the model's least width of 80. The height follows the file's
  // proportions, so a square stays square instead of taking the usual three quarters.
  EXPECT_EQ(image.width_px, 80u) << "48 pixels, as wide as the model lets a picture be";
  EXPECT_EQ(image.height_px, 80u) << "square";

  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  // The footer is searched for as one whole string, so the line with the page number, which the
  // model's footer text does not show, has to be there byte for byte.
  EXPECT_NE(w.styles.find(kForeignFooter), std::string::npos) << w.styles;
  EXPECT_NE(w.styles.find(R"(style:page-layout-name="pm1")"), std::string::npos);
  EXPECT_NE(w.styles.find(R"(<style:page-layout xmlns:loext=)"), std::string::npos)
      << "the layout stands alone";
  EXPECT_NE(w.styles.find(R"(style:name="Header_20_and_20_Footer")"), std::string::npos)
      << "the styles the footer stands on come along";
  EXPECT_NE(
      w.content.find(
          R"(<text:a xlink:type="simple" xlink:href="https://example.org/a?b=1&amp;c=2">sito</text:a>)"),
      std::string::npos)
      << w.content;
  // The picture is unchanged in the model, so its frame is written with the size as read, 0.5in,
  // and not with the 80 pixels the model shows. The part name is the writer's own, and the style
  // fr1, which nothing defines, is no longer named.
  EXPECT_NE(
      w.content.find(
          R"(<draw:frame draw:name="Quadrato" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.5in"><draw:image xlink:href="Pictures/image1.png")"),
      std::string::npos)
      << w.content;

  // Read again, the same document.
  auto again = parse_odt_bytes(build_odt_bytes(document::payload_from_document(*doc)).value_or(""),
                               "altro.odt");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->footer_text, doc->footer_text);
  // Saving what was saved gives the same styles part, so kept pieces neither pile up nor wear away
  // from one save to the next.
  EXPECT_EQ(write_odt(document::payload_from_document(*again)).styles, w.styles);
}

TEST(OdtKept, WhatTheUserChangedIsWrittenAnew) {
  // An edit, the pieces the saved parts must hold and those they must not. The edits are lambdas
  // without captures, so a function pointer is enough. In the last case 160 pixels are 160 / 96 *
  // 2.54 = 4.23cm, and the height is the same because the picture was square.
  struct Case {
    const char* name;
    void (*edit)(document::DocxDocument&);
    std::vector<std::string_view> present, absent;
  } cases[] = {
      {"a footer line given new text changes in place, its page number and the header stay",
       [](document::DocxDocument& d) { d.footer_text = "Nuovo piede"; },
       {R"(<text:p text:style-name="Footer">Nuovo piede</text:p>)", "text:page-number",
        "<style:header><text:p>Intestazione</text:p></style:header>"},
       {">Piede<"}},
      {"a footer given more lines has them beside its own, its page number stays",
       [](document::DocxDocument& d) { d.footer_text = "Nuovo\npiede"; },
       {R"(<text:p text:style-name="Footer">Nuovo</text:p><text:p text:style-name="Footer">piede</text:p><text:p text:style-name="Footer">Pagina <text:page-number)"},
       {">Piede<"}},
      {"a page made landscape takes our layout, the footer with its page number stays",
       [](document::DocxDocument& d) { d.page_setup.orientation = "landscape"; },
       {R"(style:page-layout-name="Page")", R"(style:print-orientation="landscape")",
        kForeignFooter},
       {R"(style:name="pm1")"}},
      {"a picture made wider keeps its proportions",
       [](document::DocxDocument& d) { std::get<DocxImage>(d.blocks[1]).width_px = 160; },
       {R"(svg:width="4.23cm" svg:height="4.23cm")"},
       {"0.5in"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The document is read afresh for each case, so an edit cannot leak into the next one.
    auto doc = parse_odt_bytes(foreign_odt(), "altro.odt");
    ASSERT_TRUE(doc.has_value());
    c.edit(*doc);
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    // Both parts are searched as one text, so a case need not say where a piece belongs. It also
    // means that a piece listed as absent must be missing from both.
    const std::string both = w.styles + w.content;
    for (std::string_view piece : c.present)
      EXPECT_NE(both.find(piece), std::string::npos) << piece << "\n" << both;
    for (std::string_view piece : c.absent) EXPECT_EQ(both.find(piece), std::string::npos) << piece;
  }
}

// A body of another program with what the model holds only in part: two
// page styles (the second of a layout of its own, a first page sharing the
// layout of the first), a paragraph that switches to the second, a
// small-capital run, bookmarks, a page number in the body, a table with
// filled cells, a table nested in a cell and a comment on a cell's text, a
// list item in a list style of its own; its default style and font faces.
std::string sections_styles() {
  // First_20_Page shares the layout pm1 with Standard, while Second has pm2. That sharing is what
  // a later case relies on: a change of the page's shape must reach both page styles on pm1 and
  // leave pm2 alone. Unused is named by nothing and the default style has its own font and size,
  // to see that a save does not trim the styles to those in use.
  return R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles )"
         R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
         R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
         R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
         R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
         R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">)"
         R"(<office:font-face-decls><style:font-face style:name="Times New Roman" svg:font-family="&apos;Times New Roman&apos;"/></office:font-face-decls>)"
         R"(<office:styles><style:default-style style:family="paragraph"><style:text-properties style:font-name="Times New Roman" fo:font-size="10pt"/></style:default-style>)"
         R"(<style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-top="0cm"/></style:style>)"
         R"(<style:style style:name="Heading_20_1" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-size="16pt"/></style:style>)"
         R"(<style:style style:name="Unused" style:family="paragraph"/>)"
         R"(<text:list-style style:name="WWNum1"><text:list-level-style-bullet text:level="1" text:bullet-char="&#x25CF;"/></text:list-style></office:styles>)"
         R"(<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties fo:page-width="21.001cm" fo:page-height="29.7cm" fo:margin-left="2cm"/></style:page-layout>)"
         R"(<style:page-layout style:name="pm2"><style:page-layout-properties fo:page-width="27.94cm" fo:page-height="21.59cm" style:print-orientation="landscape"/></style:page-layout></office:automatic-styles>)"
         R"(<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1"><style:header><text:p>Prima sezione</text:p></style:header></style:master-page>)"
         R"(<style:master-page style:name="First_20_Page" style:display-name="First Page" style:page-layout-name="pm1" style:next-style-name="Standard"><style:header><text:p>Prima pagina</text:p></style:header></style:master-page>)"
         R"(<style:master-page style:name="Second" style:page-layout-name="pm2"><style:header><text:p>Seconda sezione</text:p></style:header></style:master-page>)"
         R"(</office:master-styles></office:document-styles>)";
}
// P1 and P2 name page styles, which is how ODF switches them. The names leave a gap at P4, so that
// is the name a new paragraph style takes in the cases below. T1 sets small capitals, a format the
// model does not hold, and P6 is bold as a whole, so a run without bold has to say so.
constexpr std::string_view kSectionsAutomatic =
    R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Heading_20_1" style:master-page-name="First_20_Page"/>)"
    R"(<style:style style:name="P2" style:family="paragraph" style:parent-style-name="Standard" style:master-page-name="Second"><style:paragraph-properties style:page-number="auto"/></style:style>)"
    R"(<style:style style:name="P3" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties fo:text-align="end"/></style:style>)"
    R"(<style:style style:name="T1" style:family="text"><style:text-properties fo:font-variant="small-caps"/></style:style>)"
    R"(<style:style style:name="P5" style:family="paragraph" style:parent-style-name="Standard" style:list-style-name="WWNum1"/>)"
    R"(<style:style style:name="P6" style:family="paragraph" style:parent-style-name="Standard"><style:text-properties fo:font-weight="bold"/></style:style>)"
    R"(<style:style style:name="Table1.A1" style:family="table-cell"><style:table-cell-properties fo:background-color="#ddebf7" fo:border="1.5pt solid #2e75b6"/></style:style>)"
    R"(<style:style style:name="Table1" style:family="table"><style:table-properties style:width="10cm"/></style:style>)";
// Each cell of interest holds something a plain string loses: a number with its type, value and
// alignment, a nested table, and a comment on the cell's word. The nested table ends directly
// before an empty paragraph, while the writer puts a line feed after a table of the body; a test
// below uses that to tell the two ends apart.
constexpr std::string_view kSectionsTable =
    R"(<table:table table:name="Table1" table:style-name="Table1"><table:table-column table:number-columns-repeated="2"/>)"
    R"(<table:table-row><table:table-cell table:style-name="Table1.A1" office:value-type="string"><text:p>Voce</text:p></table:table-cell>)"
    R"(<table:table-cell table:style-name="Table1.A1" office:value-type="float" office:value="980"><text:p text:style-name="P3">980</text:p></table:table-cell></table:table-row>)"
    R"(<table:table-row><table:table-cell table:style-name="Table1.A1"><table:table name="Table2"><table:table-row><table:table-cell><text:p>Interna</text:p></table:table-cell></table:table-row></table:table><text:p/></table:table-cell>)"
    R"(<table:table-cell table:number-columns-repeated="1"><text:p><office:annotation office:name="n1"><dc:creator>Anna</dc:creator><text:p>Nota in tabella</text:p></office:annotation>)"
    R"(Fine<office:annotation-end office:name="n1"/></text:p></table:table-cell></table:table-row></table:table>)";
std::string sections_odt() {
  // As blocks of the model this body reads: 0 the heading, 1 the paragraph with small capitals and
  // page number, 2 the table, 3 the list item, 4 a page break that comes from P2, 5 the paragraph
  // on the second page style, 6 the bold one. The edits below use these indexes, so a paragraph
  // added here shifts them.
  const std::string body =
      R"(<text:p text:style-name="P1"><text:bookmark-start text:name="inizio"/>Relazione<text:bookmark-end text:name="inizio"/></text:p>)"
      R"(<text:p text:style-name="Standard">Un <text:span text:style-name="T1">Maiuscoletto</text:span>, pagina <text:page-number text:select-page="current">1</text:page-number>.</text:p>)" +
      std::string(kSectionsTable) +
      R"(<text:list text:style-name="WWNum1"><text:list-item><text:p text:style-name="P5">Voce</text:p></text:list-item></text:list>)"
      R"(<text:p text:style-name="P2">Seconda sezione.</text:p>)"
      R"(<text:p text:style-name="P6">Tutto grassetto</text:p>)";
  return make_zip(
      {{"content.xml", odt_content(body, kSectionsAutomatic)}, {"styles.xml", sections_styles()}});
}

// Every part well-formed, whatever was kept.
void expect_well_formed(const WrittenOdt& w) {
  // Reads both parts to their end with the program's own XML reader. An assertion that fails here
  // leaves this helper alone, and the test that called it goes on to its searches.
  for (const std::string* part : {&w.styles, &w.content}) {
    xml::Reader reader(*part);
    for (;;) {
      auto e = reader.next();
      ASSERT_TRUE(e.has_value()) << e.error() << "\n" << *part;
      if (e->kind == xml::EventKind::kEof) break;
    }
  }
}

TEST(OdtKept, PageStylesRunsMarksAndTablesStayAsWritten) {
  auto doc = parse_odt_bytes(sections_odt(), "sezioni.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The model: the switch to the second page style starts a page; the
  // bookmarks are runs of no text, the page number a run of its text.
  ASSERT_EQ(doc->blocks.size(), 7u);
  EXPECT_EQ(std::get<document::DocxParagraph>(doc->blocks[0]).style, "h1");
  EXPECT_EQ(std::get<document::DocxParagraph>(doc->blocks[3]).list_kind, "bullet");
  EXPECT_TRUE(std::holds_alternative<document::DocxPageBreak>(doc->blocks[4]));
  const auto& first = std::get<document::DocxParagraph>(doc->blocks[0]);
  // The start of the bookmark, the word and the end of the bookmark. The two marks are runs
  // without text, so the text of the heading is unaffected and yet their places are known.
  ASSERT_EQ(first.runs.size(), 3u);
  EXPECT_TRUE(first.runs[0].text.empty());
  EXPECT_EQ(first.runs[1].text, "Relazione");
  const auto& second = std::get<document::DocxParagraph>(doc->blocks[1]);
  // "Un ", the small capitals, ", pagina ", the page number and the full stop. The edits of the
  // next test rely on this: the small capitals are run 1 and the page number is run 3.
  ASSERT_EQ(second.runs.size(), 5u);
  EXPECT_EQ(second.runs[3].text, "1");
  const auto& table = std::get<document::DocxTable>(doc->blocks[2]);
  // The cell with the nested table shows that table's text, and the commented cell shows its word
  // without the comment's. The number is its displayed text.
  EXPECT_EQ(table.rows,
            (std::vector<std::vector<std::string>>{{"Voce", "980"}, {"Interna", "Fine"}}));

  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  expect_well_formed(w);
  // The first piece shows one change even in an untouched document: a paragraph whose style rests
  // on a heading style is written as a heading element with its level, under its own style P1 and
  // with both marks in place. The others are as they were read.
  for (
      std::string_view piece :
      {R"(<text:h text:style-name="P1" text:outline-level="1"><text:bookmark-start text:name="inizio"/>Relazione<text:bookmark-end text:name="inizio"/></text:h>)",
       R"(<text:span text:style-name="T1">Maiuscoletto</text:span>)",
       R"(<text:page-number text:select-page="current">1</text:page-number>)",
       R"(style:master-page-name="First_20_Page")",
       R"(<style:style style:name="T1" style:family="text"><style:text-properties fo:font-variant="small-caps"/></style:style>)",
       R"(<table:table-cell table:style-name="Table1.A1" office:value-type="float" office:value="980"><text:p text:style-name="P3">980</text:p></table:table-cell>)",
       R"(<table:table name="Table2">)", R"(style:name="Table1.A1")",
       R"(<text:p text:style-name="P2">Seconda sezione.</text:p>)",
       R"(<text:list text:style-name="WWNum1"><text:list-item><text:p text:style-name="P5">Voce</text:p>)",
       R"(<office:font-face-decls><style:font-face)"}) {
    EXPECT_NE(w.content.find(piece), std::string::npos) << piece << "\n" << w.content;
  }
  EXPECT_EQ(w.content.find("PageBreak\"/>"), std::string::npos)
      << "the page style's switch is the page break";
  // The comment on the cell's text stays there, and only there.
  const size_t note = w.content.find(R"(<office:annotation office:name="n1"><dc:creator>Anna)");
  EXPECT_LT(w.content.find(R"(<table:table table:name="Table1")"), note);
  EXPECT_LT(note, w.content.find("</table:table>\n"));
  // The first and the last occurrence are the same, so the comment's text appears no more than
  // once. It could easily appear twice, since the comment is in the kept table and in the model's
  // list of comments.
  EXPECT_EQ(w.content.find("Nota in tabella"), w.content.rfind("Nota in tabella"));
  // The file's T1 means small capitals. A bold style of ours given the same name would change the
  // look of the kept span.
  EXPECT_EQ(w.content.find("T1\" style:family=\"text\"><style:text-properties fo:font-weight"),
            std::string::npos)
      << "our own styles take names the kept ones leave";
  for (
      std::string_view piece :
      {R"(<style:master-page style:name="Second" style:page-layout-name="pm2">)",
       R"(<style:page-layout style:name="pm2">)", R"(style:name="First_20_Page")",
       R"(fo:font-size="10pt")", R"(<style:style style:name="Heading_20_1")",
       R"(<text:list-style style:name="WWNum1">)",
       R"(<style:style style:name="Standard" style:family="paragraph"><style:paragraph-properties fo:margin-top="0cm"/>)",
       R"(<office:font-face-decls>)"}) {
    EXPECT_NE(w.styles.find(piece), std::string::npos) << piece << "\n" << w.styles;
  }
  EXPECT_NE(w.styles.find(R"(style:name="Unused")"), std::string::npos)
      << "named styles nothing names yet stay too";

  // Read again, written again: the same parts.
  auto again = parse_odt_bytes(build_odt_bytes(document::payload_from_document(*doc)).value_or(""),
                               "sezioni.odt");
  ASSERT_TRUE(again.has_value());
  const WrittenOdt w2 = write_odt(document::payload_from_document(*again));
  // Both parts are compared whole, so the second save must choose the same names, order and
  // declarations as the first.
  EXPECT_EQ(w2.content, w.content);
  EXPECT_EQ(w2.styles, w.styles);
}

TEST(OdtKept, WhatTheUserChangedInTheBodyIsWrittenAnew) {
  using document::DocxParagraph;
  using document::DocxTable;
  // Each case edits one block by its index and lists what must and must not be written. A new
  // paragraph style is P4, the first name the kept P1, P2, P3, P5 and P6 leave free. Taking away
  // block 4, the page break, also takes the page style's switch from the paragraph after it, since
  // in ODF the two are one attribute. The bold paragraph style P6 has to be undone by a span with
  // weight "normal".
  struct Case {
    const char* name;
    void (*edit)(document::DocxDocument&);
    std::vector<std::string_view> present, absent;
  } cases[] = {
      {"the paragraph that switches page style, centred, still switches on a style of ours",
       [](document::DocxDocument& d) { std::get<DocxParagraph>(d.blocks[5]).align = "center"; },
       {R"(<style:style style:name="P4" style:family="paragraph" style:parent-style-name="Standard" style:master-page-name="Second"><style:paragraph-properties style:page-number="auto" fo:text-align="center"/>)",
        R"(<text:p text:style-name="P4">Seconda sezione.</text:p>)"},
       {R"(<text:p text:style-name="P2">)", "PageBreak\"/>"}},
      {"the page break before the paragraph that switches page style taken away: no switch",
       [](document::DocxDocument& d) { d.blocks.erase(d.blocks.begin() + 4); },
       {R"(<text:p text:style-name="P4">Seconda sezione.</text:p>)",
        R"(<style:style style:name="P4" style:family="paragraph" style:parent-style-name="Standard"><style:paragraph-properties style:page-number="auto" fo:text-align="start"/>)"},
       {R"(style:master-page-name="Second")", "PageBreak\"/>"}},
      {"a heading made a plain paragraph keeps its page style on ours",
       [](document::DocxDocument& d) { std::get<DocxParagraph>(d.blocks[0]).style = "normal"; },
       {R"(style:parent-style-name="Standard" style:master-page-name="First_20_Page")"},
       {"<text:h"}},
      {"a small-capital run made bold keeps its small capitals",
       [](document::DocxDocument& d) { std::get<DocxParagraph>(d.blocks[1]).runs[1].bold = true; },
       {R"(<style:text-properties fo:font-variant="small-caps" fo:font-weight="bold"/>)"},
       {R"(<text:span text:style-name="T1">)"}},
      {"a page number given other text is that text",
       [](document::DocxDocument& d) { std::get<DocxParagraph>(d.blocks[1]).runs[3].text = "7"; },
       {"pagina 7."},
       {"text:page-number"}},
      {"a changed cell: its new text, as text, in its style; the rest as drawn",
       [](document::DocxDocument& d) { std::get<DocxTable>(d.blocks[2]).rows[0][1] = "990"; },
       {R"(<table:table-cell table:style-name="Table1.A1" office:value-type="string"><text:p text:style-name="P3">990</text:p></table:table-cell>)",
        R"(<table:table name="Table2">)"},
       {R"(office:value="980")"}},
      {"the cell a comment stands on retyped: the comment stays where it stood, once",
       [](document::DocxDocument& d) { std::get<DocxTable>(d.blocks[2]).rows[1][1] = "Fine!"; },
       {R"(<office:annotation office:name="n1"><dc:creator>Anna</dc:creator><text:p>Nota in tabella</text:p></office:annotation>Fine<office:annotation-end office:name="n1"/>!</text:p></table:table-cell>)"},
       {}},
      {"a comment in a table given new text is written anew, once",
       [](document::DocxDocument& d) {
         // The comment is found by its id, which is the name the file gave it. Its text changes in
         // the model's list, while the table that holds it is untouched, so the writer has to
         // notice the change inside a kept table.
         for (auto& c : d.comments) {
           if (c.id == "n1") c.text = "Nota nuova";
         }
       },
       {"Nota nuova"},
       {"Nota in tabella"}},
      {"a row added: the table is ours, under its name as read",
       [](document::DocxDocument& d) {
         std::get<DocxTable>(d.blocks[2]).rows.push_back({"Nuova", "riga"});
       },
       {R"(<table:table table:name="Table1" table:style-name="Table1">)", "Nuova",
        R"(table:style-name="Table1.A1")", R"(style:name="Table1.A1")"},
       {}},
      {"a run no longer bold in a paragraph whose style is bold undoes it",
       [](document::DocxDocument& d) { std::get<DocxParagraph>(d.blocks[6]).runs[0].bold = false; },
       {R"(<style:text-properties fo:font-weight="normal"/>)",
        R"(<text:p text:style-name="P6"><text:span text:style-name="T)"},
       {}},
      {"a list item made a numbered one is in a list of ours",
       [](document::DocxDocument& d) {
         // The list kind and the paragraph style change together, as the two agree in a paragraph
         // of the model that is a numbered item.
         auto& p = std::get<DocxParagraph>(d.blocks[3]);
         p.style = "ordered";
         p.list_kind = "ordered";
       },
       {R"(<text:list text:style-name="L_Numbered"><text:list-item><text:p text:style-name="Standard">Voce</text:p>)"},
       {R"(<text:list text:style-name="WWNum1">)"}},
      {"a page made landscape: the first page, on the same layout, takes ours",
       [](document::DocxDocument& d) { d.page_setup.orientation = "landscape"; },
       {R"(style:name="First_20_Page" style:display-name="First Page" style:page-layout-name="Page")",
        R"(style:name="Second" style:page-layout-name="pm2")"},
       {R"(style:page-layout-name="pm1")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = parse_odt_bytes(sections_odt(), "sezioni.odt");
    ASSERT_TRUE(doc.has_value());
    // The edits index blocks without checking, so the count is confirmed first.
    ASSERT_EQ(doc->blocks.size(), 7u);
    c.edit(*doc);
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    const std::string both = w.styles + w.content;
    for (std::string_view piece : c.present)
      EXPECT_NE(both.find(piece), std::string::npos) << piece << "\n" << both;
    for (std::string_view piece : c.absent) EXPECT_EQ(both.find(piece), std::string::npos) << piece;
    // The table's comment is written once, wherever it goes.
    const size_t comment = both.find("Nota in tabella");
    // Passes when the comment is missing or appears once. Missing is right for the case that gives
    // it new text; a second copy would mean it was written both in the kept table and from the
    // model's list.
    EXPECT_TRUE(comment == std::string::npos ||
                both.find("Nota in tabella", comment + 1) == std::string::npos)
        << both;
  }
}

TEST(OdtKept, KeptTextThatIsNoElementIsLeftOut) {
  // Broken in two ways: it closes an element it never opened and leaves another open. Put into a
  // part as it stands, it would end the master page early and make the whole part unreadable. The
  // test puts it into the slots where a kept piece may travel.
  const std::string bad = "<style:header/></style:master-page><x>";
  document::DocxExportPayload payload;
  payload.title = "T";
  payload.author = "A";
  payload.footer_text = "Piede";
  DocxImage image{"data:image/png;base64," + base64_encode(tiny_png()),
                  "F",
                  200,
                  std::nullopt,
                  std::nullopt,
                  KeptForm{{}, {{"draw:frame", bad}}}};
  document::DocxRun mark;
  mark.kept = KeptForm{{}, {{"text:bookmark-start", bad}}};
  document::DocxRun styled = run("testo");
  styled.kept = KeptForm{{}, {{"style:style", bad}, {"text:page-number", bad}}};
  // The paragraph is used twice, on both sides of a page break, so its damaged pieces are met on
  // two occasions. The mark has no text at all, so nothing of it should be left once its kept form
  // is refused.
  document::DocxParagraph paragraph{.style = "normal", .align = "left", .runs = {mark, styled}};
  paragraph.kept = KeptForm{{}, {{"text:p", bad}, {"style:style", bad}}};
  document::DocxTable table{.rows = {{"a"}}};
  table.kept = KeptForm{{}, {{"table:table", bad}, {"office:automatic-styles", bad}}};
  // Well-formed, but no style: nothing of it goes among the styles either.
  document::DocxTable drawn{.rows = {{"b"}}};
  // The table itself is fit to be written as kept, but the piece handed over as its styles is some
  // other element. Being well-formed is thus not enough: the kind of element has to be right as
  // well.
  drawn.kept = KeptForm{
      {},
      {{"table:table",
        R"(<table:table table:name="K"><table:table-row><table:table-cell><text:p>b</text:p></table:table-cell></table:table-row></table:table>)"},
       {"office:automatic-styles", "<office:body/>"}}};
  payload.blocks = {image, paragraph, table, document::DocxPageBreak{}, paragraph, drawn};
  payload.page_setup = document::DocxPageSetup{};
  payload.page_setup->kept = KeptForm{{},
                                      {{"style:master-page", bad},
                                       {"office:styles", bad},
                                       {"style:page-layout", bad},
                                       {"office:master-styles", bad}}};
  payload.kept =
      KeptForm{{}, {{"office:font-face-decls", bad}, {"office:styles", "<office:body/>"}}};
  const WrittenOdt w = write_odt(payload);
  expect_well_formed(w);
  for (const std::string* part : {&w.styles, &w.content})
    EXPECT_EQ(part->find(bad), std::string::npos);
  // What falls away is the kept form, not the content. The footer, the run's text and the page
  // break are written from the model, the first table under our name Table1, and the last one as
  // kept under its own name K.
  EXPECT_NE(w.styles.find("Piede"), std::string::npos);
  EXPECT_NE(w.content.find(">testo<"), std::string::npos);
  EXPECT_NE(w.content.find("PageBreak\"/>"), std::string::npos);
  EXPECT_NE(w.content.find("<table:table table:name=\"Table1\">"), std::string::npos);
  EXPECT_NE(w.content.find("<table:table table:name=\"K\">"), std::string::npos);
  EXPECT_EQ((w.styles + w.content).find("<office:body/>"), std::string::npos);
}

TEST(OdtKept, OurOwnDocumentsKeepNothing) {
  document::DocxExportPayload payload;
  payload.title = "T";
  payload.author = "A";
  payload.footer_text = "Piede";
  // These widths have to come back exactly although the file holds centimetres with two decimals:
  // 83 pixels are written as 2.20cm, which is 83.1 pixels, and rounded they are 83 again. A width
  // that came back changed would make the picture look like one of another program, to be kept as
  // written.
  for (uint32_t width : {80u, 81u, 83u, 300u, 639u}) {
    payload.blocks.push_back(DocxImage{"data:image/png;base64," + base64_encode(tiny_png()), "F",
                                       width, std::nullopt, std::nullopt, std::nullopt});
  }
  // Paragraphs and runs of every format, a table, a page break: what our
  // writer makes of them it would make again.
  document::DocxRun sized = run("grande", true);
  sized.font_size = 14;
  sized.font_family = "Arial";
  sized.color = "#C00000";
  payload.blocks.push_back(
      document::DocxParagraph{.style = "h2", .align = "center", .runs = {run("Titolo"), sized}});
  payload.blocks.push_back(document::DocxParagraph{.style = "normal",
                                                   .align = "justify",
                                                   .indent_level = 2,
                                                   .runs = {run("rientrato", false, true)}});
  payload.blocks.push_back(document::DocxPageBreak{});
  payload.blocks.push_back(
      document::DocxTable{.rows = {{"a", "b"}, {"c", ""}}, .has_header = true});
  auto doc = parse_odt_bytes(build_odt_bytes(payload).value_or(""), "t.odt");
  ASSERT_TRUE(doc.has_value());
  // The JSON of the whole document is searched, which covers blocks, runs, tables and page setup
  // at once. A kept piece here would mean that the reader did not recognise our own writer's
  // output, and each save would carry needless copies.
  EXPECT_EQ(json::to_json(*doc).find("\"kept\""), std::string::npos) << json::to_json(*doc);
  // Each picture back at its width, of no height of its own.
  for (size_t i = 0; i < 5; ++i) {
    // No height is set because each frame has the usual proportions of the writer, so the height
    // says nothing the width does not.
    const auto& image = std::get<DocxImage>(doc->blocks[i]);
    EXPECT_EQ(image.width_px, std::get<DocxImage>(payload.blocks[i]).width_px);
    EXPECT_FALSE(image.height_px.has_value()) << image.width_px;
  }
}

// A reference only a DTD declares is the one thing left out of its text; the
// paragraph, the cell and the note keep the rest, and the read says so.
TEST(OdtReader, UnexpandedReferenceCostsOnlyItself) {
  // The reference stands in a paragraph, in a table cell and in a footnote, three places that
  // collect their text along different ways.
  std::string content = odt_content(
      "<text:p>Prima &e; dopo</text:p>"
      "<table:table><table:table-row><table:table-cell><text:p>cella &e;</text:p>"
      "</table:table-cell></table:table-row></table:table>"
      "<text:p>Nota<text:note text:id=\"n1\" text:note-class=\"footnote\"><text:note-citation>1"
      "</text:note-citation><text:note-body><text:p>testo &e; della nota</text:p></text:note-body>"
      "</text:note></text:p>");
  // The declaration goes directly before the root element, after the XML declaration, the one
  // place where a DTD may stand.
  const size_t root = content.find("<office:document-content");
  content.insert(root, "<!DOCTYPE office:document-content [<!ENTITY e \"x\">]>");
  const std::string bytes = make_zip({{"content.xml", content}});
  // The collector is not passed to the reader. It has to exist before the call for the notes of
  // that read to end up in it.
  ReadNotes notes;
  auto doc = parse_odt_bytes(bytes, "dtd.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The spaces on both sides of the dropped reference stay, hence the two in a row. In the cell
  // the space before it is trimmed, as it now ends the text.
  const std::string s = summarize(doc->blocks);
  EXPECT_NE(s.find("p:normal/0/-|Prima  dopo"), std::string::npos) << s;
  EXPECT_NE(s.find("t:[cella]"), std::string::npos) << s;
  ASSERT_EQ(doc->comments.size(), 1u);
  EXPECT_EQ(doc->comments[0].text, "testo  della nota");
  // Three references to the same entity make one note, so a document full of them does not flood
  // the user.
  ASSERT_EQ(notes.notes().size(), 1u);
  EXPECT_NE(notes.notes()[0].find("content.xml: riferimento &e; non espanso"), std::string::npos)
      << notes.notes()[0];
}

// A frame whose picture the package lacks goes with it, since a save names
// only parts it carries; the read says which part, once. One whose part is
// there says nothing.
TEST(OdtReader, FramesOfMissingPicturesAreNamed) {
  struct Case {
    const char* label;
    const char* body;
    const char* shown;  // in the summary of the blocks read
    const char* named;  // in the one note, or "" for none
  };
  // The same lack in two places, inside a paragraph and at body level, because frames are read
  // there by different ways. In the third case the part is present and no note is expected.
  const Case cases[] = {
      {"among words",
       "<text:p>prima<draw:frame draw:name=\"F1\" text:anchor-type=\"as-char\"><draw:image "
       "xlink:href=\"Pictures/assente.png\"/></draw:frame>dopo</text:p>",
       "p:normal/0/-|prima|dopo", "\"Pictures/assente.png\""},
      {"on the page",
       "<draw:frame draw:name=\"F2\" text:anchor-type=\"page\" text:anchor-page-number=\"1\">"
       "<draw:image xlink:href=\"Pictures/via.png\"/></draw:frame><text:p>testo</text:p>",
       "testo", "\"Pictures/via.png\""},
      {"part present",
       "<text:p>prima<draw:frame draw:name=\"F3\" text:anchor-type=\"as-char\"><draw:image "
       "xlink:href=\"Pictures/a.png\"/></draw:frame>dopo</text:p>",
       "prima", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A new collector for each case, so the counts below concern one read. It is declared before
    // the read for the same reason as in the test above.
    ReadNotes notes;
    auto doc = read_body(c.body, "", {{"Pictures/a.png", tiny_png()}});
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const std::string s = summarize(doc->blocks);
    EXPECT_NE(s.find(c.shown), std::string::npos) << s;
    if (std::string_view(c.named).empty()) {
      EXPECT_TRUE(notes.notes().empty()) << notes.notes()[0];
      continue;
    }
    ASSERT_EQ(notes.notes().size(), 1u);
    EXPECT_NE(notes.notes()[0].find(c.named), std::string::npos) << notes.notes()[0];
    EXPECT_NE(notes.notes()[0].find("riquadro tralasciato"), std::string::npos);
  }
}

// The start of a styles part that binds what a header with drawings uses.
constexpr std::string_view kDrawnStylesRoot =
    R"(<?xml version="1.0" encoding="UTF-8"?><office:document-styles )"
    R"(xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
    R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
    R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:xlink="http://www.w3.org/1999/xlink" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
    R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">)";

// A header picture of another program: its frame names the picture as that
// program stored it, and the header declares the namespaces it needs.
std::string header_picture_styles(std::string_view picture) {
  // The header uses draw, svg and xlink, but these are bound on the root of the part and not on
  // the header. The link beside the picture has an xlink:href too, so a save that renames picture
  // parts must not mistake it for one.
  return std::string(kDrawnStylesRoot) +
         R"(<office:automatic-styles><style:page-layout style:name="pm1"><style:page-layout-properties )"
         R"(fo:page-width="21.001cm" fo:page-height="29.7cm" fo:margin-left="2cm"/></style:page-layout>)"
         R"(</office:automatic-styles><office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">)"
         R"(<style:header><text:p><draw:frame draw:name="Logo" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.5in">)"
         R"(<draw:image xlink:href=")" +
         std::string(picture) +
         R"(" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)"
         R"( Ufficio <text:a xlink:href="https://example.org/">Studi</text:a></text:p></style:header>)"
         R"(</style:master-page></office:master-styles></office:document-styles>)";
}

// The header's picture is stored under the writer's own name and named so,
// the header declares only what styles.xml does not, and a header naming a
// picture the package lacks leaves the frame's picture out: every name in
// the saved part names a part of the saved package.
TEST(OdtKept, HeaderPicturesAreCarriedUnderTheWritersName) {
  // The header names the picture with "./" in front while the package holds it without. The two
  // have to be recognised as the same part.
  const std::string picture = "Pictures/10000000000000040000000400ABCDEF.png";
  const std::string source = make_zip({{"content.xml", odt_content("<text:p>Corpo</text:p>")},
                                       {"styles.xml", header_picture_styles("./" + picture)},
                                       {picture, tiny_png()}});
  auto doc = parse_odt_bytes(source, "logo.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The picture adds nothing to the text, and the space after it stays, so the line begins with a
  // space. An edit that starts from this text has to keep it in mind.
  EXPECT_EQ(doc->header_text, " Ufficio Studi");
  auto saved = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string styles = entry_text(*saved, "styles.xml");
  // Three prefixes are declared on the header and no more: office, style, text and fo are bound by
  // the root the writer gives the part.
  EXPECT_NE(
      styles.find(
          R"(<style:header xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink">)"),
      std::string::npos)
      << styles;
  // The name the other program used must be gone from the part altogether, as no entry of that
  // name is in the package. The loop over the entry names further down checks the other half.
  EXPECT_EQ(styles.find(picture), std::string::npos) << styles;
  EXPECT_NE(styles.find(R"(<draw:image xlink:href="Pictures/page_image1.png" )"), std::string::npos)
      << styles;
  EXPECT_NE(styles.find(R"(<text:a xlink:href="https://example.org/">Studi</text:a>)"),
            std::string::npos)
      << "a link is no part";
  EXPECT_EQ(entry_text(*saved, "Pictures/page_image1.png"), tiny_png());
  EXPECT_NE(
      entry_text(*saved, "META-INF/manifest.xml")
          .find(R"(manifest:full-path="Pictures/page_image1.png" manifest:media-type="image/png")"),
      std::string::npos);
  for (const std::string& name : entry_names(*saved)) EXPECT_NE(name, picture);

  // Saved again, the same bytes: the picture travels with the page style.
  auto again = parse_odt_bytes(*saved, "logo.odt");
  ASSERT_TRUE(again.has_value()) << again.error();
  auto twice = build_odt_bytes(document::payload_from_document(*again));
  ASSERT_TRUE(twice.has_value());
  // The picture has the writer's name already and keeps it. A name built on the earlier one would
  // make the part differ from one save to the next.
  EXPECT_EQ(entry_text(*twice, "styles.xml"), styles);
  EXPECT_EQ(entry_text(*twice, "Pictures/page_image1.png"), tiny_png());

  // The picture the header names is not in the package: no name dangles.
  const std::string missing = make_zip({{"content.xml", odt_content("<text:p>Corpo</text:p>")},
                                        {"styles.xml", header_picture_styles(picture)}});
  auto lacking = parse_odt_bytes(missing, "logo.odt");
  ASSERT_TRUE(lacking.has_value()) << lacking.error();
  auto lacking_saved = build_odt_bytes(document::payload_from_document(*lacking));
  ASSERT_TRUE(lacking_saved.has_value());
  const std::string lacking_styles = entry_text(*lacking_saved, "styles.xml");
  // Without the part the image element goes and the frame around it stays, so the header keeps its
  // structure while nothing points to a missing entry.
  EXPECT_EQ(lacking_styles.find("draw:image"), std::string::npos) << lacking_styles;
  EXPECT_NE(lacking_styles.find("<draw:frame draw:name=\"Logo\""), std::string::npos)
      << lacking_styles;

  // A header whose text the user changed keeps its picture, carried.
  doc->header_text = "Nuova intestazione";
  auto changed = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(changed.has_value()) << changed.error();
  const std::string changed_styles = entry_text(*changed, "styles.xml");
  EXPECT_NE(
      changed_styles.find(
          R"(<style:header xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" xmlns:xlink="http://www.w3.org/1999/xlink"><text:p><draw:frame draw:name="Logo")"),
      std::string::npos)
      << changed_styles;
  // Its link, whose words are gone, with them.
  EXPECT_NE(changed_styles.find(R"(</draw:frame>Nuova intestazione</text:p>)"), std::string::npos)
      << changed_styles;
  EXPECT_EQ(changed_styles.find("<text:a "), std::string::npos) << changed_styles;
  EXPECT_NE(changed_styles.find(R"(<draw:image xlink:href="Pictures/page_image1.png" )"),
            std::string::npos)
      << changed_styles;
  EXPECT_EQ(entry_text(*changed, "Pictures/page_image1.png"), tiny_png());
}

// A styles part whose page style has `header` (its paragraphs) as its
// header, with a picture beside it.
std::string running_line_styles(std::string_view header) {
  // Puts a header fragment into a styles part whose root binds the prefixes drawings and links
  // need. The page style names a layout that this part does not hold, so the cases turn on the
  // header alone.
  return std::string(kDrawnStylesRoot) +
         R"(<office:master-styles><style:master-page style:name="Standard" style:page-layout-name="pm1">)"
         R"(<style:header>)" +
         std::string(header) +
         R"(</style:header></style:master-page></office:master-styles></office:document-styles>)";
}

// A header line that holds a drawing or a link is the model's text (a text
// box's own paragraphs are not), and an edit of it changes its words inside
// the line as written: the drawings, links and spans stay where they stood,
// the lines not edited and those showing a field stay whole. A line added
// is a paragraph beside the lines as read, a line taken away goes but for
// its drawings; a link whose words are all gone goes, one holding more
// stays.
TEST(OdtKept, HeaderLinesWithDrawingsAndLinksAreTextEditedInPlace) {
  // The drawings the cases use: a picture that counts as no text, and a text box whose own
  // paragraph must not be mistaken for a line of the header.
  constexpr std::string_view kPicture =
      R"(<draw:frame draw:name="Logo" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.5in">)"
      R"(<draw:image xlink:href="Pictures/logo.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)";
  constexpr std::string_view kBox =
      R"(<draw:frame draw:name="Box" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Riquadro</text:p></draw:text-box></draw:frame>)";
  const std::string linked =
      std::string("<text:p>") + std::string(kPicture) +
      R"( Ufficio <text:a xlink:href="https://example.org/">Studi</text:a></text:p>)";
  const std::string boxed =
      "<text:p>Sede " + std::string(kBox) + "centrale</text:p><text:p>Seconda riga</text:p>";
  // Two lines, of which the model shows the second only, because the first holds a page number. An
  // edit of the model's first line therefore belongs to the second paragraph of the file.
  const std::string fielded =
      R"(<text:p>Pagina <text:page-number>1</text:page-number></text:p>)"
      R"(<text:p><text:span text:style-name="T1">Bilancio</text:span> 2026</text:p>)";
  // The header as in the file, the text the model shows, the text after the edit, and the pieces
  // the saved header must show in this order.
  struct Case {
    const char* what;
    std::string header;
    std::string read;
    std::string edited;
    std::vector<std::string> written;  // pieces of the saved header, in order
  };
  // The edit is found by comparing old and new text: what both begin and end with stays, and marks
  // inside the changed stretch keep their distance from its start. "Voce 1234 fine" becoming "Voce
  // 9876 fine" changes four characters; the bookmark stood two into them and ends up between 98
  // and 76. In "Ricavi 212 milioni" the picture stood three into the stretch and so follows 315.
  const Case cases[] = {
      {"a word of the link changes inside the link",
       linked,
       " Ufficio Studi",
       " Ufficio Ricerche",
       {"<text:p><draw:frame draw:name=\"Logo\"", "</draw:frame> Ufficio <text:a ",
        R"(xlink:href="https://example.org/">Ricerche</text:a></text:p>)"}},
      {"words before the line's text follow its picture",
       linked,
       " Ufficio Studi",
       "Il nostro Ufficio Studi",
       {"</draw:frame>Il nostro Ufficio <text:a ", R"(">Studi</text:a></text:p>)"}},
      {"a text box keeps its place and its own text",
       boxed,
       "Sede centrale\nSeconda riga",
       "Sede nord\nSeconda riga",
       {"<text:p>Sede <draw:frame draw:name=\"Box\"",
        "<text:p>Riquadro</text:p></draw:text-box></draw:frame>nord</text:p>",
        "<text:p>Seconda riga</text:p>"}},
      {"a line showing a field stays whole",
       fielded,
       "Bilancio 2026",
       "Bilancio 2027",
       {"<text:p>Pagina <text:page-number>1</text:page-number></text:p>",
        R"(<text:p><text:span text:style-name="T1">Bilancio</text:span> 2027</text:p>)"}},
      {"a new line is a paragraph of its own, the drawings where they stood",
       linked,
       " Ufficio Studi",
       "Uno\nDue",
       {"<text:p><draw:frame", "</draw:frame>Uno</text:p><text:p>Due</text:p>"}},
      {"a picture among the changed words stays as far into them as it stood",
       "<text:p>Ricavi 212" + std::string(kPicture) + " milioni</text:p>",
       "Ricavi 212 milioni",
       "Ricavi 315 miliardi",
       {"<text:p>Ricavi 315<draw:frame draw:name=\"Logo\"", "</draw:frame> miliardi</text:p>"}},
      {"a picture after a span's end among the changed words stays at its offset",
       R"(<text:p>Ricavi <text:span text:style-name="T1">21</text:span>2)" + std::string(kPicture) +
           " milioni</text:p>",
       "Ricavi 212 milioni",
       "Ricavi 315 miliardi",
       {R"(<text:p>Ricavi <text:span text:style-name="T1">315</text:span><draw:frame draw:name="Logo")",
        "</draw:frame> miliardi</text:p>"}},
      {"a picture after a link's start among the changed words stays at its offset",
       R"(<text:p>Ricavi 21<text:a xlink:href="https://example.org/">2</text:a>)" +
           std::string(kPicture) + " milioni</text:p>",
       "Ricavi 212 milioni",
       "Ricavi 315 miliardi",
       {R"(<text:p>Ricavi 315<draw:frame draw:name="Logo")", "</draw:frame> miliardi</text:p>"}},
      {"a bookmark among the changed words stays as far into them as it stood",
       R"(<text:p>Voce 12<text:bookmark text:name="b2"/>34 fine</text:p>)",
       "Voce 1234 fine",
       "Voce 9876 fine",
       {R"(<text:p>Voce 98<text:bookmark text:name="b2"/>76 fine</text:p>)"}},
      {"a link whose words are all deleted goes",
       linked,
       " Ufficio Studi",
       " Ufficio",
       {"</draw:frame> Ufficio</text:p>"}},
      {"a link holding a bookmark stays when its words go",
       R"(<text:p>Vedi <text:a xlink:href="https://example.org/"><text:bookmark text:name="b1"/>sito</text:a></text:p>)",
       "Vedi sito",
       "Vedi",
       {R"(<text:p>Vedi<text:a xlink:href="https://example.org/"><text:bookmark text:name="b1"/></text:a></text:p>)"}},
      {"a line added between two keeps each line's drawings where they stood",
       boxed,
       "Sede centrale\nSeconda riga",
       "Sede centrale\nNuova riga\nSeconda riga",
       {"<text:p>Sede <draw:frame draw:name=\"Box\"",
        "</draw:frame>centrale</text:p><text:p>Nuova riga</text:p><text:p>Seconda riga</text:p>"}},
      {"a line taken away keeps its drawing",
       boxed,
       "Sede centrale\nSeconda riga",
       "Seconda riga",
       {"<text:p><draw:frame draw:name=\"Box\"",
        "</draw:frame></text:p><text:p>Seconda riga</text:p></style:header>"}},
      {"a line taken away goes with its words",
       boxed,
       "Sede centrale\nSeconda riga",
       "Sede centrale",
       {"<text:p>Sede <draw:frame draw:name=\"Box\"",
        "</draw:frame>centrale</text:p></style:header>"}},
      {"a line added takes its neighbour's style, not its id",
       R"(<text:p text:style-name="Header" xml:id="id1">Prima</text:p>)",
       "Prima",
       "Prima\nSeconda",
       {R"(<text:p text:style-name="Header" xml:id="id1">Prima</text:p><text:p text:style-name="Header">Seconda</text:p>)"}},
      {"a line holding a line break has its words changed beside the break",
       "<text:p>" + std::string(kPicture) +
           "Ditta Rossi<text:line-break/>Via Roma 1</text:p><text:p>Seconda riga</text:p>",
       "Ditta Rossi\nVia Roma 1\nSeconda riga",
       "Ditta Rossi\nVia Verdi 1\nSeconda riga",
       {"</draw:frame>Ditta Rossi<text:line-break/>Via Verdi 1</text:p><text:p>Seconda "
        "riga</text:p>"}},
      {"words changed over a line break keep the break",
       "<text:p>" + std::string(kPicture) + "Ditta Rossi<text:line-break/>Via Roma 1</text:p>",
       "Ditta Rossi\nVia Roma 1",
       "Ditta Bianchi\nVia Verdi 2",
       {"</draw:frame>Ditta Bianchi<text:line-break/>Via Verdi 2</text:p>"}},
      {"the line after a line holding a break changes in place",
       "<text:p>A<text:line-break/>B</text:p><text:p>" + std::string(kPicture) +
           "Seconda riga</text:p>",
       "A\nB\nSeconda riga",
       "A\nB\nTerza riga",
       {"<text:p>A<text:line-break/>B</text:p><text:p><draw:frame",
        "</draw:frame>Terza riga</text:p>"}},
      {"words changed over a tab keep the tab",
       "<text:p>" + std::string(kPicture) + "Voce<text:tab/>12</text:p>",
       "Voce\t12",
       "Costo\t15",
       {"</draw:frame>Costo<text:tab/>15</text:p>"}},
      {"a line added beside a line holding a break keeps the text",
       "<text:p>A<text:line-break/>B</text:p>",
       "A\nB",
       "A\nB\nC",
       {}},
      {"a line changed and one added beside a field line",
       fielded,
       "Bilancio 2026",
       "Bilancio 2027\nConsuntivo",
       {"<text:p>Pagina <text:page-number>1</text:page-number></text:p>",
        R"(<text:p><text:span text:style-name="T1">Bilancio</text:span> 2027</text:p><text:p>Consuntivo</text:p>)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string source = make_zip({{"content.xml", odt_content("<text:p>Corpo</text:p>")},
                                         {"styles.xml", running_line_styles(c.header)},
                                         {"Pictures/logo.png", tiny_png()}});
    auto doc = parse_odt_bytes(source, "header.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->header_text, c.read);
    // The edit replaces the model's whole header text, as the program's editor would hand it over;
    // nothing tells the writer which words were touched.
    doc->header_text = c.edited;
    auto saved = build_odt_bytes(document::payload_from_document(*doc));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string styles = entry_text(*saved, "styles.xml");
    // Each search starts where the last piece ended, so the pieces must follow one another without
    // overlapping. A piece present but in the wrong place fails.
    size_t at = 0;
    for (const std::string& piece : c.written) {
      const size_t found = styles.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\n" << styles;
      at = found + piece.size();
    }
    auto again = parse_odt_bytes(*saved, "header.odt");
    ASSERT_TRUE(again.has_value()) << again.error();
    // The text read back must equal the text the user typed, whatever form was chosen for it. For
    // the case that lists no pieces this is the whole check.
    EXPECT_EQ(again->header_text, c.edited);
  }
}

// Tracked changes of an ODT stay as written: the regions beside the body,
// the marks among the runs where they stood, also in a paragraph the user
// changed elsewhere. A deletion that crossed from another format is written
// as accepted: its text is not the paragraph's.
TEST(OdtKept, TrackedChangesStayAsWrittenAndCrossAccepted) {
  // One region holds deleted words in full, the other marks an insertion and has none. Neither is
  // body text, yet both must be written back, since the marks in the paragraph refer to them by
  // id.
  constexpr std::string_view kRegions =
      R"(<text:tracked-changes text:track-changes="true"><text:changed-region xml:id="ct1" text:id="ct1"><text:deletion>)"
      R"(<office:change-info><dc:creator>Anna</dc:creator><dc:date>2026-03-01T10:00:00</dc:date></office:change-info>)"
      R"(<text:p>rejected</text:p></text:deletion></text:changed-region><text:changed-region xml:id="ct2" text:id="ct2">)"
      R"(<text:insertion><office:change-info><dc:creator>Anna</dc:creator><dc:date>2026-03-01T10:00:00</dc:date>)"
      R"(</office:change-info></text:insertion></text:changed-region></text:tracked-changes>)";
  const std::string body =
      std::string(kRegions) +
      R"(<text:p>The board <text:change text:change-id="ct1"/><text:change-start text:change-id="ct2"/>approved<text:change-end text:change-id="ct2"/> the budget.</text:p>)"
      R"(<text:p>Second paragraph.</text:p>)";
  std::string content = odt_content(body);
  // Binds the dc prefix on the root of the content part, which the change information uses. The
  // insertion point is directly before the first namespace declaration, so the root's tag stays
  // valid.
  content.insert(content.find("xmlns:office="), "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" ");
  auto doc = parse_odt_bytes(make_zip({{"content.xml", content}}), "changes.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const std::string s = summarize(doc->blocks);
  // Each mark is a run without text, which the summary shows as adjoining bars: two marks before
  // "approved" and one after it. The words of the deletion are in no run.
  EXPECT_NE(s.find("p:normal/0/-|The board |||approved|| the budget."), std::string::npos) << s;
  EXPECT_EQ(s.find("rejected"), std::string::npos) << s;

  const std::string marks =
      R"(The board <text:change text:change-id="ct1"/><text:change-start text:change-id="ct2"/>approved<text:change-end text:change-id="ct2"/> the budget.)";
  const std::string untouched = write_odt(document::payload_from_document(*doc)).content;
  EXPECT_NE(untouched.find(kRegions), std::string::npos) << untouched;
  // The regions have to stand before the paragraphs that refer to them, at the head of the body.
  EXPECT_LT(untouched.find(kRegions), untouched.find("The board")) << untouched;
  EXPECT_NE(untouched.find(marks), std::string::npos) << untouched;
  document::DocxDocument edited = *doc;
  // The edit is in the second paragraph, so the marks of the first must survive a save that writes
  // part of the body anew.
  std::get<document::DocxParagraph>(edited.blocks[1]).runs[0].text = "Changed.";
  const std::string changed = write_odt(document::payload_from_document(edited)).content;
  EXPECT_NE(changed.find(kRegions), std::string::npos) << changed;
  EXPECT_NE(changed.find(marks), std::string::npos) << changed;
  EXPECT_NE(changed.find("Changed."), std::string::npos) << changed;

  // From a DOCX: "rejected" deleted, "approved" inserted.
  document::DocxRun deleted = run("rejected");
  // The revision is a property of the run here, with no kept XML behind it. The writer has no
  // regions to put it in, so it writes the result of accepting both changes.
  deleted.revision = "deletion";
  document::DocxRun inserted = run("approved");
  inserted.revision = "insertion";
  document::DocxExportPayload crossed;
  crossed.blocks = {para("normal", {run("The board "), deleted, inserted, run(" the budget.")})};
  const std::string accepted = write_odt(crossed).content;
  EXPECT_EQ(accepted.find("rejected"), std::string::npos) << accepted;
  EXPECT_NE(accepted.find("The board approved the budget."), std::string::npos) << accepted;
}

// A footnote in the middle of a paragraph is written back there, also once
// the paragraph's text changed; one at the end stays at the end.
TEST(OdtKept, FootnoteMarksStayWhereTheyStood) {
  const std::string body =
      R"(<text:p>Headcount is 212<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation>)"
      R"(<text:note-body><text:p>Fonte</text:p></text:note-body></text:note> on page 1.<text:note text:id="ftn2" text:note-class="footnote">)"
      R"(<text:note-citation>2</text:note-citation><text:note-body><text:p>Fine</text:p></text:note-body></text:note></text:p>)";
  auto doc = read_body(body);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The footnotes are listed by paragraph and split the text into two runs, but they are no runs
  // themselves. Their places in the text have to be known by other means, which the rest of the
  // test checks.
  EXPECT_EQ(summarize(doc->blocks), "p:normal/0/-|Headcount is 212| on page 1. fn=fn-1,fn-2");
  auto& p = std::get<document::DocxParagraph>(doc->blocks[0]);
  // Changes the text that follows the first note and precedes the second. The first must stay
  // directly after "212" and the second move along with the end of the paragraph.
  p.runs[1].text = " in all.";
  const std::string content = write_odt(document::payload_from_document(*doc)).content;
  EXPECT_NE(content.find("Headcount is 212<text:note text:id=\"ftn1\""), std::string::npos)
      << content;
  EXPECT_NE(content.find("</text:note> in all.<text:note text:id=\"ftn2\""), std::string::npos)
      << content;
}

// A two-column section and a table of contents hold paragraphs the model
// reads; they are written back around them, the section's style with them,
// and stay balanced when the user removes the paragraph that opened one.
TEST(OdtKept, SectionsAndContentsStayAroundTheirBlocks) {
  // The section names this style, and the style holds the two columns. If the section were written
  // without it, the name would point to nothing and the text would run in one column.
  constexpr std::string_view kSectionStyle =
      R"(<style:style style:name="Sect1" style:family="section"><style:section-properties><style:columns fo:column-count="2" fo:column-gap="0.5cm"/></style:section-properties></style:style>)";
  constexpr std::string_view kSource =
      R"(<text:table-of-content-source text:outline-level="2"><text:index-title-template>Indice</text:index-title-template></text:table-of-content-source>)";
  // The table of contents nests deeper than the section: a source, an index body and a title with
  // a paragraph of its own. In the model only the paragraphs are left, so the opening and closing
  // tags have to travel with the blocks they stand around.
  const std::string body =
      R"(<text:table-of-content text:name="Indice1">)" + std::string(kSource) +
      R"(<text:index-body><text:index-title text:name="Indice1_Head"><text:p>Indice</text:p></text:index-title>)"
      R"(<text:p><text:a xlink:type="simple" xlink:href="#uno">Uno</text:a></text:p></text:index-body></text:table-of-content>)"
      R"(<text:p>Prima</text:p>)"
      R"(<text:section text:style-name="Sect1" text:name="Colonne"><text:p>Sinistra</text:p><text:p>Destra</text:p></text:section>)"
      R"(<text:p>Dopo</text:p>)";
  auto doc = read_body(body, kSectionStyle);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(summarize(doc->blocks),
            "p:normal/0/-|Indice || p:normal/0/-|Uno || p:normal/0/-|Prima || "
            "p:normal/0/-|Sinistra || p:normal/0/-|Destra || p:normal/0/-|Dopo");
  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  expect_well_formed(w);
  const std::string& content = w.content;
  EXPECT_NE(content.find(kSectionStyle), std::string::npos) << content;
  for (std::string_view piece :
       {std::string_view(R"(<text:table-of-content text:name="Indice1">)"), kSource,
        std::string_view(R"(<text:index-body><text:index-title text:name="Indice1_Head">)"),
        std::string_view(R"(</text:index-title>)"),
        std::string_view(R"(</text:index-body></text:table-of-content>)"),
        std::string_view(R"(<text:section text:style-name="Sect1" text:name="Colonne">)"),
        std::string_view(R"(xlink:href="#uno">Uno</text:a>)")}) {
    EXPECT_NE(content.find(piece), std::string::npos) << piece << "\n" << content;
  }
  // The three comparisons place the section's borders: it opens before its first paragraph, closes
  // after its last one and does not swallow the paragraph that follows.
  EXPECT_LT(content.find("Colonne"), content.find("Sinistra"));
  EXPECT_LT(content.find("Destra"), content.find("</text:section>"));
  EXPECT_LT(content.find("</text:section>"), content.find("Dopo"));

  // The paragraph that opened the section removed: the section's end goes too.
  document::DocxDocument edited = *doc;
  // Block 3 is "Sinistra", the first paragraph of the section. The opening goes with it, so the
  // closing that belongs to "Destra" must be dropped, or the part would end with an unmatched tag.
  // "Destra" itself stays, now outside a section.
  edited.blocks.erase(edited.blocks.begin() + 3);
  const WrittenOdt after = write_odt(document::payload_from_document(edited));
  expect_well_formed(after);
  EXPECT_EQ(after.content.find("</text:section>"), std::string::npos) << after.content;
  EXPECT_NE(after.content.find("Destra"), std::string::npos);
}

// A styles part of no page style still holds the document's named styles,
// default styles and font faces: a save keeps them, with or without a
// master page beside them.
TEST(OdtKept, NamedStylesStayWithoutAPageStyle) {
  constexpr std::string_view kFrame =
      R"(<style:style style:name="Frame" style:family="graphic"><style:graphic-properties )"
      R"(fo:margin-left="0.201cm" style:wrap="parallel"/></style:style>)";
  constexpr std::string_view kBody =
      R"(<style:style style:name="Corpo" style:family="paragraph"><style:text-properties )"
      R"(fo:font-size="13pt"/></style:style>)";
  constexpr std::string_view kFace = R"(<style:font-face style:name="Gentium"/>)";
  // Once without any master page and once with one that names no layout. In the first case there
  // is no page style to carry the other styles along, so they need a way of their own through the
  // payload.
  for (std::string_view masters :
       {"", R"(<office:master-styles><style:master-page style:name="Standard"/>)"
            "</office:master-styles>"}) {
    SCOPED_TRACE(masters);
    const std::string styles_xml =
        R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">)"
        "<office:font-face-decls>" +
        std::string(kFace) + "</office:font-face-decls><office:styles>" + std::string(kFrame) +
        std::string(kBody) + "</office:styles>" + std::string(masters) +
        "</office:document-styles>";
    auto doc = read_body(R"(<text:p text:style-name="Corpo">Testo</text:p>)", "",
                         {{"styles.xml", styles_xml}});
    ASSERT_TRUE(doc.has_value()) << doc.error();
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    for (std::string_view kept : {kFrame, kBody, kFace})
      EXPECT_NE(w.styles.find(kept), std::string::npos) << kept << "\n" << w.styles;
  }
}

// An automatic paragraph style that sets only what the model holds (the
// alignment) on a named style of the file's own keeps that parent through a
// save; one on our own named style is ours, written as before.
TEST(OdtKept, AutomaticStylesKeepTheFilesNamedParent) {
  // The named style Corpo belongs to the file and sets a font size the automatic style P1 does not
  // repeat. Losing the parent would therefore change the look of the text although its alignment
  // survived.
  const std::string styles_xml =
      R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
      R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:styles>)"
      R"(<style:style style:name="Corpo" style:family="paragraph"><style:text-properties )"
      R"(fo:font-size="13pt"/></style:style></office:styles></office:document-styles>)";
  constexpr std::string_view kCentred =
      R"(<style:style style:name="P1" style:family="paragraph" style:parent-style-name="Corpo">)"
      R"(<style:paragraph-properties fo:text-align="center"/></style:style>)";
  // Two paragraphs that look the same to the model, both centred. They differ in the parent of
  // their automatic styles: a style of the file against Standard, which our writer uses too.
  auto doc = read_body(
      R"(<text:p text:style-name="P1">Centrato</text:p><text:p text:style-name="P2">Nostro</text:p>)",
      std::string(kCentred) +
          R"(<style:style style:name="P2" style:family="paragraph" style:parent-style-name="Standard">)"
          R"(<style:paragraph-properties fo:text-align="center"/></style:style>)",
      {{"styles.xml", styles_xml}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const auto& centred = std::get<document::DocxParagraph>(doc->blocks.at(0));
  EXPECT_EQ(centred.align, "center");
  EXPECT_NE(kept_xml(centred.kept, "style:style"), nullptr) << "the parent stays with it";
  // Nothing is kept for the second paragraph because the writer would make the same style from the
  // model alone. Keeping it would be a needless copy.
  EXPECT_EQ(std::get<document::DocxParagraph>(doc->blocks.at(1)).kept, std::nullopt);
  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  expect_well_formed(w);
  EXPECT_NE(w.content.find(kCentred), std::string::npos) << w.content;
  EXPECT_NE(w.content.find(R"(<text:p text:style-name="P1">Centrato</text:p>)"), std::string::npos)
      << w.content;
}

// Where LibreOffice's last layout began each page (between paragraphs,
// inside one's words, at the start of a list item's words) stays where it
// stood: the model's text is as without it, a save writes each back at its
// place, an edit of the paragraph keeps it among the runs, and a paragraph
// the user removed takes its page's start with it.
TEST(OdtKept, SoftPageBreaksStayWhereTheyStood) {
  constexpr std::string_view kBreak = "<text:soft-page-break/>";
  // Counts the occurrences of a piece. The search moves on by one character each time, so even
  // overlapping occurrences would count.
  auto count = [](std::string_view xml, std::string_view piece) {
    size_t n = 0;
    for (size_t at = xml.find(piece); at != std::string_view::npos; at = xml.find(piece, at + 1))
      ++n;
    return n;
  };
  // Three places for a page's start: between two paragraphs, between the words of one, and in a
  // list item before its paragraph. The first and the last have no run around them where they
  // stand, so they must be attached to a paragraph that follows.
  const std::string body =
      R"(<text:p>Uno</text:p><text:soft-page-break/><text:p>Due</text:p>)"
      R"(<text:p>Tre<text:soft-page-break/> quattro</text:p>)"
      R"(<text:list><text:list-item><text:soft-page-break/><text:p>Voce</text:p></text:list-item>)"
      R"(</text:list><text:p>Fine</text:p>)";
  auto doc = read_body(body);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The same body with the marks taken out. Reading both and comparing statistics and HTML shows
  // that the marks add no word, paragraph or break to what the user sees.
  std::string plain = body;
  for (size_t at = plain.find(kBreak); at != std::string::npos; at = plain.find(kBreak))
    plain.erase(at, kBreak.size());
  auto without = read_body(plain);
  ASSERT_TRUE(without.has_value()) << without.error();
  EXPECT_EQ(document::compute_stats(doc->blocks, 0), document::compute_stats(without->blocks, 0));
  EXPECT_EQ(doc->html, without->html);

  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  expect_well_formed(w);
  const std::string& content = w.content;
  EXPECT_EQ(count(content, kBreak), 3u) << content;
  // The first mark must fall between the first two paragraphs. The one in the list item is written
  // inside the item's paragraph, directly before its word, which marks the same place.
  const size_t first = content.find(kBreak);
  EXPECT_LT(content.find(">Uno<"), first) << content;
  EXPECT_LT(first, content.find(">Due<")) << content;
  EXPECT_NE(content.find("Tre<text:soft-page-break/> quattro"), std::string::npos) << content;
  EXPECT_NE(content.find("<text:soft-page-break/>Voce"), std::string::npos) << content;

  // The words after a page's start changed: it stays before them.
  document::DocxDocument edited = *doc;
  // The paragraph reads as three runs: "Tre", the mark without text, and " quattro". The edit
  // takes the third, so the mark in the middle is not touched.
  auto& tre = std::get<document::DocxParagraph>(edited.blocks[2]);
  ASSERT_EQ(tre.runs.size(), 3u);
  tre.runs[2].text = " cinque";
  const WrittenOdt changed = write_odt(document::payload_from_document(edited));
  expect_well_formed(changed);
  EXPECT_NE(changed.content.find("Tre<text:soft-page-break/> cinque"), std::string::npos)
      << changed.content;
  EXPECT_EQ(count(changed.content, kBreak), 3u) << changed.content;

  // The paragraph a page started before removed: its page's start goes too.
  edited.blocks.erase(edited.blocks.begin() + 1);
  const WrittenOdt removed = write_odt(document::payload_from_document(edited));
  expect_well_formed(removed);
  EXPECT_EQ(count(removed.content, kBreak), 2u) << removed.content;
  EXPECT_LT(removed.content.find(">Uno<"), removed.content.find(kBreak));
}

// A drawing anchored to the page that stands just before a picture anchored
// to the page stays with that picture: a save keeps both, each once.
TEST(OdtKept, ADrawingBeforeAPictureOnThePageStaysWithIt) {
  // Both frames stand at body level, before any paragraph. The text box is no block of the model,
  // so it has to travel with the block that follows it, which here is a picture and not a
  // paragraph.
  const std::string box =
      R"(<draw:frame draw:name="Nota" text:anchor-type="page" text:anchor-page-number="1" )"
      R"(svg:x="2cm" svg:y="24cm" svg:width="4cm" svg:height="1cm"><draw:text-box><text:p>)"
      R"(Sulla pagina</text:p></draw:text-box></draw:frame>)";
  const std::string picture =
      R"(<draw:frame draw:name="Foto" text:anchor-type="page" text:anchor-page-number="1" )"
      R"(svg:x="15cm" svg:y="22cm" svg:width="3cm" svg:height="2cm"><draw:image )"
      R"(xlink:href="Pictures/a.png"/></draw:frame>)";
  auto doc =
      read_body(box + picture + "<text:p>Primo</text:p>", "", {{"Pictures/a.png", tiny_png()}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto saved = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string content = entry_text(*saved, "content.xml");
  // The box must be there byte for byte. The check after it counts its text, since a box attached
  // to a block could be written with that block and a second time as a drawing of the page.
  EXPECT_NE(content.find(box), std::string::npos) << content;
  EXPECT_EQ(content.find("Sulla pagina"), content.rfind("Sulla pagina")) << content;
  EXPECT_NE(content.find(R"(draw:name="Foto")"), std::string::npos) << content;
}

// Text boxes, shapes and endnotes stand as written where they stood among
// the runs, their texts in no paragraph of the model; a picture in a
// paragraph with text goes back into it with its anchoring and its graphic
// style, one anchored to the page at body level; the parts a kept text box
// names are carried under the writer's names. A paragraph the user changed
// keeps them at their place; one the user removed takes them with it.
TEST(OdtKept, DrawingsPicturesAndEndnotesStayWhereTheyStood) {
  // Graphic styles the model does not hold, and the paragraph style P1, which is named from inside
  // a text box and by the shapes. The paragraphs of the model do not use it, so a save that
  // collects only their styles would lose it.
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr1" style:family="graphic" style:parent-style-name="Frame"><style:graphic-properties style:wrap="parallel"/></style:style>)"
      R"(<style:style style:name="fr3" style:family="graphic" style:parent-style-name="Graphics"><style:graphic-properties style:wrap="parallel" style:vertical-pos="from-top"/></style:style>)"
      R"(<style:style style:name="gr1" style:family="graphic"><style:graphic-properties draw:fill-color="#729fcf"/></style:style>)"
      R"(<style:style style:name="P1" style:family="paragraph"><style:paragraph-properties fo:text-align="center"/></style:style>)";
  // A picture anchored to the page, at body level. It becomes a block of the model, while Image1
  // below, which has words beside it, stays a part of its paragraph.
  constexpr std::string_view kPagePicture =
      R"(<draw:frame draw:style-name="fr3" draw:name="Image2" text:anchor-type="page" text:anchor-page-number="1" svg:x="5.9in" svg:y="8.6in" svg:width="1.18in" svg:height="0.88in">)"
      R"(<draw:image xlink:href="Pictures/a.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)";
  constexpr std::string_view kBox =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame1" text:anchor-type="paragraph" svg:width="1.9in"><draw:text-box fo:min-height="0in"><text:p text:style-name="P1">Riquadro</text:p></draw:text-box></draw:frame>)";
  constexpr std::string_view kInline =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame2" text:anchor-type="as-char" svg:width="1.5in"><draw:text-box><text:p>In linea</text:p></draw:text-box></draw:frame>)";
  constexpr std::string_view kShapes =
      R"(<draw:rect text:anchor-type="paragraph" draw:style-name="gr1" draw:text-style-name="P1" svg:width="1.5in" svg:height="0.8in"><text:p>Rettangolo</text:p></draw:rect>)"
      R"(<draw:ellipse text:anchor-type="paragraph" draw:style-name="gr1" draw:text-style-name="P1" svg:width="1.5in" svg:height="0.8in"><text:p>Ellisse</text:p></draw:ellipse>)";
  constexpr std::string_view kPicture =
      R"(<draw:frame draw:style-name="fr3" draw:name="Image1" text:anchor-type="paragraph" svg:x="4.7in" svg:width="1.18in" svg:height="0.88in">)"
      R"(<draw:image xlink:href="Pictures/a.png" xlink:type="simple" xlink:show="embed" xlink:actuate="onLoad"/></draw:frame>)";
  constexpr std::string_view kNote =
      R"(<text:note text:id="ftn0" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Fonte.</text:p></text:note-body></text:note>)";
  // A text box with two pictures. It cannot be read as one captioned picture, so it stays a
  // drawing with two parts to carry. One path has "./" in front and the other has not.
  const std::string two_pictures =
      R"(<draw:frame draw:name="Album" text:anchor-type="as-char"><draw:text-box><text:p>)"
      R"(<draw:frame draw:name="A"><draw:image xlink:href="Pictures/a.png"/></draw:frame>)"
      R"(<draw:frame draw:name="B"><draw:image xlink:href="./Pictures/b.png"/></draw:frame></text:p></draw:text-box></draw:frame>)";
  // Shapes anchored to the page stand at body level, before a block or after the last.
  constexpr std::string_view kPageShape =
      R"(<draw:custom-shape text:anchor-type="page" text:anchor-page-number="1" draw:style-name="gr1" svg:width="1in" svg:height="1in" svg:x="1in" svg:y="9in"><text:p text:style-name="P1">Pagina</text:p><draw:enhanced-geometry draw:type="star5"/></draw:custom-shape>)";
  constexpr std::string_view kLastShape =
      R"(<draw:line text:anchor-type="page" text:anchor-page-number="1" draw:style-name="gr1" svg:x1="1in" svg:y1="10in" svg:x2="5in" svg:y2="10in"/>)";
  // The blocks this gives are 0 the page picture, 1 "Disegni.", 2 the paragraph with the box, 3
  // the one with the box in line, 4 the shapes, 5 the picture with words, 6 the endnote and 7 the
  // album. The two shapes anchored to the page are no blocks; the last has no block after it to
  // travel with.
  const std::string body = std::string(kPagePicture) + std::string(kPageShape) +
                           R"(<text:p text:style-name="Standard">Disegni.</text:p>)" +
                           R"(<text:p text:style-name="Standard">)" + std::string(kBox) +
                           "Primo paragrafo.</text:p>" + "<text:p>Prima " + std::string(kInline) +
                           " dopo.</text:p>" + "<text:p>" + std::string(kShapes) +
                           "Forme.</text:p>" + "<text:p>" + std::string(kPicture) +
                           "Con figura.</text:p>" + "<text:p>Il ricavo cresce" +
                           std::string(kNote) + " ogni anno.</text:p>" + "<text:p>Album " +
                           two_pictures + "</text:p>" + std::string(kLastShape);
  // One extra zero byte makes the second picture differ from the first, so the test can tell which
  // bytes ended up under which name. The length has to be given, as the string would otherwise end
  // before the zero.
  const std::string b_png = tiny_png() + std::string("\0", 1);
  auto doc = read_body(body, kStyles, {{"Pictures/a.png", tiny_png()}, {"Pictures/b.png", b_png}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The page picture is 1.18in wide, which is 113 pixels. Each drawing or endnote inside a
  // paragraph is an empty run, seen as two bars without text between them; the paragraph of the
  // shapes begins with two of these.
  EXPECT_EQ(summarize(doc->blocks),
            "img:Image2/113/data:image/png || p:normal/0/-|Disegni. || "
            "p:normal/0/-||Primo paragrafo. || p:normal/0/-|Prima || dopo. || "
            "p:normal/0/-|||Forme. || "
            "p:normal/0/-||Con figura. || p:normal/0/-|Il ricavo cresce|| ogni anno. || "
            "p:normal/0/-|Album |");

  auto count = [](std::string_view xml, std::string_view piece) {
    size_t n = 0;
    for (size_t at = xml.find(piece); at != std::string_view::npos; at = xml.find(piece, at + 1))
      ++n;
    return n;
  };
  // Checks a saved document for all the drawings at their places. The one thing that varies is the
  // text after the first box, so the same checks serve before and after an edit.
  auto expect_in_place = [&](const WrittenOdt& w, std::string_view first_text) {
    expect_well_formed(w);
    const std::string& c = w.content;
    // The number of each element must equal that of the source body, which catches both a lost
    // drawing and one written twice. The trailing spaces keep the names from matching longer ones.
    for (std::string_view piece :
         {"<draw:frame ", "<draw:text-box", "<draw:rect ", "<draw:ellipse ", "<text:note ",
          "<draw:image ", "<draw:custom-shape ", "<draw:line "}) {
      EXPECT_EQ(count(c, piece), count(body, piece)) << piece << "\n" << c;
    }
    // Six spaces of indentation are what the writer puts before a block of the body, so a match
    // shows that the frame is in no paragraph. The first 60 characters are compared because the
    // picture's path, further on, is changed by the save.
    EXPECT_NE(c.find("      " + std::string(kPagePicture.substr(0, 60))), std::string::npos)
        << "at body level, in no paragraph\n"
        << c;
    EXPECT_NE(c.find("      " + std::string(kPageShape) + "\n      <text:p"), std::string::npos)
        << c;
    EXPECT_NE(c.find("</text:p>\n      " + std::string(kLastShape) + "\n    </office:text>"),
              std::string::npos)
        << c;
    EXPECT_NE(c.find(std::string(kBox) + std::string(first_text)), std::string::npos) << c;
    // A space that starts the run after it is written as a space element.
    EXPECT_NE(c.find("Prima " + std::string(kInline) + "<text:s/>dopo."), std::string::npos) << c;
    EXPECT_NE(c.find(std::string(kShapes) + "Forme."), std::string::npos) << c;
    EXPECT_NE(
        c.find(
            R"(<text:p text:style-name="Standard"><draw:frame draw:style-name="fr3" draw:name="Image1" text:anchor-type="paragraph" svg:x="4.7in")"),
        std::string::npos)
        << c;
    EXPECT_NE(c.find("</draw:frame>Con figura.</text:p>"), std::string::npos) << c;
    // The endnote was ftn0 in the file and is edn0 now: kept notes take names of their own so that
    // they cannot clash with the ftn names the writer gives footnotes.
    EXPECT_NE(
        c.find(
            R"(Il ricavo cresce<text:note text:id="edn0" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Fonte.</text:p></text:note-body></text:note> ogni anno.)"),
        std::string::npos)
        << c;
    for (std::string_view text :
         {"Riquadro", "In linea", "Rettangolo", "Ellisse", "Fonte.", "Pagina"})
      EXPECT_EQ(count(c, text), 1u) << text << "\n" << c;
    // Every style the kept pieces name is defined.
    for (std::string_view style : {"fr1", "fr3", "gr1", "P1"}) {
      EXPECT_NE(c.find("<style:style style:name=\"" + std::string(style) + "\""), std::string::npos)
          << style << "\n"
          << c;
    }
    EXPECT_NE(c.find(R"(<draw:image xlink:href="Pictures/kept_image1.png"/>)"), std::string::npos)
        << c;
    EXPECT_NE(c.find(R"(<draw:image xlink:href="Pictures/kept_image2.png"/>)"), std::string::npos)
        << c;
  };
  auto saved = build_odt_bytes(document::payload_from_document(*doc));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // The first bytes belong to a.png and the second to b.png, in the order in which the pictures
  // are named by the kept pieces. The manifest has to list them too.
  EXPECT_EQ(entry_text(*saved, "Pictures/kept_image1.png"), tiny_png());
  EXPECT_EQ(entry_text(*saved, "Pictures/kept_image2.png"), b_png);
  EXPECT_NE(entry_text(*saved, "META-INF/manifest.xml")
                .find(R"(manifest:full-path="Pictures/kept_image2.png")"),
            std::string::npos);
  const WrittenOdt untouched = write_odt(document::payload_from_document(*doc));
  expect_in_place(untouched, "Primo paragrafo.");

  // The text beside the text box changed: the box stays before it.
  document::DocxDocument edited = *doc;
  // Run 0 is the box and run 1 the text after it.
  std::get<document::DocxParagraph>(edited.blocks[2]).runs[1].text = "Cambiato.";
  expect_in_place(write_odt(document::payload_from_document(edited)), "Cambiato.");

  // Read again, written again: the same body.
  auto again = parse_odt_bytes(*saved, "disegni.odt");
  ASSERT_TRUE(again.has_value()) << again.error();
  // The parts have the writer's names by now and the endnote is edn0 already. The second save must
  // leave both as they are.
  EXPECT_EQ(write_odt(document::payload_from_document(*again)).content, untouched.content);

  // The paragraph of the shapes removed: the shapes go with it, cleanly.
  document::DocxDocument removed = *doc;
  // Block 4 is the paragraph of the rectangle and the ellipse. They were runs of it, so nothing of
  // them may turn up elsewhere.
  removed.blocks.erase(removed.blocks.begin() + 4);
  const WrittenOdt without = write_odt(document::payload_from_document(removed));
  expect_well_formed(without);
  EXPECT_EQ(without.content.find("draw:rect"), std::string::npos) << without.content;
  EXPECT_EQ(without.content.find("Rettangolo"), std::string::npos) << without.content;
}

// A picture with its caption (a text box that shows one picture) is that
// picture; written back unchanged, the text box stands as written around
// our copy of it, caption and all; resized, the picture is ours alone.
TEST(OdtKept, CaptionedPictureKeepsItsTextBox) {
  // The box holds one picture with words on both sides. For the model this is a picture named
  // Image1, 2in or 192 pixels wide, and the words around it are in no block.
  const std::string box =
      R"(<draw:frame draw:name="Frame1" text:anchor-type="as-char" svg:width="3in"><draw:text-box><text:p>Figura 1: )"
      R"(<draw:frame draw:name="Image1" svg:width="2in" svg:height="1.5in"><draw:image xlink:href="Pictures/a.png"/></draw:frame>)"
      R"( il logo</text:p></draw:text-box></draw:frame>)";
  auto doc = read_body("<text:p>" + box + "</text:p>", "", {{"Pictures/a.png", tiny_png()}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(summarize(doc->blocks), "img:Image1/192/data:image/png");
  // The expected form is the source with one change, the name of the picture's part. Being 14
  // characters long, the old name is replaced exactly.
  std::string written = box;
  written.replace(written.find("Pictures/a.png"), 14, "Pictures/image1.png");
  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  EXPECT_NE(w.content.find(R"(<text:p text:style-name="Standard">)" + written + "</text:p>"),
            std::string::npos)
      << w.content;

  // A chart's frame shows its picture: the object it stands for is no part
  // of the save, so nothing names it.
  auto chart = read_body(
      R"(<text:p>Grafico<draw:frame draw:name="Chart" text:anchor-type="as-char" svg:width="2in"><draw:object xlink:href="./Object 1" xlink:type="simple"/>)"
      R"(<draw:image xlink:href="./ObjectReplacements/Object 1"/></draw:frame></text:p>)",
      "", {{"ObjectReplacements/Object 1", tiny_png()}, {"Object 1/content.xml", "<x/>"}});
  ASSERT_TRUE(chart.has_value()) << chart.error();
  const WrittenOdt charted = write_odt(document::payload_from_document(*chart));
  EXPECT_NE(
      charted.content.find(
          R"(Grafico<draw:frame draw:name="Chart" text:anchor-type="as-char" svg:width="2in"><draw:image xlink:href="Pictures/kept_image1.png"/></draw:frame></text:p>)"),
      std::string::npos)
      << charted.content;

  // A new width means that the frame as written no longer fits the model. 300 pixels are written
  // as 7.94cm in a frame of ours, and the caption's box goes with the old form.
  std::get<DocxImage>(doc->blocks[0]).width_px = 300;
  const WrittenOdt resized = write_odt(document::payload_from_document(*doc));
  EXPECT_EQ(resized.content.find("Figura 1"), std::string::npos) << resized.content;
  EXPECT_NE(resized.content.find(R"(<draw:frame draw:name="Image1" svg:width="7.94cm")"),
            std::string::npos)
      << resized.content;
}

// A picture between the words of a paragraph keeps the paragraph one and
// stands where it stood, untouched or with the words around it changed; a
// reference to a footnote or to a kept endnote names the note as written
// again, whichever comes first.
TEST(OdtKept, PicturesAmongWordsAndReferencesToNotesStayInPlace) {
  constexpr std::string_view kFrame =
      R"(<draw:frame draw:style-name="fr9" draw:name="Img" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.4in"><draw:image xlink:href="Pictures/a.png"/></draw:frame>)";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr9" style:family="graphic"><style:graphic-properties style:vertical-pos="top"/></style:style>)";
  // The first paragraph refers to a footnote and to an endnote that come later, the last one back
  // to the footnote. The file numbers both kinds in one row, ftn0 and ftn1, while the writer gives
  // each kind its own names, so the references cannot be copied as they are.
  const std::string body =
      R"(<text:p>Vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn0">1</text:note-ref> e <text:note-ref text:note-class="endnote" text:reference-format="text" text:ref-name="ftn1">i</text:note-ref>.</text:p>)"
      "<text:p>Prima " +
      std::string(kFrame) +
      R"( dopo<text:note text:id="ftn0" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota.</text:p></text:note-body></text:note> fine.</text:p>)"
      R"(<text:p>Chiusa<text:note text:id="ftn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Fonte.</text:p></text:note-body></text:note>.</text:p>)"
      R"(<text:p>Vuoto <text:note-ref text:note-class="footnote" text:ref-name="ftn0"/>.</text:p>)";
  auto doc = read_body(body, kStyles, {{"Pictures/a.png", tiny_png()}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The picture is an empty run between the words and the paragraph stays one block. The reference
  // without text is an empty run as well, the others are runs of the text they show.
  ASSERT_EQ(summarize(doc->blocks),
            "p:normal/0/-|Vedi |1| e |i|. || p:normal/0/-|Prima || dopo| fine. fn=fn-1 || "
            "p:normal/0/-|Chiusa||. || p:normal/0/-|Vuoto ||.");
  auto& words = std::get<document::DocxParagraph>(doc->blocks[1]);
  EXPECT_EQ(words.footnote_ids, std::vector<std::string>{"fn-1"});
  // The model's HTML shows the picture before its paragraph, as a DOCX's.
  EXPECT_NE(doc->html.find(R"(<img src=")" + png_url() + R"(" alt="Img" width="80")"),
            std::string::npos)
      << doc->html;
  // The HTML has no picture inside the paragraph: it comes before it, and the second search makes
  // sure that it does not come again afterwards.
  EXPECT_LT(doc->html.find("<img "), doc->html.find("<p>Prima "));
  EXPECT_EQ(doc->html.find("<img ", doc->html.find("<p>Prima ")), std::string::npos);
  // The second pass works on the document already saved once and changes the words before the
  // picture. "words" refers into that document, so the edit reaches the next save.
  for (const bool edited : {false, true}) {
    if (edited) words.runs[0].text = "Avanti ";
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    std::string frame(kFrame);
    frame.replace(frame.find("Pictures/a.png"), 14, "Pictures/kept_image1.png");
    EXPECT_NE(
        w.content.find((edited ? "Avanti " : "Prima ") + frame +
                       R"(<text:s/>dopo<text:note text:id="ftn1" text:note-class="footnote">)"),
        std::string::npos)
        << w.content;
    EXPECT_NE(w.content.find(R"(<style:style style:name="fr9")"), std::string::npos) << w.content;
    // The footnote ftn0 is now ftn1, and the endnote that had been ftn1 is edn1. A reference left
    // as it was would thus point at the wrong note without looking broken.
    for (std::string_view reference :
         {R"(text:reference-format="text" text:ref-name="ftn1">1</text:note-ref>)",
          R"(text:reference-format="text" text:ref-name="edn1">i</text:note-ref>)",
          R"(<text:note-ref text:note-class="footnote" text:ref-name="ftn1"/>)",
          R"(<text:note text:id="edn1" text:note-class="endnote">)"}) {
      EXPECT_NE(w.content.find(reference), std::string::npos) << reference << "\n" << w.content;
    }
    // The character U+0001 is not allowed in XML 1.0, so one left in the text would make the whole
    // part unreadable.
    EXPECT_EQ(w.content.find('\x01'), std::string::npos);
  }
  // A reference whose note the user took away names it as read.
  doc->blocks.erase(doc->blocks.begin() + 2);
  const WrittenOdt gone = write_odt(document::payload_from_document(*doc));
  EXPECT_NE(gone.content.find(R"(text:ref-name="ftn1">i</text:note-ref>)"), std::string::npos)
      << gone.content;
}

// The ids of the notes of a content part and the names its references give.
std::pair<std::vector<std::string>, std::vector<std::string>> note_ids_and_references(
    std::string_view content) {
  // Collects both lists in document order. Empty elements count as well, because a reference may
  // have no text. A missing attribute is entered as an empty string, so that it shows up in the
  // comparison instead of being passed over.
  std::vector<std::string> ids, references;
  xml::Reader r(content);
  for (auto e = r.next(); e && e->kind != xml::EventKind::kEof; e = r.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    if (e->qname == "text:note") ids.push_back(xml::resolved_attribute(*e, "id").value_or(""));
    if (e->qname == "text:note-ref")
      references.push_back(xml::resolved_attribute(*e, "ref-name").value_or(""));
  }
  return {ids, references};
}

// A footnote in a table kept as written, and the references in it and to
// it, take names beside those the writer gives the body's notes: every id
// is one note's, and each reference names the note it named, whichever
// comes first, also where a kept endnote had the name the table's note takes
// (its two ids taking one name).
TEST(OdtKept, NotesInKeptTablesAreNamedBesideTheBodysNotes) {
  // The names are chosen to collide. The footnote of the body, ftn0, is written as ftn1, the very
  // name the cell's note has in the file. The cell's note then takes edn1, which the endnote has
  // in the file. The endnote, with two id attributes of equal value, has to move on to edn1_2 and
  // must do so with both.
  const std::string body =
      R"(<text:p>Corpo<text:note text:id="ftn0" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota del corpo.</text:p></text:note-body></text:note>)"
      R"( vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn1">2</text:note-ref>)"
      R"( e <text:note-ref text:note-class="endnote" text:reference-format="text" text:ref-name="edn1">i</text:note-ref>.</text:p>)"
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
      R"(<table:table-cell><text:p>Cella<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>2</text:note-citation><text:note-body><text:p>Nota della cella.</text:p></text:note-body></text:note></text:p></table:table-cell>)"
      R"(<table:table-cell><text:p>Vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn0">1</text:note-ref></text:p></table:table-cell>)"
      R"(</table:table-row><table:table-row><table:table-cell><text:p>uno</text:p></table:table-cell><table:table-cell><text:p>due</text:p></table:table-cell></table:table-row></table:table>)"
      R"(<text:p>Chiusa<text:note xml:id="edn1" text:id="edn1" text:note-class="endnote"><text:note-citation>i</text:note-citation><text:note-body><text:p>Fonte.</text:p></text:note-body></text:note>.</text:p>)";
  auto doc = read_body(body);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(summarize(doc->blocks).substr(0, 2), "p:");
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "another cell edited" : "untouched");
    // The edited cell is neither the one with the note nor the one with the reference, so the
    // table is partly rewritten while both stay as read.
    if (edited) std::get<DocxTable>(doc->blocks[1]).rows[1][1] = "tre";
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    const auto [ids, references] = note_ids_and_references(w.content);
    // In document order: the body's footnote, the cell's note and the endnote. The references
    // follow the same change of names, the two in the first paragraph pointing forward and the one
    // in the cell back to the body.
    EXPECT_EQ(ids, (std::vector<std::string>{"ftn1", "edn1", "edn1_2"})) << w.content;
    EXPECT_EQ(references, (std::vector<std::string>{"edn1", "edn1_2", "ftn1"})) << w.content;
    // The note each reference names is the one it named as read.
    for (
        std::string_view piece :
        {R"(<text:note text:id="ftn1" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota del corpo.)",
         R"(Cella<text:note text:id="edn1" text:note-class="footnote"><text:note-citation>2</text:note-citation><text:note-body><text:p>Nota della cella.)",
         R"(Chiusa<text:note xml:id="edn1_2" text:id="edn1_2" text:note-class="endnote">)",
         R"(Vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn1">1</text:note-ref>)"}) {
      EXPECT_NE(w.content.find(piece), std::string::npos) << piece << "\n" << w.content;
    }
    EXPECT_EQ(w.content.find('\x01'), std::string::npos);
  }

  // A page style's header that names the body's notes names them as written.
  auto headed = read_body(
      body, "",
      {{"styles.xml",
        running_line_styles(
            R"(<text:p>Note <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn0">1</text:note-ref>)"
            R"(, <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn1">2</text:note-ref>)"
            R"( e <text:note-ref text:note-class="endnote" text:reference-format="text" text:ref-name="edn1">i</text:note-ref></text:p>)")}});
  ASSERT_TRUE(headed.has_value()) << headed.error();
  auto saved = build_odt_bytes(document::payload_from_document(*headed));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string styles = entry_text(*saved, "styles.xml");
  // The header is in another part than the notes it refers to. Its references need the names the
  // content part was given, so these have to be settled before the styles part is finished.
  EXPECT_EQ(note_ids_and_references(styles).second,
            (std::vector<std::string>{"ftn1", "edn1", "edn1_2"}))
      << styles;
  EXPECT_EQ(note_ids_and_references(entry_text(*saved, "content.xml")).first,
            (std::vector<std::string>{"ftn1", "edn1", "edn1_2"}));
  EXPECT_EQ(styles.find('\x01'), std::string::npos);
}

// A table's notes stay in their cells where they stood among the words, when
// the user changes a cell's text and when the table is written anew because
// its rows changed; every id stays one note's and every reference resolves.
TEST(OdtKept, NotesInTableCellsStayWhenTheTableChanges) {
  // Builds a footnote whose id and text can be told apart in the output. The citation is the same
  // for each, as the tests go by the text.
  auto note = [](std::string_view id, std::string_view text) {
    return R"(<text:note text:id=")" + std::string(id) +
           R"(" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>)" +
           std::string(text) + "</text:p></text:note-body></text:note>";
  };
  // The paragraph refers to the note in the first cell, and the last cell refers back to the
  // paragraph's note. The first cell has words on both sides of its note, which gives the edits
  // below something to move.
  const std::string body =
      R"(<text:p>Corpo<text:note text:id="ftn0" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota del corpo.</text:p></text:note-body></text:note>)"
      R"( vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn1">2</text:note-ref></text:p>)"
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
      "<table:table-cell><text:p>Prima" +
      note("ftn1", "Nota uno.") + "dopo</text:p></table:table-cell><table:table-cell><text:p>Due" +
      note("ftn2", "Nota due.") +
      R"(</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>uno</text:p></table:table-cell><table:table-cell><text:p>due vedi <text:note-ref text:note-class="footnote" text:reference-format="text" text:ref-name="ftn0">1</text:note-ref></text:p></table:table-cell></table:table-row></table:table>)";
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    std::vector<std::string_view> pieces;  // in the table as written
  };
  // In the third case "Primadopo" becomes "Pr-do". The two share "Pr" at the start and "o" at the
  // end, so "imadop" is replaced by "-d". The note stood three characters into the old stretch,
  // but the new one has two, so it goes to its end: "Pr-d", the note, then "o". Adding a row makes
  // the writer build the table anew, which is a different way through the code than an edit in
  // place.
  const std::vector<Case> cases = {
      {"words added after the note",
       [](DocxTable& t) { t.rows[0][0] = "Primadopo e poi"; },
       {"Prima<text:note", "Nota uno.</text:p></text:note-body></text:note>dopo e poi",
        "Due<text:note"}},
      {"words changed before the note",
       [](DocxTable& t) { t.rows[0][0] = "Ancoradopo"; },
       {"Ancora<text:note", "Nota uno.</text:p></text:note-body></text:note>dopo"}},
      {"words changed around the note",
       [](DocxTable& t) { t.rows[0][0] = "Pr-do"; },
       {"Pr-d<text:note", "Nota uno.</text:p></text:note-body></text:note>o<"}},
      {"a row added",
       [](DocxTable& t) {
         t.rows.push_back({"tre", "quattro"});
       },
       {"Prima<text:note", "Nota uno.</text:p></text:note-body></text:note>dopo<", "Due<text:note",
        "due vedi <text:note-ref", ">1</text:note-ref>", "quattro"}},
      {"a row added and the noted cell changed",
       [](DocxTable& t) {
         t.rows[0][1] = "Altro";
         t.rows.push_back({"tre", "quattro"});
       },
       {"Prima<text:note", "Altro<", "due vedi <text:note-ref"}},
      {"a row added and the reference's text changed",
       [](DocxTable& t) {
         t.rows[1][1] = "due vedi 7";
         t.rows.push_back({"tre", "quattro"});
       },
       {"Prima<text:note", "due vedi 7<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrittenOdt w = with_second_block_table_edited(body, c.edit);
    // The pieces are searched for from the start of the table, as the paragraph before it has a
    // note and a reference of its own.
    const size_t table = w.content.find("<table:table ");
    ASSERT_NE(table, std::string::npos) << w.content;
    for (std::string_view piece : c.pieces)
      EXPECT_NE(w.content.find(piece, table), std::string::npos) << piece << "\n" << w.content;
    const auto [ids, references] = note_ids_and_references(w.content);
    // A set drops duplicates, so equal sizes mean that no two notes share an id.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << w.content;
    for (const std::string& reference : references)
      EXPECT_NE(std::ranges::find(ids, reference), ids.end()) << reference << "\n" << w.content;
    // The reference names the note of the first cell, as read.
    const size_t first = w.content.find("Nota uno.");
    ASSERT_NE(first, std::string::npos) << w.content;
    // Looks back from the note's text to the nearest id before it, which is that note's own; the 9
    // skips the attribute's name and opening quote. The paragraph's reference must then carry the
    // same name, so it is checked that it points to the right note and not merely to an existing
    // one.
    const size_t id = w.content.rfind("text:id=\"", first) + 9;
    const std::string named = w.content.substr(id, w.content.find('"', id) - id);
    EXPECT_NE(w.content.find("text:ref-name=\"" + named + "\""), std::string::npos) << w.content;
    EXPECT_EQ(w.content.find('\x01'), std::string::npos);
  }
}

// Drawings in a table's cells stay as drawn, the pictures they show carried
// under the writer's names; their text is no text of the cell.
TEST(OdtKept, DrawingsInTableCellsStayAsDrawn) {
  constexpr std::string_view kBox =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame1" text:anchor-type="paragraph" svg:width="1in"><draw:text-box><text:p>Nella cella</text:p></draw:text-box></draw:frame>)";
  constexpr std::string_view kPicture =
      R"(<draw:frame draw:name="Image1" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.4in"><draw:image xlink:href="Pictures/a.png"/></draw:frame>)";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel"/></style:style>)";
  // The first cell has a text box before its word, the second a picture after it. The box holds
  // words of its own, which must not appear in the text of the cell.
  const std::string table =
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
      "<table:table-cell><text:p>" +
      std::string(kBox) + "Riquadro</text:p></table:table-cell><table:table-cell><text:p>Figura" +
      std::string(kPicture) +
      "</text:p></table:table-cell></table:table-row><table:table-row><table:table-cell><text:p>"
      "uno</text:p></table:table-cell><table:table-cell><text:p>due</text:p></table:table-cell>"
      "</table:table-row></table:table>";
  auto doc = read_body(table, kStyles, {{"Pictures/a.png", tiny_png()}});
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(summarize(doc->blocks), "t:[Riquadro,Figura;uno,due]");
  std::string written = table;
  // Unedited, the table comes back as it was but for the name of the picture's part, so the
  // expected text is made from the source.
  written.replace(written.find("Pictures/a.png"), 14, "Pictures/kept_image1.png");
  // Edited, a cell keeps its drawings around its new text.
  for (const bool edited : {false, true}) {
    if (edited) {
      std::get<DocxTable>(doc->blocks[0]).rows[1][1] = "tre";
      std::get<DocxTable>(doc->blocks[0]).rows[0][1] = "Foto";
    }
    auto bytes = build_odt_bytes(document::payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    // The expected text is changed in the same way as the cells. In the picture's cell the old
    // word before the frame goes and the new one is put after it. The last search uses a longer
    // pattern ending in the row's end tag, because the box's frame earlier in the table closes
    // with the same tag but has a word behind it.
    std::string expected = written;
    if (edited) {
      expected.replace(expected.find("<text:p>due"), 11, "<text:p>tre");
      expected.replace(expected.find("<text:p>Figura<draw:frame"), 25, "<text:p><draw:frame");
      expected.replace(expected.find("</draw:frame></text:p></table:table-cell></table:table-row>"),
                       13, "</draw:frame>Foto");
    }
    EXPECT_NE(w.content.find(expected), std::string::npos) << w.content;
    EXPECT_NE(w.content.find(R"(<style:style style:name="fr1")"), std::string::npos) << w.content;
    auto archive = zip::Archive::open(*bytes);
    ASSERT_TRUE(archive.has_value());
    auto picture = archive->find("Pictures/kept_image1.png");
    ASSERT_TRUE(picture.has_value());
    // Read from the archive itself, since a frame that names the part proves nothing about the
    // bytes.
    EXPECT_EQ(archive->read(*picture).value_or(""), tiny_png());
  }
}

// A table written anew because its rows changed keeps in each cell what it
// held as read: drawings, pictures, notes and comments as written while the
// cell's text is the one read, and around a cell's new text its drawings,
// and its notes and comments where they stood among the words.
TEST(OdtKept, CellsKeepWhatTheyHeldWhenTheTableIsWrittenAnew) {
  constexpr std::string_view kBox =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame1" text:anchor-type="paragraph" svg:width="1in"><draw:text-box><text:p>Nella cella</text:p></draw:text-box></draw:frame>)";
  // The picture is given under the name the writer will choose, so that the expected cells can be
  // compared as they stand. The source is made from it by putting the package's name back.
  constexpr std::string_view kPicture =
      R"(<draw:frame draw:name="Image1" text:anchor-type="as-char" svg:width="0.5in" svg:height="0.4in"><draw:image xlink:href="Pictures/kept_image1.png"/></draw:frame>)";
  constexpr std::string_view kComment =
      R"(<office:annotation office:name="c9" loext:resolved="false"><dc:creator>Anna</dc:creator><text:p>Nota in cella</text:p></office:annotation>)";
  // The id is one a kept note may have already, edn5, so the note is expected back without a new
  // name.
  constexpr std::string_view kNote =
      R"(<text:note text:id="edn5" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota a pie.</text:p></text:note-body></text:note>)";
  auto cell = [](std::string_view inner) {
    return "<table:table-cell><text:p>" + std::string(inner) + "</text:p></table:table-cell>";
  };
  // Turns an expected cell into the source cell by changing the picture's name to the one in the
  // package. A cell without a picture passes through unchanged.
  auto read_as = [](std::string xml) {
    const size_t at = xml.find("kept_image1");
    if (at != std::string::npos) xml.replace(at, 11, "a");
    return xml;
  };
  const std::string box_cell = cell(std::string(kBox) + "Riquadro");
  const std::string picture_cell = cell("Figura" + std::string(kPicture));
  const std::string comment_cell = cell("Vedi " + std::string(kComment) +
                                        "due<office:annotation-end office:name=\"c9\"/> righe");
  const std::string note_cell = cell("tre" + std::string(kNote) + " note");
  // The extension namespace is bound on the table itself. A table written anew has a start tag of
  // ours, so the binding has to be repeated there or the kept comment would use an unbound prefix.
  const std::string table =
      R"(<table:table table:name="T1" xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0"><table:table-column table:number-columns-repeated="2"/>)"
      "<table:table-row>" +
      read_as(box_cell) + read_as(picture_cell) + "</table:table-row><table:table-row>" +
      cell("uno") + comment_cell + "</table:table-row><table:table-row>" + note_cell +
      cell("quattro") + "</table:table-row></table:table>";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel"/></style:style>)";
  // Strips the cell's own tags, 18 characters for the opening one and 19 for the closing one. A
  // cell written anew may have other attributes, so only what lies between the tags is compared.
  auto inner = [](const std::string& written) {
    return written.substr(18, written.size() - 18 - 19);  // between the cell's tags
  };
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    std::vector<std::string> pieces;  // in the table as written
  };
  // Edits of cells come before rows are inserted or removed where a case does both, so the indexes
  // are those of the table as read. In "tre bis note" the shared beginning "tre " includes the
  // place of the note, which therefore stays after "tre". When both cells of a row change, neither
  // text helps to find the cell as read, so its place has to do.
  const std::vector<Case> cases = {
      {"a row added",
       [](DocxTable& t) {
         t.rows.push_back({"cinque", "sei"});
       },
       {inner(box_cell), inner(picture_cell), inner(comment_cell), inner(note_cell), "sei"}},
      {"a row taken away",
       [](DocxTable& t) { t.rows.erase(t.rows.begin() + 1); },
       {inner(box_cell), inner(picture_cell), inner(note_cell)}},
      {"a row added first and the cells of a picture and of the note changed",
       [](DocxTable& t) {
         t.rows[0][1] = "Foto";
         t.rows[2][0] = "tre bis note";
         t.rows.insert(t.rows.begin(), {"zero", "nulla"});
       },
       {"<text:p>" + std::string(kPicture) + "Foto</text:p>", inner(box_cell),
        "tre" + std::string(kNote) + " bis note", inner(comment_cell), "<text:p>zero</text:p>"}},
      {"every cell of a row changed",
       [](DocxTable& t) {
         t.rows[0] = {"Box", "Foto"};
         t.rows.push_back({"cinque", "sei"});
       },
       {"<text:p>" + std::string(kPicture) + "Foto</text:p>",
        "<text:p>" + std::string(kBox) + "Box</text:p>"}},
      {"a row added and the commented words changed",
       [](DocxTable& t) {
         t.rows[1][1] = "Vedi tre righe";
         t.rows.push_back({"cinque", "sei"});
       },
       {"Vedi " + std::string(kComment) + "tre<office:annotation-end office:name=\"c9\"/> righe",
        inner(box_cell)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table, kStyles, {{"Pictures/a.png", tiny_png()}});
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks), "t:[Riquadro,Figura;uno,Vedi due righe;tre note,quattro]");
    c.edit(std::get<DocxTable>(doc->blocks[0]));
    auto bytes = build_odt_bytes(document::payload_from_document(*doc));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string content = entry_text(*bytes, "content.xml");
    // Ours declares the namespaces the cells as written use.
    const size_t at = content.find(
        R"(<table:table table:name="T1" xmlns:loext="urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0">)");
    ASSERT_NE(at, std::string::npos) << content;
    for (const std::string& piece : c.pieces)
      EXPECT_NE(content.find(piece, at), std::string::npos) << piece << "\n" << content;
    EXPECT_NE(content.find(R"(<style:style style:name="fr1")"), std::string::npos) << content;
    // The picture is carried, the comment written once at most (none where
    // its row went).
    EXPECT_EQ(entry_text(*bytes, "Pictures/kept_image1.png"), tiny_png());
    // The comment is in the kept cell and in the model's list. When its row is removed it may be
    // missing, but two copies would show that both sources were written.
    const size_t comment = content.find("Nota in cella");
    EXPECT_TRUE(comment == std::string::npos ||
                content.find("Nota in cella", comment + 1) == std::string::npos)
        << content;
  }
}

// A table written anew because its rows changed keeps its look as read:
// each row its tag (a tall row that keeps together), each cell its style
// (shaded), the columns as they were; a row added takes the style of the
// row beside it and its cells the styles of that row's cells.
TEST(OdtKept, RowsAndCellsKeepTheirStylesWhenTheTableIsWrittenAnew) {
  // Different widths for the two columns, a tall and a low row, and two cell styles, so a style
  // taken from the wrong neighbour can be seen. The model holds none of these.
  constexpr std::string_view kStyles =
      R"(<style:style style:name="Tabella1.A" style:family="table-column"><style:table-column-properties style:column-width="5cm"/></style:style>)"
      R"(<style:style style:name="Tabella1.B" style:family="table-column"><style:table-column-properties style:column-width="2cm"/></style:style>)"
      R"(<style:style style:name="Tabella1.1" style:family="table-row"><style:table-row-properties style:min-row-height="2.5cm" fo:keep-together="always"/></style:style>)"
      R"(<style:style style:name="Tabella1.2" style:family="table-row"><style:table-row-properties style:row-height="0.8cm"/></style:style>)"
      R"(<style:style style:name="Tabella1.A1" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffd966" fo:border="0.5pt solid #000000"/></style:style>)"
      R"(<style:style style:name="Tabella1.B2" style:family="table-cell"><style:table-cell-properties fo:background-color="#c6e0b4"/></style:style>)";
  constexpr std::string_view kColumns =
      R"(<table:table-column table:style-name="Tabella1.A"/><table:table-column table:style-name="Tabella1.B"/>)";
  auto cell = [](std::string_view style, std::string_view text) {
    return "<table:table-cell table:style-name=\"" + std::string(style) +
           "\" office:value-type=\"string\"><text:p>" + std::string(text) +
           "</text:p></table:table-cell>";
  };
  // The start tags of the two rows, used for the source and again for the expected output, so a
  // row has to come back with exactly this tag.
  const std::string tall = R"(<table:table-row table:style-name="Tabella1.1">)";
  const std::string low = R"(<table:table-row table:style-name="Tabella1.2">)";
  const std::string table = R"(<table:table table:name="Tabella1">)" + std::string(kColumns) +
                            tall + cell("Tabella1.A1", "Voce") + cell("Tabella1.A1", "Totale") +
                            "</table:table-row>" + low + cell("Tabella1.A1", "Ricavi") +
                            cell("Tabella1.B2", "212") + "</table:table-row></table:table>";
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    std::vector<std::string> rows;  // each row's tag and cells as written
  };
  // A row added at the end takes its look from the low row above it, cell by cell: the first cell
  // Tabella1.A1, the second Tabella1.B2. One added at the start has no row above and takes the
  // look of the tall row below. With the tall row gone, the other must not inherit its tag.
  const std::vector<Case> cases = {
      {"a row added last",
       [](DocxTable& t) {
         t.rows.push_back({"Costi", "98"});
       },
       {tall + cell("Tabella1.A1", "Voce") + cell("Tabella1.A1", "Totale"),
        low + cell("Tabella1.A1", "Ricavi") + cell("Tabella1.B2", "212"),
        low + cell("Tabella1.A1", "Costi") + cell("Tabella1.B2", "98")}},
      {"a row added first and a cell edited",
       [](DocxTable& t) {
         t.rows[1][1] = "315";
         t.rows.insert(t.rows.begin(), {"Anno", "2026"});
       },
       {tall + cell("Tabella1.A1", "Anno") + cell("Tabella1.A1", "2026"),
        tall + cell("Tabella1.A1", "Voce") + cell("Tabella1.A1", "Totale"),
        low + cell("Tabella1.A1", "Ricavi") + cell("Tabella1.B2", "315")}},
      {"the tall row taken away",
       [](DocxTable& t) { t.rows.erase(t.rows.begin()); },
       {low + cell("Tabella1.A1", "Ricavi") + cell("Tabella1.B2", "212")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks), "t:[Voce,Totale;Ricavi,212]");
    c.edit(std::get<DocxTable>(doc->blocks[0]));
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    const size_t at = w.content.find("<table:table ");
    ASSERT_NE(at, std::string::npos) << w.content;
    // Columns and rows are put together into one expected string, so nothing may stand between
    // them. Spaces and line feeds are removed from both sides, which makes the check independent
    // of the writer's indentation.
    std::string rows(kColumns);
    for (const std::string& row : c.rows) rows += row + "</table:table-row>";
    std::string written = w.content.substr(at);
    std::erase_if(written, [](char ch) { return ch == '\n' || ch == ' '; });
    std::erase_if(rows, [](char ch) { return ch == '\n' || ch == ' '; });
    EXPECT_NE(written.find(rows), std::string::npos) << rows << "\n" << w.content;
    // "Cell" is the name of our own cell style. Its appearance would mean that a cell lost the
    // file's style.
    EXPECT_EQ(w.content.find("table:style-name=\"Cell\""), std::string::npos) << w.content;
    for (std::string_view style :
         {"Tabella1.A\"", "Tabella1.1\"", "Tabella1.A1\"", "Tabella1.B2\""})
      EXPECT_NE(w.content.find("style:name=\"" + std::string(style)), std::string::npos) << style;
  }
  // A column added: the columns as read no longer say the table's widths.
  auto doc = read_body(table, kStyles);
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // Each row gets a third cell, and so does the row added after them. Two column styles cannot
  // describe three columns, so plain columns are written, with a repeat count of 3.
  for (auto& row : std::get<DocxTable>(doc->blocks[0]).rows) row.push_back("nota");
  std::get<DocxTable>(doc->blocks[0]).rows.push_back({"Costi", "98", ""});
  const WrittenOdt w = write_odt(document::payload_from_document(*doc));
  EXPECT_EQ(w.content.find("<table:table-column table:style-name"), std::string::npos) << w.content;
  EXPECT_NE(w.content.find(R"(<table:table-column table:number-columns-repeated="3"/>)"),
            std::string::npos)
      << w.content;
}

// Another program's table whose cells name no style, written anew, takes
// none of our cells' rules: neither its cells as read nor those added beside
// them. A table of ours keeps them.
TEST(OdtKept, UnstyledCellsOfAForeignTableStayUnstyledWhenWrittenAnew) {
  const std::string styles_xml =
      R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0">)"
      R"(<office:font-face-decls><style:font-face style:name="Gentium"/></office:font-face-decls>)"
      "<office:styles/></office:document-styles>";
  // A cell with a type but without a style. The absence is what is kept: it means that the cell
  // has no border, which our own style would give it.
  auto plain = [](std::string_view text) {
    return "<table:table-cell office:value-type=\"string\"><text:p>" + std::string(text) +
           "</text:p></table:table-cell>";
  };
  const std::string table = R"(<table:table table:name="Tabella1"><table:table-column )"
                            R"(table:number-columns-repeated="2"/><table:table-row>)" +
                            plain("Voce") + plain("Totale") +
                            "</table:table-row><table:table-row>" + plain("Ricavi") + plain("212") +
                            "</table:table-row></table:table>";
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
  };
  // Rows added at either end, a row removed and a column added, because a new cell may take its
  // look from a row beside it or from a cell beside it, and neither has a style to give.
  const std::vector<Case> cases = {{"a row added last",
                                    [](DocxTable& t) {
                                      t.rows.push_back({"Costi", "98"});
                                    }},
                                   {"a row added first and a cell edited",
                                    [](DocxTable& t) {
                                      t.rows[1][1] = "315";
                                      t.rows.insert(t.rows.begin(), {"Anno", "2026"});
                                    }},
                                   {"a row taken away", [](DocxTable& t) { t.rows.pop_back(); }},
                                   {"a column added", [](DocxTable& t) {
                                      for (auto& row : t.rows) row.push_back("nota");
                                      t.rows.push_back({"Costi", "98", ""});
                                    }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table, "", {{"styles.xml", styles_xml}});
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks), "t:[Voce,Totale;Ricavi,212]");
    c.edit(std::get<DocxTable>(doc->blocks[0]));
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    ASSERT_NE(w.content.find("<table:table "), std::string::npos) << w.content;
    // The quotes in the pattern catch the name both where a cell uses it and where the style is
    // defined, so the style may not even be declared.
    EXPECT_EQ(w.content.find("\"Cell\""), std::string::npos) << w.content;
  }
  // Ours, read back and given a row: every cell, the new one too, has our rules.
  document::DocxDocument made;
  // The opposite case: a table made from the model alone, saved and read back before a row is
  // added. It has to be recognised as ours, so that the new cells are styled like the rest.
  made.blocks.push_back(DocxTable{.rows = {{"Voce", "Totale"}, {"Ricavi", "212"}}});
  auto bytes = build_odt_bytes(document::payload_from_document(made));
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto back = parse_odt_bytes(*bytes, "x.odt");
  ASSERT_TRUE(back.has_value()) << back.error();
  std::get<DocxTable>(back->blocks[0]).rows.push_back({"Costi", "98"});
  const WrittenOdt w = write_odt(document::payload_from_document(*back));
  size_t named = 0;
  for (size_t at = w.content.find("table:style-name=\"Cell\""); at != std::string::npos;
       at = w.content.find("table:style-name=\"Cell\"", at + 1))
    ++named;
  // Three rows of two cells. The count would be 4 if the row added after reading were left without
  // a style.
  EXPECT_EQ(named, 6u) << w.content;
  EXPECT_NE(w.content.find("style:name=\"Cell\""), std::string::npos) << w.content;
}

// A table written anew keeps what names it and what repeats on each page:
// its name as read where no other table of the save takes it, and its
// header rows while rows show them.
TEST(OdtKept, ATableWrittenAnewKeepsItsNameAndItsHeaderRows) {
  constexpr std::string_view kStyles =
      R"(<style:style style:name="Tabella1.A1" style:family="table-cell"><style:table-cell-properties fo:border="0.5pt solid #000000"/></style:style>)";
  // A row of two cells in the file's cell style. The same helper makes the source and the expected
  // rows, the added ones too, because these take the style of their neighbours.
  auto row = [](std::string_view a, std::string_view b) {
    constexpr std::string_view kCell =
        R"(<table:table-cell table:style-name="Tabella1.A1" office:value-type="string"><text:p>)";
    return "<table:table-row>" + std::string(kCell) + std::string(a) +
           "</text:p></table:table-cell>" + std::string(kCell) + std::string(b) +
           "</text:p></table:table-cell></table:table-row>";
  };
  // Two header rows, while the model has a single flag for the header. The number of rows it
  // stands for has to come from the table as read.
  const std::string head = row("Voce", "Totale") + row("euro", "migliaia");
  const std::string table =
      R"(<table:table table:name="Tabella1"><table:table-column table:number-columns-repeated="2"/>)"
      "<table:table-header-rows>" +
      head + "</table:table-header-rows>" + row("Ricavi", "212") + "</table:table>";
  struct Case {
    std::string_view name;
    std::function<void(document::DocxDocument&)> edit;
    std::string_view name_written;  // of the table written anew
    std::string rows;               // its rows as written
  };
  // The third case is the unusual one: a plain row comes before the header rows, as the header is
  // tied to its rows and not to the top of the table. In the last case the copy is the table that
  // is unchanged, so it keeps the name Tabella1, and the edited one takes Table1 although it comes
  // first.
  const std::vector<Case> cases = {
      {"a row added last",
       [](document::DocxDocument& d) {
         std::get<DocxTable>(d.blocks[0]).rows.push_back({"Costi", "98"});
       },
       "Tabella1",
       "<table:table-header-rows>" + head + "</table:table-header-rows>" + row("Ricavi", "212") +
           row("Costi", "98")},
      {"the last row taken away",
       [](document::DocxDocument& d) { std::get<DocxTable>(d.blocks[0]).rows.pop_back(); },
       "Tabella1", "<table:table-header-rows>" + head + "</table:table-header-rows>"},
      {"a row added first: the header rows as read stay the header",
       [](document::DocxDocument& d) {
         auto& rows = std::get<DocxTable>(d.blocks[0]).rows;
         rows.insert(rows.begin(), {"Anno", "2026"});
       },
       "Tabella1",
       row("Anno", "2026") + "<table:table-header-rows>" + head + "</table:table-header-rows>" +
           row("Ricavi", "212")},
      {"the header made plain rows",
       [](document::DocxDocument& d) {
         auto& t = std::get<DocxTable>(d.blocks[0]);
         t.has_header = false;
         t.rows.push_back({"Costi", "98"});
       },
       "Tabella1", head + row("Ricavi", "212") + row("Costi", "98")},
      {"a copy of the table kept as read takes its name",
       [](document::DocxDocument& d) {
         d.blocks.push_back(d.blocks[0]);
         std::get<DocxTable>(d.blocks[0]).rows.push_back({"Costi", "98"});
       },
       "Table1",
       "<table:table-header-rows>" + head + "</table:table-header-rows>" + row("Ricavi", "212") +
           row("Costi", "98")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks), "th:[Voce,Totale;euro,migliaia;Ricavi,212]");
    ASSERT_TRUE(std::get<DocxTable>(doc->blocks[0]).has_header);
    c.edit(*doc);
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    const std::string open = "<table:table table:name=\"" + std::string(c.name_written) + "\">";
    const size_t at = w.content.find(open);
    ASSERT_NE(at, std::string::npos) << w.content;
    // Cuts the table from its start tag to its end tag, leaving the end tag out. The rows must
    // then be the last thing in it, which rules out a row left over at the end.
    std::string written = w.content.substr(at, w.content.find("</table:table>", at) - at);
    std::erase_if(written, [](char ch) { return ch == '\n' || ch == ' '; });
    std::string rows = R"(<table:table-column table:number-columns-repeated="2"/>)" + c.rows;
    std::erase_if(rows, [](char ch) { return ch == '\n' || ch == ' '; });
    EXPECT_TRUE(written.ends_with(rows)) << rows << "\n" << written;
    // No two tables of the save share a name.
    const size_t first = w.content.find("table:name=\"Tabella1\"");
    // A second occurrence of the name would mean two tables called the same; in the case with the
    // copy this is where it would show.
    EXPECT_EQ(w.content.find("table:name=\"Tabella1\"", first + 1), std::string::npos) << w.content;
  }
  // Its columns in their groups as read while their count holds.
  constexpr std::string_view kFlat = R"(<table:table-column table:number-columns-repeated="2"/>)";
  // The same two columns, one of them in a header group. A row added leaves the count at two and
  // the groups stay. A column added makes it three, for which the groups say nothing, so plain
  // columns are written.
  constexpr std::string_view kGrouped =
      R"(<table:table-header-columns><table:table-column/></table:table-header-columns>)"
      R"(<table:table-columns><table:table-column/></table:table-columns>)";
  std::string grouped = table;
  grouped.replace(grouped.find(kFlat), kFlat.size(), kGrouped);
  for (const bool column_added : {false, true}) {
    SCOPED_TRACE(column_added ? "a column added" : "a row added");
    auto doc = read_body(grouped, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    auto& t = std::get<DocxTable>(doc->blocks[0]);
    t.rows.push_back({"Costi", "98"});
    if (column_added) {
      // The new row gets its third cell here too, so all rows have the same length.
      for (auto& r : t.rows) r.push_back("");
    }
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    expect_well_formed(w);
    std::string written = w.content;
    std::erase_if(written, [](char ch) { return ch == '\n' || ch == ' '; });
    std::string columns(column_added ? R"(<table:table-column table:number-columns-repeated="3"/>)"
                                     : kGrouped);
    std::erase_if(columns, [](char ch) { return ch == '\n' || ch == ' '; });
    EXPECT_NE(written.find(R"(<table:tabletable:name="Tabella1">)" + columns), std::string::npos)
        << columns << "\n"
        << w.content;
  }
}

// The rows of the first table `content` holds as written, each whole.
std::vector<std::string> written_table_rows(const std::string& content) {
  // Goes by the start tag without attributes, so it suits tables whose rows have no style or
  // repeat count. Each string runs from the start tag up to, but without, the end tag. If there is
  // no table, the loop does not run and the result is empty.
  std::vector<std::string> out;
  const size_t end = content.find("</table:table>");
  for (size_t at = content.find("<table:table-row>"); at < end;
       at = content.find("<table:table-row>", at + 1))
    out.push_back(content.substr(at, content.find("</table:table-row>", at) - at));
  return out;
}

// In a table written anew, a cell finds the cell as read at its place in
// the grid, counted over merged and repeated cells as the reader counts
// them, before any cell of its text: two cells of one text each keep their
// own drawings, notes and comments, whether edited, moved down by a row
// added first or beside a row taken away.
TEST(OdtKept, CellsBesideMergedAndRepeatedCellsKeepTheirOwnPieces) {
  // Three kinds of kept pieces, a drawing, a comment with an end and a note, one in each cell that
  // has to be told from its neighbours.
  constexpr std::string_view kBox =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame1" text:anchor-type="paragraph" svg:width="1in"><draw:text-box><text:p>Nella cella</text:p></draw:text-box></draw:frame>)";
  constexpr std::string_view kComment =
      R"(<office:annotation office:name="n1"><dc:creator>Anna</dc:creator><text:p>Nota in cella</text:p></office:annotation>)";
  constexpr std::string_view kNote =
      R"(<text:note text:id="ftn5" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Nota a pie.</text:p></text:note-body></text:note>)";
  auto cell = [](std::string_view inner, std::string_view attributes = "") {
    return "<table:table-cell" + std::string(attributes) + "><text:p>" + std::string(inner) +
           "</text:p></table:table-cell>";
  };
  // The grid is three wide. In row 0 are "x" with the box, "Titolo" with the note over two
  // columns, and the covered position. Row 1 has "x" with the comment and a dash repeated twice.
  // The two cells reading "x" can be told apart by place alone, and a count that skipped covered
  // or repeated cells would come to the wrong place.
  const std::string table =
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="3"/>)"
      "<table:table-row>" +
      cell(std::string(kBox) + "x") +
      cell("Titolo" + std::string(kNote), R"( table:number-columns-spanned="2")") +
      "<table:covered-table-cell/></table:table-row><table:table-row>" +
      cell(std::string(kComment) + "x<office:annotation-end office:name=\"n1\"/>") +
      cell("-", R"( table:number-columns-repeated="2")") + "</table:table-row><table:table-row>" +
      cell("uno") + cell("due") + cell("tre") + "</table:table-row></table:table>";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel"/></style:style>)";
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    // The rows of the output, counted from zero, in which the box, the comment and the note must
    // be found. They differ from the rows read only where a row was put in before them.
    size_t box_row, comment_row, note_row;  // the rows as written holding each
  };
  // The third case adds a first row whose first cell also reads "x". Finding cells by their text
  // would give the box to the new cell; the expected rows 1, 2 and 1 say that the pieces moved
  // down with their own cells.
  const Case cases[] = {
      {"the commented cell and a repeated one edited",
       [](DocxTable& t) {
         t.rows[1][0] = "x y";
         t.rows[1][1] = "z";
       },
       0, 1, 0},
      {"the boxed cell edited beside the merged one, a row added",
       [](DocxTable& t) {
         t.rows[0][0] = "w";
         t.rows.push_back({"nuova", "", ""});
       },
       0, 1, 0},
      {"a row of the same text added first",
       [](DocxTable& t) {
         t.rows.insert(t.rows.begin(), {"x", "a", "b"});
       },
       1, 2, 1},
      {"a repeated cell edited and a row taken away",
       [](DocxTable& t) {
         t.rows[1][2] = "w";
         t.rows.pop_back();
       },
       0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // The first 31 characters are the cells; what the summary adds about the merge is cut off.
    ASSERT_EQ(summarize(doc->blocks).substr(0, 31), "t:[x,Titolo,;x,-,-;uno,due,tre]");
    c.edit(std::get<DocxTable>(doc->blocks[0]));
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    const std::vector<std::string> rows = written_table_rows(w.content);
    ASSERT_EQ(rows.size(), std::get<DocxTable>(doc->blocks[0]).rows.size()) << w.content;
    for (size_t r = 0; r < rows.size(); ++r) {
      // Compares two truths: the piece is in this row, and this row is the one expected. Rows that
      // should be without the piece are checked by the same line.
      EXPECT_EQ(rows[r].find("Nella cella") != std::string::npos, r == c.box_row) << rows[r];
      EXPECT_EQ(rows[r].find("Nota in cella") != std::string::npos, r == c.comment_row) << rows[r];
      EXPECT_EQ(rows[r].find("Nota a pie.") != std::string::npos, r == c.note_row) << rows[r];
    }
    // Each written once, the comment with its end.
    for (std::string_view piece : {"Nella cella", "Nota in cella", "Nota a pie."}) {
      const size_t at = w.content.find(piece);
      EXPECT_TRUE(at != std::string::npos && w.content.find(piece, at + 1) == std::string::npos)
          << piece << "\n"
          << w.content;
    }
    // The start of a comment without its end would turn a comment on a word into one at a point,
    // so the end is looked for in the same row.
    EXPECT_NE(rows[c.comment_row].find("<office:annotation-end office:name=\"n1\"/>"),
              std::string::npos)
        << rows[c.comment_row];
  }
}

// In a table written anew, the places of a repeated cell or row the user
// left keep the cell as read (its style, its paragraph's style, its repeat
// count); an edited place is split off with the cell's format around its
// new words.
std::string unpaired_comments(const std::string& content);

TEST(OdtKept, RepeatedCellsAndRowsKeepTheirFormatWhenTheTableIsWrittenAnew) {
  // MARK is replaced by a comment or by nothing before each reading. The dash is repeated over two
  // cells of the first row, and the row of "a" and "b" is itself repeated, with a repeated cell
  // inside it. So the model's rows are 0 the title, 1 and 2 the repeated row, 3 the last one.
  const std::string table =
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="3"/>)"
      R"(<table:table-row><table:table-cell><text:p>Titolo</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce1" table:number-columns-repeated="2"><text:p text:style-name="P1">-MARK</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row table:number-rows-repeated="2"><table:table-cell table:style-name="ce2"><text:p>a</text:p></table:table-cell>)"
      R"(<table:table-cell table:style-name="ce3" table:number-columns-repeated="2"><text:p text:style-name="P1">b</text:p></table:table-cell></table:table-row>)"
      R"(<table:table-row><table:table-cell><text:p>uno</text:p></table:table-cell><table:table-cell><text:p>due</text:p></table:table-cell><table:table-cell><text:p>tre</text:p></table:table-cell></table:table-row></table:table>)";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="ce1" style:family="table-cell"><style:table-cell-properties fo:background-color="#ffff00"/></style:style><style:style style:name="ce2" style:family="table-cell"/><style:style style:name="ce3" style:family="table-cell"/><style:style style:name="P1" style:family="paragraph"><style:text-properties fo:font-weight="bold"/></style:style>)";
  // The same dash cell twice: as read, with its repeat count, and as it must look once the two
  // places are written apart. The count is then gone and the style stays on both. The pair for "b"
  // further down works alike.
  const std::string kRepeatedDash =
      R"(<table:table-cell table:style-name="ce1" table:number-columns-repeated="2"><text:p text:style-name="P1">-</text:p></table:table-cell>)";
  const std::string kOneDash =
      R"(<table:table-cell table:style-name="ce1"><text:p text:style-name="P1">-</text:p></table:table-cell>)";
  const std::string kRepeatedB =
      R"(<table:table-cell table:style-name="ce3" table:number-columns-repeated="2"><text:p text:style-name="P1">b</text:p></table:table-cell>)";
  const std::string kOneB =
      R"(<table:table-cell table:style-name="ce3"><text:p text:style-name="P1">b</text:p></table:table-cell>)";
  const std::string kA =
      R"(<table:table-cell table:style-name="ce2"><text:p>a</text:p></table:table-cell>)";
  // What each written row must hold and its repeat count. A repeated row is one row in the output,
  // so "rows" may be shorter than the model's table.
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    std::vector<std::vector<std::string>> rows;  // pieces each written row holds
    std::vector<std::string_view> repeats;       // each written row's repeat ("" for none)
    bool commented = false;  // the repeated cell of the first row holds a comment
  };
  // Editing place 2 of row 0 splits the dash into one cell as read and one with new words in the
  // same format. Editing row 2 splits the repeated row in two, and only the second shows the
  // change; its cell "b" is split as well. A repeated cell with a comment is split even when
  // untouched, as the comment may be written once. With one of the two repeated rows removed, the
  // count of rows goes and that of cells stays.
  const Case cases[] = {
      {"a row added: every repeat kept",
       [](DocxTable& t) {
         t.rows.push_back({"nuova", "", ""});
       },
       {{"Titolo", kRepeatedDash}, {kA, kRepeatedB}, {"uno", "due", "tre"}, {"nuova"}},
       {"", "2", "", ""}},
      {"a place of the repeated cell edited, a row added",
       [](DocxTable& t) {
         t.rows[0][2] = "nuovo";
         t.rows.push_back({"nuova", "", ""});
       },
       {{"Titolo", kOneDash,
         R"(<table:table-cell table:style-name="ce1"><text:p text:style-name="P1">nuovo</text:p></table:table-cell>)"},
        {kA, kRepeatedB},
        {"uno"},
        {"nuova"}},
       {"", "2", "", ""}},
      {"a place of the repeated row edited, a row taken away",
       [](DocxTable& t) {
         t.rows[2][1] = "z";
         t.rows.pop_back();
       },
       {{"Titolo", kRepeatedDash},
        {kA, kRepeatedB},
        {kA,
         R"(<table:table-cell table:style-name="ce3"><text:p text:style-name="P1">z</text:p></table:table-cell>)",
         kOneB}},
       {"", "", ""}},
      {"places in the first row and in the second of the repeated row edited, a row added",
       [](DocxTable& t) {
         t.rows[0][2] = "nuovo";
         t.rows[2][1] = "z";
         t.rows.push_back({"nuova", "", ""});
       },
       {{"Titolo", kOneDash},
        {kA, kRepeatedB},
        {kA,
         R"(<table:table-cell table:style-name="ce3"><text:p text:style-name="P1">z</text:p></table:table-cell>)",
         kOneB},
        {"uno"},
        {"nuova"}},
       {"", "", "", "", ""}},
      {"a repeated cell holding a comment: the comment at its first place, the format on every "
       "place",
       [](DocxTable& t) {
         t.rows.push_back({"nuova", "", ""});
       },
       {{"Titolo", "Nota ripetuta", kOneDash}, {kA, kRepeatedB}, {"uno"}, {"nuova"}},
       {"", "2", "", ""},
       true},
      {"one row of the repeated row taken away",
       [](DocxTable& t) {
         t.rows.erase(t.rows.begin() + 1);
         t.rows.push_back({"x", "y", "w"});
       },
       {{"Titolo", kRepeatedDash}, {kA, kRepeatedB}, {"uno"}, {"x"}},
       {"", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string fixture = table;
    fixture.replace(
        fixture.find("MARK"), 4,
        c.commented
            ? R"(<office:annotation office:name="k1"><dc:creator>Anna</dc:creator><text:p>Nota ripetuta</text:p></office:annotation>)"
            : "");
    auto doc = read_body(fixture, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks).substr(0, 39), "t:[Titolo,-,-;a,b,b;a,b,b;uno,due,tre]");
    c.edit(std::get<DocxTable>(doc->blocks[0]));
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    const size_t end = w.content.find("</table:table>");
    std::vector<std::string> rows;
    // The pattern has no closing bracket, since these rows may carry a repeat count in their start
    // tag.
    for (size_t at = w.content.find("<table:table-row"); at < end;
         at = w.content.find("<table:table-row", at + 1))
      rows.push_back(w.content.substr(at, w.content.find("</table:table-row>", at) - at));
    ASSERT_EQ(rows.size(), c.rows.size()) << w.content;
    for (size_t r = 0; r < rows.size(); ++r) {
      for (const std::string& piece : c.rows[r])
        EXPECT_NE(rows[r].find(piece), std::string::npos) << piece << "\n" << rows[r];
      const std::string repeat =
          c.repeats[r].empty() ? ""
                               : "table:number-rows-repeated=\"" + std::string(c.repeats[r]) + "\"";
      // Checks first whether a count is present where one is expected and absent elsewhere; its
      // value is looked at after that.
      EXPECT_EQ(rows[r].find("number-rows-repeated") != std::string::npos, !repeat.empty())
          << rows[r];
      if (!repeat.empty()) {
        EXPECT_NE(rows[r].find(repeat), std::string::npos) << rows[r];
      }
    }
    // The styles the kept cells name are written, and the save reads back
    // as the model held it.
    EXPECT_NE(w.content.find("style:name=\"ce1\""), std::string::npos);
    EXPECT_EQ(unpaired_comments(w.content), "") << w.content;
    const size_t comment = w.content.find("Nota ripetuta");
    // True when the comment is there exactly once, which is required in the case that has it. In
    // the others it must not be there at all.
    EXPECT_EQ(comment != std::string::npos &&
                  w.content.find("Nota ripetuta", comment + 1) == std::string::npos,
              c.commented)
        << w.content;
    auto back =
        parse_odt_bytes(build_odt_bytes(document::payload_from_document(*doc)).value(), "x.odt");
    ASSERT_TRUE(back.has_value()) << back.error();
    // However the cells and rows were split or kept together, expanding the counts again has to
    // give the model's table cell by cell.
    EXPECT_EQ(std::get<DocxTable>(back->blocks[0]).rows, std::get<DocxTable>(doc->blocks[0]).rows);
  }
}

// What is wrong with the comments of `content` as pairs: a name given
// twice, an end naming no comment of that name, a named comment without its
// one end. Empty where they all pair.
std::string unpaired_comments(const std::string& content) {
  // Counts starts and ends by name in one pass. Comments without a name are passed over, since
  // they stand at a point and have no end. An end without a name is counted, so it is reported as
  // belonging to no comment.
  std::map<std::string, int> starts, ends;
  xml::Reader reader(content);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const std::string name = xml::resolved_attribute(*e, "name").value_or("");
    if (e->local_name() == "annotation" && !name.empty()) ++starts[name];
    if (e->local_name() == "annotation-end") ++ends[name];
  }
  std::string out;
  for (const auto& [name, n] : starts) {
    if (n != 1) out += name + " named " + std::to_string(n) + " times; ";
    // Looking up a name that has no end adds it to the map with zero. That does not disturb the
    // second loop, because such a name is among the starts.
    if (ends[name] != 1) out += name + " ends " + std::to_string(ends[name]) + " times; ";
  }
  for (const auto& [name, n] : ends) {
    if (!starts.contains(name)) out += "an end of no comment " + name + "; ";
  }
  return out;
}

// The comments a file names as ours would ("c1", "c2"...) keep their names
// in a table kept as read or written anew, and ours pass over them.
TEST(OdtKept, CommentsOfOursTakeNoNameTheFileGaveItsOwn) {
  // A comment over some words with its start, author, text and end. Both ends get their name from
  // one argument, so the source is paired to begin with.
  auto comment = [](std::string_view name, std::string_view text, std::string_view words) {
    return R"(<office:annotation office:name=")" + std::string(name) +
           R"("><dc:creator>Anna</dc:creator><text:p>)" + std::string(text) +
           "</text:p></office:annotation>" + std::string(words) +
           R"(<office:annotation-end office:name=")" + std::string(name) + "\"/>";
  };
  // The comments in the paragraphs come first in the text and have names of another form; those in
  // the table are called c1 and c2, the names the writer would give the first two comments it
  // names itself. The paragraphs' comments must therefore not take these names.
  const std::string body =
      "<text:p>Prima " + comment("__Annotation__7", "Nel corpo", "parte") +
      " del corpo</text:p><text:p>Poi " + comment("__Annotation__8", "Ancora", "altro") +
      "</text:p>"
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
      "<table:table-cell><text:p>" +
      comment("c1", "Uno", "alfa") + "</text:p></table:table-cell><table:table-cell><text:p>" +
      comment("c2", "Due", "beta") +
      "</text:p></table:table-cell></table:table-row></table:table><text:p>Dopo</text:p>";
  struct Case {
    std::string_view name;
    std::function<void(document::DocxDocument&)> edit;
  };
  // The three ways a table is written: as kept, anew because its rows changed, and in place with
  // one cell changed. In each the names inside it come from the file.
  const Case cases[] = {
      {"untouched", [](document::DocxDocument&) {}},
      {"a row added",
       [](document::DocxDocument& d) {
         std::get<DocxTable>(d.blocks[2]).rows.push_back({"gamma", "delta"});
       }},
      {"a commented cell edited",
       [](document::DocxDocument& d) { std::get<DocxTable>(d.blocks[2]).rows[0][1] = "beta bis"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(body);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(summarize(doc->blocks).substr(0, 2), "p:");
    c.edit(*doc);
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    // Two comments under one name would be reported here as a name given twice, and a comment
    // renamed at its start alone as one without an end.
    EXPECT_EQ(unpaired_comments(w.content), "") << w.content;
    for (std::string_view name : {"c1", "c2"}) {
      const size_t at = w.content.find(R"(office:name=")" + std::string(name) + "\"");
      ASSERT_NE(at, std::string::npos) << w.content;
      EXPECT_NE(w.content.find(name == "c1" ? "Uno" : "Due", at), std::string::npos) << w.content;
    }
    for (std::string_view text : {"Nel corpo", "Ancora", "Uno", "Due"})
      EXPECT_NE(w.content.find(text), std::string::npos) << text << "\n" << w.content;
  }
}

// A comment that runs out of a table's cell, into another row or into the
// paragraph after the table, or in from the paragraph before, is written
// with its start and its one end where they stood, or as a comment at a point where the row
// holding its end went. One whose start went with its row goes with it,
// unless paragraphs after the table hold its words: then it stands there.
TEST(OdtKept, CommentsRunningOutOfATableCellKeepTheirEnds) {
  // Start and end of a comment are separate helpers here, unlike in the test above, because they
  // go into different cells and paragraphs.
  auto start = [](std::string_view name, std::string_view text) {
    return R"(<office:annotation office:name=")" + std::string(name) +
           R"("><dc:creator>Anna</dc:creator><text:p>)" + std::string(text) +
           "</text:p></office:annotation>";
  };
  auto end = [](std::string_view name) {
    return R"(<office:annotation-end office:name=")" + std::string(name) + "\"/>";
  };
  auto cell = [](const std::string& inner) {
    return "<table:table-cell><text:p>" + inner + "</text:p></table:table-cell>";
  };
  // k1: from a cell of the first row into the paragraph after the table;
  // k2: from the first row into the second; k3: from the second row into
  // the third; k4: from the paragraph before into the third row.
  const std::string body =
      "<text:p>Prima " + start("k4", "Dal corpo") + "parte</text:p>" +
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/>)" +
      "<table:table-row>" + cell(start("k1", "Fuori") + "alfa") +
      cell(start("k2", "Due righe") + "beta") + "</table:table-row><table:table-row>" +
      cell("gamma" + end("k2")) + cell(start("k3", "Giu") + "delta") +
      "</table:table-row><table:table-row>" + cell("eta" + end("k3")) + cell("teta" + end("k4")) +
      "</table:table-row></table:table><text:p>Dopo" + end("k1") + " il resto</text:p>";
  // "gone" names the comment that must not be written any more, if there is one. The flag tells
  // whether the end of k4 can still be in the table, which is not so once the last row is removed.
  struct Case {
    std::string_view name;
    std::function<void(DocxTable&)> edit;
    std::string_view gone = {};  // the comment that went with its row
    bool k4_ends_in_table = true;
  };
  // Without the first row k1 and k2 lose their starts. k1 still covers words of the paragraph
  // after the table and is written there; k2 has none outside the table and goes. Without the
  // second row k3 loses its start and goes, while k2 loses its end and becomes a comment at a
  // point. Without the last row it is k3 and k4 that lose their ends.
  const Case cases[] = {
      {"untouched", [](DocxTable&) {}},
      {"a cell edited", [](DocxTable& t) { t.rows[1][0] = "gamma bis"; }},
      {"a row added",
       [](DocxTable& t) {
         t.rows.push_back({"iota", "kappa"});
       }},
      {"the first row taken away", [](DocxTable& t) { t.rows.erase(t.rows.begin()); }, "Due righe"},
      {"the second row taken away", [](DocxTable& t) { t.rows.erase(t.rows.begin() + 1); }, "Giu"},
      {"the last row taken away", [](DocxTable& t) { t.rows.pop_back(); }, {}, false},
      {"the second row's cells edited",
       [](DocxTable& t) {
         t.rows[1] = {"uno", "due"};
       }},
      // Its cell no longer found, a comment of a row that stays is the body's.
      {"the first row given a cell, a commented cell's words changed",
       [](DocxTable& t) {
         // The row is now three cells long, so the grid as read no longer fits and the changed
         // cell cannot be found by place or text.
         t.rows[0] = {"alfa", "beta bis", "nuova"};
         t.rows.push_back({"iota", "kappa"});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WrittenOdt w = with_second_block_table_edited(body, c.edit);
    // The pairing holds in each case, also where one end of a comment was removed: a start left
    // alone must lose its name, and an end left alone must go.
    EXPECT_EQ(unpaired_comments(w.content), "") << w.content;
    // k4 keeps its name and its end in the table while its row stays.
    const size_t k4_end = w.content.find(R"(<office:annotation-end office:name="k4"/>)");
    EXPECT_EQ(k4_end != std::string::npos, c.k4_ends_in_table) << w.content;
    if (k4_end != std::string::npos) {
      EXPECT_GT(k4_end, w.content.find("<table:table ")) << w.content;
    }
    // Each comment written once at most, k1 whose start went with its row
    // in the paragraph after the table.
    for (std::string_view text : {"Fuori", "Due righe", "Giu", "Dal corpo"}) {
      const size_t at = w.content.find(text);
      EXPECT_TRUE(at == std::string::npos || w.content.find(text, at + 1) == std::string::npos)
          << text << "\n"
          << w.content;
    }
    for (std::string_view text : {"Fuori", "Due righe", "Giu", "Dal corpo"}) {
      // Each of the four texts is missing exactly when it is the one the case names. Where a case
      // names none, the empty string equals no text, so all four have to be present.
      EXPECT_EQ(w.content.find(text) == std::string::npos, text == c.gone) << text << "\n"
                                                                           << w.content;
    }
  }
}

// A note's mark or a comment's start or end inside the changed words of a
// cell stands as far into the new words as it stood, at their end where they
// are shorter, never inside a character, so that it stays by the words it
// was set after.
TEST(OdtKept, MarksInAChangedStretchOfACellStayAtTheirOffsets) {
  // Read as ftnN, written as ednN (kept notes take names ours never do).
  auto note = [](std::string_view id, std::string_view prefix = "ftn") {
    return R"(<text:note text:id=")" + std::string(prefix) + std::string(id) +
           R"(" text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Fonte )" +
           std::string(id) + "</text:p></text:note-body></text:note>";
  };
  constexpr std::string_view kComment =
      R"(<office:annotation office:name="c1"><dc:creator>Anna</dc:creator><text:p>Da rivedere</text:p></office:annotation>)";
  constexpr std::string_view kCommentEnd = R"(<office:annotation-end office:name="c1"/>)";
  auto cell = [](const std::string& inner) {
    return "<table:table-cell><text:p>" + inner + "</text:p></table:table-cell>";
  };
  // One column and four rows, each with marks inside a stretch that an edit replaces: one note,
  // two notes, a note before a wide character's place, and a comment with start and end.
  const std::string table =
      R"(<table:table table:name="T1"><table:table-column/>)"
      "<table:table-row>" +
      cell("Ricavi 212" + note("1") + " milioni") + "</table:table-row><table:table-row>" +
      cell("Quota 12" + note("2") + "345" + note("3") + "6 netta") +
      "</table:table-row><table:table-row>" + cell("Costi 212" + note("4") + "3 milioni") +
      "</table:table-row><table:table-row>" +
      cell("Vedi uno " + std::string(kComment) + "due" + std::string(kCommentEnd) + " tre righe") +
      "</table:table-row></table:table>";
  struct Case {
    std::string_view name;
    size_t row;
    std::string_view text;
    std::string expected;  // the cell's paragraph as written
  };
  // In the second case "123456" becomes "789": the first note stood at 2 and goes after "78", the
  // second stood at 5, beyond the new length of 3, and goes to the end. In the third case offset 3
  // falls between the two bytes of the second character, so the note moves back to offset 2. In
  // the last the comment covered characters 4 to 7 of the stretch and covers the same ones of the
  // new words.
  const Case cases[] = {
      {"a note's mark inside the stretch", 0, "Ricavi 315 miliardi",
       "<text:p>Ricavi 315" + note("1", "edn") + " miliardi</text:p>"},
      {"new words shorter than the stretch: a mark beyond them at their end", 1, "Quota 789 netta",
       "<text:p>Quota 78" + note("2", "edn") + "9" + note("3", "edn") + " netta</text:p>"},
      {"a two-byte character at the cut: the mark before it", 2,
       "Costi \xC3\xA0\xC3\xA0\xC3\xA0 milioni",
       "<text:p>Costi \xC3\xA0" + note("4", "edn") + "\xC3\xA0\xC3\xA0 milioni</text:p>"},
      {"a comment's start and end inside the stretch", 3, "Vedi 111 222 333 righe",
       "<text:p>Vedi 111 " + std::string(kComment) + "222" + std::string(kCommentEnd) +
           " 333 righe</text:p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(table);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(
        summarize(doc->blocks),
        "t:[Ricavi 212 milioni;Quota 123456 netta;Costi 2123 milioni;Vedi uno due tre righe]");
    // In place, and in a table written anew (a row added).
    for (const bool row_added : {false, true}) {
      SCOPED_TRACE(row_added ? "a row added" : "in place");
      // Works on a copy, so that the second pass, with the row added, starts from the table as
      // read and not from the one already edited.
      auto edited = *doc;
      auto& t = std::get<DocxTable>(edited.blocks[0]);
      t.rows[c.row][0] = std::string(c.text);
      if (row_added) t.rows.push_back({"nuova"});
      const WrittenOdt w = write_odt(document::payload_from_document(edited));
      // The same paragraph is expected both ways, so changing a cell in place and writing the
      // whole table anew have to put the marks at the same offsets.
      EXPECT_NE(w.content.find(c.expected), std::string::npos) << c.expected << "\n" << w.content;
    }
  }
}

// A comment inside a text box is the box's: it stays in the kept frame, is
// not read among the body's comments, and is written once at its place,
// untouched, with the box's paragraph edited or another one.
TEST(OdtKept, CommentsInTextBoxesAreWrittenOnceInTheirBox) {
  // Three comments, two of them inside text boxes: one box stands on the page before the first
  // paragraph, the other in that paragraph. Only the comment in the last paragraph is the body's.
  // The box on the page is no block, so blocks 0 and 1 are the two paragraphs.
  const std::string body =
      R"(<draw:frame draw:style-name="fr1" draw:name="Frame2" text:anchor-type="page" text:anchor-page-number="1" svg:width="2in"><draw:text-box><text:p>Pagina <office:annotation office:name="a2"><dc:creator>Cleo</dc:creator><text:p>Nota di pagina</text:p></office:annotation>box<office:annotation-end office:name="a2"/></text:p></draw:text-box></draw:frame>)"
      R"(<text:p><draw:frame draw:style-name="fr1" draw:name="Frame1" text:anchor-type="paragraph" svg:width="2in"><draw:text-box><text:p>Nel <office:annotation office:name="__Annotation__1"><dc:creator>Anna</dc:creator><dc:date>2024-01-01T00:00:00</dc:date><text:p>Nota nel riquadro</text:p></office:annotation>riquadro<office:annotation-end office:name="__Annotation__1"/></text:p></draw:text-box></draw:frame>Prima riga</text:p>)"
      R"(<text:p>Seconda <office:annotation><dc:creator>Bea</dc:creator><text:p>Nota punto</text:p></office:annotation>riga</text:p>)";
  constexpr std::string_view kStyles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties style:wrap="parallel"/></style:style>)";
  struct Case {
    std::string_view name;
    std::function<void(document::DocxDocument&)> edit;
  };
  const Case cases[] = {
      {"untouched", [](document::DocxDocument&) {}},
      {"the box's paragraph edited",
       [](document::DocxDocument& d) {
         // The last run is taken because the run before it is the text box. Changing the box's run
         // instead would change the drawing.
         std::get<document::DocxParagraph>(d.blocks[0]).runs.back().text = "Prima frase";
       }},
      {"another paragraph edited",
       [](document::DocxDocument& d) {
         std::get<document::DocxParagraph>(d.blocks[1]).runs[0].text = "Altra ";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = read_body(body, kStyles);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    // One comment in the model's list. If the boxes' comments were listed too, a save could write
    // them from the list and again with their boxes.
    ASSERT_EQ(doc->comments.size(), 1u);
    c.edit(*doc);
    const WrittenOdt w = write_odt(document::payload_from_document(*doc));
    EXPECT_EQ(unpaired_comments(w.content), "") << w.content;
    for (std::string_view piece : {"Nota di pagina", "Nota nel riquadro", "Nota punto"}) {
      const size_t at = w.content.find(piece);
      EXPECT_TRUE(at != std::string::npos && w.content.find(piece, at + 1) == std::string::npos)
          << piece << "\n"
          << w.content;
    }
    // Each inside its box.
    for (std::string_view box : {"Frame2", "Frame1"}) {
      // Takes the text from the box's name to the end of its frame and looks for a comment's end
      // there. The pairing check above has shown that its start exists, so the end has not been
      // moved out of the box.
      const size_t from = w.content.find(box);
      const size_t to = w.content.find("</draw:frame>", from);
      ASSERT_NE(from, std::string::npos);
      EXPECT_NE(w.content.substr(from, to - from).find("annotation-end"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace tavro::odf
