// The built-in showcase workbook: a revenue ledger of six product lines over
// four quarters and a sheet of model assumptions.
#include "core/calc/calc.h"
#include "core/xlsx/xlsx.h"

namespace tavro::xlsx {

using workbook::coords_to_cell_ref;
using workbook::XlsxCell;
using workbook::XlsxCellStyle;
using workbook::XlsxSheet;
using workbook::XlsxStyleRef;

namespace {

constexpr std::string_view kSampleEngine =
    "Tavro SpreadsheetML writer + cross-sheet formula engine";

XlsxCellStyle style(bool bold, std::optional<std::string> align, std::optional<std::string> format,
                    std::optional<std::string> bg, std::optional<std::string> fg) {
  XlsxCellStyle s;
  s.bold = bold;
  s.align = std::move(align);
  s.format = std::move(format);
  s.bg = std::move(bg);
  s.fg = std::move(fg);
  return s;
}

// A sheet of the sample: its first row is a header kept in view.
XlsxSheet sheet(std::string id, std::string name, uint64_t rows, uint64_t cols) {
  XlsxSheet s;
  s.id = std::move(id);
  s.name = std::move(name);
  s.rows = rows;
  s.cols = cols;
  s.freeze_rows = 1;
  return s;
}

// A text cell shows its text; formulas and amounts wait for the calculation.
void text_cell(XlsxSheet& sheet, const std::string& ref, std::string raw, const XlsxStyleRef& st) {
  XlsxCell cell;
  cell.display = raw;
  cell.raw = std::move(raw);
  cell.style = st;
  sheet.cells.insert_or_assign(ref, std::move(cell));
}

void formula_cell(XlsxSheet& sheet, const std::string& ref, std::string raw,
                  const XlsxStyleRef& st) {
  XlsxCell cell;
  cell.raw = std::move(raw);
  cell.style = st;
  sheet.cells.insert_or_assign(ref, std::move(cell));
}

}  // namespace

Result<SampleWorkbook> create_sample_xlsx() {
  const XlsxStyleRef header = style(true, {}, {}, "#292724", "#F98105");
  const XlsxStyleRef label = style(true, {}, {}, {}, {});
  const XlsxStyleRef amount = style(false, "right", "currency", {}, {});
  const XlsxStyleRef amount_bold = style(true, "right", "currency", {}, {});
  const XlsxStyleRef status = style(true, "center", {}, {}, {});
  const XlsxStyleRef total_label = style(true, {}, {}, {}, "#F98105");
  const XlsxStyleRef total_amount = style(true, "right", "currency", {}, "#F98105");
  const XlsxStyleRef total_status = style(true, "center", {}, {}, "#17C964");
  const XlsxStyleRef plain;
  const XlsxStyleRef percent = style(false, {}, "percent", {}, {});

  XlsxSheet ledger = sheet("sheet-1", "FY26 Revenue Ledger", 30, 12);
  const char* headers[] = {"Divisione / Prodotto", "Q1 2026 (€)", "Q2 2026 (€)", "Q3 2026 (€)",
                           "Q4 2026 (€)",          "Totale FY26", "Media Trim.", "Status Target"};
  for (uint64_t c = 0; c < 8; ++c) text_cell(ledger, coords_to_cell_ref(0, c), headers[c], header);

  struct Line {
    const char* name;
    int64_t q[4];
  };
  const Line lines[] = {{"Tavro Enterprise Suite", {420000, 485000, 530000, 610000}},
                        {"Parvelo ERP Cloud", {310000, 340000, 375000, 425000}},
                        {"Kelbry Telemetry Suite", {195000, 220000, 260000, 315000}},
                        {"Ravik Conversion Engine", {255000, 275000, 290000, 340000}},
                        {"Sollimare SecOps Core", {180000, 210000, 245000, 295000}},
                        {"Cazen Compliance AI", {145000, 175000, 215000, 260000}}};
  for (uint64_t i = 0; i < 6; ++i) {
    const std::string r = std::to_string(i + 2);
    text_cell(ledger, "A" + r, lines[i].name, label);
    for (uint64_t q = 0; q < 4; ++q) {
      XlsxCell cell;
      cell.raw = std::to_string(lines[i].q[q]);
      cell.numeric = static_cast<double>(lines[i].q[q]);
      cell.style = amount;
      ledger.cells.insert_or_assign(coords_to_cell_ref(i + 1, q + 1), std::move(cell));
    }
    formula_cell(ledger, "F" + r, "=SUM(B" + r + ":E" + r + ")", amount_bold);
    formula_cell(ledger, "G" + r, "=AVERAGE(B" + r + ":E" + r + ")", amount);
    formula_cell(ledger, "H" + r, "=IF(F" + r + ">1000000, \"OVER TARGET\", \"ON TRACK\")", status);
  }
  text_cell(ledger, "A8", "TOTALE CONSOLIDATO", total_label);
  for (char col = 'B'; col <= 'G'; ++col) {
    const std::string c(1, col);
    formula_cell(ledger, c + "8", "=SUM(" + c + "2:" + c + "7)", total_amount);
  }
  formula_cell(ledger, "H8", "=IF(F8>6000000, \"EXCEEDED +18%\", \"MET\")", total_status);

  XlsxCellStyle npv = amount_bold.get();
  npv.fg = "#FF9530";
  XlsxCellStyle sumif = amount_bold.get();
  sumif.fg = "#17C964";
  text_cell(ledger, "A10", "NPV Cashflow (Cross-Sheet WACC)", label);
  formula_cell(ledger, "B10", "=NPV('Model Assumptions'!B2, B8:E8)", npv);
  text_cell(ledger, "A11", "Ricavi Divisioni > €1M (SUMIF)", label);
  formula_cell(ledger, "B11", "=SUMIF(F2:F7, \">1000000\", F2:F7)", sumif);
  text_cell(ledger, "A12", "Lookup Parvelo FY26 (VLOOKUP)", label);
  formula_cell(ledger, "B12", "=VLOOKUP(\"Parvelo ERP Cloud\", A2:F7, 6)", amount_bold);

  XlsxSheet assumptions = sheet("sheet-2", "Model Assumptions", 24, 10);
  text_cell(assumptions, "A1", "Parametro", total_label);
  text_cell(assumptions, "B1", "Valore", total_label);
  text_cell(assumptions, "A2", "WACC Discount Rate", plain);
  text_cell(assumptions, "A3", "Corporate Tax Rate", plain);
  for (auto [ref, raw, value] : {std::tuple{"B2", "8.0%", 0.08}, std::tuple{"B3", "24.0%", 0.24}}) {
    XlsxCell cell;
    cell.raw = raw;
    cell.display = raw;
    cell.numeric = value;
    cell.style = percent;
    assumptions.cells.insert_or_assign(ref, std::move(cell));
  }

  SampleWorkbook out;
  out.workbook.title = kSampleWorkbookTitle;
  out.workbook.sheets.push_back(std::move(ledger));
  out.workbook.sheets.push_back(std::move(assumptions));
  out.workbook.engine = kSampleEngine;
  out.workbook.named_ranges = {{"RICAVI_FY26", "F2:F7"}, {"TOTALE_FY26", "F8"}};
  calc::evaluate_workbook_formulas(out.workbook);
  auto bytes = build_xlsx_bytes(out.workbook);
  if (!bytes) return fail(bytes.error());
  out.bytes = std::move(*bytes);
  return out;
}

}  // namespace tavro::xlsx
