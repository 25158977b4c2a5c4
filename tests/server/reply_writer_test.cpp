// Document replies are written straight from the records; their bytes must be
// those of the same records built as a value tree and written compactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/docx/docx.h"
#include "core/pptx/pptx.h"
#include "core/server/reply.h"
#include "core/util/base64.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "document_fixtures.h"

namespace tavro::server {
namespace {

// Both texts, and where they first part.
template <class T>
void expect_tree_bytes(const T& model, std::string_view label) {
  SCOPED_TRACE(std::string(label));
  // The text under test is written from the model in one pass; the reference goes through a value
  // tree first. A field missing from only one of the two paths, or placed in a different order,
  // shows up as a difference.
  const std::string direct = json::to_json(model);
  const std::string tree = json::to_string(json::to_value(model));
  if (direct == tree) return;
  // Both bounds are checked, so a text that is a prefix of the other stops the loop at its own
  // length: "abc" against "abcd" gives 3. That keeps `at` within both strings, as `substr`
  // requires, and the shorter one prints as empty.
  size_t at = 0;
  while (at < direct.size() && at < tree.size() && direct[at] == tree[at]) ++at;
  ADD_FAILURE() << "first difference at byte " << at << "\n direct: " << direct.substr(at, 120)
                << "\n tree:   " << tree.substr(at, 120);
}

// The package with `part` cut to its first half: a damaged part that the
// readers read as far as it goes.
std::string with_part_cut(std::string_view package, std::string_view part) {
  auto archive = zip::Archive::open(package).value();
  zip::Writer writer;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string name = archive.entry(i).name;
    std::string data = archive.read(i).value();
    // The cut is made on the unpacked text before it is added again, so the archive itself stays
    // sound and only the part's content breaks off. A part of 101 bytes keeps 50.
    if (name == part) data.resize(data.size() / 2);
    EXPECT_TRUE(writer.add(name, data));
  }
  return writer.finish().value();
}

// The package with one byte of `part`'s stored data flipped: its CRC fails.
std::string with_part_corrupt(std::string_view package, std::string_view part) {
  auto archive = zip::Archive::open(package).value();
  zip::Writer writer;
  for (size_t i = 0; i < archive.size(); ++i) {
    const std::string name = archive.entry(i).name;
    // The chosen part is stored uncompressed, so a flipped byte changes one character of its text
    // and does not upset a deflate stream. The checksum is taken here, before the flip, which is
    // why it no longer matches.
    EXPECT_TRUE(writer.add(name, archive.read(i).value(),
                           {name == part ? zip::Method::kStored : zip::Method::kDeflate}));
  }
  std::string bytes = writer.finish().value();
  auto at = bytes.find(std::string(part));  // the local header's name; the data follows
  // A name that is not found, or an offset past the end, leaves the package unchanged. The flip
  // toggles one bit, which for an ASCII letter swaps its case: 'm' (0x6D) becomes 'M' (0x4D).
  if (at != std::string::npos && at + part.size() + 3 < bytes.size())
    bytes[at + part.size() + 3] ^= 0x20;
  return bytes;
}

// A workbook made of values on which two JSON writers could easily disagree: escapes, key order,
// and numbers at the edges of what a double holds.
workbook::XlsxWorkbook odd_workbook() {
  auto book = server_test::workbook(
      "odd \"quoted\"\t\x01 \xC3\xA8.xlsx",
      {{"Foglio", {{"A2", "1"}, {"A10", "12"}, {"B1", "=A2*2"}, {"a1", "x"}}}});
  auto& sheet = book.sheets[0];
  // As text, "10" sorts before "2" and "12" before "3", the reverse of their numeric order, so
  // these indexes reveal a writer that orders keys differently from the tree.
  sheet.col_widths = {{0, 80}, {2, 120}, {10, 64}};
  sheet.row_heights = {{1, 20}, {12, 30}, {3, 18}};
  sheet.merged_ranges = {"B2:D2"};
  // JSON has no form for NaN or infinity, so both paths must fall back on the same text. The next
  // values test the sign of zero, the smallest subnormal, a large exponent, and a sum that needs
  // 17 digits (0.30000000000000004).
  sheet.cells["C1"].numeric = std::numeric_limits<double>::quiet_NaN();
  sheet.cells["C2"].numeric = std::numeric_limits<double>::infinity();
  sheet.cells["C3"].numeric = -0.0;
  sheet.cells["C4"].numeric = 5e-324;
  sheet.cells["C5"].numeric = 1e300;
  sheet.cells["C6"].numeric = 0.1 + 0.2;
  // The slash, U+2028 and the backslash: JSON requires an escape only for the last, and writers
  // differ on the other two.
  sheet.cells["C7"].raw = "</script>\u2028\\";
  // In byte order "Totale" comes before "alpha", since capitals sort ahead of small letters;
  // ignoring case would reverse them.
  book.named_ranges = {{"Totale", "Foglio!A1:A10"}, {"alpha", "Foglio!B1"}};
  book.passthrough_parts = {{"customXml/item1.xml", "PGEvPg=="}};
  book.passthrough_content_types = {
      "<Override PartName=\"/customXml/item1.xml\" ContentType=\"application/xml\"/>"};
  return book;
}

// One block of each of four kinds, with an empty cell, quotes inside a cell, an unset optional on
// the image, and a tab and a newline inside a run.
document::DocxDocument odd_document() {
  document::DocxDocument doc;
  doc.title = "Relazione";
  doc.blocks.emplace_back(document::DocxTable{{{"a", "b"}, {"\"c\"", ""}}, true});
  doc.blocks.emplace_back(document::DocxPageBreak{});
  doc.blocks.emplace_back(
      document::DocxImage{"data:image/png;base64,AAAA", "Figura", 120, std::nullopt});
  document::DocxParagraph paragraph;
  paragraph.style = "heading1";
  paragraph.runs.push_back(document::DocxRun{.text = "Titolo\tcon\ntabulazioni", .bold = true});
  doc.blocks.emplace_back(std::move(paragraph));
  return doc;
}

TEST(ReplyWriter, DocumentsOfEveryFamilyGiveTheTreeBytes) {
  auto docx_sample = docx::create_sample_docx();
  ASSERT_TRUE(docx_sample) << docx_sample.error();
  auto xlsx_sample = xlsx::create_sample_xlsx();
  ASSERT_TRUE(xlsx_sample) << xlsx_sample.error();
  auto pptx_sample = pptx::create_sample_pptx();
  ASSERT_TRUE(pptx_sample) << pptx_sample.error();

  expect_tree_bytes(docx_sample->document, "sample document");
  expect_tree_bytes(docx::sample_docx_payload(), "sample payload");
  expect_tree_bytes(xlsx_sample->workbook, "sample workbook");
  expect_tree_bytes(pptx_sample->presentation, "sample deck");
  expect_tree_bytes(odd_workbook(), "odd workbook");
  expect_tree_bytes(odd_document(), "odd document");
  expect_tree_bytes(workbook::XlsxSheet{}, "default sheet");

  // Read back from their packages, whole and damaged.
  struct Package {
    std::string label;
    std::string bytes;
  };
  const std::string odd_xlsx = xlsx::build_xlsx_bytes(odd_workbook()).value();
  const std::vector<Package> docx_packages = {
      {"sample docx", docx_sample->bytes},
      {"docx with document.xml cut", with_part_cut(docx_sample->bytes, "word/document.xml")},
      {"docx with corrupt styles", with_part_corrupt(docx_sample->bytes, "word/styles.xml")},
  };
  const std::vector<Package> xlsx_packages = {
      {"sample xlsx", xlsx_sample->bytes},
      {"odd xlsx", odd_xlsx},
      {"xlsx with sheet cut", with_part_cut(xlsx_sample->bytes, "xl/worksheets/sheet1.xml")},
      {"xlsx with corrupt shared strings",
       with_part_corrupt(xlsx_sample->bytes, "xl/sharedStrings.xml")},
  };
  const std::vector<Package> pptx_packages = {
      {"sample pptx", pptx_sample->bytes},
      {"pptx with slide cut", with_part_cut(pptx_sample->bytes, "ppt/slides/slide1.xml")},
      {"pptx with corrupt slide", with_part_corrupt(pptx_sample->bytes, "ppt/slides/slide2.xml")},
  };
  // Ten packages are tried, four of them whole. A reader may refuse a damaged one, which is then
  // skipped; with the whole ones open, the minimum of seven still demands three of the six
  // damaged.
  int opened = 0;
  for (const auto& p : docx_packages) {
    auto doc = docx::parse_docx_bytes(p.bytes);
    if (!doc) continue;
    ++opened;
    expect_tree_bytes(*doc, p.label);
  }
  for (const auto& p : xlsx_packages) {
    auto book = xlsx::parse_xlsx_bytes(p.bytes, "book.xlsx");
    if (!book) continue;
    ++opened;
    expect_tree_bytes(*book, p.label);
  }
  for (const auto& p : pptx_packages) {
    auto deck = pptx::parse_pptx_bytes(p.bytes, "deck.pptx");
    if (!deck) continue;
    ++opened;
    expect_tree_bytes(*deck, p.label);
  }
  // The damaged packages are only worth comparing if they open.
  EXPECT_GE(opened, 7);
}

TEST(ReplyWriter, ReplyObjectSortsWrittenAndValueMembersTogether) {
  const auto workbook = odd_workbook();
  // Sixteen bytes, ending in one that is not valid UTF-8, so they can travel in JSON only as
  // Base64.
  const std::string file = "PK\x03\x04 any bytes \xFF";
  ReplyObject reply;
  reply["size"] = file.size();
  reply.set_record("workbook", workbook);
  reply.set_base64("base64", file);
  reply["ok"] = true;
  reply["inspection"] = nullptr;
  reply["error"] = "replaced";
  // This takes the place of the plain value set under the same key just before, so "error" must
  // appear once. The writer appends raw JSON, which is why it supplies its own quotes.
  reply.set_writer("error", [](std::string& out) { out += "\"written\""; });

  json::Value tree;
  tree["size"] = file.size();
  tree["workbook"] = json::to_value(workbook);
  tree["base64"] = base64_encode(file);
  tree["ok"] = true;
  tree["inspection"] = nullptr;
  tree["error"] = "written";
  EXPECT_EQ(reply.to_string(), json::to_string(tree));

  // The response built from the same object must carry identical bytes, along with the headers for
  // the given origin.
  auto answered =
      json_response_with_origin(200, reply, std::optional<std::string>("http://localhost"));
  EXPECT_EQ(answered.body, json::to_string(tree));
  EXPECT_EQ(answered.headers,
            cors_headers_for_origin(std::string("http://localhost"), kJsonContentType));
}

TEST(ReplyWriter, Base64AppendsWithoutDisturbingWhatCameBefore) {
  // Lengths 0 to 3 go through each padding case: "a" gives "YQ==", "ab" gives "YWI=", "abc" gives
  // "YWJj". The 1000 bytes make 334 groups, the last one padded, so 1336 characters.
  for (std::string bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                            std::string(1000, '\xFE')}) {
    std::string out = "prefix:";
    base64_encode_append(out, bytes);
    EXPECT_EQ(out, "prefix:" + base64_encode(bytes));
    // The size computed from the length alone must be exact, padding included, not merely an upper
    // bound.
    EXPECT_EQ(base64_encoded_size(bytes.size()), base64_encode(bytes).size());
  }
}

}  // namespace
}  // namespace tavro::server
