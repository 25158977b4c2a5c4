// Large workbooks through the one-shot recalculation, which indexes,
// compiles and evaluates on several threads, against a calculation session,
// which evaluates every formula in order on one thread: every cell must show
// the same. The workbooks mix what the threads must hand back to the ordered
// run: chains, reads of later formulas and of other sheets, cycles, keys that
// are no reference, percent results, ranges of other sheets, whole columns and
// rows, walks over more cells than a sheet has, and formulas over many cells.
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/calc/calc.h"

namespace tavro::calc {
namespace {

enum class Order { kRows, kReversed, kColumns };

struct Case {
  const char* name;
  int rows;
  Order order;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string n(int r) { return std::to_string(r); }

// The cells of one row of the main sheet, as (key, raw).
std::vector<std::pair<std::string, std::string>> main_row(int r) {
  std::vector<std::pair<std::string, std::string>> out;
  out.emplace_back("A" + n(r), n((r * 7) % 100));
  out.emplace_back("B" + n(r), r == 1 ? "=A1" : "=A" + n(r) + "*2+B" + n(r - 1) + "*0.5");
  out.emplace_back("C" + n(r), "=SUM(A" + n(r) + ":B" + n(r) + ")");
  out.emplace_back("D" + n(r), "=Side!B" + n(r) + "+C" + n(r));
  if (r % 3 == 0) out.emplace_back("E" + n(r), "=B" + n(r + 3) + "-1");  // a later formula
  if (r % 97 == 0) out.emplace_back("F" + n(r), "=F" + n(r));            // reads itself
  if (r % 89 == 0) {
    out.emplace_back("G" + n(r), "=H" + n(r));
    out.emplace_back("H" + n(r), "=G" + n(r) + "+1");
  }
  if (r % 83 == 0)
    out.emplace_back("I" + n(r), "=G" + n(89 * std::max(1, r / 89)) + "*2");  // on a cycle
  if (r % 101 == 0) out.emplace_back("J" + n(r), "=IRR(A1:A6)");
  if (r % 53 == 0) out.emplace_back("K" + n(r), "=SUM(A1:A200)+AVERAGE(A1:B100)");
  if (r % 71 == 0) out.emplace_back("L" + n(r), "=SUM(Side!A1:A9)+1");
  if (r % 211 == 0) out.emplace_back("M" + n(r), "=SUM(A1:Z999999)");
  if (r % 61 == 0) out.emplace_back("N" + n(r), "=VLOOKUP(A" + n(r) + ",A1:B50,2,0)");
  if (r % 67 == 0) out.emplace_back("O" + n(r), "=A0001*2+X01");
  if (r % 59 == 0) out.emplace_back("P" + n(r), "=D" + n(r) + "/0");
  if (r % 43 == 0) out.emplace_back("Q" + n(r), "=\"t\"");
  // Whole columns and rows, and ranges of another sheet read in place.
  if (r % 47 == 0) out.emplace_back("R" + n(r), "=SUM(A:A)+COUNT(Side!B:B)");
  if (r % 37 == 0) out.emplace_back("S" + n(r), "=SUMPRODUCT(Side!A1:A9,Side!B1:B9)+SUM(3:3)");
  if (r % 41 == 0) out.emplace_back("T" + n(r), "=VLOOKUP(A" + n(r) + ",Side!$A$1:$B$50,2,FALSE)");
  if (r % 31 == 0)
    out.emplace_back("U" + n(r), "=COUNTIF(Side!A:A,\">\"&A" + n(r) + ")+MATCH(A1,Side!A:A,0)");
  if (r % 29 == 0) out.emplace_back("V" + n(r), "=SUM(D:D)");  // reads later formulas of D
  // Calls inside arithmetic reading another sheet in place, one of them a
  // text that written in as a literal would split the formula.
  if (r % 23 == 0) {
    out.emplace_back("W" + n(r), "=VLOOKUP(Side!A" + n(r) + ",Side!$A$1:$B$50,2,FALSE)+LEN(Side!C" +
                                     n(r % 2 + 1) + ")");
  }
  // A formula over more cells than a block of ordinary ones, which the
  // threads evaluate on its own, and formulas that read it.
  if (r % 19 == 0) {
    out.emplace_back("X" + n(r), "=SUM(A:A,Side!A:A,A:A)-" + n(r));
    out.emplace_back("Y" + n(r), "=X" + n(r) + "+X" + n(std::max(19, r - 19)));
  }
  return out;
}

workbook::XlsxWorkbook make_workbook(const Case& c) {
  std::vector<std::vector<std::pair<std::string, std::string>>> rows;
  for (int r = 1; r <= c.rows; ++r) rows.push_back(main_row(r));
  std::vector<std::pair<std::string, std::string>> cells;
  switch (c.order) {
    case Order::kRows:
      for (const auto& row : rows) cells.insert(cells.end(), row.begin(), row.end());
      break;
    case Order::kReversed:
      for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        cells.insert(cells.end(), it->begin(), it->end());
      break;
    case Order::kColumns:
      for (size_t k = 0; k < 26; ++k) {
        for (const auto& row : rows) {
          if (k < row.size()) cells.push_back(row[k]);
        }
      }
      break;
  }
  // Keys that are no canonical reference, one of them a formula.
  cells.emplace_back("A0001", "5");
  cells.emplace_back("X01", "=A1+A0001");
  workbook::XlsxWorkbook wb;
  wb.sheets.resize(2);
  wb.sheets[0].name = "Main";
  wb.sheets[1].name = "Side";
  for (const auto& [key, raw] : cells) wb.sheets[0].cells[key].raw = raw;
  for (int r = 1; r <= c.rows; ++r) {
    wb.sheets[1].cells["A" + n(r)].raw = n(r % 13);
    wb.sheets[1].cells["B" + n(r)].raw = "=A" + n(r) + "+Main!A" + n(r);
  }
  wb.sheets[1].cells["C1"].raw = "plain";
  wb.sheets[1].cells["C2"].raw = "a,b(c)";
  return wb;
}

class ParallelRecalcTest : public ::testing::TestWithParam<Case> {};

TEST_P(ParallelRecalcTest, ThreadsShowWhatTheOrderedRunShows) {
  const Case& c = GetParam();
  workbook::XlsxWorkbook threaded = make_workbook(c);
  workbook::XlsxWorkbook ordered = threaded;
  evaluate_workbook_formulas(threaded);
  XlsxCalcSession session(ordered);
  size_t errors = 0, numbers = 0;
  for (size_t s = 0; s < threaded.sheets.size(); ++s) {
    for (const auto& [key, cell] : threaded.sheets[s].cells) {
      const workbook::XlsxCell& want = ordered.sheets[s].cells.at(key);
      ASSERT_EQ(cell.display, want.display)
          << c.name << " " << threaded.sheets[s].name << "!" << key;
      ASSERT_EQ(cell.numeric.has_value(), want.numeric.has_value()) << c.name << " " << key;
      if (cell.numeric) {
        ASSERT_EQ(*cell.numeric, *want.numeric) << c.name << " " << key;
        ++numbers;
      }
      if (cell.display.starts_with("#ERR")) ++errors;
    }
  }
  // The mix reached both outcomes, so the comparison covered them.
  EXPECT_GT(errors, 0u) << c.name;
  EXPECT_GT(numbers, 0u) << c.name;
  EXPECT_TRUE(threaded.sheets[0].cells.at("F97").display.starts_with("#ERR")) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Orders, ParallelRecalcTest,
                         ::testing::Values(Case{"rows", 3000, Order::kRows},
                                           Case{"reversed", 3000, Order::kReversed},
                                           Case{"columns", 3000, Order::kColumns}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavro::calc
