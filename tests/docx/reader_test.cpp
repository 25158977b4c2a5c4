#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "test_support.h"

namespace tavro::docx {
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
  EXPECT_EQ(missing.error(), "Missing word/document.xml in .docx: specified file not found in archive");
  auto bad_xml = parse_docx_bytes(make_zip({{"word/document.xml", "<w:p></w:r>"}}));
  ASSERT_FALSE(bad_xml.has_value());
  EXPECT_TRUE(bad_xml.error().starts_with("XML parse error in word/document.xml: "));
  auto not_utf8 = parse_docx_bytes(make_zip({{"word/document.xml", "<w:p>\xff</w:p>"}}));
  ASSERT_FALSE(not_utf8.has_value());
  EXPECT_TRUE(not_utf8.error().starts_with("Failed reading word/document.xml: "));
}

TEST(DocxReader, MinimalPackageHasDefaults) {
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", kMinimal}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->title, "Untitled Document");
  EXPECT_EQ(doc->author, "Tavro by Quenmar");
  EXPECT_EQ(doc->header_text, kDefaultHeaderText);
  EXPECT_EQ(doc->footer_text, kDefaultFooterText);
  EXPECT_TRUE(doc->comments.empty());
  EXPECT_EQ(doc->page_setup, DocxPageSetup{});
  EXPECT_FALSE(doc->track_changes);
  EXPECT_EQ(doc->engine, kEngineLabel);
  EXPECT_EQ(doc->html, "<p>x</p>");
  EXPECT_EQ(doc->stats.words, 1u);
}

TEST(DocxReader, PropertiesHeaderFooter) {
  struct Case {
    const char* core;
    const char* header;
    std::string title;
    std::string header_text;
  } cases[] = {
      {"<cp:coreProperties><dc:title>  A &amp; B  </dc:title><dc:creator>Me</dc:creator></cp:coreProperties>",
       "<w:hdr><w:p><w:r><w:t>Left</w:t></w:r><w:r><w:t> right</w:t></w:r></w:p></w:hdr>", "  A & B  ",
       "Left right"},
      {"<dc:title>   </dc:title>", "<w:hdr><w:p><w:r><w:t>  </w:t></w:r></w:p></w:hdr>", "Untitled Document",
       std::string(kDefaultHeaderText)},
      {"<dc:title xml:lang=\"it\">X</dc:title>", "<w:hdr/>", "Untitled Document", std::string(kDefaultHeaderText)},
  };
  for (const Case& c : cases) {
    auto doc = parse_docx_bytes(make_zip({{"docProps/core.xml", c.core},
                                          {"word/header1.xml", c.header},
                                          {"word/document.xml", kMinimal}}));
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ(doc->title, c.title) << c.core;
    EXPECT_EQ(doc->header_text, c.header_text) << c.header;
  }
  EXPECT_EQ(extract_simple_tag("<a><b>x<i/></b></a>", "b"), "x<i/>");
  EXPECT_EQ(extract_simple_tag("<b>x", "b"), std::nullopt);
  EXPECT_EQ(extract_all_w_t("<w:t>a</w:t><x>no</x><t>b</t>"), "ab");
  EXPECT_EQ(extract_all_w_t("<w:p/>"), std::nullopt);
}

TEST(DocxReader, CommentsAndFootnotes) {
  const std::string comments =
      "<w:comments><w:comment w:id=\"7\" w:author=\"R &amp; D\" w:date=\"2026-01-02\"><w:p><w:r><w:t>"
      "\u00abBudget\u00bb \u2014 Check the totals</w:t></w:r></w:p></w:comment>"
      "<w:comment><w:p><w:r><w:t> plain </w:t></w:r></w:p><w:p><w:r><w:t>text</w:t></w:r></w:p></w:comment>"
      "<w:comment w:id=\"\"><w:p><w:r><w:t>same</w:t></w:r></w:p></w:comment>"
      "<w:comment w:id=\"open\"><w:p><w:r><w:t>never closed</w:t></w:r></w:p></w:comments>";
  const std::string footnotes =
      "<w:footnotes><w:footnote w:type=\"separator\" w:id=\"-1\"><w:p><w:r><w:t>sep</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"0\"><w:p><w:r><w:t>zero</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"1\"><w:p><w:r><w:t>[1] See annex</w:t></w:r></w:p></w:footnote>"
      "<w:footnote><w:p><w:r><w:t>Unlabelled</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"5\"><w:p><w:r><w:t>same</w:t></w:r></w:p></w:footnote>"
      "<w:footnote w:id=\"6\"><w:p><w:r><w:t> </w:t></w:r></w:p></w:footnote></w:footnotes>";
  auto doc = parse_docx_bytes(make_zip({{"docProps/core.xml", "<dc:creator>Auth</dc:creator>"},
                                        {"word/comments.xml", comments},
                                        {"word/footnotes.xml", footnotes},
                                        {"word/document.xml", kMinimal}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->comments.size(), 5u);
  EXPECT_EQ(doc->comments[0], (DocxComment{"7", "R & D", "2026-01-02", "Budget", "Check the totals", false, "comment"}));
  EXPECT_EQ(doc->comments[1], (DocxComment{"c-2", "Quenmar Reviewer", "2026-10-22", "Sezione documento", "plain text", false, "comment"}));
  EXPECT_EQ(doc->comments[2].id, "c-3");
  EXPECT_EQ(doc->comments[3], (DocxComment{"fn-1", "Auth", "Nota a pi\u00e8 di pagina", "1", "See annex", false, "footnote"}));
  EXPECT_EQ(doc->comments[4], (DocxComment{"fn-2", "Auth", "Nota a pi\u00e8 di pagina", "Nota [2]", "Unlabelled", false, "footnote"}));
  EXPECT_EQ(doc->stats.comments, 5u);
}

TEST(DocxReader, MediaNumberingAndPageSetup) {
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"media/a.JPG\"/><Relationship Id=\"rId2\" Target=\"media/b.gif\"/>"
      "<Relationship Id=\"rId3\" Target=\"media/c.bin\"/></Relationships>";
  const std::string numbering =
      "<w:numbering><w:abstractNum w:abstractNumId=\"10\"><w:lvl><w:numFmt w:val=\"decimal\"/></w:lvl><w:lvl><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
      "<w:abstractNum w:abstractNumId=\"11\"><w:lvl><w:numFmt w:val=\"Bullet\"/></w:lvl></w:abstractNum>"
      "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"10\"/></w:num><w:num w:numId=\"2\"><w:abstractNumId w:val=\"11\"/></w:num>"
      "<w:num w:numId=\"3\"><w:abstractNumId w:val=\"2\"/></w:num><w:num w:numId=\"4\"><w:abstractNumId w:val=\"9\"/></w:num></w:numbering>";
  auto pic = [](const char* id) {
    return std::string("<w:p><w:r><w:drawing><a:blip r:embed=\"") + id + "\"/></w:drawing></w:r></w:p>";
  };
  auto list = [](const char* id) {
    return std::string("<w:p><w:pPr><w:numPr><w:numId w:val=\"") + id + "\"/></w:numPr></w:pPr><w:r><w:t>" + id +
           "</w:t></w:r></w:p>";
  };
  const std::string body = wrap_body(pic("rId1") + pic("rId2") + pic("rId3") + list("1") + list("2") + list("3") +
                                     list("4") +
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
  EXPECT_EQ(summarize(doc->blocks),
            "img:Immagine Documento/420/left/data:image/jpeg;base64,anBnZGF0YQ== || "
            "img:Immagine Documento/420/left/data:image/jpeg;base64,/9j/Z2lm || "
            "img:Immagine Documento/420/left/data:image/png;base64,Ymlu || "
            "p:ordered/left/0/ordered|1 || p:bullet/left/0/bullet|2 || p:ordered/left/0/ordered|3 || "
            "p:bullet/left/0/bullet|4");
  EXPECT_EQ(doc->page_setup, (DocxPageSetup{"A4", "landscape", 1200, 3, true, " DRAFT "}));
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
    auto d = parse_docx_bytes(make_zip({{"word/document.xml", wrap_body(std::string("<w:sectPr>") + c.pg + "</w:sectPr>")}}));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->page_setup.format, c.format) << c.pg;
    EXPECT_EQ(d->page_setup.orientation, c.orientation) << c.pg;
  }
}

TEST(DocxReader, TrackChangesFollowsRunRevisions) {
  auto with = parse_docx_bytes(make_zip({{"word/document.xml", wrap_body("<w:p><w:ins><w:r><w:t>n</w:t></w:r></w:ins></w:p>")}}));
  ASSERT_TRUE(with.has_value());
  EXPECT_TRUE(with->track_changes);
}

}  // namespace
}  // namespace tavro::docx
