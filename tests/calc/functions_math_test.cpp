// Math, statistics and paired-series functions: formula -> display (and the
// number the cell holds), one row per name at least, through a whole
// recalculation of a workbook built here.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::make_sheet;

const std::vector<testing::CellSpec> kMathCells = {
    {"A1", "1"},   {"A2", "2"},    {"A3", "3"},   {"A4", "4"},  {"B1", "x"},  {"B2", "y"},
    {"B3", "z"},   {"C1", "3"},    {"C2", "1.5"}, {"C3", "7"},  {"D1", "1"},  {"D2", "2"},
    {"D3", "4"},   {"D4", "8"},    {"D5", "16"},  {"D6", "32"}, {"D7", "64"}, {"D8", "128"},
    {"D9", "256"}, {"D10", "512"}, {"E1", "4"},   {"E2", "9"},  {"E3", "0"},  {"E4", "-2"},
    {"F1", "1"},   {"F2", "5"},    {"F3", "5"},   {"F4", "9"},  {"G1", "-1"}, {"H1", "2"},
    {"H2", "4"},   {"H3", "6"},    {"I1", "5"},   {"I2", "5"},  {"I3", "5"},  {"J1", "7"},
    {"L1", "4"},   {"L2", "5"},    {"M1", "1"},   {"M2", "t"},  {"M3", "3"},  {"N1", "=1/0"},
};

void run_math(const std::vector<testing::DisplayCase>& cases) {
  testing::check_displays(kMathCells, "Z999", cases, 1e-12);
}

TEST(FunctionsMath, Aggregates) {
  run_math({
      {"SUM(A1:A4)", "10", 10},
      {"SOMMA(A1:A4)", "10", 10},
      {"SUM(A1:A2,5)", "8", 8},
      {"SUM(B1:B3)", "0", 0},
      {"SUM()", "0", 0},
      {"sum(A1:A1000000)", "10", 10},  // sparse: only the present cells are read
      {"AVERAGE(A1:A4)", "2.5", 2.5},
      {"AVG(A1:A4)", "2.5", 2.5},
      {"MEDIA(A1:A4)", "2.5", 2.5},
      {"AVERAGE(B1:B3)", "#ERR (DIV/0!)"},  // no numbers to average
      {"MEDIAN(A1:A4)", "2.5", 2.5},
      {"MEDIANA(C1:C3)", "3", 3},
      {"MEDIAN(B1:B3)", "#ERR (NUM!)"},
      {"STDEV(A1:A4)", "1.29099444873581", 1.2909944487358056},
      {"STDEV.S(A1:A4)", "1.29099444873581"},
      {"_xlfn.STDEV.S(A1:A4)", "1.29099444873581"},  // as files name it
      {"_XLFN.STDEV.S(A1:A4)", "1.29099444873581"},
      {"DEV.ST(A1:A4)", "1.29099444873581"},
      {"DEV.ST.C(A1:A4)", "1.29099444873581"},
      {"DEV_ST(A1:A4)", "1.29099444873581"},
      {"STDEV(5)", "#ERR (DIV/0!)"},  // one number has no spread
      {"MIN(A1:A4)", "1", 1},
      {"MAX(A1:A4)", "4", 4},
      {"MIN(B1:B3)", "0", 0},  // no numbers
      {"MAX(B1:B3)", "0", 0},
      {"COUNT(A1:A4,B1:B3)", "4", 4},
      {"CONTA.NUMERI(A1:A4,\"7\",9)", "6", 6},  // a text that reads as a number counts
      {"COUNT(A1:A4,\"x\",N1,1/0)", "4", 4},    // texts and errors do not
      {"COUNT(B1:B3)", "0", 0},
      {"GEOMEAN(4,9)", "6", 6},
      {"MEDIA.GEOMETRICA(E1:E2)", "6", 6},
      {"GEOMEAN(E1:E4)", "#ERR (NUM!)"},  // a zero or a negative number has no mean of this kind
      {"GEOMEAN(B1:B3)", "#ERR (NUM!)"},
      {"HARMEAN(1,2,4)", "1.71428571428571", 12.0 / 7.0},
      {"MEDIA.ARMONICA(G1)", "#ERR (NUM!)"},
      {"HARMEAN(0,2)", "#ERR (NUM!)"},
      {"HARMEAN(B1:B3)", "#ERR (NUM!)"},
      {"AVEDEV(A1:A4)", "1", 1},
      {"MEDIA.DEV(2,4)", "1", 1},
      {"AVEDEV(B1:B3)", "#ERR (NUM!)"},
      {"SPARKLINE(C1:C3)", "SPARKLINE:3.00,1.50,7.00"},
      {"SPARKLINE(1,2.5,-3)", "SPARKLINE:1.00,2.50,-3.00"},
      {"SPARKLINE(B1:B3)", "SPARKLINE:0"},
      {"SUM(N1,A1)", "#ERR (DIV/0)"},  // an error is the sum's
      {"SUM(A1:A4,TRUE,\"2\")", "13", 13},
      {"SUM(M1:M3)", "4", 4},  // a text cell adds nothing
      {"MAX(A1:A4,N1)", "#ERR (DIV/0)"},
      {"SUM(OFFSET(A1,1,0,2,1))", "5", 5},
      // Aggregates inside aggregates: each gathers its own numbers.
      {"SUM(A1:A4,SUM(A1:A2),MAX(A3:A4,MIN(A1:A4)))", "17", 17},
      {"MEDIAN(A1:A4,SUM(A1:A4))", "3", 3},
      {"AVERAGE(SUM(A1:A1000000),A1:A4,MAX(A1:A4,SUM(A1:A2)*2))", "4.33333333333333", 26.0 / 6},
      {"ABS(1, 2)", "#ERR (Too many arguments: ABS(number))"},
  });
}

TEST(FunctionsMath, AbsAndRounding) {
  run_math({
      {"ABS(-3)", "3", 3},
      {"ASS(G1)", "1", 1},
      {"ABS()", "#ERR (ABS requires arg)"},
      {"ABS(\"a\")", "#ERR (Non-numeric in ABS)"},
      {"ABS(B1)", "#ERR (Non-numeric in ABS)"},
      {"ABS(1/0)", "#ERR (DIV/0)"},
      {"ABS(N1)", "#ERR (DIV/0)"},
      {"ABS(\"-2\")", "2", 2},
      {"ROUND(2.5)", "3", 3},
      {"ROUND(-2.5)", "-3", -3},
      {"ROUND(1234.5678, 2)", "1234.57", 1234.57},
      {"ROUND(1234.5, -2)", "1200", 1200},
      {"ROUNDUP(-1.21, 1)", "-1.3", -1.3},
      {"ROUNDDOWN(1.99)", "1", 1},
      {"ROUND(1.25, 1.9)", "1.3", 1.3},  // digits truncated to 1
      {"ROUND(1.25, -1.5)", "0", 0},     // digits -1
      {"ROUND(1.5, \"x\")", "2", 2},     // text digits count as 0
      {"ARROTONDA(2.5)", "3", 3},
      {"ARROTONDA.PER.ECC(1.21, 1)", "1.3", 1.3},
      {"ARROTONDA.PER.DIF(-1.99)", "-1", -1},
      {"ROUNDUP(2.1)", "3", 3},
      {"ROUNDDOWN(-2.9)", "-2", -2},
      {"ROUND()", "#ERR (ROUND requires args)"},
      {"ROUNDUP()", "#ERR (ROUND requires args)"},
      {"ROUNDDOWN()", "#ERR (ROUND requires args)"},
      {"ROUND(\"a\")", "#ERR (Non-numeric in ROUND)"},
      {"ROUND(1, 1/0)", "#ERR (DIV/0)"},
      // The decimal the number shows to fifteen digits is rounded, as
      // spreadsheet programs round: 1.005 lies just below 1.005 as a float,
      // and -678.165/3 just above -226.055.
      {"ROUND(1.005, 2)", "1.01", 1.01},
      {"ROUND(-678.165/3, 2)", "-226.06", -226.06},
      {"ROUND(2.675, 2)", "2.68", 2.68},
      {"ROUND(-2.5, 0)", "-3", -3},
      {"ROUND(0.285, 2)", "0.29", 0.29},
      {"ROUND(1234.5678, -2)", "1200", 1200},
      {"ROUND(5, -1)", "10", 10},
      {"ROUND(4.9, -1)", "0", 0},
      {"ROUND(-0.4, 0)", "0", 0},
      {"ROUNDUP(1.001, 2)", "1.01", 1.01},
      {"ROUNDUP(0.1+0.2, 1)", "0.3", 0.3},  // 0.30000000000000004 shows as 0.3
      {"ROUNDUP(5, -2)", "100", 100},
      {"ROUNDDOWN(1.999, 2)", "1.99", 1.99},
      {"ROUNDDOWN(-1.999, 0)", "-1", -1},
      {"ROUND(1e20, 2)", "1E+20", 1e20},  // nothing past the point to round
      {"ROUND(1/3, 20)", "0.333333333333333", 1.0 / 3},
      {"ROUND(1.5, 1, 2)", "#ERR (Too many arguments: ROUND(number, [num_digits]))"},
      {"ROUND(1.5, 400)", "1.5", 1.5},  // more digits than the number has
      {"ROUND(123, -400)", "0", 0},
  });
}

TEST(FunctionsMath, RanksAndOrderStatistics) {
  run_math({
      {"RANK(5, F1:F4)", "2", 2},
      {"RANK(5, F1:F4, 1)", "2", 2},
      {"RANK(6, F1:F4)", "2", 2},  // 6 is not among the numbers
      {"RANGO(9, F1:F4)", "1", 1},
      {"RANK(1, F1:F4, 1)", "1", 1},
      {"RANK(1, F1:F4, \"asc\")", "#ERR (VALUE!)"},
      {"RANK(1, F1:F4, \"1\")", "1", 1},  // a text that reads as a number is one
      {"RANK(\"a\", F1:F4)", "#ERR (RANK number)"},
      {"RANK(1)", "#ERR (RANK(number, ref, [order]))"},
      // k counts from 1, truncated; outside the numbers it is NUM!.
      {"LARGE(A1:A3, 10)", "#ERR (NUM!)"},
      {"LARGE(B1:B3, 1)", "#ERR (NUM!)"},
      {"LARGE(B1:B3, \"k\")", "#ERR (LARGE k)"},
      {"GRANDE(A1:A4, 1)", "4", 4},
      {"LARGE(A1:A4, 2.9)", "3", 3},
      {"LARGE(A1:A4, 0)", "#ERR (NUM!)"},
      {"LARGE(A1:A4, \"k\")", "#ERR (LARGE k)"},
      {"LARGE(A1)", "#ERR (LARGE(array, k))"},
      {"SMALL(A1:A4, 2)", "2", 2},
      {"PICCOLO(A1:A4, 2.5)", "2", 2},
      {"SMALL(A1:A4, 5)", "#ERR (NUM!)"},
      {"SMALL(A1:A4, \"k\")", "#ERR (SMALL k)"},
      {"SMALL(A1)", "#ERR (SMALL(array, k))"},
      {"PERCENTILE(A1:A4, 0.5)", "2.5", 2.5},
      {"PERCENTILE(A1:A4, 1)", "4", 4},
      {"PERCENTILE(A1:A4, 1.7)", "#ERR (NUM!)"},  // a share outside 0 to 1
      {"PERCENTILE.INC(A1:A4, 0.25)", "1.75", 1.75},
      {"_xlfn.PERCENTILE.INC(A1:A4, 0.25)", "1.75", 1.75},
      {"PERCENTILE(A1:A4, -1)", "#ERR (NUM!)"},
      {"PERCENTILE(B1:B3, 0.5)", "#ERR (NUM!)"},
      {"PERCENTILE({1,2,3,4,5,6}, 0.48)", "3.4", 3.4000000000000004},  // 15 digits shown
      {"PERCENTILE(A1:A4, \"k\")", "#ERR (PERCENTILE k)"},
      {"PERCENTILE(A1)", "#ERR (PERCENTILE(array, k))"},
      // The share below x, between two numbers linearly, cut to 3 digits
      // (or the significance given); x outside the numbers is N/A.
      {"PERCENTRANK(A1:A4, 2)", "0.333", 0.333},
      {"PERCENTRANK(A1:A4, 4)", "1", 1},
      {"PERCENTRANK(A1:A4, 10)", "#ERR (N/A)"},
      {"PERCENTRANK(A1:A4, 2.5)", "0.5", 0.5},
      {"PERCENTRANK(A1:A4, 3.5)", "0.833", 0.833},  // cut, not rounded
      {"PERCENTRANK(A1:A4, 3.5, 1)", "0.8", 0.8},
      {"PERCENTRANK(A1:A4, 3.5, 5)", "0.83333", 0.83333},
      {"PERCENTRANK(A1:A4, 3.5, 0)", "#ERR (NUM!)"},
      {"PERCENTRANK({1,1,2}, 1)", "0", 0},
      {"PERCENTRANK(A1, 1)", "1", 1},
      {"PERCENTRANK(A1, 5)", "#ERR (N/A)"},
      {"INCIDENZA.PERCENTUALE(A1:A4, 0)", "#ERR (N/A)"},
      {"PERCENTRANK(B1:B3, 1)", "#ERR (NUM!)"},
      {"PERCENTRANK(A1:A4, \"x\")", "#ERR (PERCENTRANK x)"},
      {"PERCENTRANK(A1)", "#ERR (PERCENTRANK(array, x))"},
      {"TRIMMEAN(D1:D10, 0.2)", "63.75", 63.75},  // drops the smallest and the largest
      {"TRIMMEAN(D1:D10, 0.95)", "24", 24},       // 9 of 10 off: 4 from each end
      {"TRIMMEAN(D1:D10, 1)", "#ERR (NUM!)"},
      {"TRIMMEAN(D1:D10, -0.1)", "#ERR (NUM!)"},
      {"MEDIA.TRONCATA(D1:D10, 0.5)", "42", 42},
      {"TRIMMEAN(D1:D10, 0)", "102.3", 102.3},
      {"TRIMMEAN(B1:B3, 0.2)", "#ERR (NUM!)"},
      {"TRIMMEAN(D1:D10, \"p\")", "#ERR (TRIMMEAN percent)"},
      {"TRIMMEAN(D1)", "#ERR (TRIMMEAN(array, percent))"},
  });
}

TEST(FunctionsMath, PairedSeries) {
  run_math({
      {"CORREL(A1:A3, H1:H3)", "1", 1},
      {"CORRELAZIONE(A1:A3, I1:I3)", "#ERR (DIV/0!)"},  // no spread
      {"CORREL(A1, H1)", "#ERR (DIV/0!)"},              // one pair
      {"CORREL(A1:A3, H1:H2)", "#ERR (N/A)"},           // series of two sizes
      {"CORREL(A1)", "#ERR (CORREL(array1, array2))"},
      {"SLOPE(H1:H3, A1:A3)", "2", 2},
      {"PENDENZA(H1:H3, A1:A3)", "2", 2},
      {"SLOPE(H1)", "#ERR (SLOPE(known_y, known_x))"},
      {"INTERCEPT(H1:H3, A1:A3)", "0", 0},
      {"INTERCETTA(C1:C3, A1:A3)", "-0.166666666666667", -0.16666666666666652},
      {"INTERCEPT(H1:H3, I1:I3)", "#ERR (DIV/0!)"},  // the x do not spread
      {"INTERCEPT(H1)", "#ERR (INTERCEPT(known_y, known_x))"},
      {"RSQ(H1:H3, A1:A3)", "1", 1},
      {"RQ(H1:H3, I1:I3)", "#ERR (DIV/0!)"},
      {"RSQ(H1)", "#ERR (RSQ(known_y, known_x))"},
      {"FORECAST(4, H1:H3, A1:A3)", "8", 8},
      {"FORECAST.LINEAR(4, H1:H3, A1:A3)", "8", 8},
      {"PREVISIONE(0, H1:H3, A1:A3)", "0", 0},
      {"PREVISIONE.LINEARE(5, H1:H3, A1:A3)", "10", 10},
      {"_xlfn.FORECAST.LINEAR(4, H1:H3, A1:A3)", "8", 8},
      {"FORECAST(4, J1, K1:K3)", "#ERR (N/A)"},        // series of two sizes
      {"FORECAST(4, K1:K3, K1:K3)", "#ERR (DIV/0!)"},  // no pairs
      {"FORECAST(4, H1:H3, I1:I3)", "#ERR (DIV/0!)"},  // the x do not spread
      {"FORECAST(\"x\", H1:H3, A1:A3)", "#ERR (FORECAST x)"},
      {"FORECAST(N1, H1:H3, A1:A3)", "#ERR (DIV/0)"},
      {"FORECAST(1, 2)", "#ERR (FORECAST(x, known_y, known_x))"},
      {"SUMPRODUCT(A1:A3, L1:L2)", "#ERR (VALUE!)"},  // arrays of different sizes
      {"MATR.SOMMA.PRODOTTO(A1:A3)", "6", 6},
      {"SUMPRODUCT()", "0", 0},
      {"SUMPRODUCT(M1:M3, A1:A3)", "10", 10},   // the text cell counts as 0, in its place
      {"SUMPRODUCT((A1:A3>1)*A1:A3)", "5", 5},  // its arguments are arrays
      {"SUMPRODUCT(A1:A3, {1;2;3})", "14", 14},
      {"SUMPRODUCT(A1:A3, N1:N3)", "#ERR (DIV/0)"},
      {"CORREL(M1:M3, A1:A3)", "1", 1},  // the pair with a text is left out
      {"SUMPRODUCT(A1:A3, A1:A3, A1:A3)", "36", 36},
  });
}

// Many cells with the same aggregates over the same ranges, some reading
// formula cells: every one sees the final values.
TEST(FunctionsMath, SharedAggregatesSeeFinalValues) {
  workbook::XlsxWorkbook wb;
  wb.sheets.push_back(make_sheet("S", {{"A1", "1"}, {"A2", "=A1+1"}, {"A3", "=A2+1"}}));
  auto& cells = wb.sheets[0].cells;
  for (int i = 1; i <= 50; ++i) {
    cells["B" + std::to_string(i)].raw = "=SUM(A1:A3)+MEDIAN(A1:A3)";
    cells["C" + std::to_string(i)].raw = "=SUM(A1:A3, B1)";
  }
  evaluate_workbook_formulas(wb);
  for (int i = 1; i <= 50; ++i) {
    EXPECT_EQ(cells.at("B" + std::to_string(i)).display, "8");
    EXPECT_EQ(cells.at("C" + std::to_string(i)).display, "14");
  }
}

}  // namespace
}  // namespace tavro::calc
