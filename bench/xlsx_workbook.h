// The generated workbook the XLSX benchmarks share: 100,000 rows of five
// texts and five numbers on one sheet.
#pragma once

#include <string>
#include <utility>

#include "core/workbook/model.h"

namespace tavro::bench {

using namespace tavro::xlsx;

inline constexpr uint64_t kRows = 100'000;
inline constexpr uint64_t kCols = 10;

inline XlsxWorkbook make_workbook() {
  XlsxWorkbook wb;
  wb.title = "bench.xlsx";
  XlsxSheet s;
  s.id = "sheet-1";
  s.name = "Dati";
  s.rows = kRows;
  s.cols = kCols;
  for (uint64_t r = 0; r < kRows; ++r) {
    for (uint64_t c = 0; c < kCols; ++c) {
      XlsxCell cell;
      if (c % 2 == 0) {
        cell.raw = "testo " + std::to_string((r * 7 + c) % 5000);
        cell.display = cell.raw;
      } else {
        const double v = static_cast<double>(r) * 1.25 + static_cast<double>(c);
        cell.numeric = v;
        cell.raw = std::to_string(r * 125 / 100 + c);
        cell.display = cell.raw;
      }
      s.cells.emplace(coords_to_cell_ref(r, c), std::move(cell));
    }
  }
  wb.sheets.push_back(std::move(s));
  return wb;
}

}  // namespace tavro::bench
