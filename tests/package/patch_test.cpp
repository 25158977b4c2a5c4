/*
 * Tests patch_ooxml_entry, which takes the bytes of a package, an entry path and new content, and
 * gives back new bytes with an inspection report. Accepted patches are read back whole and
 * compared with a list that with() derives from the input, so a lost, moved or changed entry shows
 * up. Refusals are checked by the start of the error text: bad paths, malformed XML, and packages
 * that do not open or hold bad names. The XML checker is also called directly on documents it must
 * accept.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/package/package.h"
#include "package_test_zip.h"

namespace tavro::package_test {
namespace {

// The order matters: tests compare whole lists, and one looks up word/document.xml at index 2. The
// image contains zero bytes, hence the explicit length 10.
const Files kDocx = {
    {"[Content_Types].xml", "<Types/>"},
    {"_rels/.rels", "<Relationships/>"},
    {"word/document.xml", "<w:document><w:body/></w:document>"},
    {"word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    {"docProps/core.xml", "<cp:coreProperties/>"},
};

// Gives the list a correct patch should produce: an exact name match is replaced in place,
// anything else goes last. The list is taken by value, so kDocx stays unchanged for other tests.
Files with(Files files, std::string_view name, std::string_view content) {
  for (auto& [n, data] : files) {
    if (n == name) {
      data = std::string(content);
      return files;
    }
  }
  files.emplace_back(std::string(name), std::string(content));
  return files;
}

TEST(Patch, ReplacesOrAppendsTheEntry) {
  // Content is checked by the kind of entry: "<<not xml" is accepted in notes.txt, and the image
  // may become empty. word2/Document.xml is a new entry because its folder differs, not just its
  // case.
  struct Case {
    const char* what;
    Files in;
    std::string path, content;
    Files out;
  } cases[] = {
      {"existing part, everything else kept in place", kDocx, "word/document.xml",
       "<w:document><w:body><w:p/></w:body></w:document>",
       with(kDocx, "word/document.xml", "<w:document><w:body><w:p/></w:body></w:document>")},
      {"new custom part appended last", kDocx, "customXml/item1.xml",
       "<?xml version=\"1.0\"?>\n<item/>\n",
       with(kDocx, "customXml/item1.xml", "<?xml version=\"1.0\"?>\n<item/>\n")},
      {"empty package", {}, "a.xml", "<a/>", {{"a.xml", "<a/>"}}},
      {"text that is not XML in a part that is not XML", kDocx, "notes.txt", "<<not xml",
       with(kDocx, "notes.txt", "<<not xml")},
      {"empty binary", kDocx, "word/media/image1.png", "",
       with(kDocx, "word/media/image1.png", "")},
      {"case matters for exact names only: a new folder", kDocx, "word2/Document.xml", "<d/>",
       with(kDocx, "word2/Document.xml", "<d/>")},
  };
  for (const auto& c : cases) {
    auto got = package::patch_ooxml_entry(make_zip(c.in), "doc.docx", c.path, c.content);
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    EXPECT_EQ(read_all(got->bytes), c.out) << c.what;
    EXPECT_EQ(got->inspection.filename, "doc.docx");
    // The count describes the result, so for kDocx it stays 5 after a replacement and becomes 6
    // after an append.
    EXPECT_EQ(got->inspection.entry_count, c.out.size()) << c.what;
  }
}

TEST(Patch, OdfMimetypeStaysStoredInItsPlace) {
  const Files odt = {{"mimetype", "application/vnd.oasis.opendocument.text"},
                     {"content.xml", "<c/>"},
                     {"META-INF/manifest.xml", "<m/>"}};
  auto got = package::patch_ooxml_entry(make_zip(odt), "a.odt", "mimetype",
                                        "application/vnd.oasis.opendocument.spreadsheet");
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(read_all(got->bytes),
            with(odt, "mimetype", "application/vnd.oasis.opendocument.spreadsheet"));
  auto archive = zip::Archive::open(got->bytes);
  ASSERT_TRUE(archive.has_value());
  // Method 0 is stored and 8 is Deflate. ODF wants mimetype first and uncompressed, so a patch
  // that compressed or moved it would spoil the package.
  EXPECT_EQ(archive->entry(0).method, 0);
  EXPECT_EQ(archive->entry(1).method, 8);
  // The input was a text document, so this family can only come from the patched mimetype.
  EXPECT_EQ(got->inspection.format_family,
            "OpenDocument Spreadsheet (.ods \u2014 OASIS ISO/IEC 26300 v1.2)");
}

TEST(Patch, ReportDescribesThePatchedPackage) {
  const std::string before = make_zip(kDocx);
  const std::string xml =
      "<w:document><w:body><w:p><w:r><w:t>Ciao</w:t></w:r></w:p></w:body></w:document>";
  auto got = package::patch_ooxml_entry(before, "doc.docx", "word/document.xml", xml);
  ASSERT_TRUE(got.has_value()) << got.error();
  const auto& entry = got->inspection.entries[2];
  EXPECT_EQ(entry.path, "word/document.xml");
  // The size is that of the content as passed in; the line breaks and indents of the preview below
  // are not counted.
  EXPECT_EQ(entry.uncompressed_bytes, xml.size());
  EXPECT_EQ(
      entry.content_preview,
      "<w:document>\n  <w:body>\n    <w:p>\n      <w:r>\n        <w:t>Ciao</w:t>\n      </w:r>\n"
      "    </w:p>\n  </w:body>\n</w:document>");
  // Inspecting the bytes afresh gives the same report.
  auto again = package::inspect_ooxml_bytes(got->bytes, "doc.docx");
  ASSERT_TRUE(again.has_value());
  // Comparing the JSON covers the whole report at once, not just single fields.
  EXPECT_EQ(json::to_json(*again), json::to_json(got->inspection));
}

TEST(Patch, RefusesNamesThatEscapeOrDoubleAnEntry) {
  // Only the start of each error is compared, so the archive's further detail may vary. The path
  // with a zero byte needs its length of 7, or the string would end after "a". The last three
  // paths share a key with an existing entry without matching its name exactly, so they would add
  // a double instead of replacing it.
  struct Case {
    std::string path;
    std::string error_start;
  } cases[] = {
      {"/word/document.xml", "Invalid entry path: invalid Zip entry name"},
      {"../evil.xml", "Invalid entry path: invalid Zip entry name"},
      {"word/../../evil.xml", "Invalid entry path: invalid Zip entry name"},
      {"C:/evil.xml", "Invalid entry path: invalid Zip entry name"},
      {"word\\evil.xml", "Invalid entry path: invalid Zip entry name"},
      {"", "Invalid entry path: invalid Zip entry name"},
      {std::string("a\0b.xml", 7), "Invalid entry path: invalid Zip entry name"},
      {"word/", "Invalid entry path: word/ names a folder"},
      {"Word/Document.xml",
       "Invalid entry path: Word/Document.xml is another spelling of the entry word/document.xml"},
      {"./word/document.xml",
       "Invalid entry path: ./word/document.xml is another spelling of the entry "
       "word/document.xml"},
      {"word//media/IMAGE1.png",
       "Invalid entry path: word//media/IMAGE1.png is another spelling of the entry"},
  };
  const std::string before = make_zip(kDocx);
  for (const auto& c : cases) {
    auto got = package::patch_ooxml_entry(before, "doc.docx", c.path, "<a/>");
    ASSERT_FALSE(got.has_value()) << c.path;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.path << ": " << got.error();
  }
}

TEST(Patch, RefusesMalformedXmlForXmlParts) {
  // Each text breaks one rule. For instance, &nbsp; is not predefined in XML, &#0; is not an
  // allowed character, and an XML declaration may stand only at the very start.
  const char* bad[] = {
      "",
      "   ",
      "just text",
      "<w:document>",
      "<a></b>",
      "</a>",
      "<a/><b/>",
      "<a/>trailing",
      "text<a/>",
      "<a>&nbsp;</a>",
      "<a>&#0;</a>",
      "<a x=\"1\" x=\"2\"/>",
      "<a x=\"&bogus;\"/>",
      "<a x=\"<\"/>",
      "<a x='1/>",
      "<a><!-- open </a>",
      "<![CDATA[x]]><a/>",
      "<a/><!DOCTYPE a>",
      "<a/>\n<?xml version=\"1.0\"?>",
  };
  const std::string before = make_zip(kDocx);
  // These are entry paths, despite the variable's name. They show that .xml and .rels are both
  // checked, that the case of the extension does not matter, and that a new entry is checked like
  // an existing one.
  for (const char* content :
       {"word/document.xml", "word/_rels/document.xml.rels", "custom/NEW.XML"}) {
    for (const char* text : bad) {
      auto got = package::patch_ooxml_entry(before, "doc.docx", content, text);
      ASSERT_FALSE(got.has_value()) << content << " <- " << text;
      EXPECT_TRUE(got.error().starts_with("Refused patch of " + std::string(content) +
                                          ": not well-formed XML: "))
          << got.error();
    }
  }
}

TEST(WellFormedXml, AcceptsOrdinaryDocuments) {
  // Covers what may surround the single root: a byte order mark, a declaration, comments,
  // processing instructions, a DOCTYPE before it and white space.
  const char* good[] = {
      "<a/>",
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<a "
      "b=\"&amp;&#x41;\"/>\n",
      "<!-- before --><?pi x?><a><![CDATA[<not markup>]]>&lt;&#233;</a><!-- after -->\n",
      "<!DOCTYPE a><a/>",
      "<w:document xmlns:w=\"urn:w\"><w:t xml:space=\"preserve\"> x </w:t></w:document>",
  };
  for (const char* text : good)
    EXPECT_TRUE(package::check_well_formed_xml(text).has_value()) << text;
}

TEST(Patch, RefusesPackagesItCannotRead) {
  auto got = package::patch_ooxml_entry("not a zip", "a.docx", "word/document.xml", "<a/>");
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().starts_with("Invalid OOXML/ODF ZIP container: ")) << got.error();
  // This archive opens, but one of its own names escapes. The patch is refused although its target
  // a.xml is fine, and the error has no container prefix.
  auto hostile =
      package::patch_ooxml_entry(make_raw_zip({{"../x.xml", "<x/>"}}), "a.docx", "a.xml", "<a/>");
  ASSERT_FALSE(hostile.has_value());
  EXPECT_TRUE(hostile.error().starts_with("invalid Zip entry name")) << hostile.error();
}

}  // namespace
}  // namespace tavro::package_test
