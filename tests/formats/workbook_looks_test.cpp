// What a cell shows crosses between the spreadsheet formats: bold, italic,
// alignment, fill, text colour, border, the text's turn, its font's face and
// size, underline, strike-through, vertical alignment and number format,
// written as XLSX, then as ODS, then as XLSX again, read back the same each
// time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/formats/formats.h"

namespace tavro::formats {
namespace {

using package::PackageFormat;
using workbook::XlsxCellStyle;

// Writes a copy of the workbook in the given format and reads the bytes back under a name with the
// matching extension. A failed write or read records a failure and returns an empty workbook
// instead of stopping, since gtest's ASSERT macros need a function that returns void; the sheet
// count check in the test then ends it.
workbook::XlsxWorkbook through_format(const workbook::XlsxWorkbook& wb, PackageFormat as) {
  auto bytes = write_workbook(file_format(as), workbook::XlsxWorkbook(wb));
  EXPECT_TRUE(bytes) << bytes.error();
  if (!bytes) return {};
  auto back = read_workbook(*bytes, as == PackageFormat::kXlsx ? "l.xlsx" : "l.ods");
  EXPECT_TRUE(back) << back.error();
  return back ? std::move(*back) : workbook::XlsxWorkbook{};
}

TEST(WorkbookLooks, CellLooksCrossXlsxAndOds) {
  struct Case {
    const char* label;
    // A plain function pointer, which the lambdas convert to because they capture nothing. The
    // same setter runs twice, on the cell that is written and on the style expected back, so the
    // two cannot drift apart.
    void (*set)(XlsxCellStyle&);
  };
  const Case cases[] = {
      {"bold", [](XlsxCellStyle& s) { s.bold = true; }},
      {"italic", [](XlsxCellStyle& s) { s.italic = true; }},
      {"left", [](XlsxCellStyle& s) { s.align = "left"; }},
      {"centre", [](XlsxCellStyle& s) { s.align = "center"; }},
      {"right", [](XlsxCellStyle& s) { s.align = "right"; }},
      {"justified", [](XlsxCellStyle& s) { s.align = "justify"; }},
      {"filled", [](XlsxCellStyle& s) { s.align = "fill"; }},
      {"fill", [](XlsxCellStyle& s) { s.bg = "#FFFF00"; }},
      {"text colour", [](XlsxCellStyle& s) { s.fg = "#C00000"; }},
      {"thin border", [](XlsxCellStyle& s) { s.border = "thin"; }},
      {"thick border", [](XlsxCellStyle& s) { s.border = "thick"; }},
      {"hair border", [](XlsxCellStyle& s) { s.border = "hair"; }},
      {"dotted border", [](XlsxCellStyle& s) { s.border = "dotted"; }},
      {"double border", [](XlsxCellStyle& s) { s.border = "double"; }},
      {"medium dash-dot-dot border", [](XlsxCellStyle& s) { s.border = "mediumDashDotDot"; }},
      {"percent", [](XlsxCellStyle& s) { s.format = "percent"; }},
      {"turned and bold",
       [](XlsxCellStyle& s) {
         s.rotation = 45;
         s.bold = true;
       }},
      {"stacked and filled",
       [](XlsxCellStyle& s) {
         s.stacked = true;
         s.bg = "#FFFF00";
       }},
      {"a face of its own", [](XlsxCellStyle& s) { s.font = "DejaVu Serif"; }},
      {"a size", [](XlsxCellStyle& s) { s.font_size = 14; }},
      {"half a point", [](XlsxCellStyle& s) { s.font_size = 10.5; }},
      {"underlined", [](XlsxCellStyle& s) { s.underline = "single"; }},
      {"double underlined and struck through",
       [](XlsxCellStyle& s) {
         s.underline = "double";
         s.strike = true;
       }},
      {"at the top", [](XlsxCellStyle& s) { s.valign = "top"; }},
      {"centred both ways",
       [](XlsxCellStyle& s) {
         s.align = "center";
         s.valign = "center";
       }},
      {"a bold face of its own, small and underlined",
       [](XlsxCellStyle& s) {
         s.bold = true;
         s.font = "Arial";
         s.font_size = 9;
         s.underline = "single";
       }},
      {"everything",
       [](XlsxCellStyle& s) {
         s.bold = s.italic = true;
         s.align = "center";
         s.bg = "#292724";
         s.fg = "#F98105";
         s.border = "medium";
         s.format = "currency";
       }},
      {"a code of its own with a fill",
       [](XlsxCellStyle& s) {
         // Kind and code are set together, so a trip that keeps "number" but loses "0.000" shows
         // up here.
         s.bg = "#DDEBF7";
         s.format = "number";
         s.format_code = "0.000";
       }},
  };
  workbook::XlsxWorkbook wb;
  wb.title = "Stili.xlsx";
  workbook::XlsxSheet sheet;
  sheet.id = "sheet-1";
  sheet.name = "Stili";
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Rows count from 1: case 0 goes to A1, and "turned and bold", at index 16, to A17. The checks
    // below build the same reference to find the cell again.
    workbook::XlsxCell& cell = sheet.cells["A" + std::to_string(i + 1)];
    // The same number in each cell, so the cells differ by their style alone.
    cell.raw = "1234.5";
    cases[i].set(cell.style.edit());
  }
  wb.sheets = {sheet};

  const workbook::XlsxWorkbook xlsx = through_format(wb, PackageFormat::kXlsx);
  // Each trip starts from what the one before read back, not from the first workbook, so a look
  // lost on the way stays lost and is reported for the later readings too.
  const workbook::XlsxWorkbook ods = through_format(xlsx, PackageFormat::kOds);
  const workbook::XlsxWorkbook again = through_format(ods, PackageFormat::kXlsx);
  // Has to hold before sheets[0] is used below: a trip that failed hands back a workbook with no
  // sheets.
  for (const auto* read : {&xlsx, &ods, &again}) ASSERT_EQ(read->sheets.size(), 1u);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const std::string ref = "A" + std::to_string(i + 1);
    // Starts from the default style, so fields the case leaves alone are expected at their
    // defaults, and a look that a format adds by itself counts as a difference too.
    XlsxCellStyle want;
    cases[i].set(want);
    for (const auto* read : {&xlsx, &ods, &again}) {
      auto cell = read->sheets[0].cells.find(ref);
      // Stops the test when the cell is missing, because the next line reads through the iterator.
      ASSERT_NE(cell, read->sheets[0].cells.end()) << cases[i].label;
      EXPECT_EQ(cell->second.style.get(), want) << cases[i].label;
    }
  }
}

}  // namespace
}  // namespace tavro::formats
