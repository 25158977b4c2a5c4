// A document made elsewhere keeps, through a read and a write, what the
// model holds only in part: its sections with their headers and footers, its
// run and paragraph properties, bookmarks and fields, its tables as drawn,
// its pictures' frames, its numbering and the parts its main document names.
// What the user changes is written anew, the rest stays as the file wrote it.
#include <gtest/gtest.h>

#include <map>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/xml.h"
#include "core/util/xml_fragment.h"
#include "core/util/zip.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxDocument;
using document::DocxExportPayload;
using document::DocxImage;
using document::DocxParagraph;
using document::DocxRun;
using document::DocxTable;
using document::payload_from_document;

namespace {

using testing::make_zip;
using testing::named_ids;
using testing::para;
using testing::text_run;
using testing::tiny_png;

constexpr std::string_view kRoot =
    R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
    R"(xmlns:pic="http://schemas.openxmlformats.org/drawingml/2006/picture" )"
    R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="w14">)";

// Pieces of the foreign main document, each found again in what we write.
constexpr std::string_view kHighlight =
    R"(<w:rPr><w:b/><w:smallCaps/><w:highlight w:val="yellow"/><w14:ligatures w14:val="standard"/></w:rPr>)";
constexpr std::string_view kBookmarkStart = R"(<w:bookmarkStart w:id="0" w:name="inizio"/>)";
constexpr std::string_view kFieldBegin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)";
constexpr std::string_view kFieldCode =
    R"(<w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)";
constexpr std::string_view kSpacing =
    R"(<w:pPr><w:pStyle w:val="Title"/><w:spacing w:before="240" w:after="120"/><w:jc w:val="center"/></w:pPr>)";
constexpr std::string_view kBreak =
    R"(<w:pPr><w:sectPr><w:headerReference w:type="default" r:id="rIdH2"/><w:pgSz w:w="11906" w:h="16838"/>)"
    R"(<w:pgMar w:top="1134" w:right="1134" w:bottom="1134" w:left="1134" w:header="567" w:footer="567" w:gutter="0"/>)"
    R"(<w:titlePg/></w:sectPr></w:pPr>)";
constexpr std::string_view kCellProperties =
    R"(<w:tcPr><w:tcW w:w="3000" w:type="dxa"/><w:shd w:val="clear" w:color="auto" w:fill="DDEBF7"/></w:tcPr>)";
constexpr std::string_view kNested =
    R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t>dentro</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
constexpr std::string_view kRightAligned = R"(<w:pPr><w:jc w:val="right"/></w:pPr>)";
constexpr std::string_view kExtent = R"(<wp:extent cx="1905000" cy="1143000"/>)";
constexpr std::string_view kLastSection =
    R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/><w:headerReference w:type="first" r:id="rIdH3"/>)"
    R"(<w:pgSz w:w="15840" w:h="12240" w:orient="landscape"/>)"
    R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>)"
    R"(<w:pgNumType w:start="3"/><w:titlePg/></w:sectPr>)";

std::string foreign_body() {
  std::string drawing =
      R"(<w:drawing><wp:anchor distT="0" distB="0" distL="114300" distR="114300" simplePos="0" )"
      R"(relativeHeight="2" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1">)"
      R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)" +
      std::string(kExtent) +
      R"(<wp:wrapSquare wrapText="bothSides"/><wp:docPr id="7" name="Grafico" descr="Grafico"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:anchor></w:drawing>)";
  return std::string(kRoot) + "<w:body>" +
         // A title, centred and spaced.
         "<w:p>" + std::string(kSpacing) + "<w:r><w:t>Titolo</w:t></w:r></w:p>" +
         // Bookmarks, a highlighted run in small capitals, a page field.
         "<w:p>" + std::string(kBookmarkStart) + "<w:r>" + std::string(kHighlight) +
         "<w:t>segnato</w:t></w:r><w:bookmarkEnd w:id=\"0\"/><w:r><w:t> pagina </w:t></w:r>" +
         std::string(kFieldBegin) + std::string(kFieldCode) +
         R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r>)"
         R"(<w:r><w:fldChar w:fldCharType="end"/></w:r></w:p>)" +
         // A picture of its own proportions, floating.
         "<w:p><w:r>" + drawing + "</w:r></w:p>" +
         // A table of shaded cells, a nested table, a right-aligned figure.
         R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="2000"/></w:tblGrid>)"
         R"(<w:tr><w:tc>)" +
         std::string(kCellProperties) +
         R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Voce</w:t></w:r></w:p></w:tc><w:tc>)" +
         std::string(kNested) +
         R"(<w:p/></w:tc></w:tr><w:tr><w:tc><w:p><w:r><w:t>Costi</w:t></w:r></w:p></w:tc>)"
         R"(<w:tc><w:p>)" +
         std::string(kRightAligned) + R"(<w:r><w:t>980</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)" +
         // The end of the first section, with a break of its own.
         "<w:p>" + std::string(kBreak) + "<w:r><w:t>Fine</w:t></w:r></w:p>" +
         "<w:p><w:r><w:t>Seconda sezione</w:t></w:r></w:p>" + std::string(kLastSection) +
         "</w:body></w:document>";
}

constexpr std::string_view kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rIdImg" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
    R"(<Relationship Id="rIdH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)"
    R"(<Relationship Id="rIdH2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header2.xml"/>)"
    R"(<Relationship Id="rIdH3" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header3.xml"/>)"
    R"(<Relationship Id="rIdS" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings" Target="settings.xml"/>)"
    R"(<Relationship Id="rIdT" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/theme" Target="theme/theme1.xml"/>)"
    R"(</Relationships>)";

std::string header(std::string_view text) {
  return R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:p><w:r><w:t>)" +
         std::string(text) + "</w:t></w:r></w:p></w:hdr>";
}

std::string foreign_package() {
  return make_zip({
      {"word/document.xml", foreign_body()},
      {"word/_rels/document.xml.rels", std::string(kRels)},
      {"word/header1.xml", header("Ultima sezione")},
      {"word/header2.xml", header("Prima sezione")},
      {"word/header3.xml", header("Prima pagina")},
      {"word/settings.xml",
       R"(<w:settings xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:evenAndOddHeaders/></w:settings>)"},
      {"word/theme/theme1.xml", "<a:theme/>"},
      {"word/media/image1.png", tiny_png()},
  });
}

struct Written {
  std::map<std::string, std::string> parts;
  std::string document;
};

Written write(const DocxExportPayload& payload) {
  Written out;
  auto bytes = build_docx_bytes(payload);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  const std::string package = bytes.value_or("");
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return out;
  for (size_t i = 0; i < archive->size(); ++i)
    out.parts[archive->entry(i).name] = archive->read(i).value_or("");
  out.document = out.parts["word/document.xml"];
  return out;
}

DocxDocument read_foreign() {
  auto doc = parse_docx_bytes(foreign_package());
  EXPECT_TRUE(doc.has_value()) << doc.error();
  return doc.value_or(DocxDocument{});
}

template <class B>
B* nth(std::vector<document::DocxBlock>& blocks, size_t n) {
  for (auto& block : blocks) {
    if (auto* b = std::get_if<B>(&block); b && n-- == 0) return b;
  }
  return nullptr;
}

bool has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

TEST(DocxKept, WhatTheModelHoldsInPartIsWrittenBackAsItWas) {
  DocxDocument doc = read_foreign();
  // The model reads what it holds.
  DocxImage* picture = nth<DocxImage>(doc.blocks, 0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width_px, 200u);
  EXPECT_EQ(picture->height_px, 120u);
  EXPECT_EQ(doc.page_setup.format, "LETTER");
  EXPECT_EQ(doc.page_setup.orientation, "landscape");
  EXPECT_EQ(doc.header_text, "Ultima sezione");

  const Written w = write(payload_from_document(doc));
  // Each piece the model does not hold, as the file wrote it.
  for (std::string_view piece : {kBookmarkStart, kFieldBegin, kFieldCode, kSpacing, kCellProperties,
                                 kNested, kRightAligned, kExtent}) {
    EXPECT_TRUE(has(w.document, piece)) << piece;
  }
  // Standing alone: the namespace only the file's root declared comes along.
  EXPECT_TRUE(has(
      w.document,
      R"(<w:rPr xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml" mc:Ignorable="w14"><w:b/><w:smallCaps/>)"))
      << w.document;
  EXPECT_TRUE(has(w.document, "<wp:anchor ")) << "the picture floats as it did";
  EXPECT_TRUE(has(w.document, R"(<wp:docPr id="3" name="Grafico")")) << "its id ours, unique";
  // The sections, their headers under ids of ours.
  EXPECT_TRUE(has(w.document, R"(<w:headerReference w:type="default" r:id="rIdKept)"));
  EXPECT_TRUE(has(w.document, R"(<w:headerReference w:type="default" r:id="rId3"/>)"));
  EXPECT_TRUE(has(w.document, R"(<w:pgNumType w:start="3"/><w:titlePg/></w:sectPr>)"));
  EXPECT_TRUE(has(w.document, R"(<w:pgSz w:w="11906" w:h="16838"/>)")) << "the first stays A4";
  const std::string& rels = w.parts.at("word/_rels/document.xml.rels");
  for (std::string_view target : {R"(Target="header2.xml")", R"(Target="header3.xml")",
                                  R"(Target="settings.xml")", R"(Target="theme/theme1.xml")"}) {
    EXPECT_TRUE(has(rels, target)) << target << "\n" << rels;
  }
  EXPECT_EQ(w.parts.at("word/header3.xml"), header("Prima pagina"));
  EXPECT_EQ(w.parts.at("word/settings.xml").find("evenAndOddHeaders") != std::string::npos, true);
  // The picture names the media file it came with; no copy of ours.
  EXPECT_TRUE(has(
      rels,
      R"(Id="rIdMedia1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png")"));
  EXPECT_FALSE(w.parts.contains("word/media/image2.png"));

  // Read back, the same model, kept forms and all; written again, the same bytes.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(doc)).value_or(""));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(write(payload_from_document(*again)).document, w.document);
}

TEST(DocxKept, WhatTheUserChangedIsWrittenAnew) {
  struct Case {
    const char* name;
    void (*edit)(DocxDocument&);
    std::vector<std::string_view> present, absent;
  } cases[] = {
      {"a run made italic keeps its highlight and small capitals",
       [](DocxDocument& d) { nth<DocxParagraph>(d.blocks, 1)->runs[1].italic = true; },
       {"<w:b/><w:i/><w:smallCaps/><w:highlight w:val=\"yellow\"/>"},
       {}},
      {"a paragraph aligned anew keeps its style and spacing",
       [](DocxDocument& d) { nth<DocxParagraph>(d.blocks, 0)->align = "right"; },
       {R"(<w:pPr><w:pStyle w:val="Title"/><w:spacing w:before="240" w:after="120"/><w:jc w:val="right"/></w:pPr>)"},
       {kSpacing}},
      {"a paragraph made a heading takes our heading style and keeps its spacing",
       [](DocxDocument& d) { nth<DocxParagraph>(d.blocks, 0)->style = "h2"; },
       {R"(<w:pPr><w:pStyle w:val="Heading2"/><w:spacing w:before="240" w:after="120"/><w:jc w:val="center"/></w:pPr>)"},
       {}},
      {"a cell's new text keeps the cell's shading and its paragraph's alignment",
       [](DocxDocument& d) { nth<DocxTable>(d.blocks, 0)->rows[1][1] = "1.020"; },
       {kCellProperties, kNested,
        R"(<w:tc><w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r><w:t xml:space="preserve">1.020</w:t></w:r></w:p></w:tc>)"},
       {">980<"}},
      {"a nested table's word changed stays in its table",
       [](DocxDocument& d) { nth<DocxTable>(d.blocks, 0)->rows[0][1] = "fuori"; },
       {R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t xml:space="preserve">fuori</w:t></w:r></w:p></w:tc></w:tr></w:tbl><w:p/></w:tc>)"},
       {">dentro<"}},
      {"a table given a row keeps its properties, its grid and its cells' shading",
       [](DocxDocument& d) {
         nth<DocxTable>(d.blocks, 0)->rows.push_back({"Nuova", "1"});
       },
       {">Nuova<", kNested, kCellProperties,
        R"(<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/></w:tblPr><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="2000"/></w:tblGrid>)"},
       {"2D2B28"}},
      {"a picture made wider keeps its proportions",
       [](DocxDocument& d) { nth<DocxImage>(d.blocks, 0)->width_px = 400; },
       {R"(<wp:extent cx="3810000" cy="2286000"/>)"},
       {"<wp:anchor "}},
      {"a new margin keeps the section's first page and numbering",
       [](DocxDocument& d) { d.page_setup.margin_twips = 720; },
       {R"(w:left="720" w:header="708" w:footer="708" w:gutter="0"/><w:pgNumType w:start="3"/><w:titlePg/>)",
        R"(<w:headerReference w:type="first" r:id="rIdKept)"},
       {R"(w:left="1440")"}},
      {"a header emptied leaves the last section's default header out",
       [](DocxDocument& d) { d.header_text.clear(); },
       {R"(<w:headerReference w:type="first")"},
       {R"(r:id="rId3")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument doc = read_foreign();
    c.edit(doc);
    const Written w = write(payload_from_document(doc));
    for (std::string_view piece : c.present)
      EXPECT_TRUE(has(w.document, piece)) << piece << "\n" << w.document;
    for (std::string_view piece : c.absent) EXPECT_FALSE(has(w.document, piece)) << piece;
  }
}

TEST(DocxKept, CommentsStayWhereTheFileAnchoredThem) {
  const std::string comments =
      R"(<w:comments xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:comment w:id="0" w:author="A"><w:p><w:r><w:t>sul passaggio</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="1" w:author="B"><w:p><w:r><w:t>da nessuna parte</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="2" w:author="C"><w:p><w:r><w:t>nella tabella</w:t></w:r></w:p></w:comment>)"
      R"(</w:comments>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t>Titolo</w:t></w:r></w:p><w:p><w:commentRangeStart w:id="0"/><w:r><w:t>passaggio</w:t></w:r>)"
      R"(<w:commentRangeEnd w:id="0"/><w:r><w:commentReference w:id="0"/></w:r></w:p>)"
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="T"/></w:tblPr><w:tr><w:tc><w:p><w:commentRangeStart w:id="2"/><w:r><w:t>cella</w:t></w:r>)"
      R"(<w:commentRangeEnd w:id="2"/><w:r><w:commentReference w:id="2"/></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>)";
  auto doc =
      parse_docx_bytes(make_zip({{"word/document.xml", body}, {"word/comments.xml", comments}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->comments.size(), 3u);
  EXPECT_EQ(doc->comments[0].anchored, std::nullopt);
  EXPECT_EQ(doc->comments[1].anchored, false);
  EXPECT_EQ(doc->comments[2].anchored, false) << "its table anchors it";
  const Written w = write(payload_from_document(*doc));
  // Comments are numbered from 1 in order: 1 on its passage, 3 in its cell,
  // 2 in the comments part alone.
  EXPECT_TRUE(has(w.document, R"(<w:commentRangeStart w:id="1"/>)"));
  EXPECT_TRUE(has(w.document, R"(<w:commentRangeStart w:id="3"/><w:r><w:t>cella</w:t></w:r>)"))
      << w.document;
  EXPECT_FALSE(has(w.document, R"(w:id="2")")) << w.document;
  EXPECT_TRUE(has(w.parts.at("word/comments.xml"), "da nessuna parte"));
  // The title takes no comment of the file's: two ranges, as in the file.
  size_t ranges = 0;
  for (size_t at = w.document.find("<w:commentRangeStart"); at != std::string::npos;
       at = w.document.find("<w:commentRangeStart", at + 1)) {
    ++ranges;
  }
  EXPECT_EQ(ranges, 2u) << w.document;
}

TEST(DocxKept, NumberingOfTheFileTravelsAndOursFollowsIt) {
  const std::string numbering =
      R"(<w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:abstractNum w:abstractNumId="4"><w:lvl w:ilvl="0"><w:numFmt w:val="upperRoman"/></w:lvl></w:abstractNum>)"
      R"(<w:num w:numId="9"><w:abstractNumId w:val="4"/></w:num></w:numbering>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="9"/></w:numPr></w:pPr><w:r><w:t>uno</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="9"/></w:numPr></w:pPr><w:r><w:t>due</w:t></w:r></w:p></w:body></w:document>)";
  auto doc =
      parse_docx_bytes(make_zip({{"word/document.xml", body}, {"word/numbering.xml", numbering}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The second item is made a bullet: ours, numbered after the file's.
  nth<DocxParagraph>(doc->blocks, 1)->list_kind = "bullet";
  nth<DocxParagraph>(doc->blocks, 1)->style = "bullet";
  const Written w = write(payload_from_document(*doc));
  EXPECT_TRUE(has(w.document, R"(<w:numId w:val="9"/>)")) << "the first item keeps the file's list";
  EXPECT_TRUE(has(w.document, R"(<w:numId w:val="10"/>)")) << w.document;
  const std::string& part = w.parts.at("word/numbering.xml");
  EXPECT_TRUE(has(part, R"(<w:numFmt w:val="upperRoman"/>)"));
  EXPECT_TRUE(has(part, R"(<w:abstractNum w:abstractNumId="5">)"));
  EXPECT_TRUE(has(part, R"(<w:num w:numId="10">)"));
  EXPECT_LT(part.find(R"(<w:abstractNum w:abstractNumId="6">)"),
            part.find(R"(<w:num w:numId="9">)"))
      << "every abstract definition before the instances";
}

// A kept form comes with the payload; one that is not the one element it
// names is left out and ours written, so that no payload breaks the part.
TEST(DocxKept, KeptTextThatIsNoElementIsLeftOut) {
  const std::string bad = "<w:rPr/></w:r></w:p><w:p><w:r>";
  auto kept = [&bad](std::string name) { return KeptForm{{}, {{name, bad}}}; };
  DocxExportPayload payload;
  payload.title = "T";
  payload.author = "A";
  DocxRun run = testing::text_run("testo");
  run.kept = kept("w:rPr");
  DocxRun mark;
  mark.kept = kept("w:bookmarkStart");
  DocxParagraph p = testing::para("normal", {run, mark});
  p.kept = kept("w:pPr");
  DocxTable table{{{"a"}}, false, {}, kept("w:tbl")};
  DocxImage image = testing::image("data:image/png;base64," + base64_encode(tiny_png()), "f", 200);
  image.kept = kept("w:drawing");
  payload.blocks = {p, table, image};
  payload.page_setup = document::DocxPageSetup{};
  payload.page_setup->kept = kept("w:sectPr");
  const Written w = write(payload);
  xml::Reader reader(w.document);
  for (;;) {
    auto e = reader.next();
    ASSERT_TRUE(e.has_value()) << e.error() << "\n" << w.document;
    if (e->kind == xml::EventKind::kEof) break;
  }
  EXPECT_EQ(reader.depth(), 0u);
  EXPECT_FALSE(has(w.document, bad));
  EXPECT_TRUE(has(w.document, "<w:pgSz w:w=\"11906\" w:h=\"16838\"/>"));
}

TEST(DocxKept, OurOwnDocumentsKeepNothing) {
  auto sample = create_sample_docx();
  ASSERT_TRUE(sample.has_value()) << sample.error();
  const std::string json = json::to_json(sample->document);
  EXPECT_EQ(json.find("\"kept\""), std::string::npos);
  EXPECT_FALSE(sample->document.passthrough_parts.contains("word/_rels/document.xml.rels"));
  EXPECT_FALSE(sample->document.passthrough_parts.contains("word/numbering.xml"));

  // Pictures of any width come back with no height of their own, however
  // our writer rounds three quarters of it.
  DocxExportPayload pictures;
  pictures.title = "Figure";
  pictures.author = "A";
  for (uint32_t width : {80u, 81u, 82u, 83u, 300u, 719u}) {
    pictures.blocks.push_back(
        testing::image("data:image/png;base64," + base64_encode(tiny_png()), "f", width));
  }
  auto back = parse_docx_bytes(build_docx_bytes(pictures).value_or(""));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(json::to_json(back->blocks).find("\"kept\""), std::string::npos);
  for (const auto& block : back->blocks) {
    EXPECT_FALSE(std::get<DocxImage>(block).height_px.has_value())
        << std::get<DocxImage>(block).width_px;
  }
  EXPECT_EQ(write(payload_from_document(*back)).document, write(pictures).document);
}

// A footnote in the middle of a paragraph keeps its place: in the DOCX that
// is read and written again, after the paragraph is edited elsewhere, and in
// the ODT it crosses to. One at the end stays at the end, noted nowhere.
TEST(DocxKept, FootnoteMarksStayWhereTheyStood) {
  DocxExportPayload payload;
  payload.comments = {
      document::DocxComment{"fn-1", "R", "d", "", "Fonte: bilancio", false, "footnote"},
      document::DocxComment{"fn-2", "R", "d", "", "In fondo", false, "footnote"}};
  DocxParagraph p = testing::para(
      "normal", {testing::text_run("Headcount is 212"), testing::text_run(" on page 1.")});
  p.footnote_ids = {"fn-1", "fn-2"};
  document::note_footnote_after(p.runs[0], "fn-1");
  payload.blocks = {p};
  constexpr std::string_view kMid =
      R"(Headcount is 212</w:t></w:r><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> on page 1.</w:t></w:r><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="2"/></w:r></w:p>)";
  const Written first = write(payload);
  EXPECT_TRUE(has(first.document, kMid)) << first.document;

  auto doc = parse_docx_bytes(build_docx_bytes(payload).value_or(""));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto& read = std::get<DocxParagraph>(doc->blocks.at(0));
  ASSERT_EQ(read.runs.size(), 2u);
  EXPECT_EQ(document::footnotes_after(read.runs[0]), (std::vector<std::string>{"fn-1"}));
  EXPECT_TRUE(document::footnotes_after(read.runs[1]).empty()) << "the last one is at the end";
  EXPECT_TRUE(has(write(payload_from_document(*doc)).document, kMid));
  read.runs[1].text = " in all.";
  const std::string edited = write(payload_from_document(*doc)).document;
  EXPECT_TRUE(has(
      edited,
      R"(<w:footnoteReference w:id="1"/></w:r><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> in all.)"))
      << edited;

  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  auto archive = zip::Archive::open(*odt);
  ASSERT_TRUE(archive.has_value());
  const std::string content = archive->read(*archive->find("content.xml")).value_or("");
  const size_t note = content.find("<text:note text:id=\"ftn1\"");
  ASSERT_NE(note, std::string::npos) << content;
  EXPECT_LT(content.find("Headcount is 212"), note);
  EXPECT_GT(content.find(" in all."), note) << content;
  // Read back, the ODT keeps the place as well.
  auto back = odf::parse_odt_bytes(*odt, "n.odt");
  ASSERT_TRUE(back.has_value());
  const auto& again = std::get<DocxParagraph>(back->blocks.at(0));
  ASSERT_EQ(again.runs.size(), 2u);
  EXPECT_EQ(document::footnotes_after(again.runs[0]), (std::vector<std::string>{"fn-1"}));
}

// The prefixes `xml` uses in element and attribute names that no element
// around the use declares (xml and xmlns aside).
std::vector<std::string> prefixes_left_undeclared(std::string_view xml) {
  std::vector<std::string> out;
  xml::NamespaceScope scope;
  xml::Reader reader(xml);
  for (auto e = reader.next(); e && e->kind != xml::EventKind::kEof; e = reader.next()) {
    if (e->kind == xml::EventKind::kEnd) {
      scope.leave(reader.depth());
      continue;
    }
    if (e->kind != xml::EventKind::kStart && e->kind != xml::EventKind::kEmpty) continue;
    const size_t depth = e->kind == xml::EventKind::kStart ? reader.depth() - 1 : reader.depth();
    scope.enter(*e, depth);
    std::vector<std::string_view> used = {e->prefix()};
    auto attributes = e->attributes();
    for (auto a = attributes.next(); a; a = attributes.next())
      if (*a) used.push_back(xml::prefix((*a)->qname));
    for (std::string_view p : used)
      if (!p.empty() && p != "xml" && p != "xmlns" && !scope.uri(p)) out.emplace_back(p);
    if (e->kind == xml::EventKind::kEmpty) scope.leave(depth);
  }
  return out;
}

size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// A cell's text edited: the pieces the document written then holds, in order.
struct CellEdit {
  const char* name;
  std::string cell;
  std::vector<std::string_view> in_order;
};

// `pieces` stand in `written` in their order.
void expect_in_order(const std::string& written, const std::vector<std::string_view>& pieces) {
  size_t at = 0;
  for (std::string_view piece : pieces) {
    const size_t found = written.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << "\n" << written;
    at = found + piece.size();
  }
}

// Text boxes and shapes stay drawings where they stood among the runs of
// their paragraph: written back as read, in place when the paragraph is
// edited, their text never a paragraph of the body as well. The model
// shows a text box's text as a paragraph before the one that holds it.
TEST(DocxKept, TextBoxesAndShapesStayDrawingsAmongTheRuns) {
  constexpr std::string_view kShapes =
      R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape")"
      R"( xmlns:v="urn:schemas-microsoft-com:vml">)";
  auto anchor = [](std::string_view geometry, std::string_view text) {
    std::string box;
    if (!text.empty())
      box = "<wps:txbx><w:txbxContent><w:p><w:r><w:t>" + std::string(text) +
            "</w:t></w:r></w:p></w:txbxContent></wps:txbx>";
    return R"(<w:drawing><wp:anchor simplePos="0" behindDoc="0" locked="0" layoutInCell="1" allowOverlap="1" relativeHeight="3">)"
           R"(<wp:simplePos x="0" y="0"/><wp:positionH relativeFrom="column"><wp:posOffset>0</wp:posOffset></wp:positionH>)"
           R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV><wp:extent cx="1714500" cy="857250"/>)"
           R"(<wp:wrapSquare wrapText="bothSides"/><wp:docPr id="4" name=""/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
           R"(<wps:wsp><wps:spPr><a:prstGeom prst=")" +
           std::string(geometry) + R"("><a:avLst/></a:prstGeom></wps:spPr>)" + box +
           R"(<wps:bodyPr/></wps:wsp></a:graphicData></a:graphic></wp:anchor></w:drawing>)";
  };
  std::string root(kRoot);
  root.insert(root.size() - 1, kShapes.substr(0, kShapes.size() - 1));
  const std::string body =
      root + "<w:body>" +
      // A rectangle with text among the runs, an ellipse of no text after it.
      "<w:p><w:r><w:t xml:space=\"preserve\">Prima </w:t></w:r><w:r>" +
      anchor("rect", "Nel rettangolo") + "</w:r><w:r>" + anchor("ellipse", "") +
      "</w:r><w:r><w:t>dopo</w:t></w:r></w:p>" +
      // A text box of VML.
      R"(<w:p><w:r><w:t>Riquadro: </w:t></w:r><w:r><w:pict><v:shape style="width:2in;height:1in"><v:textbox>)"
      R"(<w:txbxContent><w:p><w:r><w:t>Nel riquadro VML</w:t></w:r></w:p></w:txbxContent></v:textbox></v:shape></w:pict></w:r></w:p>)"
      // A shape with its older form beside it.
      R"(<w:p><w:r><mc:AlternateContent><mc:Choice Requires="wps">)" +
      anchor("ellipse", "Nell'ellisse") +
      R"(</mc:Choice><mc:Fallback><w:pict><v:oval><v:textbox><w:txbxContent><w:p><w:r><w:t>Nell'ellisse</w:t></w:r></w:p>)"
      R"(</w:txbxContent></v:textbox></v:oval></w:pict></mc:Fallback></mc:AlternateContent></w:r><w:r><w:t>Fine</w:t></w:r></w:p>)"
      "</w:body></w:document>";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The model: each box's text before the paragraph that holds it, the
  // drawings runs of no text where they stood.
  std::vector<std::string> texts;
  for (const auto& block : doc->blocks) {
    std::string t;
    for (const DocxRun& r : std::get<DocxParagraph>(block).runs)
      t += r.text.empty() ? "[]" : r.text;
    texts.push_back(t);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"Nel rettangolo", "Prima [][]dopo", "Nel riquadro VML",
                                             "Riquadro: []", "Nell'ellisse", "[]Fine"}));
  auto expect_as_read = [&body](const std::string& written) {
    for (std::string_view piece : {"<w:txbxContent>", "<wps:wsp>", "<wp:anchor ", "<w:pict>",
                                   "<mc:AlternateContent>", "<mc:Fallback>", "Nel rettangolo",
                                   "Nel riquadro VML", "Nell'ellisse", R"(prst="ellipse")"}) {
      EXPECT_EQ(count(written, piece), count(body, piece)) << piece << "\n" << written;
    }
  };
  const Written w = write(payload_from_document(*doc));
  expect_as_read(w.document);
  EXPECT_LT(w.document.find("Prima "), w.document.find("Nel rettangolo"));
  EXPECT_LT(w.document.find(R"(prst="ellipse")"), w.document.find(">dopo<"));
  // Read again and written again: the same bytes.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(*doc)).value_or(""));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(write(payload_from_document(*again)).document, w.document);

  // The paragraph that holds the shapes edited: they keep their places.
  DocxDocument edited = *doc;
  auto& holder = std::get<DocxParagraph>(edited.blocks.at(1));
  holder.runs.back().text = "poi";
  holder.runs.front().bold = true;
  const Written e = write(payload_from_document(edited));
  expect_as_read(e.document);
  EXPECT_LT(e.document.find("Prima "), e.document.find("Nel rettangolo"));
  EXPECT_LT(e.document.find(R"(prst="ellipse")"), e.document.find(">poi<")) << e.document;
  EXPECT_FALSE(has(e.document, ">dopo<"));

  // A box's text changed by the user goes back into its box, in place of
  // the paragraph read, in each form of the box; the others stay as read.
  std::get<DocxParagraph>(edited.blocks.at(2)).runs.at(0).text = "Riscritto";
  std::get<DocxParagraph>(edited.blocks.at(4)).runs.at(0).text = "Altra ellisse";
  const std::string boxed = write(payload_from_document(edited)).document;
  for (const auto& [piece, times] :
       std::initializer_list<std::pair<std::string_view, size_t>>{{">Riscritto<", 1},
                                                                  {"Nel riquadro VML", 0},
                                                                  {">Altra ellisse<", 2},
                                                                  {"Nell'ellisse", 0},
                                                                  {"Nel rettangolo", 1},
                                                                  {"<w:txbxContent>", 4},
                                                                  {"<wp:anchor ", 3}}) {
    EXPECT_EQ(count(boxed, piece), times) << piece << "\n" << boxed;
  }
  const size_t riscritto = boxed.find(">Riscritto<");
  EXPECT_LT(boxed.find("<v:textbox>"), riscritto);
  EXPECT_LT(riscritto, boxed.find("</v:textbox>"));
  EXPECT_LT(boxed.find("<mc:Fallback>"), boxed.rfind(">Altra ellisse<"));
  // A box paragraph the user removed leaves its box empty, not the text read.
  DocxDocument removed = *doc;
  removed.blocks.erase(removed.blocks.begin() + 4);
  const std::string emptied = write(payload_from_document(removed)).document;
  EXPECT_EQ(count(emptied, "Nell'ellisse"), 0u) << emptied;
  EXPECT_EQ(count(emptied, "<w:txbxContent><w:p></w:p></w:txbxContent>"), 2u) << emptied;
  // Nor is the text of a box whose drawing the paragraph no longer holds.
  std::erase_if(holder.runs, [](const DocxRun& r) { return r.text.empty(); });
  const std::string without = write(payload_from_document(edited)).document;
  EXPECT_EQ(count(without, "Nel rettangolo"), 1u) << without;
  EXPECT_EQ(count(without, "<w:txbxContent>"), 3u) << "the other boxes stay";
}

// A floating picture among a paragraph's runs stays an anchor where it
// stood, behind the text as it was, its bytes in the part our writer names;
// the model shows it as a picture before that paragraph. A picture the user
// replaced is written as a block of its own, its old run left out.
TEST(DocxKept, FloatingPicturesStayAnchoredAmongTheRuns) {
  const std::string drawing =
      R"(<w:drawing><wp:anchor distT="0" distB="0" distL="0" distR="0" simplePos="0" relativeHeight="2" )"
      R"(behindDoc="1" locked="0" layoutInCell="1" allowOverlap="1"><wp:simplePos x="0" y="0"/>)"
      R"(<wp:positionH relativeFrom="column"><wp:posOffset>1905000</wp:posOffset></wp:positionH>)"
      R"(<wp:positionV relativeFrom="paragraph"><wp:posOffset>0</wp:posOffset></wp:positionV>)"
      R"(<wp:extent cx="1143000" cy="762000"/><wp:wrapNone/><wp:docPr id="9" name="Dietro"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:anchor></w:drawing>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t xml:space="preserve">Prima </w:t></w:r><w:r>)" + drawing +
      R"(</w:r><w:r><w:t>dopo</w:t></w:r></w:p></w:body></w:document>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/_rels/document.xml.rels", std::string(kRels)},
                                        {"word/media/image1.png", tiny_png()}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->blocks.size(), 2u);
  const auto* picture = std::get_if<DocxImage>(&doc->blocks[0]);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->width_px, 120u);
  EXPECT_EQ(std::get<DocxParagraph>(doc->blocks[1]).runs.size(), 3u);

  const Written w = write(payload_from_document(*doc));
  EXPECT_EQ(count(w.document, "<w:drawing>"), 1u) << w.document;
  EXPECT_TRUE(has(w.document, R"(behindDoc="1")"));
  EXPECT_TRUE(has(w.document, R"(<wp:docPr id="1" name="Dietro"/>)")) << "its id ours";
  EXPECT_LT(w.document.find("Prima "), w.document.find("<w:drawing>"));
  EXPECT_LT(w.document.find("<w:drawing>"), w.document.find(">dopo<"));
  // The blip names the relationship our writer gives the picture's part.
  const size_t embed = w.document.find(R"(r:embed=")");
  ASSERT_NE(embed, std::string::npos);
  const std::string id = w.document.substr(embed + 9, w.document.find('"', embed + 9) - embed - 9);
  const std::string& rels = w.parts.at("word/_rels/document.xml.rels");
  const size_t rel = rels.find("Id=\"" + id + "\"");
  ASSERT_NE(rel, std::string::npos) << id << "\n" << rels;
  const std::string target = rels.substr(rels.find("Target=\"", rel) + 8, 20);
  EXPECT_TRUE(w.parts.contains("word/" + target.substr(0, target.find('"')))) << target;
  // Read again and written again: the same bytes.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(*doc)).value_or(""));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(write(payload_from_document(*again)).document, w.document);

  // The paragraph edited: the picture keeps its place among the runs.
  DocxDocument edited = *doc;
  std::get<DocxParagraph>(edited.blocks[1]).runs.back().text = "poi";
  const std::string e = write(payload_from_document(edited)).document;
  EXPECT_EQ(count(e, "<wp:anchor "), 1u);
  EXPECT_LT(e.find("<w:drawing>"), e.find(">poi<"));
  // The picture made wider: ours, inline, before the paragraph; once.
  std::get<DocxImage>(edited.blocks[0]).width_px = 240;
  const std::string wider = write(payload_from_document(edited)).document;
  EXPECT_EQ(count(wider, "<w:drawing>"), 1u) << wider;
  EXPECT_FALSE(has(wider, "<wp:anchor "));
  EXPECT_LT(wider.find("<w:drawing>"), wider.find("Prima "));
  // The picture's run gone from the paragraph: the picture is not.
  DocxDocument without = *doc;
  std::erase_if(std::get<DocxParagraph>(without.blocks[1]).runs,
                [](const DocxRun& r) { return r.text.empty(); });
  const std::string alone = write(payload_from_document(without)).document;
  EXPECT_EQ(count(alone, "<wp:anchor "), 1u) << alone;
  EXPECT_LT(alone.find(">dopo<"), alone.find("<w:drawing>"));
  // Its paragraph replaced by a table: the picture stays before the table.
  DocxDocument tabled = *doc;
  document::DocxTable table;
  table.rows = {{"uno"}};
  tabled.blocks[1] = table;
  const std::string before_table = write(payload_from_document(tabled)).document;
  EXPECT_EQ(count(before_table, "<w:drawing"), 1u) << before_table;
  EXPECT_LT(before_table.find("<w:drawing"), before_table.find("<w:tbl>")) << before_table;

  // Two pictures in one run (as LibreOffice writes them): the run as it was,
  // each picture's id its own; one changed, both are written, as blocks.
  const std::string two = std::string(kRoot) + R"(<w:body><w:p><w:r>)" + drawing + drawing +
                          R"(</w:r><w:r><w:t>accanto</w:t></w:r></w:p></w:body></w:document>)";
  auto pair = parse_docx_bytes(make_zip({{"word/document.xml", two},
                                         {"word/_rels/document.xml.rels", std::string(kRels)},
                                         {"word/media/image1.png", tiny_png()}}));
  ASSERT_TRUE(pair.has_value()) << pair.error();
  ASSERT_EQ(pair->blocks.size(), 3u);
  const std::string both = write(payload_from_document(*pair)).document;
  EXPECT_TRUE(has(both, R"(<wp:docPr id="1" name="Dietro"/>)")) << both;
  EXPECT_TRUE(has(both, R"(<wp:docPr id="2" name="Dietro"/>)")) << both;
  EXPECT_EQ(count(both, "</w:drawing>"), 2u);
  EXPECT_LT(both.rfind("</w:drawing>"), both.find(">accanto<"));
  std::get<DocxImage>(pair->blocks[1]).width_px = 240;
  const std::string changed = write(payload_from_document(*pair)).document;
  EXPECT_EQ(count(changed, "</w:drawing>"), 2u) << changed;
  EXPECT_EQ(count(changed, "<wp:anchor "), 1u) << "the unchanged one as it was";
}

// A footnote whose mark opens its paragraph keeps it there: in the DOCX
// written again, untouched and with the paragraph edited, read back from
// ours, and in the ODT it crosses to.
TEST(DocxKept, FootnoteMarkThatOpensAParagraphStaysFirst) {
  const std::string notes =
      R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:footnote w:id="1"><w:p><w:r><w:t>Fonte iniziale</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  const std::string body = testing::wrap_body(
      R"(<w:p><w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="1"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> La nota apre il paragrafo.</w:t></w:r></w:p>)");
  auto doc =
      parse_docx_bytes(make_zip({{"word/document.xml", body}, {"word/footnotes.xml", notes}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto mark_first = [](const std::string& document, std::string_view text) {
    const size_t mark = document.find("<w:footnoteReference");
    EXPECT_NE(mark, std::string::npos) << document;
    EXPECT_LT(mark, document.find(text)) << document;
    EXPECT_EQ(count(document, "<w:footnoteReference"), 1u);
  };
  mark_first(write(payload_from_document(*doc)).document, " La nota apre");
  // Read back from ours: the same model.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(*doc)).value_or(""));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->blocks, doc->blocks);
  auto& p = std::get<DocxParagraph>(doc->blocks.at(0));
  p.runs.back().text = " Il testo cambia.";
  mark_first(write(payload_from_document(*doc)).document, " Il testo cambia.");
  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  auto archive = zip::Archive::open(*odt);
  ASSERT_TRUE(archive.has_value());
  const std::string content = archive->read(*archive->find("content.xml")).value_or("");
  ASSERT_NE(content.find("<text:note "), std::string::npos) << content;
  EXPECT_LT(content.find("<text:note "), content.find(" Il testo cambia.")) << content;
}

// A link to a place in the document (a contents entry, a cross-reference)
// keeps its place's name: written back as such, and as "#name" in an ODT.
TEST(DocxKept, LinksToPlacesInTheDocumentStay) {
  const std::string body = testing::wrap_body(
      R"(<w:p><w:r><w:t xml:space="preserve">Vedi </w:t></w:r><w:hyperlink w:anchor="_Toc1"><w:r><w:t>Costi</w:t></w:r></w:hyperlink>)"
      R"(<w:r><w:t>.</w:t></w:r></w:p><w:p><w:bookmarkStart w:id="0" w:name="_Toc1"/><w:r><w:t>Costi</w:t></w:r><w:bookmarkEnd w:id="0"/></w:p>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  const auto& p = std::get<DocxParagraph>(doc->blocks.at(0));
  ASSERT_EQ(p.runs.size(), 3u);
  EXPECT_EQ(p.runs[1].link_url, "#_Toc1");
  const Written w = write(payload_from_document(*doc));
  EXPECT_TRUE(has(w.document, R"(<w:hyperlink w:anchor="_Toc1"><w:r>)")) << w.document;
  EXPECT_FALSE(has(w.parts.at("word/_rels/document.xml.rels"), "#_Toc1"))
      << "a place is no relationship";
  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  auto archive = zip::Archive::open(*odt);
  ASSERT_TRUE(archive.has_value());
  const std::string content = archive->read(*archive->find("content.xml")).value_or("");
  EXPECT_TRUE(has(content, R"(<text:a xlink:type="simple" xlink:href="#_Toc1">Costi</text:a>)"))
      << content;
}

// A paragraph with tracked changes written anew (its words edited elsewhere)
// keeps each change's id, author and date as the file wrote them; a change
// the file gave no date stays without one.
TEST(DocxKept, TrackedChangesKeepTheirAuthorAndDateWhenTheParagraphIsWrittenAnew) {
  const std::string body = testing::wrap_body(
      R"(<w:p><w:r><w:t xml:space="preserve">Il consiglio ha </w:t></w:r>)"
      R"(<w:del w:id="7" w:author="Anna &amp; Bo" w:date="2025-03-04T10:20:00Z"><w:r><w:delText>respinto</w:delText></w:r></w:del>)"
      R"(<w:ins w:id="8" w:author="Carla"><w:r><w:rPr><w:b/></w:rPr><w:t>approvato</w:t></w:r></w:ins>)"
      R"(<w:r><w:t xml:space="preserve"> il bilancio.</w:t></w:r></w:p>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  auto& p = std::get<DocxParagraph>(doc->blocks.at(0));
  ASSERT_EQ(p.runs.size(), 4u);
  p.runs[3].text = " il bilancio del 2026.";
  DocxExportPayload payload = payload_from_document(*doc);
  payload.author = "Tavro";
  const Written w = write(payload);
  ASSERT_TRUE(has(w.document, "del 2026.")) << w.document;
  EXPECT_TRUE(
      has(w.document,
          R"(<w:del w:id="7" w:author="Anna &amp; Bo" w:date="2025-03-04T10:20:00Z"><w:r>)"))
      << w.document;
  EXPECT_TRUE(has(w.document, R"(<w:ins w:id="8" w:author="Carla"><w:r>)")) << w.document;
  EXPECT_FALSE(has(w.document, "Tavro")) << w.document;
  // Read again, the same changes.
  auto again = parse_docx_bytes(*build_docx_bytes(payload));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(std::get<DocxParagraph>(again->blocks.at(0)).runs, p.runs);
  // A change made here is ours.
  p.runs[3].revision = "insertion";
  const Written ours = write(payload_from_document(*doc));
  EXPECT_TRUE(
      has(ours.document,
          R"(w:date="2026-10-22T12:00:00Z"><w:r><w:rPr></w:rPr><w:t xml:space="preserve"> il)"))
      << ours.document;
}

// A field of one element ("w:fldSimple") stays where it stood among its
// paragraph's runs, its shown text in the model: as written while its runs
// are as read, its own tags around its runs written anew once they changed.
TEST(DocxKept, SimpleFieldsStayAmongTheRuns) {
  const std::string page =
      R"(<w:fldSimple w:instr=" PAGE " w:dirty="true"><w:r><w:rPr><w:b/><w:noProof/></w:rPr><w:t>1</w:t></w:r></w:fldSimple>)";
  const std::string pages = R"(<w:fldSimple w:instr=" NUMPAGES "/>)";
  const std::string body = std::string(kRoot) +
                           R"(<w:body><w:p><w:r><w:t xml:space="preserve">Pagina </w:t></w:r>)" +
                           page + R"(<w:r><w:t xml:space="preserve"> di </w:t></w:r>)" + pages +
                           "<w:r><w:t>.</w:t></w:r></w:p></w:body></w:document>";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->blocks.size(), 1u);
  std::string shown;
  for (const DocxRun& r : std::get<DocxParagraph>(doc->blocks[0]).runs) shown += r.text;
  EXPECT_EQ(shown, "Pagina 1 di .");
  auto in_order = [](const std::string& written, std::initializer_list<std::string_view> pieces) {
    size_t at = 0;
    for (std::string_view piece : pieces) {
      const size_t found = written.find(piece, at);
      ASSERT_NE(found, std::string::npos) << piece << "\n" << written;
      at = found + piece.size();
    }
  };
  const Written w = write(payload_from_document(*doc));
  in_order(w.document, {">Pagina <", page, "> di <", pages, ">.<"});
  EXPECT_EQ(count(w.document, "<w:fldSimple "), 2u);
  // Read again: the same model, the same bytes.
  auto again = parse_docx_bytes(build_docx_bytes(payload_from_document(*doc)).value_or(""));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(write(payload_from_document(*again)).document, w.document);

  // An edit elsewhere in the paragraph leaves both as written.
  DocxDocument edited = *doc;
  auto& runs = std::get<DocxParagraph>(edited.blocks[0]).runs;
  runs.front().text = "Foglio ";
  in_order(write(payload_from_document(edited)).document, {">Foglio <", page, "> di <", pages});
  // The field's own text edited: still the field, around the new text.
  runs.at(2).text = "7";
  const std::string anew = write(payload_from_document(edited)).document;
  in_order(anew, {">Foglio <", R"(<w:fldSimple w:instr=" PAGE " w:dirty="true">)", "<w:b/>",
                  "<w:noProof/>", ">7<", "</w:fldSimple>", "> di <", pages});
  EXPECT_EQ(count(anew, ">1<"), 0u);
}

// A cell whose text the user changed in one stretch keeps what stands
// among its runs (a field of either form, a run's own format) where it was.
// `doc` with the first cell of its first table given `edit`'s text (and,
// with `row_added`, a row at the table's end, so that the table is written
// anew), and what it writes, the pieces of the edit standing there in order.
std::pair<DocxDocument, Written> write_cell_edit(const DocxDocument& doc, const CellEdit& edit,
                                                 bool row_added = false) {
  DocxDocument edited = doc;
  auto& rows = std::get<DocxTable>(edited.blocks[0]).rows;
  rows[0][0] = edit.cell;
  if (row_added) rows.push_back(std::vector<std::string>(rows[0].size(), "Nuova"));
  Written w = write(payload_from_document(edited));
  expect_in_order(w.document, edit.in_order);
  return {std::move(edited), std::move(w)};
}

TEST(DocxKept, FieldsInACellStayWhenItsTextChanges) {
  const std::string field =
      R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r><w:r><w:instrText xml:space="preserve"> PAGE </w:instrText></w:r>)"
      R"(<w:r><w:fldChar w:fldCharType="separate"/></w:r><w:r><w:t>1</w:t></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const std::string simple =
      R"(<w:fldSimple w:instr=" NUMPAGES "><w:r><w:t>3</w:t></w:r></w:fldSimple>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:tbl><w:tr><w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/></w:tcPr><w:p><w:pPr><w:jc w:val="center"/></w:pPr>)"
      R"(<w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve">Pagina </w:t></w:r>)" +
      field + R"(<w:r><w:t xml:space="preserve"> di </w:t></w:r>)" + simple +
      R"(<w:r><w:t xml:space="preserve"> in tabella</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>Altro</w:t></w:r></w:p></w:tc></w:tr></w:tbl></w:body></w:document>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->blocks.size(), 1u);
  auto& table = std::get<DocxTable>(doc->blocks[0]);
  ASSERT_EQ(table.rows.at(0).at(0), "Pagina 1 di 3 in tabella");
  struct Case {
    const char* name;
    std::string cell, other;
    std::vector<std::string_view> in_order;
  };
  // The field's runs as written; its shown text in a run written anew.
  const std::string_view begin = R"(<w:r><w:fldChar w:fldCharType="begin"/></w:r>)",
                         code = R"(<w:instrText xml:space="preserve"> PAGE </w:instrText>)",
                         end = R"(<w:r><w:fldChar w:fldCharType="end"/></w:r>)";
  const Case cases[] = {
      {"untouched", "Pagina 1 di 3 in tabella", "Altro", {field, simple, "> in tabella<"}},
      {"the other cell", "Pagina 1 di 3 in tabella", "Nuovo", {field, simple, ">Nuovo<"}},
      {"its end",
       "Pagina 1 di 3 nella tabella",
       "Altro",
       {R"(<w:tcW w:w="2000" w:type="dxa"/>)", R"(<w:jc w:val="center"/>)", "<w:i/>", ">Pagina <",
        begin, code, ">1<", end, simple, "> nella tabella<"}},
      {"its start",
       "Foglio 1 di 3 in tabella",
       "Altro",
       {"<w:i/>", ">Foglio <", begin, code, ">1<", end, simple}},
      {"the field's own text",
       "Pagina 2 di 3 in tabella",
       "Altro",
       {">Pagina <", begin, code, ">2<", end, simple}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    auto& rows = std::get<DocxTable>(edited.blocks[0]).rows;
    rows[0][0] = c.cell;
    rows[0][1] = c.other;
    const std::string written = write(payload_from_document(edited)).document;
    expect_in_order(written, c.in_order);
    EXPECT_EQ(count(written, "<w:fldChar "), 3u);
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows, rows);
  }
}

// A cell whose text the user changed keeps its comment and its footnote
// mark among its runs: the comment around its words, the mark after them
// (or where the stretch that held them ends), each naming a note the
// package holds.
TEST(DocxKept, CommentsAndNotesInACellStayWhenItsTextChanges) {
  const std::string comments =
      R"(<w:comments xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:comment w:id="4" w:author="A"><w:p><w:r><w:t>da verificare</w:t></w:r></w:p></w:comment></w:comments>)";
  const std::string notes =
      R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:t>Bilancio 2025</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t xml:space="preserve">Ricavi </w:t></w:r><w:commentRangeStart w:id="4"/>)"
      R"(<w:r><w:rPr><w:b/></w:rPr><w:t>212</w:t></w:r><w:commentRangeEnd w:id="4"/><w:r><w:commentReference w:id="4"/></w:r>)"
      R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="2"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> milioni</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>Altro</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/comments.xml", comments},
                                        {"word/footnotes.xml", notes}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).rows.at(0).at(0), "Ricavi 212 milioni");
  const std::string_view start = R"(<w:commentRangeStart w:id="1"/>)",
                         end = R"(<w:commentRangeEnd w:id="1"/>)",
                         mark = R"(<w:footnoteReference w:id="1"/>)";
  const CellEdit cases[] = {
      {"untouched", "Ricavi 212 milioni", {">Ricavi <", start, ">212<", end, mark, "> milioni<"}},
      {"after the mark",
       "Ricavi 212 euro",
       {">Ricavi <", start, "<w:b/>", ">212<", end, mark, "> euro<"}},
      {"before the comment",
       "Costi 212 milioni",
       {">Costi <", start, ">212<", end, mark, "> milioni<"}},
      {"the commented words", "Ricavi 215 milioni", {">Ricavi <", start, ">215<", end, mark}},
      {"a stretch over both", "Ricavi in calo", {">Ricavi <", start, ">in <", end, mark, ">calo<"}},
      {"the commented words removed", "Ricavi", {">Ricavi<", start, end, mark}},
  };
  // Also in a table written anew, a row added.
  for (const bool row_added : {false, true})
    for (const CellEdit& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (row_added ? ", a row added" : ""));
      const auto [edited, w] = write_cell_edit(*doc, c, row_added);
      // One range, one reference, one mark, each naming a note that exists.
      const std::vector<std::string> one = {"1"};
      EXPECT_EQ(named_ids(w.document, "w:commentRangeStart"), one);
      EXPECT_EQ(named_ids(w.document, "w:commentRangeEnd"), one);
      EXPECT_EQ(named_ids(w.document, "w:commentReference"), one);
      EXPECT_EQ(named_ids(w.document, "w:footnoteReference"), one);
      EXPECT_EQ(named_ids(w.parts.at("word/comments.xml"), "w:comment"), one);
      EXPECT_TRUE(has(w.parts.at("word/footnotes.xml"), R"(<w:footnote w:id="1">)"));
      auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows,
                std::get<DocxTable>(edited.blocks[0]).rows);
      EXPECT_EQ(back->comments.size(), 2u);
    }
}

// A footnote's and an endnote's mark inside the stretch of a cell's words
// that the user changed stay at their offsets in the new words (at the
// stretch's end where the new words are shorter), as in a paragraph of the
// body whose runs changed, not all after the new words.
TEST(DocxKept, NoteMarksInACellStayAtTheirOffsetsInAChangedStretch) {
  const std::string notes =
      R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:t>Bilancio 2025</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  const std::string endnote = R"(<w:endnoteReference w:id="1"/>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tr><w:tc><w:p><w:r><w:t xml:space="preserve">Ricavi </w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>212</w:t></w:r>)"
      R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="2"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> e costi </w:t></w:r><w:r><w:t>98</w:t></w:r>)"
      R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr>)" +
      endnote +
      R"(</w:r><w:r><w:t xml:space="preserve"> milioni</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  auto doc =
      parse_docx_bytes(make_zip({{"word/document.xml", body}, {"word/footnotes.xml", notes}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).rows.at(0).at(0),
            "Ricavi 212 e costi 98 milioni");
  const std::string_view footnote = R"(<w:footnoteReference w:id="1"/>)";
  const CellEdit cases[] = {
      {"over the footnote",
       "Ricavi 315 e spese 97 milioni",
       {">Ricavi <", "<w:b/>", ">315<", footnote, "> e spese 97<", endnote, "> milioni<"}},
      {"over both",
       "Ricavi 315 e spese 97 miliardi",
       {">Ricavi <", "<w:b/>", ">315<", footnote, "> e spese 97<", endnote, "> miliardi<"}},
      {"shorter than where they stood",
       "Ricavi in calo",
       {">Ricavi <", ">in <", footnote, ">calo<", endnote, "</w:p>"}},
      {"a character of two bytes at the place",
       "Ricavi 31\u00e8 e spese 97 milioni",
       {">Ricavi <", ">31<", footnote, ">\u00e8 e spese 97<", endnote, "> milioni<"}},
  };
  for (const CellEdit& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [edited, w] = write_cell_edit(*doc, c);
    EXPECT_EQ(count(w.document, "<w:footnoteReference "), 1u);
    EXPECT_EQ(count(w.document, "<w:endnoteReference "), 1u);
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows.at(0).at(0), c.cell);
  }
}

// A cell of several paragraphs whose text the user changed is changed in
// the paragraphs the changed words stood in: the others stay as written,
// and each comment and footnote mark stays, also a comment whose range runs
// from one paragraph into another (each paragraph keeps the marks it held).
TEST(DocxKept, CommentsAndNotesInACellOfParagraphsStayWhenItsTextChanges) {
  const std::string comments =
      R"(<w:comments xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:comment w:id="4" w:author="A"><w:p><w:r><w:t>da verificare</w:t></w:r></w:p></w:comment>)"
      R"(<w:comment w:id="5" w:author="B"><w:p><w:r><w:t>fonte?</w:t></w:r></w:p></w:comment></w:comments>)";
  const std::string notes =
      R"(<w:footnotes xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
      R"(<w:footnote w:id="2"><w:p><w:r><w:t>Bilancio 2025</w:t></w:r></w:p></w:footnote></w:footnotes>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tr><w:tc><w:p><w:pPr><w:jc w:val="center"/></w:pPr><w:r><w:t xml:space="preserve">Ricavi </w:t></w:r><w:commentRangeStart w:id="4"/>)"
      R"(<w:r><w:rPr><w:b/></w:rPr><w:t>212</w:t></w:r><w:commentRangeEnd w:id="4"/><w:r><w:commentReference w:id="4"/></w:r>)"
      R"(<w:r><w:rPr><w:vertAlign w:val="superscript"/></w:rPr><w:footnoteReference w:id="2"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> milioni</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t xml:space="preserve">Margine </w:t></w:r><w:commentRangeStart w:id="5"/><w:r><w:rPr><w:i/></w:rPr><w:t>alto</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>in crescita</w:t></w:r><w:commentRangeEnd w:id="5"/><w:r><w:commentReference w:id="5"/></w:r>)"
      R"(<w:r><w:t xml:space="preserve"> ora</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p><w:r><w:t>Altro</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/comments.xml", comments},
                                        {"word/footnotes.xml", notes}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).rows.at(0).at(0),
            "Ricavi 212 milioni Margine alto in crescita ora");
  const std::string_view start1 = R"(<w:commentRangeStart w:id="1"/>)",
                         end1 = R"(<w:commentRangeEnd w:id="1"/>)",
                         start2 = R"(<w:commentRangeStart w:id="2"/>)",
                         end2 = R"(<w:commentRangeEnd w:id="2"/>)",
                         mark = R"(<w:footnoteReference w:id="1"/>)";
  const CellEdit cases[] = {
      {"the first paragraph",
       "Ricavi 212 euro Margine alto in crescita ora",
       {R"(<w:jc w:val="center"/>)", ">Ricavi <", start1, ">212<", end1, mark, "> euro<",
        "</w:p><w:p>", ">Margine <", start2, "<w:i/>", ">alto<", "</w:p><w:p>", ">in crescita<",
        end2, "> ora<"}},
      {"where a comment starts",
       "Ricavi 212 milioni Margine basso in crescita ora",
       {">Ricavi <", start1, end1, mark, "</w:p><w:p>", ">Margine <", start2, "<w:i/>", ">basso<",
        "</w:p><w:p>", ">in crescita<", end2, "> ora<"}},
      {"where a comment ends",
       "Ricavi 212 milioni Margine alto in calo ora",
       {start1, end1, mark, "</w:p><w:p>", start2, ">alto<", "</w:p><w:p>", ">in calo<", end2,
        "> ora<"}},
      {"over two paragraphs",
       "Ricavi 212 milioni Margine in calo ora",
       {start1, end1, mark, "</w:p><w:p>", ">Margine <", start2, ">in calo<", "</w:p><w:p>", end2,
        ">ora<"}},
  };
  for (const CellEdit& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [edited, w] = write_cell_edit(*doc, c);
    // Each comment one range and one reference, each mark naming a note
    // the package holds.
    const std::vector<std::string> both = {"1", "2"};
    EXPECT_EQ(named_ids(w.document, "w:commentRangeStart"), both) << w.document;
    EXPECT_EQ(named_ids(w.document, "w:commentRangeEnd"), both) << w.document;
    EXPECT_EQ(named_ids(w.document, "w:commentReference"), both) << w.document;
    EXPECT_EQ(named_ids(w.document, "w:footnoteReference"), std::vector<std::string>{"1"});
    EXPECT_EQ(named_ids(w.parts.at("word/comments.xml"), "w:comment"), both);
    EXPECT_EQ(count(w.document, "<w:p>") + count(w.document, "<w:p "), 4u) << w.document;
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows.at(0).at(0), c.cell);
    EXPECT_EQ(back->comments.size(), 3u);
  }
}

// A table nested in a cell stays a table: as read while the cell's text is
// as read, also when the table around it is written anew (a row added, one
// put before it), and with the words that changed written into the nested
// table's cells or the cell's own paragraph, the rest as read.
TEST(DocxKept, TablesNestedInACellStayWhenTheTableChanges) {
  const std::string nested =
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="Nested"/></w:tblPr><w:tr><w:tc><w:p><w:r><w:t>alfa</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:tcPr><w:shd w:val="clear" w:color="auto" w:fill="FCE4D6"/></w:tcPr><w:p><w:r><w:rPr><w:i/></w:rPr><w:t>beta</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid><w:tr><w:tc><w:p><w:r><w:t>Voce</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:tcPr><w:tcW w:w="3000" w:type="dxa"/></w:tcPr>)" +
      nested +
      R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r><w:t>nota</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(<w:tr><w:tc><w:p><w:r><w:t>Costi</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>980</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).rows.at(0).at(1), "alfa beta nota");
  const std::string_view style = R"(<w:tblStyle w:val="Nested"/>)",
                         shading = R"(<w:shd w:val="clear" w:color="auto" w:fill="FCE4D6"/>)",
                         right = R"(<w:jc w:val="right"/>)";
  struct Case {
    const char* name;
    std::string cell;
    int row_at;  // where a row is put: -1 none, else before that row
    std::vector<std::string_view> in_order;
  };
  const Case cases[] = {
      {"a row added", "alfa beta nota", 2, {style, ">alfa<", shading, ">beta<", right, ">nota<"}},
      {"a row put before it",
       "alfa beta nota",
       0,
       {">Prima<", style, ">alfa<", shading, ">beta<", right, ">nota<"}},
      {"a word of the nested table",
       "alfa gamma nota",
       -1,
       {style, ">alfa<", shading, "<w:i/>", ">gamma<", right, ">nota<"}},
      {"a word of the nested table and a row added",
       "alfa gamma nota",
       2,
       {style, ">alfa<", shading, "<w:i/>", ">gamma<", right, ">nota<", ">Nuova<"}},
      {"the cell's own words", "alfa beta note", -1, {style, ">alfa<", ">beta<", right, ">note<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    auto& rows = std::get<DocxTable>(edited.blocks[0]).rows;
    rows[0][1] = c.cell;
    if (c.row_at >= 0) {
      rows.insert(rows.begin() + c.row_at, c.row_at == 0 ? std::vector<std::string>{"Prima", "0"}
                                                         : std::vector<std::string>{"Nuova", "1"});
    }
    const std::string written = write(payload_from_document(edited)).document;
    expect_in_order(written, c.in_order);
    EXPECT_EQ(count(written, "<w:tbl>"), 2u) << written;
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows, rows);
  }
}

// A table written anew (a row added or removed) keeps its own properties and
// grid, its rows' and its cells' properties; a row added takes its cells'
// properties from the row beside it, without opening a merge of its own.
TEST(DocxKept, TableAndCellPropertiesStayWhenTheTableIsWrittenAnew) {
  const std::string head =
      R"(<w:tcPr><w:tcW w:w="4000" w:type="dxa"/><w:shd w:val="clear" w:color="auto" w:fill="1F4E79"/></w:tcPr>)";
  const std::string total =
      R"(<w:tcPr><w:tcW w:w="4000" w:type="dxa"/><w:shd w:val="clear" w:color="auto" w:fill="D9D9D9"/></w:tcPr>)";
  auto cell = [](std::string_view properties, std::string_view text) {
    return "<w:tc>" + std::string(properties) + "<w:p><w:r><w:t>" + std::string(text) +
           "</w:t></w:r></w:p></w:tc>";
  };
  const std::string word = R"(<w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>)";
  const std::string figure =
      R"(<w:tcPr><w:tcW w:w="2000" w:type="dxa"/><w:vAlign w:val="bottom"/></w:tcPr>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tblPr><w:tblStyle w:val="Griglia"/><w:tblW w:w="8500" w:type="dxa"/><w:tblLayout w:type="fixed"/>)"
      R"(<w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0"/></w:tblPr>)"
      R"(<w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="2000"/><w:gridCol w:w="2500"/></w:tblGrid>)"
      R"(<w:tr><w:trPr><w:trHeight w:val="400"/><w:tblHeader/></w:trPr>)" +
      cell(head, "Voce") + cell(head, "Valore") + cell(head, "Nota") + "</w:tr><w:tr>" +
      cell(word, "Ricavi") + cell(figure, "212") +
      cell(
          R"(<w:tcPr><w:tcW w:w="2500" w:type="dxa"/><w:vMerge w:val="restart"/><w:shd w:val="clear" w:color="auto" w:fill="FFF2CC"/></w:tcPr>)",
          "stima") +
      "</w:tr><w:tr>" + cell(word, "Costi") + cell(figure, "98") +
      R"(<w:tc><w:tcPr><w:tcW w:w="2500" w:type="dxa"/><w:vMerge/><w:shd w:val="clear" w:color="auto" w:fill="FFF2CC"/></w:tcPr><w:p/></w:tc>)"
      R"(</w:tr><w:tr><w:trPr><w:cantSplit/></w:trPr>)" +
      cell(total, "Totale") + cell(total, "310") + cell(total, "-") + "</w:tr></w:tbl>");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).merges.size(), 1u);
  const std::string_view kept_frame =
      R"(<w:tblPr><w:tblStyle w:val="Griglia"/><w:tblW w:w="8500" w:type="dxa"/><w:tblLayout w:type="fixed"/>)"
      R"(<w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0"/></w:tblPr>)"
      R"(<w:tblGrid><w:gridCol w:w="4000"/><w:gridCol w:w="2000"/><w:gridCol w:w="2500"/></w:tblGrid>)";
  const std::string_view header_row =
      R"(<w:tr><w:trPr><w:trHeight w:val="400"/><w:tblHeader/></w:trPr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/><w:shd w:val="clear" w:color="auto" w:fill="1F4E79"/></w:tcPr>)";
  struct Case {
    const char* name;
    void (*edit)(DocxTable&);
    std::vector<std::string_view> present, absent;
    size_t header_fills, total_fills, note_fills;
  };
  const Case cases[] = {
      {"a row put before the total takes the row above's",
       [](DocxTable& t) {
         t.rows.insert(t.rows.begin() + 3, {"Nuova", "1", ""});
       },
       {kept_frame, header_row, R"(<w:tr><w:trPr><w:cantSplit/></w:trPr>)",
        R"(<w:tr><w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">Nuova</w:t></w:r></w:p></w:tc>)"
        R"(<w:tc><w:tcPr><w:tcW w:w="2000" w:type="dxa"/><w:vAlign w:val="bottom"/></w:tcPr>)"},
       {"2D2B28"},
       3,
       3,
       3},
      {"a row put below the heading takes the row below's, opening no merge",
       [](DocxTable& t) {
         t.rows.insert(t.rows.begin() + 1, {"Nuova", "1", "a parte"});
         for (auto& m : t.merges) ++m.row;
       },
       {kept_frame, header_row,
        R"(<w:tc><w:tcPr><w:tcW w:w="2500" w:type="dxa"/><w:shd w:val="clear" w:color="auto" w:fill="FFF2CC"/></w:tcPr><w:p><w:r><w:t xml:space="preserve">a parte</w:t></w:r></w:p></w:tc></w:tr>)"},
       {"2D2B28"},
       3,
       3,
       3},
      {"the total's figure over two columns and a row after it",
       [](DocxTable& t) {
         t.rows[3][2] = "";
         t.merges.push_back({3, 1, 1, 2});
         t.rows.push_back({"Nuova", "1", ""});
       },
       {kept_frame,
        R"(<w:tcPr><w:tcW w:w="4000" w:type="dxa"/><w:gridSpan w:val="2"/><w:shd w:val="clear" w:color="auto" w:fill="D9D9D9"/></w:tcPr>)"},
       {"2D2B28", ">-<"},
       3,
       5,
       2},
      {"the total taken away",
       [](DocxTable& t) { t.rows.pop_back(); },
       {kept_frame, header_row},
       {"2D2B28"},
       3,
       0,
       2},
      {"a column added: the grid and the widths ours, the table's style and look kept",
       [](DocxTable& t) {
         for (auto& row : t.rows) row.push_back("x");
       },
       {R"(<w:tblPr><w:tblStyle w:val="Griglia"/><w:tblLook w:val="04A0" w:firstRow="1" w:lastRow="0"/></w:tblPr><w:tblGrid>)",
        R"(<w:tr><w:trPr><w:trHeight w:val="400"/><w:tblHeader/></w:trPr>)"},
       {"2D2B28", R"(w:type="dxa")", "tblLayout", R"(<w:gridCol w:w="4000"/>)"},
       3,
       3,
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    auto& table = std::get<DocxTable>(edited.blocks[0]);
    c.edit(table);
    const std::string written = write(payload_from_document(edited)).document;
    for (std::string_view piece : c.present)
      EXPECT_TRUE(has(written, piece)) << piece << "\n" << written;
    for (std::string_view piece : c.absent) EXPECT_FALSE(has(written, piece)) << piece;
    EXPECT_EQ(count(written, R"(w:fill="1F4E79")"), c.header_fills) << written;
    EXPECT_EQ(count(written, R"(w:fill="D9D9D9")"), c.total_fills) << written;
    EXPECT_EQ(count(written, R"(w:fill="FFF2CC")"), c.note_fills) << written;
    EXPECT_EQ(count(written, R"(<w:vMerge w:val="restart"/>)"), 1u) << written;
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    const auto& read = std::get<DocxTable>(back->blocks.at(0));
    EXPECT_EQ(read.rows, table.rows);
    EXPECT_EQ(read.merges, table.merges);
    EXPECT_TRUE(read.has_header);
  }

  // A row added beside a cell over two columns: each of its cells under it
  // takes its properties, without the span; the row and its cells take no
  // tracked insertion of the row beside it.
  auto spread = parse_docx_bytes(make_zip(
      {{"word/document.xml",
        testing::wrap_body(
            R"(<w:tbl><w:tblPr/><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="2000"/></w:tblGrid><w:tr>)" +
            cell(word, "Voce") + cell(figure, "1") +
            R"(</w:tr><w:tr><w:trPr><w:cantSplit/><w:ins w:id="9" w:author="Anna"/></w:trPr>)"
            R"(<w:tc><w:tcPr><w:gridSpan w:val="2"/>)"
            R"(<w:tcBorders><w:top w:val="double" w:sz="4"/></w:tcBorders><w:cellIns w:id="8" w:author="Anna"/></w:tcPr><w:p><w:r><w:t>Totale 1</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)")}}));
  ASSERT_TRUE(spread.has_value()) << spread.error();
  std::get<DocxTable>(spread->blocks.at(0)).rows.push_back({"Nuova", "2"});
  const std::string written = write(payload_from_document(*spread)).document;
  EXPECT_EQ(
      count(
          written,
          R"(<w:tc><w:tcPr><w:tcBorders><w:top w:val="double" w:sz="4"/></w:tcBorders></w:tcPr>)"),
      2u)
      << written;
  EXPECT_EQ(count(written, R"(w:author="Anna")"), 2u) << written;
  EXPECT_TRUE(has(written, "</w:tr><w:tr><w:trPr><w:cantSplit/></w:trPr><w:tc>")) << written;
  EXPECT_EQ(count(written, "<w:gridSpan"), 1u) << written;

  // The table's and its rows' properties naming a namespace only the file's
  // root or the read table declared keep it declared where they now stand,
  // with its columns as read or changed.
  const std::string w14 = R"(xmlns:w14="http://schemas.microsoft.com/office/word/2010/wordml")";
  const std::string marked_table =
      R"(<w:tblPr><w:tblStyle w:val="Griglia"/><w:tblW w:w="6000" w:type="dxa"/><w:tblLook w:val="04A0" w14:firstRowSpan="1"/></w:tblPr>)"
      R"(<w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)"
      R"(<w:tr><w:trPr><w:cantSplit/><w14:rowMark w14:val="2"/></w:trPr>)" +
      cell(word, "Voce") + cell(figure, "1") + "</w:tr></w:tbl>";
  struct Declared {
    const char* name;
    std::string document;
  };
  const Declared declared[] = {
      {"by the root",
       std::string(kRoot) + "<w:body><w:tbl>" + marked_table + "</w:body></w:document>"},
      {"by the table", testing::wrap_body("<w:tbl " + w14 + ">" + marked_table)},
  };
  struct Edit {
    const char* name;
    void (*edit)(DocxTable&);
    std::string_view properties;
    size_t row_marks;  // a row added takes the properties of the row beside it
  };
  const Edit edits[] = {
      {"a row added",
       [](DocxTable& t) {
         t.rows.push_back({"Nuova", "2"});
       },
       R"(<w:tblW w:w="6000" w:type="dxa"/><w:tblLook w:val="04A0" w14:firstRowSpan="1"/>)", 2},
      {"a column added",
       [](DocxTable& t) {
         for (auto& row : t.rows) row.push_back("x");
       },
       R"(<w:tblStyle w:val="Griglia"/><w:tblLook w:val="04A0" w14:firstRowSpan="1"/>)", 1},
  };
  for (const Declared& d : declared) {
    auto marked = parse_docx_bytes(make_zip({{"word/document.xml", d.document}}));
    ASSERT_TRUE(marked.has_value()) << marked.error();
    for (const Edit& e : edits) {
      SCOPED_TRACE(std::string(d.name) + ", " + e.name);
      DocxDocument edited = *marked;
      e.edit(std::get<DocxTable>(edited.blocks.at(0)));
      const std::string text = write(payload_from_document(edited)).document;
      EXPECT_TRUE(has(text, e.properties)) << text;
      EXPECT_EQ(count(text, R"(<w14:rowMark w14:val="2"/>)"), e.row_marks) << text;
      EXPECT_EQ(prefixes_left_undeclared(text), std::vector<std::string>{}) << text;
      auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
      ASSERT_TRUE(back.has_value()) << back.error();
      EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows,
                std::get<DocxTable>(edited.blocks.at(0)).rows);
    }
  }
}

// A table written anew (a row added or removed) keeps what its cells held:
// a cell whose text is unchanged keeps its paragraphs with their properties
// and runs; one whose text changed keeps the paragraphs whose words did not
// change, and its first paragraph's and run's format around new words.
TEST(DocxKept, CellsKeepTheirParagraphsWhenTheTableIsWrittenAnew) {
  const std::string bold = R"(<w:pPr><w:spacing w:after="0"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>)";
  const std::string listed =
      R"(<w:pPr><w:pStyle w:val="ListBullet"/><w:numPr><w:ilvl w:val="0"/><w:numId w:val="7"/></w:numPr></w:pPr>)";
  const std::string body = testing::wrap_body(
      R"(<w:tbl><w:tblGrid><w:gridCol w:w="3000"/><w:gridCol w:w="3000"/></w:tblGrid>)"
      R"(<w:tr><w:tc><w:p><w:r><w:t>Voce</w:t></w:r></w:p></w:tc><w:tc><w:p>)" +
      bold + R"(<w:t>Ricavi netti</w:t></w:r></w:p><w:p>)" + listed +
      R"(<w:r><w:t>in crescita</w:t></w:r></w:p></w:tc></w:tr>)"
      R"(<w:tr><w:tc><w:p><w:r><w:t>Costi</w:t></w:r></w:p></w:tc><w:tc><w:p><w:pPr><w:jc w:val="right"/></w:pPr>)"
      R"(<w:r><w:rPr><w:i/></w:rPr><w:t>980</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)");
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(std::get<DocxTable>(doc->blocks.at(0)).rows.at(0).at(1), "Ricavi netti in crescita");
  const std::string_view right = R"(<w:jc w:val="right"/>)", numbered = R"(<w:numId w:val="7"/>)",
                         spacing = R"(<w:spacing w:after="0"/>)";
  struct Case {
    const char* name;
    std::string cell, figure;
    int row_at;  // where a row is put: -1 one removed, else before that row
    std::vector<std::string_view> in_order;
  };
  const Case cases[] = {
      {"a row added",
       "Ricavi netti in crescita",
       "980",
       2,
       {spacing, "<w:b/>", ">Ricavi netti<", numbered, ">in crescita<", right, "<w:i/>", ">980<",
        ">Nuova<"}},
      {"a row put before it",
       "Ricavi netti in crescita",
       "980",
       0,
       {">Prima<", spacing, "<w:b/>", ">Ricavi netti<", numbered, ">in crescita<", right, "<w:i/>",
        ">980<"}},
      {"its list paragraph's words and a row added",
       "Ricavi netti in calo",
       "980",
       2,
       {spacing, "<w:b/>", ">Ricavi netti<", numbered, ">in calo<", right, ">980<", ">Nuova<"}},
      {"its list paragraph's words and a row put before it",
       "Ricavi netti in calo",
       "980",
       0,
       {">Prima<", ">0<", spacing, "<w:b/>", ">Ricavi netti<", numbered, ">in calo<", right,
        ">980<"}},
      {"its bold paragraph's words and a row added",
       "Ricavi lordi in crescita",
       "980",
       2,
       {spacing, "<w:b/>", ">Ricavi lordi<", numbered, ">in crescita<", right, ">980<"}},
      {"a figure of one paragraph and a row added",
       "Ricavi netti in crescita",
       "1.020",
       2,
       {numbered, ">in crescita<", right, "<w:i/>", ">1.020<", ">Nuova<"}},
      {"the first row removed", "", "980", -1, {right, "<w:i/>", ">980<"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    auto& rows = std::get<DocxTable>(edited.blocks[0]).rows;
    rows[0][1] = c.cell;
    rows[1][1] = c.figure;
    if (c.row_at < 0) {
      rows.erase(rows.begin());
    } else {
      rows.insert(rows.begin() + c.row_at, c.row_at == 0 ? std::vector<std::string>{"Prima", "0"}
                                                         : std::vector<std::string>{"Nuova", "1"});
    }
    const std::string written = write(payload_from_document(edited)).document;
    expect_in_order(written, c.in_order);
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(std::get<DocxTable>(back->blocks.at(0)).rows, rows);
  }
  // A cell's paragraphs naming a namespace only the file's root declared
  // (Word's paragraph ids) keep it declared where they now stand.
  const std::string ids_body =
      std::string(kRoot) +
      R"(<w:body><w:tbl><w:tblPr><w:tblStyle w:val="Griglia"/></w:tblPr><w:tr><w:tc><w:p w14:paraId="1A2B3C4D" w14:textId="77777777"><w:r><w:t>Voce</w:t></w:r></w:p></w:tc>)"
      R"(<w:tc><w:p w14:paraId="2B3C4D5E" w14:textId="77777777"><w:r><w:t>980</w:t></w:r></w:p></w:tc></w:tr></w:tbl>)"
      R"(<w:p><w:r><w:t>Fine</w:t></w:r></w:p></w:body></w:document>)";
  auto with_ids = parse_docx_bytes(make_zip({{"word/document.xml", ids_body}}));
  ASSERT_TRUE(with_ids.has_value()) << with_ids.error();
  std::get<DocxTable>(with_ids->blocks.at(0)).rows.push_back({"Nuova", "1"});
  const std::string written = write(payload_from_document(*with_ids)).document;
  EXPECT_TRUE(has(written, R"(w14:paraId="2B3C4D5E")")) << written;
  EXPECT_EQ(prefixes_left_undeclared(written), std::vector<std::string>{}) << written;
}

// A run that holds text and a drawing (a text box, a picture, a VML shape)
// keeps the drawing where it stood among its words, untouched and with
// the words edited.
TEST(DocxKept, DrawingsInARunOfTextStay) {
  const std::string box =
      R"(<w:drawing><wp:anchor behindDoc="0"><wp:extent cx="1714500" cy="457200"/><wp:docPr id="5" name="Riquadro"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
      R"(<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>Nel riquadro</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp>)"
      R"(</a:graphicData></a:graphic></wp:anchor></w:drawing>)";
  const std::string picture =
      R"(<w:drawing><wp:inline><wp:extent cx="952500" cy="714375"/><wp:docPr id="6" name="Foto"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing>)";
  const std::string shape =
      R"(<w:pict><v:rect style="width:60pt;height:20pt"><v:textbox><w:txbxContent><w:p><w:r><w:t>Nel rettangolo</w:t></w:r></w:p>)"
      R"(</w:txbxContent></v:textbox></v:rect></w:pict>)";
  const std::string root =
      std::string(kRoot).substr(0, kRoot.size() - 1) +
      R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml">)";
  struct Case {
    const char* name;
    std::string drawing;
    std::string_view inside;  // what only the drawing holds
  };
  const Case cases[] = {
      {"a text box", box, "<w:txbxContent>"},
      {"a picture", picture, R"(<a:blip r:embed=")"},
      {"a VML shape", shape, "<v:textbox>"},
  };
  // Also inside a tracked insertion or deletion, which keeps the drawing.
  for (const Case& c : cases)
    for (const std::string change : {"", "ins", "del"}) {
      SCOPED_TRACE(std::string(c.name) + " " + change);
      const std::string text = change == "del" ? "w:delText" : "w:t";
      const std::string open =
          change.empty()
              ? ""
              : "<w:" + change + R"( w:id="7" w:author="R" w:date="2026-01-02T00:00:00Z">)";
      const std::string body = root + "<w:body><w:p>" + open + "<w:r><w:rPr><w:i/></w:rPr><" +
                               text + R"( xml:space="preserve">Prima </)" + text + ">" + c.drawing +
                               "<" + text + ">dopo</" + text + ">" + "</w:r>" +
                               (change.empty() ? "" : "</w:" + change + ">") +
                               "</w:p></w:body></w:document>";
      auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                            {"word/_rels/document.xml.rels", std::string(kRels)},
                                            {"word/media/image1.png", tiny_png()}}));
      ASSERT_TRUE(doc.has_value()) << doc.error();
      // The paragraph that holds the run (a box's own paragraph comes first).
      auto holder = [](DocxDocument& d) {
        DocxParagraph* p = nth<DocxParagraph>(d.blocks, 0);
        return p && p->runs.size() == 1 ? nth<DocxParagraph>(d.blocks, 1) : p;
      };
      ASSERT_NE(holder(*doc), nullptr);
      std::string shown;
      for (const DocxRun& run : holder(*doc)->runs) shown += run.text;
      EXPECT_EQ(shown, "Prima dopo");
      for (const char* edit : {"", "Adesso "}) {
        DocxDocument edited = *doc;
        if (*edit) holder(edited)->runs.front().text = edit;
        const std::string written = write(payload_from_document(edited)).document;
        const std::string first = *edit ? edit : "Prima ";
        const size_t before = written.find(">" + first + "<"), drawing = written.find(c.inside),
                     after = written.find(">dopo<");
        ASSERT_NE(drawing, std::string::npos) << written;
        EXPECT_LT(before, drawing) << written;
        EXPECT_LT(drawing, after) << written;
        EXPECT_EQ(count(written, c.inside), 1u) << written;
        EXPECT_EQ(count(written, ">dopo<"), 1u) << written;
        EXPECT_EQ(count(written, "<w:i/>"), 3u) << "the run's format on each piece\n" << written;
        if (change.empty()) continue;
        // The drawing stays inside a change of its kind.
        const size_t opened = written.rfind("<w:" + change + " ", drawing);
        ASSERT_NE(opened, std::string::npos) << written;
        EXPECT_GT(written.find("</w:" + change + ">", opened), drawing) << written;
      }
    }
}

// A header holding a text box, a shape and a field, its text edited: each
// changed line changes in the paragraph that shows it, the rest of the part
// as written; lines that no longer match the part's one for one are written
// our way.
TEST(DocxKept, HeaderDrawingsStayWhenItsTextChanges) {
  const std::string box =
      R"(<w:r><mc:AlternateContent><mc:Choice Requires="wps"><w:drawing><wp:anchor behindDoc="0"><wp:extent cx="1714500" cy="457200"/>)"
      R"(<wp:docPr id="5" name="Riquadro"/><a:graphic><a:graphicData uri="http://schemas.microsoft.com/office/word/2010/wordprocessingShape">)"
      R"(<wps:wsp><wps:txbx><w:txbxContent><w:p><w:r><w:t>Nel riquadro</w:t></w:r></w:p></w:txbxContent></wps:txbx></wps:wsp>)"
      R"(</a:graphicData></a:graphic></wp:anchor></w:drawing></mc:Choice><mc:Fallback><w:pict><v:rect><v:textbox><w:txbxContent>)"
      R"(<w:p><w:r><w:t>Nel riquadro</w:t></w:r></w:p></w:txbxContent></v:textbox></v:rect></w:pict></mc:Fallback></mc:AlternateContent></w:r>)";
  const std::string header_part =
      R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006")"
      R"( xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main")"
      R"( xmlns:wps="http://schemas.microsoft.com/office/word/2010/wordprocessingShape" xmlns:v="urn:schemas-microsoft-com:vml">)"
      R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Relazione </w:t></w:r>)" +
      box + R"(<w:r><w:t>annuale</w:t></w:r></w:p>)" +
      R"(<w:p><w:fldSimple w:instr=" PAGE "><w:r><w:t>1</w:t></w:r></w:fldSimple></w:p></w:hdr>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/></w:sectPr></w:body></w:document>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/_rels/document.xml.rels", std::string(kRels)},
                                        {"word/header1.xml", header_part}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  // The box's text in each of its forms, then the line that holds it.
  ASSERT_EQ(doc->header_text, "Nel riquadro\nNel riquadro\nRelazione annuale");
  EXPECT_EQ(write(payload_from_document(*doc)).parts.at("word/header1.xml"), header_part);
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> replaced;  // in the part as written
    std::string read_back = {};                                 // when not `text`
  };
  const Case cases[] = {
      {"the holder's text",
       "Nel riquadro\nNel riquadro\nRelazione trimestrale",
       {{"<w:t>annuale</w:t>", R"(<w:t xml:space="preserve">trimestrale</w:t>)"}}},
      {"its first run's start",
       "Nel riquadro\nNel riquadro\nBilancio annuale",
       {{R"(<w:t xml:space="preserve">Relazione </w:t>)",
         R"(<w:t xml:space="preserve">Bilancio </w:t>)"}}},
      {"the box's text in both forms",
       "Nel box\nNel box\nRelazione annuale",
       {{"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"},
        {"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"}}},
      // One form edited: the other is a copy of the same line.
      {"the box's text in its drawing",
       "Nel box\nNel riquadro\nRelazione annuale",
       {{"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"},
        {"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"}},
       "Nel box\nNel box\nRelazione annuale"},
      {"the box's text in its fallback",
       "Nel riquadro\nNel box\nRelazione annuale",
       {{"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"},
        {"<w:t>Nel riquadro</w:t>", R"(<w:t xml:space="preserve">Nel box</w:t>)"}},
       "Nel box\nNel box\nRelazione annuale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    edited.header_text = c.text;
    std::string expected = header_part;
    for (const auto& [from, to] : c.replaced)
      expected.replace(expected.find(from), from.size(), to);
    const Written w = write(payload_from_document(edited));
    EXPECT_EQ(w.parts.at("word/header1.xml"), expected);
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->header_text, c.read_back.empty() ? c.text : c.read_back);
  }
  // A line added: the header is ours, with the text as given.
  DocxDocument added = *doc;
  added.header_text += "\nRiga nuova";
  const std::string ours = write(payload_from_document(added)).parts.at("word/header1.xml");
  EXPECT_TRUE(has(ours, ">Riga nuova<"));
  EXPECT_FALSE(has(ours, "<w:txbxContent>"));
}

// A header or footer line of several runs, its words edited: the changed
// words go into the run where the change is, cut where a picture or a
// bookmark stands among them as far into them as it stood; every other
// run, format and drawing stays as written. A tab among the runs is a
// character of the line (a tab stop of the paragraph is none).
TEST(DocxKept, HeaderAndFooterLinesKeepEachRunWhenTheirWordsChange) {
  // The main document's namespaces, on the header's and the footer's root.
  const std::string_view namespaces = kRoot.substr(std::string_view("<w:document").size());
  const std::string picture =
      R"(<w:r><w:drawing><wp:inline><wp:extent cx="952500" cy="714375"/><wp:docPr id="6" name="Logo"/>)"
      R"(<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/picture">)"
      R"(<pic:pic><pic:blipFill><a:blip r:embed="rIdLogo"/></pic:blipFill></pic:pic></a:graphicData></a:graphic>)"
      R"(</wp:inline></w:drawing></w:r>)";
  const std::string footer_part =
      "<w:ftr" + std::string(namespaces) +
      R"(<w:p><w:pPr><w:jc w:val="center"/></w:pPr>)"
      R"(<w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Pagina </w:t></w:r>)"
      R"(<w:r><w:rPr><w:i/></w:rPr><w:t>1</w:t></w:r><w:r><w:t xml:space="preserve"> di </w:t></w:r>)"
      R"(<w:r><w:rPr><w:i/></w:rPr><w:t>3</w:t></w:r><w:r><w:t xml:space="preserve"> — </w:t></w:r>)"
      R"(<w:r><w:rPr><w:color w:val="C00000"/></w:rPr><w:t>Bozza</w:t></w:r></w:p></w:ftr>)";
  const std::string header_part =
      "<w:hdr" + std::string(namespaces) +
      R"(<w:p><w:r><w:rPr><w:b/></w:rPr><w:t xml:space="preserve">Ricavi 212</w:t></w:r>)" +
      picture +
      R"(<w:r><w:rPr><w:i/></w:rPr><w:t xml:space="preserve"> milioni</w:t></w:r></w:p>)"
      R"(<w:p><w:r><w:t>Voce 12</w:t></w:r><w:bookmarkStart w:id="3" w:name="qui"/><w:bookmarkEnd w:id="3"/>)"
      R"(<w:r><w:t>34 fine</w:t></w:r></w:p>)"
      R"(<w:p><w:pPr><w:tabs><w:tab w:val="right" w:pos="9000"/></w:tabs></w:pPr><w:r><w:t>Studio Rossi</w:t></w:r>)"
      R"(<w:r><w:rPr><w:i/></w:rPr><w:tab/><w:t>Riservato</w:t></w:r></w:p></w:hdr>)";
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rIdH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)"
      R"(<Relationship Id="rIdF1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footer" Target="footer1.xml"/>)"
      R"(</Relationships>)";
  const std::string header_rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rIdLogo" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/image" Target="media/image1.png"/>)"
      R"(</Relationships>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/>)"
      R"(<w:footerReference w:type="default" r:id="rIdF1"/></w:sectPr></w:body></w:document>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/_rels/document.xml.rels", rels},
                                        {"word/header1.xml", header_part},
                                        {"word/_rels/header1.xml.rels", header_rels},
                                        {"word/footer1.xml", footer_part},
                                        {"word/media/image1.png", tiny_png()}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->footer_text, "Pagina 1 di 3 — Bozza");
  ASSERT_EQ(doc->header_text, "Ricavi 212 milioni\nVoce 1234 fine\nStudio Rossi\tRiservato");
  struct Case {
    const char* name;
    bool footer;
    std::string text;
    std::vector<std::pair<std::string, std::string>> replaced;  // in the part as written
  };
  const Case cases[] = {
      {"the last run's word",
       true,
       "Pagina 1 di 3 — Definitiva",
       {{"<w:t>Bozza</w:t>", R"(<w:t xml:space="preserve">Definitiva</w:t>)"}}},
      {"the first run's word",
       true,
       "Foglio 1 di 3 — Bozza",
       {{R"(<w:t xml:space="preserve">Pagina </w:t>)",
         R"(<w:t xml:space="preserve">Foglio </w:t>)"}}},
      {"a word between runs of other formats",
       true,
       "Pagina 1 su 3 — Bozza",
       {{R"(<w:t xml:space="preserve"> di </w:t>)", R"(<w:t xml:space="preserve"> su </w:t>)"}}},
      {"a number in its own run",
       true,
       "Pagina 2 di 3 — Bozza",
       {{"<w:t>1</w:t>", R"(<w:t xml:space="preserve">2</w:t>)"}}},
      {"a stretch over the picture",
       false,
       "Ricavi 315 miliardi\nVoce 1234 fine\nStudio Rossi\tRiservato",
       {{R"(<w:t xml:space="preserve">Ricavi 212</w:t>)",
         R"(<w:t xml:space="preserve">Ricavi 315</w:t>)"},
        {R"(<w:t xml:space="preserve"> milioni</w:t>)",
         R"(<w:t xml:space="preserve"> miliardi</w:t>)"}}},
      {"the words after the picture",
       false,
       "Ricavi 212 miliardi\nVoce 1234 fine\nStudio Rossi\tRiservato",
       {{R"(<w:t xml:space="preserve"> milioni</w:t>)",
         R"(<w:t xml:space="preserve"> miliardi</w:t>)"}}},
      {"a stretch over a bookmark",
       false,
       "Ricavi 212 milioni\nVoce 9876 fine\nStudio Rossi\tRiservato",
       {{"<w:t>Voce 12</w:t>", R"(<w:t xml:space="preserve">Voce 98</w:t>)"},
        {"<w:t>34 fine</w:t>", R"(<w:t xml:space="preserve">76 fine</w:t>)"}}},
      {"the words after a tab",
       false,
       "Ricavi 212 milioni\nVoce 1234 fine\nStudio Rossi\tPubblico",
       {{"<w:t>Riservato</w:t>", R"(<w:t xml:space="preserve">Pubblico</w:t>)"}}},
      {"a tab given other words",
       false,
       "Ricavi 212 milioni\nVoce 1234 fine\nStudio Rossi - Riservato",
       {{"<w:tab/><w:t>", R"(<w:t xml:space="preserve"> - </w:t><w:t>)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    (c.footer ? edited.footer_text : edited.header_text) = c.text;
    std::string expected = c.footer ? footer_part : header_part;
    for (const auto& [from, to] : c.replaced) {
      const size_t at = expected.find(from);
      ASSERT_NE(at, std::string::npos) << from;
      expected.replace(at, from.size(), to);
    }
    const Written w = write(payload_from_document(edited));
    EXPECT_EQ(w.parts.at(c.footer ? "word/footer1.xml" : "word/header1.xml"), expected);
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(c.footer ? back->footer_text : back->header_text, c.text);
  }
}

// A line break in a header line is a character of its words, as a tab is:
// the line's words edited around it stay in its runs, the break where it
// stood; a text whose breaks no longer fall one for one is written ours.
TEST(DocxKept, HeaderLinesWithLineBreaksAreEditedInPlace) {
  const std::string_view namespaces = kRoot.substr(std::string_view("<w:document").size());
  const std::string header_part =
      "<w:hdr" + std::string(namespaces) +
      R"(<w:p><w:pPr><w:jc w:val="right"/></w:pPr><w:r><w:rPr><w:b/></w:rPr><w:t>Studio Rossi</w:t><w:br/>)"
      R"(<w:t>Via Roma 1</w:t></w:r></w:p><w:p><w:r><w:rPr><w:i/></w:rPr><w:t>Riservato</w:t></w:r></w:p></w:hdr>)";
  const std::string rels =
      R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
      R"(<Relationship Id="rIdH1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/header" Target="header1.xml"/>)"
      R"(</Relationships>)";
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/>)"
      R"(</w:sectPr></w:body></w:document>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/_rels/document.xml.rels", rels},
                                        {"word/header1.xml", header_part}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->header_text, "Studio Rossi\nVia Roma 1\nRiservato");
  struct Case {
    const char* name;
    std::string text;
    // In the part as written; none: the header is ours.
    std::vector<std::pair<std::string, std::string>> replaced;
  };
  const Case cases[] = {
      {"the words after the break",
       "Studio Rossi\nVia Roma 12\nRiservato",
       {{"<w:t>Via Roma 1</w:t>", R"(<w:t xml:space="preserve">Via Roma 12</w:t>)"}}},
      {"the words before the break",
       "Studio Bianchi\nVia Roma 1\nRiservato",
       {{"<w:t>Studio Rossi</w:t>", R"(<w:t xml:space="preserve">Studio Bianchi</w:t>)"}}},
      {"the line after it",
       "Studio Rossi\nVia Roma 1\nPubblico",
       {{"<w:t>Riservato</w:t>", R"(<w:t xml:space="preserve">Pubblico</w:t>)"}}},
      {"a stretch over the break",
       "Studio Rosa\nVia Bari 1\nRiservato",
       {{"<w:t>Studio Rossi</w:t><w:br/>",
         R"(<w:t xml:space="preserve">Studio Rosa</w:t><w:br/><w:t xml:space="preserve">Via Bari</w:t>)"},
        {"<w:t>Via Roma 1</w:t>", R"(<w:t xml:space="preserve"> 1</w:t>)"}}},
      {"the break taken away", "Studio Rossi, Via Roma 1\nRiservato", {}},
      {"a line added", "Studio Rossi\nVia Roma 1\nRiservato\nCopia", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocxDocument edited = *doc;
    edited.header_text = c.text;
    const Written w = write(payload_from_document(edited));
    const std::string& part = w.parts.at("word/header1.xml");
    if (c.replaced.empty()) {
      EXPECT_FALSE(has(part, R"(<w:jc w:val="right"/>)")) << part;
    } else {
      std::string expected = header_part;
      for (const auto& [from, to] : c.replaced) {
        const size_t at = expected.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        expected.replace(at, from.size(), to);
      }
      EXPECT_EQ(part, expected);
    }
    auto back = parse_docx_bytes(build_docx_bytes(payload_from_document(edited)).value_or(""));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->header_text, c.text);
  }
}

// An empty paragraph is a line of the document: read into the body as a
// paragraph of no runs, into a header's text as an empty line between lines
// of text, and kept in a cell by keeping the table as written; a save puts
// each back where it stood, untouched or after an edit elsewhere, and a
// document made here with empty lines reads back with them.
TEST(DocxKept, EmptyParagraphsKeepTheirLines) {
  const std::string body =
      std::string(kRoot) +
      R"(<w:body><w:p><w:r><w:t>Uno</w:t></w:r></w:p><w:p/><w:p><w:pPr><w:spacing w:after="0"/></w:pPr></w:p>)"
      R"(<w:p><w:r><w:t>Due</w:t></w:r></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>a</w:t></w:r></w:p><w:p/></w:tc></w:tr></w:tbl>)"
      R"(<w:sectPr><w:headerReference w:type="default" r:id="rIdH1"/></w:sectPr></w:body></w:document>)";
  const std::string header_part =
      R"(<w:hdr xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:p/>)"
      R"(<w:p><w:r><w:t>Riga uno</w:t></w:r></w:p><w:p/><w:p><w:r><w:t>Riga tre</w:t></w:r></w:p><w:p/></w:hdr>)";
  auto doc = parse_docx_bytes(make_zip({{"word/document.xml", body},
                                        {"word/_rels/document.xml.rels", std::string(kRels)},
                                        {"word/header1.xml", header_part}}));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->blocks.size(), 5u);
  for (size_t b : {1u, 2u}) EXPECT_TRUE(std::get<DocxParagraph>(doc->blocks[b]).runs.empty()) << b;
  EXPECT_EQ(doc->header_text, "Riga uno\n\nRiga tre");
  auto lines_kept = [](const std::string& document, std::string_view last) {
    const size_t first = document.find(">Uno<"),
                 spacing = document.find("<w:spacing w:after=\"0\"/>");
    const size_t end = document.find(last);
    EXPECT_LT(first, spacing);
    EXPECT_LT(spacing, end);
    // Between them: the empty paragraph, then the one of its own properties.
    const std::string between = document.substr(first, end - first);
    EXPECT_EQ(count(between, "<w:p>"), 3u) << between;
    EXPECT_EQ(count(document, "<w:p/>"), 1u) << "the cell's";
  };
  const Written w = write(payload_from_document(*doc));
  lines_kept(w.document, ">Due<");
  EXPECT_EQ(w.parts.at("word/header1.xml"), header_part);
  // A model read when empty lines were left out keeps the part as well.
  DocxDocument earlier = *doc;
  earlier.header_text = "Riga uno\nRiga tre";
  EXPECT_EQ(write(payload_from_document(earlier)).parts.at("word/header1.xml"), header_part);
  DocxDocument edited = *doc;
  std::get<DocxParagraph>(edited.blocks[3]).runs[0].text = "Tre";
  edited.header_text = "Riga uno\n\nRiga 3";
  const Written e = write(payload_from_document(edited));
  lines_kept(e.document, ">Tre<");
  std::string header_edited = header_part;
  header_edited.replace(header_edited.find("<w:t>Riga tre</w:t>"), 19,
                        R"(<w:t xml:space="preserve">Riga 3</w:t>)");
  EXPECT_EQ(e.parts.at("word/header1.xml"), header_edited);

  // Made here: the empty lines read back, and the same parts are written.
  DocxExportPayload made;
  made.header_text = "Sopra\n\nSotto";
  made.blocks = {para("normal", {text_run("Prima")}), para("normal", {}),
                 para("normal", {text_run("Dopo")})};
  const Written ours = write(made);
  auto back = parse_docx_bytes(build_docx_bytes(made).value_or(""));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->blocks.size(), 3u);
  EXPECT_EQ(back->header_text, made.header_text);
  const Written again = write(payload_from_document(*back));
  EXPECT_EQ(again.document, ours.document);
  EXPECT_EQ(again.parts.at("word/header1.xml"), ours.parts.at("word/header1.xml"));
}

}  // namespace
}  // namespace tavro::docx
