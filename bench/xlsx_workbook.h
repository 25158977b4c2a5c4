// The generated workbook the XLSX benchmarks share: 100,000 rows of five
// texts and five numbers on one sheet.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/workbook/model.h"

namespace tavro::bench {

using namespace tavro::workbook;

inline constexpr uint64_t kRows = 100'000;
inline constexpr uint64_t kCols = 10;

// The styled variant gives every column a style of its own (fonts, fills,
// borders, alignment and each format keyword), shared by its cells, and the
// first row a bold header style.
inline XlsxWorkbook make_workbook(bool styled = false) {
  std::vector<XlsxStyleRef> column_styles(kCols);
  XlsxStyleRef header;
  if (styled) {
    const char* formats[] = {"number", "percent", "currency", "date", "time"};
    for (uint64_t c = 0; c < kCols; ++c) {
      XlsxCellStyle st;
      if (c % 2 == 0) {
        st.italic = c % 4 == 0;
        st.fg = c % 4 == 0 ? "#C00000" : "#1F4E79";
        st.align = c % 4 == 0 ? "left" : "center";
      } else {
        st.format = formats[c / 2];
        st.align = "right";
        st.border = "thin";
      }
      column_styles[c] = st;
    }
    XlsxCellStyle h;
    h.bold = true;
    h.bg = "#FFFF00";
    h.border = "medium";
    h.align = "center";
    header = h;
  }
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
      if (styled) cell.style = r == 0 ? header : column_styles[c];
      s.cells.emplace(coords_to_cell_ref(r, c), std::move(cell));
    }
  }
  wb.sheets.push_back(std::move(s));
  return wb;
}

}  // namespace tavro::bench
