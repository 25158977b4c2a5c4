// What a spreadsheet says beyond cells and bold: the number styles' codes,
// fills and colours of cell styles, hidden and protected sheets, tab colours,
// page setup and print ranges, errors held as values, hidden rows and
// columns and notes, read from an ODS and written back; and what the model
// does not hold (charts with their objects, conditional formats with their
// styles, the protection's password, the view's settings, autofilters,
// pictures in cells, groups of rows) kept as the file wrote it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/calc/calc.h"
#include "core/ods/ods.h"
#include "core/ods/number_styles.h"
#include "core/util/json.h"
#include "core/util/json_bind.h"
#include "core/util/read_notes.h"
#include "core/util/zip.h"
#include "support/zip_entries.h"

namespace tavro::workbook {
// Links shown by their fields in failures.
inline void PrintTo(const XlsxHyperlink& l, std::ostream* os) {
  *os << "{" << l.ref << " target=" << l.target.value_or("-")
      << " location=" << l.location.value_or("-") << " display=" << l.display.value_or("-")
      << " tooltip=" << l.tooltip.value_or("-") << "}";
}
}  // namespace tavro::workbook

namespace tavro::odf {
namespace {

using workbook::XlsxCell;
using workbook::XlsxPrintSetup;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

// Wraps fragments of automatic styles and tables into a small content.xml for
// parse_ods_content_xml. It binds table and text to the dummy namespaces "t" and "x" and leaves
// prefixes such as number, style, fo and calcext undeclared, so the tests built on it expect the
// reader to go by the prefixed names as written. Both arguments are pasted in as XML, not escaped.
std::string content(std::string_view styles, std::string_view tables) {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"t\" xmlns:text=\"x\"><office:automatic-styles>" +
         std::string(styles) + "</office:automatic-styles><office:body><office:spreadsheet>" +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

// Looks a cell up without creating it, which operator[] on the map would do. The result is null
// for a cell the sheet does not hold, so tests assert on it before they follow it where a missing
// cell is a likely failure. It points into the sheet's own map and must not outlive that sheet.
const XlsxCell* at(const XlsxSheet& s, std::string_view ref) {
  auto it = s.cells.find(ref);
  return it == s.cells.end() ? nullptr : &it->second;
}

// Saves a workbook to package bytes and parses those bytes again, the round trip most tests here
// compare against. A failure on either way is reported through EXPECT and gives an empty workbook,
// so a caller has to check the number of sheets before it indexes them. The error() calls are
// streamed into the assertion, so they are evaluated only when it fails.
XlsxWorkbook read_back(const XlsxWorkbook& wb) {
  auto bytes = build_ods_bytes(wb);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  // EXPECT does not leave the function, so the failed case has to be turned away here before the
  // bytes are dereferenced.
  if (!bytes) return {};
  auto back = parse_ods_bytes(*bytes, "k.ods");
  EXPECT_TRUE(back.has_value()) << back.error();
  return back ? std::move(*back) : XlsxWorkbook{};
}

// Number styles as another program writes them come in as their codes, and
// a code written here comes back as the same code.
TEST(OdsNumberStyles, CodesReadAndWrittenBack) {
  // Three cells on three number styles, tied together by name: the cell names ce1 to ce3, and each
  // of those names N5 to N7 as its data style. The ce styles stand in another order than their
  // numbers, so the link has to be made by name and not by position.
  auto read = parse_ods_content_xml(content(
      "<number:number-style style:name=\"N5\"><number:scientific-number "
      "number:decimal-places=\"2\" "
      "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>"
      "<number:date-style style:name=\"N6\"><number:day number:style=\"long\"/>"
      "<number:text>/</number:text><number:month "
      "number:style=\"long\"/><number:text>/</number:text>"
      "<number:year number:style=\"long\"/></number:date-style>"
      "<number:number-style style:name=\"N7\"><number:number number:decimal-places=\"2\" "
      "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
      "<number:text> \u20AC</number:text></number:number-style>"
      "<style:style style:name=\"ce3\" style:family=\"table-cell\" style:data-style-name=\"N7\"/>"
      "<style:style style:name=\"ce1\" style:family=\"table-cell\" style:data-style-name=\"N5\"/>"
      "<style:style style:name=\"ce2\" style:family=\"table-cell\" style:data-style-name=\"N6\">"
      "<style:table-cell-properties fo:background-color=\"#ffff00\"/>"
      "<style:text-properties fo:font-style=\"italic\" fo:color=\"#c9211e\"/></style:style>",
      "<table:table table:name=\"S\"><table:table-row>"
      "<table:table-cell table:style-name=\"ce1\" office:value-type=\"float\" "
      "office:value=\"12345\">"
      "<text:p>1.23E+04</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"ce2\" office:value-type=\"date\" "
      "office:date-value=\"2024-01-15\"><text:p>15/01/2024</text:p></table:table-cell>"
      "<table:table-cell table:style-name=\"ce3\" office:value-type=\"float\" "
      "office:value=\"1234.5\"><text:p>1,234.50 \u20AC</text:p></table:table-cell>"
      "</table:table-row></table:table>"));
  // Fatal, since everything below reads the first sheet.
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& s = read->sheets[0];
  ASSERT_NE(at(s, "A1"), nullptr);
  // A scientific number is still of the kind "number"; what sets it apart is the code. Two decimal
  // places, one integer digit and two exponent digits give "0.00E+00".
  EXPECT_EQ(at(s, "A1")->style->format, "number");
  EXPECT_EQ(at(s, "A1")->style->format_code, "0.00E+00");
  ASSERT_NE(at(s, "B1"), nullptr);
  // The date style's parts are joined in order: long day, "/", long month, "/", long year give
  // dd/mm/yyyy. The same cell style carries the fill and the text colour, which the file writes in
  // lower case and the model holds in upper case, as "#ffff00" becomes "#FFFF00".
  EXPECT_EQ(at(s, "B1")->style->format, "date");
  EXPECT_EQ(at(s, "B1")->style->format_code, "dd/mm/yyyy");
  EXPECT_EQ(at(s, "B1")->style->bg, "#FFFF00");
  EXPECT_EQ(at(s, "B1")->style->fg, "#C9211E");
  EXPECT_TRUE(at(s, "B1")->style->italic);
  // A currency's sign written as the number's text, as LibreOffice saves a
  // code of Excel's, shows an amount.
  ASSERT_NE(at(s, "C1"), nullptr);
  // N7 is a plain number-style element, so the kind cannot come from the element's name; the sign
  // in its trailing text is what makes it a currency.
  EXPECT_EQ(at(s, "C1")->style->format, "currency");
  // Literal text in a number style comes in quoted. Grouping with at least one integer digit gives
  // "#,##0", two decimals add ".00", and the text of a space and the sign becomes the quoted piece
  // at the end.
  EXPECT_EQ(at(s, "C1")->style->format_code, "#,##0.00\" \u20AC\"");
  EXPECT_EQ(at(s, "C1")->display, "1,234.50 \u20AC");

  const char* codes[] = {"0.00E+00",
                         "#,##0.000",
                         "0%",
                         "0.0%",
                         "dd/mm/yyyy",
                         "hh:mm",
                         "#,##0;-#,##0",
                         "[Red]0.00",
                         "yyyy-mm-dd hh:mm:ss",
                         "# ?/?",
                         "# ?\?/?\?",
                         "0 ?/4",
                         "#,##0.00 [$\u20AC-407]",
                         "[$$-409]#,##0.00",
                         "#,##0.00 [$\u20AC]",
                         "[$\u00A3-809] 0.00"};
  // One sheet holds all the codes, one to a row: codes[0] goes to A1, codes[1] to A2 and so on,
  // and the loop after the round trip finds each by the same index.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Codici";
  for (size_t i = 0; i < std::size(codes); ++i) {
    XlsxCell& cell = sheet.cells["A" + std::to_string(i + 1)];
    // The same raw value serves every code. The checks below look at the code, the kind and the
    // weight of the cell and not at the text it shows, so the value need not suit the code.
    cell.raw = "45306.5";
    // Styles are read through the arrow and changed through edit(), which gives the writable style
    // of this one cell.
    auto& style = cell.style.edit();
    // The kind is derived from the code by the calc library rather than spelled out, so the
    // expectation below moves with that function.
    style.format = calc::format_code_kind(codes[i]);
    style.format_code = codes[i];
    // Odd indexes are bold and even ones are not, so the writer has to combine a number style with
    // a weight for half of the codes. "0.00E+00" at index 0 stays plain, "#,##0.000" at index 1 is
    // bold.
    style.bold = i % 2 == 1;
  }
  wb.sheets = {sheet};
  const XlsxWorkbook back = read_back(wb);
  // Guards the indexing below: read_back gives a workbook of no sheets when a save or a parse
  // fails.
  ASSERT_EQ(back.sheets.size(), 1u);
  for (size_t i = 0; i < std::size(codes); ++i) {
    const XlsxCell* cell = at(back.sheets[0], "A" + std::to_string(i + 1));
    ASSERT_NE(cell, nullptr) << codes[i];
    // The code has to come back character for character, not merely as an equivalent one.
    EXPECT_EQ(cell->style->format_code, codes[i]);
    EXPECT_EQ(cell->style->format, calc::format_code_kind(codes[i])) << codes[i];
    EXPECT_EQ(cell->style->bold, i % 2 == 1) << codes[i];
  }
}

// A currency sign keeps the language and country its code names, as the
// number style's attributes, and the text around it stays text.
TEST(OdsNumberStyles, CurrencySignsKeepTheirLanguage) {
  // A number code and a fragment its style elements must contain. The fragments stop where the
  // rest does not matter, so they pin the sign, its language and its neighbours but not the whole
  // style.
  struct Case {
    const char* code;
    const char* element;
  };
  // The part after the dash in a bracketed sign is a hexadecimal locale number: 407 comes out as
  // de and DE, 409 as en and US, 410 as it and IT. In the second code the sign stands before the
  // digits, so its element has to come before the number element; in the others the space before
  // the sign becomes a text element of its own.
  const Case cases[] = {
      {"#,##0.00 [$\u20AC-407]",
       "<number:text> </number:text><number:currency-symbol number:language=\"de\" "
       "number:country=\"DE\">\u20AC</number:currency-symbol>"},
      {"[$$-409]#,##0.00",
       "<number:currency-symbol number:language=\"en\" number:country=\"US\">$"
       "</number:currency-symbol><number:number"},
      {"#,##0.00 [$\u20AC-410]",
       "<number:currency-symbol number:language=\"it\" number:country=\"IT\">\u20AC<"},
      // A locale not listed, and none: the sign alone.
      {"#,##0.00 [$\u20AC-2C1A]", "<number:text> </number:text><number:currency-symbol>\u20AC<"},
      {"#,##0.00 [$\u20AC]", "<number:text> </number:text><number:currency-symbol>\u20AC<"},
  };
  for (const Case& c : cases) {
    // The elements are built directly from a name and a code, without a workbook around them. The
    // result is optional, so a code that yields no style at all fails here, before its text is
    // searched.
    auto elements = ods_number_style_elements("N1", c.code);
    ASSERT_TRUE(elements.has_value()) << c.code;
    EXPECT_NE(elements->find(c.element), std::string::npos) << c.code << "\n" << *elements;
  }
}

// Workbooks made here hold no codes: their number styles read back as the
// format kinds alone.
TEST(OdsNumberStyles, OurOwnKindsReadBackWithoutCodes) {
  // Builds six cells that have a format kind and no code. The reader then has to recognise the
  // number styles this program writes for its kinds, or the cells would gain codes they never had.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "S";
  const char* kinds[] = {"number", "percent", "currency", "date", "time", "datetime"};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    XlsxCell& cell = sheet.cells["A" + std::to_string(i + 1)];
    // One raw value for all kinds; only the kind read back and the absence of a code are checked.
    cell.raw = "0.5";
    cell.style.edit().format = kinds[i];
  }
  wb.sheets = {sheet};
  // The second loop follows the same index to row mapping as the first, so kinds[3], "date", is
  // looked for in A4.
  const XlsxWorkbook back = read_back(wb);
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const XlsxCell* cell = at(back.sheets[0], "A" + std::to_string(i + 1));
    ASSERT_NE(cell, nullptr) << kinds[i];
    EXPECT_EQ(cell->style->format, kinds[i]);
    // An unset code and an empty one are different here: the optional itself has to be empty, not
    // just hold no characters.
    EXPECT_FALSE(cell->style->format_code.has_value()) << kinds[i];
  }
}

// The styles part that goes with the sheet test below: master page "Default" uses page layout pm1.
// The header has a left and a right region, the footer has none, so both forms are read. The
// backslashes between the question marks keep two of them and the "<" after them from being read
// as a trigraph.
constexpr std::string_view kStylesXml =
    "<office:document-styles><office:automatic-styles>"
    "<style:page-layout style:name=\"pm1\"><style:page-layout-properties fo:page-width=\"29.7cm\" "
    "fo:page-height=\"21cm\" style:print-orientation=\"landscape\" style:scale-to-X=\"1\" "
    "style:scale-to-Y=\"0\"/></style:page-layout></office:automatic-styles>"
    "<office:master-styles><style:master-page style:name=\"Default\" "
    "style:page-layout-name=\"pm1\">"
    "<style:header><style:region-left><text:p>Conti &amp; C.</text:p></style:region-left>"
    "<style:region-right><text:p>Pagina <text:page-number>1</text:page-number></text:p>"
    "</style:region-right></style:header>"
    "<style:footer><text:p><text:sheet-name>?\?\?</text:sheet-name></text:p></style:footer>"
    "</style:master-page></office:master-styles></office:document-styles>";

// The sheet's table style, its protection and print ranges, and the page
// style it names.
TEST(OdsSheets, HiddenProtectedColouredAndPrintedAsTheFileSays) {
  // The first table reaches its page setup through a chain of names: its table style ta1 names the
  // master page "Default", which names the page layout pm1 in the styles part given as the third
  // argument. The second table has no style and so no way to that page, though it has print ranges
  // of its own.
  auto read = parse_ods_content_xml(
      content("<style:style style:name=\"ta1\" style:family=\"table\" "
              "style:master-page-name=\"Default\"><style:table-properties table:display=\"false\" "
              "tableooo:tab-color=\"#00b050\"/></style:style>",
              "<table:table table:name=\"Conti\" table:style-name=\"ta1\" table:protected=\"true\" "
              "table:print-ranges=\"Conti.A1:Conti.C9\"><table:table-row><table:table-cell "
              "office:value-type=\"float\" office:value=\"1\"/></table:table-row></table:table>"
              "<table:table table:name=\"Altro\" table:print-ranges=\"$Altro.$A$1:.$B$2 "
              "$Altro.$D$1:.$D$2\"><table:table-row><table:table-cell/></table:table-row></"
              "table:table>"),
      kOdsSliceBytes, kStylesXml);
  // The checks below index two sheets, so both the parse and the count are fatal.
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 2u);
  const XlsxSheet& s = read->sheets[0];
  // The style says display is false and the model holds the opposite. These fields are optional,
  // and comparing one with true fails both when it is false and when it was never set.
  EXPECT_EQ(s.hidden, true);
  EXPECT_EQ(s.protection, true);
  EXPECT_EQ(s.tab_color, "#00B050");
  ASSERT_TRUE(s.print.has_value());
  EXPECT_EQ(s.print->orientation, "landscape");
  // The paper's name comes from the page's size. A page of 29.7 by 21 cm is an A4 sheet on its
  // side, and the turn is held apart, as the orientation.
  EXPECT_EQ(s.print->paper, "A4");
  EXPECT_EQ(s.print->fit_width, 1u);
  // Zero is a value here and not the same as nothing: one page across with zero down has to stay
  // apart from a sheet with no fit at all.
  EXPECT_EQ(s.print->fit_height, 0u);
  // The range address names the sheet at both ends, "Conti.A1:Conti.C9"; the model holds the cells
  // alone, since the area belongs to this sheet.
  EXPECT_EQ(s.print->print_area, "A1:C9");
  // Each region becomes a part opened by its letter, &L and &R. An ampersand starts a code in the
  // model, so the text's own one is doubled. The page number element becomes &P, and the "1"
  // inside it, a placeholder, is dropped.
  EXPECT_EQ(s.print->header, "&LConti && C.&RPagina &P");
  // A footer that holds a paragraph straight away, with no regions, counts as centred. The sheet
  // name element becomes &A and its question marks are not taken as text.
  EXPECT_EQ(s.print->footer, "&C&A");
  // A sheet without a table style shows; several print ranges are not one area.
  const XlsxSheet& other = read->sheets[1];
  // Neither field is set to false or to an empty setup: they stay unset. "$Altro.$A$1:.$B$2
  // $Altro.$D$1:.$D$2" names two areas where the model holds one, so none is taken.
  EXPECT_FALSE(other.hidden.has_value());
  EXPECT_FALSE(other.print.has_value());
}

// Goes the other way, from the model to the file, with one ordinary sheet beside one that is
// hidden, protected and coloured. The ordinary one shows that nothing spills over from its
// neighbour.
TEST(OdsSheets, HiddenProtectedAndColouredSheetsAreWrittenSo) {
  XlsxWorkbook wb;
  XlsxSheet shown, hidden;
  shown.name = "Visibile";
  shown.cells["A1"].raw = "1";
  hidden.name = "Nascosto";
  hidden.hidden = true;
  hidden.protection = true;
  hidden.tab_color = "#FF0000";
  hidden.cells["A1"].raw = "2";
  wb.sheets = {shown, hidden};
  const std::string xml = build_ods_content_xml(wb);
  // The tag closes right after the name, so the visible sheet names no table style and says
  // nothing of protection.
  EXPECT_NE(xml.find("<table:table table:name=\"Visibile\">"), std::string::npos);
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), 2u);
  // Unset fields have to come back unset. A false here would make the sheet differ from the one
  // saved even though it looks the same.
  EXPECT_FALSE(back.sheets[0].hidden.has_value());
  EXPECT_FALSE(back.sheets[0].protection.has_value());
  EXPECT_FALSE(back.sheets[0].tab_color.has_value());
  EXPECT_EQ(back.sheets[1].hidden, true);
  EXPECT_EQ(back.sheets[1].protection, true);
  EXPECT_EQ(back.sheets[1].tab_color, "#FF0000");
}

// An error the file types as one is an error, not the text of one; a text
// that reads like one stays a text both ways.
TEST(OdsErrors, ErrorValuesStayErrors) {
  // Both cells have the same text and the same office:value-type of "string". The
  // calcext:value-type beside it, "error" or "string", is the one thing that tells them apart.
  auto read = parse_ods_content_xml(
      content("",
              "<table:table table:name=\"E\"><table:table-row>"
              "<table:table-cell office:value-type=\"string\" calcext:value-type=\"error\">"
              "<text:p>#N/A</text:p></table:table-cell>"
              "<table:table-cell office:value-type=\"string\" calcext:value-type=\"string\">"
              "<text:p>#N/A</text:p></table:table-cell></table:table-row></table:table>"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& s = read->sheets[0];
  ASSERT_NE(at(s, "A1"), nullptr);
  // An error is held as its bare text in the raw value.
  EXPECT_EQ(at(s, "A1")->raw, "#N/A");
  ASSERT_NE(at(s, "B1"), nullptr);
  // A leading apostrophe marks the raw value as text. Without it this cell would be the same as A1
  // and would be written as an error on the next save.
  EXPECT_EQ(at(s, "B1")->raw, "'#N/A");

  // The sheet just read is saved as it is, so the apostrophe has to be taken off on the way out
  // and put back on the way in.
  XlsxWorkbook wb;
  wb.sheets = {s};
  const std::string xml = build_ods_content_xml(wb);
  // An error is still written with office:value-type "string", as in the file read above, and
  // typed as an error by the calcext attribute.
  EXPECT_NE(xml.find(R"(office:value-type="string" calcext:value-type="error"><text:p>#N/A)"),
            std::string::npos);
  const XlsxWorkbook back = read_back(wb);
  EXPECT_EQ(at(back.sheets[0], "A1")->raw, "#N/A");
  EXPECT_EQ(at(back.sheets[0], "B1")->raw, "'#N/A");
}

// A spreadsheet as LibreOffice writes one: a chart drawn on a sheet with
// its object and its picture, conditional formats applying a named style, a
// sheet protected by a password, hidden rows and columns.
constexpr std::string_view kKeptContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:calcext=\"urn:org:documentfoundation:names:experimental:calc:xmlns:calcext:1.0\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\">"
    "<office:body><office:spreadsheet>"
    "<table:table table:name=\"Grafici\"><table:shapes><draw:frame draw:z-index=\"0\" "
    "svg:width=\"4.7in\" svg:height=\"2.7in\"><draw:object draw:notify-on-update-of-ranges="
    "\"Grafici.A1:Grafici.B3\" xlink:href=\"./Object 1\" xlink:type=\"simple\"><loext:p/>"
    "</draw:object><draw:image xlink:href=\"./ObjectReplacements/Object 1\"/></draw:frame>"
    "</table:shapes><table:table-column table:number-columns-repeated=\"2\"/>"
    "<table:table-column table:visibility=\"collapse\"/><table:table-row><table:table-cell "
    "office:value-type=\"string\"><text:p>Nord</text:p></table:table-cell><table:table-cell "
    "office:value-type=\"float\" office:value=\"10\"><text:p>10</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>nascosta</text:p></table:table-cell>"
    "</table:table-row><table:table-row table:number-rows-repeated=\"2\" "
    "table:visibility=\"collapse\"><table:table-cell office:value-type=\"float\" "
    "office:value=\"3\"><text:p>3</text:p></table:table-cell></table:table-row></table:table>"
    "<table:table table:name=\"Regole\"><table:table-row><table:table-cell "
    "office:value-type=\"float\" office:value=\"7\"><text:p>7</text:p></table:table-cell>"
    "</table:table-row><calcext:conditional-formats><calcext:conditional-format "
    "calcext:target-range-address=\"Regole.A1:Regole.A10\"><calcext:condition "
    "calcext:apply-style-name=\"Evidenza\" calcext:value=\"&gt;5\" "
    "calcext:base-cell-address=\"Regole.A1\"/></calcext:conditional-format>"
    "<calcext:conditional-format calcext:target-range-address=\"Regole.B1:Regole.B10\">"
    "<calcext:icon-set calcext:icon-set-type=\"3Arrows\"/></calcext:conditional-format>"
    "</calcext:conditional-formats></table:table>"
    "<table:table table:name=\"Protetto\" table:protected=\"true\" "
    "table:protection-key=\"E87Gl7r83f9xYxQIgHBG8PMyBYQ=\" "
    "table:protection-key-digest-algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\">"
    "<loext:table-protection loext:select-protected-cells=\"true\"/><table:table-row>"
    "<table:table-cell office:value-type=\"string\"><text:p>protetto</text:p></table:table-cell>"
    "</table:table-row></table:table></office:spreadsheet></office:body></office:document-content>";

// The named cell styles that go with kKeptContent. Its conditional format applies "Evidenza";
// "Default" is merely that style's parent and is not named by any rule, which lets the test see
// that styles are picked and not copied as a whole.
constexpr std::string_view kKeptStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"><office:styles>"
    "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
    "<style:style style:name=\"Evidenza\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"><style:table-cell-properties "
    "fo:background-color=\"#ffff00\"/></style:style></office:styles></office:document-styles>";

// The chart's media type sits on the entry for the folder "Object 1/", while the part inside it is
// plain text/xml. A save therefore has to bring back the folder's entry as well as the part's. The
// thumbnail is listed here but named by nothing in the content.
constexpr std::string_view kKeptManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
    "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
    "<manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"Object 1/content.xml\" "
    "manifest:media-type=\"text/xml\"/>"
    "<manifest:file-entry manifest:full-path=\"Object 1/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.chart\"/>"
    "<manifest:file-entry manifest:full-path=\"ObjectReplacements/Object 1\" "
    "manifest:media-type=\"application/x-openoffice-gdimetafile\"/>"
    "<manifest:file-entry manifest:full-path=\"Thumbnails/thumbnail.png\" "
    "manifest:media-type=\"image/png\"/></manifest:manifest>";

// The object's part is compared byte for byte after a save, so its exact text matters and not what
// a chart would draw from it.
const std::string kChartContent =
    "<office:document-content><chart:chart/></office:document-content>";
// The length is given because the data holds a zero byte: six letters, the zero and two more bytes
// make 9. Built from the literal alone, the string would stop after the letters.
const std::string kChartPicture("VCLMTF\0\x01\xff", 9);

// Zips the parts above into one package, the starting point of the tests on kept content. A test
// that changes something parses it once and works on copies of the workbook.
std::string kept_package() {
  return test_support::make_zip({{"mimetype", std::string(kOdsMimeType)},
                                 {"content.xml", std::string(kKeptContent)},
                                 {"styles.xml", std::string(kKeptStyles)},
                                 {"META-INF/manifest.xml", std::string(kKeptManifest)},
                                 {"Object 1/content.xml", kChartContent},
                                 {"ObjectReplacements/Object 1", kChartPicture},
                                 {"Thumbnails/thumbnail.png", "png"}});
}

// The parts of a package by name.
std::map<std::string, std::string> parts_of(const std::string& bytes) {
  // Callers look parts up with operator[], which gives an empty string for a missing part and also
  // adds it to the map. A test that a part is absent must therefore use contains(), and must do so
  // before any lookup of that name.
  return test_support::zip_entries(bytes);
}

// A plain substring search. An expectation written with it fixes attribute order, quoting and line
// breaks within the piece, so a change to the writer's layout can fail it without changing the
// meaning of the XML.
bool has(const std::string& text, std::string_view piece) {
  return text.find(piece) != std::string::npos;
}

size_t count(const std::string& text, std::string_view piece) {
  size_t n = 0;
  // The search goes on one character past the last match, so overlapping matches count too: "aa"
  // is found twice in "aaa". The tags counted here cannot overlap.
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// What the model does not hold travels with the sheet, as written, and
// reads back the same from our save; the model's own parts (hidden rows and
// columns) are read and written as such.
TEST(OdsKept, ChartsRulesAndPasswordsTravelWithTheirSheets) {
  auto read = parse_ods_bytes(kept_package(), "k.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 3u);
  // Rows are numbered from one and columns from zero. The first row is shown and the next element
  // stands for two collapsed rows, so rows 2 and 3 are hidden; two shown columns come before the
  // collapsed one, so its index is 2.
  EXPECT_EQ(read->sheets[0].hidden_rows, (std::vector<uint64_t>{2, 3}));
  EXPECT_EQ(read->sheets[0].hidden_cols, (std::vector<uint64_t>{2}));
  // A cell in a hidden column is still a cell: hiding column C must not lose what C1 holds.
  ASSERT_NE(at(read->sheets[0], "C1"), nullptr);
  EXPECT_EQ(read->sheets[2].protection, true);

  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto parts = parts_of(*bytes);
  // This stays a valid reference through the later lookups in parts: a std::map does not move its
  // elements when operator[] adds another.
  const std::string& content = parts["content.xml"];
  // The chart's frame stands alone in our part, the namespaces it uses declared on it.
  EXPECT_TRUE(has(
      content, "<table:shapes xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\""));
  // The frame is put back with the attributes and the empty loext paragraph the file gave it,
  // which the model has no field for.
  EXPECT_TRUE(
      has(content, "xlink:href=\"./Object 1\" xlink:type=\"simple\"><loext:p/></draw:object>"));
  // One sheet holds two rules of different sorts, a condition and an icon set. Both have to come
  // back, with the condition's ">" still escaped.
  EXPECT_TRUE(has(content, "calcext:apply-style-name=\"Evidenza\" calcext:value=\"&gt;5\""));
  EXPECT_TRUE(has(content, "<calcext:icon-set calcext:icon-set-type=\"3Arrows\"/>"));
  // The password's key and algorithm are put back in the table's own start tag after the protected
  // attribute, and the tag ends there. The key is copied as text.
  EXPECT_TRUE(
      has(content,
          " table:protected=\"true\" table:protection-key=\"E87Gl7r83f9xYxQIgHBG8PMyBYQ=\" "
          "table:protection-key-digest-algorithm=\"http://www.w3.org/2000/09/xmldsig#sha1\">"));
  // The element that says what may be selected on a protected sheet is copied from a file that
  // declared loext on its root; here the namespace is declared on the element itself.
  EXPECT_TRUE(has(content, "<loext:table-protection xmlns:loext="));
  // Columns A and B come out as one repeated element and the hidden column C as its own, which is
  // how the file had them.
  EXPECT_TRUE(has(content,
                  "<table:table-column table:number-columns-repeated=\"2\"/>\n"
                  "        <table:table-column table:visibility=\"collapse\"/>"));
  // Rows 2 and 3 are alike, so they may be written as one repeated element or one by one. Either
  // form reads back to the same sheet and either is accepted.
  EXPECT_TRUE(
      has(content,
          "<table:table-row table:number-rows-repeated=\"2\" table:visibility=\"collapse\">") ||
      has(content, "<table:table-row table:visibility=\"collapse\">"));
  // The chart's object and picture come as they were, named in the manifest;
  // what nothing written names stays behind.
  EXPECT_EQ(parts["Object 1/content.xml"], kChartContent);
  // The comparison covers the zero byte inside the picture, so a copy that stopped at it would
  // fail.
  EXPECT_EQ(parts["ObjectReplacements/Object 1"], kChartPicture);
  // Being listed in the manifest is not enough for a part to be carried along: nothing in the
  // written content names the thumbnail.
  EXPECT_FALSE(parts.contains("Thumbnails/thumbnail.png"));
  const std::string& manifest = parts["META-INF/manifest.xml"];
  // The type on the folder's entry comes from the file's manifest and marks the object as a chart.
  EXPECT_TRUE(has(manifest,
                  "manifest:full-path=\"Object 1/\" "
                  "manifest:media-type=\"application/vnd.oasis.opendocument.chart\""));
  EXPECT_TRUE(has(manifest, "manifest:full-path=\"ObjectReplacements/Object 1\""));
  // The style a rule applies, and only that one.
  EXPECT_TRUE(has(parts["styles.xml"], "<style:style xmlns:"));
  // Searching for "style:name=" matches a style's definition and not a reference to it as a
  // parent. "Evidenza" still names "Default" as its parent, and that attribute,
  // "style:parent-style-name", does not trip the check on the next line.
  EXPECT_TRUE(has(parts["styles.xml"], "style:name=\"Evidenza\""));
  EXPECT_FALSE(has(parts["styles.xml"], "style:name=\"Default\""));

  // Reads our own save. If the pieces were written in a changed form, the kept forms compared
  // below would differ from those of the first read.
  auto again = parse_ods_bytes(*bytes, "k.ods");
  ASSERT_TRUE(again.has_value()) << again.error();
  ASSERT_EQ(again->sheets.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The kept form is compared whole for every sheet, including the digest that later decides
    // whether the pieces still fit the sheet.
    EXPECT_EQ(again->sheets[i].kept, read->sheets[i].kept) << i;
    EXPECT_EQ(again->sheets[i].hidden_rows, read->sheets[i].hidden_rows) << i;
    EXPECT_EQ(again->sheets[i].hidden_cols, read->sheets[i].hidden_cols) << i;
  }
  // The workbook has a kept form of its own beside those of its sheets. Here it has to survive the
  // save unchanged too.
  EXPECT_EQ(again->kept, read->kept);
}

// What the user changed is written anew and the kept form left out: the
// pieces that name a sheet's cells by its name go with the old name, the
// password with the protection, a hidden row with its hiding.
TEST(OdsKept, WhatTheUserChangedIsOurs) {
  auto read = parse_ods_bytes(kept_package(), "k.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  // One edit and what it must and must not take away. The change is a plain function pointer, so
  // the lambdas given for it cannot capture anything; the views point at string literals, which
  // live as long as the program.
  struct Case {
    const char* label;
    void (*change)(XlsxWorkbook&);
    std::vector<std::string_view> gone;
    std::vector<std::string_view> kept;
  };
  // Each case pairs the pieces lost with pieces that hang on other things. Renaming the charts'
  // sheet loses its shapes and the chart's object but leaves the rules of the second sheet and the
  // password of the third, so an edit cannot simply discard all kept content.
  const Case cases[] = {
      {"charts' sheet renamed",
       [](XlsxWorkbook& wb) { wb.sheets[0].name = "Vendite"; },
       {"<table:shapes", "Object 1/content.xml"},
       {"<calcext:conditional-formats", "table:protection-key="}},
      {"rules' sheet renamed",
       [](XlsxWorkbook& wb) { wb.sheets[1].name = "Altre"; },
       {"<calcext:conditional-formats", "style:name=\"Evidenza\""},
       {"<table:shapes", "Object 1/content.xml"}},
      {"protection taken away",
       [](XlsxWorkbook& wb) { wb.sheets[2].protection.reset(); },
       {"table:protection-key=", "<loext:table-protection", "table:protected="},
       {"<table:shapes", "<calcext:conditional-formats"}},
      {"rows and columns shown",
       [](XlsxWorkbook& wb) {
         // Both lists are emptied because both sorts of hiding use the same visibility attribute,
         // which then may not appear anywhere. The chart on the same sheet stays: showing rows and
         // columns does not count as a change to it.
         wb.sheets[0].hidden_rows.clear();
         wb.sheets[0].hidden_cols.clear();
       },
       {"table:visibility="},
       {"<table:shapes"}},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so that the edits do not add up.
    XlsxWorkbook wb = *read;
    c.change(wb);
    auto bytes = build_ods_bytes(wb);
    ASSERT_TRUE(bytes.has_value()) << c.label;
    auto parts = parts_of(*bytes);
    std::string all;
    // Part names are gathered along with their text. This lets a piece such as "Object
    // 1/content.xml" be looked for as a part of the package and as an entry of the manifest in one
    // search.
    for (const auto& [name, text] : parts) all += name + "\n" + text + "\n";
    for (std::string_view g : c.gone) EXPECT_FALSE(has(all, g)) << c.label << ": " << g;
    for (std::string_view k : c.kept) EXPECT_TRUE(has(all, k)) << c.label << ": " << k;
  }
}

// Hidden rows and columns and notes of a workbook made here are written so
// and read back; a run of hidden rows is one element.
TEST(OdsKept, HiddenRowsColumnsAndNotesAreWritten) {
  // Covers the three things with the shortest workbook that has them all: a sheet with three
  // cells, one noted, some hidden rows between and after them, and hidden columns on both sides.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "S";
  sheet.cells["A1"].raw = "1";
  sheet.cells["B2"].raw = "testo";
  // The line break inside the note has to become two paragraphs in the file and one string with a
  // line break again on reading.
  sheet.cells["B2"].style.edit().note = "una nota\nsu due righe";
  sheet.cells["A9"].raw = "9";
  // Rows counted from one: 2 stands alone, 4 to 6 are one run of three, and 12 lies past the last
  // cell in row 9, so the writer cannot stop at the cells.
  sheet.hidden_rows = {2, 4, 5, 6, 12};
  // Columns counted from zero: A alone, then D and E as a run of two. The last two lie to the
  // right of the cells in use.
  sheet.hidden_cols = {0, 3, 4};
  wb.sheets = {sheet};
  const std::string xml = build_ods_content_xml(wb);
  // Rows 4, 5 and 6 hold no cells and differ in nothing, so they come out as one element repeated
  // three times.
  EXPECT_TRUE(
      has(xml, "<table:table-row table:number-rows-repeated=\"3\" table:visibility=\"collapse\">"));
  EXPECT_TRUE(has(
      xml,
      "<table:table-column table:number-columns-repeated=\"2\" table:visibility=\"collapse\"/>"));
  // The note's text is written as paragraphs of the annotation, one for each line.
  EXPECT_TRUE(has(xml,
                  "<office:annotation><text:p>una nota</text:p><text:p>su due "
                  "righe</text:p></office:annotation>"));
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), 1u);
  EXPECT_EQ(back.sheets[0].hidden_rows, sheet.hidden_rows);
  EXPECT_EQ(back.sheets[0].hidden_cols, sheet.hidden_cols);
  ASSERT_NE(at(back.sheets[0], "B2"), nullptr);
  EXPECT_EQ(at(back.sheets[0], "B2")->style->note, "una nota\nsu due righe");
  // The note sits inside the cell's element, among its text, and must not be read as part of what
  // the cell shows.
  EXPECT_EQ(at(back.sheets[0], "B2")->display, "testo");
  EXPECT_EQ(at(back.sheets[0], "A9")->raw, "9");
}

// Merged ranges and the page setup of a workbook made here are written as
// LibreOffice writes its own and read back the same.
TEST(OdsKept, MergesAndPageSetupAreWritten) {
  // The first sheet has two merges and a full page setup, the second has neither, so the test also
  // shows that the setup stays with the sheet it was given to.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Stampa";
  sheet.cells["A1"].raw = "titolo";
  // B1 lies under the merge A1:C2 and still holds text. A covered cell is allowed to keep its
  // content and must not be dropped on a save.
  sheet.cells["B1"].raw = "coperta";
  sheet.cells["D3"].raw = "4";
  // Two different shapes: A1:C2 is three columns by two rows with text at its corner, and E4:E8 is
  // five rows of one column whose corner has no cell at all.
  sheet.merged_ranges = {"A1:C2", "E4:E8"};
  XlsxPrintSetup print;
  print.orientation = "landscape";
  print.paper = "A3";
  print.fit_width = 1;
  print.fit_height = 0;
  print.print_area = "A1:D20";
  // The header uses both a doubled ampersand, which stands for one printed sign, and codes for the
  // page and the number of pages. Both have to be told apart on the way out and again on the way
  // back.
  print.header = "&LConti && C.&RPagina &P di &N";
  print.footer = "&C&A";
  sheet.print = print;
  XlsxSheet plain;
  plain.name = "Altro";
  plain.cells["A1"].raw = "1";
  wb.sheets = {sheet, plain};
  const std::string xml = build_ods_content_xml(wb);
  // The spans sit on the cell at the merge's corner, A1, and count that cell: A to C is 3, rows 1
  // to 2 is 2.
  EXPECT_TRUE(has(xml, "table:number-columns-spanned=\"3\" table:number-rows-spanned=\"2\""));
  // The rest of row 1 under the merge: B1 as a covered cell with its text, then C1 as an empty
  // one.
  EXPECT_TRUE(has(xml,
                  "<table:covered-table-cell office:value-type=\"string\"><text:p>coperta</text:p>"
                  "</table:covered-table-cell>\n          <table:covered-table-cell/>"));
  // Row 2 lies wholly under the merge and holds nothing, so A2 to C2 are one covered cell repeated
  // three times.
  EXPECT_TRUE(has(xml, "<table:covered-table-cell table:number-columns-repeated=\"3\"/>"));
  // The model's "A1:D20" gets the sheet's name put before both ends, the reverse of what reading
  // does.
  EXPECT_TRUE(has(xml, "table:print-ranges=\"Stampa.A1:Stampa.D20\""));
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto parts = parts_of(*bytes);
  // An A3 page is 29.7 by 42 cm upright. Landscape swaps the two, so the width written is the
  // longer side.
  EXPECT_TRUE(has(parts["styles.xml"], "fo:page-width=\"42.00cm\" fo:page-height=\"29.70cm\""));
  // Without room for them in the page layout a spreadsheet prints neither.
  EXPECT_TRUE(has(parts["styles.xml"], "<style:header-style><style:header-footer-properties"));
  // The footer needs its room just as the header does; each is given its own style in the layout.
  EXPECT_TRUE(has(parts["styles.xml"], "<style:footer-style><style:header-footer-properties"));
  auto back = parse_ods_bytes(*bytes, "s.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  ASSERT_EQ(back->sheets.size(), 2u);
  // Both merges come back in the order given, the one without a corner cell included.
  EXPECT_EQ(back->sheets[0].merged_ranges, sheet.merged_ranges);
  ASSERT_NE(at(back->sheets[0], "A1"), nullptr);
  EXPECT_EQ(at(back->sheets[0], "A1")->raw, "titolo");
  ASSERT_NE(at(back->sheets[0], "B1"), nullptr);  // covered, as LibreOffice keeps it
  EXPECT_EQ(at(back->sheets[0], "B1")->raw, "coperta");
  ASSERT_NE(at(back->sheets[0], "D3"), nullptr);
  // The setup is compared as a whole, so a field that is lost, or one that appears though it was
  // not set, fails here.
  EXPECT_EQ(back->sheets[0].print, sheet.print);
  EXPECT_FALSE(back->sheets[1].print.has_value());
  EXPECT_TRUE(back->sheets[1].merged_ranges.empty());
}

// The rows inside the header rows are the rows printed atop every page and
// the columns inside the header columns the ones at the left of every page;
// what the rows and columns hold is read as it is without the groups,
// wherever the slices cut.
TEST(OdsSheets, HeaderRowsAndColumnsArePrintedOnEveryPage) {
  // Six columns in three pieces: hidden A, then B and C, then three more. Only the middle piece is
  // put inside the header element, which makes the columns to print B:C.
  const std::string columns_before = "<table:table-column table:visibility=\"collapse\"/>";
  const std::string columns_titled = "<table:table-column table:number-columns-repeated=\"2\"/>";
  const std::string columns_after = "<table:table-column table:number-columns-repeated=\"3\"/>";
  // A hidden first row, then two rows three times over (one hidden) with
  // merged, linked and repeated cells, then rows past them.
  const std::string first_row =
      "<table:table-row table:visibility=\"collapse\"><table:table-cell "
      "office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p></table:table-cell>"
      "</table:table-row>";
  // The titled part covers four rows in two elements: one repeated for rows 2 to 4, and a hidden
  // row 5 with a link and a merge of two by two that reaches out of the titles into row 6.
  const std::string titled_rows =
      "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell "
      "office:value-type=\"string\"><text:p>titolo</text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"float\" "
      "office:value=\"7\"><text:p>7</text:p></table:table-cell></table:table-row>"
      "<table:table-row table:style-name=\"ro2\" table:visibility=\"collapse\">"
      "<table:table-cell table:number-columns-spanned=\"2\" table:number-rows-spanned=\"2\" "
      "office:value-type=\"string\"><text:p><text:a xlink:href=\"https://example.com/\">sito"
      "</text:a></text:p></table:table-cell><table:covered-table-cell/></table:table-row>";
  std::string rows_after;
  for (int r = 0; r < 40; ++r) {
    // The value of each of these rows is its index r. The titles end at row 5, so index r lands in
    // row r + 6, and the last one, 39, in row 45.
    rows_after += "<table:table-row><table:table-cell office:value-type=\"float\" office:value=\"" +
                  std::to_string(r) + "\"><text:p>" + std::to_string(r) +
                  "</text:p></table:table-cell><table:covered-table-cell/></table:table-row>";
  }
  // Builds the same document twice over: with the header elements and without. Everything else is
  // identical text, so any difference between the two reads beyond the titles is caused by the
  // grouping.
  auto table = [&](bool grouped) {
    // Wraps a piece in a header element, or hands it back untouched for the plain form.
    auto group = [&](std::string_view element, const std::string& inner) {
      if (!grouped) return inner;
      return "<table:" + std::string(element) + ">" + inner + "</table:" + std::string(element) +
             ">";
    };
    return content("", "<table:table table:name=\"Stampa\">" + columns_before +
                           group("table-header-columns", columns_titled) + columns_after +
                           first_row + group("table-header-rows", titled_rows) + rows_after +
                           "</table:table><table:table table:name=\"Altro\"><table:table-row>"
                           "<table:table-cell/></table:table-row></table:table>");
  };
  // The read without groups is the standard the grouped reads are measured against.
  const auto plain = parse_ods_content_xml(table(false));
  ASSERT_TRUE(plain.has_value()) << plain.error();
  ASSERT_EQ(plain->sheets.size(), 2u);
  EXPECT_FALSE(plain->sheets[0].print.has_value());
  // The sheet is read in slices of about this many bytes. The two small sizes are far below the
  // length of the titled rows, so cuts can fall inside the header group, and the row count has to
  // carry on correctly from one slice to the next.
  for (size_t slice : {kOdsSliceBytes, size_t{300}, size_t{120}}) {
    SCOPED_TRACE(slice);
    const auto grouped = parse_ods_content_xml(table(true), slice);
    ASSERT_TRUE(grouped.has_value()) << grouped.error();
    ASSERT_EQ(grouped->sheets.size(), 2u);
    const XlsxSheet& s = grouped->sheets[0];
    ASSERT_TRUE(s.print.has_value());
    // Row 1 comes before the group, so the titles start at 2; three repeats take rows 2 to 4 and
    // the hidden row is 5. Repeated rows have to be counted as many and hidden ones counted too.
    EXPECT_EQ(s.print->title_rows, "2:5");
    // The one column element in the group is repeated twice after column A, hence B:C.
    EXPECT_EQ(s.print->title_cols, "B:C");
    // The titles are the sole difference allowed. With the print setup removed from a copy, the
    // whole sheet has to equal the plain one: cells, links, merges and hidden rows alike.
    XlsxSheet without = s;
    without.print.reset();
    EXPECT_TRUE(without == plain->sheets[0]);
    // One hidden row lies before the group and one is the group's last, so both sides of its edge
    // are covered.
    EXPECT_EQ(s.hidden_rows, (std::vector<uint64_t>{1, 5}));
    EXPECT_EQ(s.hidden_cols, (std::vector<uint64_t>{0}));
    EXPECT_EQ(s.merged_ranges, plain->sheets[0].merged_ranges);
    EXPECT_EQ(s.hyperlinks.size(), 1u);
    ASSERT_NE(at(s, "C4"), nullptr);
    // C4 exists through two repeats at once: the third of the repeated rows and the second of the
    // repeated cells.
    EXPECT_EQ(at(s, "C4")->raw, "7");
    // The last row of the sheet. A miscount in any slice before it would move this value to
    // another row.
    ASSERT_NE(at(s, "A45"), nullptr);
    EXPECT_EQ(at(s, "A45")->raw, "39");
    // The titles belong to the sheet that has them and must not carry over to the next table.
    EXPECT_FALSE(grouped->sheets[1].print.has_value());
  }
}

// The rows and columns a sheet prints on every page are written as its
// header rows and columns, apart from its hidden ones, merges and cells,
// and read back the same; a sheet without them is written as before.
TEST(OdsKept, TitleRowsAndColumnsAreWrittenAsHeaderRows) {
  // The titles to set and the hiding to combine them with. A null stands for no titles of that
  // sort.
  struct Case {
    const char* rows;
    const char* cols;
    std::vector<uint64_t> hidden_rows;  // one-based
    std::vector<uint64_t> hidden_cols;  // zero-based
  };
  // Hidden runs and titles may overlap in part. In the second case rows 3 and 4 are hidden while
  // the titles end at 3, so the run has to be cut where the header element closes; columns C and D
  // do the same to B:C. In the third the merge B2:C3 itself crosses the end of the titles.
  const Case cases[] = {
      {"1:1", "A:A", {}, {}},    {"2:3", "B:C", {3, 4}, {2, 3}},  // hidden runs crossing the ends
      {"1:2", nullptr, {1}, {}}, {nullptr, "D:D", {}, {0, 3}},
      {"6:8", "F:G", {}, {}},  // past the cells
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.rows ? c.rows : "-") + " " + (c.cols ? c.cols : "-"));
    XlsxWorkbook wb;
    XlsxSheet sheet;
    sheet.name = "Stampa";
    // Each cell holds its own reference as its text, so a cell that ends up in the wrong place is
    // seen at once. A1 then gets a number instead.
    for (const char* ref : {"A1", "B2", "C3", "D4", "A5"}) sheet.cells[ref].raw = ref;
    sheet.cells["A1"].raw = "1";
    sheet.merged_ranges = {"B2:C3"};
    sheet.hidden_rows = c.hidden_rows;
    sheet.hidden_cols = c.hidden_cols;
    XlsxPrintSetup print;
    // A null must leave the optional unset and must not reach the string assignment.
    if (c.rows) print.title_rows = c.rows;
    if (c.cols) print.title_cols = c.cols;
    sheet.print = print;
    XlsxSheet plain;
    plain.name = "Altro";
    plain.cells["A1"].raw = "2";
    wb.sheets = {sheet, plain};
    const std::string xml = build_ods_content_xml(wb);
    // Rows and columns are grouped independently: a sheet with one sort of titles must not get the
    // element of the other.
    EXPECT_EQ(has(xml, "<table:table-header-rows>"), c.rows != nullptr);
    EXPECT_EQ(has(xml, "<table:table-header-columns>"), c.cols != nullptr);
    // Not a page style of its own: the titles are the table's.
    EXPECT_FALSE(has(xml, "style:master-page-name"));
    // The titles, the hiding and the merge are written interleaved in one run of elements, so
    // after the round trip each is compared with what was set.
    const XlsxWorkbook back = read_back(wb);
    ASSERT_EQ(back.sheets.size(), 2u);
    const XlsxSheet& s = back.sheets[0];
    EXPECT_EQ(s.print, sheet.print);
    EXPECT_EQ(s.hidden_rows, sheet.hidden_rows);
    EXPECT_EQ(s.hidden_cols, sheet.hidden_cols);
    EXPECT_EQ(s.merged_ranges, sheet.merged_ranges);
    // C3 is left out of this list: it lies under the merge B2:C3.
    for (const char* ref : {"A1", "B2", "D4", "A5"}) {
      ASSERT_NE(at(s, ref), nullptr) << ref;
      EXPECT_EQ(at(s, ref)->raw, sheet.cells.find(ref)->second.raw) << ref;
    }
    EXPECT_FALSE(back.sheets[1].print.has_value());
    // Without titles the sheet is written as it always was.
    XlsxWorkbook untitled = wb;
    // Two ways of having no titles, no print setup and an empty one, have to give the same text.
    untitled.sheets[0].print.reset();
    XlsxWorkbook unset = wb;
    unset.sheets[0].print = XlsxPrintSetup{};
    EXPECT_EQ(build_ods_content_xml(untitled), build_ods_content_xml(unset));
    EXPECT_FALSE(has(build_ods_content_xml(untitled), "header-rows"));
  }
}

// Pages are numbered anew where a sheet's page style changes from the sheet
// before's, from its first page number, and go on where the style stays or
// says "continue"; each sheet written on a page style of its own says which.
TEST(OdsSheets, PageNumbersStartAnewWhereThePageStyleChanges) {
  // Four page styles with different words on numbering: "Stampa" and "Default" say nothing,
  // "Segue" says to continue and "Quattro" starts at 4. "Stampa" alone has something else to hold,
  // its landscape orientation.
  const std::string styles =
      "<office:document-styles><office:automatic-styles>"
      "<style:page-layout style:name=\"pm1\"><style:page-layout-properties "
      "style:print-orientation=\"landscape\"/></style:page-layout>"
      "<style:page-layout style:name=\"pm2\"><style:page-layout-properties/></style:page-layout>"
      "<style:page-layout style:name=\"pm3\"><style:page-layout-properties "
      "style:first-page-number=\"continue\"/></style:page-layout>"
      "<style:page-layout style:name=\"pm4\"><style:page-layout-properties "
      "style:first-page-number=\"4\"/></style:page-layout></office:automatic-styles>"
      "<office:master-styles>"
      "<style:master-page style:name=\"Stampa\" style:page-layout-name=\"pm1\"/>"
      "<style:master-page style:name=\"Default\" style:page-layout-name=\"pm2\"/>"
      "<style:master-page style:name=\"Segue\" style:page-layout-name=\"pm3\"/>"
      "<style:master-page style:name=\"Quattro\" style:page-layout-name=\"pm4\"/>"
      "</office:master-styles></office:document-styles>";
  std::string table_styles, tables;
  // The sheets' page styles and the first page number each gets.
  const std::pair<const char*, std::optional<uint32_t>> sheets[] = {
      {"Stampa", 1},           {"Default", 1},           {"Default", std::nullopt},
      {"Segue", std::nullopt}, {"Quattro", 4},           {"Quattro", std::nullopt},
      {"Stampa", 1},           {"Stampa", std::nullopt},
  };
  // The eight sheets in order: the first starts at 1, a change to "Default" starts at 1 again, a
  // second "Default" goes on, "Segue" changes the style but says to continue, "Quattro" starts at
  // 4, its repeat goes on, and going back to "Stampa" starts at 1 anew, with its repeat going on.
  for (size_t i = 0; i < std::size(sheets); ++i) {
    const std::string n = std::to_string(i + 1);
    // Every sheet gets a table style of its own, ta1 to ta8, even where two share a page style.
    // The comparison with the sheet before has to look at the page style and not at the table
    // style's name.
    table_styles += "<style:style style:name=\"ta" + n +
                    "\" style:family=\"table\" style:master-page-name=\"" + sheets[i].first +
                    "\"><style:table-properties table:display=\"true\"/></style:style>";
    tables += "<table:table table:name=\"S" + n + "\" table:style-name=\"ta" + n +
              "\"><table:table-row><table:table-cell/></table:table-row></table:table>";
  }
  auto read = parse_ods_content_xml(content(table_styles, tables), kOdsSliceBytes, styles);
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), std::size(sheets));
  for (size_t i = 0; i < std::size(sheets); ++i) {
    SCOPED_TRACE(i);
    const auto& print = read->sheets[i].print;
    // A sheet may come without any print setup, which counts as having no first page number.
    EXPECT_EQ(print ? print->first_page_number : std::nullopt, sheets[i].second);
  }
  // A landscape sheet that goes on from the one before keeps its setup.
  ASSERT_TRUE(read->sheets[7].print.has_value());
  EXPECT_EQ(read->sheets[7].print->orientation, "landscape");
  // This sheet's page layout says nothing and its numbering goes on from the sheet before, so
  // there is nothing to hold and no setup is made for it.
  EXPECT_FALSE(read->sheets[2].print.has_value());

  // Written on pages of their own, which say how they are numbered, and
  // read back the same.
  XlsxWorkbook wb;
  // Unset means going on from the sheet before, which is not the same as starting at 1; the first
  // two sheets keep the two apart.
  const std::optional<uint32_t> numbers[] = {std::nullopt, 1, 3, std::nullopt};
  for (size_t i = 0; i < std::size(numbers); ++i) {
    XlsxSheet sheet;
    sheet.name = "P" + std::to_string(i + 1);
    sheet.cells["A1"].raw = "1";
    XlsxPrintSetup print;
    // The footer gives each sheet a reason for a page style of its own, also those without a
    // number.
    print.footer = "&CPagina &P";
    print.first_page_number = numbers[i];
    sheet.print = print;
    wb.sheets.push_back(sheet);
  }
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  // The part is copied out of the map, which is a temporary that ends with this statement.
  const std::string written = parts_of(*bytes)["styles.xml"];
  // Sheets without a number have to say "continue" in so many words. Each is written on a page
  // style of its own, so the style changes from sheet to sheet, and silence would be read as
  // starting at 1.
  for (const char* number : {"continue", "1", "3"})
    EXPECT_TRUE(has(written, std::string("style:first-page-number=\"") + number + "\"")) << number;
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), wb.sheets.size());
  for (size_t i = 0; i < wb.sheets.size(); ++i) EXPECT_EQ(back.sheets[i].print, wb.sheets[i].print);
}

// A spreadsheet as LibreOffice writes its cell styles: automatic styles on
// named ones, a fill, a font of a face it declares, an alignment, a border,
// a currency in its language, and a chart's frame on a graphic style
// without a line.
constexpr std::string_view kStyledContent =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
    "xmlns:loext=\"urn:org:documentfoundation:names:experimental:office:xmlns:loext:1.0\">"
    "<office:font-face-decls><style:font-face style:name=\"DejaVu Serif\" "
    "svg:font-family=\"&apos;DejaVu Serif&apos;\" style:font-family-generic=\"roman\"/>"
    "<style:font-face style:name=\"Liberation Sans\" svg:font-family=\"&apos;Liberation "
    "Sans&apos;\"/></office:font-face-decls><office:automatic-styles>"
    "<style:style style:name=\"co1\" style:family=\"table-column\">"
    "<style:table-column-properties style:column-width=\"0.889in\"/></style:style>"
    "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"><style:table-cell-properties "
    "fo:background-color=\"#ffff00\"/></style:style>"
    "<style:style style:name=\"ce2\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"><style:text-properties style:font-name=\"DejaVu Serif\" "
    "fo:font-size=\"14pt\" fo:font-style=\"italic\" fo:font-weight=\"bold\" "
    "fo:color=\"#c9211e\"/></style:style>"
    "<style:style style:name=\"ce3\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"><style:table-cell-properties "
    "fo:border=\"0.74pt solid #000000\" style:vertical-align=\"middle\"/>"
    "<style:paragraph-properties fo:text-align=\"center\"/></style:style>"
    "<style:style style:name=\"ce4\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\" style:data-style-name=\"N126\"/>"
    "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties "
    "draw:stroke=\"none\" draw:fill=\"none\"/></style:style>"
    "<style:style style:name=\"P1\" style:family=\"paragraph\">"
    "<loext:graphic-properties draw:fill=\"none\"/></style:style>"
    "</office:automatic-styles><office:body><office:spreadsheet>"
    "<table:table table:name=\"Grafici\"><table:shapes><draw:frame draw:z-index=\"0\" "
    "draw:style-name=\"gr1\" draw:text-style-name=\"P1\" svg:width=\"4.7in\" "
    "svg:height=\"2.7in\"><draw:object xlink:href=\"./Object 1\" xlink:type=\"simple\"/>"
    "</draw:frame></table:shapes><table:table-column table:style-name=\"co1\" "
    "table:number-columns-repeated=\"2\"/><table:table-row>"
    "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>giallo"
    "</text:p></table:table-cell><table:table-cell table:style-name=\"ce2\" "
    "office:value-type=\"string\"><text:p>serif</text:p></table:table-cell></table:table-row>"
    "<table:table-row><table:table-cell table:style-name=\"ce3\" office:value-type=\"string\">"
    "<text:p>bordo</text:p></table:table-cell><table:table-cell table:style-name=\"ce4\" "
    "office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"1234.5\"><text:p>"
    "1.234,50 \u20AC</text:p></table:table-cell></table:table-row><table:table-row>"
    "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>ancora"
    "</text:p></table:table-cell></table:table-row></table:table>"
    "</office:spreadsheet></office:body></office:document-content>";

// The number style N126 is defined here, in the styles part, while the cell style ce4 that uses it
// is in the content. A save has to follow the name from one part to the other. "Heading" is named
// by nothing and is there to be left behind.
constexpr std::string_view kStyledStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-styles "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
    "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
    "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\"><office:styles>"
    "<number:currency-style style:name=\"N126\"><number:number number:decimal-places=\"2\" "
    "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
    "<number:text> </number:text><number:currency-symbol number:language=\"de\" "
    "number:country=\"DE\">\u20AC</number:currency-symbol></number:currency-style>"
    "<style:style style:name=\"Default\" style:family=\"table-cell\"/>"
    "<style:style style:name=\"Heading\" style:family=\"table-cell\" "
    "style:parent-style-name=\"Default\"/></office:styles></office:document-styles>";

// Zips the styled content, its styles and the chart's object. There is no manifest in this
// package, so the tests also rely on the reader doing without one.
std::string styled_package() {
  return test_support::make_zip({{"mimetype", std::string(kOdsMimeType)},
                                 {"content.xml", std::string(kStyledContent)},
                                 {"styles.xml", std::string(kStyledStyles)},
                                 {"Object 1/content.xml", kChartContent}});
}

// The cell styles of another program's file are written back as the file
// wrote them, with the named and number styles they build on (a currency in
// its own language), and the chart's frame keeps its graphic style; the
// styles nothing written names stay behind. Read back, every cell shows what
// it showed.
TEST(OdsKept, CellStylesAndFrameStylesAreWrittenAsTheFileHadThem) {
  auto read = parse_ods_bytes(styled_package(), "s.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& sheet = read->sheets[0];
  ASSERT_NE(at(sheet, "A1"), nullptr);
  EXPECT_EQ(at(sheet, "A1")->style->bg, "#FFFF00");
  // The model keeps the name of the file's own style next to the look it reads from it. The name
  // lets a save point back at the original, and the look tells whether the cell still matches.
  EXPECT_EQ(at(sheet, "A1")->style->kept_style, "ce1");
  EXPECT_TRUE(at(sheet, "B1")->style->bold && at(sheet, "B1")->style->italic);
  // The kind comes by way of ce4 from N126, which is in the other part.
  EXPECT_EQ(at(sheet, "B2")->style->format, "currency");

  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto parts = parts_of(*bytes);
  const std::string& content = parts["content.xml"];
  const std::string& styles = parts["styles.xml"];
  // Five cells on four styles: "giallo" and "ancora" share ce1, and both must still point at it
  // rather than at copies of it.
  for (std::string_view cell :
       {"<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>giallo",
        "<table:table-cell table:style-name=\"ce2\" office:value-type=\"string\"><text:p>serif",
        "<table:table-cell table:style-name=\"ce3\" office:value-type=\"string\"><text:p>bordo",
        "<table:table-cell table:style-name=\"ce4\" office:value-type=\"currency\"",
        "<table:table-cell table:style-name=\"ce1\" office:value-type=\"string\"><text:p>ancora"})
    EXPECT_TRUE(has(content, cell)) << cell;
  // Pieces of the styles as the file wrote them, among them a border and a font size. They are
  // checked in the content part, where automatic styles belong.
  for (std::string_view style :
       {"fo:background-color=\"#ffff00\"", "style:font-name=\"DejaVu Serif\" fo:font-size=\"14pt\"",
        "fo:border=\"0.74pt solid #000000\" style:vertical-align=\"middle\"",
        "<style:paragraph-properties fo:text-align=\"center\"/>",
        "style:parent-style-name=\"Default\" style:data-style-name=\"N126\"/>",
        "style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties "
        "draw:stroke=\"none\" draw:fill=\"none\"/>",
        "<loext:graphic-properties draw:fill=\"none\"/>"})
    EXPECT_TRUE(has(content, style)) << style;
  // The frame names two styles, a graphic one and a paragraph one for its text. Both names are
  // kept, and both definitions are among the pieces checked above.
  EXPECT_TRUE(has(content, "draw:style-name=\"gr1\" draw:text-style-name=\"P1\""));
  // The font a kept style names, in both parts, and only that one.
  for (const std::string* part : {&content, &styles}) {
    // The declaration gets the svg namespace on itself. Both parts are looked at because named
    // styles in one and automatic styles in the other may use the face.
    EXPECT_TRUE(has(*part, "<office:font-face-decls>\n    <style:font-face xmlns:svg="));
    EXPECT_TRUE(has(*part, "style:name=\"DejaVu Serif\" svg:font-family=\"&apos;DejaVu Serif"));
    // The file declares this face too, but none of the styles written back uses it.
    EXPECT_FALSE(has(*part, "Liberation Sans"));
  }
  // Each style once; the column's style is not ours to write.
  EXPECT_EQ(content.find("style:name=\"ce1\""), content.rfind("style:name=\"ce1\""));
  // The model reads nothing from the column's style in this test, and the columns are written
  // without naming it.
  EXPECT_FALSE(has(content, "style:name=\"co1\""));
  EXPECT_TRUE(has(styles,
                  "<number:currency-symbol number:language=\"de\" "
                  "number:country=\"DE\">\u20AC</number:currency-symbol>"));
  // The kept cell styles are based on "Default", so it has to come along for them to mean the
  // same; "Heading" is based on it too, but no cell leads there.
  EXPECT_TRUE(has(styles, "style:name=\"Default\""));
  EXPECT_FALSE(has(styles, "style:name=\"Heading\""));

  // The editor's JSON of the workbook carries what the save needs.
  auto through_json = json::from_json<XlsxWorkbook>(json::to_json(*read));
  // The workbook is turned to JSON and back before the second save. Comparing both parts with
  // those of the direct save shows any kept piece or style name lost on the way.
  ASSERT_TRUE(through_json.has_value()) << through_json.error();
  auto again = build_ods_bytes(*through_json);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(parts_of(*again)["content.xml"], content);
  EXPECT_EQ(parts_of(*again)["styles.xml"], styles);

  auto back = parse_ods_bytes(*bytes, "s.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  for (const char* ref : {"A1", "B1", "A2", "B2", "A3"}) {
    ASSERT_NE(at(back->sheets[0], ref), nullptr) << ref;
    // The styles are compared by value through get(), the kept name included, so reading our save
    // leads back to the same original styles.
    EXPECT_EQ(at(back->sheets[0], ref)->style.get(), at(sheet, ref)->style.get()) << ref;
  }
}

// A cell whose format the user changed is written with a style of ours and
// without its kept one, which stays only while another cell still shows it;
// a frame no longer written takes its graphic style with it.
TEST(OdsKept, ACellWhoseFormatChangedLosesItsKeptStyle) {
  auto read = parse_ods_bytes(styled_package(), "s.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  // An edit with the pieces that have to vanish and those that have to stay, as in the test on
  // charts and rules, here for cell styles.
  struct Case {
    const char* label;
    void (*change)(XlsxWorkbook&);
    std::vector<std::string_view> gone;
    std::vector<std::string_view> kept;
  };
  // What a style depends on goes when nothing uses it any more. With B2 made bold, ce4 is named by
  // no cell, and N126, which ce4 alone used, goes with it. For B1 and A2 the new style of ours
  // carries over what the edit did not touch, such as the font and its size or the border.
  const Case cases[] = {
      {"fill of one yellow cell taken away",
       [](XlsxWorkbook& wb) { wb.sheets[0].cells.find("A1")->second.style.edit().bg.reset(); },
       {"table:style-name=\"ce1\" office:value-type=\"string\"><text:p>giallo"},
       {"table:style-name=\"ce1\" office:value-type=\"string\"><text:p>ancora",
        "style:name=\"ce1\""}},
      {"fill of both yellow cells taken away",
       [](XlsxWorkbook& wb) {
         // A1 and A3 are the two cells on ce1, so once both are changed no cell names the style
         // and its definition has to go.
         for (const char* ref : {"A1", "A3"})
           wb.sheets[0].cells.find(ref)->second.style.edit().bg.reset();
       },
       {"style:name=\"ce1\"", "table:style-name=\"ce1\""},
       {"style:name=\"ce2\""}},
      // Its code still names the currency's language, in a number style of ours.
      {"currency cell made bold",
       [](XlsxWorkbook& wb) { wb.sheets[0].cells.find("B2")->second.style.edit().bold = true; },
       {"style:name=\"ce4\"", "style:name=\"N126\""},
       {"table:style-name=\"ce_bold_code1\"",
        "<number:currency-symbol number:language=\"de\" number:country=\"DE\">"}},
      {"serif cell no longer italic",
       [](XlsxWorkbook& wb) { wb.sheets[0].cells.find("B1")->second.style.edit().italic = false; },
       {"style:name=\"ce2\"", "Liberation Sans"},
       {"table:style-name=\"ce_look1\" office:value-type=\"string\"><text:p>serif",
        "<style:text-properties fo:font-weight=\"bold\" fo:color=\"#C9211E\" "
        "style:font-name=\"DejaVu Serif\" fo:font-size=\"14pt\"/>",
        "<office:font-face-decls>\n    <style:font-face xmlns:svg="}},
      {"bordered cell aligned right",
       [](XlsxWorkbook& wb) { wb.sheets[0].cells.find("A2")->second.style.edit().align = "right"; },
       {"style:name=\"ce3\""},
       {"style:name=\"ce1\"",
        "table:style-name=\"ce_look1\" office:value-type=\"string\"><text:p>bordo",
        "<style:table-cell-properties fo:border=\"0.74pt solid #000000\" "
        "style:text-align-source=\"fix\" style:vertical-align=\"middle\"/>"
        "<style:paragraph-properties fo:text-align=\"end\"/>"}},
      {"charts' sheet renamed",
       [](XlsxWorkbook& wb) { wb.sheets[0].name = "Vendite"; },
       {"<table:shapes", "style:name=\"gr1\"", "style:name=\"P1\""},
       {"style:name=\"ce1\"", "style:name=\"ce4\""}},
  };
  for (const Case& c : cases) {
    XlsxWorkbook wb = *read;
    c.change(wb);
    auto bytes = build_ods_bytes(wb);
    ASSERT_TRUE(bytes.has_value()) << c.label;
    auto parts = parts_of(*bytes);
    // Only the two parts that hold styles are searched together, since a style may be defined in
    // one and named in the other.
    const std::string all = parts["content.xml"] + parts["styles.xml"];
    for (std::string_view g : c.gone) EXPECT_FALSE(has(all, g)) << c.label << ": " << g;
    for (std::string_view k : c.kept) EXPECT_TRUE(has(all, k)) << c.label << ": " << k;
  }
}

// Kept styles a payload brings go into our parts only as styles: a kept
// "style" that is another element, or no well-formed one, is left out (a
// cell naming it gets a style of ours), and so is one of our own names.
TEST(OdsKept, OnlyWellFormedStylesAreWrittenBack) {
  auto read = parse_ods_bytes(styled_package(), "s.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Three kinds of unfit pieces: an element that is no style under a style's key, a style left
  // unclosed, and a style under the key of a font face. Written out as they are, the second would
  // break the whole content part.
  const std::pair<const char*, const char*> cases[] = {
      {"style:gr1", "<office:body/>"},
      {"style:ce1", "<style:style style:name=\"ce1\" style:family=\"table-cell\">"},
      {"font:DejaVu Serif", "<style:style style:name=\"x\"/>"},
  };
  for (const auto& [key, xml] : cases) {
    XlsxWorkbook wb = *read;
    // Replaces a piece the reader had kept, or adds one, under the key the writer looks it up by:
    // the sort, a colon and the name.
    wb.kept->xml[key] = xml;
    auto bytes = build_ods_bytes(wb);
    ASSERT_TRUE(bytes.has_value()) << key;
    const std::string content = parts_of(*bytes)["content.xml"];
    // The piece must not be found in its given form. That the save still succeeds matters as much:
    // a bad piece is left out and does not stop the rest.
    EXPECT_FALSE(has(content, xml)) << key;
    EXPECT_FALSE(has(content, "<office:body/>")) << key;
  }
  XlsxWorkbook own = *read;
  // The cell claims a kept style whose name is one the writer gives to its own bold style.
  own.sheets[0].cells.find("A1")->second.style.edit().kept_style = "ce_bold";
  // This piece is well formed and is a style, so its name is the sole reason to refuse it. Written
  // beside a style of ours with that name, it would give the part two definitions of one name.
  own.kept->xml["style:ce_bold"] = "<style:style style:name=\"ce_bold\"/>";
  auto bytes = build_ods_bytes(own);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_FALSE(has(parts_of(*bytes)["content.xml"], "<style:style style:name=\"ce_bold\"/>"));
}

// A workbook of ours keeps no style of its own: read and written again, it
// gives the same parts, and its cells name no kept style.
TEST(OdsKept, OurOwnStylesAreNeverKept) {
  // Three cells that need three sorts of style from the writer: a weight, a kind without a code,
  // and a code. None of them may be taken for another program's style on reading.
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Dati";
  XlsxCell bold;
  bold.raw = bold.display = "titolo";
  bold.style.edit().bold = true;
  sheet.cells.insert_or_assign("A1", bold);
  XlsxCell money;
  money.raw = "12.5";
  // The number is set beside its raw text, as a cell holding a value has both.
  money.numeric = 12.5;
  money.style.edit().format = "currency";
  sheet.cells.insert_or_assign("A2", money);
  XlsxCell code;
  code.raw = "0.25";
  code.numeric = 0.25;
  code.style.edit().format = "number";
  code.style.edit().format_code = "0.000";
  sheet.cells.insert_or_assign("A3", code);
  wb.sheets.push_back(sheet);
  auto first = build_ods_bytes(wb);
  ASSERT_TRUE(first.has_value()) << first.error();
  auto read = parse_ods_bytes(*first, "o.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  // Nothing in a file of ours needs keeping, so the workbook gets no kept form at all, not an
  // empty one.
  EXPECT_FALSE(read->kept.has_value());
  for (const char* ref : {"A1", "A2", "A3"}) {
    ASSERT_NE(at(read->sheets[0], ref), nullptr) << ref;
    EXPECT_FALSE(at(read->sheets[0], ref)->style->kept_style.has_value()) << ref;
  }
  auto second = build_ods_bytes(*read);
  ASSERT_TRUE(second.has_value()) << second.error();
  // The content and styles parts are compared, which is where a style that was wrongly kept or
  // named anew would show.
  auto a = parts_of(*first), b = parts_of(*second);
  EXPECT_EQ(a["content.xml"], b["content.xml"]);
  EXPECT_EQ(a["styles.xml"], b["styles.xml"]);
}

// A cell's link is its first text:a: a page's address as the target, a
// place in the workbook ("#Sheet.A1") as the location, with the text it
// shows and its title as the tip; a linked cell repeated is a linked run.
TEST(OdsLinks, ReadFromTheCellsText) {
  // Six cells for the forms a link can take: a web address with a second link after it, a place in
  // another sheet, a quoted sheet name with fixed references, a defined name on a repeated cell,
  // and an anchor without an address.
  auto read = parse_ods_content_xml(content(
      "",
      "<table:table table:name=\"Conti\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>vedi <text:a "
      "xlink:href=\"https://example.com/?a=1&amp;b=2\" office:title=\"Il sito\">sito</text:a> "
      "<text:a xlink:href=\"https://example.org/\">altro</text:a></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:a "
      "xlink:href=\"#Altro.B2\">dentro</text:a></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:a "
      "xlink:href=\"#$'Il foglio.2'.$C$3\">lontano</text:a></text:p></table:table-cell>"
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\">"
      "<text:p><text:a xlink:href=\"#Nome\">nome</text:a></text:p></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:a>nulla</text:a></text:p>"
      "</table:table-cell></table:table-row></table:table>"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& s = read->sheets.at(0);
  // The fields are the range, target, location, display and tooltip. "#$'Il foglio.2'.$C$3" loses
  // its dollar signs and gets "!" for the dot after the sheet; the dot inside the quotes is part
  // of the name and stays. "#Nome" has no cell part and is taken as it is.
  const std::vector<workbook::XlsxHyperlink> want = {
      {"A1", "https://example.com/?a=1&b=2", std::nullopt, "sito", "Il sito"},
      {"B1", std::nullopt, "Altro!B2", "dentro", std::nullopt},
      {"C1", std::nullopt, "'Il foglio.2'!C3", "lontano", std::nullopt},
      {"D1:E1", std::nullopt, "Nome", "nome", std::nullopt},
  };
  EXPECT_EQ(s.hyperlinks, want);
  // Only the first of the two links in A1 is held, but the text of both, and the words between
  // them, remain the cell's text.
  EXPECT_EQ(at(s, "A1")->raw, "vedi sito altro");
  // An anchor without an address makes no link, as the list above shows; its text is still read.
  EXPECT_EQ(at(s, "F1")->raw, "nulla");
}

// Whether a link's ref (a cell or a range) holds the cell `ref`.
bool link_covers(std::string_view link_ref, std::string_view ref) {
  // An unreadable cell reference leaves this empty, and the final test then gives false.
  const auto cell = workbook::cell_ref_to_coords(ref);
  auto range = workbook::parse_cell_range(link_ref);
  // A link on one cell may not parse as a range, so the reference is tried again as a single cell
  // and made into a range whose two corners are the same.
  if (!range) {
    const auto one = workbook::cell_ref_to_coords(link_ref);
    // A reference that is neither a range nor a cell covers nothing.
    if (!one) return false;
    range = workbook::CellRange{*one, *one};
  }
  // Both corners belong to the range, hence the inclusive comparisons: "A1:B2" holds A1 and B2. It
  // takes the first corner to be the upper left one.
  return cell && cell->row >= range->first.row && cell->row <= range->last.row &&
         cell->col >= range->first.col && cell->col <= range->last.col;
}

// A linked cell of a repeated row is linked on every row the row stands
// for, and one repeated across columns on every column: one range each,
// which the ODS writer writes back on every cell of it.
TEST(OdsLinks, RepeatedRowsAndCellsKeepTheirLinks) {
  // The building blocks of the rows below: a linked cell, a linked cell standing for two columns,
  // a cell with text alone, and an empty one. The two links differ in sort, one to a web address
  // and one to a place in the workbook.
  const std::string linked =
      "<table:table-cell office:value-type=\"string\"><text:p><text:a "
      "xlink:href=\"https://example.com/\">sito</text:a></text:p></table:table-cell>";
  const std::string linked_twice =
      "<table:table-cell table:number-columns-repeated=\"2\" office:value-type=\"string\">"
      "<text:p><text:a xlink:href=\"#Altro.B2\">dentro</text:a></text:p></table:table-cell>";
  const std::string plain =
      "<table:table-cell office:value-type=\"string\"><text:p>x</text:p></table:table-cell>";
  const std::string empty = "<table:table-cell/>";
  // Makes one row element. An empty repeat leaves the attribute out, which is not quite the case
  // of a repeat of "1"; both are tested.
  auto row = [](std::string_view repeat, std::string_view cells) {
    std::string out = "<table:table-row";
    if (!repeat.empty()) out += " table:number-rows-repeated=\"" + std::string(repeat) + '"';
    return out + ">" + std::string(cells) + "</table:table-row>";
  };
  // The refs follow from the repeats: four empty rows push the next ones to row 5, two repeats
  // make it rows 5 and 6, and after a cell in column A the doubled link takes B and C, so "B5:C6".
  // A row linked by itself and a repeated one after it stay two links, A1 and A2:A3.
  struct Case {
    const char* label;
    std::string rows;
    std::vector<std::string> refs;  // of the links, in the order the rows hold them
    std::vector<std::string> linked_cells;
  } cases[] = {
      {"a row repeated", row("3", empty + linked), {"B1:B3"}, {"B1", "B2", "B3"}},
      {"a row and a cell repeated", row("2", linked_twice), {"A1:B2"}, {"A1", "B1", "A2", "B2"}},
      {"two links of a repeated row",
       row("2", linked + plain + linked),
       {"A1:A2", "C1:C2"},
       {"A1", "A2", "C1", "C2"}},
      {"after a row of its own", row("", linked) + row("2", linked), {"A1", "A2:A3"}, {"A3"}},
      {"after repeated empty rows",
       row("4", empty) + row("2", plain + linked_twice),
       {"B5:C6"},
       {"B5", "C6"}},
      {"repeated once", row("1", linked), {"A1"}, {"A1"}},
      {"followed by a row without links", row("2", linked) + row("", plain), {"A1:A2"}, {"A2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto read = parse_ods_content_xml(
        content("", "<table:table table:name=\"Conti\">" + c.rows + "</table:table>"));
    ASSERT_TRUE(read.has_value()) << read.error();
    const XlsxSheet& s = read->sheets.at(0);
    // Only the ranges are collected, in the order the sheet holds them, because the order is part
    // of what is expected.
    std::vector<std::string> refs;
    for (const auto& link : s.hyperlinks) refs.push_back(link.ref);
    EXPECT_EQ(refs, c.refs);
    for (const auto& link : s.hyperlinks) {
      // The rows use two links, so each one read must have the address of the first or the place
      // of the second.
      EXPECT_TRUE(link.target == "https://example.com/" || link.location == "Altro!B2") << link.ref;
      EXPECT_TRUE(link.display == "sito" || link.display == "dentro") << link.ref;
    }
    // Every cell of a link's range holds its text, and our file links each.
    XlsxWorkbook wb;
    wb.sheets = {s};
    const XlsxWorkbook back = read_back(wb);
    ASSERT_EQ(back.sheets.size(), 1u);
    for (const std::string& ref : c.linked_cells) {
      const XlsxCell* cell = at(s, ref);
      ASSERT_NE(cell, nullptr) << ref;
      EXPECT_TRUE(cell->raw == "sito" || cell->raw == "dentro") << ref;
      // The links after the round trip may be divided differently, by cell or by range, so the
      // test asks whether some link covers the cell and shows that cell's text, not whether the
      // ranges are equal.
      bool linked_back = false;
      for (const auto& link : back.sheets[0].hyperlinks) {
        if (link_covers(link.ref, ref)) linked_back = link.display == cell->raw;
      }
      EXPECT_TRUE(linked_back) << ref;
    }
  }
}

// Links set in the model are written into the text of their cells and then read again. The input
// covers cases the reader never produces in this form: a range over cells of different text, a
// link without a display text, one on a cell that does not exist, and one with both a target and a
// location.
TEST(OdsLinks, WrittenOnTheirCellsAndReadBack) {
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Conti";
  sheet.cells["A1"].raw = "sito & co";
  sheet.cells["B1"].raw = "dentro";
  sheet.cells["C1"].raw = "12";
  sheet.cells["C2"].raw = "13";
  sheet.cells["D1"].raw = "due\nrighe";
  // A note and a link on the same cell, whose text has two lines: the annotation has to come
  // before the text, and the link has to show both lines.
  sheet.cells["D1"].style.edit().note = "una nota";
  sheet.cells["E1"].raw = "parte";
  // Z9 has no cell, so its link has no text to stand on and is missing from the list read back.
  // C1:C2 gives no display text, so what it shows will come from each cell.
  sheet.hyperlinks = {
      {"A1", "https://example.com/?a=1&b=2", std::nullopt, "sito & co", "Il sito"},
      {"B1", std::nullopt, "'Il foglio'!C3", "dentro", std::nullopt},
      {"C1:C2", std::nullopt, "Conti!A1", std::nullopt, std::nullopt},
      {"D1", "https://example.org/", std::nullopt, std::nullopt, std::nullopt},
      {"Z9", "https://example.net/", std::nullopt, std::nullopt, std::nullopt},
      {"E1", "https://example.com/doc", "part", "parte", std::nullopt},
  };
  wb.sheets = {sheet};
  const std::string xml = build_ods_content_xml(wb);
  // The address and the text are escaped separately. The namespace and the link's type are written
  // on the anchor itself.
  EXPECT_TRUE(has(xml,
                  "<text:p><text:a xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
                  "xlink:type=\"simple\" xlink:href=\"https://example.com/?a=1&amp;b=2\" "
                  "office:title=\"Il sito\">sito &amp; co</text:a></text:p>"))
      << xml;
  // The quotes around the sheet name may be written as entities or as they are; both mean the same
  // in an attribute and both are accepted.
  EXPECT_TRUE(has(xml, "xlink:href=\"#&apos;Il foglio&apos;.C3\">dentro</text:a>") ||
              has(xml, "xlink:href=\"#'Il foglio'.C3\">dentro</text:a>"))
      << xml;
  // The second cell of the range C1:C2 shows its own text, 13, inside its own anchor.
  EXPECT_TRUE(has(xml, "xlink:href=\"#Conti.A1\">13</text:a>")) << xml;
  // D1 is the one cell with a note, so this finds its annotation closed right before the linked
  // text.
  EXPECT_TRUE(has(xml, "</office:annotation><text:p><text:a")) << xml;
  // A place within a target follows it.
  EXPECT_TRUE(has(xml, "xlink:href=\"https://example.com/doc#part\">parte</text:a>")) << xml;
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), 1u);
  // Links come back row by row, so C2 is last, after all of row 1. The range has become two links
  // because its cells differ in text, an unset display is filled with that text, and E1's target
  // and location have merged into a single address ending in "#part".
  const std::vector<workbook::XlsxHyperlink> want = {
      {"A1", "https://example.com/?a=1&b=2", std::nullopt, "sito & co", "Il sito"},
      {"B1", std::nullopt, "'Il foglio'!C3", "dentro", std::nullopt},
      {"C1", std::nullopt, "Conti!A1", "12", std::nullopt},
      {"D1", "https://example.org/", std::nullopt, "due\nrighe", std::nullopt},
      {"E1", "https://example.com/doc#part", std::nullopt, "parte", std::nullopt},
      {"C2", std::nullopt, "Conti!A1", "13", std::nullopt},
  };
  EXPECT_EQ(back.sheets[0].hyperlinks, want);
  // A link must not swallow the line break of its text, nor the note beside it.
  EXPECT_EQ(at(back.sheets[0], "D1")->raw, "due\nrighe");
  EXPECT_EQ(at(back.sheets[0], "D1")->style->note, "una nota");
  // A sheet without links writes none.
  wb.sheets[0].hyperlinks.clear();
  // Clearing the list is enough to get rid of the anchors: the cells themselves hold no trace of a
  // link.
  EXPECT_FALSE(has(build_ods_content_xml(wb), "text:a"));
}

// The turn of a cell's text: style:rotation-angle in degrees (or another
// unit) counterclockwise, as the model's -179 to 180; style:direction "ttb"
// stacks the letters.
TEST(OdsStyles, TextRotationReadAndWritten) {
  // One cell property of the style and what the model should hold for it. Angles over 180 are
  // brought down by a full turn, so 315 gives -45, while 180 itself stays. In other units, 100
  // grad and 1.5708 rad both make 90. No turn, an unreadable angle and the usual direction leave
  // the fields unset.
  struct Case {
    const char* properties;
    std::optional<int32_t> rotation;
    std::optional<bool> stacked;
  } cases[] = {
      {"style:rotation-angle=\"45\"", 45, std::nullopt},
      {"style:rotation-angle=\"315\"", -45, std::nullopt},
      {"style:rotation-angle=\"90deg\"", 90, std::nullopt},
      {"style:rotation-angle=\"1.5708rad\"", 90, std::nullopt},
      {"style:rotation-angle=\"100grad\"", 90, std::nullopt},
      {"style:rotation-angle=\"180\"", 180, std::nullopt},
      {"style:rotation-angle=\"-30\"", -30, std::nullopt},
      {"style:rotation-angle=\"0\"", std::nullopt, std::nullopt},
      {"style:rotation-angle=\"obliquo\"", std::nullopt, std::nullopt},
      {"style:direction=\"ttb\"", std::nullopt, true},
      {"style:direction=\"ltr\"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.properties);
    // The property is placed in a cell style that the single cell A1 names, so a case differs from
    // the next in that one attribute alone.
    auto read = parse_ods_content_xml(
        content("<style:style style:name=\"ce1\" style:family=\"table-cell\" "
                "style:parent-style-name=\"Default\"><style:table-cell-properties " +
                    std::string(c.properties) + "/></style:style>",
                "<table:table table:name=\"T\"><table:table-row><table:table-cell "
                "table:style-name=\"ce1\" office:value-type=\"string\"><text:p>x</text:p>"
                "</table:table-cell></table:table-row></table:table>"));
    ASSERT_TRUE(read.has_value()) << read.error();
    const XlsxCell* cell = at(read->sheets.at(0), "A1");
    ASSERT_NE(cell, nullptr);
    // The comparison is between optionals: a rotation of zero has to be unset, not held as 0.
    EXPECT_EQ(cell->style->rotation, c.rotation);
    EXPECT_EQ(cell->style->stacked, c.stacked);
  }
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "T";
  // One style given to two cells, B1 and D1, so that the writer has to see the two as equal and
  // write a single style for them.
  workbook::XlsxCellStyle turned_percent;
  turned_percent.bold = true;
  turned_percent.format = "percent";
  turned_percent.rotation = 90;
  sheet.cells["A1"].raw = "giù";
  // A negative turn is written as the angle left over from a full one: 360 less 45 is 315.
  sheet.cells["A1"].style.edit().rotation = -45;
  sheet.cells["B1"].raw = "12";
  sheet.cells["B1"].style = turned_percent;
  sheet.cells["C1"].raw = "pila";
  sheet.cells["C1"].style.edit().stacked = true;
  sheet.cells["D1"].raw = "13";
  sheet.cells["D1"].style = turned_percent;
  wb.sheets = {sheet};
  const std::string xml = build_ods_content_xml(wb);
  // The turn is one more look of the cell's style of ours.
  EXPECT_TRUE(has(xml,
                  "<style:style style:name=\"ce_look1\" style:family=\"table-cell\">"
                  "<style:table-cell-properties style:rotation-angle=\"315\"/></style:style>"))
      << xml;
  // A cell has one style name to give, so the number format, the turn and the weight have to be
  // gathered in a single style.
  EXPECT_TRUE(has(xml,
                  "<style:style style:name=\"ce_look2\" style:family=\"table-cell\" "
                  "style:data-style-name=\"N_percent\">"
                  "<style:table-cell-properties style:rotation-angle=\"90\"/>"
                  "<style:text-properties fo:font-weight=\"bold\"/></style:style>"))
      << xml;
  EXPECT_TRUE(has(xml, "style:direction=\"ttb\""));
  // Four cells make three distinct looks, so the numbering stops at ce_look3.
  EXPECT_FALSE(has(xml, "ce_look4"));  // B1 and D1 share theirs
  // Reads the turns back from the styles of ours, where 315 has to become -45 again.
  const XlsxWorkbook back = read_back(wb);
  const XlsxSheet& s = back.sheets.at(0);
  EXPECT_EQ(at(s, "A1")->style->rotation, -45);
  EXPECT_EQ(at(s, "B1")->style->rotation, 90);
  EXPECT_EQ(at(s, "B1")->style->bold, true);
  EXPECT_EQ(at(s, "B1")->style->format, "percent");
  EXPECT_EQ(at(s, "C1")->style->stacked, true);
  // Cells that do not turn, with no other look, have no style of looks.
  wb.sheets[0].cells["A1"].style.edit().rotation.reset();
  // B1 and D1 remain bold percentages after this. Such a pair of traits does not need a style of
  // looks.
  wb.sheets[0].cells["B1"].style.edit().rotation.reset();
  wb.sheets[0].cells["C1"].style.edit().stacked.reset();
  wb.sheets[0].cells["D1"].style.edit().rotation.reset();
  EXPECT_FALSE(has(build_ods_content_xml(wb), "ce_look"));
}

// A cell style's font and its place in the cell: the face its font-name
// declares (or a family of its own), the size in points, an underline
// (double where its type says so), a strike-through and the vertical
// alignment; the default cell style's face and size are the workbook's
// default font, which no cell holds. Written with faces declared, they
// read back the same.
TEST(OdsStyles, FontsUnderlinesAndVerticalAlignmentReadAndWritten) {
  // The style's properties and the five fields they should give. A face is looked up among the
  // declared ones, and a name not declared is used as it is. A list of families gives its first,
  // without quotes. Sizes are in points, so half an inch is 36, and a percentage is no size of its
  // own. Vertical alignment "bottom" or "automatic" leaves the field unset.
  struct Case {
    const char* text;  // the style's text properties
    const char* cell;  // its cell properties
    std::optional<std::string> font;
    std::optional<double> size;
    std::optional<std::string> underline;
    std::optional<bool> strike;
    std::optional<std::string> valign;
  } cases[] = {
      {"style:font-name=\"Serif1\"", "", "DejaVu Serif", {}, {}, {}, {}},
      {"style:font-name=\"Ignota\"", "", "Ignota", {}, {}, {}, {}},
      {"fo:font-family=\"'Noto Sans', sans-serif\"", "", "Noto Sans", {}, {}, {}, {}},
      {"fo:font-size=\"14pt\"", "", {}, 14, {}, {}, {}},
      {"fo:font-size=\"10.5pt\"", "", {}, 10.5, {}, {}, {}},
      {"fo:font-size=\"0.5in\"", "", {}, 36, {}, {}, {}},
      {"fo:font-size=\"120%\"", "", {}, {}, {}, {}, {}},
      {"style:text-underline-style=\"solid\"", "", {}, {}, "single", {}, {}},
      {"style:text-underline-style=\"wave\" style:text-underline-type=\"double\"",
       "",
       {},
       {},
       "double",
       {},
       {}},
      {"style:text-underline-style=\"none\"", "", {}, {}, {}, {}, {}},
      {"style:text-line-through-style=\"solid\"", "", {}, {}, {}, true, {}},
      {"style:text-line-through-style=\"none\"", "", {}, {}, {}, {}, {}},
      {"", "style:vertical-align=\"top\"", {}, {}, {}, {}, "top"},
      {"", "style:vertical-align=\"middle\"", {}, {}, {}, {}, "center"},
      {"", "style:vertical-align=\"bottom\"", {}, {}, {}, {}, {}},
      {"", "style:vertical-align=\"automatic\"", {}, {}, {}, {}, {}},
  };
  // The declared name "Serif1" differs from its family "DejaVu Serif", so reading the style's name
  // alone would give the wrong font.
  const std::string faces =
      "<office:font-face-decls><style:font-face style:name=\"Serif1\" "
      "svg:font-family=\"&apos;DejaVu Serif&apos;\"/><style:font-face style:name=\"Sans\" "
      "svg:font-family=\"Liberation Sans\"/></office:font-face-decls>";
  // The default style's face and size are left to the workbook, its
  // underline is the cell's.
  const std::string default_style =
      "<style:style style:name=\"Default\" style:family=\"table-cell\"><style:text-properties "
      "style:font-name=\"Sans\" fo:font-size=\"10pt\"/></style:style>";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + c.cell);
    // Every case sits on the default style, whose face is "Sans" at 10 points. A case that expects
    // no font or size therefore fails if these are inherited into the cell.
    std::string xml =
        content(default_style +
                    "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
                    "style:parent-style-name=\"Default\"><style:table-cell-properties " +
                    c.cell + "/><style:text-properties " + c.text + "/></style:style>",
                "<table:table table:name=\"T\"><table:table-row><table:table-cell "
                "table:style-name=\"ce1\" office:value-type=\"string\"><text:p>x</text:p>"
                "</table:table-cell></table:table-row></table:table>");
    // The helper has no place for font faces, so they are inserted right before the automatic
    // styles.
    xml.insert(xml.find("<office:automatic-styles>"), faces);
    auto read = parse_ods_content_xml(xml);
    ASSERT_TRUE(read.has_value()) << read.error();
    const XlsxCell* cell = at(read->sheets.at(0), "A1");
    ASSERT_NE(cell, nullptr);
    // Each field is checked in every case, so a property that wrongly sets a second field is
    // noticed too.
    EXPECT_EQ(cell->style->font, c.font);
    EXPECT_EQ(cell->style->font_size, c.size);
    EXPECT_EQ(cell->style->underline, c.underline);
    EXPECT_EQ(cell->style->strike, c.strike);
    EXPECT_EQ(cell->style->valign, c.valign);
  }

  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "T";
  // Shared by A1 and D1, so that one style should be written for both.
  workbook::XlsxCellStyle serif;
  serif.font = "DejaVu Serif";
  serif.font_size = 13.5;
  serif.underline = "double";
  serif.valign = "center";
  sheet.cells["A1"].raw = "serif";
  sheet.cells["A1"].style = serif;
  sheet.cells["B1"].raw = "12";
  sheet.cells["B1"].style.edit().strike = true;
  sheet.cells["B1"].style.edit().valign = "top";
  sheet.cells["C1"].raw = "13";
  // The name has an ampersand to see that it is escaped in the declaration and comes back whole.
  sheet.cells["C1"].style.edit().font = "Noto Sans & Co";
  sheet.cells["C1"].style.edit().underline = "single";
  sheet.cells["D1"].raw = "serif ancora";
  sheet.cells["D1"].style = serif;
  wb.sheets = {sheet};
  const std::string xml = build_ods_content_xml(wb);
  // All of A1's traits in one style, cell properties before text properties. The model's "center"
  // is the file's "middle", and "double" is a solid line whose type is double.
  EXPECT_TRUE(has(xml,
                  "<style:style style:name=\"ce_look1\" style:family=\"table-cell\">"
                  "<style:table-cell-properties style:vertical-align=\"middle\"/>"
                  "<style:text-properties style:font-name=\"DejaVu Serif\" "
                  "fo:font-size=\"13.5pt\" style:text-underline-style=\"solid\" "
                  "style:text-underline-width=\"auto\" style:text-underline-color=\"font-color\" "
                  "style:text-underline-type=\"double\"/></style:style>"))
      << xml;
  // B1 has just two traits, so its style holds a vertical alignment and a strike-through and says
  // nothing of a font.
  EXPECT_TRUE(has(xml,
                  "<style:table-cell-properties style:vertical-align=\"top\"/>"
                  "<style:text-properties style:text-line-through-style=\"solid\" "
                  "style:text-line-through-type=\"single\"/>"))
      << xml;
  // Each face once, before the automatic styles.
  const size_t decls = xml.find("<office:font-face-decls>");
  ASSERT_NE(decls, std::string::npos) << xml;
  // Styles refer to the faces by name, and the declarations have to stand before them in the part.
  EXPECT_LT(decls, xml.find("<office:automatic-styles>"));
  for (const char* face :
       {"style:name=\"DejaVu Serif\" svg:font-family=\"&apos;DejaVu Serif&apos;\"",
        "style:name=\"Noto Sans &amp; Co\""}) {
    EXPECT_NE(xml.find(face), std::string::npos) << face;
    // The first and the last match being the same means there is exactly one. A1 and D1 use the
    // same face, which must not be declared twice.
    EXPECT_EQ(xml.find(face), xml.rfind(face)) << face;
  }
  EXPECT_FALSE(has(xml, "ce_look4"));  // A1 and D1 share theirs
  const XlsxWorkbook back = read_back(wb);
  const XlsxSheet& s = back.sheets.at(0);
  // Whole styles are compared, so a trait the reader adds by itself, such as a default font, fails
  // the test as much as one it loses.
  for (const char* ref : {"A1", "B1", "C1", "D1"})
    EXPECT_EQ(at(s, ref)->style.get(), wb.sheets[0].cells.at(ref).style.get()) << ref;
  // Without fonts there are no faces to declare.
  for (auto& [_, cell] : wb.sheets[0].cells) cell.style.edit().font.reset();
  EXPECT_FALSE(has(build_ods_content_xml(wb), "font-face"));
}

// A kept cell style shows its face, size and vertical alignment while the
// cell holds them; a cell whose size the user changed is written with a
// style of ours of the new size and the kept face, declared once.
TEST(OdsKept, ACellWhoseFontChangedIsWrittenWithItsNewSize) {
  // Starts from the file with "DejaVu Serif" at 14 points in B1, first checking that the look was
  // read and that the cell still names its original style ce2.
  auto read = parse_ods_bytes(styled_package(), "s.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  XlsxSheet& sheet = read->sheets[0];
  ASSERT_NE(at(sheet, "B1"), nullptr);
  EXPECT_EQ(at(sheet, "B1")->style->font, "DejaVu Serif");
  EXPECT_EQ(at(sheet, "B1")->style->font_size, 14);
  EXPECT_EQ(at(sheet, "A2")->style->valign, "center");
  EXPECT_EQ(at(sheet, "B1")->style->kept_style, "ce2");
  // One field is changed. The kept name is left in place, so it is up to the writer to notice that
  // ce2 no longer shows what the cell holds.
  sheet.cells.find("B1")->second.style.edit().font_size = 20;
  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string content = parts_of(*bytes)["content.xml"];
  // B1 was the only cell on ce2, so its definition goes as well.
  EXPECT_FALSE(has(content, "style:name=\"ce2\"")) << content;
  // The face comes from the old style and the size from the edit, side by side in one set of text
  // properties.
  EXPECT_TRUE(has(content, "style:font-name=\"DejaVu Serif\" fo:font-size=\"20pt\"")) << content;
  EXPECT_TRUE(has(content, "style:name=\"ce3\""));  // A2 still shows its own
  // This pattern matches the face's declaration and not its use, which is written as
  // "style:font-name". Finding it once shows that the font declared by the file was not added
  // again for the new style.
  const std::string face = "style:name=\"DejaVu Serif\"";
  EXPECT_NE(content.find(face), std::string::npos);
  EXPECT_EQ(content.find(face), content.rfind(face)) << content;
  auto back = parse_ods_bytes(*bytes, "s.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(at(back->sheets[0], "B1")->style->font, "DejaVu Serif");
  EXPECT_EQ(at(back->sheets[0], "B1")->style->font_size, 20);
  EXPECT_EQ(at(back->sheets[0], "A2")->style->valign, "center");
}

// A page layout's margins: the header's room lies between the page's margin
// and the cells, so the cells' top margin is the page's with the header's
// height and spacing, and the header's is the page's.
TEST(OdsSheets, MarginsReadAndWritten) {
  // Lengths come in centimetres, millimetres and inches, while the model holds inches. Header and
  // footer both have a height of 0.75 cm and a spacing of 0.25 cm, but the master page shows no
  // footer.
  const std::string styles =
      "<office:document-styles><office:automatic-styles>"
      "<style:page-layout style:name=\"pm1\"><style:page-layout-properties "
      "fo:margin-top=\"2cm\" fo:margin-bottom=\"1in\" fo:margin-left=\"20mm\" "
      "fo:margin-right=\"0.5in\"/><style:header-style><style:header-footer-properties "
      "fo:min-height=\"0.75cm\" fo:margin-bottom=\"0.25cm\"/></style:header-style>"
      "<style:footer-style><style:header-footer-properties fo:min-height=\"0.75cm\" "
      "fo:margin-top=\"0.25cm\"/></style:footer-style></style:page-layout>"
      "</office:automatic-styles><office:master-styles>"
      "<style:master-page style:name=\"Default\" style:page-layout-name=\"pm1\">"
      "<style:header><text:p>Testa</text:p></style:header>"
      "<style:footer style:display=\"false\"/></style:master-page>"
      "</office:master-styles></office:document-styles>";
  auto read = parse_ods_content_xml(
      content("<style:style style:name=\"ta1\" style:family=\"table\" "
              "style:master-page-name=\"Default\"><style:table-properties/></style:style>",
              "<table:table table:name=\"T\" table:style-name=\"ta1\"><table:table-row>"
              "<table:table-cell/></table:table-row></table:table>"),
      kOdsSliceBytes, styles);
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto& print = read->sheets.at(0).print;
  ASSERT_TRUE(print && print->margins);
  const workbook::XlsxPageMargins& m = *print->margins;
  // 20 mm are 2 cm, and 2 divided by 2.54 is about 0.787 inches. The tolerance allows for the
  // conversion.
  EXPECT_NEAR(m.left, 2 / 2.54, 1e-6);
  EXPECT_NEAR(m.right, 0.5, 1e-6);
  EXPECT_NEAR(m.header, 2 / 2.54, 1e-6);
  // The page's 2 cm, the header's height of 0.75 and its spacing of 0.25 make 3 cm, or about 1.181
  // inches.
  EXPECT_NEAR(m.top, 3 / 2.54, 1e-6);
  EXPECT_NEAR(m.bottom, 1, 1e-6);  // no footer shown: the page's margin
  // The exact value is left open; the footer just must not start further in than the cells end.
  EXPECT_LE(m.footer, m.bottom);

  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "T";
  sheet.cells["A1"].raw = "1";
  XlsxPrintSetup setup;
  setup.header = "&CTesta";
  // The values are left, right, top, bottom, header and footer, in inches. A header is set and a
  // footer is not, so the two ends of the page take different paths in the writer.
  setup.margins = workbook::XlsxPageMargins{0.7, 0.7, 0.75, 0.75, 0.3, 0.3};
  sheet.print = setup;
  wb.sheets = {sheet};
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string written = parts_of(*bytes)["styles.xml"];
  // With a header, the page's top margin is where the header starts, 0.3, and not the 0.75 at
  // which the cells start. Without a footer the bottom margin is the cells' own 0.75.
  EXPECT_TRUE(has(written,
                  "fo:margin-top=\"0.3in\" fo:margin-bottom=\"0.75in\" fo:margin-left=\"0.7in\" "
                  "fo:margin-right=\"0.7in\""))
      << written;
  const XlsxWorkbook back = read_back(wb);
  ASSERT_TRUE(back.sheets.at(0).print && back.sheets[0].print->margins);
  const workbook::XlsxPageMargins& b = *back.sheets[0].print->margins;
  EXPECT_NEAR(b.left, 0.7, 1e-5);
  // The 0.45 inches between the header's margin and the cells' had to be written as the header's
  // room for the sum to come back as 0.75.
  EXPECT_NEAR(b.top, 0.75, 1e-5);
  EXPECT_NEAR(b.header, 0.3, 1e-5);
  EXPECT_NEAR(b.bottom, 0.75, 1e-5);
}

// Codes of a header or footer that say how its text looks (a font, its
// size) are not shown as text.
TEST(OdsSheets, HeaderCodesOfTheLookAreLeftOut) {
  // A header in the model's codes and the paragraph it should become. A size is an ampersand with
  // digits, so in "&12Riepilogo" the 12 goes and the word stays, while the 1 in "Nota 1" follows
  // no ampersand and is text. A font's name goes with its quotes. In the last case a size stands
  // right before the sheet's name.
  struct Case {
    const char* code;
    const char* paragraph;
  } cases[] = {
      {"&C&12Riepilogo", "<style:region-center><text:p>Riepilogo</text:p></style:region-center>"},
      {"&C&\"Arial,Bold\"&8Nota 1", "<style:region-center><text:p>Nota 1</text:p>"},
      {"&LPagina &P&R&10&A",
       "<style:region-right><text:p><text:sheet-name>?\?\?</text:sheet-name></text:p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    XlsxWorkbook wb;
    XlsxSheet sheet;
    sheet.name = "T";
    sheet.cells["A1"].raw = "1";
    // Each code is set as the header of a one-cell sheet, and the result is looked for in the
    // styles part, where page headers are kept.
    XlsxPrintSetup setup;
    setup.header = c.code;
    sheet.print = setup;
    wb.sheets = {sheet};
    auto bytes = build_ods_bytes(wb);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string styles = parts_of(*bytes)["styles.xml"];
    EXPECT_TRUE(has(styles, c.paragraph)) << styles;
  }
}

// What a file holds beside its sheets' cells and the model does not: the
// view's settings, an autofilter's database range, a picture anchored in a
// cell and groups of rows (one inside another, one collapsed) come back from
// our save as written, each where it stood; with the sheet renamed, what
// names it by its old name is left out.
constexpr std::string_view kBesideContent =
    "<?xml version=\"1.0\"?><office:document-content "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
    "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
    "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
    "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
    "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\">"
    "<office:body><office:spreadsheet><table:table table:name=\"Elenco\">"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Regione</text:p>"
    "</table:table-cell><table:table-cell><draw:frame draw:name=\"Foto\" svg:width=\"1in\" "
    "svg:height=\"1in\" svg:x=\"0.1in\" svg:y=\"0in\"><draw:image "
    "xlink:href=\"Pictures/rosso.png\" xlink:type=\"simple\"/></draw:frame></table:table-cell>"
    "</table:table-row><table:table-row-group><table:table-row><table:table-cell "
    "office:value-type=\"string\"><text:p>Nord</text:p></table:table-cell></table:table-row>"
    "<table:table-row-group table:display=\"false\"><table:table-row table:number-rows-repeated="
    "\"2\"><table:table-cell office:value-type=\"string\"><text:p>Sud</text:p>"
    "</table:table-cell></table:table-row></table:table-row-group></table:table-row-group>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Est</text:p>"
    "</table:table-cell></table:table-row></table:table><table:named-expressions/>"
    "<table:database-ranges><table:database-range table:name=\"__Anonymous_Sheet_DB__0\" "
    "table:target-range-address=\"Elenco.A1:Elenco.A5\" table:display-filter-buttons=\"true\"/>"
    "</table:database-ranges></office:spreadsheet></office:body></office:document-content>";

// The view's settings name the active sheet, "Elenco". That ties this part to the sheet's name,
// which is why it has to go when the sheet is renamed.
constexpr std::string_view kBesideSettings =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<office:document-settings "
    "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
    "xmlns:config=\"urn:oasis:names:tc:opendocument:xmlns:config:1.0\"><office:settings>"
    "<config:config-item-set config:name=\"ooo:view-settings\"><config:config-item "
    "config:name=\"ActiveTable\" config:type=\"string\">Elenco</config:config-item>"
    "</config:config-item-set></office:settings></office:document-settings>";

// The manifest lists the picture but not settings.xml, so the entry for the settings in our save
// cannot be a copy of one from here.
const std::string kBesideManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><manifest:manifest "
    "xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
    "<manifest:file-entry manifest:full-path=\"/\" "
    "manifest:media-type=\"application/vnd.oasis.opendocument.spreadsheet\"/>"
    "<manifest:file-entry manifest:full-path=\"Pictures/rosso.png\" "
    "manifest:media-type=\"image/png\"/></manifest:manifest>";

// Goes through one file three times: saved as read, read again and saved a second time, and saved
// with its sheet renamed. The first two show that everything stays in place, the third which
// pieces hang on the name.
TEST(OdsKept, SettingsFiltersPicturesAndRowGroupsStayWhereTheyStood) {
  // The length counts the first byte, "PNG", a space and "rosso", 10 in all.
  const std::string picture("\x89PNG rosso", 10);
  const std::string file = test_support::make_zip({{"mimetype", std::string(kOdsMimeType)},
                                                   {"content.xml", std::string(kBesideContent)},
                                                   {"settings.xml", std::string(kBesideSettings)},
                                                   {"META-INF/manifest.xml", kBesideManifest},
                                                   {"Pictures/rosso.png", picture}});
  auto read = parse_ods_bytes(file, "b.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 1u);
  // The repeated row counts twice: "Regione" is row 1, "Nord" 2, "Sud" 3 and 4, which puts "Est"
  // in A5. Rows inside groups are numbered like any others.
  EXPECT_EQ(at(read->sheets[0], "A5")->raw, "Est");
  EXPECT_TRUE(read->sheets[0].charts.empty());  // a picture is no chart

  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  auto parts = parts_of(*bytes);
  // The settings are compared as a whole string: the part is passed on, not rebuilt.
  EXPECT_EQ(parts["settings.xml"], kBesideSettings);
  EXPECT_EQ(parts["Pictures/rosso.png"], picture);
  // Both carried parts have to be entered in the new manifest, whether or not the old one named
  // them.
  EXPECT_TRUE(has(parts["META-INF/manifest.xml"], "manifest:full-path=\"settings.xml\""));
  EXPECT_TRUE(has(parts["META-INF/manifest.xml"], "manifest:full-path=\"Pictures/rosso.png\""));
  const std::string& content = parts["content.xml"];
  // The picture stands on the sheet, from its cell's corner (column A's
  // 2.258 cm on).
  EXPECT_TRUE(has(content, "<table:shapes><draw:frame xmlns:draw="));
  EXPECT_TRUE(has(content, "xlink:href=\"Pictures/rosso.png\""));
  // In the file the offset was measured inside B1. On the sheet it is measured from the edge, so
  // the old value may not be left standing: 2.258 cm for column A and 0.254 cm for the tenth of an
  // inch make 2.512 cm.
  EXPECT_FALSE(has(content, "svg:x=\"0.1in\""));
  // The database ranges follow the named expressions where those are written, and are accepted
  // without them as well.
  EXPECT_TRUE(has(content,
                  "</table:named-expressions>\n      <table:database-ranges><table:database-range "
                  "table:name=\"__Anonymous_Sheet_DB__0\"") ||
              has(content,
                  "<table:database-ranges><table:database-range "
                  "table:name=\"__Anonymous_Sheet_DB__0\""));
  // The groups close and open between the rows they held.
  const size_t outer = content.find("<table:table-row-group>\n");
  // The line break at the end of the pattern belongs to the writer's layout. The outer group has
  // no display attribute and the inner one has, so each pattern finds one of the two.
  const size_t inner = content.find("<table:table-row-group table:display=\"false\">\n");
  const size_t nord = content.find("Nord");
  const size_t sud = content.find("Sud");
  const size_t est = content.find("Est");
  // Both groups end after the same row, so their closing tags stand on lines one after the other,
  // the inner first by its deeper indent.
  const size_t closes = content.find("</table:table-row-group>\n        </table:table-row-group>");
  ASSERT_NE(outer, std::string::npos) << content;
  ASSERT_NE(inner, std::string::npos);
  ASSERT_NE(closes, std::string::npos);
  // The chain of comparisons fixes the order: "Regione", the outer group's start, "Nord", the
  // inner group's start, "Sud", both ends, "Est". A group opened or closed one row off breaks one
  // of them.
  EXPECT_LT(content.find("Regione"), outer);
  EXPECT_LT(outer, nord);
  EXPECT_LT(nord, inner);
  EXPECT_LT(inner, sud);
  EXPECT_LT(sud, closes);
  EXPECT_LT(closes, est);

  // Our save reads back to the same cells, and saves again as it was.
  auto again = parse_ods_bytes(*bytes, "b.ods");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(again->sheets[0].cells, read->sheets[0].cells);
  auto twice = build_ods_bytes(*again);
  ASSERT_TRUE(twice.has_value()) << twice.error();
  // The whole package is compared part by part. The picture, now on the sheet, has to stay there
  // without being moved a second time.
  EXPECT_EQ(parts_of(*twice), parts);

  XlsxWorkbook renamed = *read;
  renamed.sheets[0].name = "Lista";
  auto moved = build_ods_bytes(renamed);
  ASSERT_TRUE(moved.has_value()) << moved.error();
  auto moved_parts = parts_of(*moved);
  // The filter's range names cells by the old sheet name, and the picture is one of the sheet's
  // kept shapes, so both leave the content.
  for (std::string_view gone : {"database-ranges", "rosso.png"})
    EXPECT_FALSE(has(moved_parts["content.xml"], gone)) << gone;
  // The groups are grouped rows of the model, which the name does not touch.
  EXPECT_EQ(count(moved_parts["content.xml"], "<table:table-row-group"), 2u);
  // Without anything in the content that names the picture, its part is dropped too, so that the
  // package does not carry a file nobody uses.
  EXPECT_FALSE(moved_parts.contains("settings.xml"));
  EXPECT_FALSE(moved_parts.contains("Pictures/rosso.png"));
}

// A pivot table stays as the file wrote it, after the database ranges, while
// the sheets it names keep their names; the read says that another format's
// save leaves it out.
TEST(OdsKept, PivotTablesStayWhileTheirSheetsDo) {
  // The pivot table names its sheet in three places: where it stands, its button and its source. A
  // renamed sheet would leave all of them pointing at nothing.
  constexpr std::string_view kPivot =
      "<table:data-pilot-tables><table:data-pilot-table table:name=\"Vendite\" "
      "table:target-range-address=\"Foglio1.D1:Foglio1.E4\" table:buttons=\"Foglio1.D1\">"
      "<table:source-cell-range table:cell-range-address=\"Foglio1.A1:Foglio1.B3\"/>"
      "<table:data-pilot-field table:source-field-name=\"Regione\" table:orientation=\"row\"/>"
      "<table:data-pilot-field table:source-field-name=\"Importo\" table:orientation=\"data\" "
      "table:function=\"sum\"/></table:data-pilot-table></table:data-pilot-tables>";
  const std::string body =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:body>"
      "<office:spreadsheet><table:table table:name=\"Foglio1\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p>Regione</text:p></table:table-cell>"
      "</table:table-row></table:table>" +
      std::string(kPivot) + "</office:spreadsheet></office:body></office:document-content>";
  // Just the type and the content: the pivot needs no other part.
  const std::string file =
      test_support::make_zip({{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}});
  // The notes object is never handed to the parser: it gathers what is noted while it exists. It
  // therefore has to be made before the parse and be alive when the notes are looked at.
  ReadNotes notes;
  auto read = parse_ods_bytes(file, "p.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(notes.notes().size(), 1u);
  // The note, in the program's Italian, names the pivot table as the file does, so that a reader
  // of it can tell which one is meant.
  EXPECT_TRUE(has(notes.notes()[0], "tabella pivot \"Vendite\"")) << notes.notes()[0];
  auto bytes = build_ods_bytes(*read);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string content = parts_of(*bytes)["content.xml"];
  // The copied text is followed directly by the end of the spreadsheet, so it comes after the
  // tables, which is where the file had it.
  EXPECT_TRUE(has(content, "      " + std::string(kPivot) + "\n    </office:spreadsheet>"))
      << content;
  // A second round from our own save gives the same content, so the piece is neither doubled nor
  // altered by being kept again.
  auto twice = build_ods_bytes(*parse_ods_bytes(*bytes, "p.ods"));
  EXPECT_EQ(parts_of(*twice)["content.xml"], content);

  XlsxWorkbook renamed = *read;
  renamed.sheets[0].name = "Dati";
  // The shorter name "data-pilot" is searched for, so a leftover wrapper or field would be found
  // as well.
  EXPECT_FALSE(has(parts_of(*build_ods_bytes(renamed))["content.xml"], "data-pilot"));
}

// A page layout's scale, its fit to pages across and down, and its fit to a
// number of pages in all (which the model does not hold) are written back as
// the file had them; a scale the user sets replaces the fit to pages.
TEST(OdsSheets, PrintScaleStaysAsTheFileHadIt) {
  // Attributes as the file has them and as they should be written. In the cases here the two are
  // the same text.
  struct Case {
    std::string attributes;  // of the page layout's properties
    std::string written;     // in our styles part
  };
  // Three ways of scaling: a fixed percentage, a number of pages in all, and pages across and
  // down.
  const Case cases[] = {
      {"style:scale-to=\"65%\"", "style:scale-to=\"65%\""},
      {"style:scale-to-pages=\"2\"", "style:scale-to-pages=\"2\""},
      {"style:scale-to-X=\"1\" style:scale-to-Y=\"3\"",
       "style:scale-to-X=\"1\" style:scale-to-Y=\"3\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    // The attribute under test goes into a page layout that is otherwise empty, so whatever the
    // print setup holds afterwards comes from it.
    const std::string styles =
        "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\"><office:automatic-styles>"
        "<style:page-layout style:name=\"pm1\"><style:page-layout-properties " +
        c.attributes +
        "/></style:page-layout></office:automatic-styles><office:master-styles>"
        "<style:master-page style:name=\"Default\" style:page-layout-name=\"pm1\"/>"
        "</office:master-styles></office:document-styles>";
    const std::string body =
        "<?xml version=\"1.0\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
        "<style:style style:name=\"ta1\" style:family=\"table\" "
        "style:master-page-name=\"Default\"/>"
        "</office:automatic-styles><office:body><office:spreadsheet>"
        "<table:table table:name=\"T\" table:style-name=\"ta1\"><table:table-row>"
        "<table:table-cell office:value-type=\"float\" office:value=\"1\"><text:p>1</text:p>"
        "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
        "</office:document-content>";
    const std::string file = test_support::make_zip(
        {{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}, {"styles.xml", styles}});
    auto read = parse_ods_bytes(file, "p.ods");
    ASSERT_TRUE(read.has_value()) << read.error();
    auto bytes = build_ods_bytes(*read);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto parts = parts_of(*bytes);
    EXPECT_TRUE(has(parts["styles.xml"], c.written)) << parts["styles.xml"];
    // The sheet is written on a page style named by the writer, mp_1, and no longer on the file's
    // "Default". The scale has to be carried over to that new style.
    EXPECT_TRUE(has(parts["content.xml"], "style:master-page-name=\"mp_1\""));
    auto again = parse_ods_bytes(*bytes, "p.ods");
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->sheets[0].print, read->sheets[0].print);
    // A third save still has the scale, which for the number of pages in all cannot come from the
    // print setup.
    EXPECT_TRUE(has(parts_of(*build_ods_bytes(*again))["styles.xml"], c.written));

    XlsxWorkbook scaled = *read;
    // The model has no field for a number of pages in all, so the sheet of that case may come
    // without a print setup, and one is made here.
    if (!scaled.sheets[0].print) scaled.sheets[0].print.emplace();
    // Pages across and down and a fixed scale exclude each other, so both parts of the fit are
    // cleared before the scale is set.
    scaled.sheets[0].print->fit_width.reset();
    scaled.sheets[0].print->fit_height.reset();
    scaled.sheets[0].print->scale = 80;
    const std::string anew = parts_of(*build_ods_bytes(scaled))["styles.xml"];
    EXPECT_TRUE(has(anew, "style:scale-to=\"80%\"")) << anew;
    // The kept number of pages must not be written beside the scale the user chose, or the layout
    // would say two things.
    EXPECT_FALSE(has(anew, "scale-to-pages"));
  }
}

// A cell's text with runs of their own look, over several paragraphs, is
// written back as the file wrote it with the text styles its runs name,
// while the cell shows that text; an edited cell is written as plain text.
TEST(OdsKept, RichTextStaysWhileTheCellShowsIt) {
  // A1 has two paragraphs, the first with a bold run of its own; B1 has plain text. The run's look
  // is a text style, T1, which the cell's own style says nothing of.
  const std::string body =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
      "<style:style style:name=\"T1\" style:family=\"text\"><style:text-properties "
      "fo:font-weight=\"bold\"/></style:style></office:automatic-styles><office:body>"
      "<office:spreadsheet><table:table table:name=\"Foglio1\"><table:table-row>"
      "<table:table-cell office:value-type=\"string\"><text:p><text:span "
      "text:style-name=\"T1\">Rosso</text:span> e blu</text:p><text:p>poi</text:p>"
      "</table:table-cell><table:table-cell office:value-type=\"string\"><text:p>piano</text:p>"
      "</table:table-cell></table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  const std::string file =
      test_support::make_zip({{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}});
  {
    auto read = parse_ods_bytes(file, "r.ods");
    ASSERT_TRUE(read.has_value()) << read.error();
    // The model holds the bare text: the runs are joined without a break and the paragraphs with a
    // line break.
    EXPECT_EQ(at(read->sheets[0], "A1")->raw, "Rosso e blu\npoi");
    // Read in slices of rows on several threads, the same.
    auto whole = parse_ods_content_xml(body, kOdsSliceBytes);
    // Slices of 64 bytes are shorter than the first cell, so its runs are certain to span more
    // than one such length of the file.
    auto sliced = parse_ods_content_xml(body, 64);
    ASSERT_TRUE(whole && sliced);
    EXPECT_EQ(sliced->sheets[0].kept, whole->sheets[0].kept);
    // The rich form is kept on the sheet under a key that ends in the cell's reference, so it can
    // be found again for that cell.
    EXPECT_TRUE(whole->sheets[0].kept && whole->sheets[0].kept->xml.contains("ods-rich:A1"));
    const std::string content = parts_of(*build_ods_bytes(*read))["content.xml"];
    // Runs, spaces and paragraph ends are compared up to the end of the cell, so nothing may be
    // added around them.
    EXPECT_TRUE(has(content,
                    "<text:p><text:span text:style-name=\"T1\">Rosso</text:span> e blu</text:p>"
                    "<text:p>poi</text:p></table:table-cell>"))
        << content;
    // The run names T1, and without this definition the name would lead nowhere and the bold would
    // be lost.
    EXPECT_TRUE(has(content, "<style:style style:name=\"T1\" style:family=\"text\">"));
    EXPECT_TRUE(has(content, "<text:p>piano</text:p>"));
    auto again = parse_ods_bytes(*build_ods_bytes(*read), "r.ods");
    ASSERT_TRUE(again.has_value());
    // Saving what was read from our save gives the same content, so the rich form is kept again in
    // full.
    EXPECT_EQ(parts_of(*build_ods_bytes(*again))["content.xml"], content);

    XlsxWorkbook edited = *read;
    // The raw text alone is changed; the kept form is still in the workbook. The writer has to
    // compare the two and see that the runs no longer match the cell.
    edited.sheets[0].cells.find("A1")->second.raw = "Verde";
    const std::string anew = parts_of(*build_ods_bytes(edited))["content.xml"];
    // No run may be left, in this cell or anywhere, since A1 was the one cell that had any.
    EXPECT_FALSE(has(anew, "text:span")) << anew;
    EXPECT_TRUE(has(anew, "<text:p>Verde</text:p>"));
  }
}

// A note's box (where it stands, its size, where its caption points, the
// graphic and text styles it is drawn in) is written back as the file wrote
// it while the note and its author are as read, read in slices the same; an
// edited note, or one of another author, gets a box of the program's own.
TEST(OdsKept, ANotesBoxStaysWhileTheNoteIsAsRead) {
  // Three notes: A1's box has every trait and an author, B1's has a position alone and an empty
  // cell under it, and C1's has no traits at all. B1 also writes one attribute in single quotes.
  const std::string body =
      "<?xml version=\"1.0\"?><office:document-content "
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:fo=\"urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" "
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
      "<style:style style:name=\"gr1\" style:family=\"graphic\"><style:graphic-properties "
      "draw:fill=\"solid\" draw:fill-color=\"#ffffc0\"/></style:style>"
      "<style:style style:name=\"P1\" style:family=\"paragraph\"><style:paragraph-properties "
      "fo:text-align=\"center\"/></style:style></office:automatic-styles><office:body>"
      "<office:spreadsheet><table:table table:name=\"Foglio1\"><table:table-row>"
      "<table:table-cell office:value-type=\"float\" office:value=\"3\">"
      "<office:annotation draw:style-name=\"gr1\" draw:text-style-name=\"P1\" "
      "svg:width=\"5.2cm\" svg:height=\"2.1cm\" svg:x=\"4.01cm\" svg:y=\"0.3cm\" "
      "draw:caption-point-x=\"-0.61cm\" draw:caption-point-y=\"0.1cm\" office:display=\"true\">"
      "<dc:creator>Ann</dc:creator><text:p>spostata</text:p></office:annotation>"
      "<text:p>3</text:p></table:table-cell>"
      "<table:table-cell><office:annotation svg:x='1cm' svg:y=\"2cm\"><text:p>vuota</text:p>"
      "</office:annotation></table:table-cell>"
      "<table:table-cell office:value-type=\"string\"><office:annotation><text:p>semplice"
      "</text:p></office:annotation><text:p>t</text:p></table:table-cell>"
      "</table:table-row></table:table></office:spreadsheet></office:body>"
      "</office:document-content>";
  const std::string file =
      test_support::make_zip({{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}});
  auto read = parse_ods_bytes(file, "b.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  // The same text is read whole and in slices of 64 bytes. An annotation here is longer than that,
  // so its traits have to be kept just the same when cuts fall within it.
  auto whole = parse_ods_content_xml(body, kOdsSliceBytes);
  auto sliced = parse_ods_content_xml(body, 64);
  ASSERT_TRUE(whole && sliced);
  EXPECT_EQ(sliced->sheets[0].kept, whole->sheets[0].kept);
  // The traits of A1's box in the order the file gave them, up to the author's element. Ending
  // there shows that nothing else was added to the tag.
  constexpr std::string_view kBox =
      " draw:style-name=\"gr1\" draw:text-style-name=\"P1\" svg:width=\"5.2cm\" "
      "svg:height=\"2.1cm\" svg:x=\"4.01cm\" svg:y=\"0.3cm\" draw:caption-point-x=\"-0.61cm\" "
      "draw:caption-point-y=\"0.1cm\" office:display=\"true\"><dc:creator";
  const std::string content = parts_of(*build_ods_bytes(*read))["content.xml"];
  EXPECT_TRUE(has(content, kBox)) << content;
  // The single quotes of the file have become double ones, which changes nothing in meaning. The
  // note of an otherwise empty cell has its box too.
  EXPECT_TRUE(has(content, " svg:x=\"1cm\" svg:y=\"2cm\"><text:p>vuota")) << content;
  // A note without traits is written without any: no place or size is made up for it.
  EXPECT_TRUE(has(content, "<office:annotation><text:p>semplice"));
  // A1's box names both styles, and the cell itself uses neither, so they have to be followed from
  // the note.
  EXPECT_TRUE(has(content, " style:name=\"gr1\" style:family=\"graphic\"><style:graphic-"));
  EXPECT_TRUE(has(content, "<style:style style:name=\"P1\" style:family=\"paragraph\">"));
  // Read again, the boxes are where they were.
  auto again = parse_ods_bytes(*build_ods_bytes(*read), "b.ods");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(parts_of(*build_ods_bytes(*again))["content.xml"], content);
  // The cell's value may change: the note is the same.
  {
    // The box hangs on the note and its author, not on the cell's value. Rich text is different:
    // it goes as soon as the cell's text changes.
    XlsxWorkbook valued = *read;
    valued.sheets[0].cells.find("A1")->second.raw = "4";
    EXPECT_TRUE(has(parts_of(*build_ods_bytes(valued))["content.xml"], kBox));
  }
  // Two edits of A1, each changing one of the two things the box depends on: the text with "Ann"
  // still its author, then the author with the text as it was.
  const struct {
    const char* what;
    const char* note;
    const char* author;
  } edits[] = {{"text", "altro", "Ann"}, {"author", "spostata", "Bea"}};
  for (const auto& e : edits) {
    SCOPED_TRACE(e.what);
    XlsxWorkbook edited = *read;
    XlsxCell& cell = edited.sheets[0].cells.find("A1")->second;
    // The style is copied out, changed and put back as a new reference, so the note and its author
    // are replaced in one step.
    workbook::XlsxCellStyle style = cell.style.get();
    style.note = e.note;
    style.note_author = e.author;
    cell.style = workbook::XlsxStyleRef(std::move(style));
    const std::string anew = parts_of(*build_ods_bytes(edited))["content.xml"];
    // A1's box is the only one with a width, so the absence of the attribute shows that this box
    // is gone.
    EXPECT_FALSE(has(anew, "svg:width")) << anew;
    // That the note is shown is still written although the box is dropped: it is a fact of the
    // note and not of how the box is drawn.
    EXPECT_TRUE(has(anew, "<office:annotation office:display=\"true\"><dc:creator")) << anew;
    // An edit to A1's note leaves the box of B1 as it was.
    EXPECT_TRUE(has(anew, " svg:x=\"1cm\" svg:y=\"2cm\"><text:p>vuota"));
  }
  // A workbook made here writes its notes as before.
  XlsxWorkbook ours;
  // A workbook built from scratch, with no kept form anywhere. Its note comes out as a bare
  // annotation, as C1's did above.
  ours.sheets.emplace_back().name = "N";
  workbook::XlsxCellStyle noted;
  noted.note = "nota";
  XlsxCell c;
  c.raw = "1";
  c.style = workbook::XlsxStyleRef(noted);
  ours.sheets[0].cells.emplace("A1", c);
  EXPECT_TRUE(has(parts_of(*build_ods_bytes(ours))["content.xml"],
                  "<office:annotation><text:p>nota</text:p></office:annotation>"));
}

// A note box's graphic style that names a line-end marker and a dash of the
// styles part gets them back in our styles part, once each, and only those
// a kept style names: every name a save's style gives is defined in it.
TEST(OdsKept, ANoteBoxStylesMarkersAndDashesGoWithIt) {
  // The namespace declarations both parts need, kept in one place. The text ends in a space so
  // that another attribute can follow directly.
  constexpr std::string_view kDraw =
      "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
      "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
      "xmlns:svg=\"urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0\" "
      "xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "xmlns:draw=\"urn:oasis:names:tc:opendocument:xmlns:drawing:1.0\" ";
  // Definitions of the styles part that a graphic style can name: two markers, a dash and a fill
  // image, and a named style "Note" that uses one of the markers itself. One marker is named by
  // nothing, and the image links to a picture the package does not have.
  const std::string styles =
      "<?xml version=\"1.0\"?><office:document-styles " + std::string(kDraw) +
      "><office:styles>"
      "<draw:marker draw:name=\"Arrowheads_20_1\" draw:display-name=\"Arrowheads 1\" "
      "svg:viewBox=\"0 0 20 30\" svg:d=\"M10 0l-10 30h20z\"/>"
      "<draw:marker draw:name=\"Unused\" svg:viewBox=\"0 0 10 10\" svg:d=\"M0 0h10v10z\"/>"
      "<draw:stroke-dash draw:name=\"Fine_20_Dashed\" draw:style=\"rect\" draw:dots1=\"1\"/>"
      "<draw:fill-image draw:name=\"Linked\" xlink:href=\"Pictures/a.png\" xlink:type=\"simple\"/>"
      "<style:style style:name=\"Note\" style:family=\"graphic\"><style:graphic-properties "
      "draw:marker-end=\"Arrowheads_20_1\"/></style:style>"
      "</office:styles></office:document-styles>";
  // The box's style gr1 names the arrow marker for its start and the dash for its line. Its parent
  // "Note" names the same marker for its end, so the marker is reached by two ways and still has
  // to be written once.
  const std::string body =
      "<?xml version=\"1.0\"?><office:document-content " + std::string(kDraw) +
      "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
      "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
      "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>"
      "<style:style style:name=\"gr1\" style:family=\"graphic\" "
      "style:parent-style-name=\"Note\"><style:graphic-properties "
      "draw:marker-start=\"Arrowheads_20_1\" draw:marker-start-width=\"0.2cm\" "
      "draw:stroke=\"dash\" draw:stroke-dash=\"Fine_20_Dashed\" draw:fill=\"bitmap\" "
      "draw:fill-image-name=\"Linked\"/></style:style>"
      "</office:automatic-styles><office:body><office:spreadsheet><table:table "
      "table:name=\"Foglio1\"><table:table-row><table:table-cell office:value-type=\"float\" "
      "office:value=\"3\"><office:annotation draw:style-name=\"gr1\" svg:x=\"4cm\" "
      "svg:y=\"0.3cm\"><dc:creator>Ann</dc:creator><text:p>nota</text:p></office:annotation>"
      "<text:p>3</text:p></table:table-cell></table:table-row></table:table>"
      "</office:spreadsheet></office:body></office:document-content>";
  const std::string file = test_support::make_zip(
      {{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}, {"styles.xml", styles}});
  auto read = parse_ods_bytes(file, "m.ods");
  ASSERT_TRUE(read.has_value()) << read.error();
  auto saved = build_ods_bytes(*read);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  auto parts = parts_of(*saved);
  const std::string& out_styles = parts["styles.xml"];
  // Styles that name a marker may stand in either part while the definitions belong in the styles
  // part, so the names are searched in both.
  const std::string both = parts["content.xml"] + out_styles;
  // Checks first that the style came back with its marker's name; otherwise the definitions below
  // would have nothing to serve.
  ASSERT_TRUE(has(parts["content.xml"], "draw:marker-start=\"Arrowheads_20_1\"")) << both;
  // How many elements of a kind the styles part holds under a name (the
  // namespaces each uses declared on it).
  auto defined = [&](std::string_view element, const std::string& name) {
    size_t n = 0;
    // The space after the element's name keeps a longer name that starts alike from matching.
    const std::string open = "<" + std::string(element) + " ";
    for (size_t at = out_styles.find(open); at != std::string::npos;
         at = out_styles.find(open, at + 1)) {
      // Cuts the start tag out, up to its closing sign. The order of its attributes and the
      // namespaces declared among them then do not matter.
      const std::string tag = out_styles.substr(at, out_styles.find('>', at) - at);
      // The leading space and the closing quote make it this attribute with exactly this value. A
      // marker's "draw:display-name" is not taken for its name.
      if (has(tag, " draw:name=\"" + name + "\"")) ++n;
    }
    return n;
  };
  EXPECT_EQ(defined("draw:marker", "Arrowheads_20_1"), 1u) << out_styles;
  // The shape of the arrow is checked as well, since a marker with the right name and no path
  // would draw nothing.
  EXPECT_TRUE(has(out_styles, "svg:d=\"M10 0l-10 30h20z\"")) << out_styles;
  EXPECT_EQ(defined("draw:stroke-dash", "Fine_20_Dashed"), 1u) << out_styles;
  // The writer goes by the names in use. Copying all definitions of the file would bring this one
  // along.
  EXPECT_FALSE(has(out_styles, "Unused")) << out_styles;
  // A fill image that links to a picture the save does not carry stays out.
  EXPECT_FALSE(has(out_styles, "Pictures/a.png")) << out_styles;
  // Every marker and dash a style of the save names, the save defines.
  const struct {
    // An attribute that names a definition, and the sort of element that defines it. The two
    // marker attributes lead to the same element.
    const char* attribute;
    const char* element;
  } names[] = {{"draw:marker-start=\"", "draw:marker"},
               {"draw:marker-end=\"", "draw:marker"},
               {"draw:stroke-dash=\"", "draw:stroke-dash"}};
  for (const auto& n : names) {
    const std::string_view attribute = n.attribute;
    // Goes through every place in both parts where the attribute occurs, so the check also covers
    // styles the test does not list by name.
    for (size_t at = both.find(attribute); at != std::string::npos;
         at = both.find(attribute, at + 1)) {
      const size_t from = at + attribute.size();
      // The attribute's pattern includes its opening quote, so the name runs from the end of the
      // match to the next quote.
      const std::string name = both.substr(from, both.find('"', from) - from);
      EXPECT_EQ(defined(n.element, name), 1u) << n.attribute << name;
    }
  }
  // A second save writes the same parts.
  auto again = parse_ods_bytes(*saved, "m.ods");
  ASSERT_TRUE(again.has_value()) << again.error();
  // Nothing is added or lost in a second round: the definitions are found again from our own
  // parts.
  EXPECT_EQ(parts_of(*build_ods_bytes(*again))["styles.xml"], out_styles);
}

// Common number styles as another program writes them show the same text
// after our save and a read again, each written with the style as read.
TEST(OdsNumberStyles, CommonStylesShowTheSameAfterOurSave) {
  // A number style, a value with its type, and the text the file shows for it. All styles are
  // called N1, so one cell style can serve every case.
  struct Case {
    const char* style;  // one number style named "N1"
    const char* value;  // the cell's value attributes
    const char* shown;
  };
  // A date, a time, a percentage, a currency and a grouped number. The text has to agree with the
  // value under the style: 0.125 with two decimals is 12.50%, and 1234.5 grouped with the sign
  // after it is 1,234.50 €.
  const Case cases[] = {
      {"<number:date-style style:name=\"N1\"><number:day number:style=\"long\"/>"
       "<number:text>/</number:text><number:month number:style=\"long\"/>"
       "<number:text>/</number:text><number:year number:style=\"long\"/></number:date-style>",
       "office:value-type=\"date\" office:date-value=\"2026-03-14\"", "14/03/2026"},
      {"<number:time-style style:name=\"N1\"><number:hours number:style=\"long\"/>"
       "<number:text>:</number:text><number:minutes number:style=\"long\"/></number:time-style>",
       "office:value-type=\"time\" office:time-value=\"PT09H05M00S\"", "09:05"},
      {"<number:percentage-style style:name=\"N1\"><number:number number:decimal-places=\"2\" "
       "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\"/>"
       "<number:text>%</number:text></number:percentage-style>",
       "office:value-type=\"percentage\" office:value=\"0.125\"", "12.50%"},
      {"<number:currency-style style:name=\"N1\"><number:number number:decimal-places=\"2\" "
       "number:min-decimal-places=\"2\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
       "<number:text> </number:text><number:currency-symbol number:language=\"it\" "
       "number:country=\"IT\">\u20AC</number:currency-symbol></number:currency-style>",
       "office:value-type=\"currency\" office:currency=\"EUR\" office:value=\"1234.5\"",
       "1,234.50 \u20AC"},
      {"<number:number-style style:name=\"N1\"><number:number number:decimal-places=\"0\" "
       "number:min-decimal-places=\"0\" number:min-integer-digits=\"1\" number:grouping=\"true\"/>"
       "</number:number-style>",
       "office:value-type=\"float\" office:value=\"1234567\"", "1,234,567"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    // The case's style goes in first and the cell style ce1 after it, which names N1; the cell
    // then carries ce1 and the case's own value attributes.
    const std::string body =
        "<?xml version=\"1.0\"?><office:document-content "
        "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:style=\"urn:oasis:names:tc:opendocument:xmlns:style:1.0\" "
        "xmlns:number=\"urn:oasis:names:tc:opendocument:xmlns:datastyle:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\"><office:automatic-styles>" +
        std::string(c.style) +
        "<style:style style:name=\"ce1\" style:family=\"table-cell\" "
        "style:data-style-name=\"N1\"/></office:automatic-styles><office:body><office:spreadsheet>"
        "<table:table table:name=\"S\"><table:table-row><table:table-cell "
        "table:style-name=\"ce1\" " +
        c.value + "><text:p>" + c.shown +
        "</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet>"
        "</office:body></office:document-content>";
    const std::string file =
        test_support::make_zip({{"mimetype", std::string(kOdsMimeType)}, {"content.xml", body}});
    auto read = parse_ods_bytes(file, "n.ods");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(at(read->sheets[0], "A1")->display, c.shown);
    auto bytes = build_ods_bytes(*read);
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    const std::string content = parts_of(*bytes)["content.xml"];
    // The style is searched for in full, so its element, its attributes and their order have to be
    // those of the file.
    EXPECT_TRUE(has(content, c.style)) << content;
    auto back = parse_ods_bytes(*bytes, "n.ods");
    ASSERT_TRUE(back.has_value()) << back.error();
    // The second read starts from our own package, so both the value and its style have to have
    // survived for the text to be the same.
    EXPECT_EQ(at(back->sheets[0], "A1")->display, c.shown);
    // The text is also written into the cell's paragraph, which programs that do not format the
    // value themselves can show.
    EXPECT_TRUE(has(content, std::string("<text:p>") + c.shown + "</text:p>")) << content;
  }
}

// Grouped rows cross between the formats: the ODS writer writes an XLSX's
// outline levels as nested row groups (collapsed where all their rows are
// hidden), the ODS reader reads nested groups as levels, and the XLSX writer
// writes those back.
TEST(OdsKept, GroupedRowsCrossAsNestedRowGroups) {
  // Starts from levels as an XLSX gives them, one number for each row, and follows them into
  // nested elements and back.
  XlsxWorkbook wb;
  wb.sheets.emplace_back();
  XlsxSheet& sheet = wb.sheets[0];
  sheet.id = "sheet-1";
  sheet.name = "Conti";
  sheet.rows = 10;
  sheet.cols = 2;
  for (int r = 1; r <= 8; ++r) sheet.cells["A" + std::to_string(r)].raw = std::to_string(r);
  // Row and level: 2 to 5 form a group of the first level, in which 3 and 4 form one of the
  // second, and 7 is a group by itself because row 6 between them has no level. That makes three
  // groups.
  sheet.row_outline_levels = {{2, 1}, {3, 2}, {4, 2}, {5, 1}, {7, 1}};
  // These are exactly the rows of the inner group, which makes it collapsed; the outer group still
  // has rows 2 and 5 showing.
  sheet.hidden_rows = {3, 4};
  auto bytes = build_ods_bytes(wb);
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  const std::string content = parts_of(*bytes)["content.xml"];
  // The two open groups are 2 to 5 and 7; the pattern includes the closing sign, so the collapsed
  // one, which has an attribute, is counted on its own below.
  EXPECT_EQ(count(content, "<table:table-row-group>"), 2u) << content;
  EXPECT_EQ(count(content, "<table:table-row-group table:display=\"false\">"), 1u) << content;
  // Three starts need three ends, or the content would not be well formed.
  EXPECT_EQ(count(content, "</table:table-row-group>"), 3u);
  auto back = parse_ods_bytes(*bytes, "g.ods");
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(back->sheets[0].row_outline_levels, sheet.row_outline_levels);
  // The hidden rows must come back as 3 and 4 alone: collapsing the inner group may not hide any
  // others.
  EXPECT_EQ(back->sheets[0].hidden_rows, sheet.hidden_rows);
  // Saved again, the groups are the kept ones, the same.
  auto again = build_ods_bytes(*back);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(parts_of(*again)["content.xml"], content);
  // Their levels edited, the groups are written as the levels say.
  XlsxWorkbook edited = *back;
  // Replaces all levels with a single one on row 6, which had none before. The groups kept from
  // the file no longer agree with the model and must not be written.
  edited.sheets[0].row_outline_levels = {{6, 1}};
  const std::string flat = parts_of(*build_ods_bytes(edited))["content.xml"];
  // The pattern is open at its end, so it would count a collapsed group left over from before as
  // well.
  EXPECT_EQ(count(flat, "<table:table-row-group"), 1u) << flat;
  auto flat_back = parse_ods_bytes(*build_ods_bytes(edited), "g.ods");
  ASSERT_TRUE(flat_back.has_value());
  // The edited levels have to be the whole result: a level surviving from the kept groups would
  // appear here as another entry.
  EXPECT_EQ(flat_back->sheets[0].row_outline_levels, (workbook::XlsxSizeMap{{6, 1}}));
}

}  // namespace
}  // namespace tavro::odf
