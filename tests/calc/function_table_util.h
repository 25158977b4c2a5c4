// Formula tables for the function families: each row is evaluated in Z99 of
// a sheet built from the family's cells, and its display (and number, when
// the row names one) compared.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calc/calc_test_util.h"

namespace tavro::calc::testing {

struct Row {
  std::string formula;
  std::optional<std::string> display;  // none: only the number is compared
  std::optional<double> number = std::nullopt;
  double tolerance = 0;
  // Why LibreOffice gives something else, for the rows compared with it.
  std::string_view unlike_libreoffice = {};
};

inline workbook::XlsxCell evaluate_in(const std::vector<CellSpec>& cells,
                                      const std::string& formula) {
  workbook::XlsxWorkbook wb;
  workbook::XlsxSheet s = make_sheet("Sheet1", {});
  for (const auto& c : cells) s.cells[c.ref].raw = c.raw;
  s.cells["Z99"].raw = "=" + formula;
  wb.sheets.push_back(std::move(s));
  evaluate_workbook_formulas(wb);
  return wb.sheets[0].cells.at("Z99");
}

inline void check_rows(const std::vector<CellSpec>& cells, const std::vector<Row>& rows) {
  for (const Row& r : rows) {
    const workbook::XlsxCell c = evaluate_in(cells, r.formula);
    if (r.display && c.display != *r.display) {
      // Long texts are cut so a failure stays readable.
      auto cut = [](const std::string& t) { return t.size() > 200 ? t.substr(0, 200) + "..." : t; };
      ADD_FAILURE() << "=" << r.formula << "\n  shows    " << cut(c.display) << "\n  expected "
                    << cut(*r.display);
    }
    if (r.number) {
      ASSERT_TRUE(c.numeric.has_value()) << "=" << r.formula << " shows " << c.display;
      if (r.tolerance == 0) {
        EXPECT_EQ(*c.numeric, *r.number) << "=" << r.formula;
      } else {
        EXPECT_NEAR(*c.numeric, *r.number, r.tolerance) << "=" << r.formula;
      }
    }
  }
}

}  // namespace tavro::calc::testing
