// Large worksheet parts are read in slices of rows on several threads; the
// sheet must be the one a single pass gives, whatever the rows hold. A
// comment before the first row makes the reader take the single pass, so
// each case reads the same rows both ways.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::coords_to_cell_ref;
using workbook::XlsxSheet;

namespace {

const std::vector<std::string> kShared = {"Nord", "Sud", "Est"};

// About 12 MB of rows, more than the slicing threshold.
std::string rows(int count, const std::string& special, int special_every) {
  std::string out;
  for (int r = 1; r <= count; ++r) {
    out += "<row r=\"" + std::to_string(r) + "\"" + (r % 50 == 0 ? " ht=\"20\"" : "") + ">";
    out += "<c r=\"A" + std::to_string(r) + "\" t=\"inlineStr\"><is><t>testo " + std::to_string(r) +
           "</t></is></c>";
    out += "<c r=\"B" + std::to_string(r) + "\"><v>" + std::to_string(r * 3) + "</v></c>";
    out += "<c r=\"C" + std::to_string(r) + "\" t=\"s\"><v>" + std::to_string(r % 3) + "</v></c>";
    out += "<c r=\"D" + std::to_string(r) + "\" s=\"1\" tv:format=\"percent\"><f>B" +
           std::to_string(r) + "/100</f><v>0</v></c>";
    out += "</row>\n";
    if (special_every && r % special_every == 0) out += special;
  }
  return out;
}

std::string part(const std::string& lead, const std::string& body) {
  return "<worksheet xmlns:tv=\"urn:tavro:spreadsheetml:2026\"><sheetViews><sheetView>"
         "<pane xSplit=\"1\" ySplit=\"2\"/></sheetView></sheetViews><sheetData>" +
         lead + body +
         "</sheetData><mergeCells><mergeCell ref=\"A1:B2\"/></mergeCells>"
         "<dataValidations><dataValidation type=\"list\" sqref=\"C1\"><formula1>\"a,b\"</formula1>"
         "</dataValidation></dataValidations></worksheet>";
}

TEST(WorksheetSlices, ReadLikeOnePass) {
  constexpr int kRows = 60000;
  struct Case {
    const char* name;
    std::string body;
  } cases[] = {
      {"plain rows", rows(kRows, "", 0)},
      {"a repeated cell late in the part",
       rows(kRows, "", 0) + "<row r=\"70000\"><c r=\"A3\"><v>9</v></c></row>"},
      {"rows out of order", rows(kRows, "<row r=\"5\"><c r=\"Z5\"><v>1</v></c></row>", 20000)},
      {"rows without numbers", rows(kRows, "<row><c><v>7</v></c><c><v>8</v></c></row>", 7000)},
      {"lower-case and dollar references",
       rows(kRows, "<row r=\"90000\"><c r=\"a9\"><v>1</v></c><c r=\"$B$9\"><v>2</v></c></row>",
            30000)},
      {"comments holding row tags",
       rows(kRows, "<!-- <row r=\"1\"><c r=\"A1\"><v>5</v></c></row> -->", 997)},
      {"CDATA holding row tags",
       rows(kRows,
            "<row r=\"80001\"><c r=\"A80001\" t=\"inlineStr\"><is><t><![CDATA[<row r=\"2\">]]>"
            "</t></is></c></row>",
            1999)},
      {"a shared formula",
       rows(kRows, "", 0) +
           "<row r=\"70000\"><c r=\"E70000\"><f t=\"shared\" si=\"0\" ref=\"E70000:E70001\">"
           "B1</f></c></row><row r=\"70001\"><c r=\"E70001\"><f t=\"shared\" si=\"0\"/>"
           "</c></row>"},
      {"an XML error in the middle", rows(kRows / 2, "", 0) + "<row r=\"99999\"><c r=\"A1\">" +
                                         "<v>1</x></c></row>" + rows(kRows / 2, "", 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const XlsxSheet sliced = parse_worksheet_xml(part("", c.body), 0, "S", kShared);
    const XlsxSheet whole = parse_worksheet_xml(part("<!-- one pass -->", c.body), 0, "S", kShared);
    EXPECT_GT(sliced.cells.size(), 1000u);
    EXPECT_EQ(sliced.cells.size(), whole.cells.size());
    EXPECT_TRUE(sliced == whole);
  }
}

}  // namespace
}  // namespace tavro::xlsx

namespace tavro::xlsx {
namespace {

// Random rows with everything that could make slices read differently from
// one pass, read with slices of 2 KiB and in one pass.
std::string random_rows(std::mt19937& rng) {
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Each round has some of the awkward things, each rarely.
  const bool shared = pick(4) == 0, unnumbered = pick(2) == 0, odd_refs = pick(2) == 0,
             markup = pick(2) == 0, repeats = pick(2) == 0;
  std::string out;
  int row = 0;
  const int rows = 150 + pick(250);
  for (int i = 0; i < rows; ++i) {
    row = repeats && pick(20) == 0 ? 1 + pick(row + 1) : row + 1;  // an earlier row again
    const bool numbered = !unnumbered || pick(25) != 0;
    out += numbered ? "<row r=\"" + std::to_string(row) + "\"" : std::string("<row");
    if (pick(10) == 0) out += " ht=\"" + std::to_string(10 + pick(30)) + "\"";
    out += ">";
    const int cells = 1 + pick(6);
    for (int c = 0; c < cells; ++c) {
      std::string ref =
          coords_to_cell_ref(static_cast<uint64_t>(row - 1), static_cast<uint64_t>(c));
      switch (odd_refs ? pick(30) : 99) {
        case 0: ref = ""; break;                                 // takes the next place
        case 1: ref[0] = static_cast<char>(ref[0] + 32); break;  // lower case
        case 2: ref = "$" + ref; break;
        default: break;
      }
      out += ref.empty() ? std::string("<c") : "<c r=\"" + ref + "\"";
      switch (pick(8)) {
        case 0: out += " t=\"s\"><v>" + std::to_string(pick(4)) + "</v></c>"; break;
        case 1:
          out += " t=\"inlineStr\"><is><t>a &amp; b " + std::to_string(pick(99)) + "</t></is></c>";
          break;
        case 2: out += "><f>A" + std::to_string(row) + "+1</f><v>3</v></c>"; break;
        case 3:
          if (!shared)
            out += "><v>7</v></c>";
          else if (pick(3))
            out += "><f t=\"shared\" si=\"0\"/></c>";
          else
            out += "><f t=\"shared\" si=\"0\" ref=\"A1:A9\">B1*2</f></c>";
          break;
        case 4: out += " s=\"1\" tv:italic=\"1\"/>"; break;
        case 5:  // rich text, whose runs the sheet keeps by the cell
          out += " t=\"inlineStr\"><is><r><rPr><b/></rPr><t>forte</t></r><r><t> " +
                 std::to_string(pick(99)) + "</t></r></is></c>";
          break;
        default: out += "><v>" + std::to_string(pick(1000)) + "</v></c>"; break;
      }
    }
    out += "</row>\n";
    switch (markup ? pick(60) : 99) {
      case 0: out += "<!-- <row r=\"3\"><c r=\"A3\"><v>1</v></c></row> -->"; break;
      case 1: out += "<?pi <row r=\"4\"> ?>"; break;
      case 2: out += "<row r=\"99\"><c r=\"A99\"><v>1</x></c></row>"; break;  // broken
      default: break;
    }
  }
  return out;
}

// One pass gathers the cells apart and joins them at the end: a cell written
// again takes its last value at the place it first took, and cells keep the
// order the part gives them.
TEST(WorksheetSlices, OnePassKeepsTheLastValueAtTheFirstPlace) {
  struct Case {
    const char* name;
    std::string rows;
    std::vector<std::pair<std::string, std::string>> cells;  // in the sheet's order
  } cases[] = {
      {"in row order",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
       "<row r=\"2\"><c r=\"A2\"><v>3</v></c></row>",
       {{"A1", "1"}, {"B1", "2"}, {"A2", "3"}}},
      {"a cell written again",
       "<row r=\"1\"><c r=\"A1\"><v>1</v></c><c r=\"B1\"><v>2</v></c></row>"
       "<row r=\"1\"><c r=\"A1\"><v>3</v></c></row>",
       {{"A1", "3"}, {"B1", "2"}}},
      {"rows out of order",
       "<row r=\"2\"><c r=\"A2\"><v>5</v></c></row><row r=\"1\"><c r=\"A1\"><v>6</v></c></row>",
       {{"A2", "5"}, {"A1", "6"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const XlsxSheet sheet = parse_worksheet_xml(part("", c.rows), 0, "S", kShared, SIZE_MAX);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& [ref, cell] : sheet.cells) got.emplace_back(ref, cell.raw);
    EXPECT_EQ(got, c.cells);
    for (const auto& [ref, raw] : c.cells) EXPECT_EQ(std::string(sheet.cells.at(ref).raw), raw);
  }
}

TEST(WorksheetSlices, RandomRowsReadLikeOnePass) {
  std::mt19937 rng(2026);
  for (int round = 0; round < 300; ++round) {
    const std::string xml = part("", random_rows(rng));
    const XlsxSheet sliced = parse_worksheet_xml(xml, 0, "S", kShared, 2048);
    const XlsxSheet whole = parse_worksheet_xml(xml, 0, "S", kShared, SIZE_MAX);
    ASSERT_TRUE(sliced == whole) << "round " << round << ": " << sliced.cells.size() << " vs "
                                 << whole.cells.size() << " cells";
  }
}

}  // namespace
}  // namespace tavro::xlsx
