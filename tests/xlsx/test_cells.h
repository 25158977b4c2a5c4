// Cells built in memory for the xlsx tests.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/workbook/model.h"

namespace tavro::xlsx::test_cells {

// A cell showing its raw text, with the number it holds when it has one.
inline workbook::XlsxCell cell(std::string raw, std::optional<double> numeric = {}) {
  workbook::XlsxCell c;
  c.display = raw;
  c.raw = std::move(raw);
  c.numeric = numeric;
  return c;
}

// A formula cell: "=" and the formula as its text, what it shows, and the
// number it holds when it has one.
inline workbook::XlsxCell formula_cell(std::string formula, std::string display,
                                       std::optional<double> numeric = {}) {
  workbook::XlsxCell c;
  c.raw = "=" + formula;
  c.display = std::move(display);
  c.numeric = numeric;
  c.formula = std::move(formula);
  return c;
}

}  // namespace tavro::xlsx::test_cells
