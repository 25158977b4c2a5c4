// Conditional formats cross from an XLSX into an ODS: the rules another
// program wrote (cell-value conditions with their differential styles,
// colour scales, data bars, icon sets) become the ODS's conditional formats
// with named cell styles, a rule made here is written from its fields, and
// what an ODS cannot say leaves its rule out whole.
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
  const std::string sheet =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
      "<sheetData><row r=\"1\"><c r=\"A1\"><v>7</v></c></row></sheetData>"
      "<conditionalFormatting sqref=\"A1:A10\">" +
      std::string(cf_rule) + "</conditionalFormatting></worksheet>";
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

struct OdsParts {
  std::string content, styles;
};

std::string saved_as(const std::string& bytes, std::string_view from, std::string_view as) {
  auto wb = read_workbook(bytes, std::string("r.") + std::string(from));
  EXPECT_TRUE(wb) << wb.error();
  if (!wb) return {};
  auto out = write_workbook(
      writing_format(DocumentFamily::kSheet, std::string("r.") + std::string(as)), std::move(*wb));
  EXPECT_TRUE(out) << out.error();
  return out.value_or("");
}

std::string part(const std::string& package, std::string_view name) {
  auto archive = zip::Archive::open(package);
  EXPECT_TRUE(archive) << archive.error();
  if (!archive) return {};
  return archive->read(name).value_or("");
}

// The rules of an XLSX sheet, as written, without the differential formats
// they name and the extensions they link to.
std::string rules_of(const std::string& sheet_xml) {
  std::string out;
  for (size_t at = sheet_xml.find("<cfRule"); at != std::string::npos;
       at = sheet_xml.find("<cfRule", at + 1)) {
    size_t end = sheet_xml.find("</cfRule>", at);
    const size_t empty = sheet_xml.find("/>", at);
    end = end == std::string::npos || empty < sheet_xml.find('>', at) ? empty + 2 : end + 9;
    std::string rule = sheet_xml.substr(at, end - at);
    const size_t dxf = rule.find(" dxfId=\"");
    if (dxf != std::string::npos) rule.erase(dxf, rule.find('"', dxf + 8) + 1 - dxf);
    // Excel 2010's link to its own form of a data bar is no fact of the rule.
    const size_t ext = rule.find("<extLst>");
    if (ext != std::string::npos) rule.erase(ext, rule.find("</extLst>") + 9 - ext);
    out += rule;
  }
  return out;
}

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
  const size_t begin = content.find("<calcext:conditional-formats>");
  if (begin == std::string::npos) return {};
  const std::string end = "</calcext:conditional-formats>";
  return content.substr(begin, content.find(end, begin) + end.size() - begin);
}

constexpr const char* kPinkBold =
    "<dxf><font><b/><color rgb=\"FF9C0006\"/></font><fill><patternFill>"
    "<bgColor rgb=\"FFFFC7CE\"/></patternFill></fill></dxf>";

struct Case {
  const char* what;
  const char* rule;
  const char* entry;  // what the format holds, after its target range
  const char* style;  // the named style's properties, or empty
};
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
  const std::string xlsx_target = "calcext:target-range-address=\"Regole.A1:Regole.A10\">";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const OdsParts ods = as_ods(xlsx_with_rule(c.rule, kPinkBold));
    const std::string formats = formats_of(ods.content);
    ASSERT_NE(formats.find(xlsx_target), std::string::npos) << formats;
    EXPECT_NE(formats.find(c.entry), std::string::npos) << formats;
    if (*c.style) {
      // The condition names a named style of the styles part that says it.
      const std::string key = "calcext:apply-style-name=\"";
      const size_t at = formats.find(key);
      ASSERT_NE(at, std::string::npos) << formats;
      const std::string name =
          formats.substr(at + key.size(), formats.find('"', at + key.size()) - at - key.size());
      const size_t style = ods.styles.find("<style:style style:name=\"" + name + "\"");
      ASSERT_NE(style, std::string::npos) << ods.styles;
      EXPECT_NE(ods.styles.find(c.style, style), std::string::npos) << ods.styles;
      EXPECT_NE(ods.styles.find("<office:styles>"), std::string::npos);
    }
  }
}

// What ODS cannot say leaves the rule out whole, and the rest of the sheet
// is written as ever.
TEST(ConditionalAcross, WhatOdsCannotSayIsLeftOut) {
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
      // a kind ODS has no form for
      "<cfRule type=\"top10\" dxfId=\"0\" priority=\"1\" rank=\"3\"/>",
  };
  for (const char* rule : rules) {
    SCOPED_TRACE(rule);
    const OdsParts ods = as_ods(xlsx_with_rule(rule, kPinkBold));
    EXPECT_EQ(formats_of(ods.content), "");
    EXPECT_NE(ods.content.find("<table:table table:name=\"Regole\""), std::string::npos);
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
  ASSERT_FALSE(formats_of(first.content).empty());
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
  EXPECT_EQ(formats_of(content), formats_of(first.content));
  // The named style comes back with what it says.
  const size_t at = first.styles.find("style:name=\"cf_");
  ASSERT_NE(at, std::string::npos);
  const std::string name = first.styles.substr(at, first.styles.find('"', at + 12) + 1 - at);
  const size_t props = first.styles.find("<style:table-cell-properties", at);
  const std::string says =
      first.styles.substr(props, first.styles.find("</style:style>", props) - props);
  const size_t back = styles.find(name);
  ASSERT_NE(back, std::string::npos) << styles;
  EXPECT_NE(styles.find(says, back), std::string::npos) << styles;
}

// Each rule crosses into an ODS and back into an XLSX as the same rule with
// the same differential format, and the ODS it makes crosses into an XLSX
// and back into the same ODS.
TEST(ConditionalAcross, RulesComeBackFromTheOtherFormat) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string xlsx = xlsx_with_rule(c.rule, kPinkBold);
    const std::string ods = saved_as(xlsx, "xlsx", "ods");
    const std::string back = saved_as(ods, "ods", "xlsx");
    EXPECT_EQ(rules_of(part(back, "xl/worksheets/sheet1.xml")),
              rules_of(part(xlsx, "xl/worksheets/sheet1.xml")));
    EXPECT_NE(
        part(back, "xl/worksheets/sheet1.xml").find("<conditionalFormatting sqref=\"A1:A10\">"),
        std::string::npos);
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
    EXPECT_FALSE(formats.empty());
    EXPECT_EQ(formats_of(part(again, "content.xml")), formats);
    const std::string ods_again = saved_as(saved_as(ods, "ods", "xlsx"), "xlsx", "ods");
    EXPECT_EQ(formats_of(part(ods_again, "content.xml")), formats);
  }
}

}  // namespace
}  // namespace tavro::formats
