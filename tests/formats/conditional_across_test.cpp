// Conditional formats cross from an XLSX into an ODS: the rules another
// program wrote (cell-value conditions, formulas, texts, ranks, the average,
// duplicates and errors, with their differential styles; colour scales,
// data bars, icon sets) become the ODS's conditional formats with named
// cell styles, a rule made here is written from its fields, and what an ODS
// cannot say leaves its rule out whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/formats.h"
#include "core/util/zip.h"
#include "support/zip_entries.h"

namespace tavro::formats {
namespace {

// An XLSX of one sheet "Regole" whose A1:A10 has the rule `cf_rule`, with
// the differential formats `dxfs`.
std::string xlsx_with_rule(std::string_view cf_rule, std::string_view dxfs) {
  // The rule is pasted in as raw XML, so a caller has to escape it already, as in A1&gt;B1. The
  // sheet holds one cell, A1 with 7, while the range runs to A10: the tests look at how a rule is
  // written, not at which cells it would mark.
  const std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"
      "<conditionalFormatting sqref=\"A1:A10\">" +
      std::string(cf_rule) + "</conditionalFormatting></worksheet>";
  // A rule's dxfId counts from zero into the <dxfs> list built here, so the order in which `dxfs`
  // strings its entries together decides which one a rule gets. The fonts, fills, borders and cell
  // formats before it are the single plain defaults that the cell's own style 0 needs.
  const std::string styles =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/></font></fonts>"
      "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
      "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
      "<borders count=\"1\"><border/></borders>"
      "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
      "</cellStyleXfs><cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
      "borderId=\"0\" xfId=\"0\"/></cellXfs>"
      "<dxfs>" +
      std::string(dxfs) + "</dxfs></styleSheet>";
  // The parts hang together by names: the workbook's r:id "rId1" leads through workbook.xml.rels
  // to sheet1.xml, and "rId2" to styles.xml. Renaming a part means changing its relationship
  // target and its content type override as well.
  return test_support::make_zip({
      {"[Content_Types].xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
       "<Default Extension=\"rels\" "
       "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
       "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
       "<Override PartName=\"/xl/workbook.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/"
       ">"
       "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
       "<Override PartName=\"/xl/styles.xml\" "
       "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
       "</Types>"},
      {"_rels/.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship "
       "Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
       "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
      {"xl/workbook.xml",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><workbook "
       "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
       "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
       "<sheets><sheet name=\"Regole\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
      {"xl/_rels/workbook.xml.rels",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
       "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
       "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
       "relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
       "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
       "relationships/styles\" Target=\"styles.xml\"/></Relationships>"},
      {"xl/worksheets/sheet1.xml", sheet},
      {"xl/styles.xml", styles},
  });
}

// The two XML parts of a saved ODS that the tests read: content.xml has the conditional formats,
// styles.xml the named styles they apply. Both stay empty when a step of the conversion fails.
struct OdsParts {
  std::string content, styles;
};

// Reads the bytes as one format and writes the workbook as another, each named by a made-up file
// name such as "r.xlsx" or "r.ods". A failure is recorded with EXPECT and gives back an empty
// string, since a fatal ASSERT cannot be used in a function that returns a value.
std::string saved_as(const std::string& bytes, std::string_view from, std::string_view as) {
  auto wb = read_workbook(bytes, std::string("r.") + std::string(from));
  EXPECT_TRUE(wb) << wb.error();
  if (!wb) return {};
  // The workbook is moved into the writer, so `wb` must not be used after this call. A test that
  // needs the workbook twice has to read the bytes again.
  auto out = write_workbook(
      writing_format(DocumentFamily::kSheet, std::string("r.") + std::string(as)), std::move(*wb));
  EXPECT_TRUE(out) << out.error();
  return out.value_or("");
}

// Takes one entry out of a package. An entry that cannot be read gives an empty string without
// failing the test, so a caller's own check on the text is what notices that it is absent.
std::string part(const std::string& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive) << archive.error();
  if (!archive) return {};
  return archive->read(name).value_or("");
}

// The rules of an XLSX sheet, as written, without the differential formats
// they name and the extensions they link to.
std::string rules_of(const std::string& sheet_xml) {
  // The rules are joined in document order without the range they stand in, so a caller that cares
  // about the range checks sqref separately.
  std::string out;
  for (size_t at = sheet_xml.find("<cfRule"); at != std::string::npos;
       at = sheet_xml.find("<cfRule", at + 1)) {
    // A rule ends either at its closing tag or, when it has no content, at the "/>" of its own
    // tag. Both positions are looked up first, because a "/>" may also belong to a child such as
    // <cfvo type="min"/>.
    size_t end = sheet_xml.find("</cfRule>", at);
    const size_t empty = sheet_xml.find("/>", at);
    // The rule is self-closing when the first "/>" lies before the first '>'. In <cfRule a="1"/>
    // the "/>" is at 13 and the '>' at 14, so the end is 13 + 2 = 15. With children, the first '>'
    // closes the opening tag and comes before a child's "/>", so the end is the closing tag plus
    // its 9 characters.
    end = end == std::string::npos || empty < sheet_xml.find('>', at) ? empty + 2 : end + 9;
    std::string rule = sheet_xml.substr(at, end - at);
    // The dxfId is an index into one file's own style list, so two equal rules may carry different
    // numbers. It is cut out here, and the tests compare the differential format itself in
    // styles.xml.
    const size_t dxf = rule.find(" dxfId=\"");
    // The searched text, leading space included, is 8 characters long, so dxf + 8 is the first
    // character of the value and the next quote ends it. For dxfId="0" this erases 10 characters
    // and leaves the attributes around it separated by one space, as they would be without it.
    if (dxf != std::string::npos) rule.erase(dxf, rule.find('"', dxf + 8) + 1 - dxf);
    // Excel 2010's link to its own form of a data bar is no fact of the rule.
    const size_t ext = rule.find("<extLst>");
    // The 9 is the length of the closing tag, which goes too. What remains is the rule's content
    // followed directly by its </cfRule>, the same text as a rule that never had the extension.
    if (ext != std::string::npos) rule.erase(ext, rule.find("</extLst>") + 9 - ext);
    out += rule;
  }
  return out;
}

// Does the same crossing as saved_as, but opens the package once and hands back both parts, for
// tests that follow a style name from the content into the styles.
OdsParts as_ods(const std::string& xlsx) {
  auto wb = read_workbook(xlsx, "r.xlsx");
  EXPECT_TRUE(wb) << wb.error();
  if (!wb) return {};
  auto ods = write_workbook(writing_format(DocumentFamily::kSheet, "r.ods"), std::move(*wb));
  EXPECT_TRUE(ods) << ods.error();
  if (!ods) return {};
  auto archive = zip::Archive::open(*ods);
  EXPECT_TRUE(archive) << archive.error();
  if (!archive) return {};
  OdsParts out;
  out.content = archive->read("content.xml").value_or("");
  out.styles = archive->read("styles.xml").value_or("");
  return out;
}

// The conditional formats of a content part, as written.
std::string formats_of(const std::string& content) {
  // The opening tag is looked for without attributes. When it is absent the result is empty, which
  // the tests take to mean that no conditional format was written; otherwise the text includes
  // both the opening and the closing tag, so it can be compared character by character.
  const size_t begin = content.find("<calcext:conditional-formats>");
  if (begin == std::string::npos) return {};
  const std::string end = "</calcext:conditional-formats>";
  return content.substr(begin, content.find(end, begin) + end.size() - begin);
}

// Bold dark red text on a pink fill. XLSX colours have the alpha byte in front, so FFFFC7CE is
// expected in the ODS as #ffc7ce and FF9C0006 as #9c0006. A differential format keeps its fill
// colour in bgColor, not in fgColor as a cell's solid fill does.
constexpr const char* kPinkBold =
    "<dxf><font><b/><color rgb=\"FF9C0006\"/></font><fill><patternFill>"
    "<bgColor rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>";

// Differential formats ODS cannot say, after kPinkBold: a theme's colour, a
// gradient, a diagonal line.
const std::string kUnsayable =
    std::string(kPinkBold) +
    "<dxf><font><color theme=\"1\"/></font></dxf>"
    "<dxf><fill><gradientFill degree=\"90\"><stop position=\"0\"><color rgb=\"FF000000\"/>"
    "</stop></gradientFill></fill></dxf>"
    "<dxf><border><diagonal style=\"thin\"><color rgb=\"FF000000\"/></diagonal></border></dxf>";

// One rule and what the ODS must contain for it. The same rows also drive the test that goes there
// and back, so a row added here has to hold in both directions.
struct Case {
  const char* what;
  // The round trip compares this text with what the XLSX writer produces, so the order of
  // attributes and the form of empty elements count: a rule without content is spelled with an
  // opening and a closing tag.
  const char* rule;
  const char* entry;  // what the format holds, after its target range
  // Searched for as a piece of the text, so one property is enough. Rules without a dxfId, such as
  // scales, bars and icons, have "" here; it must not be null, because the tests look at its first
  // character.
  const char* style;  // the named style's properties, or empty
};
// The rows show the translation of formulas: arguments are separated by semicolons instead of
// commas, a reference gets brackets and a dot (A1 becomes [.A1]), and Regole!$C$3 becomes
// [$Regole.$C$3]. A quote inside a text is doubled, so a"b is written as "a""b" with its quotes
// escaped for XML. A minimum or maximum has no value in the XLSX and is written with 0, and a data
// bar gains a red negative colour, a gradient and a black axis that the XLSX rule does not state.
const Case kCases[] = {
    {"greater than",
     "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
     "operator=\"greaterThan\"><formula>5</formula></cfRule>",
     "calcext:value=\"&gt;5\" calcext:base-cell-address=\"Regole.A1\"/>",
     "<style:table-cell-properties fo:background-color=\"#ffc7ce\"/><style:text-properties "
     "fo:color=\"#9c0006\" fo:font-weight=\"bold\"/>"},
    {"at most",
     "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
     "operator=\"lessThanOrEqual\"><formula>-2.5</formula></cfRule>",
     "calcext:value=\"&lt;=-2.5\"", "fo:background-color=\"#ffc7ce\""},
    {"not equal to a text",
     "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
     "operator=\"notEqual\"><formula>\"no\"</formula></cfRule>",
     "calcext:value=\"!=&quot;no&quot;\"", "fo:font-weight=\"bold\""},
    {"between",
     "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"between\">"
     "<formula>1</formula><formula>2</formula></cfRule>",
     "calcext:value=\"between(1,2)\"", "fo:color=\"#9c0006\""},
    {"not between",
     "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" "
     "operator=\"notBetween\"><formula>1</formula><formula>20</formula></cfRule>",
     "calcext:value=\"not-between(1,20)\"", "fo:color=\"#9c0006\""},
    {"a formula, relative to the first cell",
     "<cfRule type=\"expression\" dxfId=\"0\" priority=\"1\"><formula>A1&gt;B1</formula>"
     "</cfRule>",
     "calcext:value=\"formula-is([.A1]&gt;[.B1])\" calcext:base-cell-address=\"Regole.A1\"/>",
     "fo:font-weight=\"bold\""},
    {"a formula of functions, fixed and other sheets' references",
     "<cfRule type=\"expression\" dxfId=\"0\" priority=\"1\"><formula>AND($A1&gt;0,"
     "ISNUMBER(B$2),Regole!$C$3&lt;&gt;\"x\")</formula></cfRule>",
     "calcext:value=\"formula-is(AND([.$A1]&gt;0;ISNUMBER([.B$2]);[$Regole.$C$3]&lt;&gt;"
     "&quot;x&quot;))\"",
     "fo:color=\"#9c0006\""},
    {"contains a text",
     "<cfRule type=\"containsText\" dxfId=\"0\" priority=\"1\" operator=\"containsText\" "
     "text=\"a&quot;b\"><formula>NOT(ISERROR(SEARCH(\"a\"\"b\",A1)))</formula></cfRule>",
     "calcext:value=\"contains-text(&quot;a&quot;&quot;b&quot;)\"", "fo:font-weight=\"bold\""},
    {"does not contain a text",
     "<cfRule type=\"notContainsText\" dxfId=\"0\" priority=\"1\" operator=\"notContains\" "
     "text=\"no\"><formula>ISERROR(SEARCH(\"no\",A1))</formula></cfRule>",
     "calcext:value=\"not-contains-text(&quot;no&quot;)\"", "fo:font-weight=\"bold\""},
    {"begins with",
     "<cfRule type=\"beginsWith\" dxfId=\"0\" priority=\"1\" operator=\"beginsWith\" "
     "text=\"al\"><formula>LEFT(A1,LEN(\"al\"))=\"al\"</formula></cfRule>",
     "calcext:value=\"begins-with(&quot;al&quot;)\"", "fo:font-weight=\"bold\""},
    {"ends with",
     "<cfRule type=\"endsWith\" dxfId=\"0\" priority=\"1\" operator=\"endsWith\" "
     "text=\"fa\"><formula>RIGHT(A1,LEN(\"fa\"))=\"fa\"</formula></cfRule>",
     "calcext:value=\"ends-with(&quot;fa&quot;)\"", "fo:font-weight=\"bold\""},
    {"the top three", "<cfRule type=\"top10\" dxfId=\"0\" priority=\"1\" rank=\"3\"></cfRule>",
     "calcext:value=\"top-elements(3)\"", "fo:font-weight=\"bold\""},
    {"the bottom ten per cent",
     "<cfRule type=\"top10\" dxfId=\"0\" priority=\"1\" rank=\"10\" percent=\"1\" "
     "bottom=\"1\"></cfRule>",
     "calcext:value=\"bottom-percent(10)\"", "fo:font-weight=\"bold\""},
    {"above the average", "<cfRule type=\"aboveAverage\" dxfId=\"0\" priority=\"1\"></cfRule>",
     "calcext:value=\"above-average\"", "fo:font-weight=\"bold\""},
    {"at most the average",
     "<cfRule type=\"aboveAverage\" dxfId=\"0\" priority=\"1\" aboveAverage=\"0\" "
     "equalAverage=\"1\"></cfRule>",
     "calcext:value=\"below-equal-average\"", "fo:font-weight=\"bold\""},
    {"duplicates", "<cfRule type=\"duplicateValues\" dxfId=\"0\" priority=\"1\"></cfRule>",
     "calcext:value=\"duplicate\"", "fo:font-weight=\"bold\""},
    {"unique values", "<cfRule type=\"uniqueValues\" dxfId=\"0\" priority=\"1\"></cfRule>",
     "calcext:value=\"unique\"", "fo:font-weight=\"bold\""},
    {"errors",
     "<cfRule type=\"containsErrors\" dxfId=\"0\" priority=\"1\"><formula>ISERROR(A1)"
     "</formula></cfRule>",
     "calcext:value=\"is-error\"", "fo:font-weight=\"bold\""},
    {"no errors",
     "<cfRule type=\"notContainsErrors\" dxfId=\"0\" priority=\"1\"><formula>NOT(ISERROR(A1))"
     "</formula></cfRule>",
     "calcext:value=\"is-no-error\"", "fo:font-weight=\"bold\""},
    {"two colours",
     "<cfRule type=\"colorScale\" priority=\"1\"><colorScale><cfvo type=\"min\"/>"
     "<cfvo type=\"max\"/><color rgb=\"FFF8696B\"/><color rgb=\"FF63BE7B\"/></colorScale>"
     "</cfRule>",
     "<calcext:color-scale><calcext:color-scale-entry calcext:value=\"0\" "
     "calcext:type=\"minimum\" calcext:color=\"#f8696b\"/><calcext:color-scale-entry "
     "calcext:value=\"0\" calcext:type=\"maximum\" calcext:color=\"#63be7b\"/>"
     "</calcext:color-scale>",
     ""},
    {"three colours",
     "<cfRule type=\"colorScale\" priority=\"1\"><colorScale>"
     "<cfvo type=\"num\" val=\"1\"/><cfvo type=\"percentile\" val=\"50\"/>"
     "<cfvo type=\"percent\" val=\"90\"/><color rgb=\"FF000000\"/><color rgb=\"FFFFFFFF\"/>"
     "<color rgb=\"FF0000FF\"/></colorScale></cfRule>",
     "<calcext:color-scale><calcext:color-scale-entry calcext:value=\"1\" "
     "calcext:type=\"number\" calcext:color=\"#000000\"/><calcext:color-scale-entry "
     "calcext:value=\"50\" calcext:type=\"percentile\" calcext:color=\"#ffffff\"/>"
     "<calcext:color-scale-entry calcext:value=\"90\" calcext:type=\"percent\" "
     "calcext:color=\"#0000ff\"/></calcext:color-scale>",
     ""},
    {"data bar",
     "<cfRule type=\"dataBar\" priority=\"1\"><dataBar><cfvo type=\"min\"/>"
     "<cfvo type=\"max\"/><color rgb=\"FF638EC6\"/></dataBar></cfRule>",
     "<calcext:data-bar calcext:positive-color=\"#638ec6\" calcext:negative-color=\"#ff0000\" "
     "calcext:gradient=\"true\" calcext:axis-color=\"#000000\"><calcext:formatting-entry "
     "calcext:value=\"0\" calcext:type=\"minimum\"/><calcext:formatting-entry "
     "calcext:value=\"0\" calcext:type=\"maximum\"/></calcext:data-bar>",
     ""},
    {"a scale without entries",
     "<cfRule type=\"colorScale\" priority=\"1\"><colorScale></colorScale></cfRule>",
     "<calcext:color-scale/>", ""},
    {"a bar with Excel 2010's link",
     "<cfRule type=\"dataBar\" priority=\"1\"><dataBar><cfvo type=\"num\" val=\"0\"/>"
     "<cfvo type=\"num\" val=\"0\"/><color rgb=\"FF000000\"/></dataBar><extLst><ext "
     "uri=\"{B025F937-C7B1-47D3-B67F-A62EFF666E3E}\" "
     "xmlns:x14=\"http://schemas.microsoft.com/office/spreadsheetml/2009/9/main\"><x14:id>{1}"
     "</x14:id></ext></extLst></cfRule>",
     "<calcext:data-bar calcext:positive-color=\"#000000\" calcext:negative-color=\"#ff0000\" "
     "calcext:gradient=\"true\" calcext:axis-color=\"#000000\"><calcext:formatting-entry "
     "calcext:value=\"0\" calcext:type=\"number\"/><calcext:formatting-entry "
     "calcext:value=\"0\" calcext:type=\"number\"/></calcext:data-bar>",
     ""},
    {"icons without thresholds",
     "<cfRule type=\"iconSet\" priority=\"1\"><iconSet iconSet=\"3Arrows\"></iconSet></cfRule>",
     "<calcext:icon-set calcext:icon-set-type=\"3Arrows\"/>", ""},
    {"icon set",
     "<cfRule type=\"iconSet\" priority=\"1\"><iconSet iconSet=\"3Arrows\">"
     "<cfvo type=\"percent\" val=\"0\"/><cfvo type=\"percent\" val=\"33\"/>"
     "<cfvo type=\"percent\" val=\"67\"/></iconSet></cfRule>",
     "<calcext:icon-set calcext:icon-set-type=\"3Arrows\"><calcext:formatting-entry "
     "calcext:value=\"0\" calcext:type=\"percent\"/><calcext:formatting-entry "
     "calcext:value=\"33\" calcext:type=\"percent\"/><calcext:formatting-entry "
     "calcext:value=\"67\" calcext:type=\"percent\"/></calcext:icon-set>",
     ""},
};

TEST(ConditionalAcross, XlsxRulesBecomeOdsConditionalFormats) {
  // The XLSX range A1:A10 has to come out with the sheet's name on both ends. The closing quote
  // and bracket belong to the search, so a longer address such as one ending in A100 would not
  // match.
  const std::string xlsx_target = "calcext:target-range-address=\"Regole.A1:Regole.A10\">";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const OdsParts ods = as_ods(xlsx_with_rule(c.rule, kPinkBold));
    const std::string formats = formats_of(ods.content);
    // A fatal check: the cases after a failing one are not run. The two searches that follow would
    // only repeat the failure with a less useful message.
    ASSERT_NE(formats.find(xlsx_target), std::string::npos) << formats;
    EXPECT_NE(formats.find(c.entry), std::string::npos) << formats;
    // An empty style marks a rule that brings its own colours or icons, for which no named style
    // is looked up.
    if (*c.style) {
      // The condition names a named style of the styles part that says it.
      const std::string key = "calcext:apply-style-name=\"";
      const size_t at = formats.find(key);
      ASSERT_NE(at, std::string::npos) << formats;
      // Cuts out the attribute's value: it starts right after the key, and its length is the
      // position of the next quote less that start. The name is taken from the output, so the test
      // does not depend on how the writer numbers its styles.
      const std::string name =
          formats.substr(at + key.size(), formats.find('"', at + key.size()) - at - key.size());
      const size_t style = ods.styles.find("<style:style style:name=\"" + name + "\"");
      ASSERT_NE(style, std::string::npos) << ods.styles;
      // The search starts at the style that was found, so text of a style written before it cannot
      // satisfy the check.
      EXPECT_NE(ods.styles.find(c.style, style), std::string::npos) << ods.styles;
      // Styles that are referred to by name belong in this element of styles.xml, as opposed to
      // the automatic styles.
      EXPECT_NE(ods.styles.find("<office:styles>"), std::string::npos);
    }
  }
}

// What ODS cannot say leaves the rule out whole, and the rest of the sheet
// is written as ever.
TEST(ConditionalAcross, WhatOdsCannotSayIsLeftOut) {
  // Every dxfId here points into kUnsayable: 0 is the pink bold format that ODS can say, 1 the
  // theme colour, 2 the gradient, 3 the diagonal line, and 7 is past the end. A rule with dxfId 0
  // therefore has a usable style and must be refused for what the rule itself says. In the colour
  // scale one colour of the two is plain, which shows that a rule is not written in part.
  const char* rules[] = {
      // a formula naming cells
      "<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"greaterThan\">"
      "<formula>$B$1</formula></cfRule>",
      // a theme colour
      "<cfRule type=\"colorScale\" priority=\"1\"><colorScale><cfvo type=\"min\"/>"
      "<cfvo type=\"max\"/><color theme=\"4\"/><color rgb=\"FF63BE7B\"/></colorScale></cfRule>",
      // a differential format that is not there
      "<cfRule type=\"cellIs\" dxfId=\"7\" priority=\"1\" operator=\"equal\">"
      "<formula>1</formula></cfRule>",
      // kinds ODS has no form for: dates, blanks, deviations from the average
      "<cfRule type=\"timePeriod\" dxfId=\"0\" priority=\"1\" timePeriod=\"today\">"
      "<formula>FLOOR(A1,1)=TODAY()</formula></cfRule>",
      "<cfRule type=\"containsBlanks\" dxfId=\"0\" priority=\"1\"><formula>LEN(TRIM(A1))=0"
      "</formula></cfRule>",
      "<cfRule type=\"aboveAverage\" dxfId=\"0\" priority=\"1\" stdDev=\"1\"/>",
      // a text rule without its text
      "<cfRule type=\"containsText\" dxfId=\"0\" priority=\"1\"><formula>NOT(ISERROR("
      "SEARCH(\"a\",A1)))</formula></cfRule>",
      // a differential format of a theme's colour, a gradient or a diagonal line
      "<cfRule type=\"expression\" dxfId=\"1\" priority=\"1\"><formula>A1</formula></cfRule>",
      "<cfRule type=\"expression\" dxfId=\"2\" priority=\"1\"><formula>A1</formula></cfRule>",
      "<cfRule type=\"expression\" dxfId=\"3\" priority=\"1\"><formula>A1</formula></cfRule>",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const OdsParts ods = as_ods(xlsx_with_rule(rule, kUnsayable));
    // Empty means that not even the enclosing element was written, so a sheet whose only rule is
    // left out has no hollow list of formats.
    EXPECT_EQ(formats_of(ods.content), "");
    // The sheet itself must still be there, otherwise a conversion that wrote nothing would also
    // pass the check above.
    EXPECT_NE(ods.content.find("<table:table table:name=\"Regole\""), std::string::npos);
    // The styles made for conditions have names that begin with cf_. None may remain when its rule
    // is dropped, or the ODS would carry a style that nothing applies.
    EXPECT_EQ(ods.styles.find("cf_"), std::string::npos);
  }
}

// The ODS written from an XLSX's rules reads back with them kept, and is
// written again as it was.
TEST(ConditionalAcross, TranslatedFormatsAreKeptByTheOdsRoundTrip) {
  const OdsParts first = as_ods(
      xlsx_with_rule("<cfRule type=\"cellIs\" dxfId=\"0\" priority=\"1\" operator=\"greaterThan\">"
                     "<formula>5</formula></cfRule>",
                     kPinkBold));
  // Without this check, two empty texts would compare as equal at the end and the test would pass
  // with the rule lost.
  ASSERT_FALSE(formats_of(first.content).empty());
  // The package is built anew from the two parts and a mimetype, so what the reader keeps can come
  // from nothing but the text of content.xml and styles.xml.
  auto zipped =
      test_support::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                              {"content.xml", first.content},
                              {"styles.xml", first.styles}});
  auto wb = read_workbook(zipped, "r.ods");
  ASSERT_TRUE(wb) << wb.error();
  auto again = write_workbook(writing_format(DocumentFamily::kSheet, "r.ods"), std::move(*wb));
  ASSERT_TRUE(again) << again.error();
  auto archive = zip::Archive::open(*again);
  ASSERT_TRUE(archive);
  const std::string content = archive->read("content.xml").value_or("");
  const std::string styles = archive->read("styles.xml").value_or("");
  // The whole text is compared, including the name of the applied style, so the second save may
  // not rename or renumber it.
  EXPECT_EQ(formats_of(content), formats_of(first.content));
  // The named style comes back with what it says.
  const size_t at = first.styles.find("style:name=\"cf_");
  ASSERT_NE(at, std::string::npos);
  // The 12 is the length of style:name=" so the search for the closing quote begins inside the
  // value. The quote is kept in `name`, which stops a name such as cf_1 from matching cf_10 in the
  // second file.
  const std::string name = first.styles.substr(at, first.styles.find('"', at + 12) + 1 - at);
  // Takes what the style says from its cell properties up to its end tag. This relies on the
  // format having a fill, because the fill is what puts a cell properties element there; the text
  // properties come after it and are included.
  const size_t props = first.styles.find("<style:table-cell-properties", at);
  const std::string says =
      first.styles.substr(props, first.styles.find("</style:style>", props) - props);
  const size_t back = styles.find(name);
  ASSERT_NE(back, std::string::npos) << styles;
  // The same stretch of text must follow the style of the same name, so fill, colour and weight
  // are checked together with their order and spelling.
  EXPECT_NE(styles.find(says, back), std::string::npos) << styles;
}

// Each rule crosses into an ODS and back into an XLSX as the same rule with
// the same differential format, and the ODS it makes crosses into an XLSX
// and back into the same ODS.
TEST(ConditionalAcross, RulesComeBackFromTheOtherFormat) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string xlsx = xlsx_with_rule(c.rule, kPinkBold);
    // The ODS made here is both the middle of the first trip, XLSX to ODS to XLSX, and the start
    // of the second, ODS to XLSX to ODS.
    const std::string ods = saved_as(xlsx, "xlsx", "ods");
    const std::string back = saved_as(ods, "ods", "xlsx");
    // Both sides go through rules_of, so the style index and the extension link are left out of
    // the comparison while types, operators, priorities, formulas and thresholds must agree as
    // text.
    EXPECT_EQ(rules_of(part(back, "xl/worksheets/sheet1.xml")),
              rules_of(part(xlsx, "xl/worksheets/sheet1.xml")));
    // The range is checked apart from the rules, as rules_of does not contain it. It has to lose
    // the sheet's name again on the way back.
    EXPECT_NE(
        part(back, "xl/worksheets/sheet1.xml").find("<conditionalFormatting sqref=\"A1:A10\">"),
        std::string::npos);
    // The format comes back with patternType="solid", which kPinkBold does not have, so the
    // expected text is spelled out here and not taken from the constant.
    if (*c.style) {
      EXPECT_NE(
          part(back, "xl/styles.xml")
              .find("<dxf><font><b/><color rgb=\"FF9C0006\"/></font><fill><patternFill "
                    "patternType=\"solid\"><bgColor rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>"),
          std::string::npos)
          << part(back, "xl/styles.xml");
    }
    const std::string again = saved_as(back, "xlsx", "ods");
    const std::string formats = formats_of(part(ods, "content.xml"));
    // Guards the comparisons below, which two empty texts would pass.
    EXPECT_FALSE(formats.empty());
    // The text contains the names of the applied styles as well, so the names must come out the
    // same when the ODS is made a second time from the returned XLSX.
    EXPECT_EQ(formats_of(part(again, "content.xml")), formats);
    const std::string ods_again = saved_as(saved_as(ods, "ods", "xlsx"), "xlsx", "ods");
    EXPECT_EQ(formats_of(part(ods_again, "content.xml")), formats);
  }
}

// A differential format's border and number format cross into the ODS's
// named style (its lines, its number style) and come back into the XLSX's
// <dxf> as they were.
TEST(ConditionalAcross, BordersAndNumberFormatsCross) {
  // One differential format with the pieces of ODS it must turn into. The number of pieces differs
  // from row to row, hence a vector.
  struct Look {
    const char* what;
    // Must be spelled as the XLSX writer spells it, children and attributes in the same order,
    // since the test looks for this whole text in the returned styles.xml.
    const char* dxf;
    std::vector<const char*> style;  // what the named style says
    const char* number;              // what its number style says, or empty
  };
  // The rows cover how sides are written: four equal sides become one fo:border, while a single
  // side or differing sides get an attribute each. Thin comes out as 0.74pt and medium as 1.76pt;
  // dashed and dotted keep the thin width and change the line's kind. The format 0.00 gives two
  // decimal places, and 0.0% gives a percentage style.
  const Look looks[] = {
      {"a frame and two decimals",
       "<dxf><font><color rgb=\"FF0000FF\"/></font><numFmt numFmtId=\"164\" "
       "formatCode=\"0.00\"/><border><left style=\"thin\"><color rgb=\"FF2A6099\"/></left>"
       "<right style=\"thin\"><color rgb=\"FF2A6099\"/></right><top style=\"thin\"><color "
       "rgb=\"FF2A6099\"/></top><bottom style=\"thin\"><color rgb=\"FF2A6099\"/></bottom></border>"
       "</dxf>",
       {"fo:border=\"0.74pt solid #2a6099\"", "fo:color=\"#0000ff\""},
       "number:decimal-places=\"2\""},
      {"one side, bold",
       "<dxf><font><b/></font><border><bottom style=\"medium\"><color rgb=\"FFFF0000\"/>"
       "</bottom></border></dxf>",
       {"fo:border-bottom=\"1.76pt solid #ff0000\"", "fo:font-weight=\"bold\""},
       ""},
      {"a percentage on a fill, dashed sides",
       "<dxf><numFmt numFmtId=\"164\" formatCode=\"0.0%\"/><fill><patternFill "
       "patternType=\"solid\"><bgColor rgb=\"FFFFEB9C\"/></patternFill></fill><border>"
       "<left style=\"dashed\"><color rgb=\"FF000000\"/></left><right style=\"dotted\"><color "
       "rgb=\"FF000000\"/></right></border></dxf>",
       {"fo:background-color=\"#ffeb9c\"", "fo:border-left=\"0.74pt dashed #000000\"",
        "fo:border-right=\"0.74pt dotted #000000\""},
       "<number:percentage-style"},
  };
  for (const Look& l : looks) {
    SCOPED_TRACE(l.what);
    // The rule is the same for every look and points at entry 0, the look's own format, so a
    // difference between the cases comes from the format alone.
    const std::string xlsx = xlsx_with_rule(
        "<cfRule type=\"expression\" dxfId=\"0\" priority=\"1\"><formula>A1&gt;B1</formula>"
        "</cfRule>",
        l.dxf);
    const std::string ods = saved_as(xlsx, "xlsx", "ods");
    const std::string content = part(ods, "content.xml");
    const std::string styles = part(ods, "styles.xml");
    const std::string key = "calcext:apply-style-name=\"";
    const size_t at = content.find(key);
    ASSERT_NE(at, std::string::npos) << content;
    const std::string name =
        content.substr(at + key.size(), content.find('"', at + key.size()) - at - key.size());
    const size_t begin = styles.find("<style:style style:name=\"" + name + "\"");
    ASSERT_NE(begin, std::string::npos) << styles;
    // The style is cut off at its end tag, so a property found in it cannot come from a
    // neighbouring style. This matters for the check below that no number style is named.
    const std::string style = styles.substr(begin, styles.find("</style:style>", begin) - begin);
    for (const char* says : l.style) EXPECT_NE(style.find(says), std::string::npos) << style;
    if (*l.number) {
      // An ODS style does not hold its number format but names a separate number style, so the
      // name is read here and followed to its definition.
      const std::string data = "style:data-style-name=\"";
      const size_t d = style.find(data);
      ASSERT_NE(d, std::string::npos) << style;
      const std::string number =
          style.substr(d + data.size(), style.find('"', d + data.size()) - d - data.size());
      const size_t n = styles.find("style:name=\"" + number + "\"");
      ASSERT_NE(n, std::string::npos) << styles;
      // `n` points at the name attribute inside the tag. Going back to the nearest '<' includes
      // the element's own name, which the percentage case looks for, while the decimal places of
      // the other case stand further on.
      EXPECT_NE(styles.find(l.number, styles.rfind('<', n)), std::string::npos) << styles;
      // The part has to declare the number prefix, or the XML with its number styles would not be
      // well formed with regard to namespaces.
      EXPECT_NE(styles.find("xmlns:number="), std::string::npos);
    } else {
      // A differential format without a number format must not name a number style, since that
      // would change how matching cells show their values.
      EXPECT_EQ(style.find("data-style-name"), std::string::npos) << style;
    }
    // Back in an XLSX the rule applies the same differential format, and
    // that XLSX makes the same ODS.
    const std::string back = saved_as(ods, "ods", "xlsx");
    EXPECT_EQ(rules_of(part(back, "xl/worksheets/sheet1.xml")),
              rules_of(part(xlsx, "xl/worksheets/sheet1.xml")));
    // The index was dropped from the rule comparison, so this is what shows that borders, colours,
    // number format and its id 164 survive both crossings.
    EXPECT_NE(part(back, "xl/styles.xml").find(l.dxf), std::string::npos)
        << part(back, "xl/styles.xml");
    EXPECT_EQ(formats_of(part(saved_as(back, "xlsx", "ods"), "content.xml")), formats_of(content));
  }
}

// An ODS formula condition whose base cell is not its range's first cell
// names other cells than the XLSX rule would: it is left out.
TEST(ConditionalAcross, AFormulaOfAnotherBaseCellIsLeftOut) {
  // The formula is relative: it is written for A1, the first cell of the range, and shifts along
  // with each further cell. That makes the base cell part of its meaning.
  const std::string xlsx = xlsx_with_rule(
      "<cfRule type=\"expression\" dxfId=\"0\" priority=\"1\"><formula>A1&gt;B1</formula>"
      "</cfRule>",
      kPinkBold);
  const std::string ods = saved_as(xlsx, "xlsx", "ods");
  std::string content = part(ods, "content.xml");
  const std::string base = "calcext:base-cell-address=\"Regole.A1\"";
  // The position is found once in the unchanged content and stays valid in each pass, because
  // every pass edits a fresh copy.
  const size_t at = content.find(base);
  ASSERT_NE(at, std::string::npos) << content;
  // The first value replaces the address by itself and shows that taking the package apart and
  // building it again does not lose the rule. The second is another cell. The third is the first
  // cell again, written with fixed coordinates.
  for (const char* other : {"Regole.A1", "Regole.A2", "Regole.$A$1"}) {
    SCOPED_TRACE(other);
    std::string moved = content;
    moved.replace(at, base.size(), std::string("calcext:base-cell-address=\"") + other + "\"");
    const std::string changed =
        test_support::make_zip({{"mimetype", "application/vnd.oasis.opendocument.spreadsheet"},
                                {"content.xml", moved},
                                {"styles.xml", part(ods, "styles.xml")}});
    const std::string rules =
        rules_of(part(saved_as(changed, "ods", "xlsx"), "xl/worksheets/sheet1.xml"));
    // With A2 as the base, [.A1] means the cell one row above the one being tested, so carrying
    // A1>B1 over unchanged would compare the wrong row. Nothing is written for it, whereas both
    // spellings of A1 give back the original rule.
    if (std::string_view(other) == "Regole.A2")
      EXPECT_EQ(rules, "");
    else
      EXPECT_EQ(rules, rules_of(part(xlsx, "xl/worksheets/sheet1.xml")));
  }
}

}  // namespace
}  // namespace tavro::formats
