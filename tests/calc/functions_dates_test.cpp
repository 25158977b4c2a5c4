// Date functions: formula -> display and the serial the cell holds. Dates
// are serial numbers (days since 1899-12-30); a formula that gives one shows
// it as YYYY-MM-DD in a cell without a format of its own.
#include <gtest/gtest.h>

#include "calc/function_table_util.h"

namespace tavro::calc {
namespace {

using testing::check_rows;
using testing::Row;

const std::vector<testing::CellSpec> kDatesCells = {
    {"A1", "2024-05-06"},                   // a text that names a date
    {"A2", "Q3/2024"},    {"A3", "45292"},  // a serial: 2024-01-01
    {"A4", "=1/0"},       {"A5", "=DATE(2024,1,31)"},
};

TEST(DateFunctions, Today) {
  check_rows(kDatesCells, {
                              {"TODAY()", "2026-10-31", 46326},
                              {"OGGI()", "2026-10-31", 46326},
                              {"TODAY()-TODAY()", "0", 0},
                              {"TODAY(1)", "#ERR (Too many arguments: TODAY())"},
                          });
}

TEST(DateFunctions, MakeDate) {
  check_rows(kDatesCells,
             {
                 {"DATE(2024, 1, 31)", "2024-01-31", 45322},
                 {"DATE(2024, 2, 30)", "2024-03-01", 45352},
                 {"DATE(2024, 13, 1)", "2025-01-01", 45658},
                 {"DATE(2024, 1, 0)", "2023-12-31", 45291},
                 {"DATE(2024, 0, 15)", "2023-12-15", 45275},
                 {"DATE(2024, -1, 1)", "2023-11-01", 45231},
                 {"DATA(2024, 1, 366)", "2024-12-31"},
                 // Counts are truncated, as spreadsheets take them.
                 {"DATE(2024.9, 1.9, 31.7)", "2024-01-31", 45322},
                 {"DATE(2024, -1, -0.5)", "2023-10-31"},
                 // Years before 1900 count from 1900; outside 0..9999 none.
                 {"DATE(5, 1, 1)", "1905-01-01", 1828},
                 {"DATE(105, 1, 1)", "2005-01-01", 38353},
                 {"DATE(1900, 1, 1)", "1900-01-01", 2},
                 {"DATE(-1, 1, 1)", "#ERR (NUM!)"},
                 {"DATE(10000, 1, 1)", "#ERR (NUM!)"},
                 {"DATE(9999, 12, 31)", "9999-12-31", 2958465},
                 {"DATE(9999, 13, 1)", "#ERR (NUM!)"},
                 {"DATE(1900, 1, -5)", "#ERR (NUM!)"},
                 {"DATE(1e300, 1, 1)", "#ERR (NUM!)"},
                 {"DATE(2024, 1, 1e300)", "#ERR (NUM!)"},
                 {"DATE(\"2024\", 1, 1)", "2024-01-01"},  // a text that reads as a number is one
                 {"DATE(\"y\", 1, 1)", "#ERR (DATE year)"},
                 {"DATE(2024, \"x\", 1)", "#ERR (DATE month)"},
                 {"DATE(2024, 1, \"x\")", "#ERR (DATE day)"},
                 {"DATE(1/0, \"x\", 1)", "#ERR (DIV/0)"},
                 {"DATE(A4, 1, 1)", "#ERR (DIV/0)"},  // the cell's error passes on
                 {"DATE(2024, 1)", "#ERR (DATE(year, month, day))"},
                 // A date is a number: arithmetic and comparisons work on it.
                 {"DATE(2024, 1, 31) + 1", "2024-02-01", 45323},
                 {"A5 + 30", "2024-03-01", 45352},
                 {"A5 - DATE(2023, 12, 31)", "31", 31},
                 {"EDATE(A5, 1) - A5", "29", 29},
                 {"SUM(DATE(2024, 1, 1), DATE(2024, 1, 2))", "90585", 90585},
                 {"DATE(2024, 3, 1) > A5", "TRUE"},
                 {"A5 = 45322", "TRUE"},
                 {"DATE(2024, 1, 31) + 0.75", "2024-01-31 18:00:00", 45322.75},
                 {"-A5", "-45322", -45322},
                 {"A5 * 2", "90644", 90644},
             });
}

TEST(DateFunctions, Parts) {
  check_rows(kDatesCells,
             {
                 {"YEAR(A1)", "2024", 2024},  // a date written as a text
                 {"ANNO(A2)", "2024", 2024},  // the year of a text that names no date
                 {"MONTH(A2)", "#ERR (VALUE!)"},
                 {"YEAR(DATE(2024, 5, 6))", "2024", 2024},
                 {"MESE(A1)", "5", 5},
                 {"MONTH(\"2024-05-06T10:00:00\")", "5", 5},
                 {"MONTH(\"15/01/2024\")", "1", 1},
                 {"GIORNO(\"15/01/2024\")", "15", 15},
                 {"DAY(A1)", "6", 6},
                 {"DAY(A3)", "1", 1},
                 {"DAY(A5)", "31", 31},
                 {"YEAR(45292.5)", "2024", 2024},
                 {"DAY(45292.99)", "1", 1},  // the time of day is no day
                 {"YEAR(0)", "1899", 1899},
                 {"DAY(1)", "31", 31},
                 {"YEAR(-1)", "#ERR (NUM!)"},
                 {"YEAR(2958466)", "#ERR (NUM!)"},
                 {"YEAR(\"FY 1899/2101/2050\")", "2050", 2050},  // the first piece in 1900..2100
                 {"YEAR(\"abc\")", "#ERR (VALUE!)"},
                 {"DAY(\"2024-01\")", "#ERR (VALUE!)"},
                 {"DAY(\"2024-02-30\")", "#ERR (VALUE!)"},  // no such day
                 {"YEAR(A4)", "#ERR (DIV/0)"},              // the cell's error passes on
                 {"YEAR()", "#ERR (YEAR(serial_number))"},
                 {"YEAR(A1, A3)", "#ERR (Too many arguments: YEAR(serial_number))"},
             });
}

TEST(DateFunctions, MonthsLater) {
  check_rows(kDatesCells, {
                              {"EDATE(\"2024-01-31\", 1)", "2024-02-29", 45351},
                              {"EDATE(A5, 1)", "2024-02-29", 45351},
                              {"EDATE(\"2024-01-31\", 13)", "2025-02-28"},
                              {"EDATE(\"2024-01-31\", -1)", "2023-12-31"},
                              {"EDATE(\"2024-03-31\", -1)", "2024-02-29"},
                              {"DATA.MESE(A1, 1.9)", "2024-06-06"},  // months truncated
                              {"EDATE(A1, -1.9)", "2024-04-06"},
                              {"EDATE(A1, \"1\")", "2024-06-06"},
                              {"EDATE(A1, \"x\")", "#ERR (VALUE!)"},
                              {"EDATE(\"nope\", 1/0)", "#ERR (VALUE!)"},  // months is not evaluated
                              {"EDATE(A1, 1/0)", "#ERR (DIV/0)"},
                              {"EDATE(45292.7, 0)", "2024-01-01", 45292},
                              {"EDATE(-1, 1)", "#ERR (NUM!)"},
                              {"EDATE(A1)", "#ERR (EDATE(start_date, months))"},
                              {"EOMONTH(\"2023-02-10\", 0)", "2023-02-28"},
                              {"FINE.MESE(\"2000-02-10\", 0)", "2000-02-29"},
                              {"EOMONTH(\"1900-02-10\", 0)", "1900-02-28"},
                              {"EOMONTH(A1, -5)", "2023-12-31"},
                              {"EOMONTH(A3, 1)", "2024-02-29"},
                              {"EOMONTH(A5, 12)", "2025-01-31"},
                              {"EOMONTH(\"x\", 1)", "#ERR (VALUE!)"},
                              {"EOMONTH(A1)", "#ERR (EOMONTH(start_date, months))"},
                              {"EDATE(\"9999-12-01\", 1)", "#ERR (NUM!)"},
                          });
}

}  // namespace
}  // namespace tavro::calc
