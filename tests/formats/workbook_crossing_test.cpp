// What both spreadsheet formats hold crosses from one to the other: a
// sheet's links, the turn of its cells' text and its page's margins, written
// as XLSX or ODS and read back, in every order, come back as they were.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/formats/formats.h"

namespace tavro::formats {
namespace {

using package::PackageFormat;

workbook::XlsxWorkbook crossing_workbook() {
  workbook::XlsxWorkbook wb;
  wb.title = "Viaggio.xlsx";
  workbook::XlsxSheet sheet;
  sheet.id = "sheet-1";
  sheet.name = "Dati";
  sheet.cells["A1"].raw = "sito";
  sheet.cells["A2"].raw = "dentro";
  sheet.cells["B1"].raw = "su";
  sheet.cells["B1"].style.edit().rotation = 45;
  sheet.cells["B2"].raw = "giù";
  sheet.cells["B2"].style.edit().rotation = -30;
  sheet.cells["B3"].raw = "pila";
  sheet.cells["B3"].style.edit().stacked = true;
  sheet.hyperlinks = {{"A1", "https://example.com/", std::nullopt, "sito", std::nullopt},
                      {"A2", std::nullopt, "Altro!B2", "dentro", std::nullopt}};
  workbook::XlsxPrintSetup print;
  print.orientation = "landscape";
  print.paper = "A4";
  print.header = "&CRiepilogo";
  print.footer = "&CPagina &P";
  print.margins = workbook::XlsxPageMargins{0.5, 0.6, 1.0, 0.9, 0.4, 0.3};
  sheet.print = print;
  workbook::XlsxSheet other;
  other.id = "sheet-2";
  other.name = "Altro";
  other.cells["B2"].raw = "qui";
  wb.sheets = {sheet, other};
  return wb;
}

workbook::XlsxWorkbook through(const workbook::XlsxWorkbook& wb, PackageFormat as) {
  auto bytes = write_workbook(file_format(as), workbook::XlsxWorkbook(wb));
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  auto back = read_workbook(*bytes, as == PackageFormat::kXlsx ? "v.xlsx" : "v.ods");
  EXPECT_TRUE(back) << back.error();
  return back ? std::move(*back) : workbook::XlsxWorkbook{};
}

// The workbook written and read in each format of `way` in turn.
workbook::XlsxWorkbook through_all(workbook::XlsxWorkbook wb,
                                   const std::vector<PackageFormat>& way) {
  for (PackageFormat as : way) wb = through(wb, as);
  return wb;
}

std::string way_name(const std::vector<PackageFormat>& way) {
  std::string name;
  for (PackageFormat as : way) name += as == PackageFormat::kXlsx ? " xlsx" : " ods";
  return name;
}

void expect_margins_near(const workbook::XlsxPageMargins& got,
                         const workbook::XlsxPageMargins& want) {
  EXPECT_NEAR(got.left, want.left, 1e-5);
  EXPECT_NEAR(got.right, want.right, 1e-5);
  EXPECT_NEAR(got.top, want.top, 1e-5);
  EXPECT_NEAR(got.bottom, want.bottom, 1e-5);
  EXPECT_NEAR(got.header, want.header, 1e-5);
  EXPECT_NEAR(got.footer, want.footer, 1e-5);
}

TEST(WorkbookCrossing, LinksTurnsAndMarginsCrossBothWays) {
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kXlsx, PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kOds, PackageFormat::kOds},
      {PackageFormat::kXlsx, PackageFormat::kOds, PackageFormat::kXlsx},
  };
  const workbook::XlsxWorkbook start = crossing_workbook();
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(start, way);
    ASSERT_EQ(wb.sheets.size(), 2u);
    const workbook::XlsxSheet& s = wb.sheets[0];
    EXPECT_EQ(s.hyperlinks, start.sheets[0].hyperlinks);
    EXPECT_EQ(s.cells.find("B1")->second.style->rotation, 45);
    EXPECT_EQ(s.cells.find("B2")->second.style->rotation, -30);
    EXPECT_EQ(s.cells.find("B3")->second.style->stacked, true);
    EXPECT_EQ(s.cells.find("A1")->second.style->rotation, std::nullopt);
    ASSERT_TRUE(s.print && s.print->margins);
    expect_margins_near(*s.print->margins, *start.sheets[0].print->margins);
    EXPECT_EQ(s.print->orientation, "landscape");
    EXPECT_EQ(s.print->paper, "A4");
    EXPECT_EQ(s.print->header, "&CRiepilogo");
    EXPECT_TRUE(wb.sheets[1].hyperlinks.empty());
  }
}

// A validation crosses with its list, given by a range or a name or as items,
// its bounds and its messages, and comes back the same in either order.
TEST(WorkbookCrossing, ValidationsCrossWithTheirListsAndMessages) {
  constexpr std::string_view kMessages =
      R"( showInputMessage="1" showErrorMessage="1" errorStyle="warning" errorTitle="Regione")"
      R"( error="Scegli dall'elenco" promptTitle="Dove" prompt="Una regione")";
  workbook::XlsxWorkbook start = crossing_workbook();
  start.named_ranges["Regioni"] = "Dati!$H$1:$H$4";
  auto rule = [](std::string sqref, std::string type, std::optional<std::string> op, std::string f1,
                 std::optional<std::string> f2, std::string_view attributes,
                 std::string_view formula1) {
    workbook::XlsxDataValidationRule r{std::move(sqref), std::move(type), std::move(op),
                                       std::move(f1),    std::move(f2),   true,
                                       std::nullopt};
    if (!attributes.empty() || !formula1.empty()) r.kept.emplace();
    if (!attributes.empty()) r.kept->xml.emplace(workbook::kValidationKeptAttributes, attributes);
    if (!formula1.empty()) r.kept->xml.emplace(workbook::kValidationKeptFormula1, formula1);
    return r;
  };
  start.sheets[0].validations = {
      rule("B2:B9", "list", std::nullopt, "$H$1:$H$4", std::nullopt, kMessages, "$H$1:$H$4"),
      rule("C2", "list", std::nullopt, "Regioni", std::nullopt, "", "Regioni"),
      rule("D2:D3", "list", std::nullopt, "Nord,Sud", std::nullopt, R"( showDropDown="1")", ""),
      rule("E2", "whole", "between", "1", "10", R"( showErrorMessage="1")", ""),
      rule("F2", "textLength", "lessThanOrEqual", "5", std::nullopt, "", ""),
  };
  const std::vector<std::vector<PackageFormat>> ways = {
      {PackageFormat::kOds},
      {PackageFormat::kOds, PackageFormat::kXlsx},
      {PackageFormat::kXlsx, PackageFormat::kOds, PackageFormat::kXlsx},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way_name(way));
    const workbook::XlsxWorkbook wb = through_all(start, way);
    const auto& got = wb.sheets[0].validations;
    const auto& want = start.sheets[0].validations;
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE(want[i].sqref);
      EXPECT_EQ(got[i].sqref, want[i].sqref);
      EXPECT_EQ(got[i].validation_type, want[i].validation_type);
      EXPECT_EQ(got[i].op.value_or("between"), want[i].op.value_or("between"));
      EXPECT_EQ(got[i].formula1, want[i].formula1);
      EXPECT_EQ(got[i].formula2, want[i].formula2);
      for (std::string_view piece :
           {workbook::kValidationKeptAttributes, workbook::kValidationKeptFormula1}) {
        const std::string* a = kept_xml(got[i].kept, piece);
        const std::string* b = kept_xml(want[i].kept, piece);
        EXPECT_EQ(a ? *a : "", b ? *b : "") << piece;
      }
    }
  }
}

}  // namespace
}  // namespace tavro::formats
