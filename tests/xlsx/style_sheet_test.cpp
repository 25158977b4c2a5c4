// Cell formats of a package's style sheet into cell styles, and the style
// sheet our writer makes from the styles a workbook uses.
#include <gtest/gtest.h>

#include <map>

#include "core/util/zip.h"
#include "core/xlsx/style_sheet.h"
#include "core/xlsx/xlsx.h"
#include "package_parts.h"

namespace tavro::xlsx {

using workbook::XlsxCell;
using workbook::XlsxCellStyle;
using workbook::XlsxSheet;
using workbook::XlsxWorkbook;

namespace {

TEST(NumberFormats, KeywordOfIdAndCode) {
  struct Case {
    uint32_t id;
    const char* code;
    std::optional<std::string> keyword;
  } cases[] = {
      {0, "", std::nullopt},
      {4, "", "number"},
      {9, "", "percent"},
      {7, "", "currency"},
      {14, "", "date"},
      {20, "", "time"},
      {22, "", "datetime"},
      {49, "", std::nullopt},
      {164, "General", std::nullopt},
      {164, "@", std::nullopt},
      {164, "#,##0.000", "number"},
      {164, "0.00E+00", "number"},
      {164, "0.0%", "percent"},
      {164, "\"\u20AC\"#,##0.00", "currency"},
      {164, "\u20AC#,##0.00", "currency"},
      {164, "[$\u20AC-407] #,##0.00;[Red]-#,##0.00", "currency"},
      {164, "\"$\"#,##0.00_);\\(\"$\"#,##0.00\\)", "currency"},
      {164, "_-* #,##0.00 \"\u20AC\"_-", "currency"},
      {164, "#,##0.00 \"pz\"", "number"},
      {164, "[$-409]d-mmm-yy", "date"},
      {164, "dd/mm/yyyy", "date"},
      {164, "DD.MM.YYYY", "date"},
      {164, "mmm yyyy", "date"},
      {164, "mm", "date"},
      {164, "hh:mm", "time"},
      {164, "mm:ss", "time"},
      {164, "[h]:mm:ss", "time"},
      {164, "h:mm AM/PM", "time"},
      {164, "yyyy-mm-dd hh:mm:ss", "datetime"},
      {164, "[Red]0.00;[Blue]-0.00", "number"},
      {164, "\"yes\";\"yes\";\"no\"", std::nullopt},
      // A code without digits but with a sign is no amount.
      {164, "\"\u20AC\"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(number_format_keyword(c.id, c.code), c.keyword) << c.id << " " << c.code;
  }
}

// A style sheet as a spreadsheet program writes one: a dxf and a
// cellStyleXfs record that must not be taken for cell formats, a partial
// border, a pattern fill, theme colours and an explicitly black font.
constexpr std::string_view kForeignStyles = R"(<?xml version="1.0" encoding="UTF-8"?>
<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">
<numFmts count="2"><numFmt numFmtId="164" formatCode="&quot;&#8364;&quot;#,##0.00"/>
<numFmt numFmtId="165" formatCode="dd/mm/yyyy"/></numFmts>
<fonts count="4"><font><sz val="11"/><color theme="1"/><name val="Calibri"/></font>
<font><b/><sz val="11"/><color rgb="FF000000"/><name val="Calibri"/></font>
<font><i val="1"/><b val="0"/><color rgb="ffc00000"/></font>
<font><i/><color theme="4"/></font></fonts>
<fills count="4"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill>
<fill><patternFill patternType="solid"><fgColor rgb="FFFFFF00"/><bgColor indexed="64"/></patternFill></fill>
<fill><patternFill patternType="darkGrid"><fgColor rgb="FF00FF00"/></patternFill></fill></fills>
<borders count="3"><border><left/><right/><top/><bottom/><diagonal/></border>
<border><left style="thin"><color auto="1"/></left><right style="thin"/><top style="thin"/><bottom style="thin"/><diagonal/></border>
<border><left/><right/><top/><bottom style="medium"/></border></borders>
<cellStyleXfs count="1"><xf numFmtId="0" fontId="1" fillId="2" borderId="1"/></cellStyleXfs>
<cellXfs count="7">
<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>
<xf numFmtId="164" fontId="1" fillId="2" borderId="1" xfId="0" applyNumberFormat="1"><alignment horizontal="center" wrapText="1"/></xf>
<xf numFmtId="165" fontId="2" fillId="3" borderId="2" xfId="0"/>
<xf numFmtId="10" fontId="3" fillId="0" borderId="0" xfId="0"><alignment horizontal="general"/></xf>
<xf numFmtId="4" fontId="0" fillId="0" borderId="0" xfId="0"><alignment horizontal="right"/></xf>
<xf numFmtId="49" fontId="9" fillId="9" borderId="9" xfId="0"/>
<xf numFmtId="22" fontId="0" fillId="0" borderId="0" xfId="0"/>
</cellXfs>
<dxfs count="1"><dxf><font><b/><color rgb="FF9C0006"/></font></dxf></dxfs>
</styleSheet>)";

TEST(CellFormats, ForeignStyleSheet) {
  auto formats = read_cell_formats(kForeignStyles);
  ASSERT_TRUE(formats) << formats.error();
  ASSERT_TRUE(formats->present);
  ASSERT_EQ(formats->styles.size(), 7u);
  std::vector<XlsxCellStyle> want(7);
  want[1].bold = true;  // black like the default font: no colour of its own
  want[1].bg = "#FFFF00";
  want[1].border = "thin";
  want[1].align = "center";
  want[1].format = "currency";
  want[1].format_code = "\"\u20AC\"#,##0.00";
  want[2].italic = true;  // a pattern other than solid and a bottom line only: neither is held
  want[2].fg = "#C00000";
  want[2].format = "date";
  want[2].format_code = "dd/mm/yyyy";
  want[3].italic = true;  // a theme colour is not held
  want[3].format = "percent";
  want[3].format_code = "0.00%";  // built in, the same in every locale
  want[4].align = "right";
  want[4].format = "number";  // built-in 4 is the keyword's own format
  want[5].format_code = "@";
  want[6].format = "datetime";  // built-in 22 is the locale's
  // What the sheet shows beyond the model (a theme colour, wrapping, the
  // differential format) is kept, and each style names its format.
  for (size_t i = 1; i < want.size(); ++i) want[i].kept_style = std::to_string(i);
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(formats->styles[i], want[i]) << i;
  EXPECT_EQ(formats->kept, kForeignStyles);
}

TEST(CellFormats, NoStyleSheetOfItsOwn) {
  for (std::string_view text : {std::string_view(), fixed_style_sheet()}) {
    auto formats = read_cell_formats(text);
    ASSERT_TRUE(formats);
    EXPECT_FALSE(formats->present);
  }
  std::string many = "<styleSheet><cellXfs>";
  for (size_t i = 0; i <= kMaxCellFormats; ++i) many += "<xf/>";
  many += "</cellXfs></styleSheet>";
  auto refused = read_cell_formats(many);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("kMaxCellFormats"), std::string::npos) << refused.error();
}

std::string package(std::string_view styles, std::string_view rows) {
  zip::Writer zip;
  EXPECT_TRUE(zip.add("xl/workbook.xml",
                      R"(<workbook><sheets><sheet name="Dati" sheetId="1"/></sheets></workbook>)"));
  if (!styles.empty()) {
    EXPECT_TRUE(zip.add("xl/styles.xml", styles));
  }
  EXPECT_TRUE(zip.add("xl/worksheets/sheet1.xml",
                      "<worksheet xmlns:tv=\"urn:tavro:spreadsheetml:2026\"><sheetData>" +
                          std::string(rows) + "</sheetData></worksheet>"));
  return zip.finish().value_or("");
}

TEST(CellFormats, CellsTakeTheirFormatAndOwnAttributesFirst) {
  const std::string bytes = package(
      kForeignStyles,
      R"(<row r="1"><c r="A1" s="1"><v>1250</v></c><c r="B1" s="2"><v>45322</v></c>)"
      R"(<c r="C1" s="3"><v>0.3125</v></c><c r="D1" s="4"><v>1250</v></c>)"
      R"(<c r="E1" s="6"><v>45322.5</v></c><c r="F1" s="77"><v>3</v></c>)"
      R"(<c r="G1" s="1" tv:format="percent" tv:fg="red" tv:italic="1"><v>0.5</v></c>)"
      R"(<c r="H1" s="2" t="inlineStr"><is><t>testo</t></is></c><c r="I1" s="1"><v>2</v></c></row>)");
  auto wb = parse_xlsx_bytes(bytes, "f.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  const auto& cells = wb->sheets.at(0).cells;
  const std::map<std::string, std::string> displays = {
      {"A1", "\u20AC1,250.00"},      {"B1", "31/01/2024"}, {"C1", "31.25%"}, {"D1", "1,250"},
      {"E1", "2024-01-31 12:00:00"}, {"F1", "3"},          {"G1", "50.0%"},  {"H1", "testo"}};
  for (const auto& [ref, display] : displays) {
    EXPECT_EQ(cells.at(ref).display, display) << ref;
  }
  EXPECT_TRUE(cells.at("F1").style.is_default());
  const XlsxCellStyle& g = cells.at("G1").style.get();
  EXPECT_TRUE(g.bold);
  EXPECT_TRUE(g.italic);
  EXPECT_EQ(g.format, "percent");
  EXPECT_EQ(g.fg, "red");
  EXPECT_EQ(g.bg, "#FFFF00");
  EXPECT_EQ(cells.at("H1").style->format, "date");
  EXPECT_EQ(cells.at("H1").numeric, std::nullopt);
  // Cells of one format share one style.
  EXPECT_TRUE(cells.at("A1").style.same_as(cells.at("I1").style));
}

TEST(CellFormats, WithoutStyleSheetIndexOneIsBold) {
  for (std::string_view styles : {std::string_view(), fixed_style_sheet()}) {
    auto wb = parse_xlsx_bytes(
        package(styles,
                R"(<row r="1"><c r="A1" s="1"><v>1</v></c><c r="B1" s="2"><v>2</v></c></row>)"),
        "f.xlsx");
    ASSERT_TRUE(wb);
    const auto& cells = wb->sheets.at(0).cells;
    XlsxCellStyle bold;
    bold.bold = true;
    EXPECT_EQ(cells.at("A1").style.get(), bold);
    EXPECT_TRUE(cells.at("B1").style.is_default());
  }
}

using test_parts::parts_of;

XlsxWorkbook styled_workbook() {
  XlsxWorkbook wb;
  wb.title = "s.xlsx";
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Stili";
  auto put = [&](const char* ref, double x, XlsxCellStyle st) {
    XlsxCell c;
    c.raw = std::to_string(x);
    c.numeric = x;
    c.style = std::move(st);
    s.cells[ref] = std::move(c);
  };
  XlsxCellStyle red;
  red.fg = "#ff0000";
  red.italic = true;
  XlsxCellStyle header;
  header.bold = true;
  header.bg = "#FFFF00";
  header.border = "thin";
  header.align = "center";
  XlsxCellStyle money;
  money.format = "currency";
  money.border = "dotted line";  // no such line style: a thin border
  XlsxCellStyle note_only;
  note_only.note = "solo una nota";
  put("A1", 1, header);
  put("B1", 2, header);  // equal but not shared: one cell format
  put("A2", 3, red);
  put("B2", 4, money);
  put("C2", 5, note_only);
  wb.sheets.push_back(std::move(s));
  return wb;
}

TEST(StyleSheetWriter, DeduplicatedSheetAndCellPointers) {
  auto parts = parts_of(styled_workbook());
  const std::string& styles = parts["xl/styles.xml"];
  EXPECT_NE(styles.find("<numFmt numFmtId=\"165\" formatCode=\"[$\u20AC-410]#,##0.00\"/>"),
            std::string::npos)
      << styles;
  EXPECT_NE(styles.find(
                "<font><i/><sz val=\"11\"/><color rgb=\"FFFF0000\"/><name val=\"Inter\"/></font>"),
            std::string::npos);
  EXPECT_NE(styles.find("<fgColor rgb=\"FFFFFF00\"/>"), std::string::npos);
  EXPECT_NE(styles.find("<left style=\"thin\"/><right style=\"thin\"/><top style=\"thin\"/>"),
            std::string::npos);
  EXPECT_NE(styles.find("<cellXfs count=\"4\">"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<alignment horizontal=\"center\"/>"), std::string::npos);

  // What the sheet says of each format is what the model holds.
  auto formats = read_cell_formats(styles);
  ASSERT_TRUE(formats);
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  auto format_of = [&](const std::string& ref) -> XlsxCellStyle {
    const size_t at = sheet.find("<c r=\"" + ref + "\"");
    const size_t s = sheet.find(" s=\"", at);
    if (at == std::string::npos || s == std::string::npos || s > sheet.find('>', at)) return {};
    return formats->styles.at(std::stoul(sheet.substr(s + 4)));
  };
  XlsxCellStyle header;
  header.bold = true;
  header.bg = "#FFFF00";
  header.border = "thin";
  header.align = "center";
  EXPECT_EQ(format_of("A1"), header);
  EXPECT_EQ(format_of("B1"), header);
  XlsxCellStyle red;
  red.fg = "#FF0000";
  red.italic = true;
  EXPECT_EQ(format_of("A2"), red);
  XlsxCellStyle money;
  money.format = "currency";
  money.border = "thin";
  EXPECT_EQ(format_of("B2"), money);
  EXPECT_EQ(format_of("C2"), XlsxCellStyle{});
  EXPECT_EQ(sheet.find("<c r=\"C2\" s="), std::string::npos);

  // The same model gives the same bytes, and reads back as it was.
  const XlsxWorkbook wb = styled_workbook();
  auto first = build_xlsx_bytes(wb);
  auto second = build_xlsx_bytes(XlsxWorkbook(wb));
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second);
  auto back = parse_xlsx_bytes(*first, "s.xlsx");
  ASSERT_TRUE(back);
  for (const auto& [ref, cell] : wb.sheets[0].cells) {
    EXPECT_EQ(back->sheets[0].cells.at(ref).style.get(), cell.style.get()) << ref;
  }
}

// A foreign package read and written again: its style sheet comes back as
// it was, each cell on its own format; a style set anew gets a format of
// ours added to the sheet, built on the sheet's own first font.
TEST(StyleSheetWriter, KeptSheetWrittenBackWithWhatItLacks) {
  const std::string bytes =
      package(kForeignStyles,
              R"(<row r="1"><c r="A1" s="1"><v>1250</v></c><c r="B1" s="2"><v>45322</v></c>)"
              R"(<c r="C1" s="5"><v>7</v></c><c r="D1" s="0"><v>8</v></c></row>)");
  auto wb = parse_xlsx_bytes(bytes, "f.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  ASSERT_TRUE(wb->kept);
  EXPECT_EQ(wb->kept->xml.at(std::string(kKeptStyleSheet)), kForeignStyles);
  // C1's format shows the default look but a text format and the sheet's
  // missing font: it keeps its format all the same.
  EXPECT_EQ(wb->sheets[0].cells.at("C1").style->kept_style, "5");

  auto parts = parts_of(*wb);
  EXPECT_EQ(parts["xl/styles.xml"], kForeignStyles);
  const std::string& sheet = parts["xl/worksheets/sheet1.xml"];
  for (const char* cell :
       {"<c r=\"A1\" s=\"1\">", "<c r=\"B1\" s=\"2\">", "<c r=\"C1\" s=\"5\">", "<c r=\"D1\">"}) {
    EXPECT_NE(sheet.find(cell), std::string::npos) << cell << "\n" << sheet;
  }
  // Formats of the file show the look: nothing of ours is repeated on the cell.
  EXPECT_EQ(sheet.find("tv:format"), std::string::npos) << sheet;

  // A cell set anew: the sheet gains a font, a number format and a cell format.
  XlsxCellStyle& a1 = wb->sheets[0].cells.at("A1").style.edit();
  a1.italic = true;
  a1.format = "number";
  a1.format_code = "0.000";
  auto again = parts_of(*wb);
  const std::string& styles = again["xl/styles.xml"];
  EXPECT_NE(styles.find("<fonts count=\"5\">"), std::string::npos) << styles;
  EXPECT_NE(styles.find("<font><b/><i/><sz val=\"11\"/><name val=\"Calibri\"/><color theme=\"1\"/>"
                        "</font></fonts>"),
            std::string::npos)
      << styles;
  EXPECT_EQ(styles.find("Inter"), std::string::npos);
  EXPECT_NE(styles.find("<numFmts count=\"3\">"), std::string::npos);
  EXPECT_NE(styles.find("<numFmt numFmtId=\"169\" formatCode=\"0.000\"/></numFmts>"),
            std::string::npos);
  EXPECT_NE(styles.find("<cellXfs count=\"8\">"), std::string::npos);
  EXPECT_NE(styles.find("<dxfs count=\"1\"><dxf><font><b/><color rgb=\"FF9C0006\"/></font></dxf>"),
            std::string::npos);
  EXPECT_NE(again["xl/worksheets/sheet1.xml"].find("<c r=\"A1\" s=\"7\""), std::string::npos);
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "f.xlsx");
  ASSERT_TRUE(back);
  XlsxCellStyle want = wb->sheets[0].cells.at("A1").style.get();
  want.kept_style = "7";
  EXPECT_EQ(back->sheets[0].cells.at("A1").style.get(), want);
  EXPECT_EQ(back->sheets[0].cells.at("A1").display, "1250.000");
  EXPECT_EQ(back->sheets[0].cells.at("B1").style->kept_style, "2");
}

TEST(StyleSheetWriter, CodesAreWrittenAsCodes) {
  XlsxWorkbook wb = styled_workbook();
  auto put = [&](const char* ref, const char* format, const char* code) {
    XlsxCellStyle st;
    if (format) st.format = format;
    st.format_code = code;
    XlsxCell c;
    c.raw = "2.75";
    c.numeric = 2.75;
    c.style = st;
    wb.sheets[0].cells[ref] = std::move(c);
  };
  put("A5", "number", "# ?/?");          // built in: id 12
  put("B5", "number", "\"Qty: \"0");     // custom
  put("C5", nullptr, "General\" pz\"");  // a code of no kind
  put("D5", "percent", "# ?/?");         // a stale code: the keyword's format
  auto parts = parts_of(wb);
  const std::string& styles = parts["xl/styles.xml"];
  EXPECT_NE(styles.find("<xf numFmtId=\"12\""), std::string::npos) << styles;
  EXPECT_NE(styles.find("<numFmt numFmtId=\"164\" formatCode=\"0.0%\"/>"), std::string::npos);
  EXPECT_NE(styles.find("<numFmt numFmtId=\"169\" formatCode=\"&quot;Qty: &quot;0\"/>"),
            std::string::npos);
  EXPECT_NE(styles.find("<numFmt numFmtId=\"170\" formatCode=\"General&quot; pz&quot;\"/>"),
            std::string::npos);
  auto back = parse_xlsx_bytes(build_xlsx_bytes(wb).value_or(""), "s.xlsx");
  ASSERT_TRUE(back);
  const auto& cells = back->sheets[0].cells;
  EXPECT_FALSE(back->kept);  // our own sheet holds nothing beyond the model
  EXPECT_EQ(cells.at("A5").display, "2 3/4");
  EXPECT_EQ(cells.at("B5").display, "Qty: 3");
  EXPECT_EQ(cells.at("C5").display, "2.75 pz");
  EXPECT_EQ(cells.at("D5").display, "275.0%");
  for (const char* ref : {"A5", "B5", "C5"}) {
    EXPECT_EQ(cells.at(ref).style.get(), wb.sheets[0].cells.at(ref).style.get()) << ref;
  }
  EXPECT_EQ(cells.at("D5").style->format_code, std::nullopt);
}

// A cell format's turn of its text: 1 to 90 counterclockwise, 91 to 180
// clockwise by the amount past 90, 255 the letters stacked; written back
// as read, a turn past a quarter as a quarter.
TEST(CellFormats, TextRotationBothWays) {
  struct Case {
    const char* written;              // textRotation in the file
    std::optional<int32_t> rotation;  // the style's
    std::optional<bool> stacked;
    const char* rewritten;  // what our sheet writes for the style
  } cases[] = {
      {"45", 45, std::nullopt, "45"},
      {"90", 90, std::nullopt, "90"},
      {"135", -45, std::nullopt, "135"},
      {"180", -90, std::nullopt, "180"},
      {"255", std::nullopt, true, "255"},
      {"0", std::nullopt, std::nullopt, nullptr},
      {"300", std::nullopt, std::nullopt, nullptr},
      {"x", std::nullopt, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    const std::string sheet =
        R"(<styleSheet><fonts count="1"><font><sz val="11"/></font></fonts>)"
        R"(<fills count="1"><fill><patternFill patternType="none"/></fill></fills>)"
        R"(<borders count="1"><border/></borders><cellXfs count="2"><xf/>)"
        R"(<xf applyAlignment="1"><alignment textRotation=")" +
        std::string(c.written) + R"("/></xf></cellXfs></styleSheet>)";
    auto formats = read_cell_formats(sheet);
    ASSERT_TRUE(formats) << formats.error();
    ASSERT_EQ(formats->styles.size(), 2u);
    EXPECT_EQ(formats->styles[1].rotation, c.rotation);
    EXPECT_EQ(formats->styles[1].stacked, c.stacked);
    XlsxWorkbook wb;
    XlsxSheet s;
    s.name = "Foglio";
    s.cells["A1"].raw = "testo";
    s.cells["A1"].style.edit().rotation = c.rotation;
    s.cells["A1"].style.edit().stacked = c.stacked;
    wb.sheets.push_back(std::move(s));
    const StyleSheetWriter ours(wb);
    if (c.rewritten) {
      EXPECT_NE(ours.xml().find(std::string("<alignment textRotation=\"") + c.rewritten + "\"/>"),
                std::string::npos)
          << ours.xml();
    } else {
      EXPECT_EQ(ours.xml().find("textRotation"), std::string::npos) << ours.xml();
    }
  }
  // Beyond a quarter turn either way the format holds a quarter.
  for (const auto& [rotation, written] : {std::pair{120, "90"}, {-150, "180"}, {-1, "91"}}) {
    XlsxWorkbook wb;
    XlsxSheet s;
    s.cells["A1"].raw = "testo";
    s.cells["A1"].style.edit().rotation = rotation;
    wb.sheets.push_back(std::move(s));
    EXPECT_NE(StyleSheetWriter(wb).xml().find(std::string("textRotation=\"") + written + "\""),
              std::string::npos)
        << rotation;
  }
}

// A cell format's font beyond bold, italic and colour: its face and size
// where they differ from the default format's font, its underline and
// strike-through, and the vertical alignment (the bottom, the format's
// default, is no alignment of its own); written back, they read the same.
TEST(CellFormats, FontsAndVerticalAlignmentBothWays) {
  struct Case {
    const char* font;  // the children of the cell format's font
    const char* vertical;
    std::optional<std::string> face;
    std::optional<double> size;
    std::optional<std::string> underline;
    std::optional<bool> strike;
    std::optional<std::string> valign;
  } cases[] = {
      {R"(<sz val="14"/><name val="Calibri"/>)", nullptr, {}, 14, {}, {}, {}},
      {R"(<sz val="10.5"/><name val="Calibri"/>)", nullptr, {}, 10.5, {}, {}, {}},
      {R"(<sz val="11"/><name val="DejaVu Serif"/><family val="1"/>)",
       nullptr,
       "DejaVu Serif",
       {},
       {},
       {},
       {}},
      {R"(<u/><sz val="11"/><name val="Calibri"/>)", nullptr, {}, {}, "single", {}, {}},
      {R"(<u val="double"/>)", nullptr, {}, {}, "double", {}, {}},
      {R"(<u val="singleAccounting"/>)", nullptr, {}, {}, "single", {}, {}},
      {R"(<u val="doubleAccounting"/>)", nullptr, {}, {}, "double", {}, {}},
      {R"(<u val="none"/>)", nullptr, {}, {}, {}, {}, {}},
      {R"(<strike/>)", nullptr, {}, {}, {}, true, {}},
      {R"(<strike val="0"/>)", nullptr, {}, {}, {}, {}, {}},
      {R"(<sz val="11"/>)", "top", {}, {}, {}, {}, "top"},
      {R"(<sz val="11"/>)", "center", {}, {}, {}, {}, "center"},
      {R"(<sz val="11"/>)", "bottom", {}, {}, {}, {}, {}},
      {R"(<sz val="11"/>)", "distributed", {}, {}, {}, {}, {}},
      {R"(<b/><u/><strike/><sz val="9"/><name val="Arial"/>)", "top", "Arial", 9, "single", true,
       "top"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.font);
    const std::string alignment =
        c.vertical ? std::string(R"(<alignment vertical=")") + c.vertical + R"("/>)" : "";
    const std::string sheet =
        std::string(R"(<styleSheet><fonts count="2"><font><sz val="11"/><name val="Calibri"/>)"
                    R"(</font><font>)") +
        c.font +
        R"(</font></fonts><fills count="1"><fill><patternFill patternType="none"/></fill>)"
        R"(</fills><borders count="1"><border/></borders><cellXfs count="2"><xf/>)"
        R"(<xf fontId="1">)" +
        alignment + R"(</xf></cellXfs></styleSheet>)";
    auto formats = read_cell_formats(sheet);
    ASSERT_TRUE(formats) << formats.error();
    ASSERT_EQ(formats->styles.size(), 2u);
    const XlsxCellStyle& read = formats->styles[1];
    EXPECT_EQ(read.font, c.face);
    EXPECT_EQ(read.font_size, c.size);
    EXPECT_EQ(read.underline, c.underline);
    EXPECT_EQ(read.strike, c.strike);
    EXPECT_EQ(read.valign, c.valign);

    // Our own sheet for a cell of these fields reads them back.
    XlsxWorkbook wb;
    XlsxSheet s;
    s.name = "Foglio";
    s.cells["A1"].raw = "testo";
    XlsxCellStyle& style = s.cells["A1"].style.edit();
    style = read;
    style.kept_style.reset();
    wb.sheets.push_back(std::move(s));
    const StyleSheetWriter ours(wb);
    auto back = read_cell_formats(ours.xml());
    ASSERT_TRUE(back) << back.error();
    const uint32_t k = ours.format_of(wb.sheets[0].cells.at("A1").style);
    if (wb.sheets[0].cells.at("A1").style.get() == XlsxCellStyle{}) {
      EXPECT_EQ(k, 0u);  // nothing to show: the default format
      continue;
    }
    ASSERT_LT(k, back->styles.size());
    XlsxCellStyle again = back->styles[k];
    again.kept_style.reset();
    EXPECT_EQ(again, wb.sheets[0].cells.at("A1").style.get()) << ours.xml();
    EXPECT_TRUE(back->kept.empty()) << ours.xml();
  }
}

// A font set anew on a cell of a kept sheet takes the sheet's first font
// with its own face and size: the theme's font scheme, which would name
// another face, is left out.
TEST(StyleSheetWriter, KeptSheetGainsTheFontsOfEditedCells) {
  const std::string bytes = package(kForeignStyles, R"(<row r="1"><c r="A1" s="4"><v>5</v></c>)"
                                                    R"(<c r="B1" s="4"><v>6</v></c></row>)");
  auto wb = parse_xlsx_bytes(bytes, "f.xlsx");
  ASSERT_TRUE(wb) << wb.error();
  XlsxCellStyle& a1 = wb->sheets[0].cells.at("A1").style.edit();
  a1.font = "DejaVu Serif";
  a1.font_size = 15;
  a1.underline = "double";
  a1.strike = true;
  a1.valign = "center";
  XlsxCellStyle& b1 = wb->sheets[0].cells.at("B1").style.edit();
  b1.valign = "top";
  auto parts = parts_of(*wb);
  const std::string& styles = parts["xl/styles.xml"];
  EXPECT_NE(styles.find("<font><u val=\"double\"/><strike/><sz val=\"15\"/>"
                        "<name val=\"DejaVu Serif\"/><color theme=\"1\"/></font>"),
            std::string::npos)
      << styles;
  auto back = parse_xlsx_bytes(build_xlsx_bytes(*wb).value_or(""), "f.xlsx");
  ASSERT_TRUE(back);
  for (const char* ref : {"A1", "B1"}) {
    XlsxCellStyle got = back->sheets[0].cells.at(ref).style.get();
    XlsxCellStyle want = wb->sheets[0].cells.at(ref).style.get();
    got.kept_style.reset();
    want.kept_style.reset();
    EXPECT_EQ(got, want) << ref;
  }
}

TEST(StyleSheetWriter, UnstyledWorkbookKeepsTheFixedSheet) {
  XlsxWorkbook wb = styled_workbook();
  for (auto& [_, cell] : wb.sheets[0].cells) {
    XlsxCellStyle only_checks;
    only_checks.validation_list = std::vector<std::string>{"a"};
    only_checks.note = "n";
    only_checks.format = "Percent";  // no keyword of ours
    cell.style = only_checks;
  }
  auto parts = parts_of(wb);
  EXPECT_EQ(parts["xl/styles.xml"], fixed_style_sheet());
  EXPECT_EQ(parts["xl/worksheets/sheet1.xml"].find(" s=\""), std::string::npos);
}

}  // namespace
}  // namespace tavro::xlsx
