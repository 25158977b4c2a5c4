// What the three OpenDocument readers share in reading text: a reference
// that only a DTD declares costs only itself, and the read names it.
#include <gtest/gtest.h>

#include <string>

#include "core/odf/odf.h"
#include "core/odp/odp.h"
#include "core/ods/ods.h"
#include "core/odt/odt.h"
#include "core/util/read_notes.h"
#include "odf/odf_test_support.h"

namespace tavro::odf {
namespace {

using testing::make_zip;

constexpr std::string_view kNamespaces =
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:presentation=\"urn:oasis:names:tc:opendocument:xmlns:presentation:1.0\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"";

std::string with_entity(std::string_view kind, std::string_view body) {
  return "<?xml version=\"1.0\"?><!DOCTYPE office:document-content [<!ENTITY e \"x\">]>"
         "<office:document-content " +
         std::string(kNamespaces) + "><office:body><office:" + std::string(kind) + ">" +
         std::string(body) + "</office:" + std::string(kind) + "></office:body>" +
         "</office:document-content>";
}

TEST(OdfText, UnexpandedReferenceCostsOnlyItselfInEveryReader) {
  struct Case {
    const char* name;
    std::string (*read)();  // the text the reader kept
    const char* kept;
  } cases[] = {
      {"text document",
       [] {
         auto doc = parse_odt_bytes(
             make_zip({{"content.xml", with_entity("text", "<text:p>prima &e; dopo</text:p>")}}),
             "t.odt");
         const auto* p = doc ? std::get_if<document::DocxParagraph>(&doc->blocks.at(0)) : nullptr;
         return p && !p->runs.empty() ? p->runs[0].text : std::string("(none)");
       },
       "prima  dopo"},
      {"spreadsheet",
       [] {
         auto book = parse_ods_bytes(
             make_zip(
                 {{"mimetype", std::string(kOdsMimeType)},
                  {"content.xml", with_entity("spreadsheet",
                                              "<table:table table:name=\"S\"><table:table-row>"
                                              "<table:table-cell office:value-type=\"string\">"
                                              "<text:p>prima &e; dopo</text:p></table:table-cell>"
                                              "</table:table-row></table:table>")}}),
             "s.ods");
         if (!book || book->sheets.empty()) return std::string("(none)");
         auto cell = book->sheets[0].cells.find("A1");
         return cell == book->sheets[0].cells.end() ? std::string("(none)")
                                                    : std::string(cell->second.display);
       },
       "prima dopo"},  // a cell's runs of spaces are one
      {"presentation",
       [] {
         auto deck = parse_odp_bytes(
             make_zip({{"content.xml",
                        with_entity("presentation",
                                    "<draw:page draw:name=\"p1\"><draw:frame svg:x=\"1cm\" "
                                    "svg:y=\"1cm\" svg:width=\"10cm\" svg:height=\"2cm\">"
                                    "<draw:text-box><text:p>prima &e; dopo</text:p>"
                                    "</draw:text-box></draw:frame></draw:page>")}}),
             "d.odp");
         if (!deck || deck->slides.empty() || deck->slides[0].elements.empty())
           return std::string("(none)");
         return deck->slides[0].elements[0].text;
       },
       "prima  dopo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadNotes notes;
    EXPECT_EQ(c.read(), c.kept);
    ASSERT_EQ(notes.notes().size(), 1u);
    EXPECT_NE(notes.notes()[0].find("content.xml: riferimento &e; non espanso"), std::string::npos)
        << notes.notes()[0];
  }
}

}  // namespace
}  // namespace tavro::odf
