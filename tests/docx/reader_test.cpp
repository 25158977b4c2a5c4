#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "core/util/base64.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxComment;
using document::DocxPageSetup;

namespace {

using testing::make_zip;
using testing::summarize;
using testing::wrap_body;

const std::string kMinimal = wrap_body("<w:p><w:r><w:t>x</w:t></w:r></w:p>");

TEST(DocxReader, ArchiveErrors) {
  auto not_zip = parse_docx_bytes("not a zip");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(not_zip.error().starts_with("Invalid .docx ZIP archive: ")) << not_zip.error();
  auto missing = parse_docx_bytes(make_zip({{"word/other.xml", "<a/>"}}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            "Missing word/document.xml in .docx: specified file not found in archive");
  auto bad_xml = parse_docx_bytes(make_zip({{"word/document.xml", "<w:p></w:r>"}}));
  ASSERT_FALSE(bad_xml.has_value());
  EXPECT_TRUE(bad_xml.error().starts_with("XML parse error in word/document.xml: "));
  auto not_utf8 = parse_docx_bytes(make_zip({{"word/document.xml", "<w:p>\xff</w:p>"}}));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_TRUE(not_utf8.error().starts_with("Failed reading word/document.xml: "));
}

// What the package does not say is not made up: no title, author, header
// or footer of ours.
TEST(DocxReader, MinimalPackageInventsNothing) {
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", kMinimal}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->title, "");
  EXPECT_EQ(doc->author, "");
  EXPECT_EQ(doc->header_text, "");
  EXPECT_EQ(doc->footer_text, "");
  EXPECT_TRUE(doc->comments.empty());
  EXPECT_EQ(doc->page_setup, DocxPageSetup{});
  EXPECT_FALSE(doc->track_changes);
  EXPECT_EQ(doc->engine, kEngineLabel);
  EXPECT_EQ(doc->html, "<p>x</p>");
  EXPECT_EQ(doc->stats.words, 1u);
}

// The header and footer are the parts the body's section names; a line
// that holds a field is left out, the others keep their tabs.
TEST(DocxReader, PropertiesHeaderFooter) {
  struct Case {
    const char* core;
    const char* header;
    std::string title;
    std::string header_text;
  } cases[] = {
      {"<cp:coreProperties><dc:title>  A &amp; B  "
       "</dc:title><dc:creator>Me</dc:creator></cp:coreProperties>",
       "<w:hdr><w:p><w:r><w:t>Left</w:t></w:r><w:r><w:t> right</w:t></w:r></w:p></w:hdr>",
       "  A & B  ", "Left right"},
      {"<dc:title>   </dc:title>", "<w:hdr><w:p><w:r><w:t>  </w:t></w:r></w:p></w:hdr>", "", ""},
      {"<dc:title xml:lang=\"it\">X</dc:title>", "<w:hdr/>", "", ""},
      {"",
       "<w:hdr><w:p><w:r><w:t>Report</w:t></w:r><w:r><w:tab/><w:t>Q1</w:t></w:r></w:p>"
       "<w:p><w:r><w:t>Page </w:t></w:r><w:fldSimple "
       "w:instr=\"PAGE\"><w:r><w:t>3</w:t></w:r></w:fldSimple></w:p>"
       "<w:p><w:r><w:fldChar "
       "w:fldCharType=\"begin\"/></w:r><w:r><w:instrText>NUMPAGES</w:instrText></w:r>"
       "<w:r><w:t>4</w:t></w:r><w:r><w:fldChar "
       "w:fldCharType=\"end\"/></w:r></w:p><w:p><w:r><w:t>Second</w:t></w:r></w:p></w:hdr>",
       "", "Report\tQ1\nSecond"},
  };
  const std::string rels =
      "<Relationships><Relationship Id=\"rIdH\" Target=\"header3.xml\"/><Relationship Id=\"rIdF\" "
      "Target=\"footer1.xml\"/></Relationships>";
  const std::string body = wrap_body(
      "<w:p><w:r><w:t>x</w:t></w:r></w:p><w:sectPr><w:headerReference w:type=\"first\" "
      "r:id=\"rIdF\"/>"
      "<w:headerReference w:type=\"default\" r:id=\"rIdH\"/></w:sectPr>");
  for (const Case& c : cases) {
    auto doc = parse_docx_bytes(make_zip(
        {{"docProps/core.xml", c.core},
         {"word/_rels/document.xml.rels", rels},
         {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>first page</w:t></w:r></w:p></w:hdr>"},
         {"word/header3.xml", c.header},
         {"word/_rels/header3.xml.rels", "<Relationships/>"},
         {"word/document.xml", body}}));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->title, c.title) << c.core;
    EXPECT_EQ(doc->header_text, c.header_text) << c.header;
    EXPECT_EQ(doc->footer_text, "");
    // The default header travels as the part the writer names it, with its
    // relationships; the part that stood there takes its old place.
    EXPECT_EQ(doc->passthrough_parts.at("word/header1.xml"), base64_encode(c.header));
    EXPECT_EQ(doc->passthrough_parts.at("word/_rels/header1.xml.rels"),
              base64_encode("<Relationships/>"));
    EXPECT_EQ(doc->passthrough_parts.at("word/header3.xml"),
              base64_encode("<w:hdr><w:p><w:r><w:t>first page</w:t></w:r></w:p></w:hdr>"));
    EXPECT_FALSE(doc->passthrough_parts.contains("word/_rels/header3.xml.rels"));
  }
  // A header part the section does not name is no header, and moves aside
  // so that it is never written back as the header.
  auto unnamed = parse_docx_bytes(
      make_zip({{"word/header1.xml", "<w:hdr><w:p><w:r><w:t>h</w:t></w:r></w:p></w:hdr>"},
                {"word/header2.xml", "<w:hdr/>"},
                {"word/document.xml", kMinimal}}));
  ASSERT_TRUE(unnamed.has_value());
  EXPECT_EQ(unnamed->header_text, "");
  EXPECT_FALSE(unnamed->passthrough_parts.contains("word/header1.xml"));
  EXPECT_EQ(unnamed->passthrough_parts.at("word/header3.xml"),
            base64_encode("<w:hdr><w:p><w:r><w:t>h</w:t></w:r></w:p></w:hdr>"));
  EXPECT_EQ(extract_simple_tag("<a><b>x<i/></b></a>", "b"), "x<i/>");
  EXPECT_EQ(extract_simple_tag("<b>x", "b"), std::nullopt);
  EXPECT_EQ(extract_all_w_t("<w:t>a</w:t><x>no</x><t>b</t>"), "ab");
  EXPECT_EQ(extract_all_w_t("<w:p/>"), std::nullopt);
}

// Comments keep their own text, paragraph by paragraph, and their passage
// as quote; footnotes keep theirs whatever it starts with, an empty one and
// one that says the same as another included.
TEST(DocxReader, CommentsAndFootnotes) {
  const std::string comments =
      "<w:comments><w:comment w:id=\"7\" w:author=\"R &amp; D\" "
      "w:date=\"2026-01-02\"><w:p><w:r><w:t>"
      "\u00abBudget\u00bb \u2014 Check the totals</w:t></w:r></w:p></w:comment>"
      "<w:comment><w:p><w:r><w:t> "
      "plain</w:t></w:r></w:p><w:p><w:r><w:t>text</w:t></w:r></w:p></w:comment>"
      "<w:comment w:id=\"\"><w:p><w:r><w:t>same</w:t></w:r></w:p></w:comment>"
      "<w:comment w:id=\"9\"><w:p><w:r><w:t>on a passage</w:t></w:r></w:p></w:comment>"
      "<w:comment w:id=\"open\"><w:p><w:r><w:t>never closed</w:t></w:r></w:p></w:comments>";
  const std::string footnotes =
      "<w:footnotes><w:footnote w:type=\"separator\" "
      "w:id=\"-1\"><w:p><w:r><w:t>sep</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"0\"><w:p><w:r><w:t>zero</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\"><w:p><w:r><w:footnoteRef/></w:r><w:r><w:t> [1] See "
      "annex</w:t></w:r></w:p></w:footnote>"
      "<w:footnote><w:p><w:r><w:t>Unlabelled</w:t></w:r></w:p><w:p><w:r><w:t>second "
      "line</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"5\"><w:p><w:r><w:t>same</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"6\"><w:p><w:r><w:t> </w:t></w:r></w:p></w:footnote></w:footnotes>";
  const std::string body = wrap_body(
      "<w:p><w:r><w:t>see </w:t></w:r><w:commentRangeStart w:id=\"9\"/><w:r><w:t>the </w:t></w:r>"
      "<w:r><w:rPr><w:b/></w:rPr><w:t>passage</w:t></w:r><w:commentRangeEnd w:id=\"9\"/>"
      "<w:commentRangeStart w:id=\"7\"/><w:r><w:t>x</w:t></w:r><w:commentRangeEnd "
      "w:id=\"7\"/></w:p>");
  auto doc = parse_docx_bytes(make_zip({{"docProps/core.xml", "<dc:creator>Auth</dc:creator>"},
                                        {"word/comments.xml", comments},
                                        {"word/footnotes.xml", footnotes},
                                        {"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->comments.size(), 8u);
  EXPECT_EQ(doc->comments[0], (DocxComment{"7", "R & D", "2026-01-02", "Budget", "Check the totals",
                                           false, "comment"}));
  // Comments the body marks nowhere stay anchored nowhere.
  EXPECT_EQ(doc->comments[1], (DocxComment{"c-2", "", "", "Sezione documento", "plain\ntext", false,
                                           "comment", false}));
  EXPECT_EQ(doc->comments[2].id, "c-3");
  EXPECT_EQ(doc->comments[2].anchored, false);
  EXPECT_EQ(doc->comments[3],
            (DocxComment{"9", "", "", "the passage", "on a passage", false, "comment"}));
  const std::string kDate = "Nota a pi\u00e8 di pagina";
  EXPECT_EQ(doc->comments[4],
            (DocxComment{"fn-1", "Auth", kDate, "Nota [1]", "[1] See annex", false, "footnote"}));
  EXPECT_EQ(doc->comments[5], (DocxComment{"fn-2", "Auth", kDate, "Nota [2]",
                                           "Unlabelled\nsecond line", false, "footnote"}));
  EXPECT_EQ(doc->comments[6],
            (DocxComment{"fn-5", "Auth", kDate, "Nota [3]", "same", false, "footnote"}));
  EXPECT_EQ(doc->comments[7],
            (DocxComment{"fn-6", "Auth", kDate, "Nota [4]", "", false, "footnote"}));
  EXPECT_EQ(doc->stats.comments, 8u);
  EXPECT_EQ(summarize(doc->blocks), "p:normal/left/0/-|see |the {c=9}|passage{b,c=9}|x{c=7}");
}

// Text without a colour of its own shows the one its styles give, and keeps
// it; a style that shades its paragraphs, or says "auto", gives none.
TEST(DocxReader, StyleColoursStayWithTheirText) {
  const std::string styles =
      "<w:styles><w:docDefaults><w:rPrDefault><w:rPr><w:color "
      "w:val=\"111111\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:rPr><w:color "
      "w:val=\"auto\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Base\"><w:rPr><w:color "
      "w:val=\"2E74B5\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Heading1\"><w:basedOn "
      "w:val=\"Base\"/><w:rPr><w:sz w:val=\"32\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Dark\"><w:pPr><w:shd w:val=\"clear\" "
      "w:fill=\"1E1E1C\"/></w:pPr>"
      "<w:rPr><w:color w:val=\"EAE6E1\"/></w:rPr></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Plain\"/>"
      "<w:style w:type=\"character\" w:styleId=\"Hyperlink\"><w:rPr><w:color "
      "w:val=\"0563C1\"/></w:rPr></w:style></w:styles>";
  const std::string body = wrap_body(
      "<w:p><w:pPr><w:pStyle "
      "w:val=\"Heading1\"/></w:pPr><w:r><w:t>h</w:t></w:r><w:r><w:rPr><w:color "
      "w:val=\"FF0000\"/></w:rPr><w:t>own</w:t></w:r></w:p>"
      "<w:p><w:r><w:t>normal</w:t></w:r><w:r><w:rPr><w:rStyle "
      "w:val=\"Hyperlink\"/></w:rPr><w:t>link</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Dark\"/></w:pPr><w:r><w:t>code</w:t></w:r></w:p>"
      "<w:p><w:pPr><w:pStyle w:val=\"Plain\"/></w:pPr><w:r><w:t>default</w:t></w:r></w:p>");
  auto doc = parse_docx_bytes(make_zip({{"word/styles.xml", styles}, {"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(
      summarize(doc->blocks),
      "p:h1/left/0/-|h{c=#2E74B5}|own{c=#FF0000} || p:normal/left/0/-|normal|link{c=#0563C1} || "
      "p:normal/left/0/-|code || p:normal/left/0/-|default{c=#111111}");
}

TEST(DocxReader, MediaNumberingAndPageSetup) {
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"media/a.JPG\"/><Relationship Id=\"rId2\" "
      "Target=\"media/b.gif\"/>"
      "<Relationship Id=\"rId3\" Target=\"media/c.bin\"/></Relationships>";
  const std::string numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"10\"><w:lvl><w:numFmt "
      "w:val=\"decimal\"/></w:lvl><w:lvl><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"11\"><w:lvl><w:numFmt "
      "w:val=\"Bullet\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num><w:num "
      "w:numId=\"2\"><w:abstractNumId w:val=\"11\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num><w:num "
      "w:numId=\"4\"><w:abstractNumId w:val=\"9\"/></w:num></w:numbering>";
  auto pic = [](const char* id) {
    return std::string("<w:p><w:r><w:drawing><a:blip r:embed=\"") + id +
           "\"/></w:drawing></w:r></w:p>";
  };
  auto list = [](const char* id) {
    return std::string("<w:p><w:pPr><w:numPr><w:numId w:val=\"") + id +
           "\"/></w:numPr></w:pPr><w:r><w:t>" + id + "</w:t></w:r></w:p>";
  };
  const std::string body = wrap_body(
      pic("rId1") + pic("rId2") + pic("rId3") + list("1") + list("2") + list("3") + list("4") +
      "<w:sectPr><w:pgSz w:w=\"16838\" w:h=\"11906\"/><w:pgMar w:top=\"1000\" w:left=\"1200\"/>"
      "<w:cols w:num=\"5\"/><w:lnNumType/><w:docGrid tv:watermark=\" DRAFT \"/></w:sectPr>");
  auto doc = parse_docx_bytes(make_zip({{"word/_rels/document.xml.rels", rels},
                                        {"word/numbering.xml", numbering},
                                        {"word/media/a.JPG", "jpgdata"},
                                        {"word/media/b.gif", "\xFF\xD8\xFFgif"},
                                        {"word/media/c.bin", "bin"},
                                        {"word/media/empty.png", ""},
                                        {"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(
      summarize(doc->blocks),
      "img:Immagine Documento/420/left/data:image/jpeg;base64,anBnZGF0YQ== || "
      "img:Immagine Documento/420/left/data:image/jpeg;base64,/9j/Z2lm || "
      "img:Immagine Documento/420/left/data:image/png;base64,Ymlu || "
      "p:ordered/left/0/ordered|1 || p:bullet/left/0/bullet|2 || p:ordered/left/0/ordered|3 || "
      "p:bullet/left/0/bullet|4");
  // The section as written travels beside the page setup read from it.
  DocxPageSetup setup = doc->page_setup;
  ASSERT_TRUE(setup.kept.has_value());
  EXPECT_TRUE(kept_xml(setup.kept, "w:sectPr")->starts_with("<w:sectPr"));
  setup.kept.reset();
  EXPECT_EQ(setup, (DocxPageSetup{"A4", "landscape", 1200, 3, true, " DRAFT "}));
  // Media files are carried through, the modelled parts are not.
  EXPECT_TRUE(doc->passthrough_parts.contains("word/media/a.JPG"));
  EXPECT_FALSE(doc->passthrough_parts.contains("word/document.xml"));

  struct SizeCase {
    const char* pg;
    const char* format;
    const char* orientation;
  } sizes[] = {{"<w:pgSz w:w=\"12240\" w:h=\"15840\"/>", "LETTER", "portrait"},
               {"<w:pgSz w:w=\"12240\"/>", "A4", "landscape"},
               {"<w:pgSz w:w=\"11906\" w:h=\"16838\" w:orient=\"landscape\"/>", "A4", "landscape"}};
  for (const SizeCase& c : sizes) {
    auto d = parse_docx_bytes(make_zip(
        {{"word/document.xml", wrap_body(std::string("<w:sectPr>") + c.pg + "</w:sectPr>")}}));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->page_setup.format, c.format) << c.pg;
    EXPECT_EQ(d->page_setup.orientation, c.orientation) << c.pg;
  }

  // The columns of a continuous section in the middle are that section's:
  // the document's own are its last section's (one where it names none).
  struct ColumnsCase {
    const char* body;
    uint32_t columns;
  } columns[] = {
      {R"(<w:p><w:pPr><w:sectPr><w:type w:val="continuous"/><w:cols w:num="2" w:space="708"/></w:sectPr></w:pPr></w:p><w:sectPr><w:cols w:space="708"/></w:sectPr>)",
       1},
      {R"(<w:p><w:pPr><w:sectPr><w:cols w:num="2"/></w:sectPr></w:pPr></w:p><w:sectPr><w:cols w:num="1"/></w:sectPr>)",
       1},
      {R"(<w:p><w:pPr><w:sectPr><w:cols/></w:sectPr></w:pPr></w:p><w:sectPr><w:cols w:num="2"/></w:sectPr>)",
       2},
      {R"(<w:p><w:pPr><w:sectPr><w:cols w:num="2"/></w:sectPr></w:pPr></w:p><w:sectPr><w:pgSz w:w="11906" w:h="16838"/></w:sectPr>)",
       1},
  };
  for (const ColumnsCase& c : columns) {
    auto d = parse_docx_bytes(make_zip({{"word/document.xml", wrap_body(c.body)}}));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->page_setup.columns, c.columns) << c.body;
  }
}

TEST(DocxReader, TrackChangesFollowsRunRevisions) {
  auto with = parse_docx_bytes(make_zip(
      {{"word/document.xml", wrap_body("<w:p><w:ins><w:r><w:t>n</w:t></w:r></w:ins></w:p>")}}));
  ASSERT_TRUE(with.has_value());
  EXPECT_TRUE(with->track_changes);
}

}  // namespace
}  // namespace tavro::docx
