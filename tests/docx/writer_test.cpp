#include <gtest/gtest.h>

#include "core/docx/docx.h"
#include "core/util/base64.h"
#include "core/util/zip.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxBlock;
using document::DocxComment;
using document::DocxExportPayload;
using document::DocxPageBreak;
using document::DocxPageSetup;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;

namespace {

using testing::image;
using testing::para;
using testing::text_run;
using testing::tiny_png;

struct Package {
  std::string bytes;
  std::vector<std::string> names;
  std::map<std::string, std::string> parts;
};

Package write(const DocxExportPayload& payload) {
  Package p;
  auto bytes = build_docx_bytes(payload);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  p.bytes = bytes.value_or("");
  auto archive = zip::Archive::open(p.bytes);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return p;
  for (size_t i = 0; i < archive->size(); ++i) {
    p.names.push_back(archive->entry(i).name);
    p.parts[archive->entry(i).name] = archive->read(i).value_or("");
  }
  return p;
}

DocxExportPayload payload_of(std::vector<DocxBlock> blocks,
                             std::vector<DocxComment> comments = {}) {
  DocxExportPayload p;
  p.title = "T";
  p.author = "Ann & Bo";
  p.blocks = std::move(blocks);
  p.comments = std::move(comments);
  return p;
}

std::string body_of(const Package& p) {
  const std::string& doc = p.parts.at("word/document.xml");
  const size_t start = doc.find("<w:body>\n    ") + 13;
  return doc.substr(start, doc.find("\n    <w:sectPr>") - start);
}

TEST(DocxWriter, FixedPartsInOrderAndDeterministic) {
  const Package p = write(payload_of({}));
  EXPECT_EQ(p.names, (std::vector<std::string>{
                         "[Content_Types].xml", "_rels/.rels", "docProps/core.xml",
                         "docProps/app.xml", "word/header1.xml", "word/footer1.xml",
                         "word/comments.xml", "word/footnotes.xml", "word/_rels/document.xml.rels",
                         "word/styles.xml", "word/numbering.xml", "word/document.xml"}));
  EXPECT_TRUE(p.parts.at("[Content_Types].xml").ends_with("</Types>"));
  EXPECT_NE(p.parts.at("docProps/core.xml").find("<dc:creator>Ann &amp; Bo</dc:creator>"),
            std::string::npos);
  EXPECT_EQ(p.parts.at("word/comments.xml").find("<w:comment "), std::string::npos);
  EXPECT_EQ(write(payload_of({})).bytes, p.bytes);
}

TEST(DocxWriter, CommentsAndFootnotesAreNumbered) {
  const Package p = write(payload_of(
      {},
      {DocxComment{"a", "R", "d", "Budget", " Check ", false, "comment"},
       DocxComment{"fn-1", "R", "d", "1", "See annex", false, "footnote"},
       DocxComment{"b", "R", "", "Sezione documento", "Alone\nSecond line", false, "whatever"}}));
  const std::string& comments = p.parts.at("word/comments.xml");
  // With no passage in the body to hold it, the quote stays in the comment.
  EXPECT_NE(comments.find("<w:comment w:id=\"1\" w:author=\"R\" w:date=\"d\">\n    <w:p><w:r>"
                          "<w:t xml:space=\"preserve\">\u00abBudget\u00bb \u2014 "
                          "Check</w:t></w:r></w:p>\n  </w:comment>"),
            std::string::npos)
      << comments;
  EXPECT_NE(comments.find("<w:comment w:id=\"2\" w:author=\"R\">\n    <w:p><w:r><w:t "
                          "xml:space=\"preserve\">Alone</w:t>"
                          "</w:r></w:p>\n    <w:p><w:r><w:t xml:space=\"preserve\">Second "
                          "line</w:t></w:r></w:p>\n"),
            std::string::npos)
      << comments;
  const std::string& footnotes = p.parts.at("word/footnotes.xml");
  EXPECT_NE(footnotes.find("<w:footnote w:id=\"1\">"), std::string::npos);
  // A footnote is its own text after its number, nothing added.
  EXPECT_NE(
      footnotes.find(
          "<w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> See annex</w:t></w:r></w:p>"),
      std::string::npos)
      << footnotes;
  EXPECT_EQ(footnotes.find("[1]"), std::string::npos);
}

TEST(DocxWriter, FootnoteIdsNeverCollideWithAliases) {
  DocxParagraph refs = para("x");
  refs.footnote_ids = {"fn-1", "fn-2", "x"};
  const Package p =
      write(payload_of({refs}, {DocxComment{"fn-2", "A", "d", "", "second", false, "footnote"},
                                DocxComment{"fn-1", "A", "d", "", "first", false, "footnote"}}));
  // fn-2 is footnote 1 and fn-1 footnote 2 by their own ids; x gets footnote 3.
  EXPECT_NE(
      body_of(p).find(
          "<w:footnoteReference w:id=\"2\"/></w:r><w:r><w:rPr><w:vertAlign w:val=\"superscript\"/>"
          "</w:rPr><w:footnoteReference w:id=\"1\"/></w:r><w:r><w:rPr><w:vertAlign "
          "w:val=\"superscript\"/>"
          "</w:rPr><w:footnoteReference w:id=\"3\"/>"),
      std::string::npos)
      << body_of(p);
  // A reference to a footnote the document does not hold gets an empty one.
  const std::string& footnotes = p.parts.at("word/footnotes.xml");
  EXPECT_NE(
      footnotes.find("<w:footnote w:id=\"3\">\n    <w:p><w:r><w:rPr><w:vertAlign "
                     "w:val=\"superscript\"/></w:rPr>"
                     "<w:footnoteRef/></w:r><w:r><w:t xml:space=\"preserve\"> </w:t></w:r></w:p>"),
      std::string::npos)
      << footnotes;
  EXPECT_EQ(footnotes.find("Nota"), std::string::npos);
}

// Each comment is laid on its passage: the runs that carry it, else the
// first text that is its quote, else a point at the start of the body.
TEST(DocxWriter, CommentsStandOnTheirPassages) {
  DocxRun carried = text_run("own passage");
  carried.comment_ids = {"k"};
  DocxRun point;
  point.comment_ids = {"p"};
  const Package p = write(
      payload_of({para("normal", {text_run("first "), carried}),
                  para("normal", {text_run("a quoted text here"), point})},
                 {DocxComment{"k", "A", "d", "own passage", "on it", false, "comment"},
                  DocxComment{"q", "A", "d", "quoted text", "found", false, "comment"},
                  DocxComment{"p", "A", "d", "Sezione documento", "at a point", false, "comment"},
                  DocxComment{"z", "A", "d", "nowhere", "placed first", false, "comment"}}));
  const std::string body = body_of(p);
  EXPECT_EQ(body,
            "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr>"
            "<w:commentRangeStart w:id=\"4\"/><w:commentRangeEnd "
            "w:id=\"4\"/><w:r><w:commentReference w:id=\"4\"/></w:r>"
            "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">first </w:t></w:r>"
            "<w:commentRangeStart w:id=\"1\"/><w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">own "
            "passage</w:t></w:r>"
            "<w:commentRangeEnd w:id=\"1\"/><w:r><w:commentReference w:id=\"1\"/></w:r></w:p>"
            "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr>"
            "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">a </w:t></w:r>"
            "<w:commentRangeStart w:id=\"2\"/><w:r><w:rPr></w:rPr><w:t "
            "xml:space=\"preserve\">quoted text</w:t></w:r>"
            "<w:commentRangeEnd w:id=\"2\"/><w:r><w:commentReference w:id=\"2\"/></w:r>"
            "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\"> here</w:t></w:r>"
            "<w:commentRangeStart w:id=\"3\"/><w:commentRangeEnd "
            "w:id=\"3\"/><w:r><w:commentReference w:id=\"3\"/></w:r></w:p>");
  const std::string& comments = p.parts.at("word/comments.xml");
  // The passage says the quote, so the text is the comment's own; the quote
  // of the one placed at a point stays with it.
  EXPECT_NE(comments.find("<w:t xml:space=\"preserve\">on it</w:t>"), std::string::npos)
      << comments;
  EXPECT_NE(comments.find("<w:t xml:space=\"preserve\">found</w:t>"), std::string::npos);
  EXPECT_NE(comments.find("<w:t xml:space=\"preserve\">at a point</w:t>"), std::string::npos);
  EXPECT_NE(comments.find("\u00abnowhere\u00bb \u2014 placed first"), std::string::npos);
}

TEST(DocxWriter, ParagraphAndRunMarkup) {
  DocxParagraph list = para("bullet", {text_run("a")});
  list.indent_level = 4;
  DocxParagraph ordered_heading = para("h1", {text_run("b")});
  ordered_heading.list_kind = "ordered";
  DocxParagraph normal = para("title", {text_run("c")}, "centre");
  normal.indent_level = 2;
  DocxRun fancy = text_run("d\te\nf");
  fancy.font_family = " \"Geist Mono\", monospace";
  fancy.color = "#ff0000";
  fancy.highlight = "abc";
  fancy.font_size = 11;
  fancy.bold = fancy.strike = true;
  fancy.vert_align = "subscript";
  DocxRun linked = text_run("g");
  linked.link_url = " https://x.test ";
  DocxRun del1 = text_run("h"), del2 = text_run("i"), ins = text_run("j");
  del1.revision = del2.revision = "deletion";
  ins.revision = "insertion";
  DocxRun bad_colour = text_run("k\x01");
  bad_colour.color = "#GGGGGG";

  struct Case {
    const char* name;
    DocxBlock block;
    std::string xml;
  } cases[] = {
      {"list item", list,
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"2\"/><w:numId w:val=\"1\"/></w:numPr><w:jc "
       "w:val=\"left\"/></w:pPr>"
       "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">a</w:t></w:r></w:p>"},
      {"ordered beats heading", ordered_heading,
       "<w:p><w:pPr><w:numPr><w:ilvl w:val=\"0\"/><w:numId w:val=\"2\"/></w:numPr><w:jc "
       "w:val=\"left\"/></w:pPr>"
       "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">b</w:t></w:r></w:p>"},
      {"unknown style and align", normal,
       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:ind w:left=\"960\"/><w:jc "
       "w:val=\"left\"/></w:pPr>"
       "<w:r><w:rPr></w:rPr><w:t xml:space=\"preserve\">c</w:t></w:r></w:p>"},
      {"code", para("code", {}, "justify"),
       "<w:p><w:pPr><w:pStyle w:val=\"CodeBlock\"/><w:shd w:val=\"clear\" w:color=\"auto\" "
       "w:fill=\"F2F0EB\"/>"
       "<w:jc w:val=\"both\"/></w:pPr></w:p>"},
      {"run properties, tabs and breaks", para("normal", {fancy}),
       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr>"
       "<w:rFonts w:ascii=\"Geist Mono\" w:hAnsi=\"Geist Mono\"/><w:b/><w:strike/><w:color "
       "w:val=\"ff0000\"/>"
       "<w:sz w:val=\"22\"/><w:szCs w:val=\"22\"/><w:vertAlign w:val=\"subscript\"/></w:rPr>"
       "<w:t xml:space=\"preserve\">d</w:t><w:tab/><w:t xml:space=\"preserve\">e</w:t><w:br/>"
       "<w:t xml:space=\"preserve\">f</w:t></w:r></w:p>"},
      {"link", para("normal", {linked}),
       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr><w:hyperlink "
       "r:id=\"rIdLink1\"><w:r><w:rPr>"
       "<w:u w:val=\"single\"/></w:rPr><w:t "
       "xml:space=\"preserve\">g</w:t></w:r></w:hyperlink></w:p>"},
      {"revisions", para("normal", {del1, del2, ins}),
       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr>"
       "<w:del w:id=\"1\" w:author=\"Ann &amp; Bo\" "
       "w:date=\"2026-10-22T12:00:00Z\"><w:r><w:rPr></w:rPr>"
       "<w:delText xml:space=\"preserve\">h</w:delText></w:r></w:del>"
       "<w:del w:id=\"2\" w:author=\"Ann &amp; Bo\" "
       "w:date=\"2026-10-22T12:00:00Z\"><w:r><w:rPr></w:rPr>"
       "<w:delText xml:space=\"preserve\">i</w:delText></w:r></w:del>"
       "<w:ins w:id=\"3\" w:author=\"Ann &amp; Bo\" "
       "w:date=\"2026-10-22T12:00:00Z\"><w:r><w:rPr></w:rPr>"
       "<w:t xml:space=\"preserve\">j</w:t></w:r></w:ins></w:p>"},
      {"invalid colour and control character", para("normal", {bad_colour}),
       "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr></w:rPr>"
       "<w:t xml:space=\"preserve\">k</w:t></w:r></w:p>"},
      // The grid shares the text width (A4 less two 1440 margins); the
      // header row repeats and is bold, in the colour of the text.
      {"table", DocxTable{{{"H"}, {"a", "b"}}, true},
       "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>"
       "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:left "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:right "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:insideV "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"4513\"/><w:gridCol "
       "w:w=\"4513\"/></w:tblGrid>"
       "<w:tr><w:trPr><w:tblHeader/></w:trPr><w:tc><w:tcPr></w:tcPr>"
       "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t "
       "xml:space=\"preserve\">H</w:t></w:r></w:p></w:tc></w:tr>"
       "<w:tr><w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t "
       "xml:space=\"preserve\">a</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t "
       "xml:space=\"preserve\">b</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
      // A merged cell names its column span and opens a vertical merge; the
      // row below holds one cell that goes on with it.
      {"merged table", DocxTable{{{"wide", "", "x"}, {"", "", "y"}}, false, {{0, 0, 2, 2}}},
       "<w:tbl><w:tblPr><w:tblW w:w=\"5000\" w:type=\"pct\"/><w:tblBorders>"
       "<w:top w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:left "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "<w:bottom w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:right "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "<w:insideH w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/><w:insideV "
       "w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"2D2B28\"/>"
       "</w:tblBorders></w:tblPr><w:tblGrid><w:gridCol w:w=\"3008\"/><w:gridCol "
       "w:w=\"3008\"/><w:gridCol w:w=\"3008\"/></w:tblGrid>"
       "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge "
       "w:val=\"restart\"/></w:tcPr><w:p><w:r>"
       "<w:t xml:space=\"preserve\">wide</w:t></w:r></w:p></w:tc>"
       "<w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t "
       "xml:space=\"preserve\">x</w:t></w:r></w:p></w:tc></w:tr>"
       "<w:tr><w:tc><w:tcPr><w:gridSpan w:val=\"2\"/><w:vMerge/></w:tcPr><w:p></w:p></w:tc>"
       "<w:tc><w:tcPr></w:tcPr><w:p><w:r><w:t "
       "xml:space=\"preserve\">y</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"},
      {"page break", DocxPageBreak{}, "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>"},
      {"lost picture", image("no comma", "a<b", 100, "left"),
       "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr><w:r><w:rPr><w:i/></w:rPr>"
       "<w:t>[Immagine incorporata: a&lt;b]</w:t></w:r></w:p>"},
  };
  for (const Case& c : cases) EXPECT_EQ(body_of(write(payload_of({c.block}))), c.xml) << c.name;
}

// A header or footer is written only when the document has one, in the
// colour of the text; one the document came with is written back as it was
// while its text is unchanged.
TEST(DocxWriter, HeadersAndFootersAreTheDocumentsOwn) {
  DocxExportPayload payload = payload_of({para("x")});
  payload.header_text = "";
  payload.footer_text = "";
  payload.title = "";
  payload.author = "";
  Package p = write(payload);
  const std::string& doc = p.parts.at("word/document.xml");
  EXPECT_EQ(doc.find("headerReference"), std::string::npos);
  EXPECT_EQ(doc.find("footerReference"), std::string::npos);
  EXPECT_FALSE(p.parts.contains("word/header1.xml"));
  EXPECT_FALSE(p.parts.contains("word/footer1.xml"));
  EXPECT_EQ(p.parts.at("[Content_Types].xml").find("header1"), std::string::npos);
  EXPECT_EQ(p.parts.at("word/_rels/document.xml.rels").find("footer1"), std::string::npos);
  EXPECT_EQ(p.parts.at("docProps/core.xml").find("dc:title"), std::string::npos);
  EXPECT_EQ(p.parts.at("docProps/core.xml").find("dc:creator"), std::string::npos);

  payload.header_text = "Line one\nLine\ttwo";
  p = write(payload);
  EXPECT_NE(
      p.parts.at("word/document.xml").find("<w:headerReference w:type=\"default\" r:id=\"rId3\"/>"),
      std::string::npos);
  EXPECT_EQ(p.parts.at("word/document.xml").find("footerReference"), std::string::npos);
  const std::string& header = p.parts.at("word/header1.xml");
  EXPECT_NE(
      header.find("<w:t xml:space=\"preserve\">Line one</w:t>\n    </w:r>\n  </w:p>\n  <w:p>"),
      std::string::npos)
      << header;
  EXPECT_NE(
      header.find(
          "<w:t xml:space=\"preserve\">Line</w:t><w:tab/><w:t xml:space=\"preserve\">two</w:t>"),
      std::string::npos);
  EXPECT_EQ(header.find("w:color"), std::string::npos);

  const std::string original =
      "<w:ftr><w:p><w:r><w:t>Page </w:t></w:r><w:fldSimple "
      "w:instr=\"PAGE\"><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p>"
      "<w:p><w:r><w:t>Confidential</w:t></w:r></w:p></w:ftr>";
  payload.passthrough_parts = {{"word/footer1.xml", base64_encode(original)},
                               {"word/_rels/footer1.xml.rels", base64_encode("<Relationships/>")}};
  payload.footer_text = "Confidential";
  p = write(payload);
  EXPECT_EQ(p.parts.at("word/footer1.xml"), original);
  EXPECT_EQ(p.parts.at("word/_rels/footer1.xml.rels"), "<Relationships/>");
  EXPECT_NE(
      p.parts.at("word/document.xml").find("<w:footerReference w:type=\"default\" r:id=\"rId4\"/>"),
      std::string::npos);
  EXPECT_EQ(std::count(p.names.begin(), p.names.end(), "word/footer1.xml"), 1);
  payload.footer_text = "Edited";
  p = write(payload);
  EXPECT_NE(p.parts.at("word/footer1.xml").find(">Edited</w:t>"), std::string::npos);
  EXPECT_EQ(std::count(p.names.begin(), p.names.end(), "word/footer1.xml"), 1);
}

// A document that came with its own styles keeps them; a style the body
// names that they lack is added without a font or a default of ours.
TEST(DocxWriter, StylesAreTheDocumentsOwn) {
  const std::string ours = write(payload_of({para("x")})).parts.at("word/styles.xml");
  EXPECT_NE(ours.find("w:ascii=\"Geist\""), std::string::npos);

  const std::string source =
      "<?xml version=\"1.0\"?><w:styles "
      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
      "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New "
      "Roman\"/></w:rPr></w:rPrDefault></w:docDefaults>"
      "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name "
      "w:val=\"Normal\"/></w:style>"
      "<w:style w:type=\"paragraph\" w:styleId=\"Footer\"><w:name "
      "w:val=\"footer\"/></w:style></w:styles>";
  DocxExportPayload payload =
      payload_of({para("x"), para("h1", {text_run("Title")}), para("code", {text_run("c")})});
  payload.passthrough_parts = {{"word/styles.xml", base64_encode(source)}};
  const std::string kept = write(payload).parts.at("word/styles.xml");
  EXPECT_TRUE(kept.starts_with(source.substr(0, source.rfind("</w:styles>")))) << kept;
  EXPECT_TRUE(kept.ends_with("</w:styles>"));
  for (const char* added : {"w:styleId=\"Heading1\"", "w:styleId=\"CodeBlock\""}) {
    EXPECT_NE(kept.find(added), std::string::npos) << added;
  }
  EXPECT_EQ(kept.find("w:styleId=\"Heading2\""), std::string::npos);
  EXPECT_EQ(kept.find("w:styleId=\"Quote\""), std::string::npos);
  EXPECT_EQ(kept.find("Geist"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("w:default=\"1\"", kept.find("w:default=\"1\"") + 1), std::string::npos)
      << kept;

  // A part that does not parse to its end is no styles part to keep.
  payload.passthrough_parts = {{"word/styles.xml", base64_encode(source.substr(0, 120))}};
  EXPECT_EQ(write(payload).parts.at("word/styles.xml"), ours);
  // Every style defined already: the part is written back byte for byte.
  payload.blocks = {para("x")};
  payload.passthrough_parts = {{"word/styles.xml", base64_encode(source)}};
  EXPECT_EQ(write(payload).parts.at("word/styles.xml"), source);
}

// Each run of list items is one list; a numbered list after the first
// counts from 1 again, a bulleted item inside it does not break it.
TEST(DocxWriter, EachListNumbersFromOne) {
  auto item = [](const char* kind, const char* text) {
    DocxParagraph p = para("normal", {text_run(text)});
    p.list_kind = kind;
    return p;
  };
  const Package p =
      write(payload_of({item("ordered", "a"), item("ordered", "b"), para("between"),
                        item("ordered", "c"), item("bullet", "d"), item("ordered", "e")}));
  const std::string body = body_of(p);
  std::vector<std::string> ids;
  for (size_t at = body.find("<w:numId w:val=\""); at != std::string::npos;
       at = body.find("<w:numId w:val=\"", at + 1)) {
    ids.push_back(body.substr(at + 16, body.find('"', at + 16) - at - 16));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"2", "2", "3", "1", "3"}));
  const std::string& numbering = p.parts.at("word/numbering.xml");
  EXPECT_NE(numbering.find("<w:num w:numId=\"3\">\n    <w:abstractNumId w:val=\"2\"/>\n    "
                           "<w:lvlOverride w:ilvl=\"0\">\n"
                           "      <w:startOverride w:val=\"1\"/>"),
            std::string::npos)
      << numbering;
  EXPECT_EQ(numbering.find("w:numId=\"4\""), std::string::npos);
}

TEST(DocxWriter, LinksAndMedia) {
  DocxRun a = text_run("a"), b = text_run("b"), c = text_run("c");
  a.link_url = "https://one.test";
  b.link_url = " https://one.test ";
  c.link_url = "https://two.test/?a&b";
  const std::string png64 = base64_encode(tiny_png());
  const Package p =
      write(payload_of({para("normal", {a, b}), image("data:image/JPEG;base64," + png64, "j", 50),
                        image("data:image/png;base64,%%%", "bad", 10), para("normal", {c}),
                        image("data:image/webp;base64, " + png64 + " ", "w", 640)}));
  const std::string& rels = p.parts.at("word/_rels/document.xml.rels");
  const size_t l1 = rels.find(
      "Id=\"rIdLink1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
      "Target=\"https://one.test\" TargetMode=\"External\"");
  const size_t m1 = rels.find(
      "Id=\"rIdMedia1\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
      "Target=\"media/image1.jpg\"");
  const size_t l2 = rels.find(
      "Id=\"rIdLink2\" "
      "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink\" "
      "Target=\"https://two.test/?a&amp;b\"");
  const size_t m2 = rels.find("Target=\"media/image2.png\"");
  ASSERT_NE(l1, std::string::npos) << rels;
  ASSERT_NE(m1, std::string::npos);
  ASSERT_NE(l2, std::string::npos);
  ASSERT_NE(m2, std::string::npos);
  EXPECT_TRUE(l1 < m1 && m1 < l2 && l2 < m2);
  EXPECT_EQ(rels.find("rIdLink3"), std::string::npos);
  EXPECT_EQ(p.parts.at("word/media/image1.jpg"), tiny_png());
  EXPECT_TRUE(p.parts.contains("word/media/image2.png"));
  const std::string body = body_of(p);
  EXPECT_NE(
      body.find(
          "<wp:extent cx=\"762000\" cy=\"571500\"/><wp:docPr id=\"2\" name=\"j\" descr=\"j\"/>"),
      std::string::npos);
  EXPECT_NE(body.find("<wp:extent cx=\"6096000\" cy=\"4572000\"/><wp:docPr id=\"5\""),
            std::string::npos);
  EXPECT_NE(body.find("<w:jc w:val=\"center\"/></w:pPr><w:r><w:drawing>"), std::string::npos);
  EXPECT_NE(body.find("[Immagine incorporata: bad]"), std::string::npos);
  // Media entries come before the body relationships part.
  EXPECT_LT(
      std::find(p.names.begin(), p.names.end(), "word/media/image1.jpg") - p.names.begin(),
      std::find(p.names.begin(), p.names.end(), "word/_rels/document.xml.rels") - p.names.begin());
}

TEST(DocxWriter, SectionProperties) {
  DocxExportPayload payload = payload_of({});
  payload.page_setup = DocxPageSetup{"A4", "landscape", 200, 5, true, "   "};
  std::string doc = write(payload).parts.at("word/document.xml");
  EXPECT_NE(doc.find("<w:pgSz w:w=\"16838\" w:h=\"11906\" w:orient=\"landscape\"/>\n"
                     "      <w:pgMar w:top=\"360\" w:right=\"360\" w:bottom=\"360\" w:left=\"360\" "
                     "w:header=\"708\" w:footer=\"708\" w:gutter=\"0\"/>\n"
                     "      <w:lnNumType w:countBy=\"1\" w:restart=\"newPage\"/>\n"
                     "      <w:cols w:num=\"3\" w:space=\"720\"/>\n    </w:sectPr>"),
            std::string::npos)
      << doc;
  payload.page_setup = DocxPageSetup{"Letter", "portrait", 1440, 1, false, " DRAFT "};
  doc = write(payload).parts.at("word/document.xml");
  EXPECT_NE(doc.find("<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"), std::string::npos);
  EXPECT_NE(doc.find("<w:docGrid tv:watermark=\"DRAFT\"/>"), std::string::npos);
  EXPECT_NE(doc.find("mc:Ignorable=\"tv\""), std::string::npos);
  payload.page_setup = DocxPageSetup{"LETTER", "portrait", 1440, 1, false, std::nullopt};
  EXPECT_NE(
      write(payload).parts.at("word/document.xml").find("<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"),
      std::string::npos);
}

TEST(DocxWriter, PassthroughPartsAndContentTypes) {
  DocxExportPayload payload = payload_of({});
  payload.passthrough_parts = {{"customXml/item1.xml", base64_encode("<x/>")},
                               {"word/media/image1.png", base64_encode("old")},
                               {"word/document.xml", base64_encode("evil")}};
  payload.passthrough_content_types = {
      "  <Override PartName=\"/customXml/item1.xml\" ContentType=\"application/x-test+xml\"/>",
      "  <Default Extension=\"bin\" ContentType=\"application/octet-stream\"/>"};
  payload.blocks = {image("data:image/png;base64," + base64_encode(tiny_png()), "c", 100)};
  const Package p = write(payload);
  EXPECT_EQ(p.names.back(), "word/media/image1.png");
  // A media file the document came with keeps its name and bytes (a header
  // may show it); the picture of the body takes the next free name. One
  // written under its own name is written once.
  EXPECT_EQ(p.parts.at("word/media/image1.png"), "old");
  EXPECT_EQ(p.parts.at("word/media/image2.png"), tiny_png());
  EXPECT_EQ(std::count(p.names.begin(), p.names.end(), "word/document.xml"), 1);
  payload.passthrough_parts["word/media/image1.png"] = base64_encode(tiny_png());
  const Package same = write(payload);
  EXPECT_EQ(std::count(same.names.begin(), same.names.end(), "word/media/image1.png"), 1);
  EXPECT_FALSE(same.parts.contains("word/media/image2.png"));
  const std::string& ct = p.parts.at("[Content_Types].xml");
  EXPECT_NE(
      ct.find(
          "<Override PartName=\"/customXml/item1.xml\" ContentType=\"application/x-test+xml\"/>\n"),
      std::string::npos)
      << ct;
  EXPECT_NE(ct.find("Extension=\"bin\""), std::string::npos);
}

}  // namespace
}  // namespace tavro::docx
