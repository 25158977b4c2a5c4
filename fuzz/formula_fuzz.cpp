// Any formula text ends in a value or an error: evaluated alone, inside a
// workbook that reads it from other cells and sheets, and as a batch.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/calc/calc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  tavro::xlsx::XlsxCellMap cells;
  cells["A1"].raw = "1";
  cells["A1"].numeric = 1;
  cells["A1"].display = "1";
  (void)tavro::calc::eval_formula_expr(text, cells);

  tavro::xlsx::XlsxWorkbook wb;
  wb.named_ranges["N"] = "A1:B2";
  wb.sheets.resize(2);
  wb.sheets[0].name = "S";
  wb.sheets[1].name = "My Sheet";
  wb.sheets[0].cells["A1"].raw = "=" + text;
  wb.sheets[0].cells["A2"].raw = "=A1+1";
  wb.sheets[1].cells["B1"].raw = "=S!A1*2";
  wb.sheets[1].cells["B2"].raw = text;
  tavro::calc::evaluate_workbook_formulas(wb);

  if (auto cmds = tavro::json::from_json<std::vector<tavro::calc::XlsxBatchCommand>>(text)) {
    (void)tavro::calc::execute_xlsx_batch(wb, *cmds);
  }
  return 0;
}
