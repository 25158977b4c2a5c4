#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/package/package.h"
#include "core/util/json.h"
#include "core/util/sha256.h"
#include "package_test_zip.h"

namespace tavro::package_test {
namespace {

package::OoxmlInspectionReport inspect(const std::string& bytes,
                                       std::string_view filename = "f.docx") {
  auto report = package::inspect_ooxml_bytes(bytes, filename);
  EXPECT_TRUE(report.has_value()) << report.error();
  return report ? *report : package::OoxmlInspectionReport{};
}

const package::OoxmlZipEntry* entry_named(const package::OoxmlInspectionReport& r,
                                          std::string_view path) {
  for (const auto& e : r.entries) {
    if (e.path == path) return &e;
  }
  return nullptr;
}

TEST(Inspect, EmptyArchive) {
  const std::string bytes = make_zip({});
  auto r = inspect(bytes, "empty.zip");
  EXPECT_EQ(r.filename, "empty.zip");
  EXPECT_EQ(r.format_family, "Open Packaging Conventions (OPC ZIP)");
  EXPECT_EQ(r.standard_label, "ZIP Container");
  EXPECT_FALSE(r.ecma376_compliant || r.iso26300_compliant || r.standard_compliant);
  EXPECT_EQ(r.compression_ratio_pct, 0.0);
  EXPECT_TRUE(r.entries.empty());
  EXPECT_EQ(r.entry_count, 0u);
  EXPECT_EQ(r.sha256, sha256_hex(bytes));
  EXPECT_EQ(r.total_compressed_bytes, bytes.size());
}

TEST(Inspect, NotAZipIsRefused) {
  auto r = package::inspect_ooxml_bytes("PK but not really", "x.docx");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().starts_with("Not a valid OOXML/ODF ZIP container: ")) << r.error();
}

TEST(Inspect, PartKinds) {
  struct Case {
    std::string_view name, kind;
  } cases[] = {
      {"[Content_Types].xml", "manifest"},
      {"META-INF/manifest.xml", "manifest"},
      {"mimetype", "manifest"},
      {"word/_rels/document.xml.rels", "relationships"},
      {"docProps/_rels/x.rels", "relationships"},
      {"docProps/thumbnail.jpeg", "metadata"},
      {"meta.xml", "metadata"},
      {"word/theme/theme1.xml", "styles"},
      {"styles.xml", "styles"},
      {"word/stylesWithEffects.xml", "document"},
      {"word/document.xml", "document"},
      {"word/document.XML", "media"},
      {"word/", "media"},
      {"word/media/image1.png", "media"},
  };
  Files files;
  for (const auto& c : cases) {
    EXPECT_EQ(package::part_kind_for(c.name), c.kind) << c.name;
    files.emplace_back(std::string(c.name), "");
  }
  auto r = inspect(make_zip(files));
  ASSERT_EQ(r.entries.size(), std::size(cases));
  for (size_t i = 0; i < r.entries.size(); ++i) {
    EXPECT_EQ(r.entries[i].path, cases[i].name);  // archive order
    EXPECT_EQ(r.entries[i].part_kind, cases[i].kind) << cases[i].name;
  }
}

TEST(Inspect, FamiliesLabelsAndFlags) {
  struct Case {
    const char* what;
    Files files;
    std::string_view filename, family, label;
    bool ecma, iso;
  } cases[] = {
      {"docx",
       {{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<d/>"}},
       "a.docx",
       "WordprocessingML (.docx \u2014 ISO/IEC 29500)",
       "ECMA-376 / ISO/IEC 29500",
       true,
       false},
      {"word entries without content types",
       {{"word/document.xml", "<d/>"}},
       "a.docx",
       "WordprocessingML (.docx \u2014 ISO/IEC 29500)",
       "ECMA-376 / ISO/IEC 29500",
       false,
       false},
      {"xlsx",
       {{"[Content_Types].xml", "<Types/>"}, {"xl/workbook.xml", "<w/>"}},
       "a.xlsx",
       "SpreadsheetML (.xlsx \u2014 ISO/IEC 29500)",
       "ECMA-376 / ISO/IEC 29500",
       true,
       false},
      {"pptx",
       {{"[Content_Types].xml", "<Types/>"}, {"ppt/presentation.xml", "<p/>"}},
       "a.pptx",
       "PresentationML (.pptx \u2014 ISO/IEC 29500)",
       "ECMA-376 / ISO/IEC 29500",
       true,
       false},
      {"odt",
       {{"mimetype", "application/vnd.oasis.opendocument.text"},
        {"content.xml", "<c/>"},
        {"META-INF/manifest.xml", "<m/>"}},
       "a.odt",
       "OpenDocument Text (.odt \u2014 OASIS ISO/IEC 26300 v1.2)",
       "OASIS OpenDocument ISO/IEC 26300 v1.2",
       false,
       true},
      {"odp without manifest",
       {{"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", "<c/>"}},
       "a.odp",
       "OpenDocument Presentation (.odp \u2014 OASIS ISO/IEC 26300 v1.2)",
       "OASIS OpenDocument ISO/IEC 26300 v1.2",
       false,
       false},
      {"name .ODS wins over a presentation media type",
       {{"mimetype", "application/vnd.oasis.opendocument.presentation"}, {"content.xml", "<c/>"}},
       "X.ODS",
       "OpenDocument Spreadsheet (.ods \u2014 OASIS ISO/IEC 26300 v1.2)",
       "OASIS OpenDocument ISO/IEC 26300 v1.2",
       false,
       false},
      {"name .odp without media type",
       {{"content.xml", "<c/>"}, {"META-INF/manifest.xml", "<m/>"}},
       "a.odp",
       "OpenDocument Presentation (.odp \u2014 OASIS ISO/IEC 26300 v1.2)",
       "OASIS OpenDocument ISO/IEC 26300 v1.2",
       false,
       true},
      {"content.xml alone",
       {{"content.xml", "<c/>"}},
       "a.odt",
       "Open Packaging Conventions (OPC ZIP)",
       "ZIP Container",
       false,
       false},
      {"word before ODF",
       {{"word/x.xml", "<x/>"}, {"content.xml", "<c/>"}, {"META-INF/manifest.xml", "<m/>"}},
       "a.odt",
       "WordprocessingML (.docx \u2014 ISO/IEC 29500)",
       "ECMA-376 / ISO/IEC 29500",
       false,
       true},
  };
  for (const auto& c : cases) {
    auto r = inspect(make_zip(c.files), c.filename);
    EXPECT_EQ(r.format_family, c.family) << c.what;
    EXPECT_EQ(r.standard_label, c.label) << c.what;
    EXPECT_EQ(r.ecma376_compliant, c.ecma) << c.what;
    EXPECT_EQ(r.iso26300_compliant, c.iso) << c.what;
    EXPECT_EQ(r.standard_compliant, c.ecma || c.iso) << c.what;
  }
}

TEST(Inspect, MimetypePreviewAndItsSizeLimit) {
  const std::string padded = "  application/vnd.oasis.opendocument.spreadsheet\n";
  auto r = inspect(make_zip({{"mimetype", padded}, {"content.xml", "<c/>"}}), "a.odt");
  EXPECT_EQ(entry_named(r, "mimetype")->content_preview,
            "application/vnd.oasis.opendocument.spreadsheet");
  EXPECT_EQ(r.format_family, "OpenDocument Spreadsheet (.ods \u2014 OASIS ISO/IEC 26300 v1.2)");

  struct Case {
    size_t size;
    bool preview;
  } cases[] = {{256, true}, {257, false}};
  for (const auto& c : cases) {
    std::string text = "application/vnd.oasis.opendocument.spreadsheet";
    text.resize(c.size, ' ');
    auto big = inspect(make_zip({{"mimetype", text}, {"content.xml", "<c/>"}}), "a.odt");
    EXPECT_EQ(entry_named(big, "mimetype")->content_preview.has_value(), c.preview) << c.size;
    // Without a preview it is no media type either: no ODF family.
    EXPECT_EQ(big.format_family.starts_with("OpenDocument"), c.preview) << c.size;
  }
}

TEST(Inspect, XmlPreviewSizeLimitAndUnreadableText) {
  auto sized = [](size_t n) {
    std::string text = "<a>";
    text.append(n - 7, 'x');
    return text + "</a>";
  };
  auto r = inspect(make_zip({
      {"at_limit.xml", sized(128'000)},
      {"over_limit.xml", sized(128'001)},
      {"word/_rels/document.xml.rels", "<Relationships/>"},
      {"not_utf8.xml", "<a>\xff</a>"},
      {"image.png", "<a/>"},
  }));
  EXPECT_TRUE(entry_named(r, "at_limit.xml")->content_preview.has_value());
  EXPECT_FALSE(entry_named(r, "over_limit.xml")->content_preview.has_value());
  EXPECT_EQ(entry_named(r, "word/_rels/document.xml.rels")->content_preview, "<Relationships/>");
  EXPECT_EQ(entry_named(r, "not_utf8.xml")->content_preview, "");
  EXPECT_FALSE(entry_named(r, "image.png")->content_preview.has_value());
}

// A package inspected again is reported as the first time, previews and the
// media type they give included, under whatever name; one whose bytes differ
// in a single entry gets that entry's own preview.
TEST(Inspect, AgainTheSameAndChangedBytesTheirOwn) {
  const std::string odf = make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                    {"content.xml", "<a><b>uno</b></a>"},
                                    {"META-INF/manifest.xml", "<m/>"}});
  const std::string first = json::to_string(json::to_value(inspect(odf, "a.odt")));
  for (int round = 0; round < 3; ++round)
    EXPECT_EQ(json::to_string(json::to_value(inspect(odf, "a.odt"))), first) << round;
  auto renamed = inspect(odf, "b.zip");
  EXPECT_EQ(renamed.format_family, "OpenDocument Text (.odt \u2014 OASIS ISO/IEC 26300 v1.2)");
  const std::string changed = make_zip({{"mimetype", "application/vnd.oasis.opendocument.text"},
                                        {"content.xml", "<a><b>due</b></a>"},
                                        {"META-INF/manifest.xml", "<m/>"}});
  EXPECT_EQ(entry_named(inspect(changed, "a.odt"), "content.xml")->content_preview,
            "<a>\n  <b>due</b>\n</a>");
  EXPECT_EQ(entry_named(inspect(odf, "a.odt"), "content.xml")->content_preview,
            "<a>\n  <b>uno</b>\n</a>");
}

TEST(Inspect, HostileSizesNeverInflateBeyondTheRecord) {
  const std::string bomb(4 << 20, '<');
  const std::string stream = deflate_stream(bomb);
  ASSERT_FALSE(stream.empty());
  const std::string bytes = make_raw_zip({
      // Claims 10 bytes, inflates to 4 MiB.
      {"word/document.xml", stream, 8, 10, zip::crc32(bomb)},
      // Claims 3 GiB: far past every limit, never read.
      {"word/huge.xml", stream, 8, 3u << 30, zip::crc32(bomb)},
  });
  auto r = inspect(bytes);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].content_preview, "");
  EXPECT_FALSE(r.entries[1].content_preview.has_value());
  EXPECT_EQ(r.total_uncompressed_bytes, 10u + (3ull << 30));
}

TEST(Inspect, Totals) {
  const std::string big(100'000, 'a');
  const std::string bytes =
      make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<d>" + big + "</d>"}});
  auto r = inspect(bytes);
  EXPECT_EQ(r.total_uncompressed_bytes, 8u + 100'007u);
  EXPECT_EQ(r.total_compressed_bytes, bytes.size());
  EXPECT_EQ(r.entries[1].uncompressed_bytes, 100'007u);
  EXPECT_LT(r.entries[1].compressed_bytes, 1000u);
  EXPECT_GT(r.compression_ratio_pct, 99.0);
  EXPECT_LT(r.compression_ratio_pct, 100.0);
  const double tenths = r.compression_ratio_pct * 10;
  EXPECT_EQ(tenths, std::round(tenths));

  // Tiny packages are larger than their content: never a negative ratio.
  auto tiny =
      inspect(make_zip({{"[Content_Types].xml", "<Types/>"}, {"word/document.xml", "<d/>"}}));
  EXPECT_EQ(tiny.compression_ratio_pct, 0.0);
}

TEST(IndentPreview, Layout) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"<root><a>text</a><b/></root>", "<root>\n  <a>text</a>\n  <b/>\n</root>"},
      {"<?xml version=\"1.0\"?><r><!-- c --><x><y/></x></r>",
       "<?xml version=\"1.0\"?>\n<r>\n  <!-- c -->\n  <x>\n    <y/>\n  </x>\n</r>"},
      {"<a>\r\n\r\n   <b>\r\n</b>\r\n</a>  \n", "<a>\n  <b>\n  </b>\n</a>"},
      {"</x></y><z>", "</x>\n</y>\n<z>"},  // depth never below zero
      {"plain text", "plain text"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(package::indent_xml_preview(c.in), c.out) << c.in;
}

TEST(IndentPreview, CutAtTheLimit) {
  auto sized = [](size_t n, std::string_view fill = "x") {
    std::string text = "<a>";
    while (text.size() + fill.size() + 4 <= n) text += fill;
    return text + "</a>";
  };
  EXPECT_EQ(package::indent_xml_preview(sized(16'000)), sized(16'000));
  const std::string over = sized(16'001);
  ASSERT_EQ(over.size(), 16'001u);
  EXPECT_EQ(package::indent_xml_preview(over),
            over.substr(0, 16'000) + "...\n<!-- truncated (16001 bytes total) -->");

  // A cut inside a character moves back to its start.
  std::string wide = "<a>";
  wide.append(15'996, 'x');
  wide += "\u20ac</a>";  // the euro sign takes bytes 15,999 to 16,001
  ASSERT_EQ(wide.size(), 16'006u);
  EXPECT_EQ(package::indent_xml_preview(wide),
            wide.substr(0, 15'999) + "...\n<!-- truncated (16006 bytes total) -->");
}

TEST(InspectJson, MembersSortedAndAbsentPreviewNull) {
  auto r = inspect(make_raw_zip({{"a.bin", "1"}}), "a.zip");
  const std::string json = json::to_string(json::to_value(r));
  const std::string entry =
      R"({"compressed_bytes":1,"content_preview":null,"part_kind":"media","path":"a.bin","uncompressed_bytes":1})";
  EXPECT_EQ(
      json,
      R"({"compression_ratio_pct":0.0,"ecma376_compliant":false,"entries":[)" + entry +
          R"j(],"entry_count":1,"filename":"a.zip","format_family":"Open Packaging Conventions (OPC ZIP)",)j"
          R"("iso26300_compliant":false,"sha256":")" +
          r.sha256 +
          R"(","standard_compliant":false,"standard_label":"ZIP Container","total_compressed_bytes":)" +
          std::to_string(r.total_compressed_bytes) + R"(,"total_uncompressed_bytes":1})");
}

TEST(FallbackSample, ByTheExactEnding) {
  struct Case {
    std::string_view name;
    package::FallbackSample sample;
  } cases[] = {
      {"a.xlsx", package::FallbackSample::kXlsx}, {"a.pptx", package::FallbackSample::kPptx},
      {"a.PPTX", package::FallbackSample::kDocx}, {"a.odt", package::FallbackSample::kDocx},
      {"a.docx", package::FallbackSample::kDocx}, {"xlsx", package::FallbackSample::kDocx},
  };
  for (const auto& c : cases) EXPECT_EQ(package::fallback_sample_for(c.name), c.sample) << c.name;
}

}  // namespace
}  // namespace tavro::package_test
