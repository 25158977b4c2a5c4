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
    {"PMT(0, 0, 1200)", "#ERR (NUM!)"},  // no periods to pay in
    // The optional future value and payment type (1: at the start of each period).
    {"PMT(0.06/12, 60, -10000, 0, 1)", std::nullopt, 192.36618437242063, 1e-9},
    {"PMT(0.05, 10, 1000, 500)", std::nullopt, -169.2568624481849, 1e-9},
    {"PMT(0.05, 10, 1000, 500, 1)", std::nullopt, -161.1970118554142, 1e-9},
    {"PMT(0, 12, 1200, 100, 1)", std::nullopt, -108.33333333333333, 1e-9},
    {"PMT(0.05, 10, 1000, , 1)", std::nullopt, -123.337690443292, 1e-9},  // fv left empty
    {"RATA(\"x\", 1, 1)", "#ERR (PMT rate)"},
    {"PMT(0.1, A1, 1)", "#ERR (PMT nper)"},
    {"PMT(0.1, 1, \"p\")", "#ERR (PMT pv)"},
    {"PMT(0.1, 1, 1, \"f\")", "#ERR (VALUE!)"},
    {"PMT(F1, 1, 1)", "#ERR (DIV/0)"},
    {"PMT(0.1, 2)", "#ERR (PMT(rate, nper, pv))"},
    {"PMT(0.1, 2, 3, 4, 5, 6)", "#ERR (Too many arguments: PMT(rate, nper, pv, [fv], [type]))"},
    {"PV(0.05, 10, -100)", std::nullopt, 772.17, 0.005},
    {"VAL.ATT(0, 10, -100, -50)", "1050", 1050},
    {"PV(0.05, 10, -100, 50)", std::nullopt, 741.4778302414437, 1e-9},
    {"PV(0.05, 10, -100, 0, 1)", std::nullopt, 810.7821675644057, 1e-9},
    {"PV(0, 10, -100, 50, 1)", "950", 950},
    {"PV(0.05, A1, 10)", "#ERR (PV nper)"},  // arguments by position: a text is no number
    {"PV(0.05, 10)", "#ERR (PV(rate, nper, pmt, [fv]))"},
    {"PV(0.05, 10, A1)", "#ERR (PV pmt)"},
    {"FV(0.05, 10, -100)", std::nullopt, 1257.79, 0.005},
    {"VAL.FUT(0, 10, -100, -50)", "1050", 1050},
    {"FV(0.04, 10, -100, -500)", std::nullopt, 1940.732854755033, 1e-9},
    {"FV(0.05, 10, -100, 0, 1)", std::nullopt, 1320.6787162326282, 1e-9},
    {"FV(1)", "#ERR (FV(rate, nper, pmt, [pv]))"},
    // The periods as they are, not rounded.
    {"NPER(0.01, -100, 1000)", "10.5886444594232", 10.588644459423241, 1e-9},
    {"NPER(0.01, -100, 1000, -200)", std::nullopt, 8.558289125953374, 1e-9},
    {"NPER(0.01, -100, 1000, 0, 1)", std::nullopt, 10.478145085116825, 1e-9},
    {"NPER(0.01, -5, 1000)", "#ERR (NUM!)"},  // the payment does not cover the interest
    {"NUM.RATE(0, -100, 1000)", "10", 10},
    {"NPER(0, 0, 1000)", "#ERR (NUM!)"},  // no rate and no payment
    {"NPER(0.01, -10, 0, 0)", "0", 0},    // nothing to pay
    {"NPER(0.01, -100)", "#ERR (NPER(rate, pmt, pv, [fv]))"},
};

inline const std::vector<Row> kPresentValueRows = {
    {"NPV(0.1, 100, 100)", std::nullopt, 173.553719, 1e-6},
    {"VAN(0.1, E1:E2, A1)", std::nullopt, 100 / 1.1 + 200 / 1.21, 1e-9},
    {"VAN(0.1, E1:E2, A1, 1/0)", "#ERR (DIV/0)"},  // an error among the flows is the result
    {"NPV(\"x\", 1)", "#ERR (Invalid NPV rate)"},
    {"NPV(1/0, 1)", "#ERR (DIV/0)"},
    {"NPV(-1, 1, 2)", "#ERR (DIV/0!)", std::nullopt, 0,
     "a rate of -100 % divides by zero, as Excel has it; LibreOffice: #NUM!"},
    {"NPV(0.1, A1)", "0", 0},  // no flows
    {"NPV(0.1)", "#ERR (NPV(rate, values))"},
    {"XNPV(0.1, B1:B2, C1:C2)", std::nullopt, -1000 + 1100 / std::pow(1.1, 366.0 / 365), 1e-9},
    {"VAN.X(-1, B1:B2, C1:C2)", "#ERR (NUM!)"},
    {"XNPV(0.1, D1:D2, C1:C2)", "#ERR (VALUE!)", std::nullopt, 0,
     "no value cell has a number, so no flow is usable; LibreOffice counts the texts as 0 and "
     "gives 0"},
    {"XNPV(0.1, 5, 6)", "5", 5, 0, "one flow, on day 6, is a flow; LibreOffice: Err:502"},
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
    {"IRR({-100, 110})", "10.0%", 0.1, 1e-12},  // the guess already solves it
    {"TIR({100, 100})", "#ERR (NUM!)"},         // no change of sign: no rate
    {"TIR.COST(B1:B2)", "10.0%", std::nullopt},
    {"IRR({-100, 60, 60})", std::nullopt, 0.1306623862918075, 1e-9},
    {"IRR({-100, 60, 60}, 0.2)", std::nullopt, 0.1306623862918075, 1e-9},
    {"IRR({-100, 50, 60}, -0.5)", std::nullopt, 0.0639410298049852, 1e-9},
    {"IRR(E1:E2)", "#ERR (NUM!)"},
    {"IRR(B1:B2, \"g\")", "#ERR (VALUE!)"},
    {"IRR(5)", "#ERR (NUM!)", std::nullopt, 0,
     "one flow has no change of sign: #NUM! as in Excel; LibreOffice: Err:504"},
    {"IRR()", "#ERR (IRR requires at least 2 cash flows)"},
    {"IRR(B1:B2, 0.1, 1)", "#ERR (Too many arguments: IRR(values, [guess]))"},
    {"XIRR(B1:B2, C1:C2)", std::nullopt, 0.09971358593414137, 1e-9},
    {"TIR.X(E1:E2, C1:C2)", "#ERR (NUM!)"},  // all flows positive
    {"XIRR(B1, C1)", "#ERR (NUM!)"},         // one flow
    {"XIRR(B1:B2, C1:C2, 1/0)", "#ERR (DIV/0)"},
    {"XIRR(E1:E2, C1:C2, 1/0)", "#ERR (NUM!)", std::nullopt, 0,
     "the guess is read after the flow check; LibreOffice reads it first: #DIV/0!"},
    {"XIRR(B1:B2, C1:C2, \"g\")", "#ERR (VALUE!)"},
    {"XIRR(B1:B2, C1:C2, 0.5)", std::nullopt, 0.09971358593414137, 1e-9},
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
