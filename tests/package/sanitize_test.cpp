/*
 * Feeds in-memory ZIP archives to package::sanitize_ooxml_metadata and compares the whole result
 * with what is expected. For accepted input the entry names, contents, order and compression
 * methods must match a table, along with the reported changes and the hash and entry count of the
 * rebuilt file. The document constants below serve both as input with personal data and as the
 * exact replacement text, so a changed byte in a neutral document fails the comparison. A second
 * table holds archives that must be refused with an error instead of being repaired.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/package/package.h"
#include "core/util/sha256.h"
#include "package_test_zip.h"

namespace tavro::package_test {
namespace {

// The neutral documents, written out here as the user receives them.
const std::string kCore =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<cp:coreProperties "
    "xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
    "  <dc:title>Sanitized Document (Zeva-Vidoz DLP)</dc:title>\n"
    "  <dc:creator>ZEVA-VIDOZ-DLP</dc:creator>\n"
    "  <cp:lastModifiedBy>ZEVA-VIDOZ-DLP</cp:lastModifiedBy>\n"
    "  <cp:revision>1</cp:revision>\n"
    "  <dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:created>\n"
    "  <dcterms:modified xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:modified>\n"
    "</cp:coreProperties>";
// The escaped bytes are one em dash in UTF-8, so it adds three to the size checked below. The
// space after it also ends the last hex escape, which would otherwise take in a following hex
// digit.
const std::string kApp =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Properties "
    "xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">\n"
    "  <Application>Tavro Inspect \xE2\x80\x94 Zeva-Vidoz DLP Scrubber (Quenmar "
    "S.r.l.)</Application>\n"
    "  <Company>REDACTED</Company>\n"
    "  <Manager>REDACTED</Manager>\n"
    "  <TotalTime>0</TotalTime>\n"
    "</Properties>";
const std::string kMeta =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<office:document-meta xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
    "xmlns:meta=\"urn:oasis:names:tc:opendocument:xmlns:meta:1.0\" "
    "office:version=\"1.2\">\n"
    "  <office:meta>\n"
    "    <dc:title>Sanitized Document (Zeva-Vidoz DLP)</dc:title>\n"
    "    <meta:initial-creator>ZEVA-VIDOZ-DLP</meta:initial-creator>\n"
    "    <dc:creator>ZEVA-VIDOZ-DLP</dc:creator>\n"
    "    <meta:creation-date>1970-01-01T00:00:00Z</meta:creation-date>\n"
    "    <dc:date>1970-01-01T00:00:00Z</dc:date>\n"
    "    <meta:editing-cycles>1</meta:editing-cycles>\n"
    "    <meta:generator>Tavro Inspect Zeva-Vidoz DLP (Quenmar S.r.l.)</meta:generator>\n"
    "  </office:meta>\n"
    "</office:document-meta>";

// This list is compared in order and in full. It is expected even when the input had none of these
// fields, as the plain ZIP case below shows.
const std::vector<std::string> kOoxmlChanges = {
    "dc:creator -> ZEVA-VIDOZ-DLP", "cp:lastModifiedBy -> ZEVA-VIDOZ-DLP", "cp:revision -> 1",
    "dcterms:created / modified -> 1970-01-01T00:00:00Z",
    "Company / Manager / TotalTime -> REDACTED"};
// The ODF list has its own wording, with each line naming meta.xml, so a mix-up of the two package
// kinds shows in the report as well as in the entries.
const std::vector<std::string> kOdfChanges = {
    "meta.xml/meta:initial-creator -> ZEVA-VIDOZ-DLP", "meta.xml/dc:creator -> ZEVA-VIDOZ-DLP",
    "meta.xml/meta:editing-cycles -> 1",
    "meta.xml/meta:creation-date + dc:date -> 1970-01-01T00:00:00Z"};

// This part also goes into an ODF package below, where it must come out untouched because only
// meta.xml is replaced there.
const std::string kPersonalCore =
    "<cp:coreProperties><dc:creator>Maria "
    "Rossi</dc:creator><cp:revision>42</cp:revision></cp:coreProperties>";
const std::string kPersonalApp = "<Properties><Company>Rossi SpA</Company></Properties>";
const std::string kPersonalMeta =
    "<office:document-meta><office:meta><dc:creator>Maria</dc:creator></office:meta></"
    "office:document-meta>";

// Measures only the literals above, without calling the sanitiser. A slip made while editing an
// expected document is then reported here, apart from any failure of the code under test.
TEST(SanitizedDocuments, HaveTheirFixedLengths) {
  EXPECT_EQ(kCore.size(), 677u);
  EXPECT_EQ(kApp.size(), 339u);
  EXPECT_EQ(kMeta.size(), 718u);
}

// Lists the compression method of each entry in archive order. An archive that does not open gives
// an empty list, which matches no case below, so the comparison fails instead of passing
// unnoticed.
std::vector<uint16_t> methods(std::string_view bytes) {
  std::vector<uint16_t> out;
  auto archive = zip::Archive::open(bytes);
  if (!archive) return out;
  for (size_t i = 0; i < archive->size(); ++i) out.push_back(archive->entry(i).method);
  return out;
}

TEST(Sanitize, ReplacesPropertiesAndCopiesEverythingElse) {
  // These are the ZIP method numbers: 0 is stored and 8 is deflate.
  constexpr uint16_t kS = 0, kD = 8;
  struct Case {
    const char* what;
    Files in;
    // Order matters here: a replaced part keeps its place and a missing one is appended. A plain
    // ZIP with notes.txt therefore ends up with notes.txt, core.xml and app.xml, in that order.
    Files out;
    // One method per output entry. The mimetype entry is stored wherever it stands, even second
    // after readme.txt, while the other entries are deflated.
    std::vector<uint16_t> methods;
    const std::vector<std::string>* changes;
  } cases[] = {
      {"docx with both parts",
       {{"[Content_Types].xml", "<Types/>"},
        {"docProps/core.xml", kPersonalCore},
        {"word/document.xml", "<d/>"},
        {"docProps/app.xml", kPersonalApp}},
       {{"[Content_Types].xml", "<Types/>"},
        {"docProps/core.xml", kCore},
        {"word/document.xml", "<d/>"},
        {"docProps/app.xml", kApp}},
       {kD, kD, kD, kD},
       &kOoxmlChanges},
      {"docx without app.xml gains it last",
       {{"[Content_Types].xml", "<Types/>"},
        {"docProps/core.xml", kPersonalCore},
        {"word/document.xml", "<d/>"}},
       {{"[Content_Types].xml", "<Types/>"},
        {"docProps/core.xml", kCore},
        {"word/document.xml", "<d/>"},
        {"docProps/app.xml", kApp}},
       {kD, kD, kD, kD},
       &kOoxmlChanges},
      {"plain zip is treated as OOXML",
       {{"notes.txt", "hello"}},
       {{"notes.txt", "hello"}, {"docProps/core.xml", kCore}, {"docProps/app.xml", kApp}},
       {kD, kD, kD},
       &kOoxmlChanges},
      {"odt keeps mimetype first and stored",
       {{"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", "<c/>"},
        {"meta.xml", kPersonalMeta},
        {"META-INF/manifest.xml", "<m/>"},
        {"docProps/core.xml", kPersonalCore}},
       {{"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", "<c/>"},
        {"meta.xml", kMeta},
        {"META-INF/manifest.xml", "<m/>"},
        {"docProps/core.xml", kPersonalCore}},
       {kS, kD, kD, kD, kD},
       &kOdfChanges},
      {"odf without meta.xml gains one at the end",
       {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml", "<c/>"},
        {"META-INF/manifest.xml", "<m/>"}},
       {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
        {"content.xml", "<c/>"},
        {"META-INF/manifest.xml", "<m/>"},
        {"meta.xml", kMeta}},
       {kS, kD, kD, kD},
       &kOdfChanges},
      {"a mimetype alone makes it ODF",
       {{"readme.txt", "r"}, {"mimetype", "x"}},
       {{"readme.txt", "r"}, {"mimetype", "x"}, {"meta.xml", kMeta}},
       {kD, kS, kD},
       &kOdfChanges},
  };
  // Each case goes through the same checks, so a new package shape needs only a new row. The
  // presence of a mimetype entry, not the file name, selects ODF: all rows pass report.docx, yet
  // the ones with mimetype expect meta.xml.
  for (const auto& c : cases) {
    // The table holds name and data pairs, while the ZIP writer takes RawEntry values, so the
    // lambda converts them and leaves the remaining fields at their defaults.
    const std::string input = make_raw_zip([&] {
      std::vector<RawEntry> raw;
      for (const auto& [name, data] : c.in) raw.push_back({name, data});
      return raw;
    }());
    auto got = package::sanitize_ooxml_metadata(input, "report.docx");
    // Stops the test here because the lines below dereference the result. The error text is read
    // only when the assertion fails, which is when there is one.
    ASSERT_TRUE(got.has_value()) << c.what << ": " << got.error();
    EXPECT_EQ(read_all(got->bytes), c.out) << c.what;
    EXPECT_EQ(methods(got->bytes), c.methods) << c.what;
    EXPECT_EQ(got->scrubbed_fields, *c.changes) << c.what;
    EXPECT_EQ(got->inspection.filename, "report.docx") << c.what;
    // The inspection must describe the rebuilt archive, not the upload, so its hash is recomputed
    // from the returned bytes and then checked to differ from that of the input.
    EXPECT_EQ(got->inspection.sha256, sha256_hex(got->bytes)) << c.what;
    EXPECT_NE(got->inspection.sha256, sha256_hex(input)) << c.what;
    // The count includes appended parts: a package of three entries without app.xml is reported
    // with four.
    EXPECT_EQ(got->inspection.entry_count, c.out.size()) << c.what;

    // A second run on the same input must give identical bytes, so nothing such as the current
    // time may enter the archive. Otherwise the hash of a sanitised file could not be reproduced.
    auto again = package::sanitize_ooxml_metadata(input, "report.docx");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->bytes, got->bytes) << c.what << ": sanitising must be deterministic";
  }
}

TEST(Sanitize, RefusesWhatCannotBeRebuiltSafely) {
  // This is 4,194,304 equal bytes, which deflate to a very small stream. The first size case
  // records 100 for it, so inflation must not run past the recorded size. The second records 600
  // shifted left by 20, or 629,145,600 bytes, and is refused for the claim alone, though the real
  // data is far smaller.
  const std::string bomb(4 << 20, 'a');
  const std::string stream = deflate_stream(bomb);
  struct Case {
    const char* what;
    std::string bytes;
    // Only the start of the message is compared, so the details after it, such as an entry name,
    // may change freely.
    std::string error_start;
  } cases[] = {
      {"not a zip", "hello", "Not a valid OOXML/ODF ZIP container: "},
      {"recorded size smaller than the data",
       make_raw_zip({{"word/document.xml", stream, 8, 100, zip::crc32(bomb)}}), ""},
      {"recorded size beyond the entry limit",
       make_raw_zip({{"word/media/big.bin", stream, 8, 600u << 20, zip::crc32(bomb)}}),
       "Zip entry too large"},
      {"a name that climbs out", make_raw_zip({{"../outside.xml", "<x/>"}}),
       "invalid Zip entry name"},
      {"a drive-prefixed name", make_raw_zip({{"C:/Windows/x.xml", "<x/>"}}),
       "invalid Zip entry name"},
      {"a duplicate name", make_raw_zip({{"a.xml", "<a/>"}, {"a.xml", "<b/>"}}),
       "duplicate Zip entry name"},
  };
  for (const auto& c : cases) {
    auto got = package::sanitize_ooxml_metadata(c.bytes, "x.docx");
    // A result here would mean the archive was rebuilt, so the test stops before error() is read
    // from an object that holds a value.
    ASSERT_FALSE(got.has_value()) << c.what;
    EXPECT_TRUE(got.error().starts_with(c.error_start)) << c.what << ": " << got.error();
  }
}

}  // namespace
}  // namespace tavro::package_test
