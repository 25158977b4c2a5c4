// The financial rows: formula -> display and value, over the cells below.
// LibreOffice computes every row too (tests/xlsx/interop): a row that
// LibreOffice answers otherwise says why beside it, and a row whose reason no
// longer holds fails there.
#pragma once

#include <cmath>
#include <vector>

#include "calc/function_table_util.h"

namespace tavro::calc::testing {

inline const std::vector<CellSpec> kFinanceCells = {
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

inline const std::vector<Row> kPaymentRows = {
    {"PMT(0.05/12, 360, 200000)", std::nullopt, -1073.64, 0.005},
    {"PMT(0, 12, 1200)", "-100", -100},
    {"PMT(0, 0, 1200)", "-1200", -1200, 0,
     "a zero period count is taken as one; LibreOffice: #NUM!"},
    {"RATA(\"x\", 1, 1)", "#ERR (PMT rate)"},
    {"PMT(0.1, A1, 1)", "#ERR (PMT nper)"},
    {"PMT(0.1, 1, \"p\")", "#ERR (PMT pv)"},
    {"PMT(F1, 1, 1)", "#ERR (DIV/0)"},
    {"PMT(0.1, 2)", "#ERR (PMT(rate, nper, pv))"},
    {"PV(0.05, 10, -100)", std::nullopt, 772.17, 0.005},
    {"VAL.ATT(0, 10, -100, -50)", "1050", 1050},
    {"PV(0.05, A1, 10, -100)", std::nullopt, 772.17, 0.005,
     "a text among the numbers is skipped and moves 10 forward; LibreOffice: #VALUE!"},
    {"PV(0.05, E1:E2, 1)", std::nullopt,
     -(1 / std::pow(1.05, 100) + 200 * (1 - 1 / std::pow(1.05, 100)) / 0.05), 1e-9,
     "a range gives all its numbers, by position; LibreOffice: #VALUE! for a range as nper"},
    {"PV(0.05, 10)", "#ERR (PV(rate, nper, pmt, [fv]))"},
    {"PV(0.05, 10, A1)", "#ERR (PV(rate, nper, pmt, [fv]))", std::nullopt, 0,
     "a text pmt leaves fewer than 3 numbers, the usage error; LibreOffice: #VALUE!"},
    {"FV(0.05, 10, -100)", std::nullopt, 1257.79, 0.005},
    {"VAL.FUT(0, 10, -100, -50)", "1050", 1050},
    {"FV(1)", "#ERR (FV(rate, nper, pmt, [pv]))"},
    {"NPER(0.01, -100, 1000)", "10.59", 10.59, 0,
     "rounded to two decimals; LibreOffice: 10.5886..."},
    {"NPER(0.01, -5, 1000)", "0", 0, 0,
     "the payment does not cover the interest: 0; LibreOffice: #NUM!"},
    {"NUM.RATE(0, -100, 1000)", "10", 10},
    {"NPER(0, 0, 1000)", "0", 0, 0, "no rate and no payment: 0; LibreOffice: #NUM!"},
    {"NPER(0.01, -10, 0, 0)", "0", 0},  // q = 1 gives no periods
    {"NPER(0.01, -100)", "#ERR (NPER(rate, pmt, pv, [fv]))"},
};

inline const std::vector<Row> kPresentValueRows = {
    {"NPV(0.1, 100, 100)", std::nullopt, 173.553719, 1e-6},
    {"VAN(0.1, E1:E2, A1)", std::nullopt, 100 / 1.1 + 200 / 1.21, 1e-9},
    {"VAN(0.1, E1:E2, A1, 1/0)", "#ERR (DIV/0)"},  // an error among the flows is the result
    {"NPV(\"x\", 1)", "#ERR (Invalid NPV rate)"},
    {"NPV(1/0, 1)", "#ERR (DIV/0)"},
    {"NPV(0.1, A1)", "0", 0},  // no flows
    {"NPV(0.1)", "#ERR (NPV(rate, values))"},
    {"XNPV(0.1, B1:B2, C1:C2)", std::nullopt, -1000 + 1100 / std::pow(1.1, 366.0 / 365), 1e-9},
    {"VAN.X(-1, B1:B2, C1:C2)", "#ERR (NUM!)"},
    {"XNPV(0.1, D1:D2, C1:C2)", "#ERR (VALUE!)", std::nullopt, 0,
     "no value cell has a number, so no flow is usable; LibreOffice counts the texts as 0 and "
     "gives 0"},
    {"XNPV(0.1, 5, 6)", "#ERR (VALUE!)"},  // arguments that are no references
    {"XNPV(\"r\", B1:B2, C1:C2)", "#ERR (XNPV rate)"},
    {"XNPV(0.1, B1:B2)", "#ERR (XNPV(rate, values, dates))"},
    // Base is the first usable flow (2024-07-01); later positions may lie before it.
    {"XNPV(0, G1:G5, H1:H5)", "200", 200, 0,
     "a position without a number or a date gives no flow; LibreOffice counts the text as 0 and "
     "keeps the "
     "flow without a date: 10199"},
    {"XNPV(0.1, G1:G5, H1:H3)", std::nullopt, 500 - 1000 / std::pow(1.1, -182.0 / 365), 1e-9,
     "only as many positions as the shorter range are used; LibreOffice: Err:502 for ranges of two "
     "sizes"},
    {"XNPV(0.1, B1, C1)", "-1000", -1000, 0, "one flow is a flow; LibreOffice: Err:502"},
    {"XNPV(0.1, B1:B100000, C1:C100000)", std::nullopt, -1000 + 1100 / std::pow(1.1, 366.0 / 365),
     1e-9},
};

inline const std::vector<Row> kInternalRateRows = {
    {"IRR(-100, 110)", "10.0%", 0.1},  // the start value already solves it
    {"TIR(100, 100)", "1000.0%", 10, 0,
     "no sign change: climbs to the clamp; LibreOffice: Err:523 (no convergence)"},
    {"TIR.COST(B1:B2)", "10.0%", std::nullopt},
    {"IRR(-100, 60, 60)", std::nullopt, 0.1306623862918075, 1e-6},
    {"IRR(5, A1)", "#ERR (IRR requires at least 2 cash flows)"},
    {"IRR()", "#ERR (IRR requires at least 2 cash flows)"},
    {"XIRR(B1:B2, C1:C2)", std::nullopt, 0.0997, 5e-5},
    {"TIR.X(E1:E2, C1:C2)", "#ERR (NUM!)"},  // all flows positive
    {"XIRR(B1, C1)", "#ERR (NUM!)"},         // one flow
    {"XIRR(B1:B2, C1:C2, 1/0)", "#ERR (DIV/0)"},
    {"XIRR(E1:E2, C1:C2, 1/0)", "#ERR (NUM!)", std::nullopt, 0,
     "the guess is read after the flow check; LibreOffice reads it first: #DIV/0!"},
    {"XIRR(B1:B2, C1:C2, \"g\")", std::nullopt, 0.0997, 5e-5,
     "a text guess is 0.1; LibreOffice: Err:502"},
    {"XIRR(B1:B2, C1:C2, 0.5)", std::nullopt, 0.0997, 5e-5},
    {"XIRR(B1:B2)", "#ERR (XIRR(values, dates, [guess]))"},
    {"CAGR(100, 200, 2)", "41.4%", std::sqrt(2.0) - 1},
    {"CAGR(0, 200, 2)", "#ERR (DIV/0!)", std::nullopt, 0,
     "a zero start is DIV/0!; LibreOffice's RRI: Err:502"},
    {"CAGR(-100, 200, 2)", "#ERR (DIV/0!)", std::nullopt, 0,
     "a negative ratio is DIV/0!; LibreOffice's RRI: #NUM!"},
    {"CAGR(100, 200, 0)", "#ERR (DIV/0!)", std::nullopt, 0,
     "zero periods is DIV/0!; LibreOffice's RRI: Err:502"},
    {"CAGR(\"a\", 1, 1)", "#ERR (CAGR start_val)"},
    {"CAGR(1, A1, 1)", "#ERR (CAGR end_val)"},
    {"CAGR(1, 1, \"p\")", "#ERR (CAGR periods)"},
    {"CAGR(1, 1)", "#ERR (CAGR(start_val, end_val, periods))"},
};

}  // namespace tavro::calc::testing
