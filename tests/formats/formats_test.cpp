// The catalogue of formats: names to formats, the writer a name asks for, and
// every format written and read back through the family functions.
#include "core/formats/formats.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavro::formats {
namespace {

// Two lookups run over the same names and differ only when no extension is recognised:
// format_with_extension then gives null, while format_for_name falls back to DOCX. Letter case
// does not matter, and the end of the name decides, so "dir.odp/sheet.ods" is an ODS. A bare
// "xlsx" has no dot and counts as no extension.
TEST(Formats, NamesPickTheirFormat) {
  struct Case {
    std::string_view name;
    std::optional<PackageFormat> named;  // format_with_extension
    PackageFormat read_as;               // format_for_name
  };
  const Case cases[] = {
      {"a.docx", PackageFormat::kDocx, PackageFormat::kDocx},
      {"Notes.ODT", PackageFormat::kOdt, PackageFormat::kOdt},
      {"book.XlSx", PackageFormat::kXlsx, PackageFormat::kXlsx},
      {"dir.odp/sheet.ods", PackageFormat::kOds, PackageFormat::kOds},
      {"deck.pptx", PackageFormat::kPptx, PackageFormat::kPptx},
      {"talk.odp", PackageFormat::kOdp, PackageFormat::kOdp},
      {"plain.txt", std::nullopt, PackageFormat::kDocx},
      {"", std::nullopt, PackageFormat::kDocx},
      {"xlsx", std::nullopt, PackageFormat::kDocx},
  };
  for (const auto& c : cases) {
    const FileFormat* named = format_with_extension(c.name);
    // A null result becomes nullopt, so a name with no format can be compared with the table
    // without dereferencing the pointer.
    EXPECT_EQ(named ? std::optional(named->id) : std::nullopt, c.named) << c.name;
    EXPECT_EQ(format_for_name(c.name).id, c.read_as) << c.name;
  }
  // Each row is its own id's row, and the members agree with the family.
  for (const auto& format : file_formats()) {
    // Addresses are compared, not contents: file_format has to return a reference to the very row
    // file_formats() walks, and an equal copy would fail.
    EXPECT_EQ(&file_format(format.id), &format) << format.extension;
    EXPECT_EQ(package::family_of_format(format.id), format.family) << format.extension;
    EXPECT_TRUE(format.standard == "ooxml" || format.standard == "odf") << format.extension;
    // Comparing the two booleans checks both directions at once: an "odf" row must have an OASIS
    // content type and an "ooxml" row must not.
    EXPECT_EQ(format.content_type.starts_with("application/vnd.oasis.opendocument."),
              format.standard == "odf")
        << format.extension;
  }
}

// The family is settled first and the name only chooses within it. A name with no extension, an
// unknown one or one from another family gives the family's Office Open XML format, so a deck
// called "out.odt" is written as a PPTX.
TEST(Formats, WritersFollowTheNameWithinTheFamily) {
  struct Case {
    DocumentFamily family;
    std::string_view name;
    PackageFormat written;
  };
  const Case cases[] = {
      {DocumentFamily::kText, "out.odt", PackageFormat::kOdt},
      {DocumentFamily::kText, "out.docx", PackageFormat::kDocx},
      {DocumentFamily::kText, "out.ods", PackageFormat::kDocx},  // another family's name
      {DocumentFamily::kText, "out", PackageFormat::kDocx},
      {DocumentFamily::kSheet, "OUT.ODS", PackageFormat::kOds},
      {DocumentFamily::kSheet, "out.txt", PackageFormat::kXlsx},
      {DocumentFamily::kDeck, "out.odp", PackageFormat::kOdp},
      {DocumentFamily::kDeck, "out.odt", PackageFormat::kPptx},
  };
  for (const auto& c : cases) EXPECT_EQ(writing_format(c.family, c.name).id, c.written) << c.name;
}

// The loop walks the catalogue itself, so a format added to an existing family is covered without
// an edit here. A new family needs a case in both switches, one to write a sample and one to read
// it back.
TEST(Formats, EveryFormatWritesAndReadsBackUnderItsName) {
  for (const auto& format : file_formats()) {
    const std::string name = "file" + std::string(format.extension);
    Result<std::string> bytes;
    switch (format.family) {
      case DocumentFamily::kText:
        // This title differs from the file name so that the check after reading can tell which of
        // the two the reader used.
        bytes = write_document(format, document::DocxExportPayload{.title = "Meta title"});
        break;
      case DocumentFamily::kSheet: {
        workbook::XlsxWorkbook workbook;
        workbook.title = "Book";
        workbook.sheets.push_back(workbook::XlsxSheet{.name = "S"});
        bytes = write_workbook(format, std::move(workbook));
        break;
      }
      case DocumentFamily::kDeck:
        // The inner braces make one default slide, which is what the slide count below expects to
        // find again.
        bytes = write_presentation(format, deck::PptxPresentation{.title = "Deck", .slides = {{}}});
        break;
    }
    ASSERT_TRUE(bytes) << name << ": " << bytes.error();
    // Detection sees only the bytes, so the package itself must identify its format.
    // reading_format is then given the family and the name as well and must agree.
    EXPECT_EQ(package::detect_package_format(*bytes), format.id) << name;
    auto chosen = reading_format(format.family, *bytes, name);
    ASSERT_TRUE(chosen) << name << ": " << chosen.error();
    EXPECT_EQ((*chosen)->id, format.id) << name;
    switch (format.family) {
      case DocumentFamily::kText: {
        auto document = read_document(*bytes, name);
        ASSERT_TRUE(document) << name << ": " << document.error();
        // The ODT keeps its metadata's title, a DOCX takes the file name.
        EXPECT_EQ(document->title, format.id == PackageFormat::kOdt ? "Meta title" : name);
        break;
      }
      case DocumentFamily::kSheet: {
        auto workbook = read_workbook(*bytes, name);
        ASSERT_TRUE(workbook) << name << ": " << workbook.error();
        // This has to stop the test on a mismatch, because the next line indexes the first sheet.
        ASSERT_EQ(workbook->sheets.size(), 1u) << name;
        EXPECT_EQ(workbook->sheets[0].name, "S") << name;
        break;
      }
      case DocumentFamily::kDeck: {
        auto presentation = read_presentation(*bytes, name);
        ASSERT_TRUE(presentation) << name << ": " << presentation.error();
        EXPECT_EQ(presentation->slides.size(), 1u) << name;
        break;
      }
    }
  }
}

// The package is a valid PPTX under a .docx name, so the refusal has to come from its content and
// not from its extension. Both the error's kind and the prefix of its text are checked.
TEST(Formats, AFileOfAnotherFamilyIsRefusedByKind) {
  auto deck =
      write_presentation(file_format(PackageFormat::kPptx), deck::PptxPresentation{.slides = {{}}});
  ASSERT_TRUE(deck) << deck.error();
  auto document = read_document(*deck, "letter.docx");
  ASSERT_FALSE(document);
  EXPECT_EQ(document.error().kind(), ErrorKind::kWrongFormat) << document.error();
  EXPECT_TRUE(document.error().starts_with(package::kWrongFormatPrefix)) << document.error();
}

}  // namespace
}  // namespace tavro::formats
