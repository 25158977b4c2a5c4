// What a DOCX's header and footer hold beyond their text crosses into the
// ODT written from it: the header's picture, with its part carried and
// listed, and the page, page-count and date fields of the footer, each
// showing the text the DOCX last showed.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <regex>
#include <set>

#include "core/formats/formats.h"
#include "core/formats/word_crossing.h"
#include "core/util/read_notes.h"
#include "odf/odf_test_support.h"
#include "support/header_docx.h"
#include "support/vml_docx.h"
#include "support/zip_entries.h"

namespace tavro::formats {
namespace {

using package::PackageFormat;
using test_support::make_zip;
using test_support::tiny_png;
using test_support::zip_entries;

// The namespace declarations that the fixtures' root elements need. Each root is built as its tag
// name, a space, this string, and then a raw string that begins with the closing angle bracket, so
// the constant holds attributes alone. It is a string_view, hence the std::string(kW) wherever it
// is joined to other text.
constexpr std::string_view kW = test_support::kDocxPictureNamespaces;

// Makes one relationship element. The result is meant to be joined with others by + and handed to
// rels, which supplies the root element; on its own it is not a whole part.
std::string rel(std::string_view id, std::string_view type, std::string_view target) {
  return test_support::docx_relationship(id, type, target);
}

// Wraps relationship elements in the root of a .rels part. An id is looked up in the .rels part of
// the part that uses it, so a header picture needs an entry in word/_rels/header2.xml.rels even
// when the document's own relationships already name the same file.
std::string rels(const std::string& inside) {
  return R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)" +
         inside + "</Relationships>";
}

// The DOCX that the first two tests share: a header of words and an inline picture, a footer of
// four fields, one body line. The header and footer are numbered 2 on purpose. The tests find them
// as header1.xml and footer1.xml after reading or writing, so a crossing that merely copied the
// source's part names would not pass.
std::string running_docx() {
  const std::string header =
      "<w:hdr " + std::string(kW) +
      R"(><w:p><w:r><w:t xml:space="preserve">Relazione </w:t></w:r><w:r><w:drawing><wp:inline>)"
      R"(<wp:extent cx="720000" cy="360000"/><wp:docPr id="1" name="Logo"/><a:graphic><a:graphicData>)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdLogo"/></pic:blipFill></pic:pic>)"
      R"(</a:graphicData></a:graphic></wp:inline></w:drawing></w:r></w:p></w:hdr>)";
  // Both spellings of a field are here. PAGE is a complex field, spread over runs between begin,
  // separate and end marks; NUMPAGES, DATE and AUTHOR are fldSimple elements holding their result.
  // The result shown last (2, 5, 17/12/2026, Ada) is what must appear in the ODT. AUTHOR is the
  // case with no field in the expected ODT: just its text crosses, together with the space that
  // opens it.
  const std::string footer =
      "<w:ftr " + std::string(kW) +
      R"(><w:p><w:r><w:t xml:space="preserve">Pagina </w:t></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>2</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> di </w:t></w:r>)"
      R"(<w:fldSimple w:instr=" NUMPAGES \* MERGEFORMAT "><w:r><w:t>5</w:t></w:r></w:fldSimple>)"
      R"(<w:r><w:tab/></w:r><w:fldSimple w:instr="DATE \@ &quot;dd/MM/yyyy&quot;"><w:r><w:t>17/12/2026</w:t></w:r></w:fldSimple>)"
      R"(<w:fldSimple w:instr="AUTHOR"><w:r><w:t> Ada</w:t></w:r></w:fldSimple></w:p></w:ftr>)";
  // The section gives a page size (11906 by 16838 twips, about 21.0 by 29.7 cm) but no w:pgMar.
  // The margins checked at the end of the first test therefore come from what the reader assumes
  // for a section without them.
  const std::string body =
      "<w:document " + std::string(kW) +
      R"(><w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr>)"
      R"(<w:headerReference w:type="default" r:id="rIdH"/><w:footerReference w:type="default" r:id="rIdF"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
  return make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels",
       rels(rel("rIdH", "header", "header2.xml") + rel("rIdF", "footer", "footer2.xml"))},
      {"word/header2.xml", header},
      {"word/_rels/header2.xml.rels", rels(rel("rIdLogo", "image", "media/logo.png"))},
      {"word/footer2.xml", footer},
      {"word/media/logo.png", tiny_png()},
  });
}

// Counts the places where a piece occurs. The search resumes one character after each hit, so
// overlapping hits count separately: "aa" is found twice in "aaa". The needles in these tests
// cannot overlap themselves, so for them it is a plain count. Needles that end in a space, such as
// "draw:frame ", keep longer element names from being counted too.
size_t count(std::string_view text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

// Two chains start from one DOCX. The first goes DOCX to ODT, is read back and written as an ODT
// again; the second takes that same read ODT into a DOCX, reads it, and writes a third ODT. The
// pictures and fields are counted at each stage, so something lost or doubled on the second pass
// is caught even where the first pass was right.
TEST(WordCrossing, HeaderPicturesAndFooterFieldsCrossIntoTheOdt) {
  auto doc = read_document(running_docx(), "r.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto odt =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  auto parts = zip_entries(*odt);
  // The entries are a map, so indexing a name the package lacks gives an empty string, and the
  // check that follows fails with a readable message instead of throwing. Later lookups may insert
  // such empty entries; references taken earlier, like this one, stay valid because a map's nodes
  // do not move.
  const std::string& styles = parts["styles.xml"];
  // The searches for the header and footer start at the master styles because the page layout
  // earlier in the part has a style:header-style element whose name begins the same way. Without
  // this offset the first hit would be the layout's margins instead of the header's content.
  const size_t masters = styles.find("<office:master-styles");
  const size_t header = styles.find("<style:header", masters);
  const size_t footer = styles.find("<style:footer", masters);
  ASSERT_NE(header, std::string::npos) << styles;
  ASSERT_NE(footer, std::string::npos) << styles;
  // Takes the text from the header's start to the footer's start, which relies on the header being
  // written first. Both offsets were asserted just above; with the order reversed the unsigned
  // subtraction would wrap round and the piece would run on to the end of the part.
  const std::string header_xml = styles.substr(header, footer - header);
  EXPECT_EQ(count(header_xml, "<draw:frame "), 1u) << header_xml;
  EXPECT_NE(header_xml.find("Relazione "), std::string::npos);
  // The DOCX extent is in EMU, 360000 to the centimetre: 720000 by 360000 becomes 2.000cm by
  // 1.000cm. The same figures are expected again when the ODT is turned back into a DOCX further
  // down.
  EXPECT_NE(header_xml.find(R"(svg:width="2.000cm" svg:height="1.000cm")"), std::string::npos);
  EXPECT_NE(header_xml.find(R"(xlink:href="Pictures/page_image1.png")"), std::string::npos)
      << header_xml;
  // Compares the bytes, not just the name, and the next check asks for the manifest entry as well:
  // ODF lists a package's files in META-INF/manifest.xml, so a picture carried but not listed
  // would leave the package incomplete.
  EXPECT_EQ(parts["Pictures/page_image1.png"], tiny_png());
  EXPECT_NE(parts["META-INF/manifest.xml"].find(R"(manifest:full-path="Pictures/page_image1.png")"),
            std::string::npos)
      << parts["META-INF/manifest.xml"];
  const std::string footer_xml = styles.substr(footer);
  // The whole paragraph is matched in one literal, so the order of words, fields and tab is
  // checked too. A space that opens the words after a field is expected as a text:s element
  // (before "di" and before "Ada"), while the space that ends "Pagina " stays plain. The
  // MERGEFORMAT switch leaves no trace, and the DATE picture becomes a reference to the style
  // CrossedDate1.
  EXPECT_NE(
      footer_xml.find(
          R"(<text:p>Pagina <text:page-number text:select-page="current">2</text:page-number><text:s/>di )"
          R"(<text:page-count>5</text:page-count><text:tab/><text:date style:data-style-name="CrossedDate1">17/12/2026</text:date><text:s/>Ada</text:p>)"),
      std::string::npos)
      << footer_xml;
  // The date keeps its form: a style of day, month and year as the field's.
  EXPECT_NE(
      styles.find(
          R"(style:name="CrossedDate1"><number:day number:style="long"/><number:text>/</number:text>)"
          R"(<number:month number:style="long"/><number:text>/</number:text><number:year number:style="long"/>)"
          R"(</number:date-style>)"),
      std::string::npos)
      << styles;

  // Read back, the ODT holds the same, and a DOCX of it loses nothing it had.
  auto back = read_document(*odt, "r.odt");
  // From here on the source is the written ODT, so these steps test the ODT reader as much as the
  // writers: a frame or field that was written but not understood on reading would be missing from
  // the next package.
  ASSERT_TRUE(back.has_value()) << back.error();
  auto again =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*back));
  ASSERT_TRUE(again.has_value());
  // Copied into a string and not bound to a reference, because the map returned by zip_entries is
  // a temporary that is gone at the end of this statement.
  const std::string styles_again = zip_entries(*again)["styles.xml"];
  EXPECT_EQ(count(styles_again, "<draw:frame "), 1u);
  // And into a DOCX: the header's drawing with its part, the footer's fields.
  auto docx =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*back));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  auto docx_parts = zip_entries(*docx);
  // The header has been through the ODT, which has no part called header2.xml, so the writer names
  // it afresh: header1.xml, with its picture as media/header1_image1.png and its own .rels part.
  // Drawing, relationship and media part are checked one by one since each of the three is needed
  // for the picture to show.
  const std::string& docx_header = docx_parts["word/header1.xml"];
  EXPECT_EQ(count(docx_header, "<w:drawing "), 1u) << docx_header;
  EXPECT_NE(docx_header.find(R"(<wp:extent cx="720000" cy="360000"/>)"), std::string::npos);
  EXPECT_NE(docx_header.find("Relazione"), std::string::npos);
  EXPECT_NE(docx_parts["word/_rels/header1.xml.rels"].find(R"(Target="media/header1_image1.png")"),
            std::string::npos)
      << docx_parts["word/_rels/header1.xml.rels"];
  EXPECT_EQ(docx_parts["word/media/header1_image1.png"], tiny_png());
  const std::string& docx_footer = docx_parts["word/footer1.xml"];
  // The field codes are compared as the XML holds them: the quotes of the date picture are written
  // as &quot; and the doubled backslash in the literal is a single one in the file. The spaces
  // round each code belong to the needle, so NUMPAGES must come back without the MERGEFORMAT
  // switch it had in the source.
  for (std::string_view code : {" PAGE ", " NUMPAGES ", " DATE \\@ &quot;dd/MM/yyyy&quot; "})
    EXPECT_EQ(count(docx_footer, "<w:instrText xml:space=\"preserve\">" + std::string(code)), 1u)
        << docx_footer;
  EXPECT_NE(docx_parts["word/_rels/document.xml.rels"].find("header1.xml"), std::string::npos);
  // Read again, it crosses into an ODT as the first DOCX did.
  auto docx_back = read_document(*docx, "again.docx");
  ASSERT_TRUE(docx_back.has_value()) << docx_back.error();
  auto third =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*docx_back));
  // The third ODT has been through DOCX, ODT and DOCX again. One frame and one page count here
  // show that the DOCX writer's own header part is read in the same way as the hand-made one.
  ASSERT_TRUE(third.has_value());
  const std::string styles_third = zip_entries(*third)["styles.xml"];
  EXPECT_EQ(count(styles_third, "<draw:frame "), 1u) << styles_third;
  EXPECT_EQ(count(styles_third, "<text:page-count"), 1u);
  // The header stands at the DOCX's distance from the page's top, the body
  // at its top margin.
  EXPECT_NE(styles.find(R"(fo:margin-top="1.249cm")"), std::string::npos) << styles;
  // The two lengths add up to the body's place. The header stands 1.249cm from the top, which is
  // 708 twips; a min-height of 1.291cm brings the body to 2.540cm, which is 1440 twips or one
  // inch. Changing one of the two alone would move the body's first line.
  EXPECT_NE(
      styles.find(R"(<style:header-style><style:header-footer-properties fo:min-height="1.291cm")"),
      std::string::npos);
  // These look at the second ODT, written from the first one after it was read. The needles stop
  // before the attributes, so they hold whatever style or value the field carries, and they would
  // find 2 if a field were written both as kept markup and as rebuilt text.
  EXPECT_EQ(count(styles_again, "<text:page-number"), 1u);
  EXPECT_EQ(count(styles_again, "<text:page-count"), 1u);
  EXPECT_EQ(count(styles_again, "<text:date"), 1u);
}

// The counterpart of the test above, on the same DOCX: once the kept header and footer parts are
// taken out of the payload, the writer has just the plain text of the model left, and neither
// frames nor fields may appear.
TEST(WordCrossing, AHeaderOfTextAloneIsWrittenAsBefore) {
  // Text alone: the ODT's header is its own paragraphs of the text.
  auto doc = read_document(running_docx(), "r.docx");
  ASSERT_TRUE(doc.has_value());
  document::DocxExportPayload payload = document::payload_from_document(*doc);
  // The names are header1.xml and footer1.xml although the DOCX calls them header2.xml and
  // footer2.xml, since the kept parts go by the model's own numbering. Erasing a key that is not
  // there does nothing, so with a wrong name here the picture would still cross and the checks
  // below would fail.
  payload.passthrough_parts.erase("word/header1.xml");
  payload.passthrough_parts.erase("word/footer1.xml");
  auto odt = write_document(file_format(PackageFormat::kOdt), payload);
  ASSERT_TRUE(odt.has_value());
  const std::string styles = zip_entries(*odt)["styles.xml"];
  EXPECT_EQ(styles.find("draw:frame"), std::string::npos);
  EXPECT_EQ(styles.find("text:page-number"), std::string::npos);
  // The space that ends "Relazione " closes the paragraph here and is written as a text:s element.
  // In the test above a picture followed it, and the same space stayed plain.
  EXPECT_NE(styles.find("<text:p>Relazione<text:s/></text:p>"), std::string::npos) << styles;
}

// The namespaces of a DOCX body of DrawingML and VML drawings.
std::string drawing_namespaces() {
  // Adds the prefixes of the two kinds of text box, wps for DrawingML shapes and v for VML. Tests
  // that use mc, o, c or wpc append those themselves, so a fixture whose markup uses a new prefix
  // must declare it too or the part is no longer well-formed.
  return std::string(kW) +
         R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
         R"( xmlns:v="urn:schemas-microsoft-com:vml")";
}

// A DOCX of a text box, a floating picture, a VML text box and an endnote in
// the middle of a paragraph, and the ODT written from it.
std::string drawings_docx() {
  const std::string ns = drawing_namespaces();
  // The opening half of an anchored drawing, shared by the box and the picture; each of them adds
  // its content and closes wp:anchor itself. In centimetres, at 360000 EMU each: the offsets are
  // 1.000 and -0.500, the extent is 5.000 by 2.000, and the side distances of 114300 come to
  // 0.3175, which the ODT shows as 0.318cm.
  const std::string anchor =
      R"(<wp:anchor distT="0" distB="0" distL="114300" distR="114300" behindDoc="0">)"
      R"(<wp:positionH relativeFrom="column"><wp:posOffset>360000</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>-180000</wp:posOffset></wp:positionV>)"
      R"(<wp:extent cx="1800000" cy="720000"/><wp:wrapSquare wrapText="bothSides"/>)";
  const std::string box =
      R"(<w:r><w:drawing>)" + anchor +
      R"(<wp:docPr id="1" name="Riquadro"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
      R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val="FFEE00"/></a:solidFill></wps:spPr>)"
      R"(<wps:txbx><w:txbxContent><w:p><w:r><w:t>Nel riquadro</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>)"
      R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
  const std::string picture =
      R"(<w:r><w:drawing>)" + anchor +
      R"(<wp:docPr id="2" name="Foto"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdPng"/></pic:blipFill></pic:pic>)"
      R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
  // A box in VML alone, without a DrawingML twin. Its style gives a size but no absolute position,
  // so it belongs among the words, unlike the VML box of a later test that has margins to place
  // it.
  const std::string vml =
      R"(<w:r><w:pict><v:shape style="width:100pt;height:40pt"><v:textbox><w:txbxContent><w:p><w:r><w:t>Riquadro VML</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)";
  // The first paragraph puts the box and the picture between words ("Prima ", "dopo, ", "fine."),
  // so that their place can be told from the text round them. The endnote's mark likewise splits
  // the sentence "Il fatturato cresce.", which shows whether the note moved to the end of its
  // paragraph.
  const std::string body =
      "<w:document " + ns +
      R"(><w:body>)"
      R"(<w:p><w:r><w:t xml:space="preserve">Prima </w:t></w:r>)" +
      box + R"(<w:r><w:t xml:space="preserve">dopo, </w:t></w:r>)" + picture +
      R"(<w:r><w:t>fine.</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">Vecchio stile </w:t></w:r>)" +
      vml +
      R"(</w:p>)"
      R"(<w:p><w:r><w:t>Il fatturato</w:t></w:r><w:r><w:endnoteReference w:id="2"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> cresce.</w:t></w:r></w:p>)"
      R"(</w:body></w:document>)";
  // Note 0 is a separator, which is not a note of the text and must not be counted as one. The
  // real note has the id 2 and nothing has the id 1; after crossing, it is edn1 in the ODT and 1
  // in the DOCX written from it, so ids are given afresh. Its text opens with a space after the
  // note's own mark.
  const std::string endnotes =
      "<w:endnotes " + std::string(kW) +
      R"(><w:endnote w:id="0" w:type="separator"><w:p><w:r><w:separator/></w:r></w:p></w:endnote>)"
      R"(<w:endnote w:id="2"><w:p><w:r><w:endnoteRef/></w:r><w:r><w:t xml:space="preserve"> Dato del 2026</w:t></w:r></w:p></w:endnote></w:endnotes>)";
  return make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels",
       rels(rel("rIdPng", "image", "media/foto.png") + rel("rIdEn", "endnotes", "endnotes.xml"))},
      {"word/endnotes.xml", endnotes},
      {"word/media/foto.png", tiny_png()},
  });
}

// The `draw:style-name`s of `odt`'s content and styles parts that name no
// style the package holds (content.xml may name its own automatic styles
// and the styles part's common ones; styles.xml only its own).
std::vector<std::string> crossing_dangling_styles(const std::string& odt) {
  auto parts = zip_entries(odt);
  // Collects the names that the styles between two offsets declare. The pattern wants "style:name"
  // with a colon, so uses such as draw:style-name or style:parent-style-name are not mistaken for
  // declarations.
  auto named = [](std::string_view xml, size_t from, size_t to) {
    std::set<std::string> out;
    static const std::regex kName(R"re(style:name="([^"]*)")re");
    // The slice is copied into a string of its own because the regex iterators point into the text
    // they search: it has to outlive the loop, which a temporary would not. The names are copied
    // as they are inserted, so the returned set does not depend on the slice.
    const std::string piece(xml.substr(from, to - from));
    for (std::sregex_iterator it(piece.begin(), piece.end(), kName), end; it != end; ++it)
      out.insert((*it)[1]);
    return out;
  };
  const std::string& styles = parts["styles.xml"];
  const std::string& content = parts["content.xml"];
  const size_t common = styles.find("<office:styles");
  const size_t common_end = styles.find("</office:styles>");
  std::set<std::string> for_content = named(content, 0, content.size());
  // The common styles count for content.xml as well, but the automatic styles of styles.xml do
  // not, which is why just this range is added. A package whose common styles are absent, or
  // written as one self-closed element without an end tag, adds nothing.
  if (common != std::string::npos && common_end != std::string::npos)
    for_content.merge(named(styles, common, common_end));
  const std::set<std::string> for_styles = named(styles, 0, styles.size());
  std::vector<std::string> out;
  static const std::regex kUse(R"re(draw:style-name="([^"]*)")re");
  using Checked = std::pair<const std::string*, const std::set<std::string>*>;
  // Each pair joins a part to the set of names it may use, by pointer so that no part is copied.
  // The content is held against its own styles and the common ones, the styles part against its
  // own names alone; checking both against one joint set would miss a header frame that names a
  // style of content.xml.
  for (const auto& [entry, held] :
       {Checked{&content, &for_content}, Checked{&styles, &for_styles}}) {
    for (std::sregex_iterator it(entry->begin(), entry->end(), kUse), end; it != end; ++it) {
      // A name used by several drawings is listed once per use, so the number of failures shows
      // how many drawings are affected.
      if (!held->contains((*it)[1])) out.push_back((*it)[1]);
    }
  }
  return out;
}

// `bytes` (a file named `name`) read and written as `to`; empty, with the
// failure said, when a step fails.
std::string crossed_package(const std::string& bytes, std::string_view name, PackageFormat to) {
  // The name's extension goes with the bytes into the reader, so a caller passes one that suits
  // the package: "d.docx" or "d.odt".
  auto doc = read_document(bytes, name);
  if (!doc) {
    // ADD_FAILURE is used because GoogleTest's ASSERT macros can stand only in functions returning
    // void. The test goes on with an empty string, so one failed step may show up as several
    // failures; the first one is the cause.
    ADD_FAILURE() << doc.error();
    return {};
  }
  auto out = write_document(file_format(to), document::payload_from_document(*doc));
  if (!out) {
    ADD_FAILURE() << out.error();
    return {};
  }
  return *out;
}

// The ODT written from `docx`. Every drawing of it names a style the
// package holds.
std::string odt_of_docx(const std::string& docx) {
  std::string odt = crossed_package(docx, "d.docx", PackageFormat::kOdt);
  // An empty package means the failure has been recorded already, so the check of the styles is
  // skipped and no second message is added for the same cause.
  if (odt.empty()) return odt;
  for (const std::string& name : crossing_dangling_styles(odt))
    ADD_FAILURE() << "a drawing names the style " << name << ", which the ODT does not hold";
  return odt;
}

// The DOCX written from `odt`.
std::string docx_of_odt(const std::string& odt) {
  // Unlike its counterpart above this one has no check of styles: dangling style names are a
  // matter of the ODT. Tests that go back from this DOCX through odt_of_docx have that check made
  // then.
  return crossed_package(odt, "d.odt", PackageFormat::kDocx);
}

// The drawing namespaces a graphic style of the styles part declares,
// which that part does not.
constexpr std::string_view kDrawingNamespaces =
    R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
    R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )";

// A text box of a DOCX's header or footer, in its newer form with its older
// VML twin, is a frame of the ODT's page style holding its text once, its
// graphic style among the styles part's automatic styles, drawn behind the
// body's text; the line beside it stays.
TEST(WordCrossing, HeaderAndFooterTextBoxesCrossAsFrames) {
  // The mc prefix is needed for AlternateContent, where Word writes a shape twice: the Choice for
  // programs that know wps, the Fallback in VML for others. The two hold one and the same box, so
  // exactly one of them may cross.
  const std::string ns =
      drawing_namespaces() +
      R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";
  // Builds one run with both forms of the box. They carry the same words, so a crossing that took
  // both would show the text twice and fail the count of 1. The sizes agree as well: 141 by 28
  // points is about 4.97 by 0.99 cm, against 1800000 by 360000 EMU, which is 5 by 1 cm.
  auto box = [](std::string_view text, std::string_view fill) {
    return R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing>)"
           R"(<wp:anchor distT="0" distB="0" distL="114300" distR="114300" behindDoc="0">)"
           R"(<wp:positionH relativeFrom="column"><wp:posOffset>3600000</wp:posOffset></wp:positionH>)"
           R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
           R"(<wp:extent cx="1800000" cy="360000"/><wp:wrapSquare wrapText="bothSides"/>)"
           R"(<wp:docPr id="7" name="Box"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
           R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/><a:solidFill><a:srgbClr val=")" +
           std::string(fill) +
           R"("/></a:solidFill></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>)" +
           std::string(text) +
           R"(</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>)"
           R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict>)"
           R"(<v:shape style="width:141pt;height:28pt"><v:textbox><w:txbxContent><w:p><w:r><w:t>)" +
           std::string(text) +
           R"(</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback>)"
           R"(</mc:AlternateContent></w:r>)";
  };
  // The box follows the line's words in the header and comes before them in the footer, so both
  // orders are covered. The fills differ too, which lets the loop below check that each frame has
  // found its own graphic style.
  const std::string header = "<w:hdr " + ns + R"(><w:p><w:r><w:t>Relazione</w:t></w:r>)" +
                             box("Riquadro in testa", "FFEE00") + "</w:p></w:hdr>";
  const std::string footer = "<w:ftr " + ns + R"(><w:p>)" + box("Riquadro in piede", "00AAFF") +
                             R"(<w:r><w:t>Piede</w:t></w:r></w:p></w:ftr>)";
  const std::string body =
      "<w:document " + ns +
      R"(><w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr>)"
      R"(<w:headerReference w:type="default" r:id="rIdH"/><w:footerReference w:type="default" r:id="rIdF"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
  const std::string docx = make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels",
       rels(rel("rIdH", "header", "header1.xml") + rel("rIdF", "footer", "footer1.xml"))},
      {"word/header1.xml", header},
      {"word/footer1.xml", footer},
  });
  auto parts = zip_entries(odt_of_docx(docx));
  const std::string& styles = parts["styles.xml"];
  const std::string& content = parts["content.xml"];
  struct Expected {
    std::string_view part, text, line, fill;
  };
  // Each row names the opening of its page style element without the closing bracket, since the
  // element may carry attributes. The fill is expected with a leading # as ODF writes colours,
  // where the DOCX has the six digits alone.
  for (const Expected& c : {Expected{"<style:header", "Riquadro in testa", "Relazione", "#FFEE00"},
                            Expected{"<style:footer", "Riquadro in piede", "Piede", "#00AAFF"}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(count(styles, c.text), 1u) << styles;
    EXPECT_EQ(count(content, c.text), 0u) << content;
    // The element opens with the namespaces its page style lacks.
    size_t running = styles.find(std::string(c.part) + ">");
    // The second form is tried when the element carries namespace declarations. Looking for the
    // bare prefix would not do, as style:header-style begins in the same way.
    if (running == std::string::npos) running = styles.find(std::string(c.part) + " xmlns");
    ASSERT_NE(running, std::string::npos) << styles;
    const size_t frame = styles.find("<draw:frame ", running);
    // The count of 1 made above guarantees that this text exists. That matters because a missing
    // text would give npos, the largest offset, and each "stands before the text" comparison below
    // would then hold for nothing.
    const size_t box_text = styles.find(c.text, running);
    ASSERT_NE(frame, std::string::npos) << styles;
    EXPECT_LT(frame, box_text);
    EXPECT_LT(styles.find("<draw:text-box>", frame), box_text);
    EXPECT_NE(styles.find(c.line, running), std::string::npos) << styles;
    // The frame's graphic style is one of the styles part's, declaring the
    // namespaces of its properties.
    const size_t name_at = styles.find("draw:style-name=\"", frame) + 17;
    // The offset starts after the 17 characters of draw:style-name=" and the name ends at the next
    // quote. Reading the name from the frame keeps the test independent of how the writer numbers
    // its styles.
    const std::string name = styles.substr(name_at, styles.find('"', name_at) - name_at);
    const size_t style = styles.find("<style:style " + std::string(kDrawingNamespaces) +
                                     "style:name=\"" + name + "\"");
    ASSERT_NE(style, std::string::npos) << name << " in " << styles;
    // Together with the next line this pins the style between the opening of the automatic styles
    // and the master styles. A graphic style written into content.xml would not be found by a
    // header's frame, as each part looks up its own automatic styles.
    EXPECT_LT(style, styles.find("<office:master-styles"));
    EXPECT_GT(style, styles.find("<office:automatic-styles"));
    // The fill is searched from the start of the frame's own style, so a colour that stands
    // earlier in the part cannot satisfy the check. What follows concerns the depth: the DOCX says
    // behindDoc="0", yet the expected run-through is background, because the drawing sits in a
    // header or footer.
    EXPECT_NE(styles.find(std::string(c.fill), style), std::string::npos);
    // Behind the body's text, as Word draws a header's drawings.
    EXPECT_EQ(styles.find("style:run-through=\"background\"", style),
              styles.find("style:run-through=", style))
        << styles;
  }
}

// A DOCX whose header line "Relazione" goes on with `header_run`, and whose
// body line "Testo" with `body_run`; the header's "rIdLogo" names a picture.
std::string header_run_docx(const std::string& ns, std::string_view header_run,
                            std::string_view body_run = {}) {
  // The run goes in as given, after the words, so the caller supplies whole w:r elements. An empty
  // string leaves a header of "Relazione" alone, which is how the cases about body drawings use
  // it.
  const std::string header = "<w:hdr " + ns + R"(><w:p><w:r><w:t>Relazione</w:t></w:r>)" +
                             std::string(header_run) + "</w:p></w:hdr>";
  // The body's relationships name the header and nothing else. A drawing passed as body_run that
  // refers to rIdLogo therefore has no part behind it, although the very same drawing works in the
  // header; one test below uses this for its missing picture.
  const std::string body = "<w:document " + ns + R"(><w:body><w:p><w:r><w:t>Testo</w:t></w:r>)" +
                           std::string(body_run) +
                           R"(</w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH"/>)"
                           R"(<w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
  return make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels", rels(rel("rIdH", "header", "header1.xml"))},
      {"word/header1.xml", header},
      {"word/_rels/header1.xml.rels", rels(rel("rIdLogo", "image", "media/logo.png"))},
      {"word/media/logo.png", tiny_png()},
  });
}

// A DrawingML picture among the words, "Logo", of the part `id` names.
std::string docx_inline_picture(std::string_view id = "rIdLogo") {
  // Returns the drawing without its run, so that callers can set several drawings and words side
  // by side in one w:r. The size is 2 by 1 cm, and the fixed name "Logo" and id 9 repeat whenever
  // a test uses the picture twice.
  return R"(<w:drawing><wp:inline><wp:extent cx="720000" cy="360000"/><wp:docPr id="9" name="Logo"/>)"
         R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
         R"(<pic:pic><pic:blipFill><a:blip r:embed=")" +
         std::string(id) +
         R"("/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>)";
}

// A DrawingML text box, "Box", beside its paragraph, whose text "Nel
// riquadro " goes on with the runs `inside`.
std::string docx_text_box(std::string_view inside) {
  // Also without its run. The first run of the box ends in a space and "inside" follows in the
  // same paragraph, so it must consist of complete runs; an empty string gives a box of words
  // alone. The box is 5 by 2 cm, 10 cm from its column.
  return R"(<w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" behindDoc="0">)"
         R"(<wp:positionH relativeFrom="column"><wp:posOffset>3600000</wp:posOffset></wp:positionH>)"
         R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
         R"(<wp:extent cx="1800000" cy="720000"/><wp:wrapSquare wrapText="bothSides"/>)"
         R"(<wp:docPr id="7" name="Box"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
         R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/></wps:spPr>)"
         R"(<wps:txbx><w:txbxContent><w:p><w:r><w:t xml:space="preserve">Nel riquadro </w:t></w:r>)" +
         std::string(inside) +
         R"(</w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic>)"
         R"(</wp:anchor></w:drawing>)";
}

// A header's text box holding a picture, and a header run drawing a box
// beside a picture, cross as the ODT's frames of the page style: the box
// with its picture among its words, the picture a frame of its own, each
// picture's part carried once; nothing crosses as text.
TEST(WordCrossing, HeaderBoxesWithPicturesAndBesideDrawingsCrossAsFrames) {
  const std::string ns =
      drawing_namespaces() +
      R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")";
  const std::string picture = docx_inline_picture();
  const auto& box = docx_text_box;
  // Adds the VML twin to a box. The caller hands the same runs to both forms, picture included, so
  // a crossing that read both would double the words and the picture. The third case below leaves
  // the twin out, which tests the plain drawing as well.
  auto twin = [](const std::string& choice, std::string_view inside) {
    return R"(<mc:AlternateContent><mc:Choice Requires="wps">)" + choice +
           R"(</mc:Choice><mc:Fallback><w:pict><v:shape style="width:141pt;height:56pt">)"
           R"(<v:textbox><w:txbxContent><w:p><w:r><w:t xml:space="preserve">Nel riquadro </w:t></w:r>)" +
           std::string(inside) +
           R"(</w:p></w:txbxContent></v:textbox></v:shape></w:pict></mc:Fallback></mc:AlternateContent>)";
  };
  // The images are counted in two groups, inside the box and outside it. A total alone would not
  // notice a picture that slipped out of its box to stand beside it.
  struct Case {
    std::string_view name;
    std::string run;
    size_t pictures_in_box, pictures_beside;
  };
  const std::string inner = "<w:r>" + picture + "</w:r>";
  // The three runs differ in where the picture is: in the box, beside the box in the same run, or
  // both. In the last case the logo is drawn twice, so two images are expected and still one part
  // in the package.
  const Case cases[] = {
      {"a box holding a picture", "<w:r>" + twin(box(inner), inner) + "</w:r>", 1, 0},
      {"a box beside a picture in one run", "<w:r>" + twin(box(""), "") + picture + "</w:r>", 0, 1},
      {"a box holding a picture beside one", "<w:r>" + box(inner) + picture + "</w:r>", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string docx = header_run_docx(ns, c.run);
    // The collector is constructed before the conversion and read afterwards, since it is not
    // passed to the calls that report into it. An empty list at the end means that neither reading
    // nor writing had anything to say, so nothing fell back to plain text.
    ReadNotes notes;
    auto parts = zip_entries(odt_of_docx(docx));
    const std::string& styles = parts["styles.xml"];
    const size_t header_at = styles.find("<style:header");
    ASSERT_NE(header_at, std::string::npos) << styles;
    const std::string running =
        styles.substr(header_at, styles.find("</style:header>") - header_at);
    EXPECT_EQ(count(running, "Nel riquadro"), 1u) << running;
    EXPECT_EQ(count(running, "Relazione"), 1u) << running;
    EXPECT_EQ(count(running, "<draw:text-box>"), 1u) << running;
    EXPECT_EQ(count(running, "<draw:image "), c.pictures_in_box + c.pictures_beside) << running;
    const size_t box_at = running.find("<draw:text-box>");
    const size_t box_end = running.find("</draw:text-box>");
    size_t in_box = 0;
    // The loop stops at the first image past the box's end. When there are no more images find
    // gives npos, which is not less than the end offset, so the same comparison also ends the
    // search.
    for (size_t at = running.find("<draw:image ", box_at); at < box_end;
         at = running.find("<draw:image ", at + 1))
      ++in_box;
    EXPECT_EQ(in_box, c.pictures_in_box) << running;
    // Gathers the part names that the header refers to; a set, so that two frames naming one part
    // count once. Each reference is followed to its bytes and to its manifest entry, the +12 being
    // the length of xlink:href=" before the name.
    std::set<std::string> hrefs;
    for (size_t at = running.find("xlink:href=\""); at != std::string::npos;
         at = running.find("xlink:href=\"", at + 1)) {
      const size_t from = at + 12;
      const std::string href = running.substr(from, running.find('"', from) - from);
      hrefs.insert(href);
      EXPECT_EQ(parts[href], tiny_png()) << href;
      EXPECT_NE(parts["META-INF/manifest.xml"].find("manifest:full-path=\"" + href + "\""),
                std::string::npos)
          << href;
    }
    // One logo, however often drawn: one part.
    EXPECT_EQ(hrefs.size(), 1u) << running;
    // The box belongs to the page style, so its words may not turn up in the body as well.
    EXPECT_EQ(count(parts["content.xml"], "Nel riquadro"), 0u);
    EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
  }
}

// A header run drawing a text box beside what no frame of the ODT holds (a
// chart, a VML line) crosses as its text, and the export says so as it says
// it of the body's; once when the body's drawings and the header's both
// cross so. So does a header run of a chart, a canvas or an object alone,
// a header picture whose part is missing, and a body box whose own text
// holds such a run. A header of boxes and pictures alone says nothing.
TEST(WordCrossing, HeaderDrawingsCrossedAsTextAreNamedOnce) {
  // Three prefixes more than the other tests need: c for the chart, wpc for the drawing canvas, o
  // for the embedded object. The fixture has no chart or object part; the drawing is recognised by
  // its markup, and rIdChart and rIdOle name nothing in the relationships.
  const std::string ns =
      drawing_namespaces() +
      R"( xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart")"
      R"( xmlns:wpc="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas")"
      R"( xmlns:o="urn:schemas-microsoft-com:office:office")";
  const auto& box_of = docx_text_box;
  const std::string box = box_of("");
  const std::string chart =
      R"(<w:drawing><wp:inline><wp:extent cx="1800000" cy="1080000"/><wp:docPr id="8" name="Grafico"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/chart">)"
      R"(<c:chart r:id="rIdChart"/></a:graphicData></a:graphic></wp:inline></w:drawing>)";
  const std::string canvas =
      R"(<w:drawing><wp:inline><wp:extent cx="1800000" cy="1080000"/><wp:docPr id="10" name="Tela"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingCanvas">)"
      R"(<wpc:wpc><wpc:bg/><wps:wsp><wps:spPr><a:prstGeom prst="ellipse"/></wps:spPr><wps:bodyPr/>)"
      R"(</wps:wsp></wpc:wpc></a:graphicData></a:graphic></wp:inline></w:drawing>)";
  // The object holds a picture of itself (v:imagedata with rIdLogo, a relationship the header does
  // have). It is still expected to cross as text with the note, so a usable preview picture does
  // not make an embedded object a picture.
  const std::string object =
      R"(<w:object><v:shape style="width:100pt;height:50pt"><v:imagedata r:id="rIdLogo"/></v:shape>)"
      R"(<o:OLEObject Type="Embed" ProgID="Excel.Sheet.12" r:id="rIdOle"/></w:object>)";
  const std::string line =
      R"(<w:pict><v:line from="0,0" to="100pt,0" strokecolor="#FF0000"/></w:pict>)";
  const auto& picture_of = docx_inline_picture;
  const std::string picture = picture_of("rIdLogo");
  // The same drawing with an id that the header's relationships lack. It differs from the accepted
  // picture in nothing else, which ties the note to the missing part and not to the shape of the
  // markup.
  const std::string lost = picture_of("rIdGone");
  struct Case {
    std::string_view name;
    std::string header_run, body_run;
    bool named;
  };
  // The rows pair what is named with what is not: a box beside a chart or a line against a box
  // beside a picture, a lost picture against one that is there. Three rows put a box with such a
  // run into the body, and two rows have trouble in both body and header, where a single note is
  // still expected.
  const Case cases[] = {
      {"a box beside a chart", "<w:r>" + box + chart + "</w:r>", "", true},
      {"a box beside a VML line", "<w:r>" + box + line + "</w:r>", "", true},
      {"a box beside a picture", "<w:r>" + box + picture + "</w:r>", "", false},
      {"the body's and the header's", "<w:r>" + box + chart + "</w:r>",
       "<w:r>" + box + chart + "</w:r>", true},
      {"a chart alone", "<w:r>" + chart + "</w:r>", "", true},
      {"a canvas alone", "<w:r>" + canvas + "</w:r>", "", true},
      {"an object alone", "<w:r>" + object + "</w:r>", "", true},
      {"a picture of a missing part", "<w:r>" + lost + "</w:r>", "", true},
      {"a picture alone", "<w:r>" + picture + "</w:r>", "", false},
      {"a chart in a box's text in the body", "",
       "<w:r>" + box_of("<w:r>" + chart + "</w:r>") + "</w:r>", true},
      // The body's relationships name no picture.
      {"a picture of a missing part in a box's text in the body", "",
       "<w:r>" + box_of("<w:r>" + picture + "</w:r>") + "</w:r>", true},
      {"a chart in the header and in a body box's text", "<w:r>" + chart + "</w:r>",
       "<w:r>" + box_of("<w:r>" + chart + "</w:r>") + "</w:r>", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string docx = header_run_docx(ns, c.header_run, c.body_run);
    ReadNotes notes;
    auto parts = zip_entries(odt_of_docx(docx));
    // Whatever happens to the drawing, the header's own words have to arrive; falling back to text
    // must not drop the line.
    EXPECT_NE(parts["styles.xml"].find("Relazione"), std::string::npos) << parts["styles.xml"];
    // The list is compared as a whole, so a second copy of the note, or any other note, fails as
    // surely as a missing one. For the unnamed cases the expected list is empty.
    const std::vector<std::string> expected =
        c.named ? std::vector<std::string>{std::string(kDrawingsAsTextNote)}
                : std::vector<std::string>{};
    EXPECT_EQ(notes.notes(), expected);
  }
}

// The page style's header of the ODT crossed from `header_run_docx(ns,
// run)`; empty, with the failure said, when it has none.
std::string odt_header_of_run(const std::string& ns, std::string_view run) {
  // Copied out of the temporary map, which ends with the statement. The slice returned further
  // down ends at the header's closing tag; if that tag were missing, the length would exceed the
  // string and substr would cut it to what is there.
  const std::string styles = zip_entries(odt_of_docx(header_run_docx(ns, run)))["styles.xml"];
  const size_t header_at = styles.find("<style:header");
  if (header_at == std::string::npos) {
    ADD_FAILURE() << "no header in " << styles;
    return {};
  }
  return styles.substr(header_at, styles.find("</style:header>") - header_at);
}

// A header run holding words beside its box or picture keeps them, before
// and after the frame as they stood in the run.
TEST(WordCrossing, WordsOfAHeaderRunBesideItsDrawingStayRoundItsFrame) {
  const std::string ns =
      drawing_namespaces() + R"( xmlns:o="urn:schemas-microsoft-com:office:office")";
  // A VML picture is a shape whose only content is v:imagedata, with its size in the style. The
  // o:title attribute is the reason the namespaces above are extended by o.
  const std::string vml_picture =
      R"(<w:pict><v:shape style="width:72pt;height:36pt"><v:imagedata r:id="rIdLogo" o:title=""/>)"
      R"(</v:shape></w:pict>)";
  const std::string before = R"(<w:t xml:space="preserve">Prima </w:t>)";
  const std::string after = R"(<w:t xml:space="preserve"> dopo</w:t>)";
  // The flags say which side of the drawing has words. A side without them is skipped, since a
  // find for absent words gives npos and the order could not be judged.
  struct Case {
    std::string_view name;
    std::string run;
    bool before, after;
  };
  const Case cases[] = {
      {"a box between words", "<w:r>" + before + docx_text_box("") + after + "</w:r>", true, true},
      {"a VML picture after words", "<w:r>" + before + vml_picture + "</w:r>", true, false},
      {"a picture before words", "<w:r>" + docx_inline_picture() + after + "</w:r>", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadNotes notes;
    const std::string running = odt_header_of_run(ns, c.run);
    ASSERT_FALSE(running.empty());
    const size_t frame = running.find("<draw:frame ");
    ASSERT_NE(frame, std::string::npos) << running;
    // The end of the frame is looked up too, because words after it must come after its closing
    // tag. Comparing with the frame's start alone would let words pass that had been pulled into
    // the frame's text box.
    const size_t frame_end = running.find("</draw:frame>", frame);
    if (c.before) {
      EXPECT_EQ(count(running, "Prima "), 1u) << running;
      EXPECT_LT(running.find("Prima "), frame) << running;
    }
    if (c.after) {
      // The word is searched without the space that precedes it in the DOCX: a space opening the
      // words after a frame may be written as an element of its own, and a needle of " dopo" would
      // then miss it.
      EXPECT_EQ(count(running, "dopo"), 1u) << running;
      EXPECT_GT(running.find("dopo"), frame_end) << running;
    }
    EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
  }
}

// A header run whose drawings stand at several places among its words
// crosses with each frame at its own place, between the words round it.
TEST(WordCrossing, DrawingsAtSeveralPlacesOfAHeaderRunStayAtTheirPlaces) {
  const std::string ns = drawing_namespaces();
  // Wraps words as a w:t for use inside one shared run. The xml:space attribute matters: the
  // pieces begin or end with spaces, which a reader may drop without it, and the words would run
  // together round the frames.
  auto words = [](std::string_view text) {
    return R"(<w:t xml:space="preserve">)" + std::string(text) + "</w:t>";
  };
  const std::string box = docx_text_box("");
  const std::string picture = docx_inline_picture();
  struct Case {
    std::string_view name;
    std::string run;
    bool box_first;
  };
  // The same three words with the two drawings exchanged. If the writer gathered drawings by kind,
  // or put boxes before pictures, one of the two rows would come out in the wrong order.
  const Case cases[] = {
      {"a box, then a picture",
       "<w:r>" + words("alfa ") + box + words(" beta ") + picture + words(" gamma") + "</w:r>",
       true},
      {"a picture, then a box",
       "<w:r>" + words("alfa ") + picture + words(" beta ") + box + words(" gamma") + "</w:r>",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadNotes notes;
    const std::string running = odt_header_of_run(ns, c.run);
    ASSERT_FALSE(running.empty());
    const size_t box_at = running.find("<draw:text-box");
    const size_t picture_at = running.find("<draw:image");
    ASSERT_NE(box_at, std::string::npos) << running;
    ASSERT_NE(picture_at, std::string::npos) << running;
    // Sorting the two offsets lets one chain of comparisons serve both rows: alfa, first drawing,
    // beta, second drawing, gamma. Which kind came first is checked separately on the next line
    // against box_first.
    const size_t first = std::min(box_at, picture_at), second = std::max(box_at, picture_at);
    EXPECT_EQ(box_at < picture_at, c.box_first) << running;
    // A space opening the words is written as ODF's own space element.
    const size_t alfa = running.find("alfa"), beta = running.find("beta"),
                 gamma = running.find("gamma");
    // Only gamma needs this assertion. If alfa or beta were missing, its npos would make one of
    // the comparisons below fail by itself, but "second is less than npos" would hold, and a lost
    // gamma would go unseen.
    ASSERT_NE(gamma, std::string::npos) << running;
    EXPECT_LT(alfa, first) << running;
    EXPECT_LT(first, beta) << running;
    EXPECT_LT(beta, second) << running;
    EXPECT_LT(second, gamma) << running;
    EXPECT_EQ(count(running, "<draw:frame "), 2u) << running;
    EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
  }
}

// A header's DrawingML pictures alone cross as frames of the page style at
// their anchored place, from what the DOCX measures them from, their
// graphic styles in the styles part; an inline one stays among the words.
TEST(WordCrossing, HeaderPicturesAloneCrossAtTheirAnchoredPlace) {
  // The offsets stay the same while the reference frames change, so the cases show that the origin
  // is translated and the numbers are kept: 4320000 and 360000 EMU are 12 and 1 cm, and the extent
  // of 1440000 by 720000 is 4 by 2 cm.
  auto anchored = [](std::string_view h_rel, std::string_view v_rel) {
    return R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" behindDoc="0">)"
           R"(<wp:positionH relativeFrom=")" +
           std::string(h_rel) +
           R"("><wp:posOffset>4320000</wp:posOffset></wp:positionH><wp:positionV relativeFrom=")" +
           std::string(v_rel) +
           R"("><wp:posOffset>360000</wp:posOffset></wp:positionV><wp:extent cx="1440000" cy="720000"/>)"
           R"(<wp:wrapNone/><wp:docPr id="5" name="Logo"/><a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
           R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdLogo"/></pic:blipFill></pic:pic></a:graphicData>)"
           R"(</a:graphic></wp:anchor></w:drawing></w:r>)";
  };
  const std::string inline_picture =
      R"(<w:r><w:drawing><wp:inline><wp:extent cx="720000" cy="360000"/><wp:docPr id="9" name="Logo"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdLogo"/></pic:blipFill></pic:pic></a:graphicData>)"
      R"(</a:graphic></wp:inline></w:drawing></w:r>)";
  // The expected pieces are kept in two lists because the ODT splits a drawing's place: the
  // distances and the kind of anchor are attributes of the frame, while what they are measured
  // from, the wrap and the depth belong to its graphic style.
  struct Case {
    std::string_view name;
    std::string run;
    std::vector<std::string_view> frame, style;
  };
  // A page origin stays "page", whereas the DOCX's column and paragraph both become ODF's
  // "paragraph". The picture without wrapping becomes run-through, and in the background although
  // behindDoc is 0, as for the other drawings of a header. The inline picture has no offsets to
  // check, just its baseline.
  const Case cases[] = {
      {"from the page",
       anchored("page", "page"),
       {R"(text:anchor-type="char")", R"(svg:x="12.000cm")", R"(svg:y="1.000cm")",
        R"(svg:width="4.000cm" svg:height="2.000cm")"},
       {R"(style:horizontal-rel="page")", R"(style:vertical-rel="page")",
        R"(style:wrap="run-through")", R"(style:run-through="background")"}},
      {"from its column and paragraph",
       anchored("column", "paragraph"),
       {R"(text:anchor-type="char")", R"(svg:x="12.000cm")", R"(svg:y="1.000cm")"},
       {R"(style:horizontal-rel="paragraph")", R"(style:vertical-rel="paragraph")"}},
      {"among the words",
       inline_picture,
       {R"(text:anchor-type="as-char")", R"(svg:width="2.000cm" svg:height="1.000cm")"},
       {R"(style:vertical-rel="baseline")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadNotes notes;
    auto parts = zip_entries(odt_of_docx(header_run_docx(drawing_namespaces(), c.run)));
    const std::string& styles = parts["styles.xml"];
    const size_t header_at = styles.find("<style:header");
    ASSERT_NE(header_at, std::string::npos) << styles;
    const std::string running =
        styles.substr(header_at, styles.find("</style:header>") - header_at);
    EXPECT_EQ(count(running, "<draw:frame "), 1u) << running;
    const size_t frame_at = running.find("<draw:frame ");
    ASSERT_NE(frame_at, std::string::npos);
    // The opening tag alone, up to its first closing bracket. Attributes of the image inside, or
    // of a later element, cannot satisfy the checks on the frame this way.
    const std::string frame = running.substr(frame_at, running.find('>', frame_at) - frame_at);
    for (std::string_view piece : c.frame)
      EXPECT_NE(frame.find(piece), std::string::npos) << piece << " in " << frame;
    EXPECT_NE(running.find("Relazione"), std::string::npos) << running;
    const size_t name_at = frame.find("draw:style-name=\"");
    ASSERT_NE(name_at, std::string::npos) << frame;
    const std::string name =
        frame.substr(name_at + 17, frame.find('"', name_at + 17) - name_at - 17);
    const size_t style_at = styles.find("style:name=\"" + name + "\"");
    // Does two jobs: the style must exist, as npos is not less than anything, and it must stand
    // before the master styles, so in the part's own style sections.
    ASSERT_LT(style_at, styles.find("<office:master-styles")) << name << " in " << styles;
    const std::string style =
        styles.substr(style_at, styles.find("</style:style>", style_at) - style_at);
    for (std::string_view piece : c.style)
      EXPECT_NE(style.find(piece), std::string::npos) << piece << " in " << style;
    const size_t href = running.find("xlink:href=\"") + 12;
    EXPECT_EQ(parts[running.substr(href, running.find('"', href) - href)], tiny_png()) << running;
    // In the failure message front() is evaluated only when the expectation fails, which here
    // means the list is not empty. The same shape is used wherever a test expects no notes.
    EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
  }
}

// Every drawing of the crossed ODT has a name of its own, across the body,
// the boxes' text and the header, as LibreOffice names those of its
// conversion: the first drawing of a name keeps it.
TEST(WordCrossing, EveryCrossedDrawingIsNamedApart) {
  // The fixtures give all pictures the name "Logo" and all boxes the name "Box", with the same
  // docPr ids as well. The clash is the point of the test: a DOCX may repeat names, and the
  // crossing has to tell the drawings apart.
  const std::string ns = drawing_namespaces();
  const std::string picture = "<w:r>" + docx_inline_picture() + "</w:r>";
  auto box = [](std::string_view inside) { return "<w:r>" + docx_text_box(inside) + "</w:r>"; };
  const std::string header = "<w:hdr " + ns + R"(><w:p><w:r><w:t>Relazione</w:t></w:r>)" +
                             box(picture) + picture + "</w:p></w:hdr>";
  const std::string body =
      "<w:document " + ns + R"(><w:body><w:p><w:r><w:t xml:space="preserve">Primo </w:t></w:r>)" +
      box(picture) + picture + R"(</w:p><w:p><w:r><w:t xml:space="preserve">Secondo </w:t></w:r>)" +
      box(picture) +
      R"(</w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH"/>)"
      R"(<w:pgSz w:w="11906" w:h="16838"/></w:sectPr></w:body></w:document>)";
  // Both .rels parts use the id rIdLogo. Ids are looked up within one part's relationships, so
  // this is no clash, and both lead to the one media file.
  const std::string docx = make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels",
       rels(rel("rIdH", "header", "header1.xml") + rel("rIdLogo", "image", "media/logo.png"))},
      {"word/header1.xml", header},
      {"word/_rels/header1.xml.rels", rels(rel("rIdLogo", "image", "media/logo.png"))},
      {"word/media/logo.png", tiny_png()},
  });
  ReadNotes notes;
  auto parts = zip_entries(odt_of_docx(docx));
  const std::string& styles = parts["styles.xml"];
  // The body and the part of styles.xml from the master styles on are joined into one text, so
  // that names are compared across the two parts. Cutting at the master styles leaves out the
  // style definitions, which are not drawings.
  const std::string drawn =
      parts["content.xml"] + styles.substr(styles.find("<office:master-styles"));
  // The pattern stays within one opening tag, as it cannot pass a closing bracket, and the name is
  // its second group. It covers frames and custom shapes, so a box written as either is counted.
  static const std::regex kNamed(R"re(<draw:(frame|custom-shape) [^>]*draw:name="([^"]*)")re");
  std::vector<std::string> names;
  for (std::sregex_iterator it(drawn.begin(), drawn.end(), kNamed), end; it != end; ++it)
    names.push_back((*it)[2]);
  // Two boxes and three pictures in the body, a box and two pictures in the header.
  EXPECT_EQ(names.size(), 8u) << drawn;
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size())
      << ::testing::PrintToString(names);
  // One drawing must keep the plain name; the size of the set alone would also be met if each had
  // been renamed. How the others are named is left open.
  EXPECT_EQ(std::ranges::count(names, "Logo"), 1) << ::testing::PrintToString(names);
  EXPECT_EQ(std::ranges::count(names, "Box"), 1) << ::testing::PrintToString(names);
  EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
}

// One document goes through three crossings: DOCX to ODT, back to a DOCX, and into an ODT once
// more. The first leg is matched in long literals, which fix the order of words and drawings; the
// return legs check the values that have to survive the change of units.
TEST(WordCrossing, DrawingsAndEndnotesCrossIntoTheOdtWhereTheyStood) {
  ReadNotes notes;
  const std::string odt = odt_of_docx(drawings_docx());
  auto parts = zip_entries(odt);
  const std::string& content = parts["content.xml"];
  // The text box is a frame holding a text box with its text, once, inside
  // its paragraph; the picture floats there too, at its place and size.
  EXPECT_EQ(count(content, "Nel riquadro"), 1u) << content;
  // The paragraph is matched as one string up to the picture's part, so words, box and picture
  // must alternate as they did in the DOCX. Both frames share the anchor of the fixture: x
  // 1.000cm, y -0.500cm, 5.000 by 2.000 cm. The z-index counts up with the order of the drawings,
  // 1 for the box and 2 for the picture.
  EXPECT_NE(
      content.find(
          R"(<text:p text:style-name="Standard">Prima <draw:frame draw:style-name="Crossed_gr1" draw:name="Riquadro" )"
          R"(text:anchor-type="char" svg:x="1.000cm" svg:y="-0.500cm" svg:width="5.000cm" svg:height="2.000cm" )"
          R"(draw:z-index="1"><draw:text-box><text:p>Nel riquadro</text:p></draw:text-box></draw:frame>dopo, )"
          R"(<draw:frame draw:style-name="Crossed_gr2" draw:name="Foto" text:anchor-type="char" svg:x="1.000cm" )"
          R"(svg:y="-0.500cm" svg:width="5.000cm" svg:height="2.000cm" draw:z-index="2"><draw:image )"
          R"(xlink:href="Pictures/kept_image1.png")"),
      std::string::npos)
      << content;
  EXPECT_EQ(parts["Pictures/kept_image1.png"], tiny_png());
  EXPECT_EQ(count(content, "<draw:image "), 1u) << "the picture is not written twice";
  const size_t style = content.find(R"(<style:style style:name="Crossed_gr1")");
  ASSERT_NE(style, std::string::npos);
  // Cuts one style out of the part, so that a property of the picture's style, which shares the
  // same anchor settings, cannot stand in for a missing one of the box's.
  const std::string box_style =
      content.substr(style, content.find("</style:style>", style) - style);
  // Each property has its source in the DOCX: the solid fill FFEE00, wrapSquare on both sides as
  // "parallel", the column as "paragraph", and the distance of 114300 EMU, 0.3175 cm, rounded to
  // 0.318cm.
  for (std::string_view property :
       {R"(draw:fill="solid" draw:fill-color="#FFEE00")", R"(style:wrap="parallel")",
        R"(style:horizontal-rel="paragraph")", R"(fo:margin-left="0.318cm")"}) {
    EXPECT_NE(box_style.find(property), std::string::npos) << property << " in " << box_style;
  }
  // The box's style takes the frames' style as its parent, which the
  // package names.
  EXPECT_NE(box_style.find(R"(style:parent-style-name="Frame")"), std::string::npos) << box_style;
  EXPECT_NE(parts["styles.xml"].find(R"(<style:style style:name="Frame" style:family="graphic"/>)"),
            std::string::npos)
      << parts["styles.xml"];
  // The endnote stands where its mark stood, with its text.
  EXPECT_NE(content.find(R"(Il fatturato<text:note text:id="edn1" text:note-class="endnote">)"
                         R"(<text:note-citation>i</text:note-citation><text:note-body><text:p>)"
                         R"(<text:s/>Dato del 2026</text:p></text:note-body></text:note> cresce.)"),
            std::string::npos)
      << content;
  // A VML text box is a text box too, its text once.
  EXPECT_EQ(count(content, "Riquadro VML"), 1u);
  // Two boxes, the DrawingML one and the VML one. Together with the counts of their words this
  // shows that each box was written once and neither was reduced to plain text.
  EXPECT_EQ(count(content, "<draw:text-box>"), 2u) << content;
  EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();

  // Back into a DOCX: the text box is a DrawingML text box with its text,
  // the endnote an endnote of the endnotes part, each where it stood.
  const std::string docx = docx_of_odt(odt);
  auto docx_parts = zip_entries(docx);
  const std::string& body = docx_parts["word/document.xml"];
  EXPECT_EQ(count(body, "Nel riquadro"), 1u) << body;
  const size_t box = body.find(R"(<wps:cNvSpPr txBox="1"/>)");
  ASSERT_NE(box, std::string::npos) << body;
  // The place among the words is checked by offsets: "Prima " before the box and "dopo, " after
  // it. The pieces listed next are the fixture's own figures in EMU, which come back unchanged as
  // they are whole centimetres or halves (1.000cm is 360000, -0.500cm is -180000).
  EXPECT_LT(body.find("Prima "), box);
  EXPECT_LT(box, body.find("dopo, "));
  for (
      std::string_view piece :
      {R"(<wp:positionH relativeFrom="column"><wp:posOffset>360000</wp:posOffset></wp:positionH>)",
       R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>-180000</wp:posOffset></wp:positionV>)",
       R"(<wp:extent cx="1800000" cy="720000"/>)", R"(<wp:wrapSquare wrapText="bothSides"/>)",
       R"(<a:solidFill><a:srgbClr val="FFEE00"/></a:solidFill>)",
       R"(<w:txbxContent><w:p><w:r><w:t xml:space="preserve">Nel riquadro</w:t></w:r></w:p></w:txbxContent>)"}) {
    EXPECT_NE(body.find(piece), std::string::npos) << piece << " in " << body;
  }
  // The reference sits in a run of its own, set as superscript, directly after the words it
  // followed. The id is 1 where the source had 2, and the endnotes part, its relationship and its
  // content type are checked below because the reference means nothing without them.
  EXPECT_NE(
      body.find(R"(Il fatturato</w:t></w:r><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>)"
                R"(<w:endnoteReference w:id="1"/></w:r>)"),
      std::string::npos)
      << body;
  // The floating picture floats still, naming its own part.
  EXPECT_EQ(count(body, "<wp:anchor "), 2u) << body;
  const size_t blip = body.find("<a:blip r:embed=\"");
  ASSERT_NE(blip, std::string::npos) << body;
  // With two anchors in the body, the blip coming after the last one shows that it is the picture
  // that floats. The VML box had no absolute position, so it adds no third anchor.
  EXPECT_GT(blip, body.rfind("<wp:anchor "));
  EXPECT_NE(docx_parts["word/endnotes.xml"].find("Dato del 2026"), std::string::npos);
  EXPECT_NE(docx_parts["word/_rels/document.xml.rels"].find("endnotes.xml"), std::string::npos)
      << docx_parts["word/_rels/document.xml.rels"];
  EXPECT_NE(docx_parts["[Content_Types].xml"].find("/word/endnotes.xml"), std::string::npos);
  // And read once more, the DOCX's box and endnote cross as before.
  auto docx_read = read_document(docx, "e.docx");
  ASSERT_TRUE(docx_read.has_value()) << docx_read.error();
  auto odt_again =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*docx_read));
  ASSERT_TRUE(odt_again.has_value());
  const std::string content_again = zip_entries(*odt_again)["content.xml"];
  // The counts equal those of the first ODT. The VML box has by now been written by the DOCX
  // writer in its own form, so this also shows that its text still reads as that of a box.
  EXPECT_EQ(count(content_again, "<draw:text-box>"), 2u) << content_again;
  EXPECT_EQ(count(content_again, "Nel riquadro"), 1u);
  EXPECT_EQ(count(content_again, "Riquadro VML"), 1u);
  EXPECT_EQ(count(content_again, R"(text:note-class="endnote")"), 1u);
}

// A DOCX text box holding a picture crosses into an ODT box that shows the
// picture among its words, its part carried; so does a VML text box of no
// newer twin, at its size and place.
TEST(WordCrossing, DocxBoxesWithPicturesAndVmlBoxesCrossAsBoxes) {
  const std::string ns = drawing_namespaces();
  const std::string box =
      R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" behindDoc="0">)"
      R"(<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
      R"(<wp:extent cx="1800000" cy="1080000"/><wp:wrapSquare wrapText="bothSides"/>)"
      R"(<wp:docPr id="1" name="Album"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
      R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/></wps:spPr>)"
      R"(<wps:txbx><w:txbxContent><w:p><w:r><w:t xml:space="preserve">Con foto </w:t></w:r>)"
      R"(<w:r><w:drawing><wp:inline><wp:extent cx="720000" cy="360000"/><wp:docPr id="2" name="Foto"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdPng"/></pic:blipFill></pic:pic></a:graphicData>)"
      R"(</a:graphic></wp:inline></w:drawing></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>)"
      R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
  // A position is given here, unlike in the fixture above: absolute, with margins of 36 and 18
  // points. At 2.54 cm to 72 points that is 1.270 and 0.635 cm, and the size of 100 by 40 points
  // is 3.528 by 1.411 cm.
  const std::string vml =
      R"(<w:r><w:pict><v:shape style="position:absolute;margin-left:36pt;margin-top:18pt;)"
      R"(width:100pt;height:40pt"><v:textbox><w:txbxContent><w:p><w:r><w:t>Riquadro VML</w:t>)"
      R"(</w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r>)";
  const std::string body =
      "<w:document " + ns + R"(><w:body><w:p><w:r><w:t xml:space="preserve">Prima </w:t></w:r>)" +
      box + R"(<w:r><w:t>dopo.</w:t></w:r></w:p><w:p><w:r><w:t xml:space="preserve">Vecchio )" +
      R"(</w:t></w:r>)" + vml + R"(</w:p></w:body></w:document>)";
  const std::string docx = make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels", rels(rel("rIdPng", "image", "media/foto.png"))},
      {"word/media/foto.png", tiny_png()},
  });
  ReadNotes notes;
  auto parts = zip_entries(odt_of_docx(docx));
  const std::string& content = parts["content.xml"];
  EXPECT_EQ(count(content, "<draw:text-box>"), 2u) << content;
  EXPECT_EQ(count(content, "Con foto"), 1u) << content;
  EXPECT_EQ(count(content, "Riquadro VML"), 1u) << content;
  const size_t album = content.find(R"(draw:name="Album")");
  ASSERT_NE(album, std::string::npos) << content;
  // Searches forward from the box's name, so the image found is the first one after the box opens;
  // the next check places it before the box's closing tag. The total of one image at the end rules
  // out a second copy beside the box.
  const size_t image = content.find("<draw:image ", album);
  ASSERT_NE(image, std::string::npos) << content;
  EXPECT_LT(image, content.find("</draw:text-box>", album)) << "inside its box: " << content;
  const size_t href = content.find("xlink:href=\"", image) + 12;
  EXPECT_EQ(parts[content.substr(href, content.find('"', href) - href)], tiny_png()) << content;
  EXPECT_EQ(count(content, "<draw:image "), 1u) << content;
  // The VML box at its size and place.
  const size_t old_box = content.find("Riquadro VML");
  // Goes backwards from the words to the nearest frame before them, which is the frame of the box
  // that holds them. The VML shape has no name in the fixture that could be searched for.
  const size_t frame = content.rfind("<draw:frame ", old_box);
  ASSERT_NE(frame, std::string::npos) << content;
  const std::string frame_tag = content.substr(frame, content.find('>', frame) - frame);
  for (std::string_view piece : {R"(svg:width="3.528cm")", R"(svg:height="1.411cm")",
                                 R"(svg:x="1.270cm")", R"(svg:y="0.635cm")"}) {
    EXPECT_NE(frame_tag.find(piece), std::string::npos) << piece << " in " << frame_tag;
  }
  EXPECT_TRUE(notes.notes().empty()) << notes.notes().front();
}

// A body box whose text holds a VML picture: its frame names a graphic
// style content.xml holds, the style of each box's picture its own.
TEST(WordCrossing, VmlPicturesInTheTextOfBodyBoxesNameStylesTheOdtHolds) {
  const std::string ns =
      drawing_namespaces() + R"( xmlns:o="urn:schemas-microsoft-com:office:office")";
  // Builds a DrawingML box with a VML picture in its text. The width is the one thing in which the
  // two pictures differ, so it tells their styles and sizes apart later: 40 points are 1.411cm and
  // 60 points 2.117cm.
  auto box = [](std::string_view name, std::string_view width) {
    return R"(<w:r><w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" behindDoc="0">)"
           R"(<wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
           R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
           R"(<wp:extent cx="1800000" cy="1080000"/><wp:wrapSquare wrapText="bothSides"/>)"
           R"(<wp:docPr id="1" name=")" +
           std::string(name) +
           R"("/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
           R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/></wps:spPr>)"
           R"(<wps:txbx><w:txbxContent><w:p><w:r><w:t xml:space="preserve">Con foto </w:t></w:r>)"
           R"(<w:r><w:pict><v:shape style="position:absolute;margin-left:0;margin-top:0;width:)" +
           std::string(width) +
           R"(;height:20pt"><v:imagedata r:id="rIdPng" o:title=""/></v:shape></w:pict></w:r>)"
           R"(</w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp>)"
           R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>)";
  };
  const std::string body = "<w:document " + ns + R"(><w:body><w:p><w:r><w:t>Uno</w:t></w:r>)" +
                           box("Primo", "40pt") + R"(</w:p><w:p><w:r><w:t>Due</w:t></w:r>)" +
                           box("Secondo", "60pt") + R"(</w:p></w:body></w:document>)";
  const std::string docx = make_zip({
      {"word/document.xml", body},
      {"word/_rels/document.xml.rels", rels(rel("rIdPng", "image", "media/foto.png"))},
      {"word/media/foto.png", tiny_png()},
  });
  // Much of the test lies in odt_of_docx, which reports each drawing whose style the package does
  // not hold. The checks below add that the two pictures do not share one style.
  auto parts = zip_entries(odt_of_docx(docx));
  const std::string& content = parts["content.xml"];
  ASSERT_EQ(count(content, "<draw:image "), 2u) << content;
  // The pictures' styles, one for each, each with its own width.
  std::set<std::string> styles;
  for (size_t at = content.find("<draw:image "); at != std::string::npos;
       at = content.find("<draw:image ", at + 1)) {
    // The nearest frame before an image is the picture's own, since the enclosing box's frame
    // opens earlier. Its style name goes into a set, so two pictures naming one style would leave
    // a size of 1.
    const size_t frame = content.rfind("<draw:frame ", at);
    const size_t name = content.find("draw:style-name=\"", frame) + 17;
    styles.insert(content.substr(name, content.find('"', name) - name));
  }
  EXPECT_EQ(styles.size(), 2u) << content;
  EXPECT_NE(content.find(R"(svg:width="1.411cm")"), std::string::npos) << content;
  EXPECT_NE(content.find(R"(svg:width="2.117cm")"), std::string::npos) << content;
}

// VML pictures cross as the ODT's pictures, their parts carried, at their
// size and place; a VML group's pictures and boxes cross as drawings of
// their own, placed through the group's coordinates, and a line of it is
// left out, which the notes say. In a header, a VML picture is a frame of
// the page style.
TEST(WordCrossing, VmlPicturesAndGroupsCrossAsTheirDrawings) {
  // The DOCX comes from a shared helper; what the test relies on is the order of its drawings, as
  // the expected values below are matched by position.
  const std::string docx = test_support::vml_drawings_docx();
  ReadNotes notes;
  auto parts = zip_entries(odt_of_docx(docx));
  const std::string& content = parts["content.xml"];
  // Collects the opening tags of the frames in document order, without what they contain, so that
  // the attributes checked below are those of the frame itself.
  auto frames = [](const std::string& xml) {
    std::vector<std::string> out;
    for (size_t at = xml.find("<draw:frame "); at != std::string::npos;
         at = xml.find("<draw:frame ", at + 1))
      out.push_back(xml.substr(at, xml.find('>', at) - at));
    return out;
  };
  const std::vector<std::string> drawn = frames(content);
  // An assertion and not an expectation, because the loop below and the lookup of the last frame's
  // style index into this list up to 3.
  ASSERT_EQ(drawn.size(), 4u) << content;
  struct Expected {
    std::string_view anchor, place, size;
  };
  // The first picture stands among the words and has no offsets; its empty place matches any tag,
  // since find of an empty string gives 0. The last two come from one group and touch at a corner:
  // 2.540 + 3.528 = 6.068 across and 1.270 + 1.764 = 3.034 down.
  const Expected expected[] = {
      {R"(text:anchor-type="as-char")", "", R"(svg:width="2.540cm" svg:height="1.270cm")"},
      {R"(text:anchor-type="char")", R"(svg:x="1.270cm" svg:y="0.635cm")",
       R"(svg:width="3.528cm" svg:height="1.764cm")"},
      {R"(text:anchor-type="char")", R"(svg:x="2.540cm" svg:y="1.270cm")",
       R"(svg:width="3.528cm" svg:height="1.764cm")"},
      {R"(text:anchor-type="char")", R"(svg:x="6.068cm" svg:y="3.034cm")",
       R"(svg:width="3.528cm" svg:height="1.764cm")"},
  };
  for (size_t k = 0; k < 4; ++k) {
    for (std::string_view piece : {expected[k].anchor, expected[k].place, expected[k].size})
      EXPECT_NE(drawn[k].find(piece), std::string::npos) << piece << " in " << drawn[k];
  }
  EXPECT_EQ(count(content, "<draw:image "), 3u) << content;
  for (size_t at = content.find("xlink:href=\""); at != std::string::npos;
       at = content.find("xlink:href=\"", at + 1)) {
    const std::string href = content.substr(at + 12, content.find('"', at + 12) - at - 12);
    EXPECT_EQ(parts[href], tiny_png()) << href;
  }
  // The group's box holds its text, once, and takes the group's wrap.
  EXPECT_EQ(count(content, "Nel gruppo"), 1u) << content;
  EXPECT_LT(content.find("<draw:text-box>"), content.find("Nel gruppo"));
  // The lambda is called on the spot to read the style name out of the fourth frame's tag, the
  // group's text box, and the name is then looked up as a declaration. The checks that follow
  // compare offsets with the end of this style, so that wrap and fill are known to be its own.
  const size_t box_style = content.find("style:name=\"" + [&] {
    const size_t at = drawn[3].find("draw:style-name=\"") + 17;
    return drawn[3].substr(at, drawn[3].find('"', at) - at);
  }() + "\"");
  ASSERT_NE(box_style, std::string::npos) << content;
  EXPECT_LT(content.find(R"(style:wrap="parallel")", box_style),
            content.find("</style:style>", box_style));
  EXPECT_LT(content.find(R"(draw:fill-color="#FFEE00")", box_style),
            content.find("</style:style>", box_style));
  // The header's VML picture is a frame of the page style, its part carried.
  const std::string& styles = parts["styles.xml"];
  const size_t running = styles.find("<style:header");
  ASSERT_NE(running, std::string::npos) << styles;
  const size_t image = styles.find("<draw:image ", running);
  ASSERT_NE(image, std::string::npos) << styles;
  const size_t href = styles.find("xlink:href=\"", image) + 12;
  EXPECT_EQ(parts[styles.substr(href, styles.find('"', href) - href)], tiny_png()) << styles;
  EXPECT_NE(styles.find("Relazione", running), std::string::npos);
  // The line alone is left out, and said so; nothing crossed as text.
  ASSERT_EQ(notes.notes().size(), 1u);
  // The size was asserted to be 1 beforehand, so front() is valid and this is the only note. It is
  // the note about drawings left out, a different one from that for drawings crossed as text.
  EXPECT_EQ(notes.notes().front(), kDrawingsLeftOutNote);
}

// A VML group whose coordinates say nothing sound (no space, no number,
// no end) still crosses, as drawings placed within a page's bounds or as
// its text, never at a place no number gave.
TEST(WordCrossing, VmlGroupsOfUnsoundCoordinatesCrossWithinBounds) {
  const std::string ns = drawing_namespaces();
  // Each row spoils the scaling from group units to lengths in its own way: a space of zero,
  // values that parse as not-a-number or infinity, a space so small that dividing by it overflows,
  // and a pair with no numbers at all. The child's offsets of 1e300 add to this in each of them.
  for (std::string_view space :
       {R"(coordsize="0,0")", R"(coordsize="nan,inf" coordorigin="-inf,nan")",
        R"(coordsize="1e-300,1e-300" coordorigin="1e308,-1e308")", R"(coordsize=",")"}) {
    SCOPED_TRACE(space);
    const std::string body =
        "<w:document " + ns +
        R"(><w:body><w:p><w:r><w:pict><v:group style="position:absolute;width:100pt;height:50pt" )" +
        std::string(space) +
        R"(><v:rect style="position:absolute;left:1e300;top:-1e300;width:100;height:10">)"
        R"(<v:textbox><w:txbxContent><w:p><w:r><w:t>Nel gruppo</w:t></w:r></w:p></w:txbxContent>)"
        R"(</v:textbox></v:rect></v:group></w:pict></w:r></w:p></w:body></w:document>)";
    const std::string content =
        zip_entries(odt_of_docx(make_zip({{"word/document.xml", body}})))["content.xml"];
    // The words must arrive once, whether as a box or as text; the test leaves that choice to the
    // code. It is the numbers that it holds to account.
    EXPECT_EQ(count(content, "Nel gruppo"), 1u) << content;
    // This and the next check search the whole part for the letters, not just the lengths. Words
    // added to this fixture must therefore not contain "nan" or "inf", or the test would fail for
    // no reason of geometry.
    EXPECT_EQ(content.find("nan"), std::string::npos) << content;
    EXPECT_EQ(content.find("inf"), std::string::npos) << content;
    // All four kinds of length are checked for each occurrence. When the group crossed as text
    // there are none, and the loops simply do not run.
    for (std::string_view length : {"svg:x=\"", "svg:y=\"", "svg:width=\"", "svg:height=\""}) {
      for (size_t at = content.find(length); at != std::string::npos;
           at = content.find(length, at + 1)) {
        double cm = 0;
        const char* from = content.data() + at + length.size();
        // Parsing stops at the unit, so "12.000cm" gives 12. The bound of 1e7 cm is far wider than
        // a page, and its task is to catch offsets of the order of 1e300 that were passed on
        // unscaled or unclamped.
        std::from_chars(from, content.data() + content.size(), cm);
        EXPECT_LT(std::abs(cm), 1e7) << content;
      }
    }
  }
}

// A drawing inside a tracked change crosses as the change accepted: the
// inserted one stands among the inserted words, the deleted one is gone
// with its words.
TEST(WordCrossing, DrawingsInTrackedChangesCrossAccepted) {
  const std::string ns =
      std::string(kW) +
      R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")";
  // The box is inline and returned without a run, because here it stands inside the run that was
  // inserted or deleted, between that run's words.
  auto box = [](std::string_view id, std::string_view text) {
    return R"(<w:drawing><wp:inline><wp:extent cx="1800000" cy="720000"/><wp:docPr id=")" +
           std::string(id) +
           R"(" name="Riquadro"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
           R"(<wps:wsp><wps:cNvSpPr txBox="1"/><wps:spPr><a:prstGeom prst="rect"/></wps:spPr><wps:txbx><w:txbxContent><w:p><w:r><w:t>)" +
           std::string(text) +
           R"(</w:t></w:r></w:p></w:txbxContent></wps:txbx><wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:inline></w:drawing>)";
  };
  // The inserted run holds words, box and words; the deleted one holds words and a box. Accepting
  // both changes gives "Il consiglio approva ", the new box, then "oggi il bilancio.".
  const std::string body =
      "<w:document " + ns +
      R"(><w:body><w:p><w:r><w:t xml:space="preserve">Il consiglio </w:t></w:r>)"
      R"(<w:ins w:id="1" w:author="R" w:date="2026-01-02T00:00:00Z"><w:r><w:t xml:space="preserve">approva </w:t>)" +
      box("1", "Riquadro nuovo") +
      R"(<w:t xml:space="preserve">oggi </w:t></w:r></w:ins>)"
      R"(<w:del w:id="2" w:author="R" w:date="2026-01-02T00:00:00Z"><w:r><w:delText xml:space="preserve">respinge </w:delText>)" +
      box("2", "Riquadro vecchio") +
      R"(</w:r></w:del><w:r><w:t>il bilancio.</w:t></w:r></w:p></w:body></w:document>)";
  auto doc = read_document(make_zip({{"word/document.xml", body}}), "d.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto odt =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  const std::string content = zip_entries(*odt)["content.xml"];
  EXPECT_EQ(count(content, "Riquadro nuovo"), 1u) << content;
  EXPECT_EQ(count(content, "<draw:text-box"), 1u) << content;
  // The deleted box is searched by its words as well as by the count of boxes above, so neither
  // its frame nor its text may remain.
  for (std::string_view gone : {"Riquadro vecchio", "respinge"})
    EXPECT_EQ(content.find(gone), std::string::npos) << gone << "\n" << content;
  const size_t frame = content.find("<draw:frame");
  // The inserted words lie on both sides of the frame. The second needle runs from the inserted
  // run into the plain one, so it also shows that the deletion between them left nothing behind,
  // not even an extra space.
  EXPECT_LT(content.find("approva "), frame) << content;
  EXPECT_GT(content.find("oggi il bilancio."), frame) << content;
}

// Where the DOCX's last layout began its pages crosses into the ODT as soft
// page breaks: between the paragraphs where a page began with one's words
// (not at a page break of the model, nor inside a list), among the words
// where it began inside a paragraph; a deleted run's mark goes with it. A
// DOCX save keeps each mark where it stood.
TEST(WordCrossing, PagesTheDocxLastBeganCrossAsSoftPageBreaks) {
  // A list with one bullet level, needed for the last paragraph: a page that began with a list
  // item is a case of its own, because there the mark has to go inside the item.
  const std::string numbering =
      "<w:numbering " + std::string(kW) +
      R"(><w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:numFmt w:val="bullet"/>)"
      R"(<w:lvlText w:val="-"/></w:lvl></w:abstractNum><w:num w:numId="1"><w:abstractNumId )"
      R"(w:val="0"/></w:num></w:numbering>)";
  // Five marks, each for one rule: before bold words (Secondo), among the words (ancora), in a
  // deleted run, right after a page break of the model (Quarto), and in a list item (Voce). The
  // paragraph "Terzo" also ends a section of two columns, whose properties the marks must not
  // disturb.
  const std::string body =
      "<w:document " + std::string(kW) +
      R"(><w:body><w:p><w:r><w:t>Primo</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:lastRenderedPageBreak/><w:t>Secondo</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">Terzo </w:t></w:r><w:r><w:lastRenderedPageBreak/>)"
      R"(<w:t>ancora</w:t></w:r><w:del w:id="1" w:author="R" w:date="2026-01-02T00:00:00Z"><w:r>)"
      R"(<w:lastRenderedPageBreak/><w:delText xml:space="preserve"> via</w:delText></w:r></w:del>)"
      R"(<w:pPr><w:sectPr><w:cols w:num="2" w:space="720"/></w:sectPr></w:pPr></w:p>)"
      R"(<w:p><w:r><w:br w:type="page"/></w:r></w:p>)"
      R"(<w:p><w:r><w:lastRenderedPageBreak/><w:t>Quarto</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr>)"
      R"(<w:r><w:lastRenderedPageBreak/><w:t>Voce</w:t></w:r></w:p></w:body></w:document>)";
  const std::string docx =
      make_zip({{"word/document.xml", body},
                {"word/_rels/document.xml.rels", rels(rel("rIdN", "numbering", "numbering.xml"))},
                {"word/numbering.xml", numbering}});
  const std::string content = zip_entries(odt_of_docx(docx))["content.xml"];
  // Three of the five remain. The one in the deleted run goes with its words, and the one at
  // Quarto would only repeat the page break before it.
  EXPECT_EQ(count(content, "<text:soft-page-break/>"), 3u) << content;
  const size_t second = content.find("Secondo");
  ASSERT_NE(second, std::string::npos) << content;
  const size_t between = content.rfind("<text:soft-page-break/>", second);
  ASSERT_NE(between, std::string::npos) << content;
  // Looks for the next paragraph after the mark and for the last one opened before "Secondo". They
  // are the same when the mark stands before the paragraph; a mark inside the paragraph would make
  // the first search find a later one.
  EXPECT_EQ(content.find("<text:p", between), content.rfind("<text:p", second))
      << "the page begins before the paragraph\n"
      << content;
  EXPECT_NE(content.find("Terzo <text:soft-page-break/>ancora"), std::string::npos) << content;
  EXPECT_EQ(content.find(" via"), std::string::npos) << content;
  // In a list the mark is expected inside the item's paragraph, directly before the words, not
  // between items.
  EXPECT_NE(content.find("<text:soft-page-break/>Voce"), std::string::npos) << content;
  const size_t fourth = content.find("Quarto");
  ASSERT_NE(fourth, std::string::npos) << content;
  // The last mark before "Quarto" must lie before "ancora", the nearest one allowed. So no mark
  // stands between the two, where the page break of the model is.
  EXPECT_LT(content.rfind("<text:soft-page-break/>", fourth), content.find("ancora")) << content;
  // The section's two columns stay that section's.
  EXPECT_LT(content.find("<text:section "), content.find("Primo")) << content;

  auto doc = read_document(docx, "d.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto saved =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*doc));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  const std::string written = zip_entries(*saved)["word/document.xml"];
  // The DOCX save keeps all five, also the two that the ODT leaves out, since here the tracked
  // deletion and the page break are both kept as such.
  EXPECT_EQ(count(written, "<w:lastRenderedPageBreak/>"), 5u) << written;
  // On saving, the mark has a run of its own in front of the words, so the formatting of the words
  // (bold for Secondo) stays on theirs. Offsets of text are not shifted by it, as "Terzo " and
  // "ancora" still stand in separate runs round the mark.
  for (std::string_view kept :
       {"<w:lastRenderedPageBreak/></w:r><w:r><w:rPr><w:b/></w:rPr><w:t", ">Terzo </w:t>",
        R"(<w:lastRenderedPageBreak/></w:r><w:r><w:rPr></w:rPr><w:t xml:space="preserve">ancora)",
        ">Secondo<"})
    EXPECT_NE(written.find(kept), std::string::npos) << kept << "\n" << written;
}

// The fields are in the body here, where they belong to the text of the model, and not in a kept
// header part. Four fields go in: page, page count, author and date. Three come back as fields;
// the author's is left as its text.
TEST(WordCrossing, BodyFieldsCrossBothWays) {
  const std::string field =
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>3</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  // No result between separate and end: the field was never laid out. It must still cross as a
  // page count, with an empty element, and not vanish for want of text to show.
  const std::string count_field =
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> NUMPAGES </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const std::string other =
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> AUTHOR </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>Ada</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const std::string date =
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText> DATE \@ "d MMMM yyyy" </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>17 dicembre 2026</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const std::string docx =
      make_zip({{"word/document.xml",
                 "<w:document " + std::string(kW) +
                     R"(><w:body><w:p><w:r><w:t xml:space="preserve">Pagina </w:t></w:r>)" + field +
                     R"(<w:r><w:t xml:space="preserve"> di </w:t></w:r>)" + count_field +
                     R"(<w:r><w:t xml:space="preserve">, di </w:t></w:r>)" + other +
                     R"(<w:r><w:t xml:space="preserve">, il </w:t></w:r>)" + date +
                     "</w:p></w:body></w:document>"}});
  auto doc = read_document(docx, "f.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto odt =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  const std::string content = zip_entries(*odt)["content.xml"];
  // The literal runs over three fields. The page keeps its shown 3, the count is empty, and AUTHOR
  // has become the plain letters "Ada" joined to the words before it.
  EXPECT_NE(
      content.find(
          R"(Pagina <text:page-number text:select-page="current">3</text:page-number><text:s/>di <text:page-count></text:page-count>, di Ada)"),
      std::string::npos)
      << content;
  // The date shows in its field's form, as a date style of the ODT's.
  EXPECT_NE(content.find(
                R"(<text:date style:data-style-name="CrossedDate1">17 dicembre 2026</text:date>)"),
            std::string::npos)
      << content;
  // The date picture "d MMMM yyyy" is taken apart: a single d gives a day without a long style,
  // MMMM a month in letters and long, yyyy a long year, with the spaces between as text. In the
  // first test "dd/MM/yyyy" gave a long day and month in digits.
  EXPECT_NE(
      content.find(
          R"(style:name="CrossedDate1"><number:day/><number:text> </number:text>)"
          R"(<number:month number:textual="true" number:style="long"/><number:text> </number:text>)"
          R"(<number:year number:style="long"/></number:date-style>)"),
      std::string::npos)
      << content;
  // The document as read is not changed by the crossing.
  EXPECT_EQ(document::payload_from_document(*doc).blocks, doc->blocks);

  auto back = read_document(*odt, "f.odt");
  ASSERT_TRUE(back.has_value());
  auto docx_again =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*back));
  ASSERT_TRUE(docx_again.has_value());
  const std::string body = zip_entries(*docx_again)["word/document.xml"];
  // Three field openings for the four of the source, because the author's field ended as text in
  // the ODT and nothing there says it was one.
  EXPECT_EQ(count(body, R"(<w:fldChar w:fldCharType="begin"/>)"), 3u) << body;
  EXPECT_EQ(
      count(body,
            "<w:instrText xml:space=\"preserve\"> DATE \\@ &quot;d MMMM yyyy&quot; </w:instrText>"),
      1u)
      << body;
  EXPECT_EQ(count(body, "<w:instrText xml:space=\"preserve\"> PAGE </w:instrText>"), 1u) << body;
  EXPECT_EQ(count(body, "<w:instrText xml:space=\"preserve\"> NUMPAGES </w:instrText>"), 1u);
  const size_t page = body.find(" PAGE ");
  ASSERT_NE(page, std::string::npos);
  // The search for the shown number begins at the field's code, and it must come before the end
  // mark that follows. So the 3 is the field's result and not a loose character after the field.
  EXPECT_LT(body.find(">3</w:t>", page), body.find(R"(<w:fldChar w:fldCharType="end"/>)", page));
  // And read again, the DOCX's field crosses as before.
  auto docx_read = read_document(*docx_again, "g.docx");
  ASSERT_TRUE(docx_read.has_value());
  auto odt_again =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*docx_read));
  ASSERT_TRUE(odt_again.has_value());
  const std::string content_again = zip_entries(*odt_again)["content.xml"];
  // The needles stop before the attributes, so the count covers the field in whatever state it is;
  // what matters here is that the DOCX writer's own field markup is read as a field again.
  EXPECT_EQ(count(content_again, "<text:page-number"), 1u) << content_again;
  EXPECT_EQ(count(content_again, "<text:page-count"), 1u);
}

// The parts of the DOCX written from an ODT of that body and automatic
// styles, whose package holds the picture "Pictures/foto.png".
std::map<std::string, std::string> docx_parts_of_odt(const std::string& body,
                                                     const std::string& styles = "",
                                                     const std::string& named_styles = "",
                                                     bool master_page = true) {
  // The entries are a vector and not a map so that they keep their order: an ODF package has its
  // mimetype entry first. The picture is put in for all callers, also for those that do not refer
  // to it.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml", odf::testing::odt_content(body, styles)},
      {"Pictures/foto.png", tiny_png()}};
  // Without named styles there is no styles.xml at all, and master_page then has no effect. With
  // them, master_page decides whether the part also has a page style, which one test uses to show
  // that named styles are read either way.
  if (!named_styles.empty()) {
    entries.emplace_back(
        "styles.xml",
        R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
        R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
        R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:styles>)" +
            named_styles + "</office:styles>" +
            (master_page ? R"(<office:master-styles><style:master-page style:name="Standard"/>)"
                           "</office:master-styles>"
                         : "") +
            "</office:document-styles>");
  }
  const std::string odt = make_zip(entries);
  auto doc = read_document(odt, "p.odt");
  // On failure an empty map is returned after the failure is recorded. Callers index it by part
  // name and get empty strings, so their own checks fail too but nothing is read out of bounds.
  if (!doc) {
    ADD_FAILURE() << doc.error();
    return {};
  }
  auto docx =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*doc));
  if (!docx) {
    ADD_FAILURE() << docx.error();
    return {};
  }
  return zip_entries(*docx);
}

// The kinds of an ODT's fonts (serif, sans) cross into the DOCX's font
// table, so that a program lacking a font takes one of the same kind.
TEST(WordCrossing, AnOdtsFontKindsCrossIntoTheDocxFontTable) {
  // Three faces cover the ways a declaration may look: a quoted family with kind and pitch, a
  // family quoted by entities with the kind alone, and a bare family with neither.
  const std::string styles =
      R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
      R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
      R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0">)"
      R"(<office:font-face-decls><style:font-face style:name="Liberation Serif" )"
      R"(svg:font-family="'Liberation Serif'" style:font-family-generic="roman" )"
      R"(style:font-pitch="variable"/><style:font-face style:name="Ubuntu Sans" )"
      R"(svg:font-family="&apos;Ubuntu Sans&apos;" style:font-family-generic="swiss"/>)"
      R"(<style:font-face style:name="Senza" svg:font-family="Senza"/></office:font-face-decls>)"
      R"(<office:styles><style:style style:name="Corpo" style:family="paragraph"/></office:styles>)"
      R"(<office:master-styles><style:master-page style:name="Standard"/></office:master-styles>)"
      R"(</office:document-styles>)";
  auto doc = read_document(
      make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                {"content.xml", odf::testing::odt_content("<text:p>Testo</text:p>", "")},
                {"styles.xml", styles}}),
      "f.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto docx =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*doc));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  auto parts = zip_entries(*docx);
  const std::string& fonts = parts["word/fontTable.xml"];
  // One literal holds all three fonts in their order. The quotes round the families are gone,
  // roman and swiss are carried over by name, and a font of unknown kind is listed with no
  // children instead of a guessed one. The relationship and the content type checked below are
  // what makes Word find the part.
  EXPECT_NE(fonts.find(R"(<w:font w:name="Liberation Serif"><w:family w:val="roman"/>)"
                       R"(<w:pitch w:val="variable"/></w:font><w:font w:name="Ubuntu Sans">)"
                       R"(<w:family w:val="swiss"/></w:font><w:font w:name="Senza"></w:font>)"),
            std::string::npos)
      << fonts;
  EXPECT_NE(parts["word/_rels/document.xml.rels"].find(R"(Target="fontTable.xml")"),
            std::string::npos)
      << parts["word/_rels/document.xml.rels"];
  EXPECT_NE(parts["[Content_Types].xml"].find(R"(PartName="/word/fontTable.xml")"),
            std::string::npos)
      << parts["[Content_Types].xml"];
}

// The target of the relationship the first blip of the DOCX's body (or of
// its part `part`, "header1") after `from` names, empty when there is none.
std::string blip_target_after(std::map<std::string, std::string>& parts, size_t from,
                              std::string_view part = "document") {
  // The map is taken by non-const reference because indexing may insert an empty entry for a part
  // that is absent. The searches then run on an empty string and the function gives an empty
  // target.
  const std::string& body = parts["word/" + std::string(part) + ".xml"];
  const size_t blip = body.find(R"(<a:blip r:embed=")", from);
  if (blip == std::string::npos) return {};
  const size_t id_at = blip + 17;
  const std::string id = body.substr(id_at, body.find('"', id_at) - id_at);
  const std::string& rels_part = parts["word/_rels/" + std::string(part) + ".xml.rels"];
  // The closing quote is part of the needle, so rId1 does not match rId10. The target is then
  // searched from the id onwards, which relies on Id being written before Target within a
  // relationship; the other order would yield the next relationship's target.
  const size_t relationship = rels_part.find("Id=\"" + id + "\"");
  if (relationship == std::string::npos) return {};
  const size_t target_at = rels_part.find("Target=\"", relationship) + 8;
  // The target is returned as written, relative to the folder word/, for instance
  // "media/image1.png". Callers put "word/" in front to look up the bytes.
  return rels_part.substr(target_at, rels_part.find('"', target_at) - target_at);
}

// A picture among a paragraph's words in an ODT is a picture of the DOCX at
// its place between the words, inline or anchored as its frame, naming a
// part that holds its bytes.
TEST(WordCrossing, PicturesAmongWordsCrossIntoTheDocxWhereTheyStood) {
  struct Case {
    std::string_view anchor, placement;
  };
  // ODF's as-char is the one anchor here that becomes inline; char and paragraph both give an
  // anchored drawing, though still in the run between the words.
  for (const Case& c : {Case{"as-char", "<wp:inline "}, Case{"char", "<wp:anchor "},
                        Case{"paragraph", "<wp:anchor "}}) {
    SCOPED_TRACE(c.anchor);
    auto parts = docx_parts_of_odt(
        R"(<text:p>Prima <draw:frame draw:style-name="fr1" draw:name="Foto" text:anchor-type=")" +
            std::string(c.anchor) +
            R"(" svg:width="2cm" svg:height="1cm"><draw:image xlink:href="Pictures/foto.png"/>)"
            R"(</draw:frame> dopo</text:p>)",
        R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties )"
        R"(style:wrap="parallel"/></style:style>)");
    const std::string& body = parts["word/document.xml"];
    EXPECT_EQ(count(body, "<w:drawing"), 1u) << body;
    EXPECT_EQ(count(body, "<pic:pic>"), 1u) << body;
    // Two needles, since a paragraph may open with or without attributes. A bare "w:p" would count
    // w:pPr and w:pStyle as well. A result of 2 would mean that the picture had been given a
    // paragraph of its own.
    EXPECT_EQ(count(body, "<w:p>") + count(body, "<w:p "), 1u) << "one paragraph: " << body;
    const size_t drawing = body.find("<w:drawing");
    ASSERT_NE(drawing, std::string::npos);
    EXPECT_LT(body.find("Prima "), drawing);
    EXPECT_GT(body.find(" dopo"), drawing);
    EXPECT_NE(body.find(c.placement, drawing), std::string::npos) << body;
    // The ODT's 2cm by 1cm at 360000 EMU to the centimetre. It is searched from the drawing on, so
    // an extent elsewhere could not satisfy it.
    EXPECT_NE(body.find(R"(<wp:extent cx="720000" cy="360000"/>)", drawing), std::string::npos);
    // The blip names a relationship whose part holds the picture.
    const std::string target = blip_target_after(parts, drawing);
    EXPECT_TRUE(target.starts_with("media/")) << target;
    EXPECT_EQ(parts["word/" + target], tiny_png());
    EXPECT_NE(parts["[Content_Types].xml"].find(R"(Extension="png")"), std::string::npos);
    // Each drawing of the document has its own docPr id.
    EXPECT_EQ(count(body, "<wp:docPr "), 1u);
  }
}

// A shape keeps how the text flows around it, and whether it stands behind
// the text, into the DOCX and back into an ODT.
TEST(WordCrossing, ShapesKeepTheirWrapBothWays) {
  struct Case {
    std::string_view wrap, run_through, docx_wrap, behind;
  };
  // The rows go through the wraps and both depths. The depth is independent of the wrap: parallel
  // and run-through each appear with background and foreground, and behindDoc follows run-through
  // alone. ODF's "none" means no text beside the shape and so becomes top and bottom, while
  // "run-through" is what DrawingML calls no wrap.
  for (const Case& c : {
           Case{"parallel", "foreground", R"(<wp:wrapSquare wrapText="bothSides"/>)", "0"},
           Case{"parallel", "background", R"(<wp:wrapSquare wrapText="bothSides"/>)", "1"},
           Case{"left", "foreground", R"(<wp:wrapSquare wrapText="left"/>)", "0"},
           Case{"right", "foreground", R"(<wp:wrapSquare wrapText="right"/>)", "0"},
           Case{"dynamic", "foreground", R"(<wp:wrapSquare wrapText="largest"/>)", "0"},
           Case{"none", "foreground", "<wp:wrapTopAndBottom/>", "0"},
           Case{"run-through", "background", "<wp:wrapNone/>", "1"},
           Case{"run-through", "foreground", "<wp:wrapNone/>", "0"},
       }) {
    SCOPED_TRACE(std::string(c.wrap) + " " + std::string(c.run_through));
    auto parts = docx_parts_of_odt(
        R"(<text:p><draw:rect text:anchor-type="paragraph" draw:style-name="gr1" )"
        R"(svg:width="4cm" svg:height="2cm" svg:x="1cm" svg:y="0.5cm"><text:p>Forma</text:p>)"
        R"(</draw:rect>Testo accanto alla forma.</text:p>)",
        R"(<style:style style:name="gr1" style:family="graphic"><style:graphic-properties )"
        R"(style:wrap=")" +
            std::string(c.wrap) + R"(" style:run-through=")" + std::string(c.run_through) +
            R"("/></style:style>)");
    const std::string& body = parts["word/document.xml"];
    EXPECT_EQ(count(body, c.docx_wrap), 1u) << body;
    EXPECT_EQ(count(body, "behindDoc=\"" + std::string(c.behind) + "\""), 1u) << body;

    // The package for the way back has just the content types, the package relationships and the
    // document. The wrap and the depth must therefore be read from the drawing's own markup, with
    // no help from styles or settings.
    const std::string docx = make_zip({{"[Content_Types].xml", parts["[Content_Types].xml"]},
                                       {"word/document.xml", body},
                                       {"_rels/.rels", parts["_rels/.rels"]}});
    auto read = read_document(docx, "w.docx");
    ASSERT_TRUE(read.has_value()) << read.error();
    auto odt =
        write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*read));
    ASSERT_TRUE(odt.has_value()) << odt.error();
    const std::string content = zip_entries(*odt)["content.xml"];
    // The count of 1 over the whole content also shows that one drawing style was written, so the
    // shape was not doubled on its way back.
    EXPECT_EQ(count(content, "style:wrap=\"" + std::string(c.wrap) + "\""), 1u) << content;
    EXPECT_EQ(count(content, "style:run-through=\"" + std::string(c.run_through) + "\""), 1u)
        << content;
  }
}

// A text box standing as a character crosses among the words, drawing its
// text inside it at its own height; a box holding a picture draws the
// picture in its text, naming a part that holds its bytes.
TEST(WordCrossing, TextBoxesCrossWithTheirPlaceAndTheirPictures) {
  // The first box has no fixed height, just a min-height of 0, and stands as a character; the
  // second is 3cm high, anchored to its paragraph, and holds a picture as a character in its text.
  // Neither is a reason for a note.
  ReadNotes notes;
  auto parts = docx_parts_of_odt(
      R"(<text:p>Prima <draw:frame draw:name="Riga" text:anchor-type="as-char" svg:width="4cm">)"
      R"(<draw:text-box fo:min-height="0cm"><text:p>In linea</text:p></draw:text-box></draw:frame>)"
      R"( dopo</text:p><text:p>Testo<draw:frame draw:name="Box" text:anchor-type="paragraph" )"
      R"(svg:width="5cm" svg:height="3cm"><draw:text-box><text:p>Con figura <draw:frame )"
      R"(draw:name="Foto" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame></text:p></draw:text-box>)"
      R"(</draw:frame></text:p>)");
  const std::string& body = parts["word/document.xml"];
  const size_t inline_box = body.find("<wp:inline ");
  ASSERT_NE(inline_box, std::string::npos) << body;
  EXPECT_LT(body.find("Prima "), inline_box);
  EXPECT_GT(body.find(" dopo"), inline_box);
  const size_t inline_end = body.find("</wp:inline>", inline_box);
  // Searching from the start and from the end of the inline drawing gives the same result exactly
  // when there is no such element between them. So the box among the words carries a height of its
  // own and is not marked as one that resizes.
  EXPECT_EQ(body.find("<a:spAutoFit/>", inline_box), body.find("<a:spAutoFit/>", inline_end))
      << "a growing box among the words: " << body;

  const size_t box = body.find("Con figura");
  ASSERT_NE(box, std::string::npos) << body;
  // The box content nearest before the words is the second box's own. The offset is used further
  // down to start the search for the picture's blip inside this box.
  const size_t content = body.rfind("<w:txbxContent>", box);
  const size_t content_end = body.find("</w:txbxContent>", box);
  ASSERT_NE(content, std::string::npos) << body;
  const size_t picture = body.find("<pic:pic", box);
  EXPECT_LT(picture, content_end) << "the picture inside the box: " << body;
  EXPECT_EQ(count(body, "<pic:pic"), 1u) << body;
  EXPECT_EQ(parts["word/" + blip_target_after(parts, content)], tiny_png());
  // Three drawings: the two boxes and the picture nested in the second. A fourth would be the
  // picture written once more on its own beside its box.
  EXPECT_EQ(count(body, "<w:drawing"), 3u) << "no picture of its own beside the box: " << body;
  // Every drawing has an id of its own.
  std::set<std::string> ids;
  for (size_t at = body.find("<wp:docPr id=\""); at != std::string::npos;
       at = body.find("<wp:docPr id=\"", at + 1)) {
    // insert tells through second whether the id was new, so a repeated id fails at once. The
    // nested picture counts too: drawing ids have to differ within the document, inside boxes as
    // well as outside.
    EXPECT_TRUE(ids.insert(body.substr(at + 14, body.find('"', at + 14) - at - 14)).second) << body;
  }
  EXPECT_TRUE(notes.notes().empty());
}

// An ODT whose page style's header holds `header` (its paragraphs), with
// the automatic styles `automatic` of the styles part and the `pictures`
// its frames name, and the body `body`.
std::string odt_with_header(std::string_view automatic, std::string_view header,
                            const std::vector<std::pair<std::string, std::string>>& pictures,
                            std::string_view body = "<text:p>Testo</text:p>") {
  // The part declares the namespaces that header frames need (draw, svg, xlink) on its root,
  // unlike the smaller styles part built further above, which holds styles alone. The automatic
  // styles are left out altogether when none are given.
  const std::string styles =
      R"(<office:document-styles xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" )"
      R"(xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0" )"
      R"(xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" )"
      R"(xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" )"
      R"(xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" )"
      R"(xmlns:xlink="http://www.w3.org/1999/xlink" )"
      R"(xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"><office:styles/>)" +
      (automatic.empty()
           ? std::string()
           : "<office:automatic-styles>" + std::string(automatic) + "</office:automatic-styles>") +
      R"(<office:master-styles><style:master-page style:name="Standard"><style:header>)" +
      std::string(header) +
      R"(</style:header></style:master-page></office:master-styles></office:document-styles>)";
  std::vector<std::pair<std::string, std::string>> entries = {
      {"mimetype", "application/vnd.oasis.opendocument.text"},
      {"content.xml", odf::testing::odt_content(body)},
      {"styles.xml", styles}};
  // The pictures go in after the fixed entries, so the mimetype stays first. A test leaves a
  // picture out of this list to get a frame that names a missing part.
  entries.insert(entries.end(), pictures.begin(), pictures.end());
  return make_zip(entries);
}

// An ODT's header box holding a picture crosses into the DOCX's header as
// a text box drawing the picture, its part carried beside the header and
// named by the header's relationships, and a rectangle with text as a
// shape of its text; read again, the box crosses back into an ODT's header
// with its picture.
TEST(WordCrossing, OdtHeaderBoxesWithPicturesAndShapesCrossIntoTheDocxHeader) {
  // Three drawings follow the word in one paragraph: a box with a picture in it, a picture as a
  // character, and a rectangle with text. The two pictures have different bytes, a PNG and a JPEG
  // head, so that a mix-up of their parts can be seen.
  const std::string odt = odt_with_header(
      "",
      R"(<text:p>Relazione<draw:frame draw:name="Riquadro" text:anchor-type="paragraph" )"
      R"(svg:x="8cm" svg:y="0cm" svg:width="5cm" svg:height="2cm"><draw:text-box><text:p>Con logo )"
      R"(<draw:frame draw:name="Logo" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/logo.png"/></draw:frame></text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame draw:name="Foto" text:anchor-type="as-char" svg:width="1cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame>)"
      R"(<draw:custom-shape draw:name="Forma" text:anchor-type="paragraph" svg:x="1cm" svg:y="0cm" )"
      R"(svg:width="3cm" svg:height="1cm"><text:p>Forma in testa</text:p>)"
      R"(<draw:enhanced-geometry draw:type="rectangle"/></draw:custom-shape></text:p>)",
      {{"Pictures/logo.png", tiny_png()}, {"Pictures/foto.png", odf::testing::jpeg_head()}});
  auto doc = read_document(odt, "h.odt");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto docx =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*doc));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  auto parts = zip_entries(*docx);
  const std::string& header = parts["word/header1.xml"];
  const std::string& header_rels = parts["word/_rels/header1.xml.rels"];
  const size_t box = header.find("<w:txbxContent>");
  ASSERT_NE(box, std::string::npos) << header;
  const size_t box_end = header.find("</w:txbxContent>", box);
  EXPECT_LT(header.find("Con logo"), box_end);
  EXPECT_EQ(count(header, "Con logo"), 1u) << header;
  EXPECT_EQ(count(header, "<pic:pic"), 2u) << header;
  // Both the box and the rectangle become wps shapes, each with its text in a txbxContent. The
  // last such content must come before "Forma in testa", which puts those words into the rectangle
  // and not into the header's line.
  EXPECT_EQ(count(header, "<wps:wsp>"), 2u) << header;
  EXPECT_EQ(count(header, "Forma in testa"), 1u) << header;
  EXPECT_LT(header.rfind("<w:txbxContent>"), header.find("Forma in testa")) << header;
  // Each blip names a relationship of the header to the bytes it showed.
  std::set<std::string> ids;
  for (size_t at = header.find("r:embed=\""); at != std::string::npos;
       at = header.find("r:embed=\"", at + 1)) {
    // The id begins after the 9 characters of r:embed=". Its two uses must differ, since here each
    // picture has a part of its own.
    const std::string id = header.substr(at + 9, header.find('"', at + 9) - at - 9);
    EXPECT_TRUE(ids.insert(id).second) << id << " twice in " << header;
    const size_t rel_at = header_rels.find("Id=\"" + id + "\"");
    ASSERT_NE(rel_at, std::string::npos) << id << " in " << header_rels;
    const size_t target = header_rels.find("Target=\"", rel_at) + 8;
    const std::string media =
        "word/" + header_rels.substr(target, header_rels.find('"', target) - target);
    // Where the blip stands decides which bytes it must lead to: before the end of the first box
    // it is the PNG logo, after it the JPEG. This follows the id through the header's
    // relationships to the media part.
    EXPECT_EQ(parts[media], at < box_end ? tiny_png() : odf::testing::jpeg_head()) << media;
  }
  EXPECT_EQ(ids.size(), 2u);

  auto back = read_document(*docx, "h.docx");
  ASSERT_TRUE(back.has_value()) << back.error();
  auto again =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*back));
  ASSERT_TRUE(again.has_value()) << again.error();
  auto odt_parts = zip_entries(*again);
  const std::string& running = odt_parts["styles.xml"];
  const size_t text_box = running.find("<draw:text-box>");
  ASSERT_NE(text_box, std::string::npos) << running;
  const size_t image = running.find("<draw:image ", text_box);
  // On the way back the image has to lie before the box's closing tag again, so the nesting
  // survives both crossings. Its bytes are checked through its link, as the ODT writer chooses the
  // part's name.
  EXPECT_LT(image, running.find("</draw:text-box>", text_box)) << running;
  const size_t href = running.find("xlink:href=\"", image) + 12;
  EXPECT_EQ(odt_parts[running.substr(href, running.find('"', href) - href)], tiny_png()) << running;
  EXPECT_EQ(count(running, "Con logo"), 1u) << running;
}

// An ODT header's picture crosses into the DOCX header anchored where the
// frame stood, from the page or its paragraph as its anchor and style say;
// a picture as a character stays among the words.
TEST(WordCrossing, OdtHeaderPicturesCrossIntoTheDocxAtTheirPlace) {
  const std::string page_style =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties )"
      R"(style:wrap="run-through" style:run-through="background" style:horizontal-pos="from-left" )"
      R"(style:horizontal-rel="page" style:vertical-pos="from-top" style:vertical-rel="page"/>)"
      R"(</style:style>)";
  // The style argument holds a whole attribute with a space after it, or nothing, so that it can
  // be set directly before the next attribute. Position and size are the same for all cases: 12
  // and 1 cm, 4 by 2 cm.
  auto frame = [](std::string_view anchor, std::string_view style) {
    return R"(<draw:frame draw:name="Logo" )" + std::string(style) + R"(text:anchor-type=")" +
           std::string(anchor) +
           R"(" svg:x="12cm" svg:y="1cm" svg:width="4cm" svg:height="2cm">)"
           R"(<draw:image xlink:href="Pictures/logo.png"/></draw:frame>)";
  };
  struct Case {
    std::string_view name;
    std::string frame;
    std::vector<std::string_view> expected;
  };
  // The origin comes from two places. With fr1 the style's rel values say "page" although the
  // anchor is the paragraph; without a style the anchor decides, a paragraph giving column and
  // paragraph, a page giving page twice. The offsets are 4320000 and 360000 EMU in each anchored
  // row.
  const Case cases[] = {
      {"from the page, as its style says",
       frame("paragraph", R"(draw:style-name="fr1" )"),
       {"<wp:anchor ", R"(behindDoc="1")",
        R"(<wp:positionH relativeFrom="page"><wp:posOffset>4320000</wp:posOffset></wp:positionH>)",
        R"(<wp:positionV relativeFrom="page"><wp:posOffset>360000</wp:posOffset></wp:positionV>)",
        R"(<wp:extent cx="1440000" cy="720000"/>)", "<wp:wrapNone/>"}},
      {"from its paragraph",
       frame("paragraph", ""),
       {"<wp:anchor ",
        R"(<wp:positionH relativeFrom="column"><wp:posOffset>4320000</wp:posOffset></wp:positionH>)",
        R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>360000</wp:posOffset></wp:positionV>)"}},
      {"anchored to the page",
       frame("page", ""),
       {"<wp:anchor ",
        R"(<wp:positionH relativeFrom="page"><wp:posOffset>4320000</wp:posOffset></wp:positionH>)",
        R"(<wp:positionV relativeFrom="page"><wp:posOffset>360000</wp:posOffset></wp:positionV>)"}},
      {"among the words", frame("as-char", ""), {"<wp:inline ", R"(cx="1440000" cy="720000")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odt = odt_with_header(page_style, "<text:p>Relazione" + c.frame + "</text:p>",
                                            {{"Pictures/logo.png", tiny_png()}});
    const std::string docx = docx_of_odt(odt);
    auto parts = zip_entries(docx);
    const std::string& header = parts["word/header1.xml"];
    EXPECT_EQ(count(header, "<pic:pic"), 1u) << header;
    for (std::string_view piece : c.expected)
      EXPECT_NE(header.find(piece), std::string::npos) << piece << " in " << header;
    const std::string target = blip_target_after(parts, 0, "header1");
    EXPECT_TRUE(target.starts_with("media/")) << target << " of " << header;
    EXPECT_EQ(parts["word/" + target], tiny_png());
    // Back in an ODT, the picture is a frame of the header again, at its place.
    const std::string running = zip_entries(odt_of_docx(docx))["styles.xml"];
    // Starting at the page style skips the graphic styles before it, so the frame found is the one
    // drawn in the header.
    const size_t frame_at = running.find("<draw:frame ", running.find("<style:master-page"));
    ASSERT_NE(frame_at, std::string::npos) << running;
    const std::string tag = running.substr(frame_at, running.find('>', frame_at) - frame_at);
    // The first expected piece doubles as the sign for an anchored case, so it must stay first in
    // its row. An inline picture has no offsets to compare.
    if (c.expected.front() == "<wp:anchor ") {
      EXPECT_NE(tag.find(R"(svg:x="12.000cm" svg:y="1.000cm")"), std::string::npos) << tag;
    }
  }
}

// An ODT header's frame whose picture's part the package lacks crosses as
// its text, without the picture, and the export says so once.
TEST(WordCrossing, OdtHeaderFramesOfMissingPicturesAreNamedOnce) {
  // The frame is built from the link alone, so a picture that is carried and one that is lost
  // differ in nothing but whether the package has the named file.
  auto picture = [](std::string_view href) {
    return R"(<draw:frame draw:name="Logo" text:anchor-type="as-char" svg:width="2cm" )"
           R"(svg:height="1cm"><draw:image xlink:href=")" +
           std::string(href) + R"("/></draw:frame>)";
  };
  auto box = [](std::string_view inside) {
    return R"(<draw:frame draw:name="Riquadro" text:anchor-type="paragraph" svg:x="8cm" )"
           R"(svg:y="0cm" svg:width="5cm" svg:height="2cm"><draw:text-box><text:p>Con logo )" +
           std::string(inside) + "</text:p></draw:text-box></draw:frame>";
  };
  struct Case {
    std::string_view name;
    std::string header;
    bool named;
    size_t pictures;
  };
  // The package holds logo.png in all rows; perso.png and via.png exist in none. Two lost pictures
  // still give one note, and a lost one beside a good one leaves the good one in place, so the
  // fallback does not spread over the whole header.
  const Case cases[] = {
      {"a picture of a missing part", picture("Pictures/perso.png"), true, 0},
      {"two of them", picture("Pictures/perso.png") + picture("Pictures/via.png"), true, 0},
      {"one beside a picture carried", picture("Pictures/perso.png") + picture("Pictures/logo.png"),
       true, 1},
      {"a box holding one", box(picture("Pictures/perso.png")), true, 0},
      {"a picture carried", picture("Pictures/logo.png"), false, 1},
      {"a box holding a picture carried", box(picture("Pictures/logo.png")), false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odt = odt_with_header("", "<text:p>Relazione" + c.header + "</text:p>",
                                            {{"Pictures/logo.png", tiny_png()}});
    ReadNotes notes;
    auto parts = zip_entries(docx_of_odt(odt));
    const std::string& header = parts["word/header1.xml"];
    EXPECT_NE(header.find("Relazione"), std::string::npos) << header;
    EXPECT_EQ(count(header, "<pic:pic"), c.pictures) << header;
    // The whole list is compared, as in the other direction: one note however many frames were
    // lost, and none for the rows where all the pictures were there.
    const std::vector<std::string> expected =
        c.named ? std::vector<std::string>{std::string(kDrawingsAsTextNote)}
                : std::vector<std::string>{};
    EXPECT_EQ(notes.notes(), expected);
  }
}

// An ODT body's frame whose picture's part the package lacks crosses
// without it, and the export says so once, with the header's.
TEST(WordCrossing, OdtBodyFramesOfMissingPicturesAreNamedOnce) {
  auto frame = [](std::string_view anchor, std::string_view href) {
    return R"(<draw:frame draw:name="Foto" text:anchor-type=")" + std::string(anchor) +
           R"(" svg:x="1cm" svg:y="1cm" svg:width="2cm" svg:height="1cm"><draw:image xlink:href=")" +
           std::string(href) + R"("/></draw:frame>)";
  };
  // A table of a single cell whose words are followed by the frame. Pictures in cells take another
  // path than those in a paragraph or on the page, as the two kinds of note below show.
  auto cell = [](std::string_view inside) {
    return "<table:table table:name=\"T\"><table:table-column/><table:table-row>"
           "<table:table-cell><text:p>Cella" +
           std::string(inside) + "</text:p></table:table-cell></table:table-row></table:table>";
  };
  const std::string words = "<text:p>Testo</text:p>";
  struct Case {
    std::string_view name;
    std::string body, header;
    bool named;
    size_t pictures;
    // This note comes from reading and names the file, while the flag above stands for the
    // writer's general note. In these rows a lost picture gives one or the other: the reader names
    // it when the frame is among a paragraph's words or on the page, the writer when it is in a
    // table's cell.
    std::string read = {};  // the read's own note, the frame among words or on the page
  };
  // A table would end the body, so plain words follow it and "Testo" can be looked for in each
  // row. The row with a loss in both cell and header expects one note for the two, and the last
  // two rows are the counterparts with the picture present.
  const Case cases[] = {
      {"in a table's cell", cell(frame("as-char", "Pictures/perso.png")) + words, "", true, 0, ""},
      {"among a paragraph's words",
       "<text:p>Testo" + frame("as-char", "Pictures/perso.png") + " dopo</text:p>", "", false, 0,
       "Pictures/perso.png"},
      {"on the page", frame("page", "Pictures/perso.png") + words, "", false, 0,
       "Pictures/perso.png"},
      {"beside a picture carried in a cell",
       cell(frame("as-char", "Pictures/perso.png") + frame("as-char", "Pictures/logo.png")) + words,
       "", true, 1, ""},
      {"in a cell and in the header", cell(frame("as-char", "Pictures/perso.png")) + words,
       frame("as-char", "Pictures/via.png"), true, 0, ""},
      {"a picture carried on the page", frame("page", "Pictures/logo.png") + words, "", false, 1,
       ""},
      {"a picture carried in a cell", cell(frame("as-char", "Pictures/logo.png")) + words, "",
       false, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odt = odt_with_header("", "<text:p>Relazione" + c.header + "</text:p>",
                                            {{"Pictures/logo.png", tiny_png()}}, c.body);
    ReadNotes notes;
    auto parts = zip_entries(docx_of_odt(odt));
    const std::string& document = parts["word/document.xml"];
    EXPECT_NE(document.find("Testo"), std::string::npos) << document;
    EXPECT_EQ(count(document, "<pic:pic"), c.pictures) << document;
    std::vector<std::string> expected;
    // The reader's note goes first because the ODT is read before the DOCX is written, and the
    // lists are compared in order. The text is the full Italian message, so rewording it in the
    // reader means changing it here.
    if (!c.read.empty()) {
      expected.push_back("content.xml: l'immagine \"" + c.read +
                         "\" manca dal pacchetto o non \u00e8 un'immagine, riquadro tralasciato");
    }
    if (c.named) expected.emplace_back(kDrawingsAsTextNote);
    EXPECT_EQ(notes.notes(), expected);
  }
}

// An ODT header whose text the user changed keeps its pictures in the
// DOCX, the changed words in its lines; one whose lines are no longer the
// read ones is written as its text, and the export says so once.
TEST(WordCrossing, ChangedOdtHeadersKeepTheirPicturesOrSaySo) {
  // The picture stands as a character after "Relazione" in the first of two lines, so changing
  // that line's words touches the paragraph that holds it, and changing the second does not.
  const std::string logo =
      R"(<draw:frame draw:name="Logo" text:anchor-type="as-char" svg:width="2cm" )"
      R"(svg:height="1cm"><draw:image xlink:href="Pictures/logo.png"/></draw:frame>)";
  auto box = [](std::string_view words) {
    return R"(<draw:frame draw:name="Riquadro" text:anchor-type="paragraph" svg:x="8cm" )"
           R"(svg:y="0cm" svg:width="5cm" svg:height="2cm"><draw:text-box><text:p>)" +
           std::string(words) + "</text:p></draw:text-box></draw:frame>";
  };
  struct Case {
    std::string_view name;
    // One line for each paragraph of the header, separated by line breaks. As an empty string
    // means "leave it as read", a header that the user emptied cannot be expressed by this table.
    std::string header_text;  // empty: as read
    std::string_view shown;
    size_t pictures;
    bool named;
    std::string_view box_words = {};  // of a box the first line holds beside the picture
  };
  // What decides is the number of lines. With two lines, as read, changed words are set into the
  // kept paragraphs and the picture stays; with three or one the lines can no longer be paired, so
  // the header is written as text and the note appears. The last row puts the old word into the
  // box too, where it must not be replaced.
  const Case cases[] = {
      {"as read", "", "Relazione", 1, false},
      {"a word changed", "Rapporto annuale\nSeconda", "Rapporto annuale", 1, false},
      {"the second line changed", "Relazione\nSeconda parte", "Seconda parte", 1, false},
      {"a line added", "Relazione\nSeconda\nTerza", "Terza", 0, true},
      {"a line removed", "Relazione", "Relazione", 0, true},
      {"a word changed beside a box", "Rapporto annuale\nSeconda", "Rapporto annuale", 1, false,
       "Con logo"},
      {"a word changed beside a box of the same words", "Rapporto annuale\nSeconda",
       "Rapporto annuale", 1, false, "Relazione"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string odt = odt_with_header(
        "",
        "<text:p>Relazione" + logo + (c.box_words.empty() ? std::string() : box(c.box_words)) +
            "</text:p><text:p>Seconda</text:p>",
        {{"Pictures/logo.png", tiny_png()}});
    auto doc = read_document(odt, "h.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    auto payload = document::payload_from_document(*doc);
    if (!c.header_text.empty()) payload.header_text = c.header_text;
    ReadNotes notes;
    auto docx = write_document(file_format(PackageFormat::kDocx), payload);
    ASSERT_TRUE(docx.has_value()) << docx.error();
    auto parts = zip_entries(*docx);
    const std::string& header = parts["word/header1.xml"];
    EXPECT_NE(header.find(c.shown), std::string::npos) << header;
    // Applies where the new text no longer has the old word. It must be gone from the header's
    // line, and the one copy still allowed is in the box, in the row where the box holds that very
    // word.
    if (!c.header_text.empty() && !c.header_text.contains("Relazione")) {
      EXPECT_EQ(count(header, "Relazione"), c.box_words == "Relazione" ? 1u : 0u) << header;
    }
    EXPECT_EQ(count(header, "<pic:pic"), c.pictures) << header;
    // The box's words appear once: neither lost when the line round the box was rewritten nor
    // drawn into that line.
    if (!c.box_words.empty()) {
      EXPECT_EQ(count(header, c.box_words), 1u) << header;
    }
    if (c.pictures > 0) {
      EXPECT_NE(parts["word/_rels/header1.xml.rels"].find("image"), std::string::npos);
    }
    const std::vector<std::string> expected =
        c.named ? std::vector<std::string>{std::string(kDrawingsAsTextNote)}
                : std::vector<std::string>{};
    EXPECT_EQ(notes.notes(), expected);
  }
}

// A box that grows with its text is as high as its lines, its pictures
// and the insets its style gives it (DrawingML's where it gives none).
TEST(WordCrossing, GrowingBoxesAreAsHighAsTheirTextPicturesAndInsets) {
  struct Case {
    std::string_view inside, padding, extent;
  };
  // The boxes are 5cm wide and have a min-height of 0, so the height comes from the content. In
  // the first row it includes DrawingML's default insets of 45720 EMU above and below, which
  // leaves 178940 of the 270380 for the line. In the second the padding of 0.15cm takes their
  // place, 54000 a side, and a 1cm picture adds its height.
  for (const Case& c : {
           Case{"<text:p>Una riga</text:p>", "", R"(<wp:extent cx="1800000" cy="270380"/>)"},
           Case{R"(<text:p>Con figura</text:p><text:p><draw:frame draw:name="Foto" )"
                R"(text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
                R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame></text:p>)",
                R"( fo:padding="0.15cm")", R"(<wp:extent cx="1800000" cy="639365"/>)"},
       }) {
    SCOPED_TRACE(c.inside);
    auto parts = docx_parts_of_odt(
        R"(<text:p>Testo<draw:frame draw:style-name="fr1" draw:name="Box" )"
        R"(text:anchor-type="paragraph" svg:width="5cm"><draw:text-box fo:min-height="0cm">)" +
            std::string(c.inside) + "</draw:text-box></draw:frame></text:p>",
        R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties)" +
            std::string(c.padding) + "/></style:style>");
    const std::string& body = parts["word/document.xml"];
    EXPECT_NE(body.find(c.extent), std::string::npos) << body;
  }
}

// A picture anchored to the ODT's page is drawn by the paragraph that
// starts the page's text, placed from the page's edges, and no paragraph of
// its own stands before that text.
TEST(WordCrossing, PicturesOnThePageCrossAnchoredToThePage) {
  // Both frames come before the first paragraph of the ODT, as children of the body, which is how
  // ODF stores drawings on a page. A DOCX has no such place, so they need a paragraph to hold
  // them. "Primo" is the one expected here.
  auto parts = docx_parts_of_odt(
      R"(<draw:frame draw:style-name="fr1" draw:name="Nota" text:anchor-type="page" )"
      R"(text:anchor-page-number="1" svg:x="2cm" svg:y="24cm" svg:width="4cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Sulla pagina</text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame draw:style-name="fr1" draw:name="Foto" text:anchor-type="page" )"
      R"(text:anchor-page-number="1" svg:x="15cm" svg:y="22cm" svg:width="3cm" svg:height="2cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame>)"
      R"(<text:p>Primo</text:p><text:p>Secondo</text:p>)",
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties )"
      R"(style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="page" )"
      R"(style:horizontal-pos="from-left" style:horizontal-rel="page"/></style:style>)");
  const std::string& body = parts["word/document.xml"];
  // The box's own paragraph aside.
  EXPECT_EQ(count(body, "<w:p>") + count(body, "<w:p ") - count(body, "<w:txbxContent>"), 2u)
      << body;
  const size_t drawing = body.find("<w:drawing");
  ASSERT_NE(drawing, std::string::npos) << body;
  EXPECT_LT(drawing, body.find("Primo"));
  // The paragraph must open before the drawing, and the drawing must come before the words
  // "Primo". Together with the count of two paragraphs this leaves no room for an empty one made
  // just to hold the drawings.
  EXPECT_LT(body.find("<w:p>"), drawing) << "inside the first paragraph: " << body;
  // The distances are from the page's edges: 15cm is 5400000 EMU, 22cm is 7920000, and the size of
  // 3 by 2 cm is 1080000 by 720000. The box's 24cm, 8640000, is checked at the end.
  for (std::string_view piece :
       {R"(<wp:positionH relativeFrom="page"><wp:posOffset>5400000</wp:posOffset></wp:positionH>)",
        R"(<wp:positionV relativeFrom="page"><wp:posOffset>7920000</wp:posOffset></wp:positionV>)",
        R"(<wp:extent cx="1080000" cy="720000"/>)", R"(<wp:wrapSquare wrapText="bothSides"/>)"}) {
    EXPECT_NE(body.find(piece, drawing), std::string::npos) << piece << " in " << body;
  }
  EXPECT_EQ(parts["word/" + blip_target_after(parts, drawing)], tiny_png());
  // The text box on the page too, with its text once.
  EXPECT_EQ(count(body, "Sulla pagina"), 1u) << body;
  const size_t box = body.find("<wps:txbx>");
  ASSERT_NE(box, std::string::npos) << body;
  EXPECT_LT(box, body.find("Primo"));
  EXPECT_EQ(count(body, R"(<wp:positionV relativeFrom="page">)"), 2u) << body;
  EXPECT_NE(body.find(R"(<wp:posOffset>8640000</wp:posOffset>)"), std::string::npos) << body;
}

// Where the ODT's last layout began its pages crosses into the DOCX as marks
// of a rendered page: first in the paragraph that begins a page, at their
// place among the words where a page began inside one, in a list's item too.
TEST(WordCrossing, PagesTheOdtLastBeganCrossAsRenderedPageBreaks) {
  // The mark with the run that holds nothing else, as the writer sets it. Matching the whole run
  // shows that it has no text or formatting of its own.
  constexpr std::string_view kMark = "<w:r><w:lastRenderedPageBreak/></w:r>";
  auto parts = docx_parts_of_odt(
      R"(<text:p>Primo</text:p><text:soft-page-break/><text:p>Secondo</text:p>)"
      R"(<text:p>Terzo <text:soft-page-break/>ancora</text:p>)"
      R"(<text:list><text:list-item><text:p>Voce</text:p></text:list-item>)"
      R"(<text:list-item><text:soft-page-break/><text:p>Altra voce</text:p></text:list-item></text:list>)");
  const std::string& body = parts["word/document.xml"];
  EXPECT_EQ(count(body, kMark), 3u) << body;
  const size_t second = body.find("Secondo");
  ASSERT_NE(second, std::string::npos) << body;
  // Finds the last mark before "Secondo"; the two checks below put it after that paragraph's
  // opening and before its first text. A mark left at the end of the paragraph before would fail
  // the first of them.
  const size_t mark = body.rfind(kMark, second);
  ASSERT_NE(mark, std::string::npos) << body;
  EXPECT_GT(mark, body.rfind("<w:p>", second)) << body;
  EXPECT_LT(mark, body.find("<w:t", body.rfind("<w:p>", second))) << body;
  const size_t terzo = body.find("Terzo ");
  const size_t ancora = body.find("ancora");
  // Each search starts where the last words ended, so the marks are taken in turn: the one among
  // the words lies between "Terzo " and "ancora", and the next between the two list items. The
  // item's word is "Voce" with a capital, distinct from "Altra voce".
  const size_t among = body.find(kMark, terzo);
  EXPECT_LT(among, ancora) << body;
  const size_t item = body.find(kMark, ancora);
  EXPECT_LT(body.find("Voce"), item) << body;
  EXPECT_LT(item, body.find("Altra voce")) << body;
  // Read again, the DOCX crosses back with the same soft page breaks.
  auto doc = read_document(make_zip({parts.begin(), parts.end()}), "d.docx");
  // All parts of the written DOCX are packed again, so the list is read with its numbering. The
  // three marks must become three breaks again, neither doubled nor dropped.
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto odt =
      write_document(file_format(PackageFormat::kOdt), document::payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  EXPECT_EQ(count(zip_entries(*odt)["content.xml"], "<text:soft-page-break/>"), 3u)
      << zip_entries(*odt)["content.xml"];
}

// A drawing anchored to an ODT's later page crosses into the DOCX drawn by
// the paragraph that starts that page (where LibreOffice's layout marked
// it, or after a page break), placed from the page as before. Where the
// file does not say where that page begins, it goes on the first page, and
// the crossing says so.
TEST(WordCrossing, DrawingsOnLaterPagesCrossOntoTheirPages) {
  // The expected values are the words that follow each drawing in the DOCX, which is how the test
  // tells the paragraph that draws it. The flag says whether the crossing should report that it
  // fell back to the first page.
  struct Case {
    std::string body;
    std::string_view box_before, picture_before;  // the text that follows each drawing
    bool noted = false;
  };
  // The box belongs to page 2 and the picture to page 3, yet both stand at the start of the body,
  // before the text. Each has to move forward by as many page starts as its number asks for.
  const std::string drawings =
      R"(<draw:frame draw:style-name="fr1" draw:name="Nota" text:anchor-type="page" )"
      R"(text:anchor-page-number="2" svg:x="2cm" svg:y="4cm" svg:width="4cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Sulla seconda</text:p></draw:text-box></draw:frame>)"
      R"(<draw:frame draw:style-name="fr1" draw:name="Foto" text:anchor-type="page" )"
      R"(text:anchor-page-number="3" svg:x="15cm" svg:y="6cm" svg:width="3cm" svg:height="2cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame>)";
  const std::string styles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties )"
      R"(style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="page" )"
      R"(style:horizontal-pos="from-left" style:horizontal-rel="page"/></style:style>)"
      R"(<style:style style:name="PB" style:family="paragraph"><style:paragraph-properties )"
      R"(fo:break-before="page"/></style:style>)";
  // In the first row page 2 begins within "Secondo ancora", a paragraph that started on page 1, so
  // the box goes to "Terzo", the first paragraph to start on page 2; page 3 begins at "Quarto". In
  // the last row page 2 is marked but page 3 is not, so the box finds its page and only the
  // picture falls back to "Primo", with the note.
  for (const Case& c : {
           // Inside a paragraph's words, then between two paragraphs.
           Case{R"(<text:p>Primo</text:p><text:p>Secondo<text:soft-page-break/> ancora</text:p>)"
                R"(<text:p>Terzo</text:p><text:soft-page-break/><text:p>Quarto</text:p>)",
                "Terzo", "Quarto"},
           // Before a paragraph's words, then at a page break of the model.
           Case{R"(<text:p>Primo</text:p><text:p><text:soft-page-break/>Secondo</text:p>)"
                R"(<text:p text:style-name="PB">Terzo</text:p>)",
                "Secondo", "Terzo"},
           // Within a table: the page's first paragraph is the one after it.
           Case{R"(<text:p>Primo</text:p><table:table table:name="T"><table:table-column/>)"
                R"(<table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>)"
                R"(</table:table-row><text:soft-page-break/><table:table-row><table:table-cell>)"
                R"(<text:p>b</text:p></table:table-cell></table:table-row></table:table>)"
                R"(<text:p>Secondo</text:p><text:p><text:soft-page-break/>Terzo</text:p>)",
                "Secondo", "Terzo"},
           // No page marked: where the pages begin is unknown.
           Case{"<text:p>Primo</text:p><text:p>Secondo</text:p>", "Primo", "Primo", true},
           // The third page is not marked.
           Case{"<text:p>Primo</text:p><text:soft-page-break/><text:p>Secondo</text:p>", "Secondo",
                "Primo", true},
       }) {
    SCOPED_TRACE(c.body);
    ReadNotes notes;
    auto parts = docx_parts_of_odt(drawings + c.body, styles);
    const std::string& body = parts["word/document.xml"];
    // Gives the paragraph word that comes first after an offset. A word that is absent yields npos
    // and cannot be the nearest; if none follows, the result is empty. The box's own text is
    // "Sulla seconda", which does not contain "Secondo", so it cannot be mistaken for a paragraph.
    auto text_after = [&body](size_t at) {
      std::string_view first;
      size_t nearest = std::string::npos;
      for (std::string_view words : {"Primo", "Secondo", "Terzo", "Quarto"}) {
        const size_t found = body.find(words, at);
        if (found < nearest) {
          nearest = found;
          first = words;
        }
      }
      return first;
    };
    const size_t box = body.find("<wps:txbx>");
    const size_t picture = body.find("<pic:pic");
    ASSERT_NE(box, std::string::npos) << body;
    ASSERT_NE(picture, std::string::npos) << body;
    EXPECT_EQ(text_after(box), c.box_before) << body;
    EXPECT_EQ(text_after(picture), c.picture_before) << body;
    EXPECT_EQ(count(body, R"(<wp:positionV relativeFrom="page">)"), 2u) << body;
    EXPECT_EQ(parts["word/" + blip_target_after(parts, picture - 1)], tiny_png());
    // Counts this one note among whatever else was reported: once even in the row where both
    // drawings fall back, and not at all where each found its page.
    EXPECT_EQ(std::ranges::count(notes.notes(), std::string(kDrawingsOnTheFirstPageNote)),
              c.noted ? 1 : 0);
  }
}

// A drawing anchored to a page that stands in the body after the start of
// its page crosses onto the paragraph that starts that page, not the next
// one (which may print on another page): the first paragraph for the first
// page.
TEST(WordCrossing, PageDrawingsAfterTheirPagesStartGoBackToIt) {
  // Like the frames of the test above, but with the page number as an argument, so a drawing can
  // name a page that began before the place where it stands in the body.
  auto frame = [](std::string_view name, int page, std::string_view inside) {
    return R"(<draw:frame draw:style-name="fr1" draw:name=")" + std::string(name) +
           R"(" text:anchor-type="page" text:anchor-page-number=")" + std::to_string(page) +
           R"(" svg:x="2cm" svg:y="4cm" svg:width="4cm" svg:height="1cm">)" + std::string(inside) +
           "</draw:frame>";
  };
  const std::string box =
      frame("Nota", 2, "<draw:text-box><text:p>Sulla seconda</text:p></draw:text-box>");
  const std::string picture = frame("Foto", 1, R"(<draw:image xlink:href="Pictures/foto.png"/>)");
  const std::string styles =
      R"(<style:style style:name="fr1" style:family="graphic"><style:graphic-properties )"
      R"(style:wrap="parallel" style:vertical-pos="from-top" style:vertical-rel="page" )"
      R"(style:horizontal-pos="from-left" style:horizontal-rel="page"/></style:style>)";
  ReadNotes notes;
  // The picture for page 1 comes after "Secondo", and the box for page 2 after "Quinto", although
  // page 2 began at "Quarto". Taking the next paragraph would give "Terzo" and "Sesto"; the right
  // ones are "Primo" and "Quarto", both behind the drawing.
  auto parts = docx_parts_of_odt("<text:p>Primo</text:p><text:p>Secondo</text:p>" + picture +
                                     "<text:p>Terzo</text:p><text:soft-page-break/><text:p>Quarto</"
                                     "text:p><text:p>Quinto</text:p>" +
                                     box + "<text:p>Sesto</text:p>",
                                 styles);
  const std::string& body = parts["word/document.xml"];
  const size_t at_box = body.find("<wps:txbx>");
  const size_t at_picture = body.find("<pic:pic");
  ASSERT_NE(at_box, std::string::npos) << body;
  ASSERT_NE(at_picture, std::string::npos) << body;
  // Each in the paragraph its page begins with.
  EXPECT_LT(at_picture, body.find("Primo")) << body;
  // The box must lie between "Terzo" and "Quarto", so in the paragraph "Quarto" before its words.
  // No note is expected either, since the file does say where both pages begin.
  EXPECT_LT(at_box, body.find("Quarto")) << body;
  EXPECT_GT(at_box, body.find("Terzo")) << body;
  EXPECT_EQ(count(body, R"(<wp:positionV relativeFrom="page">)"), 2u) << body;
  EXPECT_EQ(parts["word/" + blip_target_after(parts, at_picture - 1)], tiny_png());
  EXPECT_TRUE(notes.notes().empty());
}

// A DOCX of an ODT made elsewhere takes the ODT's default paragraph style
// as its defaults, its "Standard" style as its "Normal" and the other
// named styles its paragraphs take as styles of their own (fonts, sizes,
// kerning, widow control, spacing, line height, indents), so that its
// paragraphs print as the ODT's; its headings take their ODT styles'.
// An ODT of ours crosses with our own styles part, as before.
TEST(WordCrossing, AnOdtsParagraphStylesCrossIntoTheDocxStyles) {
  // The values are chosen to need each conversion: inches, centimetres, points and percentages, a
  // size given as a share of the parent's, and a chain of three styles from Heading_20_1 through
  // Heading to Standard.
  const std::string named =
      R"(<style:default-style style:family="paragraph"><style:paragraph-properties )"
      R"(fo:orphans="2" fo:widows="2"/><style:text-properties style:font-name="Serif" )"
      R"(fo:font-family="'DejaVu Serif'" fo:font-size="12pt" style:letter-kerning="true"/>)"
      R"(</style:default-style><style:style style:name="Standard" style:family="paragraph">)"
      R"(<style:paragraph-properties fo:margin-top="0in" fo:margin-bottom="0.111in" )"
      R"(fo:line-height="115%" fo:margin-left="1cm" fo:text-indent="-0.5cm"/>)"
      R"(<style:text-properties fo:font-family="Geist" fo:font-size="11pt"/></style:style>)"
      R"(<style:style style:name="Heading" style:family="paragraph" )"
      R"(style:parent-style-name="Standard"><style:paragraph-properties fo:margin-top="0.423cm" )"
      R"(fo:keep-with-next="always"/><style:text-properties fo:font-size="14pt"/></style:style>)"
      R"(<style:style style:name="Heading_20_1" style:family="paragraph" )"
      R"(style:parent-style-name="Heading"><style:text-properties fo:font-size="130%" )"
      R"(fo:font-weight="bold"/></style:style>)";
  auto parts = docx_parts_of_odt(
      R"(<text:h text:outline-level="1" text:style-name="Heading_20_1">Titolo</text:h>)"
      "<text:p>Testo</text:p>",
      "", named);
  const std::string& styles = parts["word/styles.xml"];
  // In twips and half-points: 12pt is 24, 0.111in is 160, 1cm is 567, -0.5cm is a hanging 283, and
  // 115% of a line of 240 is 276. The default style becomes docDefaults and "Standard" becomes
  // Normal, each with what it says itself; orphans and widows of 2 become widowControl.
  EXPECT_NE(
      styles.find(
          R"(<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="DejaVu Serif" )"
          R"(w:hAnsi="DejaVu Serif" w:cs="DejaVu Serif"/><w:kern w:val="1"/><w:sz w:val="24"/>)"
          R"(<w:szCs w:val="24"/></w:rPr></w:rPrDefault><w:pPrDefault><w:pPr><w:widowControl/>)"
          R"(</w:pPr></w:pPrDefault></w:docDefaults><w:style w:type="paragraph" w:default="1" )"
          R"(w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:spacing w:before="0" )"
          R"(w:after="160" w:line="276" w:lineRule="auto"/><w:ind w:left="567" w:hanging="283"/>)"
          R"(</w:pPr><w:rPr><w:rFonts w:ascii="Geist" w:hAnsi="Geist" w:cs="Geist"/>)"
          R"(<w:sz w:val="22"/><w:szCs w:val="22"/></w:rPr></w:style>)"),
      std::string::npos)
      << styles;
  // The heading takes its ODT style's, its size a share of its parent's.
  EXPECT_NE(styles.find(R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name )"
                        R"(w:val="heading 1"/><w:basedOn w:val="Normal"/><w:pPr><w:keepNext/>)"
                        R"(<w:spacing w:before="240" w:after="160" w:line="276" )"
                        R"(w:lineRule="auto"/><w:ind w:left="567" w:hanging="283"/></w:pPr>)"
                        R"(<w:rPr><w:rFonts w:ascii="Geist" w:hAnsi="Geist" w:cs="Geist"/><w:b/>)"
                        R"(<w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr></w:style>)"),
            std::string::npos)
      << styles;
  // The heading's literal above shows the chain resolved: 0.423cm gives 240 before, 160 after
  // comes from Standard, and 130% of 14pt is 18.2pt, written as 36 half-points. This count and the
  // next make sure that the ODT's styles replace the built-in ones and are not added beside them.
  EXPECT_EQ(count(styles, R"(w:styleId="Heading1")"), 1u) << styles;
  EXPECT_EQ(count(styles, R"(w:default="1")"), 1u) << styles;

  // Paragraphs of another named style, directly or through their automatic
  // style, name a style of its own, on "Normal", with what it and its
  // parents say.
  auto body_text = docx_parts_of_odt(
      R"(<text:p text:style-name="Text_20_body">Uno</text:p><text:p text:style-name="P1">Due)"
      R"(</text:p><text:p>Tre</text:p><text:p text:style-name="P2">Quattro</text:p>)",
      R"(<style:style style:name="P1" style:family="paragraph" )"
      R"(style:parent-style-name="Text_20_body"><style:paragraph-properties )"
      R"(fo:keep-together="always"/></style:style>)"
      // One that sets only what the model holds (the alignment).
      R"(<style:style style:name="P2" style:family="paragraph" )"
      R"(style:parent-style-name="Text_20_body"><style:paragraph-properties )"
      R"(fo:text-align="center"/></style:style>)",
      named + R"(<style:style style:name="Text_20_body" style:display-name="Text body" )"
              R"(style:family="paragraph" style:parent-style-name="Standard">)"
              R"(<style:paragraph-properties fo:margin-top="0cm" fo:margin-bottom="0.247cm" )"
              R"(fo:line-height="100%"/></style:style>)");
  const std::string& body_styles = body_text["word/styles.xml"];
  // The id keeps the ODF name with its _20_ while the name shown is the display name. What
  // Text_20_body does not set itself is taken from Standard (the indents and the font); its own
  // margins win, 0.247cm being 140 twips and 100% a line of 240.
  EXPECT_NE(body_styles.find(
                R"(<w:style w:type="paragraph" w:customStyle="1" w:styleId="Text_20_body">)"
                R"(<w:name w:val="Text body"/><w:basedOn w:val="Normal"/><w:pPr><w:spacing )"
                R"(w:before="0" w:after="140" w:line="240" w:lineRule="auto"/><w:ind w:left="567" )"
                R"(w:hanging="283"/></w:pPr><w:rPr><w:rFonts w:ascii="Geist")"),
            std::string::npos)
      << body_styles;
  const std::string& document = body_text["word/document.xml"];
  // Three uses: "Uno" directly, "Due" through P1 and "Quattro" through P2. An automatic style has
  // no name in the DOCX, so its paragraph names the style it is based on, and what it sets itself,
  // such as the alignment of P2, goes to the paragraph.
  EXPECT_EQ(count(document, R"(<w:pStyle w:val="Text_20_body"/>)"), 3u) << document;
  EXPECT_GT(document.rfind(R"(<w:pStyle w:val="Text_20_body"/>)"), document.find("Tre"))
      << document;
  EXPECT_NE(document.find(R"(<w:jc w:val="center"/>)", document.find("Tre")), std::string::npos)
      << document;
  // The first paragraph named Normal lies between "Due" and "Tre", so it is "Tre", the one without
  // a style. Once named styles are used the default is expected to be written out too.
  EXPECT_LT(document.find(R"(<w:pStyle w:val="Normal"/>)"), document.find("Tre")) << document;
  EXPECT_GT(document.find(R"(<w:pStyle w:val="Normal"/>)"), document.find("Due")) << document;

  // An ODT of ours: the DOCX has the styles part a DOCX made here has.
  auto doc = read_document(
      make_zip({{"word/document.xml", "<w:document " + std::string(kW) +
                                          "><w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p>"
                                          "</w:body></w:document>"}}),
      "d.docx");
  ASSERT_TRUE(doc.has_value()) << doc.error();
  document::DocxExportPayload payload = document::payload_from_document(*doc);
  // Without the kept parts, both the direct DOCX and the one by way of the ODT are built by the
  // writers alone. If the source's parts stayed in, the comparison would be with what had been
  // carried over and not with our own styles part.
  payload.passthrough_parts.clear();
  auto direct = write_document(file_format(PackageFormat::kDocx), payload);
  auto odt = write_document(file_format(PackageFormat::kOdt), payload);
  ASSERT_TRUE(direct.has_value() && odt.has_value());
  auto back = read_document(*odt, "ours.odt");
  ASSERT_TRUE(back.has_value()) << back.error();
  auto crossed =
      write_document(file_format(PackageFormat::kDocx), document::payload_from_document(*back));
  ASSERT_TRUE(crossed.has_value()) << crossed.error();
  // Compared byte for byte: an ODT that we wrote must not be taken for a foreign one, whose styles
  // would be turned into DOCX styles as in the checks above.
  EXPECT_EQ(zip_entries(*crossed)["word/styles.xml"], zip_entries(*direct)["word/styles.xml"]);
}

// A frame's graphic style says only what differs from its parents: the
// margins, wrap and fill it does not give come from the named styles it
// inherits (LibreOffice's "Frame"), its own winning over theirs.
TEST(WordCrossing, FramesTakeWhatTheirStyleDoesNotSayFromItsParents) {
  // The later members have defaults for the usual case: a frame anchored to its paragraph, wrapped
  // on both sides, with a page style in the package. A row lists them only when it departs from
  // that, and as they are set by position, all those before the one it changes must be given too.
  struct Case {
    std::string automatic, named, expected;
    std::string_view layout_in_cell = "0";
    std::string_view anchor = "paragraph";
    std::string_view placed = R"(<wp:wrapSquare wrapText="bothSides"/>)";
    bool master_page = true;
  };
  // The margins of 0.201cm are expected as 72390 EMU. That is 114 twips of 635 EMU, the whole
  // number of twips nearest to 0.201cm; the exact figure would be 72360. The odd value also shows
  // that the margin came from this style and not from a default.
  const std::string frame_style =
      R"(<style:style style:name="Frame" style:family="graphic"><style:graphic-properties )"
      R"(fo:margin-left="0.201cm" fo:margin-right="0.201cm" fo:margin-top="0.201cm" )"
      R"(fo:margin-bottom="0.201cm" style:wrap="parallel"/></style:style>)";
  // Each row follows one path of inheritance: from a parent, from a grandparent through an empty
  // style, with one margin overridden, and round a loop of A and B. In the loop no style gives a
  // margin, so 0 is expected, and the lookup has to come to an end. The as-char row has no
  // distances either, though its parent gives them.
  for (
      const Case& c : {
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Frame"><style:graphic-properties )"
               R"(fo:background-color="#ffcc00"/></style:style>)",
               frame_style, R"(distT="72390" distB="72390" distL="72390" distR="72390")"},
          // A styles part of no page style holds its parents too.
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Frame"><style:graphic-properties )"
               R"(fo:background-color="#ffcc00"/></style:style>)",
               frame_style, R"(distT="72390" distB="72390" distL="72390" distR="72390")", "0",
               "paragraph", R"(<wp:wrapSquare wrapText="bothSides"/>)", false},
          // Its own margin wins over its parent's.
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Frame"><style:graphic-properties fo:margin-top="0cm" )"
               R"(fo:background-color="#ffcc00"/></style:style>)",
               frame_style, R"(distT="0" distB="72390" distL="72390" distR="72390")"},
          // Through a parent of the parent.
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Riquadro"><style:graphic-properties )"
               R"(fo:background-color="#ffcc00"/></style:style>)",
               std::string(R"(<style:style style:name="Riquadro" style:family="graphic" )"
                           R"(style:parent-style-name="Frame"/>)") +
                   frame_style,
               R"(distT="72390" distB="72390" distL="72390" distR="72390")"},
          // A parent chain that turns round ends.
          Case{
              R"(<style:style style:name="fr1" style:family="graphic" )"
              R"(style:parent-style-name="A"><style:graphic-properties )"
              R"(fo:background-color="#ffcc00"/></style:style>)",
              R"(<style:style style:name="A" style:family="graphic" style:parent-style-name="B"/>)"
              R"(<style:style style:name="B" style:family="graphic" style:parent-style-name="A"/>)",
              R"(distT="0" distB="0" distL="0" distR="0")"},
          // Placed from its cell where it flows with the text.
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Frame"><style:graphic-properties )"
               R"(style:flow-with-text="true" fo:background-color="#ffcc00"/></style:style>)",
               frame_style, R"(distT="72390" distB="72390" distL="72390" distR="72390")", "1"},
          // Among the words it keeps no distance of its own.
          Case{R"(<style:style style:name="fr1" style:family="graphic" )"
               R"(style:parent-style-name="Frame"><style:graphic-properties )"
               R"(fo:background-color="#ffcc00"/></style:style>)",
               frame_style, R"(<wp:inline distT="0" distB="0" distL="0" distR="0">)", "", "as-char",
               "<wp:inline "},
      }) {
    SCOPED_TRACE(c.automatic + c.named);
    auto parts = docx_parts_of_odt(
        R"(<text:p>Testo<draw:frame draw:style-name="fr1" draw:name="Box" )"
        R"(text:anchor-type=")" +
            std::string(c.anchor) +
            R"(" svg:width="5cm" svg:height="3cm"><draw:text-box>)"
            R"(<text:p>Nel riquadro</text:p></draw:text-box></draw:frame></text:p>)",
        c.automatic, c.named, c.master_page);
    const std::string& body = parts["word/document.xml"];
    EXPECT_NE(body.find(c.expected), std::string::npos) << body;
    EXPECT_NE(body.find(c.placed), std::string::npos) << body;
    EXPECT_NE(body.find(R"(<a:srgbClr val="FFCC00"/>)"), std::string::npos) << body;
    // An inline drawing has no layoutInCell attribute, so its row leaves the value empty and the
    // check is passed over.
    if (!c.layout_in_cell.empty()) {
      EXPECT_NE(body.find("layoutInCell=\"" + std::string(c.layout_in_cell) + "\""),
                std::string::npos)
          << body;
    }
  }
}

// The DOCX writes an ODT's table from its cells' texts: the pictures and
// text boxes the cells hold cross into those cells, after their text, the
// picture naming a part that holds its bytes.
TEST(WordCrossing, PicturesAndBoxesInTableCellsCrossIntoTheirCells) {
  // The table has two rows of two cells. The picture is in the second cell of the first row, the
  // box in the first cell of the second, and each shares its cell with words that are used below
  // to tell where it landed.
  auto parts = docx_parts_of_odt(
      R"(<table:table table:name="T"><table:table-column table:number-columns-repeated="2"/>)"
      R"(<table:table-row><table:table-cell><text:p>Testo</text:p></table:table-cell>)"
      R"(<table:table-cell><text:p>Figura<draw:frame draw:name="Foto" )"
      R"(text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame></text:p></table:table-cell>)"
      R"(</table:table-row><table:table-row><table:table-cell><text:p>uno<draw:frame )"
      R"(draw:name="Box" text:anchor-type="paragraph" svg:width="3cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Nella cella</text:p></draw:text-box></draw:frame></text:p>)"
      R"(</table:table-cell><table:table-cell><text:p>due</text:p></table:table-cell>)"
      R"(</table:table-row></table:table><text:p>Fine</text:p>)");
  const std::string& body = parts["word/document.xml"];
  const size_t table = body.find("<w:tbl>");
  const size_t table_end = body.find("</w:tbl>");
  ASSERT_NE(table, std::string::npos) << body;
  EXPECT_EQ(count(body, "<pic:pic>"), 1u) << body;
  const size_t picture = body.find("<pic:pic>");
  EXPECT_GT(picture, body.find("Figura", table)) << "after its cell's text: " << body;
  // The cells are written row by row, so the order of their words marks their borders: the picture
  // lies after "Figura" and before "uno", the first word of the next row. The needle for that word
  // takes in its closing tag, so the three letters are not found inside another word.
  EXPECT_LT(picture, body.find(">uno</w:t>")) << "in its own cell: " << body;
  EXPECT_NE(body.find("<wp:inline ", table), std::string::npos);
  const size_t box = body.find("Nella cella");
  EXPECT_EQ(count(body, "Nella cella"), 1u) << body;
  EXPECT_GT(box, body.find(">uno</w:t>"));
  // Between "uno" and "due", so in the cell of its own row and not in the neighbouring one or
  // after the table.
  EXPECT_LT(box, body.find(">due</w:t>"));
  EXPECT_LT(box, table_end);
  // The blip names a relationship whose part holds the picture.
  EXPECT_EQ(parts["word/" + blip_target_after(parts, picture)], tiny_png());
  // Two drawings, one for the picture and one for the box. A third would mean that a drawing was
  // written both in its cell and as a block beside the table.
  EXPECT_EQ(count(body, "<wp:docPr "), 2u) << body;
}

// A picture among an ODT paragraph's words, or in a cell of a table kept as
// written, is one of the document's pictures, read and sent for export
// alike; a text box is not, nor a picture it holds.
TEST(WordStats, PicturesAmongTheWordsOfAnOdtAreCounted) {
  // The three frames are the three answers to "is this a picture of the document?": a frame
  // holding an image is, a text box is not, and a picture inside a text box is not either.
  constexpr std::string_view kPicture =
      R"(<draw:frame draw:name="Foto" text:anchor-type="as-char" svg:width="2cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame>)";
  constexpr std::string_view kBox =
      R"(<draw:frame draw:name="Box" text:anchor-type="char" svg:width="3cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Riquadro</text:p></draw:text-box></draw:frame>)";
  constexpr std::string_view kBoxedPicture =
      R"(<draw:frame draw:name="Box2" text:anchor-type="char" svg:width="3cm" svg:height="1cm">)"
      R"(<draw:text-box><text:p>Sotto<draw:frame draw:name="Dentro" text:anchor-type="as-char" svg:width="1cm" svg:height="1cm">)"
      R"(<draw:image xlink:href="Pictures/foto.png"/></draw:frame></text:p></draw:text-box></draw:frame>)";
  // The first cell has two pictures and the second a box with one inside. The expected count is 2,
  // so a count of image elements in the kept markup, which would give 3, is not enough.
  const std::string cells =
      R"(<table:table table:name="T1"><table:table-column table:number-columns-repeated="2"/><table:table-row>)"
      "<table:table-cell><text:p>Figura" +
      std::string(kPicture) + std::string(kPicture) +
      "</text:p></table:table-cell><table:table-cell><text:p>" + std::string(kBoxedPicture) +
      "due</text:p></table:table-cell></table:table-row></table:table>";
  struct Case {
    const char* what;
    std::string body;
    size_t blocks;
    uint64_t images;
  };
  // The first row is a single paragraph with a picture and a box among its words: 1 block, 1
  // image. The second is the table and the paragraph after it: 2 blocks, 2 images.
  const Case cases[] = {
      {"among the words",
       "<text:p>Prima " + std::string(kPicture) + " dopo " + std::string(kBox) + " fine</text:p>",
       1, 1},
      {"in the cells of a kept table", cells + "<text:p>Fine</text:p>", 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string odt = make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                      {"content.xml", odf::testing::odt_content(c.body)},
                                      {"Pictures/foto.png", tiny_png()}});
    auto doc = read_document(odt, "p.odt");
    ASSERT_TRUE(doc.has_value()) << doc.error();
    ASSERT_EQ(doc->blocks.size(), c.blocks);
    EXPECT_EQ(doc->stats.images, c.images);
    // The figures are computed a second time from the payload sent for export, which has gone
    // through another structure than the document as read. The last check compares all the
    // statistics, not the images alone, so the two ways of counting cannot drift apart unnoticed.
    EXPECT_EQ(document_stats(document::payload_from_document(*doc)).images, c.images);
    EXPECT_EQ(document_stats(document::payload_from_document(*doc)), doc->stats);
  }
}

}  // namespace
}  // namespace tavro::formats
