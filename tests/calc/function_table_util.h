// Formula tables for the function families: each row is evaluated in one
// cell (Z99 unless the table says) of a sheet built from the family's cells,
// and its display (and number, when the row names one) compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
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
                                      const std::string& formula, const std::string& at = "Z99") {
  workbook::XlsxWorkbook wb;
  workbook::XlsxSheet s = make_sheet("Sheet1", {});
  for (const auto& c : cells) s.cells[c.ref].raw = c.raw;
  s.cells[at].raw = "=" + formula;
  wb.sheets.push_back(std::move(s));
  evaluate_workbook_formulas(wb);
  return wb.sheets[0].cells.at(at);
}

// A formula and what its cell shows, with the number it holds when the case
// names one.
struct DisplayCase {
  std::string formula;
  std::string display;
  std::optional<double> value = std::nullopt;
};

// Each case's formula goes into `at`; its number is compared to four ulps,
// or, when `relative` is given, within that share of its size (at least 1).
inline void check_displays(const std::vector<CellSpec>& cells, const std::string& at,
                           const std::vector<DisplayCase>& cases, double relative = 0) {
  for (const DisplayCase& c : cases) {
    const workbook::XlsxCell cell = evaluate_in(cells, c.formula, at);
    EXPECT_EQ(cell.display, c.display) << "=" << c.formula;
    if (c.value) {
      ASSERT_TRUE(cell.numeric.has_value()) << "=" << c.formula;
      if (relative == 0) {
        EXPECT_DOUBLE_EQ(*cell.numeric, *c.value) << "=" << c.formula;
      } else {
        EXPECT_NEAR(*cell.numeric, *c.value, relative * std::max(1.0, std::fabs(*c.value)))
            << "=" << c.formula;
      }
    }
  }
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
