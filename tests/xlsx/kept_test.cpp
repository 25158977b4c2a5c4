// What a worksheet holds beyond the model is kept as the file wrote it and
// written back while the sheet's fields still say what it says; the fields
// that both formats hold (hidden sheets, rows and columns, protection, tab
// colour, page setup, header and footer, print area) are read into the model
// and written in this writer's form once the user changes them. Charts of
// other programs come back whole until their record is edited.
#include <gtest/gtest.h>

#include <functional>

#include "core/util/kept_form.h"
#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "package_parts.h"

namespace tavro::xlsx {
namespace {

using test_parts::parts_of;
using workbook::XlsxPrintSetup;
using workbook::XlsxWorkbook;

std::string package(const std::vector<std::pair<std::string, std::string>>& entries) {
  zip::Writer zip;
  for (const auto& [name, text] : entries) EXPECT_TRUE(zip.add(name, text));
  return zip.finish().value_or("");
}

// A workbook of one sheet, Conti, of the given part.
std::string one_sheet_package(const std::string& sheet) {
  return package({{"xl/workbook.xml",
                   R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
                  {"xl/worksheets/sheet1.xml", sheet}});
}

constexpr std::string_view kWorkbook =
    R"(<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheets><sheet name="Conti" sheetId="1" r:id="rId1"/>)"
    R"(<sheet name="Segreto" sheetId="2" state="hidden" r:id="rId2"/>)"
    R"(<sheet name="Ancora" sheetId="3" state="veryHidden" r:id="rId3"/></sheets>)"
    R"(<definedNames><definedName name="_xlnm.Print_Area" localSheetId="0">Conti!$A$1:$C$9</definedName>)"
    R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">Conti!$1:$1</definedName>)"
    R"(<definedName name="Tasso">Conti!$B$1</definedName></definedNames></workbook>)";
constexpr std::string_view kWorkbookRels =
    R"(<Relationships><Relationship Id="rId1" Type="x/worksheet" Target="worksheets/sheet1.xml"/>)"
    R"(<Relationship Id="rId2" Type="x/worksheet" Target="worksheets/sheet2.xml"/>)"
    R"(<Relationship Id="rId3" Type="x/worksheet" Target="worksheets/sheet3.xml"/></Relationships>)";
// A sheet as another program writes one: its namespaces, properties, view,
// columns, rows, protection, hyperlinks, margins, page setup, header and
// footer, and the drawing of its comments.
constexpr std::string_view kSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships" )"
    R"(xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006" mc:Ignorable="x14ac" )"
    R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac">)"
    R"(<sheetPr codeName="Foglio1"><tabColor rgb="FF00B050"/><pageSetUpPr fitToPage="1"/></sheetPr>)"
    R"(<dimension ref="A1:E15"/>)"
    R"(<sheetViews><sheetView tabSelected="1" zoomScale="120" workbookViewId="0"/></sheetViews>)"
    R"(<sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>)"
    R"(<cols><col min="2" max="2" width="20" customWidth="1"/><col min="4" max="5" width="9" hidden="1"/></cols>)"
    R"(<sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>sito</t></is></c></row>)"
    R"(<row r="3" hidden="1" spans="1:1"><c r="A3"><v>3</v></c></row>)"
    R"(<row r="7" hidden="1"/></sheetData>)"
    R"(<sheetProtection algorithmName="SHA-512" hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000" sheet="1"/>)"
    R"(<hyperlinks><hyperlink ref="A1" r:id="rId5"/></hyperlinks>)"
    R"(<pageMargins left="0.7" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"
    R"(<pageSetup paperSize="8" orientation="landscape" fitToWidth="1" fitToHeight="0" r:id="rId6"/>)"
    R"(<headerFooter differentFirst="1"><oddHeader>&amp;LConti&amp;R&amp;D</oddHeader><oddFooter>&amp;CPagina &amp;P di &amp;N</oddFooter><firstHeader>&amp;CPrima</firstHeader></headerFooter>)"
    R"(<legacyDrawing r:id="rId7"/></worksheet>)";
constexpr std::string_view kSheetRels =
    R"(<Relationships><Relationship Id="rId5" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.com/" TargetMode="External"/>)"
    R"(<Relationship Id="rId6" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/printerSettings" Target="../printerSettings/printerSettings1.bin"/>)"
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing" Target="../drawings/vmlDrawing1.vml"/>)"
    R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="../comments1.xml"/></Relationships>)";

std::string foreign_package() {
  return package({{"xl/workbook.xml", std::string(kWorkbook)},
                  {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
                  {"xl/worksheets/sheet1.xml", std::string(kSheet)},
                  {"xl/worksheets/_rels/sheet1.xml.rels", std::string(kSheetRels)},
                  {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
                  {"xl/worksheets/sheet3.xml", "<worksheet><sheetData/></worksheet>"},
                  {"xl/printerSettings/printerSettings1.bin", "\x01\x02"},
                  {"xl/drawings/vmlDrawing1.vml", "<xml/>"},
                  {"xl/comments1.xml", "<comments/>"}});
}

TEST(KeptSheet, FieldsBothFormatsHoldAreRead) {
  auto wb = parse_xlsx_bytes(foreign_package(), "k.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const auto& s = wb->sheets.at(0);
  EXPECT_EQ(s.tab_color, "#00B050");
  EXPECT_EQ(s.protection, true);
  EXPECT_EQ(s.hidden_rows, (std::vector<uint64_t>{3, 7}));
  EXPECT_EQ(s.hidden_cols, (std::vector<uint64_t>{3, 4}));
  ASSERT_TRUE(s.print);
  XlsxPrintSetup want;
  want.orientation = "landscape";
  want.paper = "A3";
  want.fit_width = 1;
  want.fit_height = 0;
  want.print_area = "A1:C9";
  want.header = "&LConti&R&D";
  want.footer = "&CPagina &P di &N";
  want.margins = workbook::XlsxPageMargins{0.7, 0.7, 0.75, 0.75, 0.3, 0.3};
  want.title_rows = "1:1";
  EXPECT_EQ(*s.print, want);
  ASSERT_EQ(s.hyperlinks.size(), 1u);
  EXPECT_EQ(s.hyperlinks[0].ref, "A1");
  EXPECT_EQ(s.hyperlinks[0].target, "https://example.com/");
  EXPECT_EQ(s.hidden, std::nullopt);
  EXPECT_EQ(wb->sheets.at(1).hidden, true);
  EXPECT_EQ(wb->sheets.at(2).hidden, true);
  // The user's own names stay the workbook's; built-in ones are the sheet's.
  EXPECT_EQ(wb->named_ranges.size(), 1u);
  // What the carried parts need comes along: the printer's settings and the
  // drawing of the comments.
  EXPECT_EQ(wb->passthrough_parts.count("xl/printerSettings/printerSettings1.bin"), 1u);
  EXPECT_EQ(wb->passthrough_parts.count("xl/drawings/vmlDrawing1.vml"), 1u);
}

TEST(KeptSheet, WrittenBackAsTheFileWroteIt) {
  auto wb = parse_xlsx_bytes(foreign_package(), "k.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto parts = parts_of(*wb);
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  for (
      std::string_view piece :
      {R"(<sheetPr codeName="Foglio1"><tabColor rgb="FF00B050"/><pageSetUpPr fitToPage="1"/></sheetPr>)",
       R"(<sheetViews><sheetView tabSelected="1" zoomScale="120" workbookViewId="0"/></sheetViews>)",
       R"(<sheetFormatPr defaultRowHeight="15" x14ac:dyDescent="0.25"/>)",
       R"(<cols><col min="2" max="2" width="20" customWidth="1"/><col min="4" max="5" width="9" hidden="1"/></cols>)",
       R"(<sheetProtection algorithmName="SHA-512" hashValue="aGFzaA==" saltValue="c2FsdA==" spinCount="100000" sheet="1"/>)",
       R"(<hyperlinks><hyperlink ref="A1" r:id="rId5"/></hyperlinks>)",
       R"(<pageSetup paperSize="8" orientation="landscape" fitToWidth="1" fitToHeight="0" r:id="rId6"/>)",
       R"(<firstHeader>&amp;CPrima</firstHeader></headerFooter>)",
       R"(<legacyDrawing r:id="rId7"/>)", R"(<row r="3" hidden="1">)", R"(<row r="7" hidden="1"/>)",
       R"(xmlns:x14ac="http://schemas.microsoft.com/office/spreadsheetml/2009/9/ac" mc:Ignorable="tv x14ac">)"}) {
    EXPECT_NE(sheet.find(piece), std::string::npos) << piece << "\n" << sheet;
  }
  // The order the format fixes: protection after the cells, margins before
  // the page setup, the comments' drawing last.
  EXPECT_LT(sheet.find("</sheetData>"), sheet.find("<sheetProtection"));
  EXPECT_LT(sheet.find("<hyperlinks>"), sheet.find("<pageMargins"));
  EXPECT_LT(sheet.find("<headerFooter"), sheet.find("<legacyDrawing"));
  EXPECT_EQ(sheet.find("<dimension"), std::string::npos);  // recomputed by readers
  const std::string& rels = parts["xl/worksheets/_rels/sheet1.xml.rels"];
  for (std::string_view id : {"rId5", "rId6", "rId7", "rId8"}) {
    EXPECT_NE(rels.find("Id=\"" + std::string(id) + "\""), std::string::npos) << rels;
  }
  EXPECT_EQ(parts.count("xl/printerSettings/printerSettings1.bin"), 1u);
  EXPECT_EQ(parts.count("xl/drawings/vmlDrawing1.vml"), 1u);
  const std::string& book = parts["xl/workbook.xml"];
  EXPECT_NE(book.find(R"(<sheet name="Segreto" sheetId="2" state="hidden")"), std::string::npos);
  EXPECT_NE(book.find(R"(<sheet name="Ancora" sheetId="3" state="veryHidden")"), std::string::npos);
  EXPECT_NE(
      book.find(
          R"(<definedName name="_xlnm.Print_Area" localSheetId="0">Conti!$A$1:$C$9</definedName>)"),
      std::string::npos)
      << book;
  EXPECT_NE(
      book.find(
          R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">Conti!$1:$1</definedName>)"),
      std::string::npos);
  // Read again, the model is the same.
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "k.xlsx");
  ASSERT_TRUE(back);
  for (size_t i = 0; i < wb->sheets.size(); ++i) {
    EXPECT_EQ(back->sheets[i].print, wb->sheets[i].print) << i;
    EXPECT_EQ(back->sheets[i].kept, wb->sheets[i].kept) << i;
    EXPECT_EQ(back->sheets[i].hidden_rows, wb->sheets[i].hidden_rows) << i;
    EXPECT_EQ(back->sheets[i].hidden, wb->sheets[i].hidden) << i;
  }
}

TEST(KeptSheet, FieldsChangedAreWrittenOurWay) {
  auto wb = parse_xlsx_bytes(foreign_package(), "k.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto& s = wb->sheets.at(0);
  s.tab_color = "#FF0000";
  s.print->orientation = "portrait";
  s.print->fit_width.reset();
  s.print->fit_height.reset();
  s.print->footer = "&CFine";
  s.protection.reset();
  s.freeze_rows = 1;
  s.hidden_cols = {4};
  s.hidden_rows = {2};
  wb->sheets.at(1).hidden.reset();
  const std::string sheet = parts_of(*wb)["xl/worksheets/sheet1.xml"];
  for (
      std::string_view piece :
      {R"(<sheetPr><tabColor rgb="FFFF0000"/></sheetPr>)", R"(state="frozen")",
       R"(<col min="2" max="2" width="20.00" customWidth="1"/>)",
       // D and E keep the width of the range they were in.
       R"(<col min="4" max="4" width="9.07" customWidth="1"/>)",
       R"(<col min="5" max="5" width="9.07" customWidth="1" hidden="1"/>)",
       R"(<pageSetup paperSize="8" orientation="portrait"/>)",
       R"(<headerFooter><oddHeader>&amp;LConti&amp;R&amp;D</oddHeader><oddFooter>&amp;CFine</oddFooter></headerFooter>)",
       R"(<row r="2" hidden="1"/>)", R"(<pageMargins left="0.7")", R"(<hyperlinks>)"}) {
    EXPECT_NE(sheet.find(piece), std::string::npos) << piece << "\n" << sheet;
  }
  for (std::string_view gone :
       {"codeName", "sheetProtection", "zoomScale", "firstHeader", R"(<row r="3" hidden)"}) {
    EXPECT_EQ(sheet.find(gone), std::string::npos) << gone;
  }
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "k.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].tab_color, "#FF0000");
  EXPECT_EQ(back->sheets[0].print, s.print);
  EXPECT_EQ(back->sheets[0].protection, std::nullopt);
  EXPECT_EQ(back->sheets[0].hidden_cols, (std::vector<uint64_t>{4}));
  EXPECT_EQ(back->sheets[1].hidden, std::nullopt);
}

// The print area's name keeps the file's spelling (some readers take only
// theirs) while neither the area nor the sheet's name changed.
TEST(KeptSheet, PrintAreaKeepsItsSpellingUntilChanged) {
  struct Case {
    const char* what;
    const char* area;        // the new print area, or null
    const char* sheet_name;  // the sheet's new name, or null
    const char* written;     // the name's text in the workbook we write
  };
  const Case cases[] = {
      {"untouched", nullptr, nullptr, "&apos;Conti&apos;!$A1:C$9"},
      {"area changed", "A1:B4", nullptr, "&apos;Conti&apos;!$A$1:$B$4"},
      {"sheet renamed", nullptr, "Conto", "&apos;Conto&apos;!$A$1:$C$9"},
  };
  std::string book(kWorkbook);
  const std::string ours = "Conti!$A$1:$C$9";
  book.replace(book.find(ours), ours.size(), "&apos;Conti&apos;!$A1:C$9");
  const std::string bytes =
      package({{"xl/workbook.xml", book},
               {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
               {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/></worksheet>"},
               {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
               {"xl/worksheets/sheet3.xml", "<worksheet><sheetData/></worksheet>"}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto wb = parse_xlsx_bytes(bytes, "k.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_TRUE(wb->sheets[0].print);
    EXPECT_EQ(wb->sheets[0].print->print_area, "A1:C9");
    if (c.area) wb->sheets[0].print->print_area = c.area;
    if (c.sheet_name) wb->sheets[0].name = c.sheet_name;
    const std::string written = parts_of(*wb)["xl/workbook.xml"];
    EXPECT_NE(
        written.find(std::string(R"(<definedName name="_xlnm.Print_Area" localSheetId="0">)") +
                     c.written + "</definedName>"),
        std::string::npos)
        << written;
    auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "k.xlsx");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sheets[0].print->print_area, wb->sheets[0].print->print_area);
  }
}

TEST(KeptSheet, OurOwnSheetsKeepNothing) {
  XlsxWorkbook wb;
  wb.title = "ours.xlsx";
  workbook::XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Nostro";
  s.cells["A1"].raw = "1";
  s.cells["A5"].raw = "5";
  s.hidden_rows = {3, 5};
  s.hidden_cols = {1};
  s.col_widths = {{1, 120}};
  s.row_heights = {{1, 30}, {5, 18}};
  s.protection = true;
  s.tab_color = "#123456";
  s.freeze_rows = 1;
  XlsxPrintSetup print;
  print.orientation = "landscape";
  print.paper = "Letter";
  print.scale = 80;
  print.fit_width = 1;
  print.fit_height = 0;
  print.print_area = "A1:B5";
  print.header = "&C&A";
  print.margins = workbook::XlsxPageMargins{0.5, 0.6, 1.2, 0.9, 0.4, 0.35};
  print.title_rows = "1:2";
  print.title_cols = "A:A";
  s.print = print;
  s.hyperlinks = {
      {"A1", "https://example.com/a?b=1&c=2", std::nullopt, "uno", "Vai"},
      {"A5", std::nullopt, "Nascosto!B2", std::nullopt, std::nullopt},
      {"B1:B3", "https://example.com/a?b=1&c=2", std::nullopt, std::nullopt, std::nullopt}};
  s.cells["A5"].style.edit().rotation = -30;
  workbook::XlsxSheet hidden;
  hidden.id = "sheet-2";
  hidden.name = "Nascosto";
  hidden.hidden = true;
  wb.sheets = {s, hidden};
  auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "ours.xlsx");
  ASSERT_TRUE(back);
  const auto& r = back->sheets.at(0);
  EXPECT_EQ(r.kept, std::nullopt);
  EXPECT_EQ(r.hidden_rows, s.hidden_rows);
  EXPECT_EQ(r.hidden_cols, s.hidden_cols);
  EXPECT_EQ(r.col_widths, s.col_widths);
  EXPECT_EQ(r.row_heights, s.row_heights);
  EXPECT_EQ(r.protection, true);
  EXPECT_EQ(r.tab_color, "#123456");
  EXPECT_EQ(r.print, s.print);
  EXPECT_EQ(r.hyperlinks, s.hyperlinks);
  EXPECT_EQ(r.cells.find("A5")->second.style->rotation, -30);
  EXPECT_EQ(back->sheets.at(1).hidden, true);
  EXPECT_EQ(back->kept, std::nullopt);
}

// Rows keep the heights the file wrote them with while those still round to
// the model's sizes, and say again whether the content may change them; a
// range of columns gives its width to each of them, up to 256 of a longer one.
TEST(KeptSheet, RowHeightsAndColumnRangesAsWritten) {
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<cols><col min="2" max="4" width="20" customWidth="1"/><col min="6" max="16384" width="9"/></cols>)"
      R"(<sheetData><row r="1" ht="12.8" customHeight="false"><c r="A1"><v>1</v></c></row>)"
      R"(<row r="2" ht="12.8" customHeight="false"><c r="A2"><v>2</v></c></row>)"
      R"(<row r="3" ht="20" customHeight="1"><c r="A3"><v>3</v></c></row>)"
      R"(<row r="4" ht="15.75" customHeight="1"><c r="A4"><v>4</v></c></row>)"
      R"(<row r="5" ht="13.2"><c r="A5"><v>5</v></c></row></sheetData></worksheet>)";
  auto wb = parse_xlsx_bytes(one_sheet_package(sheet), "h.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  workbook::XlsxSheet& s = wb->sheets.at(0);
  EXPECT_EQ(s.row_heights, (workbook::XlsxSizeMap{{1, 13}, {2, 13}, {3, 20}, {4, 16}, {5, 13}}));
  EXPECT_EQ(s.col_widths.at(1), 150u);
  EXPECT_EQ(s.col_widths.at(3), 150u);
  EXPECT_EQ(s.col_widths.count(4), 0u);
  EXPECT_EQ(s.col_widths.at(5), 68u);
  EXPECT_EQ(s.col_widths.rbegin()->first, 5u + 255u);

  auto rows_of = [](const std::string& xml) {
    std::vector<std::string> out;
    for (size_t at = xml.find("<row "); at != std::string::npos; at = xml.find("<row ", at + 1))
      out.push_back(xml.substr(at, xml.find('>', at) - at));
    return out;
  };
  auto parts = parts_of(*wb);
  EXPECT_EQ(rows_of(parts["xl/worksheets/sheet1.xml"]),
            (std::vector<std::string>{R"(<row r="1" ht="12.8")", R"(<row r="2" ht="12.8")",
                                      R"(<row r="3" ht="20" customHeight="1")",
                                      R"(<row r="4" ht="15.75" customHeight="1")",
                                      R"(<row r="5" ht="12.8")"}));

  // A row's height set anew takes the kept one of its size, or ours; a kept
  // height that is no plain number, or rounds elsewhere, is not written.
  s.row_heights[5] = 22;
  s.kept->xml["row-height:16"] = "15.75\"/><x";
  s.kept->xml["row-height:20"] = "25";
  EXPECT_EQ(rows_of(parts_of(*wb)["xl/worksheets/sheet1.xml"]),
            (std::vector<std::string>{R"(<row r="1" ht="12.8")", R"(<row r="2" ht="12.8")",
                                      R"(<row r="3" ht="20" customHeight="1")",
                                      R"(<row r="4" ht="16" customHeight="1")",
                                      R"(<row r="5" ht="22" customHeight="1")"}));
}

// A sheet's links: to pages through the sheet's relationships, to places in
// the workbook by their location, each with the text it shows and its tip;
// written back as the file wrote them while they are the same links, and in
// our form, with relationships of ours, once they changed.
TEST(KeptLinks, ReadWrittenBackAndChanged) {
  std::string sheet(kSheet);
  const std::string file_links =
      R"(<hyperlinks><hyperlink ref="A1" r:id="rId5" tooltip="Il sito" display="sito"/>)"
      R"(<hyperlink ref="B2:B3" location="'Segreto'!A1" display="dentro"/></hyperlinks>)";
  const std::string old_links = R"(<hyperlinks><hyperlink ref="A1" r:id="rId5"/></hyperlinks>)";
  sheet.replace(sheet.find(old_links), old_links.size(), file_links);
  const std::string bytes =
      package({{"xl/workbook.xml", std::string(kWorkbook)},
               {"xl/_rels/workbook.xml.rels", std::string(kWorkbookRels)},
               {"xl/worksheets/sheet1.xml", sheet},
               {"xl/worksheets/_rels/sheet1.xml.rels", std::string(kSheetRels)},
               {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"},
               {"xl/worksheets/sheet3.xml", "<worksheet><sheetData/></worksheet>"}});
  const std::vector<workbook::XlsxHyperlink> read_links = {
      {"A1", "https://example.com/", std::nullopt, "sito", "Il sito"},
      {"B2:B3", std::nullopt, "'Segreto'!A1", "dentro", std::nullopt}};
  struct Case {
    const char* what;
    std::function<void(std::vector<workbook::XlsxHyperlink>&)> edit;
    std::vector<std::string> written;  // in the sheet and its relationships
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"untouched", [](auto&) {}, {file_links, R"(Id="rId5")"}, {"rIdLink"}},
      {"a target changed",
       [](auto& links) { links[0].target = "https://example.org/"; },
       {R"(<hyperlink ref="A1" r:id="rIdLink1" tooltip="Il sito" display="sito"/>)",
        R"(<hyperlink ref="B2:B3" location="&apos;Segreto&apos;!A1" display="dentro"/>)",
        R"(Id="rIdLink1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink" Target="https://example.org/" TargetMode="External")",
        R"(Id="rId6")", R"(Id="rId7")"},
       {R"(Id="rId5")", "https://example.com/"}},
      {"all taken away",
       [](auto& links) { links.clear(); },
       {R"(Id="rId7")"},
       {"<hyperlinks", R"(Id="rId5")"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto wb = parse_xlsx_bytes(bytes, "k.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    EXPECT_EQ(wb->sheets[0].hyperlinks, read_links);
    c.edit(wb->sheets[0].hyperlinks);
    auto parts = parts_of(*wb);
    const std::string written =
        parts["xl/worksheets/sheet1.xml"] + parts["xl/worksheets/_rels/sheet1.xml.rels"];
    for (const auto& piece : c.written) EXPECT_NE(written.find(piece), std::string::npos) << piece;
    for (const auto& piece : c.gone) EXPECT_EQ(written.find(piece), std::string::npos) << piece;
    auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "k.xlsx");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sheets[0].hyperlinks, wb->sheets[0].hyperlinks);
  }
}

// Margins and print titles are the sheet's fields: written back as the file
// wrote them while they hold, in our form once changed.
TEST(KeptSheet, MarginsAndPrintTitlesFollowTheirFields) {
  auto wb = parse_xlsx_bytes(foreign_package(), "k.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto& print = *wb->sheets[0].print;
  print.margins->left = 1.25;
  print.title_rows = "2:3";
  print.title_cols = "B:C";
  auto parts = parts_of(*wb);
  EXPECT_NE(
      parts["xl/worksheets/sheet1.xml"].find(
          R"(<pageMargins left="1.25" right="0.7" top="0.75" bottom="0.75" header="0.3" footer="0.3"/>)"),
      std::string::npos);
  EXPECT_NE(
      parts["xl/workbook.xml"].find(
          R"(<definedName name="_xlnm.Print_Titles" localSheetId="0">&apos;Conti&apos;!$B:$C,&apos;Conti&apos;!$2:$3</definedName>)"),
      std::string::npos)
      << parts["xl/workbook.xml"];
  EXPECT_EQ(parts["xl/workbook.xml"].find("Conti!$1:$1"), std::string::npos);
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "k.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].print, wb->sheets[0].print);
}

// A sheet's first page number counts where the file says to use it; without
// that its pages go on from the sheet before's. The page setup keeps its
// spelling until the number changes, and ours says what the field says.
TEST(KeptSheet, FirstPageNumberCountsWhereTheFileUsesIt) {
  struct Case {
    const char* attributes;
    std::optional<uint32_t> first_page;
  };
  const Case cases[] = {
      {R"(useFirstPageNumber="1" firstPageNumber="3")", 3},
      {R"(firstPageNumber="3" useFirstPageNumber="true")", 3},
      {R"(useFirstPageNumber="1")", 1},
      {R"(firstPageNumber="5")", std::nullopt},
      {R"(useFirstPageNumber="0" firstPageNumber="5")", std::nullopt},
      {R"(useFirstPageNumber="false")", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attributes);
    const std::string setup = std::string(R"(<pageSetup orientation="landscape" )") + c.attributes +
                              R"( horizontalDpi="300"/>)";
    const std::string bytes = package(
        {{"xl/workbook.xml",
          R"(<workbook><sheets><sheet name="Conti" sheetId="1"/><sheet name="Altro" sheetId="2"/></sheets></workbook>)"},
         {"xl/worksheets/sheet1.xml", "<worksheet><sheetData/>" + setup + "</worksheet>"},
         {"xl/worksheets/sheet2.xml", "<worksheet><sheetData/></worksheet>"}});
    auto wb = parse_xlsx_bytes(bytes, "k.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_TRUE(wb->sheets.at(0).print);
    EXPECT_EQ(wb->sheets[0].print->first_page_number, c.first_page);
    EXPECT_FALSE(wb->sheets.at(1).print);
    // Written back as the file spelled it.
    EXPECT_NE(parts_of(*wb)["xl/worksheets/sheet1.xml"].find(setup), std::string::npos);
    // A number changed is written our way, and read back the same.
    for (std::optional<uint32_t> now : {std::optional<uint32_t>(7), std::optional<uint32_t>()}) {
      if (now == c.first_page) continue;
      XlsxWorkbook changed = *wb;
      changed.sheets[0].print->first_page_number = now;
      const std::string sheet = parts_of(changed)["xl/worksheets/sheet1.xml"];
      EXPECT_EQ(sheet.find(setup), std::string::npos);
      EXPECT_EQ(sheet.find(R"(firstPageNumber="7" useFirstPageNumber="1")") != std::string::npos,
                now.has_value());
      auto back = parse_xlsx_bytes(build_xlsx_bytes(changed).value_or(""), "k.xlsx");
      ASSERT_TRUE(back);
      EXPECT_EQ(back->sheets.at(0).print, changed.sheets[0].print);
    }
  }
}

// A bar chart of two series with labels, as another program writes it.
constexpr std::string_view kChart =
    R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart>)"
    R"(<c:title><c:tx><c:rich><a:p><a:r><a:t>Vendite</a:t></a:r></a:p></c:rich></c:tx></c:title>)"
    R"(<c:plotArea><c:barChart><c:ser><c:idx val="0"/><c:val><c:numRef><c:f>Conti!$B$2:$B$4</c:f></c:numRef></c:val>)"
    R"(<c:dLbls><c:showVal val="1"/></c:dLbls></c:ser><c:ser><c:idx val="1"/><c:val><c:numRef><c:f>Conti!$C$2:$C$4</c:f>)"
    R"(</c:numRef></c:val></c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>)";
constexpr std::string_view kAnchor =
    R"(<xdr:oneCellAnchor><xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row><xdr:rowOff>0</xdr:rowOff></xdr:from>)"
    R"(<xdr:ext cx="100" cy="100"/><xdr:graphicFrame><a:graphic><a:graphicData>)"
    R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId9"/>)"
    R"(</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:oneCellAnchor>)";
constexpr std::string_view kPicture =
    R"(<xdr:oneCellAnchor><xdr:pic><xdr:blipFill><a:blip r:embed="rId3"/></xdr:blipFill></xdr:pic><xdr:clientData/></xdr:oneCellAnchor>)";

std::string chart_package(std::string_view chart = kChart, std::string_view anchor = kAnchor) {
  return package(
      {{"xl/workbook.xml",
        R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
       {"xl/worksheets/sheet1.xml",
        R"(<worksheet><sheetData><row r="2"><c r="B2"><v>1</v></c><c r="C2"><v>2</v></c></row></sheetData>)"
        R"(<drawing r:id="rId1"/></worksheet>)"},
       {"xl/worksheets/_rels/sheet1.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="x/relationships/drawing" Target="../drawings/drawing1.xml"/></Relationships>)"},
       {"xl/drawings/drawing1.xml",
        R"(<xdr:wsDr xmlns:xdr="http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing" )"
        R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main" )"
        R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)" +
            std::string(kPicture) + std::string(anchor) + "</xdr:wsDr>"},
       {"xl/drawings/_rels/drawing1.xml.rels",
        R"(<Relationships><Relationship Id="rId3" Type="x/relationships/image" Target="../media/image1.png"/>)"
        R"(<Relationship Id="rId9" Type="x/relationships/chart" Target="../charts/chart7.xml"/></Relationships>)"},
       {"xl/charts/chart7.xml", std::string(chart)},
       {"xl/charts/_rels/chart7.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="x/chartStyle" Target="style7.xml"/></Relationships>)"},
       {"xl/charts/style7.xml", "<cs:chartStyle/>"},
       {"xl/media/image1.png", "png"}});
}

// A chart of two groups: bars of two series, a name of each kind (a cell's
// cached text, a literal) and a fill of the series' own beside a data
// point's, and a line of one.
constexpr std::string_view kComboChart =
    R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
    R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:autoTitleDeleted val="1"/>)"
    R"(<c:plotArea><c:barChart><c:barDir val="bar"/><c:ser><c:idx val="0"/><c:tx><c:strRef><c:f>Conti!$B$1</c:f>)"
    R"(<c:strCache><c:ptCount val="1"/><c:pt idx="0"><c:v>Nord</c:v></c:pt></c:strCache></c:strRef></c:tx>)"
    R"(<c:spPr><a:solidFill><a:srgbClr val="8000ff"/></a:solidFill></c:spPr>)"
    R"(<c:cat><c:strRef><c:f>Conti!$A$2:$A$4</c:f></c:strRef></c:cat>)"
    R"(<c:val><c:numRef><c:f>Conti!$B$2:$B$4</c:f></c:numRef></c:val></c:ser>)"
    R"(<c:ser><c:idx val="1"/><c:tx><c:v>Sud</c:v></c:tx><c:dPt><c:idx val="0"/><c:spPr><a:solidFill>)"
    R"(<a:srgbClr val="ABCDEF"/></a:solidFill></c:spPr></c:dPt>)"
    R"(<c:val><c:numRef><c:f>Conti!$C$2:$C$4</c:f><c:numCache><c:pt idx="0"><c:v>5</c:v></c:pt></c:numCache>)"
    R"(</c:numRef></c:val></c:ser></c:barChart>)"
    R"(<c:lineChart><c:ser><c:idx val="2"/><c:spPr><a:solidFill><a:srgbClr val="00FF00"/></a:solidFill></c:spPr>)"
    R"(<c:val><c:numRef><c:f>'Conti'!$D$2:$D$4</c:f></c:numRef></c:val></c:ser></c:lineChart>)"
    R"(<c:catAx/><c:valAx/></c:plotArea></c:chart></c:chartSpace>)";

// A scatter of two series, points placed by an x and a y range: a type
// this writer does not draw.
constexpr std::string_view kScatterChart =
    R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart"><c:chart>)"
    R"(<c:plotArea><c:scatterChart><c:scatterStyle val="lineMarker"/><c:ser><c:idx val="0"/>)"
    R"(<c:xVal><c:numRef><c:f>Conti!$A$2:$A$4</c:f></c:numRef></c:xVal>)"
    R"(<c:yVal><c:numRef><c:f>Conti!$B$2:$B$4</c:f></c:numRef></c:yVal></c:ser>)"
    R"(<c:ser><c:idx val="1"/><c:xVal><c:numRef><c:f>Conti!$A$2:$A$4</c:f></c:numRef></c:xVal>)"
    R"(<c:yVal><c:numRef><c:f>Conti!$C$2:$C$4</c:f></c:numRef></c:yVal></c:ser>)"
    R"(</c:scatterChart><c:valAx/><c:valAx/></c:plotArea></c:chart></c:chartSpace>)";

TEST(KeptCharts, EverySeriesOfEveryGroupIsRead) {
  using workbook::XlsxChartSeries;
  struct Case {
    std::string chart;
    std::string type;
    std::optional<std::string> name, colour;
    std::vector<XlsxChartSeries> more;
  };
  std::string lines_first(kComboChart);
  // The same groups the other way round: the chart is a line's.
  const size_t bar = lines_first.find("<c:barChart>"), line = lines_first.find("<c:lineChart>");
  const size_t line_end = lines_first.find("</c:lineChart>") + 14;
  lines_first = lines_first.substr(0, bar) + lines_first.substr(line, line_end - line) +
                lines_first.substr(bar, line - bar) + lines_first.substr(line_end);
  const Case cases[] = {
      {std::string(kChart), "bar", "", "", {XlsxChartSeries{"C2:C4", {}, {}, {}}}},
      {std::string(kComboChart),
       "bar",
       "Nord",
       "8000ff",
       {XlsxChartSeries{"C2:C4", "Sud", {}, {}}, XlsxChartSeries{"D2:D4", {}, "00FF00", "line"}}},
      {lines_first,
       "line",
       "",
       "00FF00",
       {XlsxChartSeries{"B2:B4", "Nord", "8000ff", "bar"},
        XlsxChartSeries{"C2:C4", "Sud", {}, "bar"}}},
      {std::string(kScatterChart), "scatter", "", "", {XlsxChartSeries{"C2:C4", {}, {}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chart);
    auto wb = parse_xlsx_bytes(chart_package(c.chart), "c.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_EQ(wb->sheets[0].charts.size(), 1u);
    const workbook::XlsxEmbeddedChart& chart = wb->sheets[0].charts[0];
    EXPECT_EQ(chart.chart_type, c.type);
    EXPECT_EQ(chart.series_name, c.name);
    EXPECT_EQ(chart.series_colour, c.colour);
    EXPECT_EQ(chart.more_series, c.more);
    ASSERT_TRUE(chart.kept);
    EXPECT_EQ(chart.kept->digest, kept_digest(workbook::chart_fields(chart)));
  }
}

// A pie's slices keep the fills the file gives them one by one, read from
// its first series' points (a point past the points read for takes none),
// and written as points of the chart once it is edited.
TEST(KeptCharts, APieKeepsTheFillsOfItsSlices) {
  const std::string pie =
      R"(<c:chartSpace xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" )"
      R"(xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><c:chart><c:plotArea>)"
      R"(<c:pieChart><c:varyColors val="1"/><c:ser><c:idx val="0"/>)"
      R"(<c:spPr><a:solidFill><a:srgbClr val="004586"/></a:solidFill></c:spPr>)"
      R"(<c:dPt><c:idx val="0"/><c:spPr><a:solidFill><a:srgbClr val="004586"/></a:solidFill></c:spPr></c:dPt>)"
      R"(<c:dPt><c:idx val="2"/><c:spPr><a:solidFill><a:srgbClr val="ffd320"/></a:solidFill></c:spPr></c:dPt>)"
      R"(<c:dPt><c:idx val="4000000000"/><c:spPr><a:solidFill><a:srgbClr val="000000"/></a:solidFill></c:spPr></c:dPt>)"
      R"(<c:cat><c:strRef><c:f>Conti!$A$2:$A$4</c:f></c:strRef></c:cat>)"
      R"(<c:val><c:numRef><c:f>Conti!$B$2:$B$4</c:f></c:numRef></c:val></c:ser></c:pieChart>)"
      R"(</c:plotArea></c:chart></c:chartSpace>)";
  auto wb = parse_xlsx_bytes(chart_package(pie), "c.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ(wb->sheets[0].charts.size(), 1u);
  auto& chart = wb->sheets[0].charts[0];
  EXPECT_EQ(chart.series_colour, "004586");
  EXPECT_EQ(chart.point_colours, (std::vector<std::string>{"004586", "", "ffd320"}));
  EXPECT_EQ(chart.kept->digest, kept_digest(workbook::chart_fields(chart)));

  chart.values_range = "C2:C4";
  const std::string xml = build_drawingml_chart_xml(wb->sheets[0], chart);
  EXPECT_NE(xml.find(R"(<c:dPt><c:idx val="0"/><c:spPr><a:solidFill><a:srgbClr val="004586"/>)"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<c:dPt><c:idx val="2"/><c:spPr><a:solidFill><a:srgbClr val="FFD320"/>)"),
            std::string::npos);
  EXPECT_EQ(xml.find(R"(<c:idx val="1"/>)"), std::string::npos);
  EXPECT_LT(xml.find("<c:dPt>"), xml.find("<c:cat>"));
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "c.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].charts.at(0).point_colours,
            (std::vector<std::string>{"004586", "", "FFD320"}));
}

// Data labels are read from each series' own c:dLbls, else from its
// group's (which follows the series), a point's own label aside; a series
// whose labels are deleted, or that shows nothing, shows none. An edited
// chart writes them on its series again.
TEST(KeptCharts, DataLabelsAreReadPerSeriesAndWrittenBack) {
  std::string chart(kComboChart);
  auto insert_before = [&](std::string_view at, size_t from, std::string_view text) {
    const size_t pos = chart.find(at, from);
    ASSERT_NE(pos, std::string::npos) << at;
    chart.insert(pos, text);
  };
  // The first series: its own labels, a point's label of its own ignored.
  insert_before("<c:cat>", 0,
                R"(<c:dLbls><c:dLbl><c:idx val="1"/><c:showCatName val="1"/></c:dLbl>)"
                R"(<c:dLblPos val="outEnd"/><c:showLegendKey val="0"/><c:showVal val="1"/>)"
                R"(<c:showCatName val="0"/><c:showSerName val="0"/><c:showPercent val="0"/>)"
                R"(</c:dLbls>)");
  // The bar group's labels, for its second series, which has none.
  insert_before(
      "</c:barChart>", 0,
      R"(<c:dLbls><c:showVal val="0"/><c:showSerName/><c:showCatName val="1"/></c:dLbls>)");
  // The line's own labels are deleted.
  insert_before("<c:val>", chart.find("<c:lineChart>"),
                R"(<c:dLbls><c:delete val="1"/></c:dLbls>)");
  auto wb = parse_xlsx_bytes(chart_package(chart), "c.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ(wb->sheets[0].charts.size(), 1u);
  workbook::XlsxEmbeddedChart& read = wb->sheets[0].charts[0];
  EXPECT_EQ(read.data_labels, (ChartLabels{true, false, false, false, "outside"}));
  ASSERT_EQ(read.more_series.size(), 2u);
  EXPECT_EQ(read.more_series[0].data_labels, (ChartLabels{false, false, true, true, {}}));
  EXPECT_EQ(read.more_series[1].data_labels, std::nullopt);
  EXPECT_EQ(read.kept->digest, kept_digest(workbook::chart_fields(read)));
  // Untouched, the chart goes back as written.
  EXPECT_EQ(parts_of(*wb)["xl/charts/chart1.xml"], chart);

  read.title = "Conti nuovi";
  const std::string written = parts_of(*wb)["xl/charts/chart1.xml"];
  EXPECT_NE(written.find(R"(<c:dLbls><c:dLblPos val="outEnd"/><c:showLegendKey val="0"/>)"
                         R"(<c:showVal val="1"/><c:showCatName val="0"/>)"),
            std::string::npos)
      << written;
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "c.xlsx");
  ASSERT_TRUE(back) << back.error();
  const workbook::XlsxEmbeddedChart& again = back->sheets[0].charts.at(0);
  EXPECT_EQ(again.data_labels, read.data_labels);
  ASSERT_EQ(again.more_series.size(), 2u);
  EXPECT_EQ(again.more_series[0].data_labels, read.more_series[0].data_labels);
  EXPECT_EQ(again.more_series[1].data_labels, std::nullopt);
}

TEST(KeptCharts, AChartComesBackWholeUntilItIsEdited) {
  auto wb = parse_xlsx_bytes(chart_package(), "c.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  auto& sheet = wb->sheets.at(0);
  ASSERT_EQ(sheet.charts.size(), 1u);
  EXPECT_EQ(sheet.charts[0].values_range, "B2:B4");
  EXPECT_EQ(wb->passthrough_parts.count("xl/charts/style7.xml"), 1u);
  EXPECT_EQ(wb->passthrough_parts.count("xl/charts/chart7.xml"), 0u);

  auto parts = parts_of(*wb);
  EXPECT_EQ(parts["xl/charts/chart1.xml"], kChart);
  EXPECT_NE(parts["xl/charts/_rels/chart1.xml.rels"].find("style7.xml"), std::string::npos);
  EXPECT_EQ(parts.count("xl/charts/style7.xml"), 1u);
  const std::string& drawing = parts["xl/drawings/drawing1.xml"];
  // The picture beside it, and the chart where the file put it, named anew.
  EXPECT_NE(drawing.find(kPicture), std::string::npos) << drawing;
  EXPECT_NE(drawing.find(R"(<xdr:col>4</xdr:col>)"), std::string::npos);
  EXPECT_NE(drawing.find(R"(r:id="rIdChart1")"), std::string::npos);
  EXPECT_NE(drawing.find(
                R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships")"),
            std::string::npos);
  const std::string& rels = parts["xl/drawings/_rels/drawing1.xml.rels"];
  EXPECT_NE(rels.find(R"(Id="rId3")"), std::string::npos);
  EXPECT_NE(rels.find(R"(Target="../charts/chart1.xml")"), std::string::npos);

  // Read again, the chart is still the file's.
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "c.xlsx");
  ASSERT_TRUE(back);
  ASSERT_EQ(back->sheets[0].charts.size(), 1u);
  ASSERT_TRUE(back->sheets[0].charts[0].kept);
  EXPECT_EQ(back->sheets[0].charts[0].kept->digest, sheet.charts[0].kept->digest);
  EXPECT_EQ(back->sheets[0].charts[0].kept->xml.at("chart"), kChart);

  // A scatter, which this writer does not draw, comes back as the file
  // wrote it, by its x and y ranges.
  auto scatter = parse_xlsx_bytes(chart_package(kScatterChart), "c.xlsx");
  ASSERT_TRUE(scatter) << scatter.error();
  ASSERT_EQ(scatter->sheets[0].charts.size(), 1u);
  EXPECT_EQ(scatter->sheets[0].charts[0].categories_range, "A2:A4");
  EXPECT_EQ(scatter->sheets[0].charts[0].values_range, "B2:B4");
  EXPECT_EQ(parts_of(*scatter)["xl/charts/chart1.xml"], kScatterChart);

  // Its data edited: the chart is written as the model holds it, where the
  // file put it.
  sheet.charts[0].values_range = "C2:C4";
  auto edited = parts_of(*wb);
  EXPECT_EQ(edited["xl/charts/chart1.xml"], build_drawingml_chart_xml(sheet, sheet.charts[0]));
  EXPECT_EQ(edited.count("xl/charts/_rels/chart1.xml.rels"), 0u);
  EXPECT_NE(edited["xl/drawings/drawing1.xml"].find(kPicture), std::string::npos);
  EXPECT_NE(edited["xl/drawings/drawing1.xml"].find(
                "<xdr:from><xdr:col>4</xdr:col><xdr:colOff>0</xdr:colOff><xdr:row>1</xdr:row>"),
            std::string::npos);
}

// A chart's place is the cells its anchor puts its corners on: a two-cell
// anchor's, a one-cell anchor's first cell and size counted in the sheet's
// columns (64 pixels where it gives none) and rows (15 points); none for an
// anchor of another kind or one that ends before it starts.
TEST(KeptCharts, AChartStandsWhereItsAnchorPutsIt) {
  auto anchor = [](std::string_view root, std::string_view corners) {
    return "<xdr:" + std::string(root) + ">" + std::string(corners) +
           R"(<xdr:graphicFrame><a:graphic><a:graphicData><a:ext cx="9" cy="9"/>)"
           R"(<c:chart xmlns:c="http://schemas.openxmlformats.org/drawingml/2006/chart" r:id="rId9"/>)"
           R"(</a:graphicData></a:graphic></xdr:graphicFrame><xdr:clientData/></xdr:)" +
           std::string(root) + ">";
  };
  auto corner = [](std::string_view name, int col, int row) {
    return "<xdr:" + std::string(name) + "><xdr:col>" + std::to_string(col) +
           "</xdr:col><xdr:colOff>5</xdr:colOff><xdr:row>" + std::to_string(row) +
           "</xdr:row><xdr:rowOff>5</xdr:rowOff></xdr:" + std::string(name) + ">";
  };
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {anchor("twoCellAnchor", corner("from", 1, 6) + corner("to", 6, 20)), "B7:G21"},
      // Three columns and a bit, four rows and a bit.
      {anchor("oneCellAnchor", corner("from", 0, 0) + R"(<xdr:ext cx="1900000" cy="800000"/>)"),
       "A1:D5"},
      {anchor("absoluteAnchor", R"(<xdr:pos x="0" y="0"/><xdr:ext cx="9" cy="9"/>)"), std::nullopt},
      {anchor("twoCellAnchor", corner("from", 6, 20) + corner("to", 1, 6)), std::nullopt},
      {anchor("twoCellAnchor", corner("from", 1, 6) + corner("to", 99999, 6)), std::nullopt},
  };
  for (const auto& [text, place] : cases) {
    SCOPED_TRACE(text);
    auto wb = parse_xlsx_bytes(chart_package(kChart, text), "c.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_EQ(wb->sheets[0].charts.size(), 1u);
    const workbook::XlsxEmbeddedChart& chart = wb->sheets[0].charts[0];
    EXPECT_EQ(chart.place, place);
    EXPECT_EQ(chart.kept->digest, kept_digest(workbook::chart_fields(chart)));
  }
}

// A validation's list given by a name or a range stays one, and its
// messages, titles and style stay with it: written back as read, also once
// its cells move; a list of items is quoted as this writer quotes one, and
// a list changed by the user is written as the model holds it.
TEST(KeptValidations, ListsByNameAndMessagesAreWrittenAsRead) {
  constexpr std::string_view kMessages =
      R"( showErrorMessage="1" errorStyle="warning" errorTitle="Regione" error="Scegli dall&apos;elenco")"
      R"( showInputMessage="1" promptTitle="Dove" prompt="Una regione")";
  struct Case {
    std::string formula1;  // as the file writes it
    std::string model;     // the rule's formula1
    std::string written;   // as this writer writes it again
  };
  const Case cases[] = {
      {"RegionList", "RegionList", "RegionList"},
      {"$H$1:$H$4", "$H$1:$H$4", "$H$1:$H$4"},
      {"Liste!$A$1:$A$3", "Liste!$A$1:$A$3", "Liste!$A$1:$A$3"},
      {R"("Nord,Sud")", "Nord,Sud", R"("Nord,Sud")"},
      {R"( "Nord,Sud" )", "Nord,Sud", R"("Nord,Sud")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.formula1);
    const std::string sheet =
        R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
        R"(<dataValidations count="1"><dataValidation type="list" allowBlank="1")" +
        std::string(kMessages) + R"( sqref="B2:B9"><formula1>)" + c.formula1 +
        "</formula1></dataValidation></dataValidations></worksheet>";
    auto wb = parse_xlsx_bytes(one_sheet_package(sheet), "v.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    ASSERT_EQ(wb->sheets[0].validations.size(), 1u);
    auto& rule = wb->sheets[0].validations[0];
    EXPECT_EQ(rule.formula1, c.model);
    const std::string expected_tail =
        std::string(kMessages) + "><formula1>" + c.written + "</formula1></dataValidation>";
    auto written = parts_of(*wb)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(written.find(R"(sqref="B2:B9")" + expected_tail), std::string::npos) << written;

    // The cells it is on move: the list and the messages go with it.
    rule.sqref = "B3:B10";
    written = parts_of(*wb)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(written.find(R"(sqref="B3:B10")" + expected_tail), std::string::npos) << written;
    auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "v.xlsx");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sheets[0].validations, wb->sheets[0].validations);

    // A list the user gave anew is the user's.
    rule.formula1 = "Est,Ovest";
    written = parts_of(*wb)["xl/worksheets/sheet1.xml"];
    EXPECT_NE(written.find(R"(<formula1>"Est,Ovest"</formula1>)"), std::string::npos) << written;
  }
}

// Grouped rows keep their outline levels, those with cells, hidden ones and
// rows of nothing but their level alike.
TEST(KeptSheet, GroupedRowsKeepTheirLevels) {
  const std::string sheet =
      R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c></row>)"
      R"(<row r="2" outlineLevel="1"><c r="A2"><v>2</v></c></row>)"
      R"(<row r="3" outlineLevel="2" hidden="1"><c r="A3"><v>3</v></c></row>)"
      R"(<row r="4" outlineLevel="2" hidden="1"/><row r="5" outlineLevel="1"/>)"
      R"(<row r="6" outlineLevel="9"><c r="A6"><v>6</v></c></row></sheetData></worksheet>)";
  auto wb = parse_xlsx_bytes(one_sheet_package(sheet), "g.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const workbook::XlsxSizeMap levels = {{2, 1}, {3, 2}, {4, 2}, {5, 1}, {6, 7}};
  EXPECT_EQ(wb->sheets[0].row_outline_levels, levels);
  EXPECT_EQ(wb->sheets[0].hidden_rows, (std::vector<uint64_t>{3, 4}));
  const std::string written = parts_of(*wb)["xl/worksheets/sheet1.xml"];
  for (std::string_view row :
       {R"(<row r="2" outlineLevel="1">)", R"(<row r="3" hidden="1" outlineLevel="2">)",
        R"(<row r="4" hidden="1" outlineLevel="2"/>)", R"(<row r="5" outlineLevel="1"/>)",
        R"(<row r="6" outlineLevel="7">)"}) {
    EXPECT_NE(written.find(row), std::string::npos) << row << "\n" << written;
  }
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "g.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].row_outline_levels, levels);
  EXPECT_EQ(back->sheets[0].hidden_rows, wb->sheets[0].hidden_rows);
}

// Rich text, in shared strings and inline alike, keeps its runs while the
// cell shows their text; an edited cell is written plain, and plain texts
// keep nothing.
TEST(KeptRichText, RunsAreWrittenBackUntilTheTextChanges) {
  constexpr std::string_view kRuns =
      R"(<r><rPr><b/><sz val="11"/><color rgb="FFFF0000"/></rPr><t>Rosso</t></r>)"
      R"(<r><t xml:space="preserve"> e &amp; piano</t></r>)";
  constexpr std::string_view kInline = R"(<r><rPr><i/></rPr><t>cors</t></r><r><t>ivo</t></r>)";
  const std::string shared =
      R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<si><t>semplice</t></si><si>)" +
      std::string(kRuns) + R"(</si></sst>)";
  const std::string sheet =
      R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)"
      R"(<row r="1"><c r="A1" t="s"><v>1</v></c><c r="B1" t="s"><v>0</v></c>)"
      R"(<c r="C1" t="inlineStr"><is>)" +
      std::string(kInline) +
      R"(</is></c>)"
      R"(<c r="D1" t="s"><v>1</v></c></row></sheetData></worksheet>)";
  const std::string bytes =
      package({{"xl/workbook.xml",
                R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
               {"xl/sharedStrings.xml", shared},
               {"xl/worksheets/sheet1.xml", sheet}});
  auto wb = parse_xlsx_bytes(bytes, "r.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const auto& cells = wb->sheets[0].cells;
  EXPECT_EQ(cells.find("A1")->second.raw, "Rosso e & piano");
  EXPECT_EQ(cells.find("B1")->second.raw, "semplice");
  EXPECT_EQ(cells.find("C1")->second.raw, "corsivo");
  ASSERT_TRUE(wb->sheets[0].kept);
  EXPECT_FALSE(kept_xml(wb->sheets[0].kept, "rich:B1"));

  const std::string rich_a1 = "<c r=\"A1\" t=\"inlineStr\"><is>" + std::string(kRuns) + "</is></c>";
  const std::string rich_c1 =
      "<c r=\"C1\" t=\"inlineStr\"><is>" + std::string(kInline) + "</is></c>";
  const std::string written = parts_of(*wb)["xl/worksheets/sheet1.xml"];
  for (const std::string& cell :
       {rich_a1, rich_c1, std::string(R"(<c r="B1" t="inlineStr"><is><t>semplice</t></is></c>)")})
    EXPECT_NE(written.find(cell), std::string::npos) << cell << "\n" << written;
  EXPECT_NE(written.find("<c r=\"D1\" t=\"inlineStr\"><is>" + std::string(kRuns)),
            std::string::npos);
  // Our save reads back with the same runs, and writes the same bytes.
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "r.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].cells.find("A1")->second.raw, "Rosso e & piano");
  EXPECT_EQ(build_xlsx_bytes(*back).value_or("x"), build_xlsx_bytes(*wb).value_or("y"));

  auto edited = *wb;
  edited.sheets[0].cells["A1"].raw = "Nuovo";
  const std::string plain = parts_of(edited)["xl/worksheets/sheet1.xml"];
  EXPECT_NE(plain.find(R"(<c r="A1" t="inlineStr"><is><t>Nuovo</t></is></c>)"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find(rich_c1), std::string::npos);

  // A sheet of plain texts keeps nothing for them.
  auto flat = parse_xlsx_bytes(
      one_sheet_package(R"(<worksheet><sheetData><row r="1"><c r="A1" t="inlineStr">)"
                        R"(<is><t>solo</t></is></c></row></sheetData></worksheet>)"),
      "p.xlsx");
  ASSERT_TRUE(flat);
  EXPECT_FALSE(flat->sheets[0].kept && kept_xml(flat->sheets[0].kept, "rich:A1"));
}

// Runs the model reads no look of are kept as written: colours of the
// theme (which stays the workbook's) and of the indexed palette, and
// phonetic runs, whose text is a reading aid and not the cell's. Shared or
// inline, the cell shows its own text and a save writes the runs back.
TEST(KeptRichText, ThemeColoursAndPhoneticRunsAreKeptAsWritten) {
  struct Case {
    const char* name;
    const char* runs;
    const char* shown;
  };
  const Case cases[] = {
      {"theme colour with a tint",
       R"(<r><rPr><color theme="4" tint="-0.249977111117893"/></rPr><t>Tema</t></r>)"
       R"(<r><t xml:space="preserve"> e altro</t></r>)",
       "Tema e altro"},
      {"indexed colour",
       R"(<r><rPr><b/><color indexed="10"/></rPr><t>Indice</t></r><r><t>!</t></r>)", "Indice!"},
      {"phonetic runs of a plain text",
       R"(<t>東京</t><rPh sb="0" eb="2"><t>トウキョウ</t></rPh><phoneticPr fontId="1"/>)", "東京"},
      {"phonetic runs among runs",
       R"(<r><rPr><b/></rPr><t>大</t></r><r><t>阪</t></r>)"
       R"(<rPh sb="0" eb="1"><t>オオ</t></rPh><rPh sb="1" eb="2"><t>サカ</t></rPh>)"
       R"(<phoneticPr fontId="1" type="Hiragana"/>)",
       "大阪"},
      {"phonetic properties alone", R"(<t>京都</t><phoneticPr fontId="1" type="noConversion"/>)",
       "京都"},
  };
  constexpr std::string_view kTheme =
      R"(<a:theme xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"><a:themeElements>)"
      R"(<a:clrScheme name="P"><a:accent1><a:srgbClr val="4472C4"/></a:accent1></a:clrScheme>)"
      R"(</a:themeElements></a:theme>)";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shared =
        R"(<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si>)" +
        std::string(c.runs) + "</si></sst>";
    const std::string sheet =
        R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
        R"(<sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is>)" +
        std::string(c.runs) + "</is></c></row></sheetData></worksheet>";
    auto wb = parse_xlsx_bytes(
        package({{"xl/workbook.xml",
                  R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
                 {"xl/sharedStrings.xml", shared},
                 {"xl/theme/theme1.xml", std::string(kTheme)},
                 {"xl/worksheets/sheet1.xml", sheet}}),
        "p.xlsx");
    ASSERT_TRUE(wb) << wb.error();
    auto parts = parts_of(*wb);
    const std::string written = parts["xl/worksheets/sheet1.xml"];
    // The theme the colours are taken from is still the workbook's.
    EXPECT_EQ(parts["xl/theme/theme1.xml"], kTheme);
    EXPECT_NE(parts["xl/_rels/workbook.xml.rels"].find(
                  "relationships/theme\" Target=\"theme/theme1.xml\""),
              std::string::npos)
        << parts["xl/_rels/workbook.xml.rels"];
    for (const char* ref : {"A1", "B1"}) {
      auto cell = wb->sheets[0].cells.find(ref);
      ASSERT_NE(cell, wb->sheets[0].cells.end()) << ref;
      EXPECT_EQ(cell->second.raw, c.shown) << ref;
      const std::string expected =
          "<c r=\"" + std::string(ref) + "\" t=\"inlineStr\"><is>" + c.runs + "</is></c>";
      EXPECT_NE(written.find(expected), std::string::npos) << expected << "\n" << written;
    }
    auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "p.xlsx");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->sheets[0].cells.find("B1")->second.raw, c.shown);
    EXPECT_EQ(build_xlsx_bytes(*back).value_or("x"), build_xlsx_bytes(*wb).value_or("y"));
  }
}

// A sheet of one cell whose comments' drawing is rId2.
constexpr std::string_view kNotedSheet =
    R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" )"
    R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
    R"(<sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>)"
    R"(<legacyDrawing r:id="rId2"/></worksheet>)";
// Its relationships: its comments and the drawing that shows them.
constexpr std::string_view kNotedSheetRels =
    R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="../comments1.xml"/>)"
    R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing" Target="../drawings/vmlDrawing1.vml"/></Relationships>)";

// A workbook made here of one empty sheet, Note, for notes.
XlsxWorkbook notes_workbook() {
  XlsxWorkbook wb;
  wb.sheets.emplace_back();
  wb.sheets[0].id = "sheet-1";
  wb.sheets[0].name = "Note";
  wb.sheets[0].rows = 10;
  wb.sheets[0].cols = 5;
  return wb;
}

// A file's comments are the notes of their cells, its comments part and
// drawing going back as written; notes of a sheet without comments of its
// file's (made here, or from another format) are written as comments of
// ours, which read back as the same notes and write the same bytes.
TEST(KeptComments, CommentsAreNotesBothWays) {
  const std::string sheet(kNotedSheet);
  const std::string rels(kNotedSheetRels);
  const std::string comments =
      R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<authors><author>Anna</author><author> </author></authors><commentList>)"
      R"(<comment ref="A1" authorId="0"><text><r><rPr><b/></rPr><t>Anna:</t></r>)"
      R"(<r><t xml:space="preserve"> da rivedere &amp; firmare</t></r></text></comment>)"
      R"(<comment ref="C4" authorId="1"><text><t>vuota</t></text></comment>)"
      R"(</commentList></comments>)";
  const std::string bytes =
      package({{"xl/workbook.xml",
                R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
               {"xl/worksheets/sheet1.xml", sheet},
               {"xl/worksheets/_rels/sheet1.xml.rels", rels},
               {"xl/comments1.xml", comments},
               {"xl/drawings/vmlDrawing1.vml", "<xml/>"}});
  auto wb = parse_xlsx_bytes(bytes, "n.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const auto& cells = wb->sheets[0].cells;
  EXPECT_EQ(cells.find("A1")->second.style->note, "Anna: da rivedere & firmare");
  ASSERT_NE(cells.find("C4"), cells.end());
  EXPECT_EQ(cells.find("C4")->second.style->note, "vuota");
  // Each note is its author's; a name of white space alone names nobody.
  EXPECT_EQ(cells.find("A1")->second.style->note_author, "Anna");
  EXPECT_EQ(cells.find("C4")->second.style->note_author, std::nullopt);
  auto written = parts_of(*wb);
  EXPECT_EQ(written["xl/comments1.xml"], comments);
  EXPECT_EQ(written.count("xl/comments2.xml"), 0u);
  EXPECT_NE(written["xl/worksheets/sheet1.xml"].find(R"(<legacyDrawing r:id="rId2"/>)"),
            std::string::npos);

  // Notes of a sheet of ours.
  XlsxWorkbook ours = notes_workbook();
  ours.sheets[0].cells["B2"].raw = "x";
  ours.sheets[0].cells["B2"].style.edit().note = "prima <riga>\nseconda";
  ours.sheets[0].cells["A5"].style.edit().note = "sola";
  auto mine = parts_of(ours);
  const std::string& part = mine["xl/comments1.xml"];
  EXPECT_NE(
      part.find(
          R"(<comment ref="B2" authorId="0"><text><r><t xml:space="preserve">prima &lt;riga&gt;)"),
      std::string::npos)
      << part;
  EXPECT_LT(part.find("ref=\"B2\""), part.find("ref=\"A5\""));
  EXPECT_NE(mine["xl/drawings/vmlDrawing1.vml"].find("<x:Row>1</x:Row><x:Column>1</x:Column>"),
            std::string::npos);
  EXPECT_NE(mine["xl/worksheets/sheet1.xml"].find(R"(<legacyDrawing r:id="rIdNotes1"/>)"),
            std::string::npos);
  EXPECT_NE(mine["xl/worksheets/_rels/sheet1.xml.rels"].find("relationships/comments"),
            std::string::npos);
  EXPECT_NE(mine["[Content_Types].xml"].find("/xl/comments1.xml"), std::string::npos);
  EXPECT_NE(mine["[Content_Types].xml"].find("/xl/drawings/vmlDrawing1.vml"), std::string::npos);
  auto back = parse_xlsx_bytes(build_xlsx_bytes(ours).value_or(""), "n.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].cells.find("B2")->second.style->note, "prima <riga>\nseconda");
  EXPECT_TRUE(back->passthrough_parts.empty());
  EXPECT_FALSE(back->sheets[0].kept && kept_xml(back->sheets[0].kept, "legacyDrawing"));
  EXPECT_EQ(build_xlsx_bytes(*back).value_or("a"), build_xlsx_bytes(ours).value_or("b"));
}

// A note its file shows at all times (its shape's client data says
// `x:Visible`) is read as shown, the others as hidden; a plain save keeps
// the file's drawing as read, and a sheet of ours shows the shown note.
TEST(KeptComments, AShownNoteIsReadAsShownBothWays) {
  const std::string rels(kNotedSheetRels);
  const std::string comments =
      R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<authors><author>Anna</author></authors><commentList>)"
      R"(<comment ref="A1" authorId="0"><text><r><t>sempre</t></r></text></comment>)"
      R"(<comment ref="C4" authorId="0"><text><r><t>al passaggio</t></r></text></comment>)"
      R"(</commentList></comments>)";
  const std::string vml =
      R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="urn:schemas-microsoft-com:office:excel">)"
      R"(<v:shape id="_x0000_s1025" type="#_x0000_t202" style="position:absolute;margin-left:59.25pt;visibility:visible" fillcolor="#ffffe1"><v:textbox/>)"
      R"(<x:ClientData ObjectType="Note"><x:Anchor>1, 15, 0, 2, 3, 15, 4, 16</x:Anchor><x:Row>0</x:Row><x:Column>0</x:Column><x:Visible/></x:ClientData></v:shape>)"
      R"(<v:shape id="_x0000_s1026" type="#_x0000_t202" style="position:absolute;visibility:hidden" fillcolor="#ffffe1"><v:textbox/>)"
      R"(<x:ClientData ObjectType="Note"><x:Row>3</x:Row><x:Column>2</x:Column></x:ClientData></v:shape></xml>)";
  const std::string bytes =
      package({{"xl/workbook.xml",
                R"(<workbook><sheets><sheet name="Conti" sheetId="1"/></sheets></workbook>)"},
               {"xl/worksheets/sheet1.xml", std::string(kNotedSheet)},
               {"xl/worksheets/_rels/sheet1.xml.rels", rels},
               {"xl/comments1.xml", comments},
               {"xl/drawings/vmlDrawing1.vml", vml}});
  auto wb = parse_xlsx_bytes(bytes, "n.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const auto& cells = wb->sheets[0].cells;
  ASSERT_NE(cells.find("A1"), cells.end());
  ASSERT_NE(cells.find("C4"), cells.end());
  EXPECT_EQ(cells.find("A1")->second.style->note_shown, true);
  EXPECT_EQ(cells.find("C4")->second.style->note_shown, std::nullopt);
  auto written = parts_of(*wb);
  EXPECT_EQ(written["xl/drawings/vmlDrawing1.vml"], vml);
  EXPECT_EQ(written["xl/comments1.xml"], comments);

  // A sheet of ours: the shown note's shape is visible, the other hidden.
  XlsxWorkbook ours = notes_workbook();
  ours.sheets[0].cells["B2"].style.edit().note = "sempre";
  ours.sheets[0].cells["B2"].style.edit().note_shown = true;
  ours.sheets[0].cells["A5"].style.edit().note = "al passaggio";
  const std::string drawing = parts_of(ours)["xl/drawings/vmlDrawing1.vml"];
  const size_t first = drawing.find("<v:shape id=");
  const size_t second = drawing.find("<v:shape id=", first + 1);
  ASSERT_NE(second, std::string::npos) << drawing;
  const std::string first_shape = drawing.substr(first, second - first);
  const std::string second_shape = drawing.substr(second);
  EXPECT_NE(first_shape.find(";visibility:visible\""), std::string::npos) << drawing;
  EXPECT_NE(first_shape.find("</x:Column><x:Visible/></x:ClientData>"), std::string::npos);
  EXPECT_NE(second_shape.find(";visibility:hidden\""), std::string::npos) << drawing;
  EXPECT_EQ(second_shape.find("Visible/>"), std::string::npos);
  auto back = parse_xlsx_bytes(build_xlsx_bytes(ours).value_or(""), "n.xlsx");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sheets[0].cells.find("B2")->second.style->note_shown, true);
  EXPECT_EQ(back->sheets[0].cells.find("A5")->second.style->note_shown, std::nullopt);
}

constexpr std::string_view kOfficeThreads =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<ThreadedComments xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments" xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<threadedComment ref="A1" dT="2026-03-04T10:20:31.25" personId="{11111111-2222-4333-8444-555555555555}" id="{6E7E6F3E-0000-4000-8000-000000000001}"><text>Controlla &amp; firma</text></threadedComment>)"
    R"(<threadedComment ref="A1" dT="2026-03-05T08:00:00.00" personId="{11111111-2222-4333-8444-666666666666}" id="{6E7E6F3E-0000-4000-8000-000000000002}" parentId="{6E7E6F3E-0000-4000-8000-000000000001}"><text>Fatto</text></threadedComment>)"
    R"(</ThreadedComments>)";
constexpr std::string_view kOfficePersons =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    "\n"
    R"(<personList xmlns="http://schemas.microsoft.com/office/spreadsheetml/2018/threadedcomments" xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<person displayName="Anna Rossi" id="{11111111-2222-4333-8444-555555555555}" userId="anna@example.com" providerId="AD"/>)"
    R"(<person displayName="Bruno" id="{11111111-2222-4333-8444-666666666666}" userId="Bruno" providerId="None"/>)"
    R"(</personList>)";

// A workbook as Office writes threaded comments: each thread's legacy copy
// (its text behind a banner, its author the thread's link), the threads with
// a reply, and the persons list the workbook names; or other comments and
// drawing beside the threads.
std::string threaded_package(std::string_view own_comments = {},
                             std::string_view drawing = "<xml/>") {
  const std::string sheet(kNotedSheet);
  const std::string rels =
      R"(<Relationships><Relationship Id="rId3" Type="http://schemas.microsoft.com/office/2017/10/relationships/threadedComment" Target="../threadedComments/threadedComment1.xml"/>)"
      R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/comments" Target="../comments1.xml"/>)"
      R"(<Relationship Id="rId2" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/vmlDrawing" Target="../drawings/vmlDrawing1.vml"/></Relationships>)";
  const std::string comments =
      R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
      R"(<authors><author>tc={6E7E6F3E-0000-4000-8000-000000000001}</author></authors><commentList>)"
      R"(<comment ref="A1" authorId="0" shapeId="0"><text><t>[Threaded comment])"
      "\n\nComment:\n    Controlla &amp; firma\nReply:\n    Fatto</t></text></comment>"
      R"(</commentList></comments>)";
  return package(
      {{"[Content_Types].xml",
        R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
        R"(<Override PartName="/xl/threadedComments/threadedComment1.xml" ContentType="application/vnd.ms-excel.threadedcomments+xml"/>)"
        R"(<Override PartName="/xl/persons/person.xml" ContentType="application/vnd.ms-excel.person+xml"/></Types>)"},
       {"xl/workbook.xml",
        R"(<workbook><sheets><sheet name="Conti" sheetId="1" r:id="rId1" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"/></sheets></workbook>)"},
       {"xl/_rels/workbook.xml.rels",
        R"(<Relationships><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/>)"
        R"(<Relationship Id="rId9" Type="http://schemas.microsoft.com/office/2017/10/relationships/person" Target="persons/person.xml"/></Relationships>)"},
       {"xl/worksheets/sheet1.xml", sheet},
       {"xl/worksheets/_rels/sheet1.xml.rels", rels},
       {"xl/comments1.xml", own_comments.empty() ? comments : std::string(own_comments)},
       {"xl/drawings/vmlDrawing1.vml", std::string(drawing)},
       {"xl/threadedComments/threadedComment1.xml", std::string(kOfficeThreads)},
       {"xl/persons/person.xml", std::string(kOfficePersons)}});
}

// A file's threaded comments give their cells' notes the thread's first text,
// its person's name and its date (a reply is no note); the parts go back as
// written, the persons list named by the workbook, and a save keeps every
// date, so it names none left out, until a note's date is one its thread
// does not hold.
TEST(KeptComments, ThreadedCommentsGiveNotesTheirDateAndGoBackAsWritten) {
  auto wb = parse_xlsx_bytes(threaded_package(), "t.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const workbook::XlsxCellStyle& note = wb->sheets[0].cells.find("A1")->second.style.get();
  EXPECT_EQ(note.note, "Controlla & firma");
  EXPECT_EQ(note.note_author, "Anna Rossi");
  EXPECT_EQ(note.note_date, "2026-03-04T10:20:31.25");
  auto written = parts_of(*wb);
  EXPECT_EQ(written["xl/threadedComments/threadedComment1.xml"], kOfficeThreads);
  EXPECT_EQ(written["xl/persons/person.xml"], kOfficePersons);
  EXPECT_NE(written["xl/_rels/workbook.xml.rels"].find(
                R"(Type="http://schemas.microsoft.com/office/2017/10/relationships/person" )"
                R"(Target="persons/person.xml")"),
            std::string::npos)
      << written["xl/_rels/workbook.xml.rels"];
  EXPECT_NE(written["xl/worksheets/_rels/sheet1.xml.rels"].find("relationships/threadedComment"),
            std::string::npos);
  EXPECT_NE(written["[Content_Types].xml"].find("application/vnd.ms-excel.person+xml"),
            std::string::npos);
  EXPECT_EQ(first_note_date_left_out(*wb, wb->sheets[0]), std::nullopt);
  wb->sheets[0].cells["A1"].style.edit().note_date = "2026-05-01T08:00:00";
  EXPECT_EQ(first_note_date_left_out(*wb, wb->sheets[0]), "A1");
}

// A sheet of another program's with three comments: A1 a thread's copy
// (the thread with a reply), B2 Anna's, C3 Bruno's, each with its shape.
constexpr std::string_view kThreeComments =
    R"(<comments xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<authors><author>tc={6E7E6F3E-0000-4000-8000-000000000001}</author><author>Anna</author>)"
    R"(<author>Bruno</author></authors><commentList>)"
    R"(<comment ref="A1" authorId="0" shapeId="0"><text><t>Controlla &amp; firma</t></text></comment>)"
    R"(<comment ref="B2" authorId="1"><text><r><rPr><b/></rPr><t>Anna:</t></r><r><t xml:space="preserve"> prezzo</t></r></text></comment>)"
    R"(<comment ref="C3" authorId="2"><text><r><t>Bruno dice</t></r></text></comment>)"
    R"(</commentList></comments>)";
std::string three_comment_shape(int row, int col) {
  return R"(<v:shape id="_x0000_s102)" + std::to_string(5 + row) +
         R"(" type="#_x0000_t202" style="visibility:hidden"><x:ClientData ObjectType="Note"><x:Row>)" +
         std::to_string(row) + "</x:Row><x:Column>" + std::to_string(col) +
         "</x:Column></x:ClientData></v:shape>";
}
const std::string kThreeShapes =
    R"(<xml xmlns:v="urn:schemas-microsoft-com:vml" xmlns:o="urn:schemas-microsoft-com:office:office" xmlns:x="urn:schemas-microsoft-com:office:excel">)"
    R"(<v:shapetype id="_x0000_t202" coordsize="21600,21600" o:spt="202"/>)" +
    three_comment_shape(0, 0) + three_comment_shape(1, 1) + three_comment_shape(2, 2) + "</xml>";

// A user's note edit on a sheet that keeps its file's comments lands: the
// edited note's comment gets its new text (and author), a thread's first
// entry too; a removed note loses its comment, thread and shape; an added
// one gets a comment and a shape. Every other comment, thread entry and
// shape stays as written, and the file reads back with the notes as edited.
TEST(KeptComments, AnEditedNoteIsWrittenAnewAndTheOtherCommentsAsRead) {
  auto read = parse_xlsx_bytes(threaded_package(kThreeComments, kThreeShapes), "c.xlsx");
  ASSERT_TRUE(read) << read.error();
  const auto plain = parts_of(*read);
  EXPECT_EQ(plain.at("xl/comments1.xml"), kThreeComments);
  EXPECT_EQ(plain.at("xl/drawings/vmlDrawing1.vml"), kThreeShapes);
  EXPECT_EQ(plain.at("xl/threadedComments/threadedComment1.xml"), kOfficeThreads);
  const std::string a1 = std::string(kThreeComments)
                             .substr(kThreeComments.find("<comment ref=\"A1\""),
                                     kThreeComments.find("<comment ref=\"B2\"") -
                                         kThreeComments.find("<comment ref=\"A1\""));
  const std::string b2 = std::string(kThreeComments)
                             .substr(kThreeComments.find("<comment ref=\"B2\""),
                                     kThreeComments.find("<comment ref=\"C3\"") -
                                         kThreeComments.find("<comment ref=\"B2\""));
  const std::string c3 = std::string(kThreeComments)
                             .substr(kThreeComments.find("<comment ref=\"C3\""),
                                     kThreeComments.find("</commentList>") -
                                         kThreeComments.find("<comment ref=\"C3\""));
  const std::string reply(kOfficeThreads.substr(
      kOfficeThreads.find("<threadedComment ref=\"A1\" dT=\"2026-03-05"),
      kOfficeThreads.find("</ThreadedComments>") -
          kOfficeThreads.find("<threadedComment ref=\"A1\" dT=\"2026-03-05")));
  struct Case {
    const char* name;
    std::function<void(workbook::XlsxSheet&)> edit;
    std::vector<std::string> comments;  // in the comments part, in order
    std::vector<std::string> gone;      // from every part
    std::vector<std::string> threads;   // in the threads part
    std::vector<std::string> shapes;    // in the drawing, in order
  };
  auto note = [](workbook::XlsxSheet& s, const char* at) -> workbook::XlsxCellStyle& {
    return s.cells[at].style.edit();
  };
  const std::string shape_a1 = three_comment_shape(0, 0), shape_b2 = three_comment_shape(1, 1),
                    shape_c3 = three_comment_shape(2, 2);
  const Case cases[] = {
      {"edited",
       [&](auto& s) { note(s, "B2").note = "Anna: prezzo <nuovo>"; },
       {a1,
        R"(<comment ref="B2" authorId="1"><text><r><t xml:space="preserve">Anna: prezzo &lt;nuovo&gt;</t></r></text></comment>)",
        c3},
       {"<rPr><b/></rPr>"},
       {std::string(kOfficeThreads)},
       {shape_a1, shape_b2, shape_c3}},
      {"edited, of another author",
       [&](auto& s) {
         note(s, "B2").note = "ok";
         note(s, "B2").note_author = "Bruno";
       },
       {a1,
        R"(<comment ref="B2" authorId="2"><text><r><t xml:space="preserve">ok</t></r></text></comment>)",
        c3},
       {},
       {std::string(kOfficeThreads)},
       {shape_a1, shape_b2, shape_c3}},
      {"edited thread",
       [&](auto& s) { note(s, "A1").note = "Firmato"; },
       {R"(<comment ref="A1" authorId="0" shapeId="0"><text><r><t xml:space="preserve">Firmato</t></r></text></comment>)",
        b2, c3},
       {"Controlla"},
       {"><text>Firmato</text></threadedComment>", reply},
       {shape_a1, shape_b2, shape_c3}},
      {"edited thread, of a new author",
       [&](auto& s) {
         note(s, "A1").note = "Firmato";
         note(s, "A1").note_author = "Carla";
       },
       {R"(<comment ref="A1" authorId="3" shapeId="0"><text><r><t xml:space="preserve">Firmato</t></r></text></comment>)",
        b2, c3},
       {"Controlla", "personId=\"{11111111-2222-4333-8444-555555555555}\""},
       {"><text>Firmato</text></threadedComment>", reply},
       {shape_a1, shape_b2, shape_c3}},
      {"removed",
       [&](auto& s) { note(s, "C3").note.reset(); },
       {a1, b2},
       {"C3", "<x:Row>2</x:Row>"},
       {std::string(kOfficeThreads)},
       {shape_a1, shape_b2}},
      {"removed thread",
       [&](auto& s) { note(s, "A1").note.reset(); },
       {b2, c3},
       {"ref=\"A1\"", "<x:Row>0</x:Row>"},
       {"<ThreadedComments", "</ThreadedComments>"},
       {shape_b2, shape_c3}},
      {"added",
       [&](auto& s) {
         note(s, "D5").note = "nuova";
         note(s, "D5").note_author = "Carla";
       },
       {"<author>Bruno</author><author>Carla</author></authors>", a1, b2, c3,
        R"(<comment ref="D5" authorId="3"><text><r><t xml:space="preserve">nuova</t></r></text></comment></commentList>)"},
       {},
       {std::string(kOfficeThreads)},
       {shape_a1, shape_b2, shape_c3,
        "<x:Row>4</x:Row><x:Column>3</x:Column></x:ClientData></v:shape></xml>"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxWorkbook wb = *read;
    c.edit(wb.sheets[0]);
    const auto parts = parts_of(wb);
    for (const auto& [part, wanted] : {std::pair{"xl/comments1.xml", &c.comments},
                                       {"xl/threadedComments/threadedComment1.xml", &c.threads},
                                       {"xl/drawings/vmlDrawing1.vml", &c.shapes}}) {
      const std::string& text = parts.at(part);
      size_t at = 0;
      for (const std::string& piece : *wanted) {
        const size_t found = text.find(piece, at);
        EXPECT_NE(found, std::string::npos) << part << " lacks " << piece << "\n" << text;
        if (found != std::string::npos) at = found + piece.size();
      }
      for (const std::string& piece : c.gone)
        EXPECT_EQ(text.find(piece), std::string::npos) << part << " holds " << piece;
    }
    auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "c.xlsx");
    ASSERT_TRUE(back) << back.error();
    for (const char* at : {"A1", "B2", "C3", "D5"}) {
      auto was = wb.sheets[0].cells.find(at);
      auto now = back->sheets[0].cells.find(at);
      const auto note_of = [](const auto& cells, auto it) {
        return it == cells.end() || it->second.style.is_default() || !it->second.style->note
                   ? std::string()
                   : it->second.style->note.value_or("") + " by " +
                         it->second.style->note_author.value_or("");
      };
      EXPECT_EQ(note_of(back->sheets[0].cells, now), note_of(wb.sheets[0].cells, was)) << at;
    }
    // Written again untouched, the edit's parts stay as they are.
    EXPECT_EQ(parts_of(*back).at("xl/comments1.xml"), parts.at("xl/comments1.xml"));
  }
}

// Notes of a date are written as threaded comments besides their comments:
// each thread of its author's person (a nameless one for a note of none),
// its legacy copy linked to it by id and holding the note's own text and
// author; a note of no date stays a plain comment, and a date that is no
// date and time goes into no thread and is named left out. They read back
// as the same notes and write the same bytes.
TEST(KeptComments, NotesOfADateAreWrittenAsThreadedComments) {
  XlsxWorkbook ours = notes_workbook();
  struct Note {
    const char* at;
    const char* text;
    std::optional<std::string> author, date;
  };
  const Note notes[] = {{"B2", "firmata <oggi>", "Anna", "2026-03-04T10:20:00"},
                        {"C3", "anonima", std::nullopt, "2026-03-05T09:00:00.5Z"},
                        {"D4", "senza data", "Anna", std::nullopt},
                        {"E5", "data strana", "Bruno", "marzo"}};
  for (const Note& n : notes) {
    auto& style = ours.sheets[0].cells[n.at].style.edit();
    style.note = n.text;
    style.note_author = n.author;
    style.note_date = n.date;
  }
  auto mine = parts_of(ours);
  const std::string& threads = mine["xl/threadedComments/threadedComment1.xml"];
  const std::string& persons = mine["xl/persons/person.xml"];
  const std::string& comments = mine["xl/comments1.xml"];
  EXPECT_NE(threads.find(R"(<threadedComment ref="B2" dT="2026-03-04T10:20:00" personId="{)"),
            std::string::npos)
      << threads;
  EXPECT_NE(threads.find(R"(<text>firmata &lt;oggi&gt;</text>)"), std::string::npos);
  EXPECT_NE(threads.find(R"(ref="C3" dT="2026-03-05T09:00:00.5Z")"), std::string::npos);
  EXPECT_EQ(threads.find("D4"), std::string::npos);
  EXPECT_EQ(threads.find("E5"), std::string::npos);
  EXPECT_NE(persons.find(R"(<person displayName="Anna" id="{)"), std::string::npos) << persons;
  EXPECT_NE(persons.find(R"(<person displayName="" id="{)"), std::string::npos);
  EXPECT_EQ(persons.find("Bruno"), std::string::npos);
  EXPECT_NE(comments.find(R"(<comment ref="B2" authorId="1" shapeId="0" xr:uid="{)"),
            std::string::npos)
      << comments;
  EXPECT_NE(comments.find(R"(<comment ref="D4" authorId="1"><text><r><t xml:space="preserve">)"
                          R"(senza data</t></r></text>)"),
            std::string::npos);
  EXPECT_NE(
      mine["xl/worksheets/_rels/sheet1.xml.rels"].find(
          R"(Id="rIdNotes1t" Type="http://schemas.microsoft.com/office/2017/10/relationships/threadedComment" Target="../threadedComments/threadedComment1.xml")"),
      std::string::npos)
      << mine["xl/worksheets/_rels/sheet1.xml.rels"];
  EXPECT_NE(mine["xl/_rels/workbook.xml.rels"].find("relationships/person"), std::string::npos);
  EXPECT_NE(
      mine["[Content_Types].xml"].find(
          R"(PartName="/xl/threadedComments/threadedComment1.xml" ContentType="application/vnd.ms-excel.threadedcomments+xml")"),
      std::string::npos);
  EXPECT_EQ(first_note_date_left_out(ours, ours.sheets[0]), "E5");

  auto back = parse_xlsx_bytes(build_xlsx_bytes(ours).value_or(""), "n.xlsx");
  ASSERT_TRUE(back) << back.error();
  for (const Note& n : notes) {
    SCOPED_TRACE(n.at);
    const workbook::XlsxCellStyle& got = back->sheets[0].cells.find(n.at)->second.style.get();
    EXPECT_EQ(got.note, n.text);
    EXPECT_EQ(got.note_author, n.author);
    EXPECT_EQ(got.note_date, n.date && *n.date != "marzo" ? n.date : std::nullopt);
  }
  EXPECT_EQ(build_xlsx_bytes(*back).value_or("a"), build_xlsx_bytes(ours).value_or("b"));
  // Notes of no date write no thread and no persons.
  for (auto& [_, cell] : ours.sheets[0].cells) cell.style.edit().note_date.reset();
  auto plain = parts_of(ours);
  EXPECT_EQ(plain.count("xl/threadedComments/threadedComment1.xml"), 0u);
  EXPECT_EQ(plain.count("xl/persons/person.xml"), 0u);
  EXPECT_EQ(plain["xl/comments1.xml"].find("xr:uid"), std::string::npos);
}

}  // namespace
}  // namespace tavro::xlsx
