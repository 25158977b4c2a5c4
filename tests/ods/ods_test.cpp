// Spreadsheets: content.xml walked onto the workbook model (repeats, covered
// and spanned cells, limits), formulas between A1 and OpenFormula, the
// written content.xml, and round trips through whole packages.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/calc/calc.h"
#include "core/ods/ods.h"
#include "core/util/read_notes.h"
#include "core/util/zip.h"

namespace tavro::odf {
namespace {

using workbook::XlsxCell;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

// The XML declaration is the first 21 characters, which the entity test later cuts off with
// substr(21). The table and text prefixes are bound to the dummy names "t" and "x", and prefixes
// such as style, fo, number and dc are not bound at all, so cases built on this wrapper pass only
// with a reader that goes by the written prefix.
std::string content(std::string_view tables) {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"t\" xmlns:text=\"x\"><office:body><office:spreadsheet>" +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

// Builds the smallest package the tests need, with mimetype first and stored uncompressed, as ODF
// packaging wants it, and then content.xml. There is no manifest and no styles part. If finishing
// fails the result is an empty string, so the failure shows up in the parse that follows. Passing
// another mime type gives a package whose label disagrees with its body.
std::string package(std::string_view content_xml, std::string_view mime = kOdsMimeType) {
  zip::Writer w;
  EXPECT_TRUE(w.add("mimetype", mime, {zip::Method::kStored}).has_value());
  EXPECT_TRUE(w.add("content.xml", content_xml).has_value());
  return w.finish().value_or("");
}

// The pointer leads into the sheet's own map, so the sheet must outlive it and the cell must not
// be erased meanwhile. Null means no cell is stored at that address, which differs from a stored
// cell with an empty display; several tests depend on that difference.
const XlsxCell* at(const XlsxSheet& s, std::string_view ref) {
  auto it = s.cells.find(ref);
  return it == s.cells.end() ? nullptr : &it->second;
}

std::string display(const XlsxSheet& s, std::string_view ref) {
  const XlsxCell* c = at(s, ref);
  return c ? c->display : "<none>";
}

// The sheet is returned by value, so pointers from at() stay good for as long as the caller's copy
// lives. The function returns a value, which rules out the ASSERT macros; it records the failure
// and hands back an empty sheet instead, and the caller's own checks then fail as well.
XlsxSheet one_sheet(std::string_view tables) {
  auto read = parse_ods_content_xml(content(tables));
  EXPECT_TRUE(read.has_value()) << read.error();
  if (!read || read->sheets.empty()) return {};
  return read->sheets[0];
}

// Brackets and leading dots go, semicolons between arguments become commas, and inside an inline
// array the column mark ; becomes , while the row mark | becomes ;, so {1;2|3;4} reads as
// {1,2;3,4}. Text in double quotes and quoted sheet names pass through untouched, which is why
// "[.A1]" in a string and 'Q1; Q2' appear with their marks intact.
TEST(OdsFormula, OpenFormulaReadsAsA1) {
  const struct {
    // The attribute's text with its formula namespace prefix. of: and oooc: introduce bracketed
    // references, whereas what follows msoxl: is in A1 form already and only loses the prefix.
    const char* in;
    // The result keeps its leading equals sign, and a bare prefix still gives "=". The formula
    // field of a cell, checked in later tests, holds the text without that sign.
    const char* out;
  } cases[] = {
      {"of:=SUM([.A1:.A3])", "=SUM(A1:A3)"},
      {"of:=IF([.B2]>0;[.B2];0)", "=IF(B2>0,B2,0)"},
      {"of:=[.$A$1]*2", "=$A$1*2"},
      {"of:=[Foglio2.B3]", "=Foglio2!B3"},
      {"of:=[$Sheet2.A1]+[$'My sheet'.B2]", "=Sheet2!A1+'My sheet'!B2"},
      {"of:=SUM([$Sheet2.A1:.B3])", "=SUM(Sheet2!A1:B3)"},
      {"of:=SUM([$'Q1; Q2'.A1:.A2])", "=SUM('Q1; Q2'!A1:A2)"},
      {"of:=CONCATENATE(\"a;b\";\"[.A1]\";\"x\"\"y;\")",
       "=CONCATENATE(\"a;b\",\"[.A1]\",\"x\"\"y;\")"},
      {"of:=SUM({1;2|3;4})", "=SUM({1,2;3,4})"},
      {"oooc:=[.A1]+1", "=A1+1"},
      {"msoxl:=SUM(A1:A2)", "=SUM(A1:A2)"},
      {"of:", "="},
      {"  of: =[.C3]  ", "=C3"},
      // The newer functions OpenFormula names with Microsoft's prefix.
      {"of:=COM.MICROSOFT.CONCAT(\"a\";[.A1])+com.microsoft.stdev.s(1;2)",
       "=CONCAT(\"a\",A1)+stdev.s(1,2)"},
      {"of:=IFNA(1;\"COM.MICROSOFT.X\")", "=IFNA(1,\"COM.MICROSOFT.X\")"},
      // Spans of sheets, as LibreOffice writes them, in the A1 form of one.
      {"of:=SUM([$Jan.B2:$Mar.B2])", "=SUM(Jan:Mar!B2)"},
      {"of:=SUM([$Jan.A1:$Mar.$B$2])", "=SUM(Jan:Mar!A1:$B$2)"},
      {"of:=SUM([$'Q 1'.B2:$Mar.B2])", "=SUM('Q 1:Mar'!B2)"},
      {"of:=SUM([$Jan.A:$Mar.A])+SUM([$Jan.$2:$Mar.$2])", "=SUM(Jan:Mar!A:A)+SUM(Jan:Mar!$2:$2)"},
      // Whole rows and columns.
      {"of:=SUM([.3:.3])+SUM([.$3:.$5])", "=SUM(3:3)+SUM($3:$5)"},
      {"of:=SUM([$Data.A:.A])+[$Data.2:.2]", "=SUM(Data!A:A)+Data!2:2"},
  };
  for (const auto& c : cases) EXPECT_EQ(ods_formula_to_a1(c.in), c.out) << c.in;
}

// The writer has to tell references from look-alikes: LOG10, ATAN2 and 1E5 have the shape of
// letters and digits but stay as they are, Revenue stays a name, and b7 becomes [.B7] in capitals.
// The constant TRUE becomes the call TRUE(). A leading equals sign is optional in the input, and
// even two of them collapse to the one after of:.
TEST(OdsFormula, A1WritesAsOpenFormula) {
  const struct {
    // Newer functions may come with the _xlfn. prefix or without it, in either letter case:
    // _xlfn.STDEV.S and textjoin both get COM.MICROSOFT. in front, while IFNA loses _xlfn. and
    // takes no other prefix.
    const char* in;
    const char* out;
  } cases[] = {
      {"SUM(A1:A3)", "of:=SUM([.A1:.A3])"},
      {"=IF(B2>0,B2,0)", "of:=IF([.B2]>0;[.B2];0)"},
      {"==A1", "of:=[.A1]"},
      {"$A$1*2", "of:=[.$A$1]*2"},
      {"Sheet2!A1+'My sheet'!B2:C3", "of:=[$Sheet2.A1]+[$'My sheet'.B2:.C3]"},
      {"SUM(Sheet2!A1:B3)", "of:=SUM([$Sheet2.A1:.B3])"},
      {"CONCATENATE(\"a,b\",\"A1\",'x,y')", "of:=CONCATENATE(\"a,b\";\"A1\";'x,y')"},
      {"LOG10(100)+1E5+ATAN2(1,2)", "of:=LOG10(100)+1E5+ATAN2(1;2)"},
      {"SUM(A:A)", "of:=SUM([.A:.A])"},
      {"IF(TRUE,Revenue,b7)", "of:=IF(TRUE();Revenue;[.B7])"},
      {"SUM({1,2;3,4})", "of:=SUM({1;2|3;4})"},
      {"'It''s'!A1", "of:=[$'It''s'.A1]"},
      {"_xlfn.STDEV.S(A1:A3)+textjoin(\",\",1,A1)",
       "of:=COM.MICROSOFT.STDEV.S([.A1:.A3])+COM.MICROSOFT.TEXTJOIN(\",\";1;[.A1])"},
      {"_xlfn.IFNA(1,2)+_xlfn.XLOOKUP(1,A:A,B:B)",
       "of:=IFNA(1;2)+COM.MICROSOFT.XLOOKUP(1;[.A:.A];[.B:.B])"},
      // A span of sheets, not a range of the columns JAN to MAR.
      {"SUM(Jan:Mar!B2)", "of:=SUM([$Jan.B2:$Mar.B2])"},
      {"SUM(JAN:FEB!B2:$C$3)", "of:=SUM([$JAN.B2:$FEB.$C$3])"},
      {"SUM('Q 1:Mar'!B2)+JAN:MAR", "of:=SUM([$'Q 1'.B2:$Mar.B2])+[.JAN:.MAR]"},
      // Whole rows, in OpenFormula's form; numbers stay numbers.
      {"SUM(3:3)+SUM($3:$5)+ROUND(1.5,0)", "of:=SUM([.3:.3])+SUM([.$3:.$5])+ROUND(1.5;0)"},
      {"SUM(Data!3:3)+SUM(Data!A:A)", "of:=SUM([$Data.3:.3])+SUM([$Data.A:.A])"},
      {"SUM('My data'!$2:$2)", "of:=SUM([$'My data'.$2:.$2])"},
  };
  // Each input is printed on a mismatch, since the line number alone would be the same for the
  // whole table.
  for (const auto& c : cases) EXPECT_EQ(a1_formula_to_ods(c.in), c.out) << c.in;
  // And back again.
  for (const auto& c : cases) {
    // Only the IF(TRUE,Revenue,b7) case contains this word, so it is the single one left out of
    // the return trip.
    if (std::string_view(c.in).find("TRUE") != std::string_view::npos) continue;
    // The return trip starts and ends with the OpenFormula text instead of comparing A1 with A1.
    // Inputs such as ==A1, b7 or _xlfn.IFNA are spellings that the reader does not give back, so
    // they could not be compared with its result, but the written form is stable.
    std::string a1 = ods_formula_to_a1(c.out);
    EXPECT_EQ(a1_formula_to_ods(a1), c.out) << c.in;
  }
}

// A matrix cell holds an array formula over the range its matrix spans; the
// other cells of the range hold its values. Written back as matrix cells.
TEST(OdsFormula, ArrayFormulasAreMatrixCells) {
  // Column A holds 5 and 6. B1 carries a matrix two rows high that doubles them, with the results
  // 10 in B1 and 12 in B2, and C1 carries a matrix of one cell whose result is 5*5 + 6*6 = 61.
  const std::string tables =
      "<table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"5\"/>"
      "<table:table-cell table:number-matrix-columns-spanned=\"1\" "
      "table:number-matrix-rows-spanned=\"2\" table:formula=\"of:=[.A1:.A2]*2\" "
      "office:value-type=\"float\" office:value=\"10\"><text:p>10</text:p></table:table-cell>"
      "<table:table-cell table:number-matrix-columns-spanned=\"1\" "
      "table:number-matrix-rows-spanned=\"1\" "
      "table:formula=\"of:=SUM([.A1:.A2]*[.A1:.A2])\" office:value-type=\"float\" "
      "office:value=\"61\"><text:p>61</text:p></table:table-cell>"
      "</table:table-row><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"6\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"12\"/>"
      "</table:table-row></table:table>";
  auto wb = parse_ods_bytes(package(content(tables)), "m.ods");
  ASSERT_TRUE(wb) << wb.error();
  const XlsxSheet& s = wb->sheets[0];
  // The map goes from the cell that carries the formula to the range it fills. A matrix of one
  // cell is recorded as "C1", not as "C1:C1".
  EXPECT_EQ(s.array_formulas, (workbook::XlsxTextMap{{"B1", "B1:B2"}, {"C1", "C1"}}));
  EXPECT_EQ(display(s, "B1"), "10");
  EXPECT_EQ(display(s, "B2"), "12");
  EXPECT_EQ(display(s, "C1"), "61");
  // B2 lies inside the matrix of B1 but keeps only its value. Giving it a formula of its own would
  // turn one array formula into two separate ones when the sheet is written.
  EXPECT_FALSE(at(s, "B2")->formula);

  // The search includes the attribute order, spans first and the formula right after them, so a
  // change of order in the writer shows up here even though the XML would mean the same.
  const std::string xml = build_ods_content_xml(*wb);
  EXPECT_NE(xml.find(R"(<table:table-cell table:number-matrix-columns-spanned="1" )"
                     R"(table:number-matrix-rows-spanned="2" table:formula="of:=[.A1:.A2]*2")"),
            std::string::npos)
      << xml;
  // The raw string ends at the first closing parenthesis followed by a quote, so the text searched
  // for stops at of:=SUM( and matches just the start of the formula in C1.
  EXPECT_NE(xml.find(R"(table:number-matrix-rows-spanned="1" table:formula="of:=SUM()"),
            std::string::npos);
  // Whole maps are compared after a save and a second read, so a difference in any compared field
  // of a cell counts, not just one in the values checked above.
  auto back = parse_ods_bytes(*build_ods_bytes(*wb), "again.ods");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sheets[0].array_formulas, s.array_formulas);
  EXPECT_EQ(back->sheets[0].cells, s.cells);
}

// A reference the reader does not expand (an entity only a DTD declares, a
// character reference to no character) costs only itself: the cell keeps
// the rest of its text, the cells after it are read, and the read names the
// first such reference.
TEST(OdsReader, AnUnexpandedReferenceCostsOnlyItself) {
  const std::string note =
      "content.xml: riferimento &custom; non espanso (le entit\xC3\xA0 dichiarate in una DTD non "
      "vengono lette); letto il resto del testo";
  // A1 mixes three kinds of reference in one paragraph: one that only the DTD declares, the
  // predefined &amp; and the numeric &#233;, which is é. Its annotation holds &#0;, which stands
  // for no character, and B1 follows to show that reading goes on after both.
  std::string xml = content(
      "<table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>Prima &custom; dopo &amp; "
      "&#233;</text:p><office:annotation><text:p>nota &#0;qui</text:p></office:annotation>"
      "</table:table-cell><table:table-cell office:value-type=\"float\" office:value=\"2\">"
      "<text:p>2</text:p></table:table-cell></table:table-row></table:table>");
  // The DOCTYPE has to stand before the root element, so it is put in front of it. It does declare
  // custom, which shows that the reference stays unexpanded even where a declaration exists.
  xml.insert(xml.find("<office:document-content"),
             "<!DOCTYPE office:document-content [<!ENTITY custom \"x\">]>");
  // The collector is not passed to the parser; it gathers notes while it is in scope. It therefore
  // has to be constructed before the call and still be alive when the notes are read.
  ReadNotes notes;
  auto read = parse_ods_content_xml(xml);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 1u);
  // The space before and the space after the dropped reference meet and collapse into one, as
  // white space in an ODF paragraph does, so the text has no double space between the two words.
  EXPECT_EQ(display(read->sheets[0], "A1"), "Prima dopo & \xC3\xA9");
  EXPECT_EQ(at(read->sheets[0], "A1")->style->note, "nota qui");
  EXPECT_EQ(display(read->sheets[0], "B1"), "2");
  // The comparison is with a list of exactly one note, although the paragraph and the annotation
  // each hold a reference that is not expanded.
  EXPECT_EQ(notes.notes(), std::vector<std::string>{note});
}

// Three repeated empty rows put the first value in row 4. There M takes A4, the covered cell B4,
// the empty pair C4 and D4, and so 7 lands in E4. In row 5 the covered pair takes A5 and B5, which
// leaves C5 for the next text. The self-closing row is row 6, so the last text stands in A7.
TEST(OdsReader, RepeatsAndCoveredCellsKeepAddresses) {
  const XlsxSheet s = one_sheet(
      "<table:table table:name=\"S\">"
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
      "table:number-columns-repeated=\"5\"/></table:table-row>"
      "<table:table-row>"
      "<table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
      "office:value-type=\"string\"><text:p>M</text:p></table:table-cell>"
      "<table:covered-table-cell/>"
      "<table:table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"float\" "
      "office:value=\"7\"><text:p>7</text:p></table:table-cell>"
      "</table:table-row>"
      "<table:table-row><table:covered-table-cell table:number-columns-repeated=\"2\"/>"
      "<table:table-cell "
      "office:value-type=\"string\"><text:p>after</text:p></table:table-cell></table:table-row>"
      "<table:table-row/>"
      "<table:table-row><table:table-cell><text:p>last</text:p></table:table-cell></"
      "table:table-row>"
      "</table:table>");
  EXPECT_EQ(display(s, "A4"), "M");
  EXPECT_EQ(display(s, "E4"), "7");
  EXPECT_EQ(display(s, "C5"), "after");
  EXPECT_EQ(display(s, "A7"), "last");
  // The spans of two columns and two rows on A4 become one range. The covered elements only hold
  // their places and add no ranges of their own.
  EXPECT_EQ(s.merged_ranges, std::vector<std::string>{"A4:B5"});
  // The four cells are M, 7, after and last. Empty and covered cells move the address on but are
  // not stored.
  EXPECT_EQ(s.cells.size(), 4u);
}

// One row of 100 sevens and one x, repeated 40 times, has to become real cells at 101 per row. The
// row after it tests unusable repeat counts: 0 yields no cell at all, whereas x and -3 are not
// usable numbers and count as one.
TEST(OdsReader, RepeatedValuesFillEveryCellTheyCover) {
  const XlsxSheet s = one_sheet(
      "<table:table>"
      "<table:table-row table:number-rows-repeated=\"40\">"
      "<table:table-cell table:number-columns-repeated=\"100\" "
      "office:value=\"7\"><text:p>7</text:p></table:table-cell>"
      "<table:table-cell><text:p>x</text:p></table:table-cell>"
      "</table:table-row>"
      "<table:table-row><table:table-cell "
      "table:number-columns-repeated=\"0\"><text:p>no</text:p></table:table-cell>"
      "<table:table-cell "
      "table:number-columns-repeated=\"x\"><text:p>one</text:p></table:table-cell>"
      "<table:table-cell "
      "table:number-columns-repeated=\"-3\"><text:p>two</text:p></table:table-cell></"
      "table:table-row>"
      "</table:table>");
  // The sum is 40 rows of 101 cells, 4040, plus the two cells of row 41 that remain.
  EXPECT_EQ(s.cells.size(), 40u * 101 + 2);
  EXPECT_EQ(display(s, "CV40"), "7");   // column 100, row 40
  EXPECT_EQ(display(s, "CW40"), "x");   // the cell after the run
  EXPECT_EQ(display(s, "A41"), "one");  // a repeat of 0 takes no column
  EXPECT_EQ(display(s, "B41"), "two");
  // The table element has no name attribute, so the sheet gets the reader's Italian default with
  // its number.
  EXPECT_EQ(s.name, "Foglio 1");
  // The last filled row is 41 and the last filled column is 101, and the sheet's size goes one
  // beyond each of them.
  EXPECT_EQ(s.rows, 42u);
  EXPECT_EQ(s.cols, 102u);
  // The content names no frozen rows, so none are: an XLSX saved from it gets none.
  EXPECT_EQ(s.freeze_rows, 0u);
}

// One row holds a variety of cells side by side, so the column letter tells which case a check
// belongs to: currency, a text that looks like a formula, two paragraphs, a style name, an
// automatic style, blanks, an untyped value and an annotated cell.
TEST(OdsReader, CellContents) {
  const XlsxSheet s = one_sheet(
      "<office:automatic-styles><style:style style:name=\"ce7\" style:family=\"table-cell\">"
      "<style:text-properties fo:font-weight=\"bold\"/></style:style></office:automatic-styles>"
      "<table:table table:name=\"A &amp; B\"><table:table-row>"
      "<table:table-cell office:value-type=\"currency\" office:value=\"1234.5\"><text:p>1.234,50 "
      "\xE2\x82\xAC</text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p>=A1</text:p></table:table-cell>"
      "<table:table-cell "
      "table:style-name=\"ce_bold\"><text:p>a</text:p><text:p>b</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"Heading\"><text:p>h</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"ce7\"><text:p>c</text:p></table:table-cell>"
      "<table:table-cell><text:p>   </text:p></table:table-cell>"
      "<table:table-cell office:value=\"5\"/>"
      "<table:table-cell><office:annotation><dc:creator>Ann</dc:creator><text:p>nota</text:p></"
      "office:annotation><text:p>v</text:p></table:table-cell>"
      "</table:table-row></table:table>");
  EXPECT_EQ(s.name, "A & B");
  const XlsxCell* money = at(s, "A1");
  ASSERT_NE(money, nullptr);
  // The raw text comes from the value attribute, which uses a point and no grouping, not from the
  // Italian display 1.234,50. Reading the paragraph instead would make the number depend on the
  // locale of the program that saved it.
  EXPECT_EQ(money->raw, "1234.5");
  EXPECT_EQ(money->numeric, 1234.5);
  EXPECT_EQ(money->style->format, "currency");
  EXPECT_FALSE(money->formula.has_value());
  // A text that reads as a formula stays a text.
  ASSERT_NE(at(s, "B1"), nullptr);
  // The apostrophe in raw marks the content as text, so that evaluating or editing the cell does
  // not turn it into a formula. The display leaves the mark out.
  EXPECT_EQ(at(s, "B1")->raw, "'=A1");
  EXPECT_EQ(at(s, "B1")->display, "=A1");
  EXPECT_FALSE(at(s, "B1")->formula.has_value());
  EXPECT_EQ(display(s, "C1"), "a\nb");
  // No style called ce_bold is declared in this markup, so its bold comes from the name itself,
  // which is the name our writer uses. Heading is undeclared as well and gives no bold, so not
  // just any unknown name counts.
  EXPECT_TRUE(at(s, "C1")->style->bold);
  EXPECT_FALSE(at(s, "D1")->style->bold);
  EXPECT_TRUE(at(s, "E1")->style->bold);  // bold from the automatic style's properties
  EXPECT_EQ(at(s, "F1"), nullptr);        // only spaces
  EXPECT_EQ(at(s, "G1"), nullptr);        // a value without its type is no value
  // The annotation holds a paragraph of its own ahead of the cell's. That one must go to the note
  // and leave the display as just "v".
  ASSERT_NE(at(s, "H1"), nullptr);
  EXPECT_EQ(at(s, "H1")->display, "v");
  EXPECT_EQ(at(s, "H1")->style->note, "nota");
}

// A workbook saved as an ODS and read again; none (and a failure) when
// either fails.
std::optional<XlsxWorkbook> saved_as_ods_and_read(const XlsxWorkbook& wb) {
  auto bytes = build_ods_bytes(wb);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  if (!bytes) return std::nullopt;
  auto back = parse_ods_bytes(*bytes, "back.ods");
  EXPECT_TRUE(back.has_value()) << back.error();
  if (!back) return std::nullopt;
  // The workbook is moved out of the result, which is not used again, so its sheets are not
  // copied.
  return std::move(*back);
}

// A note on a cell of no value is the cell's: alone, over repeated empty
// cells, and after a row's last value, as LibreOffice writes them.
TEST(OdsReader, NotesOnEmptyCellsAreKept) {
  const std::string note =
      "<office:annotation><dc:creator>Ann</dc:creator><dc:date>2026-01-02T03:04:05</dc:date>"
      "<text:p>nota</text:p></office:annotation>";
  // Three placements are covered. In row 1 three empty cells push the note to D1, and the run
  // after it fills up to column 1024. In row 2 the noted cell is repeated twice, so A2 and B2 each
  // get the note. In row 3 the note in B3 follows the row's last value and again precedes a long
  // empty run.
  const XlsxSheet s = one_sheet(
      "<table:table table:name=\"N\"><table:table-row>"
      "<table:table-cell table:number-columns-repeated=\"3\"/><table:table-cell>" +
      note +
      "</table:table-cell><table:table-cell table:number-columns-repeated=\"1020\"/>"
      "</table:table-row><table:table-row><table:table-cell "
      "table:number-columns-repeated=\"2\">" +
      note +
      "</table:table-cell></table:table-row><table:table-row><table:table-cell "
      "office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"Default\">" +
      note +
      "</table:table-cell><table:table-cell table:number-columns-repeated=\"1022\"/>"
      "</table:table-row></table:table>");
  // These cells exist only because of their notes, so the raw text and the display are empty and
  // there is no number. A reader that dropped cells without a value would lose the notes with
  // them.
  for (const char* ref : {"D1", "A2", "B2", "B3"}) {
    SCOPED_TRACE(ref);
    const XlsxCell* c = at(s, ref);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->raw, "");
    EXPECT_EQ(c->display, "");
    EXPECT_FALSE(c->numeric.has_value());
    EXPECT_EQ(c->style->note, "nota");
    EXPECT_EQ(c->style->note_author, "Ann");
    EXPECT_EQ(c->style->note_date, "2026-01-02T03:04:05");
  }
  // C1, E1 and C2 are neighbours without a note. They must stay absent, or the long empty runs
  // around them would become stored cells.
  EXPECT_EQ(at(s, "C1"), nullptr);
  EXPECT_EQ(at(s, "E1"), nullptr);
  EXPECT_EQ(at(s, "C2"), nullptr);
  EXPECT_EQ(display(s, "A3"), "1");
  // The five are D1, A2, B2 and B3 with their notes, and A3 with its value.
  EXPECT_EQ(s.cells.size(), 5u);

  // An ODS save and its read keep the notes on their empty cells.
  XlsxWorkbook wb;
  // The sheet as read goes straight into a new workbook, so what the second read finds depends on
  // both the reader and the writer.
  wb.sheets.push_back(s);
  const std::optional<XlsxWorkbook> back = saved_as_ods_and_read(wb);
  ASSERT_TRUE(back.has_value());
  for (const char* ref : {"D1", "A2", "B2", "B3"}) {
    SCOPED_TRACE(ref);
    const XlsxCell* c = at(back->sheets[0], ref);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->raw, "");
    EXPECT_EQ(c->style->note, "nota");
    EXPECT_EQ(c->style->note_author, "Ann");
  }
}

// A note shown at all times stays shown through a save, on a cell of a
// value and on an empty one; a hidden note's annotation says nothing of it.
TEST(OdsReader, AShownNoteStaysShown) {
  // A1 and B1 have notes on show, one on a value and one on an empty cell. C1 says display="false"
  // and D1 says nothing, and the two must come out the same.
  const XlsxSheet s = one_sheet(
      "<table:table table:name=\"N\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\">"
      "<office:annotation office:display=\"true\" svg:width=\"2cm\"><text:p>vista</text:p>"
      "</office:annotation><text:p>1</text:p></table:table-cell>"
      "<table:table-cell><office:annotation office:display=\"true\"><text:p>vuota</text:p>"
      "</office:annotation></table:table-cell>"
      "<table:table-cell><office:annotation office:display=\"false\"><text:p>nascosta</text:p>"
      "</office:annotation></table:table-cell>"
      "<table:table-cell><office:annotation><text:p>semplice</text:p></office:annotation>"
      "</table:table-cell></table:table-row></table:table>");
  const struct {
    const char* ref;
    // Only true is ever expected as a value here. A hidden note leaves the field unset, whether
    // its file wrote false or left the attribute out.
    std::optional<bool> shown;
  } cases[] = {{"A1", true}, {"B1", true}, {"C1", std::nullopt}, {"D1", std::nullopt}};
  XlsxWorkbook wb;
  wb.sheets.push_back(s);
  const std::optional<XlsxWorkbook> back = saved_as_ods_and_read(wb);
  ASSERT_TRUE(back.has_value());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ref);
    ASSERT_NE(at(s, c.ref), nullptr);
    EXPECT_EQ(at(s, c.ref)->style->note_shown, c.shown);
    ASSERT_NE(at(back->sheets[0], c.ref), nullptr);
    EXPECT_EQ(at(back->sheets[0], c.ref)->style->note_shown, c.shown);
  }
  const std::string xml = build_ods_content_xml(wb);
  // The width in the foreign annotation is kept and written ahead of the display attribute, while
  // the plain annotation of B1 below is written with display alone.
  EXPECT_NE(xml.find(" svg:width=\"2cm\" office:display=\"true\"><text:p>vista"), std::string::npos)
      << xml;
  EXPECT_NE(xml.find("<office:annotation office:display=\"true\"><text:p>vuota"),
            std::string::npos);
  // The false that C1 came with is not written again, so its annotation looks just like the one of
  // D1.
  EXPECT_NE(xml.find("<office:annotation><text:p>nascosta"), std::string::npos);
  EXPECT_NE(xml.find("<office:annotation><text:p>semplice"), std::string::npos);
}

// Value types decide what a cell holds; the text of a cell is exact, with
// ODF's rules for white space in paragraphs.
TEST(OdsReader, ValueTypesAndExactTexts) {
  // Each case is one cell with what the model should hold for it. Dates turn into day serials, so
  // 2024-01-15 is 45306 and 18:00 adds 0.75. Times are fractions of a day: PT12H30M00S is 12.5 /
  // 24, and PT36H goes past one day to 1.5 without wrapping.
  const struct {
    const char* name;
    // The text continues an opening tag that the loop below starts, so it holds attributes, then
    // the closing bracket of the tag, then the content. That is why the case without a type begins
    // with the bracket.
    const char* cell;
    // What an editor would show for the cell. A text that would otherwise read as a number or a
    // truth value gets an apostrophe in front, as in '00123, '12 and 'TRUE; an ordinary text such
    // as "a b " needs none.
    const char* raw;
    // For numbers this is the paragraph as the file has it, even a bare "x". Booleans do not
    // follow it: VERO and FALSO become TRUE and FALSE, so the display does not depend on the
    // language of the saving program.
    const char* display;
    // Unset for texts and booleans. A percentage keeps its fraction, so 25% is 0.25 here and not
    // 25.
    std::optional<double> numeric;
    // Comes from the value type alone in these cases, since none of the cells names a style. A
    // plain float has none, and a date whose value carries a time becomes datetime.
    std::optional<std::string> format;
  } cases[] = {
      {"float",
       R"(office:value-type="float" office:value="2.5"><text:p>2,5</text:p>)",
       "2.5",
       "2,5",
       2.5,
       {}},
      {"percentage", R"(office:value-type="percentage" office:value="0.25"><text:p>25%</text:p>)",
       "0.25", "25%", 0.25, "percent"},
      {"currency",
       R"(office:value-type="currency" office:currency="EUR" office:value="3"><text:p>3 E</text:p>)",
       "3", "3 E", 3.0, "currency"},
      {"date",
       R"(office:value-type="date" office:date-value="2024-01-15"><text:p>15/01/24</text:p>)",
       "45306", "15/01/24", 45306.0, "date"},
      {"date and time",
       R"(office:value-type="date" office:date-value="2024-01-15T18:00:00"><text:p>x</text:p>)",
       "45306.75", "x", 45306.75, "datetime"},
      {"time", R"(office:value-type="time" office:time-value="PT12H30M00S"><text:p>12:30</text:p>)",
       "0.5208333333333334", "12:30", 12.5 / 24, "time"},
      {"long time", R"(office:value-type="time" office:time-value="PT36H"><text:p>36:00</text:p>)",
       "1.5", "36:00", 1.5, "time"},
      {"true",
       R"(office:value-type="boolean" office:boolean-value="true"><text:p>VERO</text:p>)",
       "TRUE",
       "TRUE",
       {},
       {}},
      {"false",
       R"(office:value-type="boolean" office:boolean-value="false"><text:p>FALSO</text:p>)",
       "FALSE",
       "FALSE",
       {},
       {}},
      {"text of digits",
       R"(office:value-type="string"><text:p>00123</text:p>)",
       "'00123",
       "00123",
       {},
       {}},
      {"text of a truth word",
       R"(office:value-type="string"><text:p>TRUE</text:p>)",
       "'TRUE",
       "TRUE",
       {},
       {}},
      {"string value",
       R"(office:value-type="string" office:string-value="  a  "><text:p>a</text:p>)",
       "  a  ",
       "  a  ",
       {},
       {}},
      {"spaces",
       R"(office:value-type="string"><text:p><text:s text:c="2"/>padded <text:s/></text:p>)",
       "  padded  ",
       "  padded  ",
       {},
       {}},
      {"one space", R"(office:value-type="string"><text:p><text:s/></text:p>)", " ", " ", {}, {}},
      {"collapsed",
       "office:value-type=\"string\"><text:p>\n  a \t\n b  </text:p>",
       "a b ",
       "a b ",
       {},
       {}},
      {"tab and break",
       R"(office:value-type="string"><text:p>a<text:tab/>b<text:line-break/>c</text:p>)",
       "a\tb\nc",
       "a\tb\nc",
       {},
       {}},
      {"paragraphs",
       R"(office:value-type="string"><text:p>a</text:p><text:p/><text:p><text:span>b</text:span> c</text:p>)",
       "a\n\nb c",
       "a\n\nb c",
       {},
       {}},
      {"no type", R"(><text:p>12</text:p>)", "'12", "12", {}, {}},
      {"frame text left out",
       R"(office:value-type="string"><text:p>a<draw:frame><draw:text-box><text:p>b</text:p></draw:text-box></draw:frame></text:p>)",
       "a",
       "a",
       {},
       {}},
  };
  for (const auto& c : cases) {
    // The markup from the case is spliced in right after the element's name, and every case uses a
    // sheet of its own, so the cell to look at is A1 each time.
    const XlsxSheet s = one_sheet(std::string("<table:table><table:table-row><table:table-cell ") +
                                  c.cell + "</table:table-cell></table:table-row></table:table>");
    const XlsxCell* cell = at(s, "A1");
    ASSERT_NE(cell, nullptr) << c.name;
    EXPECT_EQ(cell->raw, c.raw) << c.name;
    EXPECT_EQ(cell->display, c.display) << c.name;
    EXPECT_EQ(cell->numeric, c.numeric) << c.name;
    EXPECT_EQ(cell->style->format, c.format) << c.name;
    EXPECT_FALSE(cell->formula.has_value()) << c.name;
  }
  // A space element beyond its limit is refused, not read short.
  auto spaces = parse_ods_content_xml(
      content("<table:table table:name=\"S\"><table:table-row><table:table-cell><text:p><text:s "
              "text:c=\"20000\"/>"
              "</text:p></table:table-cell></table:table-row></table:table>"));
  // 20000 spaces in one element are twice the limit of 10000. The whole read fails with an error
  // that names the limit and the sheet, because cutting the run short would silently change the
  // text.
  ASSERT_FALSE(spaces.has_value());
  EXPECT_EQ(spaces.error(),
            "Invalid content.xml in .ods: spaces of one text:s beyond the limit of 10000 spaces "
            "(sheet S)");
}

// A cell written without its paragraph, self-closing, holds the value its
// attributes give; one without a value or a formula only takes its place.
TEST(OdsReader, SelfClosingCellsHoldTheirValues) {
  // The columns tell the cases apart: A1 to D1 hold a number, a text, a date and a formula result.
  // The untyped pair takes E1 and F1 without storing anything, so the typed pair after it must
  // land in G1 and H1.
  const XlsxSheet s = one_sheet(
      "<table:table><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"7\"/>"
      "<table:table-cell office:value-type=\"string\" office:string-value=\"testo\"/>"
      "<table:table-cell office:value-type=\"date\" office:date-value=\"2024-01-15\"/>"
      "<table:table-cell table:formula=\"of:=[.A1]*2\" office:value-type=\"float\" "
      "office:value=\"14\"/>"
      "<table:table-cell office:value=\"5\" table:number-columns-repeated=\"2\"/>"
      "<table:table-cell office:value-type=\"float\" office:value=\"1\" "
      "table:number-columns-repeated=\"2\"/>"
      "</table:table-row></table:table>");
  ASSERT_NE(at(s, "A1"), nullptr);
  EXPECT_EQ(at(s, "A1")->numeric, 7.0);
  ASSERT_NE(at(s, "B1"), nullptr);
  EXPECT_EQ(at(s, "B1")->display, "testo");
  ASSERT_NE(at(s, "C1"), nullptr);
  EXPECT_EQ(at(s, "C1")->numeric, 45306.0);
  EXPECT_EQ(at(s, "C1")->style->format, "date");
  ASSERT_NE(at(s, "D1"), nullptr);
  // The stored formula has neither the of:= prefix nor the brackets, and its result of 14 is taken
  // from the attribute, since there is no paragraph to read it from.
  EXPECT_EQ(at(s, "D1")->formula, "A1*2");
  EXPECT_EQ(at(s, "D1")->numeric, 14.0);
  EXPECT_EQ(at(s, "E1"), nullptr);  // a value without its type is no value
  EXPECT_EQ(at(s, "F1"), nullptr);
  // Finding these two also shows that the untyped pair still took up its two columns.
  ASSERT_NE(at(s, "G1"), nullptr);
  ASSERT_NE(at(s, "H1"), nullptr);
  EXPECT_EQ(at(s, "H1")->numeric, 1.0);
}

TEST(OdsReader, FormulaResultsAndNumberFormatsOfStyles) {
  // The number format of a cell comes by way of its style: money points to the currency style N1,
  // and stamp to N2, which has both a year and hours and so counts as datetime. heavy-money names
  // N1 itself but gets its bold from its parent heavy, so both links have to be followed.
  const XlsxSheet s = one_sheet(
      "<office:automatic-styles>"
      "<number:currency-style style:name=\"N1\"><number:number/></number:currency-style>"
      "<number:date-style style:name=\"N2\"><number:year/><number:hours/></number:date-style>"
      "<style:style style:name=\"money\" style:family=\"table-cell\" style:data-style-name=\"N1\"/>"
      "<style:style style:name=\"stamp\" style:family=\"table-cell\" style:data-style-name=\"N2\"/>"
      "<style:style style:name=\"heavy\" style:family=\"table-cell\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style>"
      "<style:style style:name=\"heavy-money\" style:family=\"table-cell\" "
      "style:parent-style-name=\"heavy\" style:data-style-name=\"N1\"/>"
      "</office:automatic-styles>"
      "<table:table><table:table-row>"
      "<table:table-cell table:formula=\"of:=TRIM(&quot;  a   b  &quot;)\" "
      "office:value-type=\"string\" office:string-value=\"a b\"><text:p>a "
      "b</text:p></table:table-cell>"
      "<table:table-cell table:formula=\"of:=1=1\" office:value-type=\"boolean\" "
      "office:boolean-value=\"true\"><text:p>TRUE</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"money\" office:value-type=\"float\" "
      "office:value=\"7\"><text:p>7</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"stamp\" office:value-type=\"float\" "
      "office:value=\"1.5\"><text:p>x</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"heavy-money\" office:value-type=\"float\" "
      "office:value=\"2\"><text:p>2</text:p></table:table-cell>"
      "</table:table-row></table:table>");
  ASSERT_NE(at(s, "A1"), nullptr);
  EXPECT_EQ(at(s, "A1")->raw, "=TRIM(\"  a   b  \")");  // strings in formulas are kept exactly
  EXPECT_EQ(at(s, "A1")->display, "a b");
  // A formula may have a text or a truth value as its result, and neither one leaves a number in
  // the cell.
  EXPECT_FALSE(at(s, "A1")->numeric.has_value());
  EXPECT_EQ(at(s, "B1")->display, "TRUE");
  EXPECT_FALSE(at(s, "B1")->numeric.has_value());
  // The value type of this cell is a plain float, so the currency format can only have come from
  // its style.
  EXPECT_EQ(at(s, "C1")->style->format, "currency");
  EXPECT_EQ(at(s, "D1")->style->format, "datetime");
  EXPECT_EQ(at(s, "E1")->style->format, "currency");
  EXPECT_TRUE(at(s, "E1")->style->bold);
}

TEST(OdsReader, NamedRangesAndExpressions) {
  // Budget is defined twice, inside the sheet as $A$7 and for the document as $A$1, and the
  // document's definition is the one that stands. Locale exists only inside the sheet and is taken
  // from there. The entry with an empty name is dropped.
  auto read = parse_ods_content_xml(
      content("<table:table table:name=\"Dati\"><table:table-row><table:table-cell "
              "office:value-type=\"float\" "
              "office:value=\"4\"><text:p>4</text:p></table:table-cell></table:table-row>"
              "<table:named-expressions><table:named-range table:name=\"Locale\" "
              "table:cell-range-address=\"$Dati.$A$9\"/>"
              "<table:named-range table:name=\"Budget\" "
              "table:cell-range-address=\"$Dati.$A$7\"/></table:named-expressions>"
              "</table:table>"
              "<table:named-expressions>"
              "<table:named-range table:name=\"Budget\" table:base-cell-address=\"$Dati.$A$1\" "
              "table:cell-range-address=\"$Dati.$A$1\"/>"
              "<table:named-range table:name=\"Area\" table:cell-range-address=\"$&apos;Q1 "
              "conti&apos;.$B$2:.$C$9\"/>"
              "<table:named-expression table:name=\"Doppio\" table:expression=\"of:=[.A1]*2\"/>"
              "<table:named-range table:name=\"\" table:cell-range-address=\"$Dati.$A$1\"/>"
              "</table:named-expressions>"));
  ASSERT_TRUE(read.has_value()) << read.error();
  // Ranges come out in A1 form: the $ before the sheet's name goes, those on the cells stay, and a
  // name with a space keeps its quotes. A named expression is stored without its of:= prefix.
  const workbook::XlsxTextMap want = {{"Area", "'Q1 conti'!$B$2:$C$9"},
                                      {"Budget", "Dati!$A$1"},
                                      {"Doppio", "A1*2"},
                                      {"Locale", "Dati!$A$9"}};
  EXPECT_EQ(read->named_ranges, want);
}

TEST(OdsReader, SheetsNamesAndFallback) {
  // A document without tables still gives one sheet, so code that takes the first sheet has
  // something to work on. An empty sheet gets a default size of 28 rows by 12 columns.
  auto none = parse_ods_content_xml(content(""));
  ASSERT_TRUE(none.has_value());
  ASSERT_EQ(none->sheets.size(), 1u);
  EXPECT_EQ(none->sheets[0].name, "Foglio 1");
  EXPECT_EQ(none->sheets[0].id, "sheet-1");
  EXPECT_EQ(none->sheets[0].rows, 28u);
  EXPECT_EQ(none->sheets[0].cols, 12u);
  EXPECT_EQ(none->sheets[0].freeze_rows, 0u);

  auto three =
      parse_ods_content_xml(content("<table:table/><table:table></table:table><table:table "
                                    "table:name=\"Named\"></table:table><table:table>"));
  ASSERT_TRUE(three.has_value());
  // Two of the four table elements count: the empty one with a closing tag and the named one.
  ASSERT_EQ(three->sheets.size(), 2u);  // the self-closing and the unfinished table are not sheets
  // Only the sheets that are kept are counted for default names and ids. The self-closing table in
  // front uses up no number, so the first kept sheet is still Foglio 1 and Named is sheet-2.
  EXPECT_EQ(three->sheets[0].name, "Foglio 1");
  EXPECT_EQ(three->sheets[1].name, "Named");
  EXPECT_EQ(three->sheets[1].id, "sheet-2");

  // Cut inside the second table: the first sheet is kept.
  const std::string full = content(
      "<table:table "
      "table:name=\"One\"><table:table-row><table:table-cell><text:p>1</text:p></"
      "table:table-cell></table:table-row></table:table>"
      "<table:table table:name=\"Two\"><table:table-row><table:table-cell><text:p>2</text:p>");
  // The second table already lacks its closing tags. Dropping the last 40 characters takes away
  // the closing body tag and the closing document tag, which are 14 and 26 characters long, so the
  // document ends without them.
  auto cut = parse_ods_content_xml(full.substr(0, full.size() - 40));
  ASSERT_TRUE(cut.has_value());
  ASSERT_EQ(cut->sheets.size(), 1u);
  EXPECT_EQ(cut->sheets[0].name, "One");
}

// Each case makes a few bytes of markup claim more cells than the grid or the memory can hold. The
// read has to fail with an error that names the exceeded limit, rather than cut the run short or
// start filling it.
TEST(OdsReader, RepeatBombsAreRefusedWithTheLimit) {
  const struct {
    const char* name;
    const char* table;
    // The part of the message that shows which limit was hit. In the overflow case the count has
    // 23 digits and fits no 64-bit integer, yet it must be reported as too many columns and not as
    // unreadable. In the cells case both repeats are within the grid, but 1048576 * 16384 is about
    // 17 billion cells against a limit of 8388608. In the last case the empty rows fill the grid
    // exactly, and the value after them would stand in row 1048577.
    const char* limit;
  } cases[] = {
      {"columns",
       "<table:table-row><table:table-cell "
       "table:number-columns-repeated=\"2000000000\"><text:p>x</text:p></table:table-cell></"
       "table:table-row>",
       "16384 columns"},
      {"rows",
       "<table:table-row "
       "table:number-rows-repeated=\"2000000000\"><table:table-cell><text:p>x</text:p></"
       "table:table-cell></table:table-row>",
       "1048576 rows"},
      {"overflow",
       "<table:table-row><table:table-cell "
       "table:number-columns-repeated=\"99999999999999999999999\"><text:p>x</text:p></"
       "table:table-cell></table:table-row>",
       "16384 columns"},
      {"cells",
       "<table:table-row table:number-rows-repeated=\"1048576\"><table:table-cell "
       "table:number-columns-repeated=\"16384\" "
       "office:value=\"1\"><text:p>1</text:p></table:table-cell></table:table-row>",
       "8388608 stored cells"},
      {"after a far empty run",
       "<table:table-row "
       "table:number-rows-repeated=\"1048576\"><table:table-cell/></"
       "table:table-row><table:table-row><table:table-cell><text:p>x</text:p></table:table-cell></"
       "table:table-row>",
       "1048576 rows"},
  };
  for (const auto& c : cases) {
    auto sheets = parse_ods_content_xml(
        content(std::string("<table:table table:name=\"Bomb\">") + c.table + "</table:table>"));
    ASSERT_FALSE(sheets.has_value()) << c.name;
    // The prefix, the limit and the sheet's name are checked separately, so the wording between
    // them may change without breaking the test.
    EXPECT_TRUE(sheets.error().starts_with("Invalid content.xml in .ods: ")) << sheets.error();
    EXPECT_NE(sheets.error().find(c.limit), std::string::npos) << sheets.error();
    EXPECT_NE(sheets.error().find("(sheet Bomb)"), std::string::npos) << sheets.error();
  }
  // Empty runs to the very end of the grid, as LibreOffice writes them, are fine.
  auto lo = parse_ods_content_xml(content(
      "<table:table><table:table-row><table:table-cell><text:p>a</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"16383\"/></table:table-row>"
      "<table:table-row table:number-rows-repeated=\"1048575\"><table:table-cell "
      "table:number-columns-repeated=\"16384\"/></table:table-row></table:table>"));
  ASSERT_TRUE(lo.has_value()) << lo.error();
  // The runs reach the edge exactly: 1 + 16383 columns and 1 + 1048575 rows. Being empty they
  // store nothing, which leaves the single cell A1.
  EXPECT_EQ(lo->sheets[0].cells.size(), 1u);
}

TEST(OdsPackage, HostilePackagesGetClearErrors) {
  EXPECT_TRUE(
      parse_ods_bytes("not a zip", "x.ods").error().starts_with("Invalid .ods ZIP archive: "));
  // A valid package, built so that its first half can serve as a truncated download. The ZIP
  // directory stands at the end of an archive, so half of the file has lost it and cannot be
  // opened.
  const std::string good =
      package(content("<table:table><table:table-row><table:table-cell><text:p>1</text:p></"
                      "table:table-cell></table:table-row></table:table>"));
  EXPECT_TRUE(parse_ods_bytes(good.substr(0, good.size() / 2), "x.ods")
                  .error()
                  .starts_with("Invalid .ods ZIP archive: "));
  // A sound archive that has no content.xml must be told apart from a broken one, so the whole
  // error text is compared here and not just its beginning.
  zip::Writer w;
  ASSERT_TRUE(w.add("mimetype", kOdsMimeType).has_value());
  EXPECT_EQ(parse_ods_bytes(*w.finish(), "x.ods").error(),
            "Missing content.xml in .ods: specified file not found in archive");
  // A wrong mimetype does not matter when the body reads.
  auto odt = parse_ods_bytes(
      package(content("<table:table table:name=\"T\"></table:table>"), kOdtMimeType), "x.ods");
  ASSERT_TRUE(odt.has_value());
  EXPECT_EQ(odt->sheets[0].name, "T");
  // Entities are never expanded: a billion laughs stays a few bytes.
  std::string laughs = "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\">";
  for (int i = 1; i < 10; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) laughs += i == 1 ? "&a;" : "&l" + std::to_string(i - 1) + ";";
    laughs += "\">";
  }
  // The document starts with its own XML declaration so that the DOCTYPE can follow it. The
  // declaration that content() adds would then stand in the middle of the text, where XML does not
  // allow one, so its 21 characters are cut off.
  laughs += "]>" + content(
                       "<table:table><table:table-row><table:table-cell><text:p>&l9;</text:p></"
                       "table:table-cell><table:table-cell><text:p>ok</text:p></table:table-cell></"
                       "table:table-row></table:table>")
                       .substr(21);
  auto bomb = parse_ods_bytes(package(laughs), "x.ods");
  ASSERT_TRUE(bomb.has_value()) << bomb.error();
  // The reference was all that A1 held, so nothing is left to store there. B1 must still be read.
  EXPECT_EQ(bomb->sheets[0].cells.size(), 1u);
  EXPECT_EQ(display(bomb->sheets[0], "B1"), "ok");
  // Not UTF-8.
  EXPECT_EQ(parse_ods_bytes(package("<a>\xff</a>"), "x.ods").error(),
            "Failed reading content.xml in .ods: stream did not contain valid UTF-8");
}

// The cells have only their raw text, with no display, number or formula filled in. Results such
// as 6 and 42 in the round trip test are therefore worked out on the way through saving and
// reading. Dati comes second, so the formula in C5 refers to a sheet that stands after its own.
XlsxWorkbook sample_workbook() {
  XlsxWorkbook wb;
  wb.title = "Piano & <conti>";
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Vendite";
  // Replaces the whole cell, so a style has to be set after the call, as is done for B1 below.
  auto put = [&](XlsxSheet& sheet, const char* ref, std::string raw) {
    XlsxCell c;
    c.raw = std::move(raw);
    sheet.cells[ref] = std::move(c);
  };
  put(s, "A1", "1");
  put(s, "A2", "2");
  put(s, "A3", "3");
  put(s, "A4", "=SUM(A1:A3)");
  put(s, "B1", "Testo \"quoted\" <&>");
  put(s, "B2", "=CONCATENATE(\"a,b\",A1)");
  put(s, "C5", "=Dati!A1*2");
  s.cells["B1"].style.edit().bold = true;
  XlsxSheet d;
  d.id = "sheet-2";
  d.name = "Dati";
  put(d, "A1", "21");
  // The sheets are copied into the workbook here. Changes to s or d after this line would not
  // reach it.
  wb.sheets = {s, d};
  return wb;
}

TEST(OdsPackage, RoundTripKeepsValuesFormulasAndDisplays) {
  auto bytes = build_ods_bytes(sample_workbook());
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto wb = parse_ods_bytes(*bytes, "file.ods");
  ASSERT_TRUE(wb.has_value()) << wb.error();
  EXPECT_EQ(wb->title, "Piano & <conti>");
  EXPECT_EQ(wb->engine, kOdsReaderEngine);
  // Pins the length of the engine text as well, so an accidental edit of the constant is noticed,
  // which the comparison with the constant itself cannot do.
  EXPECT_EQ(wb->engine.size(), 59u);
  ASSERT_EQ(wb->sheets.size(), 2u);
  const XlsxSheet& s = wb->sheets[0];
  EXPECT_EQ(s.name, "Vendite");
  ASSERT_NE(at(s, "A4"), nullptr);
  EXPECT_EQ(at(s, "A4")->raw, "=SUM(A1:A3)");
  EXPECT_EQ(at(s, "A4")->display, "6");
  EXPECT_EQ(at(s, "B2")->raw, "=CONCATENATE(\"a,b\",A1)");
  // The comma inside the string survives both conversions of the argument separator: it stays a
  // comma in the file, where arguments are parted by semicolons, and it is still there when the
  // formula is read back.
  EXPECT_EQ(at(s, "B2")->display, "a,b1");
  EXPECT_EQ(at(s, "C5")->raw, "=Dati!A1*2");
  // 21 from the sheet Dati times 2, so the reference to another sheet was resolved as well as
  // rewritten.
  EXPECT_EQ(at(s, "C5")->display, "42");
  EXPECT_EQ(at(s, "B1")->display, "Testo \"quoted\" <&>");
  EXPECT_TRUE(at(s, "B1")->style->bold);
  EXPECT_EQ(at(s, "A2")->numeric, 2.0);
  EXPECT_EQ(wb->sheets[1].name, "Dati");
}

TEST(OdsWriter, ContentIsOpenFormulaWithRepeatedEmptyRuns) {
  XlsxWorkbook wb = sample_workbook();
  // Here the content part is built directly, without a package and without a calculation
  // beforehand, which is enough to check how formulas, names and styles are spelt.
  const std::string xml = build_ods_content_xml(wb);
  EXPECT_NE(xml.find("table:formula=\"of:=SUM([.A1:.A3])\""), std::string::npos);
  EXPECT_NE(xml.find("table:formula=\"of:=[$Dati.A1]*2\""), std::string::npos);
  EXPECT_NE(xml.find("table:formula=\"of:=CONCATENATE(&quot;a,b&quot;;[.A1])\""),
            std::string::npos);
  EXPECT_NE(xml.find("<table:table table:name=\"Vendite\">"), std::string::npos);
  EXPECT_NE(xml.find("table:style-name=\"ce_bold\""), std::string::npos);

  // One far cell: a few elements, not a grid.
  XlsxWorkbook far;
  XlsxSheet s;
  s.name = "Far";
  // XFD1048576 is the last cell of the grid, column 16384 in row 1048576. Everything before it is
  // empty and has to be written as runs of 1048575 rows and 16383 columns.
  s.cells["XFD1048576"].raw = "x";
  s.cells["XFD1048576"].display = "x";
  far.sheets = {s};
  const std::string big = build_ods_content_xml(far);
  // The size is measured against the content of an empty workbook, so the fixed styles and
  // namespaces do not count, and the far cell may add less than 1000 bytes.
  EXPECT_LT(big.size(), build_ods_content_xml(XlsxWorkbook{}).size() + 1000);
  EXPECT_NE(big.find("table:number-rows-repeated=\"1048575\""), std::string::npos);
  EXPECT_NE(big.find("table:number-columns-repeated=\"16383\""), std::string::npos);
  // Reading the text back shows that the reader accepts runs that end right at the edge and adds
  // their lengths up to the same address.
  auto back = parse_ods_content_xml(big);
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(display(back->sheets[0], "XFD1048576"), "x");
  EXPECT_EQ(back->sheets[0].cells.size(), 1u);

  // An empty sheet is one row of one empty cell.
  XlsxWorkbook empty;
  empty.sheets = {XlsxSheet{}};
  empty.sheets[0].name = "E";
  const std::string e = build_ods_content_xml(empty);
  // The expected text includes line breaks and indentation, so it also fixes the layout of the
  // file.
  EXPECT_NE(
      e.find(
          "<table:table-column table:number-columns-repeated=\"1\"/>\n"
          "        <table:table-row>\n          <table:table-cell/>\n        </table:table-row>"),
      std::string::npos)
      << e;
}

TEST(OdsWriter, CellTextsAndNumbers) {
  XlsxWorkbook wb;
  XlsxSheet s;
  s.name = "S";
  // The display is written as given, with its one decimal, while the value attribute carries the
  // plain 0.5. Other programs calculate with the attribute, so the two must not be mixed up.
  XlsxCell pct;
  pct.raw = "0.5";
  pct.numeric = 0.5;
  pct.display = "50.0%";
  pct.style.edit().format = "percent";
  s.cells["A1"] = pct;
  // This cell has raw text but no display, and the raw text is what ends up in the paragraph.
  XlsxCell text;
  text.raw = "abc";
  s.cells["B1"] = text;
  s.cells["c1"].raw = "lower";  // widens the grid, written empty
  wb.sheets = {s};
  const std::string xml = build_ods_content_xml(wb);
  EXPECT_NE(xml.find("table:style-name=\"ce_percent\" office:value-type=\"percentage\" "
                     "office:value=\"0.5\"><text:p>50.0%</text:p>"),
            std::string::npos);
  EXPECT_NE(xml.find("office:value-type=\"string\"><text:p>abc</text:p>"), std::string::npos);
  // Three columns, though only A1 and B1 are written with content: the address c1 counts towards
  // the width.
  EXPECT_NE(xml.find("table:number-columns-repeated=\"3\""), std::string::npos);
  EXPECT_EQ(xml.find("lower"), std::string::npos);
}

// Every kind of cell is written in the value type other programs read it
// as, its text exactly, and reads back as it was.
TEST(OdsWriter, CellKindsAndExactTextsRoundTrip) {
  XlsxWorkbook wb;
  wb.title = "tipi.ods";
  XlsxSheet s;
  s.name = "Tipi";
  // Sets only the raw text and, where given, the format. The displays and results come from the
  // calculation below, or from the save itself.
  auto put = [&](const char* ref, const char* raw, std::optional<std::string> format = {}) {
    s.cells[ref].raw = raw;
    if (format) s.cells[ref].style.edit().format = *format;
  };
  // The cells of column A are texts and truth values, chosen for what XML or a spreadsheet would
  // alter: leading zeros, a text like a formula, padding, tabs and line breaks, a lone space, a
  // leading apostrophe and a control character. Column B has the number formats and formulas, and
  // column C text and date results.
  put("A1", "'00123");
  put("A2", "'=1+1");
  put("A3", "TRUE");
  put("A4", "false");
  put("A5", "  padded  ");
  // Holds a tab, a plain line feed and a CR LF pair. Both kinds of line end start a new paragraph,
  // so the text is written as three and comes back with plain line feeds.
  put("A6", "a\tb\nc\r\nd");
  put("A7", " ");
  // The first apostrophe marks the cell as text and is not part of it. The second one is, so the
  // file holds 'q and the reader has to put the mark back.
  put("A8", "''q");
  // XML 1.0 has no way to write the character 0x01, not even as a reference. It is dropped, and
  // ctrlx is what reads back.
  put("A9", "ctrl\x01x");
  put("B1", "45306", "date");
  put("B2", "45306.75", "datetime");
  put("B3", "0.5", "time");
  put("B4", "0.25", "percent");
  put("B5", "1234.5", "currency");
  put("B6", "1234.5", "number");
  put("B7", "=1=1");
  put("B8", "=1/0");
  put("B9", "=NOW()");            // outside the library
  put("C1", "=UPPER(\"true\")");  // a text result, whatever it reads as
  put("C2", "=\"#N/A\"");
  put("C3", "2024-01-15", "date");  // a date written as its ISO text
  put("C4", "=DATE(2024,1,31)");    // a date result takes the date format
  put("C5", "45351.5", "date");     // its time of day is kept, though not shown
  wb.sheets = {s};
  wb.named_ranges = {{"Budget", "Tipi!$B$5"}};

  // The calculation runs on a copy. wb stays uncalculated and is the one given to build_ods_bytes
  // further down, so the test also shows that a save works out its own results.
  XlsxWorkbook calculated = wb;
  calc::evaluate_workbook_formulas(calculated);
  const std::string xml = build_ods_content_xml(calculated);
  // These depend on attribute order and spacing. Errors are written as strings marked with
  // calcext:value-type="error", whereas the string "#N/A" from C2 is written without the mark, so
  // a text that looks like an error stays a text. The longer raw-string delimiter is needed where
  // a formula ends in a parenthesis just before a quote.
  const char* fragments[] = {
      R"(office:value-type="string"><text:p>00123</text:p>)",
      R"(office:value-type="string"><text:p>=1+1</text:p>)",
      R"(office:value-type="boolean" office:boolean-value="true"><text:p>TRUE</text:p>)",
      R"(office:value-type="boolean" office:boolean-value="false"><text:p>FALSE</text:p>)",
      R"(<text:p><text:s text:c="2"/>padded<text:s text:c="2"/></text:p>)",
      R"(<text:p>a<text:tab/>b</text:p><text:p>c</text:p><text:p>d</text:p>)",
      R"(<text:p><text:s/></text:p>)",
      R"(<text:p>&apos;q</text:p>)",
      R"(<text:p>ctrlx</text:p>)",
      R"(table:style-name="ce_date" office:value-type="date" office:date-value="2024-01-15")",
      R"(table:style-name="ce_datetime" office:value-type="date" office:date-value="2024-01-15T18:00:00")",
      R"(table:style-name="ce_time" office:value-type="time" office:time-value="PT12H00M00S")",
      R"(table:style-name="ce_percent" office:value-type="percentage" office:value="0.25")",
      R"(table:style-name="ce_currency" office:value-type="currency" office:currency="EUR" office:value="1234.5")",
      R"(table:style-name="ce_number" office:value-type="float" office:value="1234.5")",
      R"(<table:named-range table:name="Budget" table:base-cell-address="$Tipi.$A$1" table:cell-range-address="$Tipi.$B$5"/>)",
      R"(table:formula="of:=1/0" office:value-type="string" calcext:value-type="error"><text:p>#DIV/0!</text:p>)",
      R"x(table:formula="of:=NOW()" office:value-type="string" calcext:value-type="error"><text:p>#NAME?</text:p>)x",
      R"x(table:formula="of:=UPPER(&quot;true&quot;)" office:value-type="string"><text:p>TRUE</text:p>)x",
      R"x(table:formula="of:=&quot;#N/A&quot;" office:value-type="string"><text:p>#N/A</text:p>)x",
      R"(table:style-name="ce_date" office:value-type="date" office:date-value="2024-01-15"><text:p>2024-01-15</text:p>)",
      R"x(table:style-name="ce_date" table:formula="of:=DATE(2024;1;31)" office:value-type="date" office:date-value="2024-01-31"><text:p>2024-01-31</text:p>)x",
      R"(table:style-name="ce_date" office:value-type="date" office:date-value="2024-02-29T12:00:00")",
  };
  for (const char* want : fragments) EXPECT_NE(xml.find(want), std::string::npos) << want;
  // The engine's own wording of an error never goes into the file.
  EXPECT_EQ(xml.find("#ERR"), std::string::npos);

  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto back = parse_ods_bytes(*bytes, "tipi.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  const XlsxSheet& r = back->sheets[0];
  // Cells whose raw text is expected back unchanged. A4, A6 and A9 are missing because saving
  // normalizes them, and they are checked on their own below.
  for (const char* ref :
       {"A1", "A2", "A3", "A5", "A7", "A8", "B1", "B2", "B3", "B4", "B5", "B6", "B8"}) {
    ASSERT_NE(at(r, ref), nullptr) << ref;
    EXPECT_EQ(at(r, ref)->raw, s.cells.at(ref).raw) << ref;
    EXPECT_EQ(at(r, ref)->display, calculated.sheets[0].cells.at(ref).display) << ref;
    EXPECT_EQ(at(r, ref)->style->format, s.cells.at(ref).style->format) << ref;
  }
  // The lower-case false was taken as a truth value, and truth values come back in capitals.
  EXPECT_EQ(at(r, "A4")->raw, "FALSE");
  // The text results read back as texts, the dates as their serials.
  EXPECT_EQ(at(r, "C1")->display, "TRUE");
  // The result of UPPER("true") is the text TRUE. The file writes it as a string, so it must not
  // come back as a boolean.
  EXPECT_TRUE(at(r, "C1")->numeric.is_text());
  EXPECT_EQ(at(r, "C2")->display, "#N/A");
  // C3 was entered as ISO text with a date format. It is written as a date, so it reads back as
  // the serial 45306 and no longer as a text.
  EXPECT_EQ(at(r, "C3")->numeric, 45306);
  EXPECT_EQ(at(r, "C3")->display, "2024-01-15");
  // 45322 is 31 January 2024. The cell was given no format, so the date format comes from the
  // function's result.
  EXPECT_EQ(at(r, "C4")->numeric, 45322);
  EXPECT_EQ(at(r, "C4")->style->format, "date");
  // 45351.5 is noon on 29 February 2024. The half day survives although the date format does not
  // show it, because the date value is written with its time.
  EXPECT_EQ(at(r, "C5")->numeric, 45351.5);
  EXPECT_EQ(at(r, "A6")->raw, "a\tb\nc\nd");
  EXPECT_EQ(at(r, "A9")->raw, "ctrlx");
  // A function outside the library keeps the result the file gives.
  EXPECT_EQ(at(r, "B9")->display, "#NAME?");
  EXPECT_EQ(back->named_ranges, wb.named_ranges);
}

// The whole part for a small sheet: namespaces, the number formats and the
// cell styles that show them, the calculation settings, a run of empty
// cells, an empty row, an OpenFormula formula with its result, and the
// workbook's names.
TEST(OdsWriter, ContentXmlOfASmallSheet) {
  XlsxWorkbook wb;
  XlsxSheet s;
  // The ampersand has to be escaped in XML, and it also forces quotes around the name in
  // references, so one name exercises both.
  s.name = "S&1";
  s.cells["A1"].raw = "x";
  s.cells["A1"].display = "x";
  s.cells["A1"].style.edit().bold = true;
  // A1, B3 and C1 span a grid of three rows by three columns. Row 2 holds nothing and is written
  // as one run of three empty cells.
  s.cells["B3"].raw = "2";
  s.cells["B3"].display = "2";
  s.cells["B3"].numeric = 2.0;
  s.cells["C1"].raw = "=B3*2";
  s.cells["C1"].formula = "B3*2";
  s.cells["C1"].display = "4";
  s.cells["C1"].numeric = 4.0;
  wb.sheets = {s};
  // The three names cover a range with a sheet, an expression and a range without one. In the
  // expected text they are sorted by name, ranges are made absolute, and Riga, which names no
  // sheet, is put on the first sheet.
  wb.named_ranges = {{"Doppio", "B3*2"}, {"Base", "'S&1'!B3"}, {"Riga", "A1:C1"}};
  // The number formats and the combined bold styles are listed in full although this sheet uses
  // only ce_bold. Any change in the writer's wording, order or indentation has to be made here
  // too.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\" "
      "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
      "office:version=\"1.3\">\n"
      "  <office:automatic-styles>\n"
      "    <number:number-style style:name=\"N_number\"><number:number number:decimal-places=\"2\" "
      "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" "
      "number:grouping=\"true\"/></number:number-style>\n"
      "    <number:percentage-style style:name=\"N_percent\"><number:number "
      "number:decimal-places=\"1\" number:min-decimal-places=\"1\" "
      "number:min-integer-digits=\"1\"/><number:text>%</number:text></number:percentage-style>\n"
      "    <number:currency-style style:name=\"N_currency\"><number:currency-symbol "
      "number:language=\"it\" number:country=\"IT\">\u20AC</number:currency-symbol><number:number "
      "number:decimal-places=\"2\" number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" "
      "number:grouping=\"true\"/></number:currency-style>\n"
      "    <number:date-style style:name=\"N_date\"><number:year "
      "number:style=\"long\"/><number:text>-</number:text><number:month "
      "number:style=\"long\"/><number:text>-</number:text><number:day "
      "number:style=\"long\"/></number:date-style>\n"
      "    <number:time-style style:name=\"N_time\"><number:hours "
      "number:style=\"long\"/><number:text>:</number:text><number:minutes "
      "number:style=\"long\"/><number:text>:</number:text><number:seconds "
      "number:style=\"long\"/></number:time-style>\n"
      "    <number:date-style style:name=\"N_datetime\"><number:year "
      "number:style=\"long\"/><number:text>-</number:text><number:month "
      "number:style=\"long\"/><number:text>-</number:text><number:day "
      "number:style=\"long\"/><number:text> </number:text><number:hours "
      "number:style=\"long\"/><number:text>:</number:text><number:minutes "
      "number:style=\"long\"/><number:text>:</number:text><number:seconds "
      "number:style=\"long\"/></number:date-style>\n"
      "    <style:style style:name=\"ce_bold\" style:family=\"table-cell\">\n"
      "      <style:text-properties fo:font-weight=\"bold\"/>\n"
      "    </style:style>\n"
      "    <style:style style:name=\"ce_number\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_number\"/>\n"
      "    <style:style style:name=\"ce_percent\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_percent\"/>\n"
      "    <style:style style:name=\"ce_currency\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_currency\"/>\n"
      "    <style:style style:name=\"ce_date\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_date\"/>\n"
      "    <style:style style:name=\"ce_time\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_time\"/>\n"
      "    <style:style style:name=\"ce_datetime\" style:family=\"table-cell\" "
      "style:data-style-name=\"N_datetime\"/>\n"
      "    <style:style style:name=\"ce_bold_number\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_number\"/>\n"
      "    <style:style style:name=\"ce_bold_percent\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_percent\"/>\n"
      "    <style:style style:name=\"ce_bold_currency\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_currency\"/>\n"
      "    <style:style style:name=\"ce_bold_date\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_date\"/>\n"
      "    <style:style style:name=\"ce_bold_time\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_time\"/>\n"
      "    <style:style style:name=\"ce_bold_datetime\" style:family=\"table-cell\" "
      "style:parent-style-name=\"ce_bold\" style:data-style-name=\"N_datetime\"/>\n"
      "  </office:automatic-styles>\n"
      "  <office:body>\n"
      "    <office:spreadsheet>\n"
      "      <table:calculation-settings table:case-sensitive=\"false\" "
      "table:search-criteria-must-apply-to-whole-cell=\"true\" table:use-wildcards=\"true\" "
      "table:use-regular-expressions=\"false\" table:automatic-find-labels=\"false\"/>\n"
      "      <table:table table:name=\"S&amp;1\">\n"
      "        <table:table-column table:number-columns-repeated=\"3\"/>\n"
      "        <table:table-row>\n"
      "          <table:table-cell table:style-name=\"ce_bold\" "
      "office:value-type=\"string\"><text:p>x</text:p></table:table-cell>\n"
      "          <table:table-cell/>\n"
      "          <table:table-cell table:formula=\"of:=[.B3]*2\" office:value-type=\"float\" "
      "office:value=\"4\"><text:p>4</text:p></table:table-cell>\n"
      "        </table:table-row>\n"
      "        <table:table-row>\n"
      "          <table:table-cell table:number-columns-repeated=\"3\"/>\n"
      "        </table:table-row>\n"
      "        <table:table-row>\n"
      "          <table:table-cell/>\n"
      "          <table:table-cell office:value-type=\"float\" "
      "office:value=\"2\"><text:p>2</text:p></table:table-cell>\n"
      "          <table:table-cell/>\n"
      "        </table:table-row>\n"
      "      </table:table>\n"
      "      <table:named-expressions>\n"
      "        <table:named-range table:name=\"Base\" "
      "table:base-cell-address=\"$&apos;S&amp;1&apos;.$A$1\" "
      "table:cell-range-address=\"$&apos;S&amp;1&apos;.$B$3\"/>\n"
      "        <table:named-expression table:name=\"Doppio\" "
      "table:base-cell-address=\"$&apos;S&amp;1&apos;.$A$1\" table:expression=\"of:=[.B3]*2\"/>\n"
      "        <table:named-range table:name=\"Riga\" "
      "table:base-cell-address=\"$&apos;S&amp;1&apos;.$A$1\" "
      "table:cell-range-address=\"$&apos;S&amp;1&apos;.$A$1:.$C$1\"/>\n"
      "      </table:named-expressions>\n"
      "    </office:spreadsheet>\n"
      "  </office:body>\n"
      "</office:document-content>";
  const std::string got = build_ods_content_xml(wb);
  // Finds the first position where the two texts part, because printing two whole documents would
  // hide a small change. The position is at most the length of got, so substr cannot throw, even
  // when got is merely cut short.
  const size_t diff =
      std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  EXPECT_EQ(got, expected) << "first difference at " << diff << ": " << got.substr(diff, 80);
  // Pins the size of the constant styles part, so that an unintended edit to it is noticed.
  EXPECT_EQ(kOdsStylesXml.size(), 193u);
}

// What a cell style shows, written as a style of ours and read back: every
// field comes back as it was, or as the one ODS line or alignment that
// stands for it.
TEST(OdsWriter, EveryLookOfACellStyleReadsBack) {
  using workbook::XlsxCellStyle;
  // Builds a style from a function that sets a few fields and leaves the others at their defaults.
  // The setter runs at once and is not stored, so setters that capture a loop variable by
  // reference, as further down, are fine.
  auto style = [](auto&& set) {
    XlsxCellStyle s;
    set(s);
    return s;
  };
  struct Case {
    const char* label;
    XlsxCellStyle written;
    // Empty means the style has to come back just as it was written. Otherwise it holds the
    // closest look that ODS can express, such as center for centerContinuous, or the colour spelt
    // in six capital digits, so #abc is read as #AABBCC.
    std::optional<XlsxCellStyle> read;  // when it differs
  };
  std::vector<Case> cases = {
      {"italic", style([](auto& s) { s.italic = true; }), {}},
      {"fill", style([](auto& s) { s.bg = "#FFFF00"; }), {}},
      {"fill written in small letters", style([](auto& s) { s.bg = "#ffcc00"; }),
       style([](auto& s) { s.bg = "#FFCC00"; })},
      {"fill of three digits", style([](auto& s) { s.bg = "#abc"; }),
       style([](auto& s) { s.bg = "#AABBCC"; })},
      {"text colour", style([](auto& s) { s.fg = "#C9211E"; }), {}},
      {"filled repeats its text", style([](auto& s) { s.align = "fill"; }), {}},
      {"centred across", style([](auto& s) { s.align = "centerContinuous"; }),
       style([](auto& s) { s.align = "center"; })},
      {"distributed", style([](auto& s) { s.align = "distributed"; }),
       style([](auto& s) { s.align = "justify"; })},
      {"slanted dash-dot", style([](auto& s) { s.border = "slantDashDot"; }),
       style([](auto& s) { s.border = "mediumDashDot"; })},
      {"a border of no known line", style([](auto& s) { s.border = "wavy"; }),
       style([](auto& s) { s.border = "thin"; })},
      {"everything with a percentage",
       style([](auto& s) {
         s.bold = s.italic = true;
         s.align = "right";
         s.bg = "#DDEBF7";
         s.fg = "#2E75B6";
         s.border = "medium";
         s.format = "percent";
       }),
       {}},
      {"italic with a code of the file's",
       style([](auto& s) {
         s.italic = true;
         s.format = "number";
         s.format_code = "0.000";
       }),
       {}},
      {"bold and coloured date",
       style([](auto& s) {
         s.bold = true;
         s.fg = "#00FF00";
         s.format = "date";
       }),
       {}},
  };
  cases.push_back({"turned and filled",
                   style([](auto& s) {
                     s.rotation = -30;
                     s.bg = "#FFFF00";
                   }),
                   {}});
  cases.push_back({"stacked italic",
                   style([](auto& s) {
                     s.stacked = true;
                     s.italic = true;
                   }),
                   {}});
  for (const char* align : {"left", "center", "right", "justify"})
    cases.push_back({align, style([&](auto& s) { s.align = align; }), {}});
  for (const char* border :
       {"thin", "medium", "thick", "hair", "dashed", "mediumDashed", "dotted", "double", "dashDot",
        "mediumDashDot", "dashDotDot", "mediumDashDotDot"})
    cases.push_back({border, style([&](auto& s) { s.border = border; }), {}});

  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Stili";
  // Case i is written to row i + 1 in columns A and B, so the row number of a failing cell leads
  // back to its case. The second column is there for the count of styles at the end.
  for (size_t i = 0; i < cases.size(); ++i) {
    for (const char* column : {"A", "B"}) {  // two cells show each look
      XlsxCell cell;
      cell.raw = "0.25";
      cell.numeric = 0.25;
      cell.style = cases[i].written;
      sheet.cells.insert_or_assign(column + std::to_string(i + 1), cell);
    }
  }
  wb.sheets = {sheet};
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // Two saves of the same workbook must give identical bytes, so nothing like the current time or
  // an unstable order may enter the package.
  EXPECT_EQ(build_ods_bytes(wb).value_or(""), *bytes);
  auto back = parse_ods_bytes(*bytes, "stili.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  for (size_t i = 0; i < cases.size(); ++i) {
    const XlsxCellStyle want = cases[i].read.value_or(cases[i].written);
    for (const char* column : {"A", "B"}) {
      const XlsxCell* cell = at(back->sheets[0], column + std::to_string(i + 1));
      ASSERT_NE(cell, nullptr) << cases[i].label;
      // Compares the whole style, not just the field that the case sets, so an extra attribute
      // picked up on the way also fails.
      EXPECT_EQ(cell->style.get(), want) << cases[i].label;
    }
  }
  // One style for each look, whatever number of cells show it.
  const std::string xml = build_ods_content_xml(wb);
  // Counts the generated styles by the start of their element. The search goes on one character
  // past each hit, so it moves forward and ends.
  size_t styles = 0;
  for (size_t at = xml.find("<style:style style:name=\"ce_look"); at != std::string::npos;
       at = xml.find("<style:style style:name=\"ce_look", at + 1))
    ++styles;
  // The expected count goes by looks as they read back, not as they were given. Of the 31 cases,
  // centerContinuous, distributed, slantDashDot and the unknown line each share their look with
  // another case, so 27 styles are expected, although 62 cells show them.
  std::vector<XlsxCellStyle> distinct;
  for (const Case& c : cases) {
    const XlsxCellStyle want = c.read.value_or(c.written);
    if (std::find(distinct.begin(), distinct.end(), want) == distinct.end())
      distinct.push_back(want);
  }
  EXPECT_EQ(styles, distinct.size());
}

// A cell style of another program's: the borders it draws side by side and
// an alignment left to the value's type read as the model holds them.
TEST(OdsReader, BordersBySideAndAlignmentByValue) {
  // These cases need a style element around their properties and the real namespace names, so they
  // use a frame of their own instead of content(). The text is cut in two, and the properties of
  // each case go in between.
  const std::string head =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\">";
  const std::string tail =
      "</style:style></office:automatic-styles><office:body><office:spreadsheet><table:table>"
      "<table:table-row><table:table-cell table:style-name=\"ce1\" office:value-type=\"string\">"
      "<text:p>x</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
      "</office:body></office:document-content>";
  struct Case {
    const char* properties;
    // Unset means that the model holds nothing for the field, which is the right answer when the
    // sides differ or when the alignment is left to the value.
    std::optional<std::string> border, align;
  };
  // A border counts only when all four sides have the same line, and a difference in colour does
  // not matter: the first case has one red side and is still thin. One side set to none, or one
  // that overrides the common border, leaves no border at all. With the source value-type the
  // start alignment is ignored, while fix lets end through as right.
  const Case cases[] = {
      {"<style:table-cell-properties fo:border-top=\"0.74pt solid #000000\" "
       "fo:border-bottom=\"0.74pt solid #000000\" fo:border-left=\"0.74pt solid #000000\" "
       "fo:border-right=\"0.74pt solid #ff0000\"/>",
       "thin",
       {}},
      {"<style:table-cell-properties fo:border-top=\"2.49pt solid #000000\" "
       "fo:border-bottom=\"none\" fo:border-left=\"2.49pt solid #000000\" "
       "fo:border-right=\"2.49pt solid #000000\"/>",
       {},
       {}},
      {"<style:table-cell-properties fo:border=\"0.74pt solid #000000\" "
       "fo:border-top=\"1.76pt dashed #000000\"/>",
       {},
       {}},
      {"<style:table-cell-properties fo:border-top=\"1.76pt dashed #000000\" "
       "fo:border-bottom=\"1.76pt dashed #000000\" fo:border-left=\"1.76pt dashed #000000\" "
       "fo:border-right=\"1.76pt dashed #000000\"/>",
       "mediumDashed",
       {}},
      {"<style:table-cell-properties style:text-align-source=\"value-type\"/>"
       "<style:paragraph-properties fo:text-align=\"start\"/>",
       {},
       {}},
      {"<style:table-cell-properties style:text-align-source=\"fix\"/>"
       "<style:paragraph-properties fo:text-align=\"end\"/>",
       {},
       "right"},
  };
  for (const Case& c : cases) {
    // The lambda is called at once so that the sheet can be const and still outlive the pointer
    // taken from it below. If the read fails it gives an empty sheet, and the check for A1 then
    // reports the case.
    const XlsxSheet sheet = [&] {
      auto read = parse_ods_content_xml(head + c.properties + tail);
      EXPECT_TRUE(read.has_value()) << read.error();
      return read && !read->sheets.empty() ? read->sheets[0] : XlsxSheet{};
    }();
    const XlsxCell* cell = at(sheet, "A1");
    ASSERT_NE(cell, nullptr) << c.properties;
    EXPECT_EQ(cell->style->border, c.border) << c.properties;
    EXPECT_EQ(cell->style->align, c.align) << c.properties;
  }
}

// Columns keep the widths their styles give (whole pixels, 96 an inch) and
// rows the heights theirs keep whatever the rows hold (whole points); an
// optimal height follows the row's content and is not kept, nor is a long
// run of columns past those that hold something.
TEST(OdsSizes, ColumnWidthsAndRowHeightsCrossBothWays) {
  // The column elements add up to the full grid, 1 + 2 + 16381 = 16384, with the last run being
  // mere filler. The rows cover a fixed height, an optimal one, a fixed one repeated over two
  // empty rows, and one that does not say whether it is optimal.
  const std::string xml =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
      "<style:style style:name=\"co1\" style:family=\"table-column\">"
      "<style:table-column-properties style:column-width=\"1in\"/></style:style>"
      "<style:style style:name=\"co2\" style:family=\"table-column\">"
      "<style:table-column-properties style:column-width=\"2.258cm\"/></style:style>"
      "<style:style style:name=\"ro1\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"0.5in\" style:use-optimal-row-height=\"false\"/></style:style>"
      "<style:style style:name=\"ro2\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"0.178in\" style:use-optimal-row-height=\"true\"/></style:style>"
      "<style:style style:name=\"ro3\" style:family=\"table-row\"><style:table-row-properties "
      "style:row-height=\"20pt\"/></style:style>"
      "</office:automatic-styles><office:body><office:spreadsheet><table:table table:name=\"S\">"
      "<table:table-column table:style-name=\"co1\"/>"
      "<table:table-column table:style-name=\"co2\" table:number-columns-repeated=\"2\"/>"
      "<table:table-column table:style-name=\"co2\" table:number-columns-repeated=\"16381\"/>"
      "<table:table-row table:style-name=\"ro1\"><table:table-cell office:value-type=\"string\">"
      "<text:p>a</text:p></table:table-cell><table:table-cell/><table:table-cell "
      "office:value-type=\"string\"><text:p>c</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:style-name=\"ro2\"><table:table-cell office:value-type=\"string\">"
      "<text:p>b</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:style-name=\"ro1\" table:number-rows-repeated=\"2\">"
      "<table:table-cell/></table:table-row>"
      "<table:table-row table:style-name=\"ro3\"><table:table-cell office:value-type=\"string\">"
      "<text:p>e</text:p></table:table-cell></table:table-row>"
      "</table:table></office:spreadsheet></office:body></office:document-content>";
  auto read = parse_ods_content_xml(xml);
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& s = read->sheets.at(0);
  // Widths are keyed by column from 0. One inch is 96 pixels, and 2.258 cm is 2.258 / 2.54 * 96 =
  // 85.3, which rounds to 85.
  EXPECT_EQ(s.col_widths.at(0), 96u);
  EXPECT_EQ(s.col_widths.at(1), 85u);
  EXPECT_EQ(s.col_widths.at(2), 85u);
  // The run of 16381 styled columns must not fill the map up to the edge of the grid, so the last
  // column with a width has to stay below 64.
  EXPECT_LT(s.col_widths.rbegin()->first, 64u);
  // Heights are keyed by row from 1, unlike the widths. Half an inch is 36 points, and the
  // repeated element gives rows 3 and 4 an entry each. Row 2 is missing because its height is
  // optimal, while row 5 counts as fixed although its style has no such attribute.
  EXPECT_EQ(s.row_heights, (workbook::XlsxSizeMap{{1, 36}, {3, 36}, {4, 36}, {5, 20}}));

  // A run repeated to no end past them sizes none of the rows it stands for
  // beyond the sheet's, however it is counted.
  std::string endless = xml;
  const std::string last_row = "</table:table-row></table:table>";
  // The last closing tags are replaced so that one more row follows row 5. Its repeat is 2^64 - 1,
  // the largest 64-bit count, which would wrap around if it were simply added to the current row
  // number.
  endless.replace(endless.rfind(last_row), last_row.size(),
                  "</table:table-row><table:table-row table:style-name=\"ro1\" "
                  "table:number-rows-repeated=\"18446744073709551615\"><table:table-cell/>"
                  "</table:table-row></table:table>");
  auto endless_read = parse_ods_content_xml(endless);
  ASSERT_TRUE(endless_read.has_value()) << endless_read.error();
  const XlsxSheet& e = endless_read->sheets.at(0);
  EXPECT_LE(e.row_heights.size(), e.rows);
  // Row 5 keeps its own height, so the endless run has not been counted back over the rows before
  // it.
  EXPECT_EQ(e.row_heights.at(5), 20u);

  // Saved again, each size is written as the file wrote it while it still
  // rounds to the size: not a length that does not, nor one that is no
  // length.
  auto foreign = parse_ods_bytes(package(xml), "f.ods");
  ASSERT_TRUE(foreign.has_value()) << foreign.error();
  ASSERT_TRUE(foreign->kept);
  // The length as the file spelt it is kept under the size it rounds to, with the unit included,
  // so a save can repeat 2.258cm instead of an inch value that is merely near it.
  EXPECT_EQ(foreign->kept->xml.at("size:co_85"), "2.258cm");
  EXPECT_EQ(foreign->kept->xml.at("size:ro_36"), "0.5in");
  EXPECT_EQ(foreign->kept->xml.at("size:ro_20"), "20pt");
  // Five inches would be 480 pixels, not 96, so this entry no longer matches its size. The next
  // one starts like a length but goes on with markup that would end the element. In both cases the
  // save has to compute the length itself, which gives 1.0000in and 0.5000in.
  foreign->kept->xml["size:co_96"] = "5in";
  foreign->kept->xml["size:ro_36"] = "0.5in\"/><x a=\"";
  auto saved = build_ods_bytes(*foreign);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto saved_archive = zip::Archive::open(*saved);
  ASSERT_TRUE(saved_archive.has_value());
  const std::string saved_text = saved_archive->read("content.xml").value_or("");
  EXPECT_NE(saved_text.find("style:column-width=\"2.258cm\""), std::string::npos) << saved_text;
  EXPECT_NE(saved_text.find("style:column-width=\"1.0000in\""), std::string::npos);
  EXPECT_NE(saved_text.find("style:row-height=\"0.5000in\""), std::string::npos);
  EXPECT_NE(saved_text.find("style:row-height=\"20pt\""), std::string::npos);
  // Nothing of the kept text that is not a length may reach the file, where it would become an
  // element of its own.
  EXPECT_EQ(saved_text.find("<x a="), std::string::npos);

  // Written: one style per size, runs of one size, hidden ones among them.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "S";
  sheet.rows = 8;
  sheet.cols = 4;
  for (const char* ref : {"A1", "D1", "A4", "A8"}) {
    sheet.cells[ref].raw = ref;
    sheet.cells[ref].display = ref;
  }
  // Columns count from 0, so the hidden column 1 is B, which has no width, while C and D share
  // one. Rows count from 1: rows 2 to 4 share a height, and row 6 is hidden and has a height as
  // well, which must both survive.
  sheet.col_widths = {{0, 96}, {2, 85}, {3, 85}};
  sheet.hidden_cols = {1};
  sheet.row_heights = {{2, 36}, {3, 36}, {4, 36}, {6, 20}};
  sheet.hidden_rows = {6};
  wb.sheets.push_back(sheet);
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto back = parse_ods_bytes(*bytes, "s.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  const XlsxSheet& again = back->sheets.at(0);
  // Sizes and hidden marks are compared as whole maps, so an extra entry made by a repeated run
  // fails the test just as a missing one does.
  EXPECT_EQ(again.col_widths, sheet.col_widths);
  EXPECT_EQ(again.row_heights, sheet.row_heights);
  EXPECT_EQ(again.hidden_cols, sheet.hidden_cols);
  EXPECT_EQ(again.hidden_rows, sheet.hidden_rows);
  EXPECT_FALSE(back->kept.has_value());  // our own lengths are ours again
  EXPECT_EQ(display(again, "A4"), "A4");
  EXPECT_EQ(display(again, "A8"), "A8");
  auto archive = zip::Archive::open(*bytes);
  ASSERT_TRUE(archive.has_value());
  auto at_content = archive->find("content.xml");
  ASSERT_TRUE(at_content.has_value());
  const std::string text = archive->read(*at_content).value_or("");
  // Runs join only neighbours that can share one element. C and D become one column element with a
  // repeat of 2, and the hidden B stands alone between the sizes. Rows 2 and 3 are empty and are
  // joined, while row 4 has the same height but holds A4 and so is written on its own.
  for (const char* piece :
       {"<style:style style:name=\"co_96\" style:family=\"table-column\">"
        "<style:table-column-properties style:column-width=\"1.0000in\"/></style:style>",
        "<style:style style:name=\"ro_36\" style:family=\"table-row\"><style:table-row-properties "
        "style:row-height=\"0.5000in\" style:use-optimal-row-height=\"false\"/></style:style>",
        "<table:table-column table:style-name=\"co_96\"/>\n"
        "        <table:table-column table:visibility=\"collapse\"/>\n"
        "        <table:table-column table:style-name=\"co_85\" "
        "table:number-columns-repeated=\"2\"/>",
        "<table:table-row table:style-name=\"ro_36\" table:number-rows-repeated=\"2\">",
        "<table:table-row table:style-name=\"ro_20\" table:visibility=\"collapse\">"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
}

}  // namespace
}  // namespace tavro::odf
