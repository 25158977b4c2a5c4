#include "core/calc/calc.h"

#include "core/util/unicode.h"

namespace tavro::calc {

// Until the formula engine lands, a recalculation only settles which cells
// are formulas (raw is authoritative) and keeps the values every cell already
// holds: the cached results of an imported file, or none.
void evaluate_workbook_formulas(xlsx::XlsxWorkbook& workbook) {
  for (auto& sheet : workbook.sheets) evaluate_sheet_formulas(sheet);
}

void evaluate_sheet_formulas(xlsx::XlsxSheet& sheet) {
  for (auto& [ref, cell] : sheet.cells) {
    std::string_view r = trim_white_space(cell.raw);
    if (r.starts_with('=')) {
      while (r.starts_with('=')) r.remove_prefix(1);
      if (!cell.formula || *cell.formula != r) cell.formula = std::string(r);
    } else {
      cell.formula.reset();
    }
  }
}

}  // namespace tavro::calc
