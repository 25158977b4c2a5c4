// Workbooks built in memory for the calculation tests.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "core/calc/calc.h"

namespace tavro::calc::testing {

struct CellSpec {
  std::string ref;
  std::string raw;
};

inline workbook::XlsxSheet make_sheet(std::string name, std::initializer_list<CellSpec> cells) {
  workbook::XlsxSheet s;
  s.id = "sheet-" + name;
  s.name = std::move(name);
  for (const auto& c : cells) s.cells[c.ref].raw = c.raw;
  return s;
}

inline const workbook::XlsxCell& cell(const workbook::XlsxWorkbook& wb, size_t sheet,
                                      const std::string& ref) {
  return wb.sheets.at(sheet).cells.at(ref);
}

}  // namespace tavro::calc::testing
