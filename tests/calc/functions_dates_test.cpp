// Date functions: formula -> display. Dates are YYYY-MM-DD texts.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kCells = {
    {"A1", "2024-05-06"},
    {"A2", "Q3/2024"},
    {"A3", "45292"},  // a serial: 2024-01-01
    {"A4", "=1/0"},
};

TEST(DateFunctions, Today) {
  check_rows(kCells, {
                         {"TODAY()", "2026-10-31"},
                         {"OGGI()", "2026-10-31"},
                         {"TODAY(1, 2)", "2026-10-31"},
                         {"today(1/0)", "2026-10-31"},  // the argument text is never read
                     });
}

TEST(DateFunctions, MakeDate) {
  check_rows(kCells,
             {
                 {"DATE(2024, 2, 30)", "2024-03-01"},
                 {"DATE(2024, 13, 1)", "2025-01-01"},
                 {"DATE(2024, 1, 0)", "2023-12-31"},
                 {"DATE(2024, 0, 15)", "2023-12-15"},
                 {"DATE(5, 1, 1)", "0005-01-01"},
                 {"DATA(2024, 1, 366)", "2024-12-31"},
                 {"DATE(2024.5, 1.5, 1.5)", "2025-02-02"},  // halves away from zero
                 {"DATE(2024, -1, -0.5)", "2023-10-30"},    // November 2023, day -1
                 {"DATE(\"2024\", 1, 1)", "2024-01-01"},    // a text that reads as a number is one
                 {"DATE(\"y\", 1, 1)", "#ERR (DATE year)"},
                 {"DATE(2024, \"x\", 1)", "#ERR (DATE month)"},
                 {"DATE(2024, 1, \"x\")", "#ERR (DATE day)"},
                 {"DATE(1/0, \"x\", 1)", "#ERR (DIV/0)"},
                 {"DATE(A4, 1, 1)", "#ERR (DIV/0)"},  // the cell's error passes on
                 {"DATE(2024, 1)", "#ERR (DATE(year, month, day))"},
                 // The year saturates to 32 bits; a day beyond that year has no date text.
                 {"DATE(1e300, 1, 1)", "2147483647-01-01"},
                 {"DATE(1e300, 13, 1)", "#ERR (NUM!)"},
                 {"DATE(2024, 1, 1e300)", "#ERR (NUM!)"},
                 {"DATE(2147483647, 12, 31)", "2147483647-12-31"},
             });
}

TEST(DateFunctions, Parts) {
  check_rows(kCells,
             {
                 {"YEAR(A1)", "2024", 2024},
                 {"ANNO(A2)", "2024", 2024},  // through the piece rule
                 {"MONTH(A2)", "#ERR (VALUE!)"},
                 {"YEAR(DATE(2024, 5, 6))", "2024", 2024},
                 {"MESE(A1)", "5", 5},
                 {"MONTH(\"15/01/2024\")", "1", 1},
                 {"GIORNO(\"15/01/2024\")", "15", 15},
                 {"DAY(A1)", "6", 6},
                 {"DAY(A3)", "1", 1},
                 {"YEAR(45292.5)", "2024", 2024},
                 {"YEAR(\"FY 1899/2101/2050\")", "2050", 2050},  // the first piece in 1900..2100
                 {"YEAR(\"abc\")", "#ERR (VALUE!)"},
                 {"DAY(\"2024-01\")", "#ERR (VALUE!)"},
                 {"YEAR(A4)", "#ERR (DIV/0)"},  // the cell's error passes on
                 {"YEAR()", "#ERR (VALUE!)"},
             });
}

TEST(DateFunctions, MonthsLater) {
  check_rows(kCells, {
                         {"EDATE(\"2024-01-31\", 1)", "2024-02-29"},
                         {"EDATE(\"2024-01-31\", 13)", "2025-02-28"},
                         {"EDATE(\"2024-01-31\", -1)", "2023-12-31"},
                         {"DATA.MESE(A1, 1.5)", "2024-07-06"},
                         {"EDATE(A1, \"1\")", "2024-06-06"},
                         {"EDATE(A1, \"x\")", "#ERR (VALUE!)"},
                         {"EDATE(\"nope\", 1/0)", "#ERR (VALUE!)"},  // months is not evaluated
                         {"EDATE(A1, 1/0)", "#ERR (DIV/0)"},
                         {"EDATE(\"2024-02-30\", 0)", "2024-02-29"},
                         {"EDATE(A1)", "#ERR (EDATE(start_date, months))"},
                         {"EOMONTH(\"2023-02-10\", 0)", "2023-02-28"},
                         {"FINE.MESE(\"2000-02-10\", 0)", "2000-02-29"},
                         {"EOMONTH(\"1900-02-10\", 0)", "1900-02-28"},
                         {"EOMONTH(A1, -5)", "2023-12-31"},
                         {"EOMONTH(A3, 1)", "2024-02-29"},
                         {"EOMONTH(\"x\", 1)", "#ERR (VALUE!)"},
                         {"EOMONTH(A1)", "#ERR (EOMONTH(start_date, months))"},
                         {"EDATE(\"2147483647-12-01\", 1)", "#ERR (NUM!)"},
                     });
}

}  // namespace
}  // namespace tavro::calc
