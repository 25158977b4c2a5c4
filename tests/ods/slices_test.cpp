// Large spreadsheets: the body read in slices of rows on several threads
// must give what one walk gives, whatever falls on or across a cut, and a
// large workbook written in compressed runs of rows must hold the same
// content.xml as the one-piece writer.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "core/calc/calc.h"
#include "core/ods/ods.h"
#include "core/util/zip.h"

namespace tavro::odf {
namespace {

using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

// Passed as the slice size, a value no text can reach, so the body is read in one walk. That walk
// is the reference the sliced reads are held against.
constexpr size_t kWhole = std::numeric_limits<size_t>::max();
// Bytes in a slice. At 700 a single random row can be as long as a good part of a slice, so cuts
// fall inside rows and cells as well as between them. The tests assert a text of more than 8 * 700
// = 5600 bytes, so that there are several cuts.
constexpr size_t kSmallSlices = 700;

// Wraps table markup in a full content.xml. The head declares the prefixes the bodies use and
// defines ce7 (bold) and rh (a fixed row height of 0.3in, which is 0.762 cm, the figure the test
// of row lengths expects). A body that needs a further style has to bring it along or insert it
// before the end of automatic-styles.
std::string document(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:style=\"s\" xmlns:fo=\"f\" xmlns:table=\"t\" xmlns:text=\"x\" xmlns:number=\"n\" "
         "xmlns:draw=\"d\" xmlns:svg=\"g\" xmlns:xlink=\"l\" xmlns:calcext=\"c\">"
         "<office:automatic-styles><style:style style:name=\"ce7\" style:family=\"table-cell\">"
         "<style:text-properties fo:font-weight=\"bold\"/></style:style>"
         "<style:style style:name=\"rh\" style:family=\"table-row\"><style:table-row-properties "
         "style:row-height=\"0.3in\" style:use-optimal-row-height=\"false\"/></style:style>"
         "</office:automatic-styles>"
         "<office:body><office:spreadsheet>" +
         std::string(body) + "</office:spreadsheet></office:body></office:document-content>";
}

// Rows of every kind a slice may meet: repeats of rows and cells (zero
// included), covered and spanned cells, notes, bold styles by name and by
// definition, entities, self-closing rows and cells, value types, spaces,
// tabs and breaks, hidden rows and rows of a height, and now and then a comment, a processing
// instruction or a CDATA section that holds the text of a row start, a style
// or a data style defined between rows, or a named range of the sheet.
std::string random_rows(std::mt19937& rng, int rows) {
  // Each choice below is a draw from the caller's generator, so adding, removing or reordering one
  // draw changes every later row of that seed. The standard fixes what mt19937 yields but not how
  // the distribution maps it, so the text may differ between standard libraries. The tests
  // therefore compare two reads of the same text and not a stored result.
  std::uniform_int_distribution<int> pick(0, 99);
  std::string out;
  for (int r = 0; r < rows; ++r) {
    // One draw picks what stands before the row, and through its remainders also whether the row
    // is hidden or has a height. The values 0 to 4 give the odd kinds, about five rows in a
    // hundred.
    const int kind = pick(rng);
    if (kind < 2) {
      // This branch writes the row's own start tag after the comment, so the branch for kind >= 2
      // below must not write a second one. The row start inside the comment is a false one that a
      // search for cut points could hit.
      out += "<!-- <table:table-row> in a comment --><table:table-row>";
    } else if (kind < 3) {
      // The false row start stands in a processing instruction here. The real start tag follows
      // below, since kind is 2.
      out += "<?pi <table:table-row ?>";
    } else if (kind < 4) {
      out +=
          "<style:style style:name=\"late\"><style:text-properties fo:font-weight=\"700\"/>"
          "</style:style>";
    } else if (kind < 5 && r % 2) {
      // The name late-date is defined anew each time, with the data style of this row, such as N7
      // for r = 7. Which definition a date cell meets thus depends on what came earlier in the
      // text, possibly in another slice.
      out += "<number:date-style style:name=\"N" + std::to_string(r) +
             "\"><number:year/>"
             "<number:hours/></number:date-style><style:style style:name=\"late-date\" "
             "style:family=\"table-cell\" style:data-style-name=\"N" +
             std::to_string(r) + "\"/>";
      // The address is absolute and on T0 whichever table holds the row. For r = 7 it is $T0.$A$8,
      // as r counts from 0 and sheet rows from 1.
      out += "<table:named-range table:name=\"n" + std::to_string(r) +
             "\" table:cell-range-address=\"$T0.$A$" + std::to_string(r + 1) + "\"/>";
    } else if (kind < 5) {
      // A self-closing row has no cells and no end tag, so the rest of the loop body must be
      // skipped.
      out += "<table:table-row/>";
      continue;
    }
    if (kind >= 2) {
      out += "<table:table-row";
      // About eight rows in a hundred get a repeat of 0 to 3. Zero is kept on purpose as an edge
      // value, and any count but 1 makes row numbers differ from the number of row tags, which
      // shifts the rows of later slices.
      if (pick(rng) < 8)
        out += " table:number-rows-repeated=\"" + std::to_string(pick(rng) % 4) + "\"";
      // The remainders of 9 and 7 overlap at kind 36 and 99, so a row can be both hidden and of a
      // set height.
      if (kind % 9 == 0) out += " table:visibility=\"collapse\"";
      if (kind % 7 == 1) out += " table:style-name=\"rh\"";
      out += ">";
    }
    const int cells = 1 + pick(rng) % 6;
    for (int c = 0; c < cells; ++c) {
      // One draw decides the whole cell: the ranges below pick its repeat, span and content, and
      // the remainders pick its style. The ranges of the if chain are read in order, so moving a
      // bound changes the share of its neighbour too.
      const int what = pick(rng);
      if (what < 8) {
        out += "<table:covered-table-cell/>";
        continue;
      }
      // Empty cells repeated 0 to 2 times, which move the column of the cells after them without
      // storing content.
      if (what < 14) {
        out += "<table:table-cell table:number-columns-repeated=\"" +
               std::to_string(pick(rng) % 3) + "\"/>";
        continue;
      }
      out += "<table:table-cell";
      if (what < 20)
        out += " table:number-columns-repeated=\"" + std::to_string(pick(rng) % 4) + "\"";
      // Values 14 to 19 have passed the test above as well, so those cells carry a repeat and a
      // span together. The span is three rows deep and may reach over a cut.
      if (what < 24) out += " table:number-columns-spanned=\"2\" table:number-rows-spanned=\"3\"";
      if (what % 7 == 0) out += " table:style-name=\"ce7\"";
      // This style is defined between rows, and only if kind 3 was drawn, so a cell may name it
      // before its definition, after it or with none in the text. The name ce_bold below has no
      // definition here at all.
      if (what % 11 == 0) out += " table:style-name=\"late\"";
      if (what % 13 == 0) out += " table:style-name=\"ce_bold\"";
      if (what < 40) {
        // The value and the shown text differ on purpose: r = 3 and c = 2 give the value 32.5 and
        // the text 3, so mixing up the two would show.
        out +=
            " office:value-type=\"float\" office:value=\"" + std::to_string(r * 10 + c) + ".5\">";
        out += "<text:p>" + std::to_string(r) + "</text:p>";
      } else if (what < 55) {
        // The range grows down to the row's own number, for r = 3 it is [.A1:.B4]. The semicolon
        // parts the arguments in OpenFormula. No value type is given, just the text 0.
        out += " table:formula=\"of:=SUM([.A1:.B" + std::to_string(r + 1) +
               "];1)\"><text:p>0</text:p>";
      } else if (what < 58) {
        out += "><text:p>a &amp; b</text:p><office:annotation><text:p>note " + std::to_string(r) +
               "</text:p></office:annotation>";
      } else if (what < 60) {
        // A note on a cell of no value.
        out += "><office:annotation><text:p>only a note " + std::to_string(r) +
               "</text:p></office:annotation>";
      } else if (what < 62) {
        // A row start as cell text inside CDATA: a cut made here would split a cell in the middle
        // of its paragraph.
        out += "><text:p><![CDATA[<table:table-row >]]></text:p>";
      } else if (what < 66) {
        out += " office:value-type=\"boolean\" office:boolean-value=\"" +
               std::string(what % 2 ? "true" : "false") + "\"><text:p>x</text:p>";
      } else if (what < 70) {
        // The remainder of 9 keeps the month to one digit after the written 0. For the values 66
        // to 69 that reach this branch it gives the months 04 to 07.
        out += " office:value-type=\"date\" office:date-value=\"2024-0" +
               std::to_string(1 + what % 9) +
               "-15T10:30:00\" table:style-name=\"late-date\"><text:p>d</text:p>";
      } else if (what < 74) {
        out += " office:value-type=\"percentage\" office:value=\"0." + std::to_string(what) +
               "\"><text:p>p</text:p>";
      } else if (what < 80) {
        // Gathers what text reading must keep apart: spaces by count and single, a tab, a line
        // break, an empty paragraph, a raw newline in the markup, and leading zeros that a number
        // would lose.
        out += " office:value-type=\"string\"><text:p><text:s text:c=\"2\"/>00" +
               std::to_string(r) +
               " <text:s/>x<text:tab/>y</text:p><text:p/><text:p>z<text:line-break/>\n w</text:p>";
      } else if (what % 5 == 0) {
        // A linked text, whose link is the sheet's wherever the slices cut.
        out += "><text:p><text:a xlink:href=\"#T0.A" + std::to_string(r + 1) + "\">link " +
               std::to_string(r) + "</text:a></text:p>";
      } else {
        // Two paragraphs in one cell, with r and c in the first so that a cell put in the wrong
        // place does not compare equal.
        out += "><text:p>testo " + std::to_string(r) + "-" + std::to_string(c) +
               "</text:p><text:p>b</text:p>";
      }
      out += "</table:table-cell>";
    }
    // Closes the row whichever branch opened it, the comment branch or the general one.
    out += "</table:table-row>";
  }
  return out;
}

// Builds a document of one or more tables whose parts depend on their index: table 0 is plain and
// named T0, the target of links, named ranges and conditional formats; table 1 has no name and has
// header rows; table 2 starts with a drawn object.
std::string random_tables(std::mt19937& rng, int tables, int rows) {
  std::string body;
  for (int t = 0; t < tables; ++t) {
    body += t == 1 ? "<table:table>" : "<table:table table:name=\"T" + std::to_string(t) + "\">";
    if (t == 2) {
      body +=
          "<table:shapes><draw:frame svg:width=\"4cm\"><draw:object xlink:href=\"./Object 1\"/>"
          "</draw:frame></table:shapes>";
    }
    if (t == 1) {
      // Rows and a column printed on every page, which the slices cut through.
      body +=
          "<table:table-header-columns><table:table-column/></table:table-header-columns>"
          "<table:table-column table:number-columns-repeated=\"8\"/>";
      // Each call of random_rows counts from 0 again, so row texts and names such as n7 can come
      // up twice in this table. With 190 rows, 95 go inside the header element and 95 after it.
      body +=
          "<table:table-header-rows>" + random_rows(rng, rows / 2) + "</table:table-header-rows>";
      body += random_rows(rng, rows - rows / 2);
    } else {
      body += "<table:table-column table:number-columns-repeated=\"9\"/>";
      body += random_rows(rng, rows);
    }
    // Markup after the last row, still inside the table, which belongs to the sheet whose rows may
    // have been read by earlier slices.
    if (t > 0) {
      body +=
          "<calcext:conditional-formats><calcext:conditional-format "
          "calcext:target-range-address=\"T0.A1:T0.A9\"><calcext:data-bar/>"
          "</calcext:conditional-format></calcext:conditional-formats>";
    }
    // Named expressions stand after the table's end tag. Table 0 has a self-closing element, the
    // others define a name of their own such as Tot1 and also the shared name Twice, so three
    // tables define Twice two times.
    body +=
        t == 0
            ? "</table:table><table:named-expressions/>"
            : "</table:table><table:named-expressions><table:named-range table:name=\"Tot" +
                  std::to_string(t) +
                  "\" table:cell-range-address=\"$T0.$A$1:.$B$3\"/>"
                  "<table:named-expression table:name=\"Twice\" table:expression=\"of:=[.A1]*2\"/>"
                  "</table:named-expressions>";
  }
  return document(body);
}

void expect_same_sheets(const OdsContent& whole, const OdsContent& other,
                        const std::string& label) {
  // A differing count ends this function, since the loop indexes both lists by the same i.
  ASSERT_EQ(whole.sheets.size(), other.sheets.size()) << label;
  for (size_t i = 0; i < whole.sheets.size(); ++i) {
    // Comparing the whole sheet this way prints no detail on failure. The checks that follow tell
    // whether links, merged ranges or the number of cells are part of the difference.
    EXPECT_TRUE(whole.sheets[i] == other.sheets[i]) << label << ", sheet " << i;
    EXPECT_EQ(whole.sheets[i].hyperlinks.size(), other.sheets[i].hyperlinks.size()) << label;
    EXPECT_EQ(whole.sheets[i].merged_ranges, other.sheets[i].merged_ranges) << label;
    EXPECT_EQ(whole.sheets[i].cells.size(), other.sheets[i].cells.size()) << label;
  }
  EXPECT_EQ(whole.named_ranges, other.named_ranges) << label;
}

// The text as the content.xml of a package, read while it inflates in small
// slices: either the sheets of one walk, or nothing (the caller then reads
// the text whole). Returns whether it gave the sheets.
bool expect_same_streamed(const std::string& xml, const Result<OdsContent>& whole,
                          const std::string& label) {
  // The function returns a bool, and the ASSERT macros of GoogleTest work only in functions that
  // return void. That is why the steps use EXPECT and an explicit return.
  zip::Writer writer;
  EXPECT_TRUE(writer.add("content.xml", xml).has_value());
  auto bytes = writer.finish();
  EXPECT_TRUE(bytes.has_value());
  auto archive = zip::Archive::open(*bytes);
  EXPECT_TRUE(archive.has_value());
  if (!bytes || !archive) return false;
  auto streamed = parse_ods_content_streamed(*archive, 0, kSmallSlices);
  if (!streamed) {
    EXPECT_EQ(archive->total_read(), 0u) << label;  // the budget is left for the whole read
    return false;
  }
  // The agreement is one-sided: the streamed read may decline a text that the whole read accepts,
  // but it must not give sheets for a text the whole read refuses.
  EXPECT_TRUE(whole.has_value()) << label;
  if (whole) expect_same_sheets(*whole, *streamed, label + " (streamed)");
  return true;
}

// Holds the sliced read and the streamed read against one walk of the same text. Sheets and errors
// must match alike, so it serves for sound and damaged input.
void expect_same_walk(const std::string& xml, const std::string& label) {
  auto whole = parse_ods_content_xml(std::string_view(xml), kWhole);
  auto sliced = parse_ods_content_xml(std::string_view(xml), kSmallSlices);
  // The result is dropped here because giving up on streaming is allowed for such texts.
  // PlainBodyIsReadWhileItInflates is the test that demands it.
  expect_same_streamed(xml, whole, label);
  ASSERT_EQ(whole.has_value(), sliced.has_value()) << label;
  if (!whole) {
    // When both fail, the message must be the same too, so a user sees the same error however the
    // text was cut.
    EXPECT_EQ(whole.error(), sliced.error()) << label;
    return;
  }
  expect_same_sheets(*whole, *sliced, label);
}

TEST(OdsSlices, SlicedReadEqualsOneWalk) {
  std::mt19937 rng(20261215);
  for (int round = 0; round < 12; ++round) {
    // The twelve rounds go through one, two and three tables in turn, with 150 to 590 rows a
    // table. Round 4, for instance, has two tables of 310 rows.
    const std::string xml = random_tables(rng, 1 + round % 3, 150 + 40 * round);
    ASSERT_GT(xml.size(), 8 * kSmallSlices);
    expect_same_walk(xml, "round " + std::to_string(round));
  }
}

// The rows' lengths a sheet with drawn objects keeps for placing them, an
// optimal height among them, are the same read in slices as in one walk,
// each slice's rows where they stand on the sheet.
TEST(OdsSlices, TheLengthsOfRowsUnderDrawnObjectsAreTheSameInSlices) {
  std::string body =
      "<table:table table:name=\"Disegni\"><table:shapes><draw:frame svg:width=\"1cm\" "
      "svg:height=\"1cm\" svg:x=\"1cm\" svg:y=\"30cm\"><draw:image xlink:href=\"Pictures/p.png\"/>"
      "</draw:frame></table:shapes>";
  for (int r = 0; r < 300; ++r) {
    // Every third row, from row 0 on, takes the optimal height of ro and the two after it the
    // fixed height of rh, so the lengths change in a steady pattern of one and two rows.
    body += std::string("<table:table-row table:style-name=\"") + (r % 3 ? "rh" : "ro") +
            "\"><table:table-cell office:value-type=\"float\" office:value=\"" + std::to_string(r) +
            "\"><text:p>" + std::to_string(r) + "</text:p></table:table-cell></table:table-row>";
  }
  body += "</table:table>";
  std::string xml = document(body);
  const std::string optimal =
      "<style:style style:name=\"ro\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"1.2cm\" style:use-optimal-row-height=\"true\"/></style:style>";
  // The shared head does not define ro, so it is added to the finished text, just before the
  // styles end.
  xml.insert(xml.find("</office:automatic-styles>"), optimal);
  ASSERT_GT(xml.size(), 8 * kSmallSlices);
  expect_same_walk(xml, "rows under a picture");
  auto whole = parse_ods_content_xml(std::string_view(xml), kWhole);
  ASSERT_TRUE(whole.has_value()) << whole.error();
  ASSERT_TRUE(whole->sheets.at(0).kept);
  const auto& kept = whole->sheets[0].kept->xml;
  auto rows = kept.find("ods-placed:rows");
  ASSERT_NE(rows, kept.end());
  // Each entry reads as first row + number of rows = height in cm, then a mark that is ~ for the
  // optimal rows. Row 0 is 0+1=1.2 and rows 1 and 2 join as 1+2=0.762. The last of the 300 rows
  // are 298 and 299, hence 298+2 below.
  EXPECT_TRUE(rows->second.starts_with("0+1=1.2:~ 1+2=0.762:22 3+1=1.2:~ ")) << rows->second;
  EXPECT_TRUE(rows->second.ends_with(" 297+1=1.2:~ 298+2=0.762:22")) << rows->second;
}

// Plain rows (no markup that holds the text of a row start) are read while
// they inflate, with tables that start and end inside slices.
TEST(OdsSlices, PlainBodyIsReadWhileItInflates) {
  std::mt19937 rng(41);
  for (int round = 0; round < 6; ++round) {
    std::string xml = random_tables(rng, 1 + round % 3, 200 + 50 * round);
    // These strings must match what random_rows writes, letter for letter; if one changes there,
    // nothing is erased here. Taking them out leaves the tags balanced, since the real row start
    // after the comment is not part of the string.
    for (std::string_view odd : {"<!-- <table:table-row> in a comment -->",
                                 "<?pi <table:table-row ?>", "<![CDATA[<table:table-row >]]>"}) {
      // After an erase the search goes on from the same position, which finds a match that has
      // just moved there.
      for (size_t at = xml.find(odd); at != std::string::npos; at = xml.find(odd, at)) {
        xml.erase(at, odd.size());
      }
    }
    auto whole = parse_ods_content_xml(std::string_view(xml), kWhole);
    ASSERT_TRUE(whole.has_value()) << whole.error();
    // A streamed read that gives up counts as a failure here, unlike in expect_same_walk.
    EXPECT_TRUE(expect_same_streamed(xml, whole, "round " + std::to_string(round)));
  }
}

// A large package whose body is damaged or over a limit gives the errors of
// reading its text whole.
TEST(OdsSlices, LargePackageKeepsTheErrorsOfTheWholeRead) {
  std::string body;
  for (int t = 0; t < 2; ++t) {
    body += "<table:table table:name=\"T" + std::to_string(t) + "\">";
    // Two tables of 12000 rows and 5 cells make 120000 cells, numbers in the even columns and text
    // in the odd ones. The assertion below makes sure that this exceeds four slices of
    // kOdsSliceBytes.
    for (int r = 0; r < 12000; ++r) {
      body += "<table:table-row>";
      for (int c = 0; c < 5; ++c) {
        body += c % 2 ? "<table:table-cell><text:p>testo " + std::to_string(r) +
                            "</text:p></table:table-cell>"
                      : "<table:table-cell office:value-type=\"float\" office:value=\"" +
                            std::to_string(r + c) + "\"><text:p>" + std::to_string(r + c) +
                            "</text:p></table:table-cell>";
      }
      body += "</table:table-row>";
    }
    body += "</table:table>";
  }
  const std::string xml = document(body);
  ASSERT_GT(xml.size(), 4 * kOdsSliceBytes);
  // Packs a text as a minimal .ods. The mimetype entry comes first and uncompressed, as
  // OpenDocument packages have it.
  auto package = [](const std::string& content) {
    zip::Writer writer;
    EXPECT_TRUE(writer
                    .add("mimetype", "application/vnd.oasis.opendocument.spreadsheet",
                         {.method = zip::Method::kStored})
                    .has_value());
    EXPECT_TRUE(writer.add("content.xml", content).has_value());
    return writer.finish().value_or("");
  };
  const std::string good = package(xml);
  auto read = parse_ods_bytes(good, "grande.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  auto whole = parse_ods_content_xml(std::string_view(xml), kWhole);
  ASSERT_TRUE(whole.has_value());
  for (size_t i = 0; i < whole->sheets.size(); ++i)
    EXPECT_TRUE(read->sheets[i].cells == whole->sheets[i].cells) << i;

  std::string bad_crc = good;
  // In a Zip the name follows a fixed header: 46 bytes in the central directory with the CRC-32 at
  // offset 16, and 30 bytes in the local header with it at offset 14. The last occurrence of the
  // name is the central one, the first the local one.
  const std::string crc_bytes = good.substr(good.rfind("content.xml") - 46 + 16, 4);
  const size_t local_crc = good.find("content.xml") - 30 + 14;
  ASSERT_EQ(good.substr(local_crc, 4), crc_bytes);
  // Both copies of the CRC-32 get the same change, so the headers still agree with each other and
  // the mismatch can show only against the inflated data.
  for (size_t at : {local_crc, good.rfind("content.xml") - 46 + 16}) bad_crc[at] ^= 0x5a;

  std::string not_utf8 = xml;
  // The byte 0xff never occurs in UTF-8. It goes into the second half, so a good deal of valid
  // text comes before it.
  not_utf8.insert(not_utf8.find("testo", not_utf8.size() / 2), "\xff");
  std::string bomb = xml;
  // Five filled cells repeated over 2000000 rows ask for ten million cells from a few hundred
  // bytes. It stands three quarters in, after many ordinary rows.
  bomb.insert(bomb.find("<table:table-row", bomb.size() * 3 / 4),
              "<table:table-row table:number-rows-repeated=\"2000000\"><table:table-cell "
              "office:value=\"1\"><text:p>1</text:p></table:table-cell>"
              "<table:table-cell office:value=\"1\"><text:p>1</text:p></table:table-cell>"
              "<table:table-cell office:value=\"1\"><text:p>1</text:p></table:table-cell>"
              "<table:table-cell office:value=\"1\"><text:p>1</text:p></table:table-cell>"
              "<table:table-cell office:value=\"1\"><text:p>1</text:p></table:table-cell>"
              "</table:table-row>");
  const struct {
    std::string label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"CRC-32", bad_crc,
       "Failed reading content.xml in .ods: invalid Zip archive: CRC-32 mismatch in content.xml"},
      {"UTF-8", package(not_utf8),
       "Failed reading content.xml in .ods: stream did not contain valid UTF-8"},
      {"repeat bomb", package(bomb), parse_ods_content_xml(std::string_view(bomb), kWhole).error()},
  };
  for (const auto& c : cases) {
    // The expected error of the repeat bomb comes from the one-walk read and not from a literal,
    // so this checks that it is a real message of a known form before it is compared.
    ASSERT_TRUE(c.error.starts_with("Failed reading") || c.error.starts_with("Invalid content.xml"))
        << c.error;
    auto r = parse_ods_bytes(c.bytes, "grande.ods");
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error(), c.error) << c.label;
  }
}

TEST(OdsSlices, DamageAndLimitsEndTheSlicedReadAsTheyEndOneWalk) {
  std::mt19937 rng(7);
  const std::string xml = random_tables(rng, 3, 300);
  // Only table 1 is written without a name, so its bare start tag is found by this exact text.
  const size_t second = xml.find("<table:table>");
  ASSERT_NE(second, std::string::npos);
  const struct {
    std::string label;
    std::string xml;
  } cases[] = {
      {"cut inside the second table", xml.substr(0, second + (xml.size() - second) / 3)},
      {"cut inside a tag", xml.substr(0, xml.size() / 2) + "<table:table-cell office:val"},
      {"mismatched end tag",
       [&] {
         std::string s = xml;
         const size_t at = s.find("</table:table-row>", s.size() / 2);
         // 18 is the length of the end tag, and the replacement is as long, so only the name
         // differs and no later offset moves.
         s.replace(at, 18, "</table:table-rox>");
         return s;
       }()},
      {"unterminated comment",
       [&] {
         std::string s = xml;
         s.insert(s.find("<table:table-row", s.size() / 3), "<!-- ");
         return s;
       }()},
      {"row repeat bomb",
       [&] {
         std::string s = xml;
         s.insert(s.find("<table:table-row", s.size() / 2),
                  "<table:table-row table:number-rows-repeated=\"2000000\"><table:table-cell "
                  "office:value=\"1\"/><table:table-cell office:value=\"1\"><text:p>1</text:p>"
                  "</table:table-cell></table:table-row>");
         return s;
       }()},
      {"rows beyond the grid",
       [&] {
         std::string s = xml;
         // The usual grid has 1048576 rows, so this run alone leaves room for 6 more, far fewer
         // than the other rows of the table it falls in.
         s.insert(s.find("<table:table-row", s.size() / 4),
                  "<table:table-row table:number-rows-repeated=\"1048570\"/>");
         return s;
       }()},
      {"cell repeat beyond the columns",
       [&] {
         std::string s = xml;
         // 20000 columns exceed the usual 16384. The cell goes before an existing one, so it lies
         // inside a row, and it has text, so the repeat is not just an empty filler.
         s.insert(s.find("<table:table-cell", s.size() * 2 / 3),
                  "<table:table-cell table:number-columns-repeated=\"20000\"><text:p>x</text:p>"
                  "</table:table-cell>");
         return s;
       }()},
  };
  // No case says which result is right, whether an error or sheets. What is tested is that the
  // ways of reading agree.
  for (const auto& c : cases) expect_same_walk(c.xml, c.label);
}

// Builds three sheets, two of 2600 rows by 9 columns and one of 3 rows, so that long sheets and a
// short one share a workbook.
XlsxWorkbook large_workbook() {
  XlsxWorkbook wb;
  wb.title = "Grande";
  for (int s = 0; s < 3; ++s) {
    XlsxSheet sheet;
    sheet.id = "sheet-" + std::to_string(s + 1);
    // The second name holds markup characters, which must be escaped in the XML and come back
    // unchanged.
    sheet.name = s == 1 ? "Dati & <altro>" : "S" + std::to_string(s);
    const uint64_t rows = s == 2 ? 3 : 2600;
    for (uint64_t r = 0; r < rows; ++r) {
      for (uint64_t c = 0; c < 9; ++c) {
        // Leaves out one cell in 17, such as D1 (r = 0, c = 3), and every cell of the rows with r
        // = 5, 102, 199 and so on, so row 6 of the sheet is empty.
        if ((r * 9 + c) % 17 == 3 || r % 97 == 5) continue;  // gaps and empty rows
        XlsxCell cell;
        // Column E doubles column A of the row above: r is the index from 0 and so the number of
        // the row before, giving =A2598*2 in E2599. The first row has none above it, and its E
        // cell takes the number branch.
        if (c == 4 && r > 0) {
          cell.raw = "=A" + std::to_string(r) + "*2";
          cell.formula = "A" + std::to_string(r) + "*2";
        } else if (c % 2 == 0) {
          // c stays below 10, so the text and the number are built to the same value: r = 3 and c
          // = 2 give 3.2 in both.
          cell.raw = std::to_string(r) + "." + std::to_string(c);
          cell.numeric = static_cast<double>(r) + static_cast<double>(c) / 10;
        } else {
          cell.raw = cell.display = "testo \"" + std::to_string(r) + "\"";
        }
        if (c == 1) cell.style.edit().bold = true;
        sheet.cells.emplace(workbook::coords_to_cell_ref(r, c), std::move(cell));
      }
    }
    sheet.cells.emplace("a1", XlsxCell{});     // widens nothing written
    sheet.cells.emplace("K3000", XlsxCell{});  // a far, empty corner
    if (s == 0) {
      // Merged ranges over cells, over empty rows, across the runs of rows
      // written apart and past the last cell; hidden rows among them.
      sheet.merged_ranges = {"A6:A9", "B100:C104", "A2040:D2300", "F2045:F2046", "H3001:I3005"};
      sheet.hidden_rows = {5, 6, 300, 301, 302, 2100, 3004};
      sheet.row_heights = {{3, 30}, {4, 30}, {301, 22}, {2101, 40}, {2999, 18}};
      sheet.col_widths = {{0, 120}, {3, 40}};
    }
    wb.sheets.push_back(std::move(sheet));
  }
  return wb;
}

TEST(OdsSlices, LargeWorkbookIsWrittenInRunsWithTheSameContent) {
  XlsxWorkbook wb = large_workbook();
  // Makes sure the workbook is large enough for the writer in pieces. With a smaller one the
  // comparison below would not test the runs of rows.
  ASSERT_TRUE(ods_content_in_pieces(wb));
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(build_ods_bytes(wb).value_or(""), *bytes);  // the same bytes every time

  // build_ods_bytes was given the workbook with its formulas not yet calculated, while the
  // one-piece writer gets a calculated copy. Equal texts thus also show that the package holds the
  // calculated values.
  XlsxWorkbook calculated = wb;
  calc::evaluate_workbook_formulas(calculated);
  auto archive = zip::Archive::open(*bytes);
  ASSERT_TRUE(archive.has_value()) << archive.error();
  auto content = archive->read("content.xml");
  ASSERT_TRUE(content.has_value()) << content.error();
  EXPECT_EQ(*content, build_ods_content_xml(calculated));
  // OpenDocument wants mimetype as the first entry, so that the file type can be told from the
  // first bytes.
  ASSERT_EQ(archive->entry(0).name, "mimetype");

  auto read = parse_ods_bytes(*bytes, "grande.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 3u);
  EXPECT_EQ(read->sheets[1].name, "Dati & <altro>");
  EXPECT_EQ(read->sheets[0].cells.at("E2599").raw, "=A2598*2");
  EXPECT_TRUE(read->sheets[0].cells.at("B7").style->bold);
  EXPECT_EQ(read->sheets[0].merged_ranges, wb.sheets[0].merged_ranges);
  // Rows with no cells must survive the round trip too, as hidden rows, heights and merged ranges
  // reach past row 2600, the last one with content.
  EXPECT_EQ(read->sheets[0].hidden_rows, wb.sheets[0].hidden_rows);
  EXPECT_EQ(read->sheets[0].row_heights, wb.sheets[0].row_heights);
  EXPECT_EQ(read->sheets[0].col_widths, wb.sheets[0].col_widths);
  // The package read whole (one walk) and in slices agree.
  auto whole = parse_ods_content_xml(std::string_view(*content), kWhole);
  ASSERT_TRUE(whole.has_value());
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(read->sheets[i].cells == whole->sheets[i].cells) << i;

  // A read leaves the cells in row order, which the writer walks as they
  // are; the same cells stored the other way round are sorted first. Both
  // give the same bytes.
  XlsxWorkbook reversed = *read;
  for (auto& sheet : reversed.sheets) {
    // The cells are copied out before the container is cleared and filled from the last to the
    // first. The work is done on a copy of the read workbook, so the original keeps its row order
    // for the other build.
    std::vector<std::pair<std::string, XlsxCell>> cells(sheet.cells.begin(), sheet.cells.end());
    sheet.cells.clear();
    for (auto it = cells.rbegin(); it != cells.rend(); ++it)
      sheet.cells.emplace(it->first, it->second);
  }
  auto in_order = build_ods_bytes(*read);
  auto sorted = build_ods_bytes(reversed);
  ASSERT_TRUE(in_order.has_value() && sorted.has_value());
  // Compared as a bool, since EXPECT_EQ would print both binary packages on a mismatch.
  EXPECT_TRUE(*in_order == *sorted);
}

}  // namespace
}  // namespace tavro::odf
