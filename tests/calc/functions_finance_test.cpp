// Financial functions: formula -> display and value. A cell whose formula
// starts with an internal-rate or growth-rate name shows a percentage.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kCells = {
    {"A1", "abc"},
    {"B1", "-1000"},
    {"B2", "1100"},
    {"C1", "2024-01-01"},
    {"C2", "2025-01-01"},
    {"D1", "x"},
    {"D2", "y"},
    {"E1", "100"},
    {"E2", "200"},
    {"F1", "=1/0"},
    // Flows out of date order, a text among the values, a date-less position.
    {"G1", "500"},
    {"G2", "-1000"},
    {"G3", "text"},
    {"G4", "700"},
    {"G5", "9999"},
    {"H1", "2024-07-01"},
    {"H2", "2024-01-01"},
    {"H3", "2024-03-01"},
    {"H4", "01/01/2025"},
    {"H5", "no date"},
};

TEST(FinanceFunctions, PaymentAndValues) {
  check_rows(kCells, {
      {"PMT(0.05/12, 360, 200000)", std::nullopt, -1073.64, 0.005},
      {"PMT(0, 12, 1200)", "-100", -100},
      {"PMT(0, 0, 1200)", "-1200", -1200},  // nper raised to 1
      {"RATA(\"x\", 1, 1)", "#ERR (PMT rate)"},
      {"PMT(0.1, A1, 1)", "#ERR (PMT nper)"},
      {"PMT(0.1, 1, \"p\")", "#ERR (PMT pv)"},
      {"PMT(F1, 1, 1)", "#ERR (DIV/0)"},
      {"PMT(0.1, 2)", "#ERR (PMT(rate, nper, pv))"},
      {"PV(0.05, 10, -100)", std::nullopt, 772.17, 0.005},
      {"VAL.ATT(0, 10, -100, -50)", "1050", 1050},
      {"PV(0.05, A1, 10, -100)", std::nullopt, 772.17, 0.005},  // the text moves 10 forward
      {"PV(0.05, E1:E2, 1)", std::nullopt, -(1 / std::pow(1.05, 100) + 200 * (1 - 1 / std::pow(1.05, 100)) / 0.05), 1e-9},
      {"PV(0.05, 10)", "#ERR (PV(rate, nper, pmt, [fv]))"},
      {"PV(0.05, 10, A1)", "#ERR (PV(rate, nper, pmt, [fv]))"},
      {"FV(0.05, 10, -100)", std::nullopt, 1257.79, 0.005},
      {"VAL.FUT(0, 10, -100, -50)", "1050", 1050},
      {"FV(1)", "#ERR (FV(rate, nper, pmt, [pv]))"},
      {"NPER(0.01, -100, 1000)", "10.59", 10.59},  // rounded to two decimals
      {"NPER(0.01, -5, 1000)", "0", 0},           // the payment does not cover the interest
      {"NUM.RATE(0, -100, 1000)", "10", 10},
      {"NPER(0, 0, 1000)", "0", 0},
      {"NPER(0.01, -10, 0, 0)", "0", 0},  // q = 1 gives no periods
      {"NPER(0.01, -100)", "#ERR (NPER(rate, pmt, pv, [fv]))"},
  });
}

TEST(FinanceFunctions, NetPresentValue) {
  check_rows(kCells, {
      {"NPV(0.1, 100, 100)", std::nullopt, 173.553719, 1e-6},
      {"VAN(0.1, E1:E2, A1)", std::nullopt, 100 / 1.1 + 200 / 1.21, 1e-9},
      {"VAN(0.1, E1:E2, A1, 1/0)", "#ERR (DIV/0)"},  // an error among the flows is the result
      {"NPV(\"x\", 1)", "#ERR (Invalid NPV rate)"},
      {"NPV(1/0, 1)", "#ERR (DIV/0)"},
      {"NPV(0.1, A1)", "0", 0},  // no flows
      {"NPV(0.1)", "#ERR (NPV(rate, values))"},
      {"XNPV(0.1, B1:B2, C1:C2)", std::nullopt, -1000 + 1100 / std::pow(1.1, 366.0 / 365), 1e-9},
      {"VAN.X(-1, B1:B2, C1:C2)", "#ERR (NUM!)"},
      {"XNPV(0.1, D1:D2, C1:C2)", "#ERR (VALUE!)"},  // no value cell has a number
      {"XNPV(0.1, 5, 6)", "#ERR (VALUE!)"},          // arguments that are no references
      {"XNPV(\"r\", B1:B2, C1:C2)", "#ERR (XNPV rate)"},
      {"XNPV(0.1, B1:B2)", "#ERR (XNPV(rate, values, dates))"},
      // Base is the first usable flow (2024-07-01); later positions may lie before it.
      {"XNPV(0, G1:G5, H1:H5)", "200", 200},
      {"XNPV(0.1, G1:G5, H1:H3)", std::nullopt,
       500 - 1000 / std::pow(1.1, -182.0 / 365), 1e-9},
      {"XNPV(0.1, B1, C1)", "-1000", -1000},
      {"XNPV(0.1, B1:B100000, C1:C100000)", std::nullopt,
       -1000 + 1100 / std::pow(1.1, 366.0 / 365), 1e-9},
  });
}

TEST(FinanceFunctions, InternalRates) {
  check_rows(kCells, {
      {"IRR(-100, 110)", "10.0%", 0.1},  // the start value already solves it
      {"TIR(100, 100)", "1000.0%", 10},   // no sign change: climbs to the clamp
      {"TIR.COST(B1:B2)", "10.0%", std::nullopt},
      {"IRR(-100, 60, 60)", std::nullopt, 0.1306623862918075, 1e-6},
      {"IRR(5, A1)", "#ERR (IRR requires at least 2 cash flows)"},
      {"IRR()", "#ERR (IRR requires at least 2 cash flows)"},
      {"XIRR(B1:B2, C1:C2)", std::nullopt, 0.0997, 5e-5},
      {"TIR.X(E1:E2, C1:C2)", "#ERR (NUM!)"},  // all flows positive
      {"XIRR(B1, C1)", "#ERR (NUM!)"},         // one flow
      {"XIRR(B1:B2, C1:C2, 1/0)", "#ERR (DIV/0)"},
      {"XIRR(E1:E2, C1:C2, 1/0)", "#ERR (NUM!)"},  // the guess is read after the flow check
      {"XIRR(B1:B2, C1:C2, \"g\")", std::nullopt, 0.0997, 5e-5},
      {"XIRR(B1:B2, C1:C2, 0.5)", std::nullopt, 0.0997, 5e-5},
      {"XIRR(B1:B2)", "#ERR (XIRR(values, dates, [guess]))"},
      {"CAGR(100, 200, 2)", "41.4%", std::sqrt(2.0) - 1},
      {"CAGR(0, 200, 2)", "#ERR (DIV/0!)"},
      {"CAGR(-100, 200, 2)", "#ERR (DIV/0!)"},
      {"CAGR(100, 200, 0)", "#ERR (DIV/0!)"},
      {"CAGR(\"a\", 1, 1)", "#ERR (CAGR start_val)"},
      {"CAGR(1, A1, 1)", "#ERR (CAGR end_val)"},
      {"CAGR(1, 1, \"p\")", "#ERR (CAGR periods)"},
      {"CAGR(1, 1)", "#ERR (CAGR(start_val, end_val, periods))"},
  });
}

}  // namespace
}  // namespace tavro::calc
