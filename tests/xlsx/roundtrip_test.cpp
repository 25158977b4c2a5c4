/*
 * Checks the xlsx writer and reader against each other and against packages put together by hand.
 * The round-trip tests build a model in memory, write it with build_xlsx_bytes, read the bytes
 * back with parse_xlsx_bytes and compare the two models, or compare bytes from repeated writes.
 * The PackageReader tests go the other way: they zip small XML parts and check what the reader
 * makes of relationships, missing parts, charts and input that is no archive. The last test writes
 * one large sheet and also opens the package to look at the sheet's XML.
 */
#include <gtest/gtest.h>

#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "test_cells.h"

namespace tavro::xlsx {

using workbook::XlsxCell;
using workbook::XlsxCellStyle;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;
using workbook::XlsxStyleRef;
using workbook::XlsxTextMap;
using workbook::XlsxWorkbook;

namespace {

using test_cells::cell;
using test_cells::formula_cell;

// Whole cell maps and rule lists from this model are compared after a round trip, so a value added
// here must be one that reads back exactly as it was set. Where the reader adds to the model, as
// with validations and charts, the test that compares them has to allow for it.
XlsxWorkbook rich_workbook() {
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Vendite 2026";
  s.rows = 40;
  s.cols = 12;
  s.cells["A1"] = cell("Regione");
  s.cells["A1"].style.edit().bold = true;
  // The outer spaces are part of the text and must survive the XML.
  s.cells["A2"] = cell(" Nord ");
  s.cells["B2"] = cell("1200.5", 1200.5);
  // This one style asks for two validations, a list and a range from 0 to 10. C2 therefore
  // accounts for two of the four validations the reader returns for this sheet.
  XlsxCellStyle fancy;
  fancy.italic = true;
  fancy.align = "right";
  fancy.format = "currency";
  fancy.bg = "#FFEE00";
  fancy.fg = "#112233";
  fancy.border = "thin";
  fancy.note = "nota & \"citazione\"";
  fancy.validation_list = std::vector<std::string>{"Sì", "No"};
  fancy.validation_min = 0;
  fancy.validation_max = 10;
  s.cells["C2"] = cell("Sì");
  s.cells["C2"].style = fancy;
  s.cells["D2"] = formula_cell("B2*2", "2401", 2401.0);
  // A cell with no text but a fill must not be dropped as empty.
  s.cells["E5"] = cell("");
  s.cells["E5"].style.edit().bg = "#00FF00";
  // Texts that would read as something else, truth values, texts of spaces
  // and of characters XML cannot hold as they are.
  const std::pair<const char*, const char*> kinds[] = {
      {"'00123", "00123"}, {"'=1+1", "=1+1"},
      {"''q", "'q"},       {"TRUE", "TRUE"},
      {"FALSE", "FALSE"},  {"'false", "false"},
      {"  ", "  "},        {"cr\r\nlf\x01 _x0041_", "cr\r\nlf\x01 _x0041_"}};
  // The texts land in H1 to H8. A leading apostrophe in raw marks text and is left out of display,
  // but only the first one: ''q shows as 'q. The literal _x0041_ has the form that OOXML uses to
  // escape the letter A, so it has to be escaped itself or it would read back as A.
  for (size_t i = 0; i < std::size(kinds); ++i) {
    XlsxCell& c = s.cells["H" + std::to_string(i + 1)];
    c.raw = kinds[i].first;
    c.display = kinds[i].second;
  }
  s.col_widths = {{0, 150}, {3, 75}};
  s.row_heights = {{2, 24}};
  s.merged_ranges = {"A1:B1"};
  s.freeze_rows = 1;
  s.freeze_cols = 1;
  s.conditional_rules = {{"cf-1", "B2:B9", "gt", 1000.0, "#10B981"},
                         {"cf-2", "B2:B9", "lt", 5.0, "#FF0000"}};
  s.validations = {{"F2:F9", "list", std::nullopt, "alto,basso", std::nullopt, false},
                   {"G2", "whole", "between", "1", "9", true}};
  s.charts = {{"chart-1", "Vendite", "line", "A2:A3", "B2:B3", {}}};

  XlsxSheet t;
  t.id = "sheet-2";
  t.name = "Altro";
  t.rows = 28;
  t.cols = 12;
  t.freeze_rows = 1;
  t.cells["A1"] = cell("x");
  // Truth values, errors and an array formula filling its range, as a
  // recalculation leaves them.
  t.cells["A2"] = cell("2", 2.0);
  t.cells["A3"] = cell("3", 3.0);
  t.cells["B1"] = cell("TRUE");
  t.cells["B2"] = cell("#N/A");
  t.cells["B3"] = cell("'007");
  t.cells["B3"].display = "007";
  // The array formula sits in C1 alone and fills C1:C2. With A2 = 2 and A3 = 3 it gives 4 and 6;
  // C2 holds its 6 as a plain value, and array_formulas ties it to C1.
  t.cells["C1"] = formula_cell("A2:A3*2", "4", 4.0);
  t.cells["C2"] = cell("6", 6.0);
  // An error result has text but no number, and must come back in this same spelling.
  t.cells["D1"] = formula_cell("1/0", "#ERR (DIV/0)");
  t.cells["D2"] = formula_cell("B1", "TRUE");
  t.array_formulas = {{"C1", "C1:C2"}};

  XlsxWorkbook wb;
  wb.title = "rt.xlsx";
  wb.engine = std::string(kReaderEngine);
  wb.sheets = {s, t};
  wb.named_ranges = {{"Totale", "B2"}};
  return wb;
}

// The sheets are compared field by field, since the model read back is not equal throughout: the
// validations and the chart come back with more than was set.
TEST(RoundTrip, WrittenWorkbookReadsBackTheSameModel) {
  const XlsxWorkbook wb = rich_workbook();
  auto bytes = build_xlsx_bytes(wb);
  // ASSERT leaves the test at once on failure, so the dereferences below it do not run on a failed
  // result. EXPECT would carry on.
  ASSERT_TRUE(bytes) << bytes.error();
  auto back = parse_xlsx_bytes(*bytes, "rt.xlsx");
  ASSERT_TRUE(back) << back.error();
  ASSERT_EQ(back->sheets.size(), 2u);
  const XlsxSheet& s = back->sheets[0];
  const XlsxSheet& want = wb.sheets[0];
  EXPECT_EQ(s.name, want.name);
  EXPECT_EQ(s.cells, want.cells);
  EXPECT_EQ(s.col_widths, want.col_widths);
  EXPECT_EQ(s.row_heights, want.row_heights);
  EXPECT_EQ(s.merged_ranges, want.merged_ranges);
  EXPECT_EQ(s.freeze_rows, 1u);
  EXPECT_EQ(s.freeze_cols, 1u);
  EXPECT_EQ(s.conditional_rules, want.conditional_rules);
  // The cell's own validations come first, then the sheet's rules.
  ASSERT_EQ(s.validations.size(), 4u);
  EXPECT_EQ(s.validations[2], want.validations[0]);
  EXPECT_EQ(s.validations[3], want.validations[1]);
  // Read back, the chart is the file's: it names the series and the fill it
  // was written with.
  ASSERT_EQ(s.charts.size(), 1u);
  // The chart was made with no series name or colour. The writer used its title, Vendite, and the
  // accent F98105, and the reader reports both as the file's own.
  XlsxEmbeddedChart written = want.charts[0];
  written.series_name = "Vendite";
  written.series_colour = "F98105";
  EXPECT_EQ(s.charts[0], written);
  EXPECT_EQ(back->named_ranges, wb.named_ranges);
  EXPECT_EQ(back->sheets[1].cells, wb.sheets[1].cells);
  EXPECT_EQ(back->sheets[1].array_formulas, wb.sheets[1].array_formulas);
  // The reader recognises each part the writer produces, so nothing is left over to be carried
  // through unread.
  EXPECT_TRUE(back->passthrough_parts.empty());
}

// Two separately built models must give equal bytes, so nothing that varies between runs may reach
// the output. The third write starts from the model read back, whose validation list already holds
// the two from C2's style while the style still asks for them. Writing them twice would change the
// bytes.
TEST(RoundTrip, BytesAreTheSameOnEveryRun) {
  auto a = build_xlsx_bytes(rich_workbook());
  auto b = build_xlsx_bytes(rich_workbook());
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  auto again = parse_xlsx_bytes(*a, "rt.xlsx");
  ASSERT_TRUE(again);
  auto c = build_xlsx_bytes(*again);
  ASSERT_TRUE(c);
  EXPECT_EQ(*a, *c);  // read and written again: nothing drifts
}

TEST(RoundTrip, SampleWorkbook) {
  auto sample = create_sample_xlsx();
  ASSERT_TRUE(sample) << sample.error();
  EXPECT_EQ(sample->workbook.title, "Quenmar_FY26_Financial_Telemetry.xlsx");
  ASSERT_EQ(sample->workbook.sheets.size(), 2u);
  EXPECT_EQ(sample->workbook.sheets[0].cells.size(), 70u);
  EXPECT_EQ(sample->workbook.sheets[1].cells.size(), 6u);
  auto back = parse_xlsx_bytes(sample->bytes, "s.xlsx");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sheets[0].name, "FY26 Revenue Ledger");
  EXPECT_EQ(back->sheets[1].name, "Model Assumptions");
  EXPECT_EQ(back->named_ranges.at("RICAVI_FY26"), "F2:F7");
  // The sheet name has a space, so its quotes must survive in the formula.
  EXPECT_EQ(back->sheets[0].cells.at("B10").raw, "=NPV('Model Assumptions'!B2, B8:E8)");
  EXPECT_EQ(back->sheets[0].cells.at("A1").style->bg, "#292724");
  // A second call must build the same bytes as the first.
  EXPECT_EQ(create_sample_xlsx()->bytes, sample->bytes);
}

// A package as another program might write it, built entry by entry.
std::string package(std::vector<std::pair<std::string, std::string>> entries) {
  zip::Writer w;
  // The entry is added inside the check itself, so removing the check would leave the package
  // empty.
  for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data));
  return *w.finish();
}

const char* kRels =
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId7" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet2.xml"/>)"
    R"(<Relationship Id="rId8" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="/xl/worksheets/sheet1.xml"/>)"
    R"(</Relationships>)";
const char* kWorkbook =
    R"(<workbook xmlns:r="r"><sheets><sheet name="Primo" sheetId="1" r:id="rId7"/><sheet name="Secondo" sheetId="2" r:id="rId8"/></sheets>)"
    R"(<definedNames><definedName name="Tasso">Primo!$B$1</definedName><definedName name="_xlnm.Print_Area" localSheetId="0">Primo!$A$1:$B$2</definedName></definedNames></workbook>)";

TEST(PackageReader, PairsSheetsThroughRelationships) {
  // The cells stand directly under worksheet, with no sheetData or row around them, and are still
  // read.
  const std::string bytes = package(
      {{"xl/workbook.xml", kWorkbook},
       {"xl/_rels/workbook.xml.rels", kRels},
       {"xl/worksheets/sheet1.xml", R"(<worksheet><c r="A1" t="str"><v>uno</v></c></worksheet>)"},
       {"xl/worksheets/sheet2.xml", R"(<worksheet><c r="A1" t="str"><v>due</v></c></worksheet>)"},
       {"docProps/app.xml", "<Properties/>"}});
  auto wb = parse_xlsx_bytes(bytes, "x.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_EQ(wb->sheets.size(), 2u);
  EXPECT_EQ(wb->sheets[0].name, "Primo");
  // Primo has rId7, which leads to sheet2.xml and so to "due". Pairing by file number would give
  // "uno".
  EXPECT_EQ(wb->sheets[0].cells.at("A1").display, "due");
  EXPECT_EQ(wb->sheets[1].cells.at("A1").display, "uno");
  // The print area, a built-in name local to one sheet, is not listed among the named ranges. The
  // reference of Tasso keeps its sheet name and dollar signs.
  EXPECT_EQ(wb->named_ranges, (XlsxTextMap{{"Tasso", "Primo!$B$1"}}));
  EXPECT_EQ(wb->passthrough_parts.count("docProps/app.xml"), 1u);
  EXPECT_EQ(wb->engine.size(), 50u);
  EXPECT_EQ(wb->active_sheet, 0u);
}

// With no relationships part, the names from the workbook are given out by position. Three sheets
// are found for two names, so the last is called Sheet 3 after its place.
TEST(PackageReader, FallsBackToPositionsWithoutRelationships) {
  const std::string bytes = package({{"xl/workbook.xml", kWorkbook},
                                     {"xl/worksheets/sheet10.xml", "<worksheet/>"},
                                     {"xl/worksheets/sheet2.xml", "<worksheet/>"},
                                     {"xl/worksheets/sheetX.xml", "<worksheet/>"},
                                     {"xl/worksheets/sheet1.XML", "<worksheet/>"}});
  auto wb = parse_xlsx_bytes(bytes, "x.xlsx");
  ASSERT_TRUE(wb);
  ASSERT_EQ(wb->sheets.size(), 3u);
  EXPECT_EQ(wb->sheets[0].name, "Primo");
  EXPECT_EQ(wb->sheets[1].name, "Secondo");
  EXPECT_EQ(wb->sheets[2].name, "Sheet 3");
  EXPECT_TRUE(wb->passthrough_parts.empty());  // sheet1.XML has the known prefix
}

// The path runs from the sheet's relationships to the drawing's and on to the charts. Of three
// chart targets, chart1 has no values and chart3 is not in the package, so only chart2 gives a
// record. Its id is still chart-1.
TEST(PackageReader, ChartsThroughDrawings) {
  const char* sheet_rels =
      R"(<Relationships><Relationship Id="d" Type="x/relationships/drawing" Target="../drawings/drawing1.xml"/></Relationships>)";
  const char* drawing_rels =
      R"(<Relationships><Relationship Id="a" Type="x/relationships/chart" Target="../charts/chart1.xml"/>)"
      R"(<Relationship Id="b" Type="x/relationships/chart" Target="/xl/charts/chart2.xml"/>)"
      R"(<Relationship Id="c" Type="x/relationships/chart" Target="../charts/chart3.xml"/></Relationships>)";
  const char* no_values =
      "<c:chartSpace><c:barChart><c:ser><c:cat><c:f>A1:A2</c:f></c:cat></c:ser></c:barChart></"
      "c:chartSpace>";
  // The title is split into two runs, and the record takes only the first, Vendite. A doughnut is
  // recorded as a pie, and the values lose their sheet name and dollar signs: 'Q1
  // ricavi'!$C$2:$C$9 becomes C2:C9. No categories are given, so the labels fall back to A2:A7.
  const char* doughnut =
      "<c:chartSpace><c:title><c:tx><c:rich><a:p><a:r><a:t>Vendite</a:t></a:r><a:r><a:t> "
      "2024</a:t></a:r></a:p></c:rich></c:tx></c:title>"
      "<c:doughnutChart><c:ser><c:val><c:numRef><c:f>'Q1 "
      "ricavi'!$C$2:$C$9</c:f></c:numRef></c:val></c:ser></c:doughnutChart></c:chartSpace>";
  const std::string bytes = package({{"xl/worksheets/sheet1.xml", "<worksheet/>"},
                                     {"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels},
                                     {"xl/drawings/_rels/drawing1.xml.rels", drawing_rels},
                                     {"xl/charts/chart1.xml", no_values},
                                     {"xl/charts/chart2.xml", doughnut}});
  auto wb = parse_xlsx_bytes(bytes, "x.xlsx");
  ASSERT_TRUE(wb);
  ASSERT_EQ(wb->sheets.at(0).charts.size(), 1u);
  // A chart of another program's is kept as it wrote it, beside its record.
  XlsxEmbeddedChart chart = wb->sheets[0].charts[0];
  ASSERT_TRUE(chart.kept);
  EXPECT_EQ(chart.kept->xml.at("chart"), doughnut);
  // The expected record has no kept XML, so it is cleared before the whole records are compared.
  chart.kept.reset();
  EXPECT_EQ(chart, (XlsxEmbeddedChart{"chart-1", "Vendite", "pie", "A2:A7", "C2:C9", "", "",
                                      std::nullopt}));
  EXPECT_EQ(wb->sheets[0].name, "Sheet 1");
  // Drawings and charts are regenerated on write; they are not carried.
  EXPECT_TRUE(wb->passthrough_parts.empty());
}

// A chart of the file's keeps the series name, the fill and the absence of a
// title the file gives; a chart made here keeps our accent and its title.
TEST(PackageReader, ChartOfTheFileKeepsItsSeriesAndTitle) {
  const char* sheet_rels =
      R"(<Relationships><Relationship Id="d" Type="x/relationships/drawing" Target="../drawings/drawing1.xml"/></Relationships>)";
  const char* drawing_rels =
      R"(<Relationships><Relationship Id="a" Type="x/relationships/chart" Target="../charts/chart1.xml"/></Relationships>)";
  const std::string values =
      "<c:cat><c:strRef><c:f>Data!$A$2:$A$3</c:f></c:strRef></c:cat>"
      "<c:val><c:numRef><c:f>Data!$B$2:$B$3</c:f></c:numRef></c:val>";
  // An optional left unset means the file said nothing, while an empty colour means the series has
  // a fill that is not a plain RGB value. The first case also puts the colour 000000 in the data
  // labels, which must not be taken for the series fill. The second has a theme colour: it reads
  // as "" and must be written with no srgbClr at all, not with our accent.
  struct Case {
    const char* name;
    std::string chart;
    std::optional<std::string> series_name, series_colour;
    std::optional<bool> title_deleted;
    std::vector<std::string> written, not_written;
  } cases[] = {
      {"own fill, named series, no title",
       "<c:chartSpace><c:chart><c:autoTitleDeleted val=\"1\"/><c:plotArea><c:barChart><c:ser>"
       "<c:tx><c:strRef><c:f>Data!$B$1</c:f><c:strCache><c:pt "
       "idx=\"0\"><c:v>Sales</c:v></c:pt></c:strCache></c:strRef></c:tx>"
       "<c:spPr><a:solidFill><a:srgbClr val=\"c0504d\"/></a:solidFill></c:spPr>"
       "<c:dLbls><c:txPr><a:p><a:pPr><a:defRPr><a:solidFill><a:srgbClr "
       "val=\"000000\"/></a:solidFill></a:defRPr></a:pPr></a:p></c:txPr></c:dLbls>" +
           values + "</c:ser></c:barChart></c:plotArea></c:chart></c:chartSpace>",
       "Sales",
       "c0504d",
       true,
       {"<c:autoTitleDeleted val=\"1\"/>", "<c:tx><c:v>Sales</c:v></c:tx>",
        "<a:srgbClr val=\"C0504D\"/>"},
       {"<c:title>", "Grafico", "F98105", "000000"}},
      {"theme fill, titled",
       "<c:chartSpace><c:chart><c:title><c:tx><c:rich><a:p><a:r><a:t>Vendite</a:t></a:r></a:p></"
       "c:rich></c:tx></c:title>"
       "<c:plotArea><c:lineChart><c:ser><c:tx><c:v>Nord</c:v></c:tx>"
       "<c:spPr><a:ln><a:solidFill><a:schemeClr val=\"accent2\"/></a:solidFill></a:ln></c:spPr>" +
           values + "</c:ser></c:lineChart></c:plotArea></c:chart></c:chartSpace>",
       "Nord",
       "",
       std::nullopt,
       {"<a:t>Vendite</a:t>", "<c:tx><c:v>Nord</c:v></c:tx>"},
       {"srgbClr", "autoTitleDeleted"}},
  };
  for (const auto& c : cases) {
    const std::string bytes = package({{"xl/worksheets/sheet1.xml", "<worksheet/>"},
                                       {"xl/worksheets/_rels/sheet1.xml.rels", sheet_rels},
                                       {"xl/drawings/_rels/drawing1.xml.rels", drawing_rels},
                                       {"xl/charts/chart1.xml", c.chart}});
    auto wb = parse_xlsx_bytes(bytes, "x.xlsx");
    ASSERT_TRUE(wb) << c.name;
    ASSERT_EQ(wb->sheets.at(0).charts.size(), 1u) << c.name;
    const XlsxEmbeddedChart& chart = wb->sheets[0].charts[0];
    EXPECT_EQ(chart.series_name, c.series_name) << c.name;
    EXPECT_EQ(chart.series_colour, c.series_colour) << c.name;
    EXPECT_EQ(chart.title_deleted, c.title_deleted) << c.name;
    // The XML is built from the record and not copied from the file: c0504d comes out as C0504D,
    // and the label colour is gone.
    const std::string xml = build_drawingml_chart_xml(wb->sheets[0], chart);
    for (const auto& want : c.written)
      EXPECT_NE(xml.find(want), std::string::npos) << c.name << ": " << want;
    for (const auto& unwanted : c.not_written) {
      EXPECT_EQ(xml.find(unwanted), std::string::npos) << c.name << ": " << unwanted;
    }
  }
  // A chart made here, with no word from a file: our accent and its title.
  XlsxSheet ours;
  ours.name = "Data";
  // Here the colour is unset, not empty as in the theme case, and that is what brings in the
  // accent.
  const std::string xml =
      build_drawingml_chart_xml(ours, {"chart-1", "Vendite", "bar", "A2:A3", "B2:B3", {}});
  EXPECT_NE(xml.find("<a:srgbClr val=\"F98105\"/>"), std::string::npos);
  EXPECT_NE(xml.find("<a:t>Vendite</a:t>"), std::string::npos);
}

TEST(PackageReader, RefusesWhatIsNoArchive) {
  auto wb = parse_xlsx_bytes("not a zip", "x.xlsx");
  ASSERT_FALSE(wb);
  // Only the start of the message is fixed; what follows the colon may vary.
  EXPECT_TRUE(wb.error().starts_with("Invalid .xlsx ZIP archive: ")) << wb.error();
}

}  // namespace
}  // namespace tavro::xlsx

namespace tavro::xlsx {
namespace {

// A sheet large enough to be written in row blocks on several threads: the
// package reads back with every cell, and the validations that cell styles
// ask for are listed once, in row order, across the blocks.
TEST(XlsxRoundTrip, LargeSheetWrittenInBlocksReadsBack) {
  XlsxWorkbook wb;
  wb.sheets.resize(1);
  XlsxSheet& s = wb.sheets[0];
  s.id = "sheet-1";
  s.name = "Grande";
  XlsxCellStyle listed;
  listed.validation_list = std::vector<std::string>{"a", "b"};
  // The six styled cells share this one style.
  const XlsxStyleRef shared(listed);
  constexpr int kRows = 30000;
  for (int r = 1; r <= kRows; ++r) {
    const std::string n = std::to_string(r);
    s.cells["A" + n] = cell("riga " + n);
    s.cells["B" + n] = cell(std::to_string(r * 2), r * 2.0);
    // Only the formula is set, with no result stored beside it.
    s.cells["C" + n].raw = "=B" + n + "+1";
    // The comma keeps both assignments under the if. The style must come second, because assigning
    // the whole cell replaces any style it had.
    if (r % 5000 == 0) s.cells["D" + n] = cell("a"), s.cells["D" + n].style = shared;
  }
  s.rows = kRows + 6;
  s.cols = 10;
  auto bytes = build_xlsx_bytes(wb);
  ASSERT_TRUE(bytes) << bytes.error();
  // However the threads are scheduled, the blocks must come out in the same order.
  EXPECT_EQ(build_xlsx_bytes(wb).value(), *bytes);
  // The same cells held in another order give the same bytes.
  XlsxWorkbook reversed = wb;
  std::vector<std::pair<std::string, XlsxCell>> all(s.cells.begin(), s.cells.end());
  // Emplace leaves a key that is already there untouched, so without this clear the reversed
  // insertion would do nothing.
  reversed.sheets[0].cells.clear();
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    reversed.sheets[0].cells.emplace(it->first, it->second);
  EXPECT_EQ(build_xlsx_bytes(reversed).value(), *bytes);

  auto back = parse_xlsx_bytes(*bytes, "grande.xlsx");
  ASSERT_TRUE(back) << back.error();
  const XlsxSheet& b = back->sheets.at(0);
  EXPECT_EQ(b.cells.size(), s.cells.size());
  // B30000 is 60000, so =B30000+1 shows 60001, although the model gave no result for it.
  EXPECT_EQ(b.cells.at("C30000").display, "60001");
  EXPECT_EQ(b.cells.at("A12345").raw, "riga 12345");
  EXPECT_TRUE(b.cells.at("D25000").style->validation_list.has_value());

  auto archive = zip::Archive::open(*bytes);
  ASSERT_TRUE(archive);
  auto xml = archive->read("xl/worksheets/sheet1.xml");
  ASSERT_TRUE(xml) << xml.error();
  // The first and last match being at one offset means the blocks did not each open a sheetData of
  // their own.
  EXPECT_EQ(xml->find("<sheetData>"), xml->rfind("<sheetData>"));
  // One validation for each 5000 rows of 30000 makes six. Each search below starts where the last
  // one matched, so an entry out of row order would not be found.
  size_t at = xml->find("<dataValidations count=\"6\">");
  ASSERT_NE(at, std::string::npos);
  for (int r = 5000; r <= kRows; r += 5000) {
    const size_t next = xml->find("sqref=\"D" + std::to_string(r) + "\"", at);
    ASSERT_NE(next, std::string::npos) << r;
    at = next;
  }
  EXPECT_TRUE(xml->ends_with("</worksheet>"));
}

}  // namespace
}  // namespace tavro::xlsx
