// A text holding a reference that only a DTD declares costs only that
// reference in the Office Open XML readers: the rest of the text is read and
// the read names the reference in its warnings, never dropping the cell, the
// shared string or the slide's text without a word.
#include <gtest/gtest.h>

#include <string>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/util/read_notes.h"
#include "core/xlsx/xlsx.h"
#include "support/zip_entries.h"

namespace tavro {
namespace {

using test_support::make_zip;

// Declares the entity e with the value "x" and is put in front of each part that uses &e;. The
// expected texts contain no "x": the reference yields nothing and the spaces on both sides stay,
// hence the double space in "prima  dopo".
constexpr std::string_view kDtd = "<?xml version=\"1.0\"?><!DOCTYPE x [<!ENTITY e \"x\">]>";

std::string sheet_with(std::string_view rows) {
  return std::string(kDtd) +
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
         "<sheetData>" +
         std::string(rows) + "</sheetData></worksheet>";
}

// A failed parse, a book without sheets and a missing A1 all come back as "(none)", so a lost cell
// shows up as a text mismatch instead of a bad access.
std::string first_cell(std::string_view package) {
  auto book = xlsx::parse_xlsx_bytes(package, "b.xlsx");
  if (!book || book->sheets.empty()) return "(none)";
  auto cell = book->sheets[0].cells.find("A1");
  return cell == book->sheets[0].cells.end() ? std::string("(none)")
                                             : std::string(cell->second.display);
}

TEST(UnexpandedReference, CostsOnlyItselfInTheSpreadsheetAndPresentationReaders) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing. The package is built
    // and parsed only when the loop calls it, once the case's ReadNotes exists.
    std::string (*read)();  // the text the reader kept
    const char* kept;
    const char* part;  // the part its warning names
  } cases[] = {
      {"shared string",
       [] {
         // With t="s" the cell's 0 is an index into the shared strings. The reference sits in that
         // other part, so the warning must name xl/sharedStrings.xml and not the sheet.
         return first_cell(make_zip(
             {{"xl/worksheets/sheet1.xml",
               sheet_with(R"(<row r="1"><c r="A1" t="s"><v>0</v></c></row>)")},
              {"xl/sharedStrings.xml",
               std::string(kDtd) +
                   R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>prima &e; dopo</t></si></sst>)"}}));
       },
       "prima  dopo", "xl/sharedStrings.xml"},
      {"inline string",
       [] {
         return first_cell(make_zip(
             {{"xl/worksheets/sheet1.xml",
               sheet_with(
                   R"(<row r="1"><c r="A1" t="inlineStr"><is><t>prima &e; dopo</t></is></c></row>)")}}));
       },
       "prima  dopo", "xl/worksheets/sheet1.xml"},
      {"cell text",
       [] {
         return first_cell(make_zip(
             {{"xl/worksheets/sheet1.xml",
               sheet_with(R"(<row r="1"><c r="A1" t="str"><v>prima &e; dopo</v></c></row>)")}}));
       },
       "prima  dopo", "xl/worksheets/sheet1.xml"},
      {"cell text of a sheet read in slices",
       [] {
         // Row 1 holds the only &e;, and filler rows follow until the text is at least three
         // slices long.
         std::string rows = R"(<row r="1"><c r="A1" t="str"><v>prima &e; dopo</v></c></row>)";
         // Numbering starts at 2 because row 1 is already there. Row 2 becomes the number 2 in A2
         // and the text "riga &amp; colonna 2" in B2. The &amp; is predefined in XML and needs no
         // DTD, so these rows must add no warning to the single one expected.
         for (size_t r = 2; rows.size() < 3 * xlsx::kWorksheetSliceBytes; ++r) {
           const std::string n = std::to_string(r);
           rows += "<row r=\"" + n + "\"><c r=\"A" + n + "\"><v>" + n + "</v></c><c r=\"B" + n +
                   "\" t=\"str\"><v>riga &amp; colonna " + n + "</v></c></row>";
         }
         return first_cell(make_zip({{"xl/worksheets/sheet1.xml", sheet_with(rows)}}));
       },
       "prima  dopo", "xl/worksheets/sheet1.xml"},
      {"slide text",
       [] {
         auto deck = pptx::parse_pptx_bytes(
             make_zip(
                 {{"ppt/slides/slide1.xml",
                   std::string(kDtd) +
                       R"(<p:sld xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
                       R"(xmlns:p="http://schemas.openxmlformats.org/presentationml/2006/main"><p:cSld><p:spTree>)"
                       R"(<p:sp><p:nvSpPr><p:cNvPr id="2" name="T"/></p:nvSpPr><p:txBody><a:bodyPr/>)"
                       R"(<a:p><a:r><a:t>prima &e; dopo</a:t></a:r></a:p></p:txBody></p:sp>)"
                       R"(</p:spTree></p:cSld></p:sld>)"}}),
             "d.pptx");
         // Each level is checked before it is indexed, so a slide that lost its text shape gives
         // "(none)".
         if (!deck || deck->slides.empty() || deck->slides[0].elements.empty())
           return std::string("(none)");
         return deck->slides[0].elements[0].text;
       },
       "prima  dopo", "ppt/slides/slide1.xml"},
      {"text document",
       [] {
         auto doc = docx::parse_docx_bytes(make_zip(
             {{"word/document.xml",
               std::string(kDtd) +
                   R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">)"
                   R"(<w:body><w:p><w:r><w:t>prima &e; dopo</w:t></w:r></w:p></w:body></w:document>)"}}));
         // get_if gives null when the first block is not a paragraph, which the next line also
         // turns into "(none)".
         const auto* p = doc ? std::get_if<document::DocxParagraph>(&doc->blocks.at(0)) : nullptr;
         return p && !p->runs.empty() ? p->runs[0].text : std::string("(none)");
       },
       "prima  dopo", "word/document.xml"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared inside the loop and before the read, so that each case collects its own warnings
    // and none carry over from the previous one.
    ReadNotes notes;
    EXPECT_EQ(c.read(), c.kept);
    // Exactly one note is expected, even for the sheet read in slices. Stopping here also protects
    // the index on the next line.
    ASSERT_EQ(notes.notes().size(), 1u);
    // A find result of 0 means the note begins with the part's name and the reference; whatever
    // follows is left open.
    EXPECT_EQ(notes.notes()[0].find(std::string(c.part) + ": riferimento &e; non espanso"), 0u)
        << notes.notes()[0];
  }
}

}  // namespace
}  // namespace tavro
