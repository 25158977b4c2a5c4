/*
 * Tests how package entries the caller does not list as known are carried from one archive to
 * another. Extraction turns them into base64 parts plus content type lines, the merge puts those
 * lines into a new [Content_Types].xml, and the write step decodes the parts into a Zip writer.
 * The merge needs the parts as well as the lines, since an Override is added only for a part that
 * is carried. The write step needs the names the writer already holds, since the archive refuses
 * duplicates. Each step is tested alone with literal input, and the last test runs them in
 * sequence.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/package/package.h"
#include "core/util/base64.h"
#include "core/util/zip.h"
#include "package_test_zip.h"

namespace tavro::package_test {
namespace {

using package::PassthroughParts;

// Entries named here count as handled by the caller: extraction leaves out both the entry and its
// Override line.
constexpr std::string_view kDocxKnown[] = {
    "[Content_Types].xml", "_rels/.rels",        "docProps/core.xml",
    "docProps/app.xml",    "word/document.xml",  "word/_rels/document.xml.rels",
    "word/styles.xml",     "word/numbering.xml", "word/header1.xml",
    "word/footer1.xml",    "word/comments.xml",  "word/footnotes.xml"};

package::PassthroughEntries extract(const std::string& bytes,
                                    std::span<const std::string_view> names = kDocxKnown,
                                    std::span<const std::string_view> prefixes = {}) {
  auto archive = zip::Archive::open(bytes);
  EXPECT_TRUE(archive.has_value());
  // EXPECT_TRUE does not stop the function, so this return keeps a failed open from being
  // dereferenced below.
  if (!archive) return {};
  return package::extract_passthrough_entries(*archive, names, prefixes);
}

// A match needs the name, the equals sign and a double quote with nothing between them, then a
// closing quote. Anything else gives nullopt, which callers can tell apart from the empty string
// of A="".
TEST(ExtractAttrValue, FirstOccurrenceUpToNextQuote) {
  struct Case {
    std::string_view tag, name;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<Default Extension="bin" ContentType="a/b"/>)", "Extension", "bin"},
      {R"(<Override PartName="/x.xml" ContentType="t"/>)", "PartName", "/x.xml"},
      {R"(<X A="" />)", "A", ""},
      {R"(<X A='single'/>)", "A", std::nullopt},
      {R"(<X A = "spaced"/>)", "A", std::nullopt},
      {R"(<X A="unterminated)", "A", std::nullopt},
      {R"(<X DataA="1" A="2"/>)", "A", "1"},  // plain substring search
      {R"(<X A="&amp;"/>)", "A", "&amp;"},    // references left as written
      {R"(<X/>)", "A", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(package::extract_attr_value(c.tag, c.name), c.value) << c.tag;
}

// The key lowers the case and drops empty and "." segments, so word//./document.xml and
// Word/Document.XML compare equal. It is for comparing names; entries keep their own spelling when
// carried.
TEST(EntryNameKey, SpellingsOfOneFileShareAKey) {
  EXPECT_EQ(package::entry_name_key("Word/Document.XML"), "word/document.xml");
  EXPECT_EQ(package::entry_name_key("word//./document.xml"), "word/document.xml");
  EXPECT_EQ(package::entry_name_key("./word/document.xml"), "word/document.xml");
  EXPECT_NE(package::entry_name_key("word/document.xml"),
            package::entry_name_key("word/document.xm"));
}

TEST(ExtractPassthrough, KeepsUnmodelledEntriesAndTheirContentTypes) {
  // Lines that must disappear are mixed with ones that must stay. The xml and RELS defaults go
  // whatever their case, the emf default has an empty type, the gif default has no extension,
  // /word/document.xml is a known part, and "///" names nothing once its slashes are gone. The
  // last Override gives PartName twice, and the later value wins.
  const std::string content_types =
      "<?xml version=\"1.0\"?>\n"
      "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
      "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
      "<Default Extension=\"RELS\" "
      "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
      "<Default Extension=\"Bin\" ContentType=\"application/octet-stream\"/>"
      "<Default Extension=\"png\" ContentType=\"image/png\"/>"
      "<Default Extension=\"emf\" ContentType=\"\"/>"
      "<Default ContentType=\"image/gif\"/>"
      "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/>"
      "<Override PartName=\"customXml/item1.xml\" ContentType=\"a&amp;b &lt;c&gt; &quot;q&quot;\"/>"
      "<Override PartName=\"///\" ContentType=\"x\"/>"
      "<ct:Override xmlns:ct=\"urn:x\" PartName=\"/word/glossary.xml\" "
      "ContentType=\"g\"></ct:Override>"
      "<Override PartName=\"/absent.xml\" ContentType=\"kept/anyway\" PartName=\"/later.xml\"/>"
      "</Types>";
  // The folder entry word/ must not become a part. The image holds a zero byte, so its string
  // needs the explicit length 6; without it the content would end after "PNG".
  const std::string bytes = make_zip({
      {"[Content_Types].xml", content_types},
      {"word/document.xml", "<w:document/>"},
      {"word/", ""},
      {"word/media/image1.png", std::string("\x89PNG\0\1", 6)},
      {"customXml/item1.xml", "<item/>"},
      {"word/vbaData.Bin", "BIN"},
  });
  auto got = extract(bytes);

  const PassthroughParts expected_parts = {
      {"word/media/image1.png", base64_encode(std::string("\x89PNG\0\1", 6))},
      {"customXml/item1.xml", base64_encode("<item/>")},
      {"word/vbaData.Bin", base64_encode("BIN")},
  };
  EXPECT_EQ(got.parts, expected_parts);
  // Lines come back in document order and in one form: two spaces of indent, no namespace prefix,
  // a leading slash on PartName and the value escaped again. Extensions keep their case, as "Bin"
  // shows. An Override needs no matching entry at this stage; the merge checks that later.
  const std::vector<std::string> expected_lines = {
      R"(  <Default Extension="Bin" ContentType="application/octet-stream"/>)",
      R"(  <Default Extension="png" ContentType="image/png"/>)",
      R"(  <Override PartName="/customXml/item1.xml" ContentType="a&amp;b &lt;c&gt; &quot;q&quot;"/>)",
      R"(  <Override PartName="/word/glossary.xml" ContentType="g"/>)",
      R"(  <Override PartName="/later.xml" ContentType="kept/anyway"/>)",
  };
  EXPECT_EQ(got.content_types, expected_lines);
}

TEST(ExtractPassthrough, EdgesOfTheEntryList) {
  // An entry whose name starts with one of the prefixes is treated like a known one. The kept
  // field lists the expected part names in order, and lines is the expected number of content type
  // lines.
  struct Case {
    const char* what;
    Files files;
    std::vector<std::string_view> prefixes;
    std::vector<std::string> kept;
    size_t lines;
  } cases[] = {
      {"only directories left",
       {{"word/", ""}, {"custom/", ""}, {"word/document.xml", "<d/>"}},
       {},
       {},
       0},
      {"empty content types", {{"[Content_Types].xml", ""}, {"x.bin", "1"}}, {}, {"x.bin"}, 0},
      {"content types never kept even when not listed",
       {{"[Content_Types].xml", "<Types/>"}},
       {},
       {},
       0},
      {"prefixes",
       {{"xl/worksheets/sheet1.xml", "<s/>"}, {"xl/other.xml", "<o/>"}},
       {"xl/worksheets/"},
       {"xl/other.xml"},
       0},
      {"damaged content types keep lines before the damage",
       {{"[Content_Types].xml",
         "<Types><Default Extension=\"a\" ContentType=\"t\"/><Default Extension=\"b\" "
         "ContentType=\"t\"></Types>"
         "<Default Extension=\"c\" ContentType=\"t\"/>"}},
       {},
       {},
       2},
      {"content types not UTF-8",
       {{"[Content_Types].xml", "<Types><Default Extension=\"\xff\" ContentType=\"t\"/></Types>"}},
       {},
       {},
       0},
  };
  // In the damaged case the Default for "b" is never closed, so parsing fails at </Types>. The
  // lines for "a" and "b" were already collected and "c" is never reached, which gives 2. Content
  // types that are empty or not UTF-8 give no lines, yet x.bin is still carried.
  for (const auto& c : cases) {
    // [Content_Types].xml is left off this list on purpose, so the cases show that extraction
    // skips it without being told.
    const std::vector<std::string_view> known = {"word/document.xml"};
    auto got = extract(make_zip(c.files), known, c.prefixes);
    std::vector<std::string> kept;
    for (const auto& [name, value] : got.parts) kept.push_back(name);
    EXPECT_EQ(kept, c.kept) << c.what;
    EXPECT_EQ(got.content_types.size(), c.lines) << c.what;
  }
}

TEST(ExtractPassthrough, NeverKeepsNamesThatEscapeOrDoubleAnExistingName) {
  // Built raw because make_zip returns an empty string as soon as the writer refuses a name. Where
  // two spellings share a key the first stays, so custom/a.xml keeps "<a/>" and not "7" or "8".
  // The wrong CRC makes only its own entry unreadable; that entry is skipped and custom/b.xml
  // before it is still kept.
  const std::string bytes = make_raw_zip({
      {"word/document.xml", "<d/>"},
      {"custom/a.xml", "<a/>"},
      {"../evil.xml", "1"},
      {"/abs.xml", "2"},
      {"C:/drive.xml", "3"},
      {"dir\\back.xml", "4"},
      {"custom/../../up.xml", "5"},
      {"Word/Document.xml", "6"},  // second spelling of a known part
      {"./custom/a.xml", "7"},     // second spelling of a kept one
      {"CUSTOM/A.XML", "8"},
      {"custom/b.xml", "9"},
      {"custom/bad_crc.xml", "10", 0, std::nullopt, 0x12345678},
  });
  auto got = extract(bytes);
  const PassthroughParts expected = {
      {"custom/a.xml", base64_encode("<a/>")},
      {"custom/b.xml", base64_encode("9")},
  };
  EXPECT_EQ(got.parts, expected);
}

// An exact repeat behaves differently from a second spelling: here the last data wins, while
// another spelling of a kept name is dropped. The archive is built raw because the writer refuses
// duplicate names.
TEST(ExtractPassthrough, ALaterEntryOfTheSameNameReplacesTheEarlier) {
  auto got = extract(make_raw_zip({{"x.bin", "first"}, {"x.bin", "second"}}));
  EXPECT_EQ(got.parts, (PassthroughParts{{"x.bin", base64_encode("second")}}));
}

// Declares one Default and one Override, so the cases can test lines that repeat either kind.
constexpr std::string_view kBase =
    "<?xml version=\"1.0\"?>\n<Types xmlns=\"t\">\n"
    "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
    "  <Override PartName=\"/word/document.xml\" ContentType=\"main\"/>\n"
    "</Types>";

// New lines go in front of the last </Types>. A Default is skipped when its extension is already
// declared in any case, and an Override when its part is not in parts. If nothing is added, or
// there is no closing tag, the base comes back unchanged.
TEST(MergeContentTypes, AddsOnlyWhatIsMissingAndCarried) {
  // Keys are bare names without a leading slash, so a PartName such as "//custom/a.xml" must lose
  // its slashes before the lookup. The line itself is written with them.
  const PassthroughParts parts = {{"custom/a.xml", "PA=="}, {"word/media/i.emf", "AA=="}};
  struct Case {
    const char* what;
    std::string base;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"no lines", std::string(kBase), {}, std::string(kBase)},
      {"default and carried override",
       std::string(kBase),
       {"  <Default Extension=\"emf\" ContentType=\"image/x-emf\"/>",
        "  <Override PartName=\"/custom/a.xml\" ContentType=\"c\"/>"},
       "<?xml version=\"1.0\"?>\n<Types xmlns=\"t\">\n"
       "  <Default Extension=\"xml\" ContentType=\"application/xml\"/>\n"
       "  <Override PartName=\"/word/document.xml\" ContentType=\"main\"/>\n"
       "  <Default Extension=\"emf\" ContentType=\"image/x-emf\"/>\n"
       "  <Override PartName=\"/custom/a.xml\" ContentType=\"c\"/>\n"
       "</Types>"},
      {"override of a part not carried, default already declared (any case), short and foreign "
       "lines",
       std::string(kBase),
       {"  <Override PartName=\"/gone.xml\" ContentType=\"c\"/>",
        "<Default Extension=\"XML\" ContentType=\"application/xml\"/>", "<X/>", "<Types/>",
        "  <Override PartName=\"/word/document.xml\" ContentType=\"other\"/>"},
       std::string(kBase)},
      {"the same line twice is added once; untrimmed lines are re-indented",
       "<Types>\n</Types>",
       {"\t<Default Extension=\"bin\" ContentType=\"b\"/>  ",
        "<Default Extension=\"bin\" ContentType=\"b\"/>"},
       "<Types>\n  <Default Extension=\"bin\" ContentType=\"b\"/>\n</Types>"},
      {"no closing Types",
       "<Types>",
       {"<Default Extension=\"bin\" ContentType=\"b\"/>"},
       "<Types>"},
      {"last closing tag wins, tail dropped, line feed added",
       "<Types></Types><!--x--></Types> tail",
       {"<Default Extension=\"bin\" ContentType=\"b\"/>"},
       "<Types></Types><!--x-->\n  <Default Extension=\"bin\" ContentType=\"b\"/>\n</Types>"},
      {"empty prefix",
       "</Types>",
       {"<Default Extension=\"bin\" ContentType=\"b\"/>"},
       "\n  <Default Extension=\"bin\" ContentType=\"b\"/>\n</Types>"},
      {"override with slashes matched against bare keys",
       "<Types></Types>",
       {"<Override PartName=\"//custom/a.xml\" ContentType=\"c\"/>"},
       "<Types>\n  <Override PartName=\"//custom/a.xml\" ContentType=\"c\"/>\n</Types>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package::merge_extra_content_types(c.base, c.lines, parts), c.expected) << c.what;
  }
  // The same Override that is added above is dropped here, because the parts are empty and it
  // would declare a part the package does not hold.
  EXPECT_EQ(
      package::merge_extra_content_types(
          "<Types></Types>", {"<Override PartName=\"/custom/a.xml\" ContentType=\"c\"/>"}, {}),
      "<Types></Types>");
}

// Holds both the outcome of the write and what the finished archive contains, so a test can check
// the two together after a failure. The file list stays empty if the archive cannot be finished.
struct Written {
  Result<size_t> count;
  Files files;
};

// The already list stands for entries the caller added first. It is separate from written so a
// test can make the two disagree.
Written write(const PassthroughParts& parts, const package::WrittenNames& written,
              const Files& already = {}) {
  zip::Writer writer;
  for (const auto& [name, data] : already) EXPECT_TRUE(writer.add(name, data).has_value());
  // An error is stored, not returned early, so the archive is still finished and shows what was
  // written before the failure.
  Written out{package::write_passthrough_entries(writer, zip::EntryOptions{}, parts, written), {}};
  auto bytes = writer.finish();
  if (bytes) out.files = read_all(*bytes);
  return out;
}

TEST(WritePassthrough, WritesInNameOrderAndSkipsWhatMustNotBeWritten) {
  // Of these thirteen parts four are written. "///" has no name left, the two image spellings
  // match the written name by key, two values are not valid base64 ("QQ" lacks its padding), and
  // three names would escape or are not portable. The two b parts share the key b/x.bin, and
  // b/./X.bin wins because "." sorts before "x".
  const PassthroughParts parts = {
      {"z/last.bin", base64_encode("Z")},
      {"/a/first.bin", base64_encode("A")},
      {"///", base64_encode("slashes only")},
      {"word/media/image1.png", base64_encode("writer's own")},
      {"Word/Media/Image1.PNG", base64_encode("another spelling of the writer's")},
      {"m/spaced.bin", "  " + base64_encode("M") + "\n"},
      {"m/bad.bin", "not base64!"},
      {"m/unpadded.bin", "QQ"},
      {"../escape.bin", base64_encode("E")},
      {"c:/drive.bin", base64_encode("D")},
      {"back\\slash.bin", base64_encode("B")},
      {"b/x.bin", base64_encode("second in name order")},
      {"b/./X.bin", base64_encode("first in name order")},
  };
  auto got = write(parts, {"word/media/image1.png"}, {{"word/media/image1.png", "png"}});
  ASSERT_TRUE(got.count.has_value()) << got.count.error();
  // The image added beforehand is not counted, so the archive holds five entries and the count is
  // 4.
  EXPECT_EQ(*got.count, 4u);
  const Files expected = {
      {"word/media/image1.png", "png"},
      {"a/first.bin", "A"},
      {"b/./X.bin", "first in name order"},
      {"m/spaced.bin", "M"},
      {"z/last.bin", "Z"},
  };
  EXPECT_EQ(got.files, expected);
  // Leading slashes must be gone by now: "/a/first.bin" would fail this check, "a/first.bin"
  // passes.
  for (const auto& [name, data] : got.files)
    EXPECT_TRUE(zip::validate_entry_name(name).has_value()) << name;
}

TEST(WritePassthrough, NothingToWriteAndTheFailureText) {
  // Having no parts is a success with a count of zero, not an error.
  auto none = write({}, {});
  ASSERT_TRUE(none.count.has_value());
  EXPECT_EQ(*none.count, 0u);

  // The writer holds the name but the caller did not list it: the archive refuses it.
  auto refused =
      write({{"a.bin", base64_encode("1")}, {"b.bin", base64_encode("2")}}, {}, {{"b.bin", "x"}});
  ASSERT_FALSE(refused.count.has_value());
  // The message names the entry that failed and then repeats the archive's own text.
  EXPECT_EQ(refused.count.error(),
            "Failed writing passthrough entry b.bin: duplicate Zip entry name: b.bin");
  EXPECT_EQ(refused.files, (Files{{"b.bin", "x"}, {"a.bin", "1"}}));  // what came before stays
}

TEST(Passthrough, ReadAndWriteKeepEveryPartAndItsContentType) {
  const std::string source = make_zip({
      {"[Content_Types].xml",
       "<Types><Default Extension=\"rels\" ContentType=\"r\"/><Default Extension=\"xml\" "
       "ContentType=\"x\"/>"
       "<Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>"
       "<Override PartName=\"/word/document.xml\" ContentType=\"main\"/>"
       "<Override PartName=\"/customXml/item1.xml\" ContentType=\"custom\"/></Types>"},
      {"word/document.xml", "<d/>"},
      {"word/media/photo.jpeg", "JPEG"},
      {"customXml/item1.xml", "<i/>"},
  });
  // Leaves the photo and the custom item as parts, with the jpeg Default and the custom Override
  // as lines. The rels and xml defaults and the known document are dropped.
  auto kept = extract(source);
  // A writer that has no pictures of its own declares no jpeg.
  const std::string base =
      "<Types>\n  <Default Extension=\"rels\" ContentType=\"r\"/>\n  <Default Extension=\"xml\" "
      "ContentType=\"x\"/>\n"
      "  <Override PartName=\"/word/document.xml\" ContentType=\"main\"/>\n</Types>";
  // Has to run before the writer gets [Content_Types].xml, because the merged text is that entry's
  // content.
  const std::string merged =
      package::merge_extra_content_types(base, kept.content_types, kept.parts);
  zip::Writer writer;
  ASSERT_TRUE(writer.add("[Content_Types].xml", merged).has_value());
  ASSERT_TRUE(writer.add("word/document.xml", "<d/>").has_value());
  // The names passed must cover what the writer already holds; a carried part with a name missing
  // from this list would end in the duplicate name error.
  auto count = package::write_passthrough_entries(writer, zip::EntryOptions{}, kept.parts,
                                                  {"[Content_Types].xml", "word/document.xml"});
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(*count, 2u);
  auto bytes = writer.finish();
  ASSERT_TRUE(bytes.has_value());
  // Carried parts follow in name order, so customXml comes before word/media although the source
  // archive has the photo first.
  const Files expected = {
      {"[Content_Types].xml",
       "<Types>\n  <Default Extension=\"rels\" ContentType=\"r\"/>\n  <Default Extension=\"xml\" "
       "ContentType=\"x\"/>\n"
       "  <Override PartName=\"/word/document.xml\" ContentType=\"main\"/>\n"
       "  <Default Extension=\"jpeg\" ContentType=\"image/jpeg\"/>\n"
       "  <Override PartName=\"/customXml/item1.xml\" ContentType=\"custom\"/>\n</Types>"},
      {"word/document.xml", "<d/>"},
      {"customXml/item1.xml", "<i/>"},
      {"word/media/photo.jpeg", "JPEG"},
  };
  EXPECT_EQ(read_all(*bytes), expected);
}

}  // namespace
}  // namespace tavro::package_test
