// A document read in one word-processing format and written in the other
// keeps what both formats can say: each section's columns on that section.
#include <gtest/gtest.h>

#include <map>

#include "core/docx/docx.h"
#include "core/odt/odt.h"
#include "core/util/zip.h"
#include "test_support.h"

namespace tavro::docx {

using document::DocxDocument;
using document::DocxParagraph;
using document::payload_from_document;

namespace {

using testing::make_zip;

size_t count(std::string_view text, std::string_view piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1))
    ++n;
  return n;
}

std::map<std::string, std::string> entries(std::string_view package) {
  std::map<std::string, std::string> out;
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive.has_value());
  if (!archive) return out;
  for (size_t i = 0; i < archive->size(); ++i)
    out[archive->entry(i).name] = archive->read(i).value_or("");
  return out;
}

std::string section_break(std::string_view cols) {
  return R"(<w:pPr><w:sectPr><w:type w:val="continuous"/><w:pgSz w:w="11906" w:h="16838"/>)"
         R"(<w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="708" w:footer="708" w:gutter="0"/>)" +
         std::string(cols) + "</w:sectPr></w:pPr>";
}

// One column, a continuous section of two, one column again; `last_cols`
// the last section's columns.
std::string sectioned_docx(std::string_view last_cols) {
  return make_zip(
      {{"word/document.xml",
        testing::wrap_body(
            "<w:p>" + section_break("") + "<w:r><w:t>Prima</w:t></w:r></w:p>" +
            "<w:p><w:r><w:t>Sinistra</w:t></w:r></w:p>" + "<w:p>" +
            section_break(R"(<w:cols w:num="2" w:space="720"/>)") +
            "<w:r><w:t>Destra</w:t></w:r></w:p>" + "<w:p><w:r><w:t>Dopo</w:t></w:r></w:p>" +
            R"(<w:sectPr><w:type w:val="continuous"/><w:pgSz w:w="11906" w:h="16838"/>)" +
            std::string(last_cols) + "</w:sectPr>")}});
}

// The text between the first two places of `a` and `b`.
std::string between(const std::string& text, std::string_view a, std::string_view b) {
  const size_t from = text.find(a);
  const size_t to = from == std::string::npos ? std::string::npos : text.find(b, from);
  return to == std::string::npos ? std::string() : text.substr(from, to - from);
}

TEST(WordCrossing, ASectionsColumnsCrossAsThatSections) {
  auto doc = parse_docx_bytes(sectioned_docx(""));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  ASSERT_EQ(doc->blocks.size(), 4u);
  EXPECT_EQ(std::get<DocxParagraph>(doc->blocks[0]).section_columns, 1u);
  EXPECT_EQ(std::get<DocxParagraph>(doc->blocks[2]).section_columns, 2u);
  EXPECT_FALSE(std::get<DocxParagraph>(doc->blocks[3]).section_columns);
  EXPECT_EQ(doc->page_setup.columns, 1u);

  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value()) << odt.error();
  auto parts = entries(*odt);
  const std::string& content = parts["content.xml"];
  // A section each, as LibreOffice converts them; two columns on the second.
  ASSERT_EQ(count(content, "<text:section "), 3u) << content;
  const std::string section =
      between(content, R"(<text:section text:style-name="Sect2")", "</text:section>");
  EXPECT_NE(section.find("Sinistra"), std::string::npos) << content;
  EXPECT_NE(section.find("Destra"), std::string::npos) << content;
  EXPECT_EQ(section.find("Prima"), std::string::npos) << content;
  EXPECT_GT(content.find("Dopo"), content.find("Destra"));
  EXPECT_NE(
      content.find(
          R"(<style:style style:name="Sect2" style:family="section"><style:section-properties><style:columns fo:column-count="2")"),
      std::string::npos)
      << content;
  EXPECT_EQ(count(content, R"(fo:column-count="1")"), 2u);
  EXPECT_EQ(parts["styles.xml"].find("style:columns"), std::string::npos)
      << "the page has one column";

  // Read back, the ODT's sections are written as they stand, not twice.
  auto back = odf::parse_odt_bytes(*odt, "s.odt");
  ASSERT_TRUE(back.has_value()) << back.error();
  auto again = odf::build_odt_bytes(payload_from_document(*back));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(count(entries(*again)["content.xml"], "<text:section "), 3u);

  // And into a DOCX: continuous section breaks, two columns on the section.
  ASSERT_EQ(back->blocks.size(), 4u);
  EXPECT_EQ(std::get<DocxParagraph>(back->blocks[0]).section_columns, 1u);
  EXPECT_EQ(std::get<DocxParagraph>(back->blocks[2]).section_columns, 2u);
  auto docx = build_docx_bytes(payload_from_document(*back));
  ASSERT_TRUE(docx.has_value()) << docx.error();
  const std::string document = entries(*docx)["word/document.xml"];
  // The last section's break is the body's own, none on its last paragraph.
  EXPECT_EQ(count(document, "<w:sectPr>"), 3u) << document;
  EXPECT_EQ(count(document, R"(<w:type w:val="continuous"/>)"), 3u) << document;
  EXPECT_EQ(document.find("<w:sectPr>", document.find("Dopo")), document.rfind("<w:sectPr>"));
  EXPECT_EQ(count(document, R"(<w:cols w:num="2")"), 1u) << document;
  // The second section's break stands on its last paragraph, before the third.
  const std::string second = between(document, "Sinistra", "Dopo");
  EXPECT_NE(second.find(R"(<w:cols w:num="2")"), std::string::npos) << document;
  auto docx_back = parse_docx_bytes(*docx);
  ASSERT_TRUE(docx_back.has_value());
  EXPECT_EQ(std::get<DocxParagraph>(docx_back->blocks[2]).section_columns, 2u);
  EXPECT_EQ(docx_back->page_setup.columns, 1u);
}

TEST(WordCrossing, TheLastSectionsColumnsStayOnTheLastSection) {
  auto doc = parse_docx_bytes(sectioned_docx(R"(<w:cols w:num="3" w:space="720"/>)"));
  ASSERT_TRUE(doc.has_value()) << doc.error();
  EXPECT_EQ(doc->page_setup.columns, 3u);
  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  auto parts = entries(*odt);
  const std::string& content = parts["content.xml"];
  EXPECT_EQ(count(content, "<text:section "), 3u) << content;
  EXPECT_NE(between(content, R"(text:name="Section3")", "</text:section>").find("Dopo"),
            std::string::npos)
      << content;
  EXPECT_NE(content.find(R"(fo:column-count="3")"), std::string::npos);
  EXPECT_EQ(parts["styles.xml"].find("style:columns"), std::string::npos) << parts["styles.xml"];
}

TEST(WordCrossing, ADocumentOfOneSectionKeepsItsPageColumns) {
  // No section ends inside the body: the page itself has the columns, as before.
  auto doc = parse_docx_bytes(make_zip(
      {{"word/document.xml",
        testing::wrap_body(
            R"(<w:p><w:r><w:t>Testo</w:t></w:r></w:p><w:sectPr><w:cols w:num="2"/></w:sectPr>)")}}));
  ASSERT_TRUE(doc.has_value());
  auto odt = odf::build_odt_bytes(payload_from_document(*doc));
  ASSERT_TRUE(odt.has_value());
  auto parts = entries(*odt);
  EXPECT_EQ(count(parts["content.xml"], "<text:section "), 0u);
  EXPECT_NE(parts["styles.xml"].find(R"(<style:columns fo:column-count="2")"), std::string::npos);

  // Sections of one column each (a page of their own) make no text:section.
  auto pages = parse_docx_bytes(make_zip(
      {{"word/document.xml",
        testing::wrap_body("<w:p>" + section_break("") + "<w:r><w:t>Uno</w:t></w:r></w:p>" +
                           R"(<w:p><w:r><w:t>Due</w:t></w:r></w:p><w:sectPr/>)")}}));
  ASSERT_TRUE(pages.has_value());
  EXPECT_EQ(std::get<DocxParagraph>(pages->blocks[0]).section_columns, 1u);
  auto plain = odf::build_odt_bytes(payload_from_document(*pages));
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(count(entries(*plain)["content.xml"], "<text:section"), 0u);
}

}  // namespace
}  // namespace tavro::docx
