#include <gtest/gtest.h>

#include "core/util/zip.h"
#include "core/xlsx/xlsx.h"
#include "test_cells.h"
#include "package_parts.h"

namespace tavro::xlsx {

using workbook::cell_ref_to_coords;
using workbook::coords_to_cell_ref;
using workbook::XlsxCell;
using workbook::XlsxEmbeddedChart;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

using test_cells::cell;
using test_cells::formula_cell;

XlsxWorkbook one_sheet(XlsxSheet sheet) {
  XlsxWorkbook wb;
  wb.title = "t.xlsx";
  if (sheet.name.empty()) sheet.name = "Foglio";
  wb.sheets.push_back(std::move(sheet));
  return wb;
}

using test_parts::parts_of;

std::string sheet1(const XlsxSheet& sheet) {
  return parts_of(one_sheet(sheet))["xl/worksheets/sheet1.xml"];
}

TEST(XmlEscape, EscapesFiveCharactersOnce) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e&apos;f");
  EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
  EXPECT_EQ(xml_escape("\x01"), "");  // no XML holds U+0001
}

TEST(WorksheetWriter, Fragments) {
  struct Case {
    const char* name;
    XlsxSheet sheet;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  XlsxSheet frozen;
  frozen.freeze_cols = 2;
  XlsxSheet nothing_frozen;
  XlsxSheet widths;
  widths.col_widths = {{0, 150}, {2, 100}};
  widths.row_heights = {{1, 20}, {9, 30}};
  widths.cells["A1"] = cell("x");
  XlsxSheet formulas;
  formulas.cells["A1"] = formula_cell("B1", "");
  formulas.cells["A2"] = formula_cell("", "");
  formulas.cells["A3"] = formula_cell("\"x\"", "x");
  // Results are written with their kind: errors as the spreadsheet's codes,
  // truth values as 1 and 0; literal errors and truth values alike.
  XlsxSheet results;
  results.cells["A1"] = cell("=1/0");
  results.cells["A2"] = cell("=1<2");
  results.cells["A3"] = cell("=FOO()");
  results.cells["A3"].display = "";  // no value of its own to keep
  results.cells["A4"] = cell("#N/A");
  results.cells["A5"] = cell("false");
  results.cells["A6"] = cell("'TRUE");
  results.cells["A7"] = cell("'#N/A");
  results.cells["A8"] = cell("#ERR (x)");
  // A text result stays a text, whatever it reads as, an empty one too; the
  // newer functions get the prefix Excel needs; a formula that does not parse
  // is an error.
  XlsxSheet texts_and_names;
  texts_and_names.cells["A1"] = cell("=UPPER(\"true\")");
  texts_and_names.cells["A2"] = cell("=\"\"");
  texts_and_names.cells["A3"] = cell("=\"#N/A\"");
  texts_and_names.cells["A4"] = cell("=IFNA(1/0,2)&CONCAT(\"a\")");
  texts_and_names.cells["A5"] = cell("=_xlfn.STDEV.S(1,2)");
  texts_and_names.cells["A6"] = cell("=SUM(");
  texts_and_names.cells["A6"].display = "5";  // a value of its own does not stand
  texts_and_names.cells["A6"].numeric = 5;
  XlsxSheet arrays;
  arrays.cells["B1"] = cell("1", 1.0);
  arrays.cells["B2"] = cell("x");
  arrays.cells["F1"] = cell("=B1:B2&\"!\"");
  arrays.cells["G1"] = cell("=SUM(B1:B2)");
  arrays.array_formulas = {{"F1", "F1:F3"}, {"G1", "G1"}};
  XlsxSheet bounds;
  bounds.cells["B2"] = cell("1", 1.0);
  bounds.cells["B2"].style.edit().validation_max = 100;
  XlsxSheet styled_empty;
  styled_empty.cells["C3"] = cell("");
  styled_empty.cells["C3"].style.edit().bg = "#FFEE00";
  styled_empty.cells["D4"] = cell("  ");
  XlsxSheet kinds;
  kinds.cells["A1"] = cell("'00123", 123.0);  // a stale number does not make it one
  kinds.cells["A2"] = cell("'=1+1");
  kinds.cells["A3"] = cell("''q");
  kinds.cells["A4"] = cell("true");
  kinds.cells["A5"] = cell(" FALSE ");
  kinds.cells["A6"] = cell("'TRUE");
  kinds.cells["A7"] = formula_cell("1=1", "TRUE");
  kinds.cells["A8"] = cell("line one\nline two");
  XlsxSheet lists;
  lists.cells["$a$1"] = cell("a");
  lists.cells["$a$1"].style.edit().validation_list = std::vector<std::string>{"a", "b"};
  lists.validations = {{"A1", "list", std::nullopt, "a,b", std::nullopt, true},
                       {"B1", "list", std::nullopt, "=Lists!A1:A3", std::nullopt, true},
                       {"B1", "list", std::nullopt, "=Lists!A1:A3", std::nullopt, true}};
  XlsxSheet rules;
  rules.conditional_rules = {{"cf-1", "A1:A9", "gte", 5.0, "#10B981"},
                             {"cf-2", "B1", "lt", 2.5, "#FF0000"}};
  XlsxSheet texts;
  texts.cells["A1"] = cell(" lead");
  texts.cells["A2"] = cell(
      "a\x01"
      "b & <c>");
  texts.cells["A3"] = cell("cr\r\nlf _x0041_");
  texts.merged_ranges = {"A1:B2"};

  const Case cases[] = {
      {"freeze columns only",
       frozen,
       {R"(<pane xSplit="2" ySplit="0" topLeftCell="C1" state="frozen"/>)"},
       {}},
      {"no freeze, no view", nothing_frozen, {"<sheetData>\n  </sheetData>"}, {"sheetViews"}},
      {"widths and heights",
       widths,
       {R"(<col min="1" max="1" width="20.00" customWidth="1"/>)",
        R"(<col min="3" max="3" width="13.33" customWidth="1"/>)",
        R"(<row r="1" ht="20" customHeight="1">)"},
       {R"(ht="30")"}},
      {"formulas",
       formulas,
       {R"(<c r="A1"><f>B1</f><v>0</v></c>)", R"(<c r="A2"><f></f><v>0</v></c>)",
        R"(<c r="A3" t="str"><f>&quot;x&quot;</f><v>x</v></c>)"},
       {}},
      {"kinds of results",
       results,
       {R"(<c r="A1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)",
        R"(<c r="A2" t="b"><f>1&lt;2</f><v>1</v></c>)",
        R"(<c r="A3" t="e"><f>FOO()</f><v>#NAME?</v></c>)", R"(<c r="A4" t="e"><v>#N/A</v></c>)",
        R"(<c r="A5" t="b"><v>0</v></c>)",
        R"(<c r="A8" t="inlineStr"><is><t>#ERR (x)</t></is></c>)"},
       // Typed texts stay texts.
       {R"(<c r="A6" t="b")", R"(<c r="A7" t="e")"}},
      {"text results and prefixed names",
       texts_and_names,
       {R"(<c r="A1" t="str"><f>UPPER(&quot;true&quot;)</f><v>TRUE</v></c>)",
        R"(<c r="A2" t="str"><f>&quot;&quot;</f><v></v></c>)",
        R"(<c r="A3" t="str"><f>&quot;#N/A&quot;</f><v>#N/A</v></c>)",
        R"(<c r="A4" t="e"><f>_xlfn.IFNA(1/0,2)&amp;_xlfn.CONCAT(&quot;a&quot;)</f><v>#DIV/0!</v></c>)",
        R"(<c r="A5"><f>_xlfn.STDEV.S(1,2)</f><v>0.7071067811865476</v></c>)",
        R"(<c r="A6" t="e"><f>SUM(</f><v>#VALUE!</v></c>)"},
       {R"(<c r="A1" t="b")", "_xlfn._xlfn"}},
      {"array formulas",
       arrays,
       {R"(<c r="F1" t="str"><f t="array" ref="F1:F3">B1:B2&amp;&quot;!&quot;</f><v>1!</v></c>)",
        R"(<c r="F2" t="str"><v>x!</v></c>)", R"(<c r="F3" t="e"><v>#N/A</v></c>)",
        R"(<c r="G1"><f t="array" ref="G1">SUM(B1:B2)</f><v>1</v></c>)"},
       {}},
      {"only an upper bound",
       bounds,
       {R"(tv:valMin="-1000000000000" tv:valMax="100")",
        R"(<dataValidation type="decimal" operator="between" allowBlank="1" sqref="B2"><formula1>-1000000000000</formula1><formula2>100</formula2></dataValidation>)"},
       {}},
      {"styled empty cell kept, a text of spaces too",
       styled_empty,
       {R"(<c r="C3" s="1" tv:bg="#FFEE00"></c>)",
        R"(<c r="D4" t="inlineStr"><is><t xml:space="preserve">  </t></is></c>)"},
       {}},
      {"typed texts and truth values",
       kinds,
       {R"(<c r="A1" t="inlineStr"><is><t>00123</t></is></c>)",
        R"(<c r="A2" t="inlineStr"><is><t>=1+1</t></is></c>)",
        R"(<c r="A3" t="inlineStr"><is><t>&apos;q</t></is></c>)", R"(<c r="A4" t="b"><v>1</v></c>)",
        R"(<c r="A5" t="b"><v>0</v></c>)", R"(<c r="A6" t="inlineStr"><is><t>TRUE</t></is></c>)",
        R"(<c r="A7" t="b"><f>1=1</f><v>1</v></c>)",
        R"(<c r="A8" t="inlineStr"><is><t>line one
line two</t></is></c>)"},
       {}},
      {"list validations",
       lists,
       {R"(<c r="A1" t="inlineStr" tv:validation="a,b"><is><t>a</t></is></c>)",
        R"(<dataValidations count="2">)",
        R"(<dataValidation type="list" allowBlank="1" sqref="B1"><formula1>=Lists!A1:A3</formula1></dataValidation>)"},
       {}},
      {"conditional rules",
       rules,
       {R"(<conditionalFormatting sqref="A1:A9"><cfRule tv:id="cf-1" type="cellIs" tv:ruleType="gte" priority="1" tv:color="#10B981" tv:threshold="5"><formula>5</formula></cfRule></conditionalFormatting>)",
        R"(operator="lessThan" tv:ruleType="lt" priority="2" dxfId="0" tv:color="#FF0000" tv:threshold="2.5")"},
       {}},
      {"texts",
       texts,
       {R"(<t xml:space="preserve"> lead</t>)", "a_x0001_b &amp; &lt;c&gt;",
        "cr_x000D_\nlf _x005F_x0041_", R"(<mergeCells count="1">)", R"(<mergeCell ref="A1:B2"/>)"},
       {"\x01", "\r"}},
  };
  for (const auto& c : cases) {
    const std::string xml = sheet1(c.sheet);
    for (const auto& want : c.present) {
      EXPECT_NE(xml.find(want), std::string::npos) << c.name << ": missing " << want << "\n" << xml;
    }
    for (const auto& bad : c.absent) {
      EXPECT_EQ(xml.find(bad), std::string::npos) << c.name << ": has " << bad;
    }
  }
}

// A grid larger than its cells need is written as the sheet's dimension and
// read back; a grid the cells give writes none (such a sheet's bytes stay).
TEST(WorksheetWriter, GridBeyondItsCellsIsWrittenAsTheDimension) {
  struct Case {
    const char* what;
    uint64_t rows, cols;
    std::vector<std::string> cells;
    const char* dimension;  // "" for none
    uint64_t read_rows, read_cols;
  } cases[] = {
      {"a new workbook's grid", 50, 16, {}, R"(<dimension ref="A1:P50"/>)", 50, 16},
      {"rows only", 40, 12, {"B2"}, R"(<dimension ref="A1:L40"/>)", 40, 12},
      {"columns only", 28, 20, {}, R"(<dimension ref="A1:T28"/>)", 28, 20},
      {"the base grid", 28, 12, {"C3"}, "", 28, 12},
      {"smaller than the base", 10, 5, {}, "", 28, 12},
      {"what the cells give", 105, 31, {"AB100"}, "", 105, 31},
      {"beyond the cells", 120, 31, {"AB100"}, R"(<dimension ref="A1:AE120"/>)", 120, 31},
      {"a cell past the grid", 50, 16, {"Z80"}, "", 85, 29},
      {"beyond the format's grid",
       uint64_t{1} << 40,
       1u << 20,
       {},
       R"(<dimension ref="A1:XFD1048576"/>)",
       1048576,
       16384},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XlsxSheet sheet;
    sheet.rows = c.rows;
    sheet.cols = c.cols;
    for (const auto& ref : c.cells) sheet.cells[ref] = cell("x");
    const std::string xml = sheet1(sheet);
    if (*c.dimension) {
      EXPECT_NE(xml.find(c.dimension), std::string::npos) << xml;
      // Where the format has it: after the properties, before the views.
      EXPECT_LT(xml.find("<dimension"), xml.find("<sheetViews"));
    } else {
      EXPECT_EQ(xml.find("<dimension"), std::string::npos) << xml;
    }
    auto bytes = build_xlsx_bytes(one_sheet(sheet));
    ASSERT_TRUE(bytes.has_value()) << bytes.error();
    auto back = parse_xlsx_bytes(*bytes, "g.xlsx");
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->sheets.at(0).rows, c.read_rows);
    EXPECT_EQ(back->sheets.at(0).cols, c.read_cols);
  }
}

TEST(WorkbookWriter, PackageParts) {
  XlsxWorkbook wb;
  XlsxSheet a, b;
  a.name = "Dati & più";
  b.name = "Grafici";
  b.cells["A2"] = cell("Nord");
  b.cells["B2"] = cell("2.50", 2.5);
  for (int i = 0; i < 3; ++i) {
    b.charts.push_back({"chart-" + std::to_string(i + 1), "Vendite", "bar", "A2:A3", "B2:B3", {}});
  }
  wb.sheets = {a, b};
  wb.named_ranges = {{"alpha", "A1"}, {"Zeta", "B1"}};
  auto parts = parts_of(wb);
  const std::string& workbook = parts["xl/workbook.xml"];
  EXPECT_NE(workbook.find(R"(<sheet name="Dati &amp; più" sheetId="1" r:id="rId1"/>)"),
            std::string::npos);
  EXPECT_LT(workbook.find("Zeta"), workbook.find("alpha"));
  EXPECT_NE(parts["xl/_rels/workbook.xml.rels"].find(R"(Id="rId3")"), std::string::npos);
  EXPECT_EQ(parts.count("xl/worksheets/_rels/sheet2.xml.rels"), 1u);
  EXPECT_EQ(parts.count("xl/charts/chart3.xml"), 1u);
  const std::string& drawing = parts["xl/drawings/drawing1.xml"];
  EXPECT_NE(drawing.find("<xdr:row>32</xdr:row>"), std::string::npos);
  EXPECT_NE(drawing.find("<xdr:row>46</xdr:row>"), std::string::npos);
  EXPECT_NE(drawing.find(R"(<xdr:cNvPr id="4" name="Vendite"/>)"), std::string::npos);
  EXPECT_NE(parts["xl/drawings/_rels/drawing1.xml.rels"].find("rIdChart3"), std::string::npos);
  const std::string& types = parts["[Content_Types].xml"];
  EXPECT_NE(types.find(R"(<Override PartName="/xl/charts/chart2.xml")"), std::string::npos);
  EXPECT_TRUE(parts["xl/styles.xml"].ends_with("</styleSheet>"));
  EXPECT_NE(parts["xl/worksheets/sheet2.xml"].find(R"(<drawing r:id="rIdDraw1"/>)"),
            std::string::npos);
}

TEST(WorkbookWriter, CarriedPartsAndContentTypes) {
  XlsxWorkbook wb = one_sheet({});
  wb.sheets[0].charts.push_back({"chart-1", "T", "pie", "A1:A2", "B1:B2", {}});
  wb.passthrough_parts = {{"xl/media/image1.png", "iVBORw0KGgo="},
                          {"xl/drawings/drawing1.xml", "PGEvPg=="},
                          {"xl/worksheets/sheet1.xml", "PGEvPg=="},
                          {"xl/sharedStrings.xml", "PGEvPg=="},
                          {"docProps/custom.xml", "PGEvPg=="}};
  wb.passthrough_content_types = {
      R"(  <Override PartName="/docProps/custom.xml" ContentType="application/vnd.openxmlformats-officedocument.custom-properties+xml"/>)",
      R"(  <Override PartName="/gone.xml" ContentType="application/x"/>)"};
  auto parts = parts_of(wb);
  EXPECT_EQ(parts.count("xl/media/image1.png"), 1u);
  EXPECT_EQ(parts.count("docProps/custom.xml"), 1u);
  EXPECT_NE(parts["xl/worksheets/sheet1.xml"], "<a/>");
  EXPECT_EQ(parts.count("xl/sharedStrings.xml"), 0u);
  // The old drawing is superseded, not carried next to the new one.
  EXPECT_NE(parts["xl/drawings/drawing1.xml"], "<a/>");
  const std::string& types = parts["[Content_Types].xml"];
  EXPECT_NE(types.find(R"(<Default Extension="png" ContentType="image/png"/>)"), std::string::npos);
  EXPECT_NE(types.find("/docProps/custom.xml"), std::string::npos);
  EXPECT_EQ(types.find("/gone.xml"), std::string::npos);
}

TEST(WorkbookWriter, RefusesBadSheetNames) {
  struct Case {
    std::vector<std::string> names;
    const char* want;
  };
  const Case cases[] = {
      {{""}, "Invalid sheet name : the name is empty"},
      {{"a/b"}, "Invalid sheet name a/b: the character / is not allowed"},
      {{"Dati", "DATI"}, "Invalid sheet name DATI: another sheet has the same name"},
      {{std::string(32, 'x')}, "longer than 31 characters"},
      {{"'q"}, "apostrophe"},
  };
  for (const auto& c : cases) {
    XlsxWorkbook wb;
    for (const auto& n : c.names) {
      XlsxSheet s;
      s.name = n;
      wb.sheets.push_back(s);
    }
    auto bytes = build_xlsx_bytes(wb);
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().find(c.want), std::string::npos) << bytes.error();
  }
}

TEST(ChartPart, KindsCachesAndEscaping) {
  XlsxSheet s;
  s.name = "It's";
  s.cells["A2"] = cell("Nord");
  s.cells["A3"] = cell("  ");
  s.cells["A3"].raw = " raw ";
  s.cells["B2"] = cell("2.50", 2.5);
  s.cells["B3"] = cell("1,5");
  XlsxEmbeddedChart chart{"chart-1", "A<B & \"C\"", "pie", "A2:A4", "B2:B6", {}};
  const std::string xml = build_drawingml_chart_xml(s, chart);
  EXPECT_NE(xml.find("<c:f>&apos;It&apos;&apos;s&apos;!A2:A4</c:f>"), std::string::npos);
  EXPECT_NE(
      xml.find(
          R"(<c:ptCount val="5"/><c:pt idx="0"><c:v>Nord</c:v></c:pt><c:pt idx="1"><c:v>raw</c:v></c:pt><c:pt idx="2"><c:v>A4</c:v></c:pt></c:strCache>)"),
      std::string::npos);
  EXPECT_NE(xml.find(R"(<c:pt idx="0"><c:v>2.5</c:v></c:pt><c:pt idx="1"><c:v>0</c:v></c:pt>)"),
            std::string::npos);
  EXPECT_NE(xml.find("A&lt;B &amp; &quot;C&quot;"), std::string::npos);
  EXPECT_NE(xml.find("\n        \n"), std::string::npos);  // pie: no axis ids
  EXPECT_EQ(xml.find("c:axId"), std::string::npos);
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n'), 26);

  for (const char* kind : {"doughnut", "Bar", " line", ""}) {
    chart.chart_type = kind;
    EXPECT_NE(build_drawingml_chart_xml(s, chart).find("<c:barChart>"), std::string::npos) << kind;
  }
  chart.series_name = "";
  EXPECT_NE(build_drawingml_chart_xml(s, chart).find("<c:tx><c:v></c:v></c:tx>"),
            std::string::npos);
}

}  // namespace
}  // namespace tavro::xlsx

namespace tavro::xlsx {
namespace {

// Whatever order the store holds its cells in (a few sorted runs, or none),
// the worksheet lists them in row-major order; of two keys naming one cell
// the first in key order wins.
TEST(WorksheetWriter, CellsInRowMajorOrderWhateverTheStoreOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint64_t, uint64_t>> order;
  };
  std::vector<std::pair<uint64_t, uint64_t>> runs, shuffled;
  for (uint64_t r = 0; r < 40; ++r) runs.push_back({(r % 4) * 10 + r / 4, r % 3});
  for (uint64_t i = 0; i < 300; ++i) shuffled.push_back({(i * 7919) % 100, (i * 31) % 3});
  // Rows far apart, beyond what dealing cells into rows would cover.
  auto far = shuffled;
  for (uint64_t i = 0; i < 100; ++i) far.push_back({1000000 - (i * 7919) % 5000, i % 3});
  const Case cases[] = {{"ten sorted runs", runs}, {"no order", shuffled}, {"far rows", far}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    XlsxSheet s;
    for (const auto& [r, col] : c.order) {
      s.cells[coords_to_cell_ref(r, col)] =
          cell(std::to_string(r * 10 + col), double(r * 10 + col));
    }
    s.cells["$A$2"] = cell("5", 5);  // "$A$2" sorts before "A2", which holds 10
    const std::string xml = sheet1(s);
    size_t at = 0;
    uint64_t last = 0;
    bool first = true;
    for (size_t p = xml.find("<c r=\""); p != std::string::npos; p = xml.find("<c r=\"", p + 1)) {
      const size_t end = xml.find('"', p + 6);
      auto coords = cell_ref_to_coords(xml.substr(p + 6, end - p - 6));
      ASSERT_TRUE(coords);
      const uint64_t key = coords->row * 16 + coords->col;
      if (!first) {
        EXPECT_LT(last, key) << xml.substr(p, 40);
      }
      first = false;
      last = key;
      at = p;
    }
    EXPECT_GT(at, 0u);
    EXPECT_NE(xml.find("<c r=\"A2\"><v>5</v></c>"), std::string::npos);
  }
}

}  // namespace
}  // namespace tavro::xlsx
