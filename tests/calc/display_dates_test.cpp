// Display texts and dates.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/calc/calc.h"

namespace tavro::calc {
namespace {

TEST(Display, FormatsNumbers) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    std::optional<std::string> format;
    std::string text;
  } cases[] = {
      {1234, "number", "1,234"},
      {1234.5, "number", "1234.50"},
      {-0.125, "number", "-0.12"},
      {5, "number", "5"},
      {1234567.891, "number", "1234567.89"},
      {2.0000000001, "number", "2"},
      {2.9999999999, "number", "3.00"},
      {-0.001, "number", "-0.00"},
      {0.375, "number", "0.38"},
      {1.005, "number", "1.00"},
      {0.125, "percent", "12.5%"},
      {1, "percent", "100.0%"},
      {-0.0125, "percent", "-1.2%"},
      {nan, "percent", "NaN%"},
      {1234.5, "currency", "\u20AC1,234.50"},
      {-0.07, "currency", "-\u20AC0.07"},
      {0, "currency", "\u20AC0.00"},
      {1.999, "currency", "\u20AC1.99"},
      {1000000, "currency", "\u20AC1,000,000.00"},
      {-0.0, "currency", "\u20AC0.00"},
      {nan, "currency", "\u20AC0.00"},
      {42, std::nullopt, "42"},
      {-0.0, std::nullopt, "0"},
      // The general form: 15 significant digits at most, an exponent only
      // where the plain form would run 15 places or more from the point.
      {0.1 + 0.2, std::nullopt, "0.3"},
      {1.0 / 3, std::nullopt, "0.333333333333333"},
      {-2.0 / 3, std::nullopt, "-0.666666666666667"},
      {100.0 / 7, std::nullopt, "14.2857142857143"},
      {123456789.123456789, std::nullopt, "123456789.123457"},
      {12345678901234567.0, std::nullopt, "1.23456789012346E+16"},
      {999999999999999.0, std::nullopt, "999999999999999"},
      {-1e-300, std::nullopt, "-1E-300"},
      {1.5e-15, std::nullopt, "1.5E-15"},
      {1.5e-14, std::nullopt, "0.000000000000015"},
      {2.0000000001, std::nullopt, "2.0000000001"},
      {1e-10, std::nullopt, "0.0000000001"},
      {1e-7, std::nullopt, "0.0000001"},
      {1e21, std::nullopt, "1E+21"},
      // The longest plain forms, and a rounding that carries into a new digit.
      {-1.23456789012345e-14, std::nullopt, "-0.0000000000000123456789012345"},
      {-123456789012345.6, std::nullopt, "-123456789012346"},
      {99999999999999.99, std::nullopt, "100000000000000"},
      {-0.9999999999999999, std::nullopt, "-1"},
      {0.000999999999999999, std::nullopt, "0.000999999999999999"},
      {1.5e300, std::nullopt, "1.5E+300"},
      {inf, std::nullopt, "inf"},
      {nan, std::nullopt, "NaN"},
      {0.5, "Percent", "0.5"},
      // Serials under a date or time format; outside the calendar's range
      // they keep the general form.
      {45322, "date", "2024-01-31"},
      {45322.75, "date", "2024-01-31"},
      {0, "date", "1899-12-30"},
      {60, "date", "1900-02-28"},
      {2958465, "date", "9999-12-31"},
      {2958466, "date", "2958466"},
      {-1, "date", "-1"},
      {nan, "date", "NaN"},
      {0.6041666666666666, "time", "14:30:00"},
      {45322.99999999, "time", "00:00:00"},
      {45322.5, "datetime", "2024-01-31 12:00:00"},
      {45322.99999999, "datetime", "2024-02-01 00:00:00"},
      {45322, "Date", "45322"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_cell_value(c.x, c.format), c.text) << c.x << " " << c.format.value_or("-");
  }
  EXPECT_EQ(format_thousands(0), "0");
  EXPECT_EQ(format_thousands(999), "999");
  EXPECT_EQ(format_thousands(-1234567), "-1,234,567");
  EXPECT_EQ(format_thousands(std::numeric_limits<int64_t>::min()), "-9,223,372,036,854,775,808");
}

TEST(Dates, DayNumbers) {
  EXPECT_EQ(days_to_ymd(0), (Ymd{1970, 1, 1}));
  EXPECT_EQ(days_to_ymd(-1), (Ymd{1969, 12, 31}));
  EXPECT_EQ(days_to_ymd(-719468), (Ymd{0, 3, 1}));
  EXPECT_EQ(days_to_ymd(-25569), (Ymd{1899, 12, 30}));
  EXPECT_EQ(ymd_to_days(2000, 3, 1), 11017);
  EXPECT_EQ(ymd_to_days(2023, 2, 31), ymd_to_days(2023, 3, 3));
  EXPECT_EQ(ymd_to_days(2024, 1, 0), ymd_to_days(2023, 12, 31));
}

TEST(Dates, ParsesTexts) {
  struct Case {
    std::string text;
    std::optional<Ymd> date;
  } cases[] = {
      {"45292", Ymd{2024, 1, 1}},
      {"45292.5", Ymd{2024, 1, 2}},
      {"1001", Ymd{1902, 9, 27}},
      {"1000.4", Ymd{1902, 9, 26}},
      {"1000", std::nullopt},
      {"200000", std::nullopt},
      {"2024", Ymd{1905, 7, 16}},
      {"2024-01-15", Ymd{2024, 1, 15}},
      {"2024/1/15", Ymd{2024, 1, 15}},
      {" 2024 - 01 / 15 ", Ymd{2024, 1, 15}},
      {"\"2024-01-15\"", Ymd{2024, 1, 15}},
      {"15/01/2024", Ymd{2024, 1, 15}},
      {"15-1-2024", Ymd{2024, 1, 15}},
      {"12/05/2024", Ymd{2024, 5, 12}},
      {"01/31/2024", std::nullopt},
      {"2024-02-30", Ymd{2024, 2, 30}},
      {"2024-13-01", std::nullopt},
      {"2024-00-10", std::nullopt},
      {"2024-01-32", std::nullopt},
      {"1899-12-31", std::nullopt},
      {"15/01/24", std::nullopt},
      {"2024-01", std::nullopt},
      {"\" 45292\"", std::nullopt},
      {"-45000", std::nullopt},
      {"2024-01-15T10:00", std::nullopt},
      {"  \"\" ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_ymd_string(c.text), c.date) << c.text;
}

}  // namespace
}  // namespace tavro::calc
