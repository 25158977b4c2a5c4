// A spreadsheet's content validations read into the sheets' validations by
// the cells that name them (empty ones too), written back as the file wrote
// them while they are as read (a condition the model has no rule for too),
// and written anew once the user changed them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/ods/ods.h"
#include "core/util/zip.h"
#include "support/zip_entries.h"

namespace tavro::workbook {
// GoogleTest finds this overload by argument-dependent lookup, so it has to stand in the namespace
// of the rule type; elsewhere a failed comparison of two rule vectors would print raw bytes. An
// absent operator or second formula prints as "-". The kept pieces are not printed, so two rules
// that print alike may still differ there.
inline void PrintTo(const XlsxDataValidationRule& r, std::ostream* os) {
  *os << "{" << r.sqref << " " << r.validation_type << " " << r.op.value_or("-") << " "
      << r.formula1 << " " << r.formula2.value_or("-") << " blank=" << r.allow_blank << "}";
}
}  // namespace tavro::workbook

namespace tavro::odf {
namespace {

using workbook::XlsxDataValidationRule;
using workbook::XlsxWorkbook;

// As LibreOffice writes them: one validation per condition, named on the
// cells (here empty ones, in repeated rows and cells).
constexpr std::string_view kValidations =
    R"~(<table:content-validations>)~"
    R"~(<table:content-validation table:name="val1" table:condition="of:cell-content-is-in-list([$Foglio1.$H$1:.$H$4])" table:allow-empty-cell="true" table:display-list="unsorted" table:base-cell-address="Foglio1.B2">)~"
    R"~(<table:help-message table:title="Dove" table:display="true"><text:p>Una regione</text:p></table:help-message>)~"
    R"~(<table:error-message table:title="Regione" table:message-type="warning" table:display="true"><text:p>Scegli dall&apos;elenco</text:p><text:p>o lascia vuoto</text:p></table:error-message>)~"
    R"~(</table:content-validation>)~"
    R"~(<table:content-validation table:name="val2" table:condition="of:cell-content-is-whole-number() and cell-content-is-between(1,10)" table:allow-empty-cell="false" table:base-cell-address="Foglio1.C2">)~"
    R"~(<table:error-message table:message-type="stop" table:display="true"/>)~"
    R"~(</table:content-validation>)~"
    R"~(<table:content-validation table:name="val3" table:condition="of:cell-content-is-decimal-number() and cell-content()&gt;=0.5" table:allow-empty-cell="true" table:base-cell-address="Foglio1.E1"/>)~"
    R"~(<table:content-validation table:name="val4" table:condition="of:cell-content-is-date() and cell-content-is-not-between(45658;45688)" table:allow-empty-cell="true" table:base-cell-address="Foglio1.F1"/>)~"
    R"~(<table:content-validation table:name="val5" table:condition="of:cell-content-text-length()&lt;=10" table:allow-empty-cell="true" table:base-cell-address="Foglio1.G1"/>)~"
    R"~(<table:content-validation table:name="val6" table:condition="of:cell-content-is-in-list(&quot;Nord&quot;;&quot;Sud &quot;&quot;X&quot;&quot;&quot;)" table:allow-empty-cell="true" table:display-list="none" table:base-cell-address="Foglio1.A6"/>)~"
    R"~(<table:content-validation table:name="val7" table:condition="of:cell-content-is-in-list(Regioni)" table:allow-empty-cell="true" table:base-cell-address="Foglio1.A7"/>)~"
    R"~(<table:content-validation table:name="val8" table:condition="of:cell-content-is-whole-number() and cell-content-is-in-list(1;2;3)" table:allow-empty-cell="true" table:base-cell-address="Foglio1.A8"><table:error-message table:title="Scelta" table:display="true"/></table:content-validation>)~"
    R"~(</table:content-validations>)~";

// The grid the expected ranges come from. Row 1 holds A1, three repeated empty cells B1:D1, then
// val3 on E1, val4 on F1 and val5 on G1. The row repeated three times is rows 2 to 4, with val1 on
// B and val2 repeated over C and D. Row 5 names val1 on B5 and val2 on C5 alone, and rows 6 to 8
// carry val6, val7 and val8 in column A. Moving or repeating a cell here shifts the ranges in
// kWant.
constexpr std::string_view kTable =
    R"~(<table:table table:name="Foglio1">)~"
    R"~(<table:table-row><table:table-cell office:value-type="string"><text:p>Regione</text:p></table:table-cell>)~"
    R"~(<table:table-cell table:number-columns-repeated="3"/>)~"
    R"~(<table:table-cell table:content-validation-name="val3" office:value-type="float" office:value="0.7"><text:p>0.7</text:p></table:table-cell>)~"
    R"~(<table:table-cell table:content-validation-name="val4"/><table:table-cell table:content-validation-name="val5"/></table:table-row>)~"
    R"~(<table:table-row table:number-rows-repeated="3"><table:table-cell/>)~"
    R"~(<table:table-cell table:content-validation-name="val1"/>)~"
    R"~(<table:table-cell table:content-validation-name="val2" table:number-columns-repeated="2"/></table:table-row>)~"
    R"~(<table:table-row><table:table-cell/><table:table-cell table:content-validation-name="val1"/>)~"
    R"~(<table:table-cell table:content-validation-name="val2" office:value-type="float" office:value="4"><text:p>4</text:p></table:table-cell></table:table-row>)~"
    R"~(<table:table-row><table:table-cell table:content-validation-name="val6"/></table:table-row>)~"
    R"~(<table:table-row><table:table-cell table:content-validation-name="val7"/></table:table-row>)~"
    R"~(<table:table-row><table:table-cell table:content-validation-name="val8"/></table:table-row>)~"
    R"~(</table:table>)~";

// The validations go in ahead of the table that names them, and the named range Regioni closes the
// spreadsheet so that val7 has a name to refer to. The root binds the "of" prefix because the
// conditions begin with it.
std::string content_xml() {
  return "<?xml version=\"1.0\"?><office:document-content "
         "xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
         "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
         "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
         "xmlns:of=\"urn:oasis:names:tc:opendocument:xmlns:of:1.2\"><office:body>"
         "<office:spreadsheet>" +
         std::string(kValidations) + std::string(kTable) +
         "<table:named-expressions><table:named-range table:name=\"Regioni\" "
         "table:base-cell-address=\"$Foglio1.$H$1\" "
         "table:cell-range-address=\"$Foglio1.$H$1:.$H$4\"/>"
         "</table:named-expressions></office:spreadsheet></office:body></office:document-content>";
}

// ODF wants the mimetype entry first in the package, hence the order of the list. The package has
// no styles, meta or manifest part, so the reader is exercised on the content part alone.
std::string package() {
  return test_support::make_zip(
      {{"mimetype", std::string(kOdsMimeType)}, {"content.xml", content_xml()}});
}

// An expected rule in plain strings: an absent operator or second formula is written as "", as is
// a kept piece that should not be there. The comparison therefore does not tell an absent optional
// from one holding an empty string.
struct Want {
  std::string sqref, type, op, formula1, formula2;
  bool allow_blank;
  std::string attributes;  // as XLSX writes them
  std::string formula1_kept;
};

// Rules are compared by position, so the order in which the reader lists them is part of what is
// checked. The size assertion comes first because the loop indexes both vectors; when it fails it
// leaves this helper only, and the calling test goes on.
void expect_rules(const std::vector<XlsxDataValidationRule>& got, const std::vector<Want>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].sqref);
    const XlsxDataValidationRule& r = got[i];
    EXPECT_EQ(r.sqref, want[i].sqref);
    EXPECT_EQ(r.validation_type, want[i].type);
    EXPECT_EQ(r.op.value_or(""), want[i].op);
    EXPECT_EQ(r.formula1, want[i].formula1);
    EXPECT_EQ(r.formula2.value_or(""), want[i].formula2);
    EXPECT_EQ(r.allow_blank, want[i].allow_blank);
    const std::string* attributes = kept_xml(r.kept, workbook::kValidationKeptAttributes);
    EXPECT_EQ(attributes ? *attributes : "", want[i].attributes);
    const std::string* formula1 = kept_xml(r.kept, workbook::kValidationKeptFormula1);
    EXPECT_EQ(formula1 ? *formula1 : "", want[i].formula1_kept);
  }
}

// One entry per validation, val1 to val8. The cells naming val2 are C2:D4 and C5, which form no
// single rectangle, so its range list has two parts. Its "stop" message yields no errorStyle, stop
// being the default in XLSX, while the warning of val1 is spelled out and its two message
// paragraphs are joined by a line feed. In val6 the doubled quotes collapse, giving Nord,Sud "X",
// and display-list "none" becomes showDropDown="1", which in XLSX hides the arrow.
const std::vector<Want> kWant = {
    {"B2:B5", "list", "", "Foglio1!$H$1:$H$4", "", true,
     R"~( showInputMessage="1" showErrorMessage="1" errorStyle="warning" errorTitle="Regione")~"
     R"~( error="Scegli dall'elenco&#10;o lascia vuoto" promptTitle="Dove" prompt="Una regione")~",
     "Foglio1!$H$1:$H$4"},
    {"C2:D4 C5", "whole", "between", "1", "10", false, R"~( showErrorMessage="1")~", ""},
    {"E1", "decimal", "greaterThanOrEqual", "0.5", "", true, "", ""},
    {"F1", "date", "notBetween", "45658", "45688", true, "", ""},
    {"G1", "textLength", "lessThanOrEqual", "10", "", true, "", ""},
    {"A6", "list", "", "Nord,Sud \"X\"", "", true, R"~( showDropDown="1")~", ""},
    {"A7", "list", "", "Regioni", "", true, "", "Regioni"},
    // A condition the model has no rule for, as written.
    {"A8", "other", "", "of:cell-content-is-whole-number() and cell-content-is-in-list(1;2;3)", "",
     true, R"~( showErrorMessage="1" errorTitle="Scelta")~", ""},
};

// Builds the package and returns its content part. The failure is recorded without stopping, as a
// fatal assertion cannot be used in a function that returns a value; the caller then searches an
// empty string.
std::string content_of(const XlsxWorkbook& wb) {
  auto bytes = build_ods_bytes(wb);
  EXPECT_TRUE(bytes) << bytes.error();
  return bytes ? test_support::zip_entries(*bytes)["content.xml"] : std::string();
}

TEST(OdsValidations, ReadByTheirCellsAndWrittenBackAsTheFileWroteThem) {
  auto read = parse_ods_bytes(package(), "v.ods");
  ASSERT_TRUE(read) << read.error();
  expect_rules(read->sheets[0].validations, kWant);
  // Read in slices of rows on several threads, the same.
  auto sliced = parse_ods_content_xml(content_xml(), 64);
  ASSERT_TRUE(sliced) << sliced.error();
  EXPECT_EQ(sliced->sheets[0].validations, read->sheets[0].validations);

  // Written back: the elements as the file wrote them, named on their cells.
  const std::string content = content_of(*read);
  EXPECT_NE(
      content.find(
          R"~(<table:content-validation table:name="val1" table:condition="of:cell-content-is-in-list([$Foglio1.$H$1:.$H$4])")~"),
      std::string::npos)
      << content;
  EXPECT_NE(content.find("<text:p>o lascia vuoto</text:p>"), std::string::npos);
  // Validations have to precede the tables in the body. The space after "<table:table" matters:
  // without it the search could stop at an element such as table:table-row.
  EXPECT_LT(content.find("<table:content-validations>"), content.find("<table:table "));
  EXPECT_NE(content.find(R"~(<table:table-cell table:content-validation-name="val1"/>)~"),
            std::string::npos)
      << content;
  auto back = parse_ods_bytes(*build_ods_bytes(*read), "v.ods");
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sheets[0].validations, read->sheets[0].validations);
  EXPECT_EQ(back->sheets[0].cells.find("C5")->second.raw, "4");

  // What the user changed is written from the model, its messages kept.
  XlsxWorkbook edited = *read;
  // Two kinds of change on a copy, the cells of one rule and a bound of another. The read workbook
  // stays as it was, so the two outputs can be compared.
  edited.sheets[0].validations[0].sqref = "B2:B9";
  edited.sheets[0].validations[1].formula2 = "20";
  const std::string anew = content_of(edited);
  EXPECT_EQ(anew.find(R"~(table:name="val1")~"), std::string::npos) << anew;
  EXPECT_NE(anew.find(R"~(of:cell-content-is-whole-number() and cell-content-is-between(1,20))~"),
            std::string::npos)
      << anew;
  EXPECT_NE(anew.find(R"~(table:name="val3")~"), std::string::npos);  // untouched
  auto again = parse_ods_bytes(*build_ods_bytes(edited), "v.ods");
  ASSERT_TRUE(again) << again.error();
  std::vector<Want> want = kWant;
  want[0].sqref = "B2:B9";
  want[1].formula2 = "20";
  // Both kinds of change have to survive a second read with the messages, blank setting and kept
  // formula still those of kWant, since only the range of the first rule and the upper bound of
  // the second were altered in the expectation.
  expect_rules(again->sheets[0].validations, want);
  EXPECT_NE(anew.find("of:cell-content-is-in-list([$Foglio1.$H$1:.$H$4])"), std::string::npos);
  // The rule of no model's condition goes back while it is as read, and no
  // longer once its cells change.
  EXPECT_NE(anew.find(R"~(table:name="val8")~"), std::string::npos) << anew;
  edited.sheets[0].validations[7].sqref = "A8:A9";
  EXPECT_EQ(content_of(edited).find("cell-content-is-in-list(1;2;3)"), std::string::npos);
}

// Rules made here, over ranges past the cells and overlapping ones: each cell
// names the first rule that holds it, and a type ODS has no condition for
// is left out.
TEST(OdsValidations, RulesMadeHereAreWrittenOnTheirCells) {
  XlsxWorkbook wb;
  workbook::XlsxSheet sheet;
  sheet.id = "sheet-1";
  sheet.name = "Foglio 1";
  sheet.cells["A1"].raw = "1";
  // C2 lies in both of the first two rules. It goes to the first, so the second, C2:D2, comes back
  // as D2 alone. The "any" rule on A1 finds no condition and is missing from the rules read back.
  sheet.validations = {
      {"B2:C3", "whole", "greaterThan", "0", std::nullopt, true, std::nullopt},
      {"C2:D2", "list", std::nullopt, "a,b", std::nullopt, true, std::nullopt},
      {"A1", "any", std::nullopt, "", std::nullopt, true, std::nullopt},
  };
  wb.sheets = {sheet};
  const std::string content = content_of(wb);
  EXPECT_NE(content.find(
                R"~(table:condition="of:cell-content-is-in-list(&quot;a&quot;;&quot;b&quot;)")~"),
            std::string::npos)
      << content;
  auto back = parse_ods_bytes(*build_ods_bytes(wb), "v.ods");
  ASSERT_TRUE(back) << back.error();
  expect_rules(back->sheets[0].validations,
               {{"B2:C3", "whole", "greaterThan", "0", "", true, "", ""},
                {"D2", "list", "", "a,b", "", true, "", ""}});
}

}  // namespace
}  // namespace tavro::odf
