// Package basics shared by the three OpenDocument formats: layout of a
// written package, exact meta.xml and manifest, escaping, meta reading and
// the readers' error texts.
#include <gtest/gtest.h>

#include <string>

#include "core/odf/odf.h"
#include "core/util/zip.h"
#include "support/zip_entries.h"

namespace tavro::odf {
namespace {

uint16_t u16_at(const std::string& bytes, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                               (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

using test_support::make_zip;

TEST(OdfPackage, MimetypeComesFirstStoredAtFixedOffsets) {
  for (std::string_view mime : {kOdtMimeType, kOdsMimeType, kOdpMimeType}) {
    auto package = start_odf_package(mime);
    ASSERT_TRUE(package.has_value());
    auto bytes = finish_odf_package(std::move(*package), "T", "A", "<s/>", "<c/>");
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string& b = *bytes;
    EXPECT_EQ(b.substr(0, 4), std::string("PK\x03\x04", 4));
    EXPECT_EQ(u16_at(b, 6) & 0x0008, 0) << "no data descriptor";
    EXPECT_EQ(u16_at(b, 8), 0) << "stored";
    EXPECT_EQ(u16_at(b, 10), 0) << "time word";
    EXPECT_EQ(u16_at(b, 12), 0x0021) << "date word 1980-01-01";
    EXPECT_EQ(u16_at(b, 26), 8);
    EXPECT_EQ(u16_at(b, 28), 0) << "no extra field";
    EXPECT_EQ(b.substr(30, 8), "mimetype");
    EXPECT_EQ(b.substr(38, mime.size()), mime);

    auto archive = zip::Archive::open(b);
    ASSERT_TRUE(archive.has_value());
    std::vector<std::string> names;
    for (size_t i = 0; i < archive->size(); ++i) names.push_back(archive->entry(i).name);
    EXPECT_EQ(names, (std::vector<std::string>{"mimetype", "meta.xml", "styles.xml", "content.xml",
                                               "META-INF/manifest.xml"}));
    EXPECT_EQ(archive->entry(0).method, 0);
    for (size_t i = 1; i < archive->size(); ++i) EXPECT_EQ(archive->entry(i).method, 8);
  }
  EXPECT_EQ(kOdtMimeType.size(), 39u);
  EXPECT_EQ(kOdsMimeType.size(), 46u);
  EXPECT_EQ(kOdpMimeType.size(), 47u);
}

TEST(OdfPackage, EscapeReplacesFiveCharactersAmpersandFirst) {
  EXPECT_EQ(xml_escape("&<>\"'"), "&amp;&lt;&gt;&quot;&apos;");
  EXPECT_EQ(xml_escape("&<>\"'").size(), 25u);
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("a\tb\n\x01\xc3\xa8"), "a\tb\n\xc3\xa8");  // no XML holds U+0001
}

TEST(OdfPackage, MetaXmlIsExact) {
  EXPECT_EQ(
      build_odf_meta_xml("R&D", "Ann <a>"),
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" office:version=\"1.3\">\n"
      "  <office:meta>\n"
      "    <meta:generator>Tavro by Quenmar v3.0 (ISO/IEC 26300, Tavro native OpenDocument "
      "engine)</meta:generator>\n"
      "    <dc:title>R&amp;D</dc:title>\n"
      "    <dc:creator>Ann &lt;a&gt;</dc:creator>\n"
      "    <meta:initial-creator>Ann &lt;a&gt;</meta:initial-creator>\n"
      "  </office:meta>\n"
      "</office:document-meta>");
  const std::string empty = build_odf_meta_xml("", "");
  EXPECT_NE(empty.find("<dc:title></dc:title>"), std::string::npos);
  EXPECT_NE(empty.find("<meta:initial-creator></meta:initial-creator>"), std::string::npos);
}

TEST(OdfPackage, ManifestIsExact) {
  const std::string fixed =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\" "
      "manifest:version=\"1.3\">\n"
      "  <manifest:file-entry manifest:full-path=\"/\" manifest:version=\"1.3\" "
      "manifest:media-type=\"application/vnd.oasis.opendocument.text\"/>\n"
      "  <manifest:file-entry manifest:full-path=\"content.xml\" "
      "manifest:media-type=\"text/xml\"/>\n"
      "  <manifest:file-entry manifest:full-path=\"styles.xml\" "
      "manifest:media-type=\"text/xml\"/>\n"
      "  <manifest:file-entry manifest:full-path=\"meta.xml\" manifest:media-type=\"text/xml\"/>\n";
  EXPECT_EQ(build_odf_manifest_xml(kOdtMimeType, {}), fixed + "</manifest:manifest>");
  const OdfManifestEntry jpeg{"Pictures/image1.jpg", "image/jpeg"};
  EXPECT_EQ(build_odf_manifest_xml(kOdtMimeType, {&jpeg, 1}),
            fixed +
                "  <manifest:file-entry manifest:full-path=\"Pictures/image1.jpg\" "
                "manifest:media-type=\"image/jpeg\"/>\n</manifest:manifest>");
}

OdfMeta meta_of(const std::string& meta_xml) {
  const std::string bytes = make_zip({{"meta.xml", meta_xml}});
  auto archive = zip::Archive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  return parse_odf_meta(*archive);
}

TEST(OdfPackage, MetaReadsFirstNonBlankTitleAndCreator) {
  struct Case {
    std::string xml;
    std::optional<std::string> title, creator;
  } cases[] = {
      {build_odf_meta_xml("A & B", "Me & you"), "A & B", "Me & you"},
      {"<m><dc:title>  </dc:title><dc:title>Report</dc:title></m>", "Report", std::nullopt},
      {"<m><meta:initial-creator>A</meta:initial-creator><dc:creator>B</dc:creator></m>",
       std::nullopt, "A"},
      {"<m><dc:creator>  Bea \n</dc:creator></m>", std::nullopt, "Bea"},
      {"<m><x></x><dc:ti", std::nullopt, std::nullopt},
      {"<m><dc:title>T</dc:title></x><dc:creator>C</dc:creator>", "T", std::nullopt},
      {"<m><dc:title>\xff</dc:title></m>", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const OdfMeta meta = meta_of(c.xml);
    EXPECT_EQ(meta.title, c.title) << c.xml;
    EXPECT_EQ(meta.creator, c.creator) << c.xml;
  }
  const std::string no_meta = make_zip({{"content.xml", "<a/>"}});
  auto archive = zip::Archive::open(no_meta);
  ASSERT_TRUE(archive.has_value());
  const OdfMeta none = parse_odf_meta(*archive);
  EXPECT_FALSE(none.title || none.creator);
}

TEST(OdfPackage, OpeningNamesWhatIsWrong) {
  auto not_zip = open_odf_package("not a zip at all", "ods");
  ASSERT_FALSE(not_zip.has_value());
  EXPECT_TRUE(not_zip.error().starts_with("Invalid .ods ZIP archive: ")) << not_zip.error();

  const std::string no_content = make_zip({{"mimetype", std::string(kOdtMimeType)}});
  auto missing = open_odf_package(no_content, "odt");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "Missing content.xml in .odt: specified file not found in archive");

  const std::string latin1 = make_zip({{"content.xml", "<a>\xe8</a>"}});
  auto bad_text = open_odf_package(latin1, "odp");
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_EQ(bad_text.error(),
            "Failed reading content.xml in .odp: stream did not contain valid UTF-8");

  // The mimetype is not consulted.
  const std::string mixed = make_zip(
      {{"mimetype", std::string(kOdpMimeType)}, {"content.xml", "<office:document-content/>"}});
  auto opened = open_odf_package(mixed, "odt");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(opened->content_xml, "<office:document-content/>");
}

TEST(OdfPackage, DamagedContentIsAnErrorNamingThePart) {
  std::string bytes = make_zip({{"content.xml", std::string(4000, 'x')}});
  // Flip a byte of the compressed data: the CRC or the inflate fails.
  const size_t data_at = 30 + std::string("content.xml").size();
  bytes[data_at + 3] ^= 0x55;
  auto opened = open_odf_package(bytes, "odt");
  ASSERT_FALSE(opened.has_value());
  EXPECT_TRUE(opened.error().starts_with("Failed reading content.xml in .odt: ")) << opened.error();
}

TEST(OdfPackage, ContentBeyondTheEntryLimitIsAnErrorNamingPartAndLimit) {
  std::string bytes = make_zip({{"content.xml", "<office:document-content/>"}});
  // Claim in the central record that content.xml inflates to 2 GiB.
  const size_t central = bytes.rfind(std::string("PK\x01\x02", 4));
  ASSERT_NE(central, std::string::npos);
  for (int i = 0; i < 4; ++i)
    bytes[central + 24 + i] = static_cast<char>((0x7fffffffu >> (8 * i)) & 0xff);
  for (std::string_view ext : {"odt", "odp"}) {
    auto opened = open_odf_package(bytes, ext);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(
        opened.error().starts_with("Failed reading content.xml in ." + std::string(ext) + ": "))
        << opened.error();
    EXPECT_NE(opened.error().find("limit " + std::to_string(kMaxEntryBytes)), std::string::npos)
        << opened.error();
  }
}

TEST(OdfPackage, DeclaredPrefixFindsTheNamespaceBinding) {
  EXPECT_EQ(declared_prefix(" xmlns:a=\"urn:x\" xmlns:t=\"urn:tavro\"", "urn:tavro"), "t");
  EXPECT_EQ(declared_prefix(" xmlns:a=\"urn:x\"", "urn:tavro"), std::nullopt);
}

}  // namespace
}  // namespace tavro::odf
