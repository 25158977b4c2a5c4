#include <gtest/gtest.h>

#include <cmath>

#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::XlsxConditionalRule;
using workbook::XlsxDataValidationRule;
using workbook::XlsxSheet;
using workbook::XlsxSizeMap;
using workbook::XlsxTextMap;

namespace {

const std::vector<std::string> kShared = {"Nord", "Sud", "Est", "00123"};

XlsxSheet read(std::string_view body) {
  return parse_worksheet_xml(
      "<worksheet><sheetData><row r=\"1\">" + std::string(body) + "</row></sheetData></worksheet>",
      0, "S", kShared);
}

XlsxSheet read_whole(std::string_view xml) { return parse_worksheet_xml(xml, 0, "S", kShared); }

TEST(WorksheetReader, EmptyTextGivesBaseSheet) {
  XlsxSheet s = parse_worksheet_xml("", 0, "Vendite", {});
  EXPECT_EQ(s.id, "sheet-1");
  EXPECT_EQ(s.name, "Vendite");
  EXPECT_TRUE(s.cells.empty());
  EXPECT_EQ(s.rows, 28u);
  EXPECT_EQ(s.cols, 12u);
  // A sheet without a pane freezes nothing: saving it adds no frozen row.
  EXPECT_EQ(s.freeze_rows, 0u);
  EXPECT_EQ(s.freeze_cols, 0u);
}

TEST(WorksheetReader, CellValues) {
  struct Case {
    const char* name;
    const char* xml;
    const char* ref;
    const char* raw;
    const char* display;
    std::optional<double> numeric;
    std::optional<std::string> formula;
  };
  const Case cases[] = {
      {"shared string", R"(<c r="C5" t="s"><v>2</v></c>)", "C5", "Est", "Est", {}, {}},
      {"shared index too large", R"(<c r="C5" t="s"><v>7</v></c>)", "C5", "", "", {}, {}},
      {"shared index not a number", R"(<c r="C5" t="s"><v>x</v></c>)", "C5", "x", "x", {}, {}},
      {"formula with cache", R"(<c r="A1"><f>SUM(B1:B3)</f><v>6</v></c>)", "A1", "=SUM(B1:B3)", "6",
       6.0, "SUM(B1:B3)"},
      {"formula with equals, no cache", R"(<c r="A1"><f>=A2</f></c>)", "A1", "=A2", "", {}, "=A2"},
      {"inline runs",
       R"(<c r="A1" t="inlineStr"><is><r><t>Tot</t></r><r><t>ale</t></r></is></c>)",
       "A1",
       "Totale",
       "Totale",
       {},
       {}},
      // A text stays a text: one that would read as a number, a formula, a
      // truth value or an apostrophe start is kept behind the typed-text mark.
      {"str with spaces", R"(<c r="A1" t="str"><v> 42 </v></c>)", "A1", "' 42 ", " 42 ", {}, {}},
      {"shared text of digits", R"(<c r="A1" t="s"><v>3</v></c>)", "A1", "'00123", "00123", {}, {}},
      {"inline text of a formula",
       R"(<c r="A1" t="inlineStr"><is><t>=1+1</t></is></c>)",
       "A1",
       "'=1+1",
       "=1+1",
       {},
       {}},
      {"inline text of a truth word",
       R"(<c r="A1" t="inlineStr"><is><t>true</t></is></c>)",
       "A1",
       "'true",
       "true",
       {},
       {}},
      {"inline text with an apostrophe",
       R"(<c r="A1" t="inlineStr"><is><t>'q</t></is></c>)",
       "A1",
       "''q",
       "'q",
       {},
       {}},
      {"inline space",
       R"(<c r="A1" t="inlineStr"><is><t xml:space="preserve"> </t></is></c>)",
       "A1",
       " ",
       " ",
       {},
       {}},
      {"inline amount",
       R"(<c r="A1" t="inlineStr"><is><t>1,234</t></is></c>)",
       "A1",
       "'1,234",
       "1,234",
       {},
       {}},
      {"escaped characters",
       R"(<c r="A1" t="inlineStr"><is><t>a_x000D__x000a_b _x005F_x0041_ _xD83D__xDE00_</t></is></c>)",
       "A1",
       "a\r\nb _x0041_ \U0001F600",
       "a\r\nb _x0041_ \U0001F600",
       {},
       {}},
      {"boolean", R"(<c r="A1" t="b"><v>1</v></c>)", "A1", "TRUE", "TRUE", {}, {}},
      {"boolean false", R"(<c r="A1" t="b"><v>0</v></c>)", "A1", "FALSE", "FALSE", {}, {}},
      {"formula with a truth value",
       R"(<c r="A1" t="b"><f>1=1</f><v>1</v></c>)",
       "A1",
       "=1=1",
       "TRUE",
       {},
       "1=1"},
      {"formula with a text result",
       R"(<c r="A1" t="str"><f>"4"&amp;"2"</f><v>42</v></c>)",
       "A1",
       "=\"4\"&\"2\"",
       "42",
       {},
       "\"4\"&\"2\""},
      {"ISO date",
       R"(<c r="A1" t="d"><v>2024-01-15T18:00:00Z</v></c>)",
       "A1",
       "45306.75",
       "45306.75",
       45306.75,
       {}},
      {"formula with an error",
       R"(<c r="A1" t="e"><f>1/0</f><v>#DIV/0!</v></c>)",
       "A1",
       "=1/0",
       "#DIV/0!",
       {},
       "1/0"},
      {"entity", R"(<c r="A1" t="str"><v>a &amp; b</v></c>)", "A1", "a & b", "a & b", {}, {}},
      // A reference no DTD of ours expands costs only itself.
      {"undefined entity",
       R"(<c r="A1" t="str"><v>a &nope; b</v></c>)",
       "A1",
       "a  b",
       "a  b",
       {},
       {}},
      {"error value", R"(<c r="A1" t="e"><v>#DIV/0!</v></c>)", "A1", "#DIV/0!", "#DIV/0!", {}, {}},
      {"lower-case key kept", R"(<c r="a1"><v>3</v></c>)", "a1", "3", "3", 3.0, {}},
  };
  for (const auto& c : cases) {
    XlsxSheet s = read(c.xml);
    auto it = s.cells.find(c.ref);
    ASSERT_NE(it, s.cells.end()) << c.name;
    EXPECT_EQ(it->second.raw, c.raw) << c.name;
    EXPECT_EQ(it->second.display, c.display) << c.name;
    EXPECT_EQ(it->second.numeric, c.numeric) << c.name;
    EXPECT_EQ(it->second.formula, c.formula) << c.name;
  }
  // A date written as its ISO text keeps a date format.
  EXPECT_EQ(read(R"(<c r="A1" t="d"><v>2024-01-15</v></c>)").cells.at("A1").style->format, "date");
  EXPECT_EQ(read(R"(<c r="A1" t="d"><v>2024-01-15T18:00:00</v></c>)").cells.at("A1").style->format,
            "datetime");
  EXPECT_EQ(read(R"(<c r="A1" t="d"><v>yesterday</v></c>)").cells.at("A1").raw, "yesterday");
}

TEST(WorksheetReader, StyleAttributes) {
  XlsxSheet s = read(
      R"(<c r="A1" s="1" italic="1" bg="#FFEE00" validation="Sì, ,No" valMin="x" valMax="5"></c>)"
      R"(<c r="B1" s="2"></c><c r="C1" s="1"/>)");
  ASSERT_EQ(s.cells.count("A1"), 1u);
  const auto& st = s.cells.at("A1").style.get();
  EXPECT_TRUE(st.bold);
  EXPECT_TRUE(st.italic);
  EXPECT_EQ(st.bg, "#FFEE00");
  EXPECT_EQ(st.validation_list, (std::vector<std::string>{"Sì", "No"}));
  EXPECT_EQ(st.validation_min, std::nullopt);
  EXPECT_EQ(st.validation_max, 5.0);
  EXPECT_EQ(s.cells.at("A1").raw, "");
  EXPECT_FALSE(s.cells.at("B1").style->bold);
  EXPECT_EQ(s.cells.count("C1"), 0u);  // self-closing: no cell
}

TEST(WorksheetReader, ExtentsSizesPanesMerges) {
  XlsxSheet s = read_whole(
      R"(<worksheet><sheetViews><sheetView><pane xSplit="2" ySplit="0"/></sheetView></sheetViews>)"
      R"(<cols><col min="2" max="5" width="10.71"/><col min="0" width="3"/></cols>)"
      R"(<sheetData><row r="3" ht="15.75"><c r="AB100"><v>1</v></c></row><row r="500" ht="2.5"/>)"
      R"(<row r="4" ht="2.5"><c r="nonsense"><v>1</v></c></row></sheetData>)"
      R"(<mergeCells><mergeCell ref="A1:B500"/></mergeCells></worksheet>)");
  EXPECT_EQ(s.rows, 105u);
  EXPECT_EQ(s.cols, 31u);
  // Every column of a range takes its width.
  EXPECT_EQ(s.col_widths, (XlsxSizeMap{{1, 80}, {2, 80}, {3, 80}, {4, 80}}));
  EXPECT_EQ(s.row_heights, (XlsxSizeMap{{3, 16}, {4, 3}}));
  EXPECT_EQ(s.freeze_cols, 2u);
  EXPECT_EQ(s.freeze_rows, 0u);
  EXPECT_EQ(s.merged_ranges, (std::vector<std::string>{"A1:B500"}));

  EXPECT_EQ(read_whole(R"(<pane xSplit="1"/>)").freeze_rows, 0u);
  EXPECT_EQ(read_whole(R"(<pane ySplit="2.5"/>)").freeze_rows, 0u);
}

// A file's dimension is the least grid it gives the sheet: its last cell,
// when that reads and lies inside the format's grid.
TEST(WorksheetReader, DimensionRaisesTheGrid) {
  struct Case {
    const char* xml;
    uint64_t rows, cols;
  } cases[] = {
      {R"(<worksheet><dimension ref="A1:P50"/><sheetData/></worksheet>)", 50, 16},
      {R"(<worksheet><dimension ref="B3:T40"/><sheetData/></worksheet>)", 40, 20},
      {R"(<worksheet><dimension ref="Z99"/><sheetData/></worksheet>)", 99, 26},
      {R"(<worksheet><dimension ref="A1:C4"/><sheetData/></worksheet>)", 28, 12},
      {R"(<worksheet><dimension ref="A1:E15"/><sheetData><row r="30"><c r="F30"><v>1</v></c></row></sheetData></worksheet>)",
       35, 12},
      {R"(<worksheet><dimension ref="A1:nonsense"/></worksheet>)", 28, 12},
      {R"(<worksheet><dimension ref=""/></worksheet>)", 28, 12},
      {R"(<worksheet><dimension/></worksheet>)", 28, 12},
      {R"(<worksheet><dimension ref="A1:XFD1048577"/></worksheet>)", 28, 12},
      {R"(<worksheet><dimension ref="A1:XFD1048576"/></worksheet>)", 1048576, 16384},
      {R"(<worksheet><x:dimension xmlns:x="urn:x" ref="A1:&#80;50"/></worksheet>)", 50, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    XlsxSheet s = read_whole(c.xml);
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.cols, c.cols);
  }
}

TEST(WorksheetReader, ConditionalFormats) {
  XlsxSheet s = read_whole(
      R"(<worksheet><cfRule type="cellIs" operator="lessThan"><formula>1</formula></cfRule>)"
      R"(<conditionalFormatting sqref="B2:B9"><cfRule type="cellIs" operator="lessThan"><formula>100</formula></cfRule></conditionalFormatting>)"
      R"(<conditionalFormatting sqref="C1"><cfRule type="cellIs"><formula>1</formula><formula>5</formula></cfRule>)"
      R"(<cfRule type="cellIs"><formula>$A$1</formula><formula>5</formula></cfRule>)"
      R"(<cfRule type="dataBar"></cfRule><cfRule type="duplicateValues"/><cfRule type="cellIs" operator="lessThan"/>)"
      R"(<cfRule id="mine" type="cellIs" operator="greaterThan" ruleType="gte" color="#FF0000" threshold="inf"/>)"
      R"(</conditionalFormatting></worksheet>)");
  ASSERT_EQ(s.conditional_rules.size(), 7u);
  auto r = s.conditional_rules;
  // Each rule of another program's is kept as it wrote it.
  ASSERT_TRUE(r[0].kept);
  EXPECT_EQ(r[0].kept->xml.at("cfRule"),
            R"(<cfRule type="cellIs" operator="lessThan"><formula>100</formula></cfRule>)");
  EXPECT_EQ(
      r[6].kept->xml.at("cfRule"),
      R"(<cfRule id="mine" type="cellIs" operator="greaterThan" ruleType="gte" color="#FF0000" threshold="inf"/>)");
  for (auto& rule : r) rule.kept.reset();
  EXPECT_EQ(r[0], (XlsxConditionalRule{"cf-1", "B2:B9", "lt", 100.0, "#10B981"}));
  EXPECT_EQ(r[1].threshold, 1.0);
  EXPECT_EQ(r[2].threshold, std::nullopt);
  EXPECT_EQ(r[3].rule_type, "databar");
  EXPECT_EQ(r[4].rule_type, "duplicateValues");
  EXPECT_EQ(r[5].rule_type, "cellIs");
  EXPECT_EQ(r[6].id, "mine");
  EXPECT_EQ(r[6].rule_type, "gte");
  EXPECT_EQ(r[6].color, "#FF0000");
  EXPECT_TRUE(r[6].threshold && std::isinf(*r[6].threshold));
}

TEST(WorksheetReader, DataValidations) {
  XlsxSheet s = read_whole(
      R"(<worksheet><dataValidations>)"
      R"(<dataValidation type="list" allowBlank="1" sqref="C2:C20"><formula1>"Sì,No"</formula1></dataValidation>)"
      R"(<dataValidation operator="between" sqref="D1" allowBlank="0"><formula1>0</formula1><formula2> 10 </formula2></dataValidation>)"
      R"(<dataValidation sqref="E1" allowBlank="no"><formula1>1</formula1></dataValidation>)"
      R"(<dataValidation type="list"><formula1>a</formula1></dataValidation>)"
      R"(<dataValidation type="list" sqref="F1"></dataValidation>)"
      R"(<dataValidation type="list" sqref="F1"/>)"
      R"(</dataValidations></worksheet>)");
  ASSERT_EQ(s.validations.size(), 3u);
  EXPECT_EQ(s.validations[0],
            (XlsxDataValidationRule{"C2:C20", "list", std::nullopt, "Sì,No", std::nullopt, true}));
  // A first formula that is no quoted list keeps its spelling beside the
  // rule, so that it is not written back as a list of one item.
  XlsxDataValidationRule bounds = s.validations[1];
  ASSERT_TRUE(bounds.kept);
  EXPECT_EQ(bounds.kept->xml.at("formula1"), "0");
  bounds.kept.reset();
  EXPECT_EQ(bounds, (XlsxDataValidationRule{"D1", "list", "between", "0", "10", false}));
  EXPECT_TRUE(s.validations[2].allow_blank);
}

TEST(WorksheetReader, KeepsWhatCameBeforeAnXmlError) {
  XlsxSheet s = read_whole(
      R"(<worksheet><sheetData><row r="1"><c r="A1"><v>1</v></c><c r="B1"><v>2</v></c>)"
      R"(<c r="C1"><v>3</v></c></wrong><c r="D1"><v>4</v></c></row></sheetData></worksheet>)");
  EXPECT_EQ(s.cells.size(), 3u);
}

TEST(WorksheetReader, SharedFormulasAndPositionalCells) {
  XlsxSheet s = read_whole(
      R"(<worksheet><sheetData>)"
      R"(<row r="2"><c r="B2"><f t="shared" ref="B2:B4" si="0">A2*2+$A$1+SUM(A2:A3)</f><v>1</v></c></row>)"
      R"(<row r="3"><c r="B3"><f t="shared" si="0"/><v>2</v></c></row>)"
      R"(<row><c><v>7</v></c><c><f t="shared" si="0"/></c></row>)"
      R"(</sheetData></worksheet>)");
  EXPECT_EQ(s.cells.at("B3").formula, "A3*2+$A$1+SUM(A3:A4)");
  EXPECT_EQ(s.cells.at("B3").raw, "=A3*2+$A$1+SUM(A3:A4)");
  ASSERT_EQ(s.cells.count("A4"), 1u);
  EXPECT_EQ(s.cells.at("A4").numeric, 7.0);
  EXPECT_EQ(s.cells.at("B4").formula, "A4*2+$A$1+SUM(A4:A5)");
}

// An array formula's range is kept beside its cell; the other cells of the
// range read as the values they carry.
TEST(WorksheetReader, ArrayFormulas) {
  XlsxSheet s = read_whole(
      R"(<worksheet><sheetData>)"
      R"(<row r="1"><c r="F1"><f t="array" ref="F1:F2">A1:A2*2</f><v>2</v></c><c r="G1"><f t="array" ref="G1">SUM(A1:A2*B1:B2)</f><v>5</v></c></row>)"
      R"(<row r="2"><c r="F2"><v>4</v></c></row>)"
      R"(</sheetData></worksheet>)");
  EXPECT_EQ(s.cells.at("F1").formula, "A1:A2*2");
  EXPECT_EQ(s.cells.at("F2").raw, "4");
  EXPECT_FALSE(s.cells.at("F2").formula);
  EXPECT_EQ(s.array_formulas, (XlsxTextMap{{"F1", "F1:F2"}, {"G1", "G1"}}));
}

TEST(FormulaShift, MovesRelativePartsOnly) {
  struct Case {
    const char* in;
    int64_t rows, cols;
    const char* want;
  };
  const Case cases[] = {
      {"A1+B$2+$C3+$D$4", 1, 1, "B2+C$2+$C4+$D$4"},
      {"SUM(A1:A3)*LOG10(A1)", 2, 0, "SUM(A3:A5)*LOG10(A3)"},
      {"\"A1\"&A1", 1, 0, "\"A1\"&A2"},
      {"Sheet1!A1+'My Sheet'!B2", 1, 0, "Sheet1!A2+'My Sheet'!B3"},
      {"A1", -1, 0, "#REF!"},
      {"RATE1+A1", 1, 0, "RATE1+A2"},
  };
  for (const auto& c : cases) EXPECT_EQ(shift_formula_references(c.in, c.rows, c.cols), c.want);
}

TEST(RelTargets, FiltersByTypeInDocumentOrder) {
  const char* rels =
      R"(<Relationships><Relationship Id="r1" Type=".../relationships/drawing" Target="../drawings/drawing1.xml"/>)"
      R"(<Relationship Id="r2" Type=".../relationships/vmlDrawing" Target="../drawings/v.vml"/>)"
      R"(<Relationship Id="r3" Type=".../relationships/drawing" Target=""/></Relationships>)";
  EXPECT_EQ(extract_rel_targets(rels, "relationships/drawing"),
            (std::vector<std::string>{"../drawings/drawing1.xml"}));
}

}  // namespace
}  // namespace tavro::xlsx
