#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <string>

#include "core/util/number_text.h"

namespace tavro::text_number_test {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kMax = std::numeric_limits<double>::max();
constexpr double kTiny = std::numeric_limits<double>::denorm_min();

// Same value, same sign of zero; any NaN equals any NaN.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(ParseF64, AcceptsTheStrictGrammar) {
  struct Case {
    std::string text;
    double value;
  } const cases[] = {
      {"1", 1},
      {"+1", 1},
      {"-1", -1},
      {"0", 0},
      {"-0", -0.0},
      {".5", 0.5},
      {"5.", 5},
      {"-.5", -0.5},
      {"1.e5", 1e5},
      {"1e5", 1e5},
      {"1E5", 1e5},
      {"1e+5", 1e5},
      {"1e-5", 1e-5},
      {"1.5e3", 1500},
      {"000001", 1},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", kMax},
      {"2.2250738585072014e-308", std::numeric_limits<double>::min()},
      {"4.9e-324", kTiny},
      {"0e99999999999", 0},
      // out of range saturates instead of failing
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1.7976931348623159e308", kInf},
      {"1e99999999999999999999", kInf},
      {"0.000000000000000000001e330", kInf},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"2e-324", 0},
      {"1e-99999999999999999999", 0},
      {"123456e-330", 0},
      // special values, any case, with sign
      {"inf", kInf},
      {"-inf", -kInf},
      {"+Infinity", kInf},
      {"INF", kInf},
      {"iNfInItY", kInf},
      {"NaN", kNaN},
      {"nan", kNaN},
      {"-nan", kNaN},
  };
  for (const auto& c : cases) {
    const auto v = parse_f64(c.text);
    ASSERT_TRUE(v.has_value()) << c.text;
    EXPECT_TRUE(same(*v, c.value)) << c.text << " -> " << *v;
  }
}

TEST(ParseF64, RejectsAnythingElse) {
  const char* const cases[] = {
      "",          ".",    "e5",    "1e",    "1e+",   "1e-",      "+",     "-",
      " 1",        "1 ",   "\t1",   "0x10",  "0x1p3", "1_0",      "1,5",   "1..2",
      "1.2.3",     "--1",  "+-1",   ".e5",   "e",     "E1",       "in",    "infin",
      "infinityx", "nana", "+nan+", "1e5.0", "1f",    "\xD9\xA1", "1e5e5", "0b1",
  };
  for (const char* text : cases) EXPECT_FALSE(parse_f64(text).has_value()) << text;
  EXPECT_FALSE(parse_f64(std::string_view("1\0", 2)).has_value());
}

TEST(ParseInteger, SignedAndUnsignedBounds) {
  struct Case {
    std::string text;
    std::optional<int64_t> i64;
    std::optional<uint64_t> u64;
    std::optional<uint32_t> u32;
  } const cases[] = {
      {"0", 0, 0u, 0u},
      {"+5", 5, 5u, 5u},
      {"-5", -5, std::nullopt, std::nullopt},
      {"-0", 0, std::nullopt, std::nullopt},
      {"00012", 12, 12u, 12u},
      {"4294967295", 4294967295, 4294967295u, 4294967295u},
      {"4294967296", 4294967296, 4294967296u, std::nullopt},
      {"9223372036854775807", INT64_MAX, 9223372036854775807u, std::nullopt},
      {"-9223372036854775808", INT64_MIN, std::nullopt, std::nullopt},
      {"9223372036854775808", std::nullopt, 9223372036854775808u, std::nullopt},
      {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
      {"18446744073709551615", std::nullopt, UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
      {"99999999999999999999999999", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"+", std::nullopt, std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt, std::nullopt},
      {"+-1", std::nullopt, std::nullopt, std::nullopt},
      {"-+1", std::nullopt, std::nullopt, std::nullopt},
      {"++1", std::nullopt, std::nullopt, std::nullopt},
      {" 1", std::nullopt, std::nullopt, std::nullopt},
      {"1 ", std::nullopt, std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt, std::nullopt},
      {"1e3", std::nullopt, std::nullopt, std::nullopt},
      {"0x1", std::nullopt, std::nullopt, std::nullopt},
      {"1_000", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_i64(c.text), c.i64) << c.text;
    EXPECT_EQ(parse_u64(c.text), c.u64) << c.text;
    EXPECT_EQ(parse_u32(c.text), c.u32) << c.text;
  }
}

TEST(FormatF64, ShortestDigitsWithoutExponent) {
  struct Case {
    double value;
    std::string text;
  } const cases[] = {
      {1.0, "1"},
      {0.0, "0"},
      {-0.0, "-0"},
      {0.1, "0.1"},
      {-1.5, "-1.5"},
      {100.0, "100"},
      {123.456, "123.456"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e15, "1000000000000000"},
      {1e21, "1000000000000000000000"},
      {9007199254740993.0, "9007199254740992"},
      {1.5e-7, "0.00000015"},
      {1e-7, "0.0000001"},
      {123456.789e3, "123456789"},
      {kNaN, "NaN"},
      {-kNaN, "NaN"},
      {kInf, "inf"},
      {-kInf, "-inf"},
      {kTiny, "0." + std::string(323, '0') + "5"},
      {kMax, "17976931348623157" + std::string(292, '0')},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

TEST(FormatF64, ReadsBackToTheSameDouble) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    const double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    const std::string text = format_f64(x);
    const auto back = parse_f64(text);
    ASSERT_TRUE(back.has_value()) << text;
    ASSERT_TRUE(same(*back, x)) << text;
  }
}

TEST(FormatSignificant, RoundedToTheDigitsAskedFor) {
  struct Case {
    double value;
    int digits;
    std::string text;
  } const cases[] = {
      {0.1 + 0.2, 15, "0.3"},
      {1.0 / 3, 15, "0.333333333333333"},
      {-2.0 / 3, 15, "-0.666666666666667"},
      {12345678901234567.0, 15, "12345678901234600"},
      {123456789012345.0, 15, "123456789012345"},  // 15 digits: as they are
      {1234567890123456.0, 15, "1234567890123460"},
      {9.9999999999999999e22, 15, "100000000000000000000000"},
      {0.99999999999999989, 15, "1"},  // rounds up into the next decade
      {3.4000000000000004, 15, "3.4"},
      {1e-3 / 3, 15, "0.000333333333333333"},
      {kTiny, 15, "0." + std::string(323, '0') + "5"},
      {0.1, 17, "0.1"},  // the shortest form where it has no more digits
      {0.15, 1, "0.1"},  // from the exact value, 0.1499999...
      {0.25, 1, "0.2"},  // a true tie goes to the even digit
      {kInf, 15, "inf"},
      {-0.0, 15, "-0"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_significant(c.value, c.digits), c.text) << c.text;
}

// The shortest form is taken where it is no longer than the digits asked
// for: it must be what the rounding of the exact value gives.
TEST(FormatSignificant, AgreesWithTheExactRounding) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bit patterns, and short decimals whose shortest form is short.
    const double x = i % 2 ? std::bit_cast<double>(rng())
                           : static_cast<double>(rng() % 2000001) / std::pow(10.0, rng() % 12);
    if (!std::isfinite(x) || x == 0) continue;
    for (int digits : {6, 15}) {
      char buf[64];
      std::snprintf(buf, sizeof buf, "%.*e", digits - 1, x);
      const auto got = parse_f64(format_significant(x, digits));
      ASSERT_TRUE(got.has_value()) << buf;
      ASSERT_TRUE(same(*got, std::strtod(buf, nullptr))) << buf << " " << digits;
    }
  }
}

TEST(FormatFixed, ExactValueRoundedTiesToEven) {
  struct Case {
    double value;
    int decimals;
    std::string text;
  } const cases[] = {
      {0.5, 0, "0"},
      {1.5, 0, "2"},
      {2.5, 0, "2"},
      {-2.5, 0, "-2"},
      {0.125, 2, "0.12"},
      {0.375, 2, "0.38"},
      {0.35, 1, "0.3"},    // 0.35 is stored as 0.34999...
      {1.005, 2, "1.00"},  // and 1.005 as 1.00499...
      {3.14159, 3, "3.142"},
      {1.0, 3, "1.000"},
      {-0.0, 2, "-0.00"},
      {-0.001, 1, "-0.0"},
      {1e21, 2, "1000000000000000000000.00"},
      {0.1, 20, "0.10000000000000000555"},
      {1.0, -3, "1"},
      {kNaN, 2, "NaN"},
      {kInf, 2, "inf"},
      {-kInf, 0, "-inf"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_fixed(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

TEST(FormatFixed, ManyDecimalsStayExactAndBounded) {
  // The smallest double needs 1074 decimals; later digits are zeros.
  const std::string tiny = format_fixed(kTiny, 1100);
  ASSERT_EQ(tiny.size(), 2u + 1100u);
  EXPECT_EQ(tiny.substr(0, 2 + 323), "0." + std::string(323, '0'));
  EXPECT_EQ(tiny.substr(2 + 323, 5), "49406");
  EXPECT_EQ(tiny[2 + 1073], '5');
  EXPECT_EQ(tiny.substr(2 + 1074), std::string(1100 - 1074, '0'));

  EXPECT_EQ(format_fixed(1.0, 1 << 30).size(), 2u + kMaxFixedDecimalsOut);
  EXPECT_EQ(format_fixed(-kMax, 2).size(), 1u + 309u + 3u);
}

TEST(Rounding, HalfAwayFromZero) {
  struct Case {
    double value;
    double rounded;
  } const cases[] = {
      {0.5, 1},
      {-0.5, -1},
      {1.5, 2},
      {2.5, 3},
      {-2.5, -3},
      {0.49999999999999994, 0},                  // floor(x + 0.5) would give 1
      {4503599627370497.0, 4503599627370497.0},  // adding 0.5 would round up
      {-0.2, -0.0},
      {kInf, kInf},
      {-kInf, -kInf},
      {kNaN, kNaN},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(round_half_away(c.value), c.rounded)) << c.value;
}

TEST(Rounding, ToDecimalPlaces) {
  struct Case {
    double value;
    int decimals;
    double rounded;
  } const cases[] = {
      {2.5, 0, 3},
      {1.25, 1, 1.3},
      {-1.25, 1, -1.3},
      {0.1 + 0.2, 10, 0.3},
      {1.005, 2, 1.0},  // 1.005 * 100 is 100.49999999999999
      {1234.5, -2, 1200},
      {1250, -2, 1300},
      {-1250, -2, -1300},
      {1e300, 10, 1e300},  // scaling would overflow
      {9007199254740993.0, 3, 9007199254740993.0},
      {1.5, 400, 1.5},
      {123.0, -400, 0},
      {-123.0, -400, -0.0},
      {kTiny, 2, 0},
      {kMax, -308, kMax},  // rounding up would overflow
      {kMax, -300, 1.79769313e308},
      {kNaN, 2, kNaN},
      {kInf, 2, kInf},
      {-kInf, -2, -kInf},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same(round_to(c.value, c.decimals), c.rounded))
        << c.value << " @" << c.decimals << " -> " << round_to(c.value, c.decimals);
  }
}

TEST(SaturatingCasts, TruncateAndClamp) {
  struct Case {
    double value;
    int64_t i64;
    uint64_t u64;
    int32_t i32;
    uint32_t u32;
  } const cases[] = {
      {0.0, 0, 0, 0, 0},
      {1.9, 1, 1, 1, 1},
      {-1.9, -1, 0, -1, 0},
      {-0.5, 0, 0, 0, 0},
      {kNaN, 0, 0, 0, 0},
      {kInf, INT64_MAX, UINT64_MAX, INT32_MAX, UINT32_MAX},
      {-kInf, INT64_MIN, 0, INT32_MIN, 0},
      {2147483647.9, 2147483647, 2147483647, INT32_MAX, 2147483647},
      {2147483648.0, 2147483648, 2147483648u, INT32_MAX, 2147483648u},
      {-2147483648.9, -2147483648, 0, INT32_MIN, 0},
      {-2147483649.0, -2147483649, 0, INT32_MIN, 0},
      {4294967295.5, 4294967295, 4294967295u, INT32_MAX, UINT32_MAX},
      {4294967296.0, 4294967296, 4294967296u, INT32_MAX, UINT32_MAX},
      {9223372036854774784.0, 9223372036854774784, 9223372036854774784u, INT32_MAX, UINT32_MAX},
      {9223372036854775808.0, INT64_MAX, 9223372036854775808u, INT32_MAX, UINT32_MAX},
      {-9223372036854775808.0, INT64_MIN, 0, INT32_MIN, 0},
      {-1e300, INT64_MIN, 0, INT32_MIN, 0},
      {18446744073709549568.0, INT64_MAX, 18446744073709549568u, INT32_MAX, UINT32_MAX},
      {18446744073709551616.0, INT64_MAX, UINT64_MAX, INT32_MAX, UINT32_MAX},
      {1e300, INT64_MAX, UINT64_MAX, INT32_MAX, UINT32_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(saturating_i64(c.value), c.i64) << c.value;
    EXPECT_EQ(saturating_u64(c.value), c.u64) << c.value;
    EXPECT_EQ(saturating_i32(c.value), c.i32) << c.value;
    EXPECT_EQ(saturating_u32(c.value), c.u32) << c.value;
  }
}

}  // namespace tavro::text_number_test
