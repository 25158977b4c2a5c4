// What a spreadsheet says beyond cells and bold: the number styles' codes,
// fills and colours of cell styles, hidden and protected sheets, tab colours,
// page setup and print ranges, and errors held as values, read from an ODS
// and written back.
#include <gtest/gtest.h>

#include <string>

#include "core/calc/calc.h"
#include "core/odf/odf.h"

namespace tavro::odf {
namespace {

using workbook::XlsxCell;
using workbook::XlsxPrintSetup;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

std::string content(std::string_view styles, std::string_view tables) {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"t\" xmlns:text=\"x\"><office:automatic-styles>" +
         std::string(styles) + "</office:automatic-styles><office:body><office:spreadsheet>" +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

const XlsxCell* at(const XlsxSheet& s, std::string_view ref) {
  auto it = s.cells.find(ref);
  return it == s.cells.end() ? nullptr : &it->second;
}

XlsxWorkbook read_back(const XlsxWorkbook& wb) {
  auto bytes = build_ods_bytes(wb);
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  if (!bytes) return {};
  auto back = parse_ods_bytes(*bytes, "k.ods");
  EXPECT_TRUE(back.has_value()) << back.error();
  return back ? std::move(*back) : XlsxWorkbook{};
}

// Number styles as another program writes them come in as their codes, and
// a code written here comes back as the same code.
TEST(OdsNumberStyles, CodesReadAndWrittenBack) {
  auto read = parse_ods_content_xml(content(
      "<number:number-style style:name=\"N5\"><number:scientific-number "
      "number:decimal-places=\"2\" "
      "number:min-integer-digits=\"1\" number:min-exponent-digits=\"2\"/></number:number-style>"
      "<number:date-style style:name=\"N6\"><number:day number:style=\"long\"/>"
      "<number:text>/</number:text><number:month "
      "number:style=\"long\"/><number:text>/</number:text>"
      "<number:year number:style=\"long\"/></number:date-style>"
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
      "</table:table-row></table:table>"));
  ASSERT_TRUE(read.has_value()) << read.error();
  const XlsxSheet& s = read->sheets[0];
  ASSERT_NE(at(s, "A1"), nullptr);
  EXPECT_EQ(at(s, "A1")->style->format, "number");
  EXPECT_EQ(at(s, "A1")->style->format_code, "0.00E+00");
  ASSERT_NE(at(s, "B1"), nullptr);
  EXPECT_EQ(at(s, "B1")->style->format, "date");
  EXPECT_EQ(at(s, "B1")->style->format_code, "dd/mm/yyyy");
  EXPECT_EQ(at(s, "B1")->style->bg, "#FFFF00");
  EXPECT_EQ(at(s, "B1")->style->fg, "#C9211E");
  EXPECT_TRUE(at(s, "B1")->style->italic);

  const char* codes[] = {
      "0.00E+00",  "#,##0.000",           "0%",    "0.0%",    "dd/mm/yyyy", "hh:mm", "#,##0;-#,##0",
      "[Red]0.00", "yyyy-mm-dd hh:mm:ss", "# ?/?", "# ??/??", "0 ?/4"};
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "Codici";
  for (size_t i = 0; i < std::size(codes); ++i) {
    XlsxCell& cell = sheet.cells["A" + std::to_string(i + 1)];
    cell.raw = "45306.5";
    auto& style = cell.style.edit();
    style.format = calc::format_code_kind(codes[i]);
    style.format_code = codes[i];
    style.bold = i % 2 == 1;
  }
  wb.sheets = {sheet};
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), 1u);
  for (size_t i = 0; i < std::size(codes); ++i) {
    const XlsxCell* cell = at(back.sheets[0], "A" + std::to_string(i + 1));
    ASSERT_NE(cell, nullptr) << codes[i];
    EXPECT_EQ(cell->style->format_code, codes[i]);
    EXPECT_EQ(cell->style->format, calc::format_code_kind(codes[i])) << codes[i];
    EXPECT_EQ(cell->style->bold, i % 2 == 1) << codes[i];
  }
}

// Workbooks made here hold no codes: their number styles read back as the
// format kinds alone.
TEST(OdsNumberStyles, OurOwnKindsReadBackWithoutCodes) {
  XlsxWorkbook wb;
  XlsxSheet sheet;
  sheet.name = "S";
  const char* kinds[] = {"number", "percent", "currency", "date", "time", "datetime"};
  for (size_t i = 0; i < std::size(kinds); ++i) {
    XlsxCell& cell = sheet.cells["A" + std::to_string(i + 1)];
    cell.raw = "0.5";
    cell.style.edit().format = kinds[i];
  }
  wb.sheets = {sheet};
  const XlsxWorkbook back = read_back(wb);
  for (size_t i = 0; i < std::size(kinds); ++i) {
    const XlsxCell* cell = at(back.sheets[0], "A" + std::to_string(i + 1));
    ASSERT_NE(cell, nullptr) << kinds[i];
    EXPECT_EQ(cell->style->format, kinds[i]);
    EXPECT_FALSE(cell->style->format_code.has_value()) << kinds[i];
  }
}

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
    "<style:footer><text:p><text:sheet-name>???</text:sheet-name></text:p></style:footer>"
    "</style:master-page></office:master-styles></office:document-styles>";

// The sheet's table style, its protection and print ranges, and the page
// style it names.
TEST(OdsSheets, HiddenProtectedColouredAndPrintedAsTheFileSays) {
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
  ASSERT_TRUE(read.has_value()) << read.error();
  ASSERT_EQ(read->sheets.size(), 2u);
  const XlsxSheet& s = read->sheets[0];
  EXPECT_EQ(s.hidden, true);
  EXPECT_EQ(s.protection, true);
  EXPECT_EQ(s.tab_color, "#00B050");
  ASSERT_TRUE(s.print.has_value());
  EXPECT_EQ(s.print->orientation, "landscape");
  EXPECT_EQ(s.print->paper, "A4");
  EXPECT_EQ(s.print->fit_width, 1u);
  EXPECT_EQ(s.print->fit_height, 0u);
  EXPECT_EQ(s.print->print_area, "A1:C9");
  EXPECT_EQ(s.print->header, "&LConti && C.&RPagina &P");
  EXPECT_EQ(s.print->footer, "&C&A");
  // A sheet without a table style shows; several print ranges are not one area.
  const XlsxSheet& other = read->sheets[1];
  EXPECT_FALSE(other.hidden.has_value());
  EXPECT_FALSE(other.print.has_value());
}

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
  EXPECT_NE(xml.find("<table:table table:name=\"Visibile\">"), std::string::npos);
  const XlsxWorkbook back = read_back(wb);
  ASSERT_EQ(back.sheets.size(), 2u);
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
  EXPECT_EQ(at(s, "A1")->raw, "#N/A");
  ASSERT_NE(at(s, "B1"), nullptr);
  EXPECT_EQ(at(s, "B1")->raw, "'#N/A");

  XlsxWorkbook wb;
  wb.sheets = {s};
  const std::string xml = build_ods_content_xml(wb);
  EXPECT_NE(xml.find(R"(office:value-type="string" calcext:value-type="error"><text:p>#N/A)"),
            std::string::npos);
  const XlsxWorkbook back = read_back(wb);
  EXPECT_EQ(at(back.sheets[0], "A1")->raw, "#N/A");
  EXPECT_EQ(at(back.sheets[0], "B1")->raw, "'#N/A");
}

}  // namespace
}  // namespace tavro::odf
