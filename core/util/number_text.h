// Numbers as text, independent of the C locale and free of undefined
// behaviour for every input.
//
// Parsing is strict (no white space, no hex, the whole text must be the
// number). Formatting gives the shortest digits that read back to the same
// double, laid out without an exponent; conversions from double saturate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavro {

// format_fixed computes at most this many decimals exactly (every double is
// exact within 1074); further requested decimals are zeros, up to
// kMaxFixedDecimalsOut in all.
inline constexpr int kMaxFixedExactDecimals = 1074;
inline constexpr int kMaxFixedDecimalsOut = 4096;

// [+-] then digits with an optional '.', or ".digits", then an optional
// exponent [eE][+-]digits; or inf / infinity / nan in any case. Too large
// magnitudes give infinity, too small ones zero.
std::optional<double> parse_f64(std::string_view text);
std::optional<int64_t> parse_i64(std::string_view text);
// Unsigned forms take an optional '+' but never '-'.
std::optional<uint64_t> parse_u64(std::string_view text);
std::optional<uint32_t> parse_u32(std::string_view text);

// 1.0 -> "1", 1e21 -> "1000000000000000000000", 1.5e-7 -> "0.00000015",
// -0.0 -> "-0", "NaN", "inf", "-inf".
std::string format_f64(double x);
// At most `digits` significant digits (1 to 17): the shortest form that
// reads back where it has no more, else the exact binary value rounded,
// ties to even; laid out as format_f64 lays them out:
// format_significant(0.1 + 0.2, 15) -> "0.3", (1.0 / 3, 15) ->
// "0.333333333333333", (12345678901234567, 15) -> "12345678901234600".
std::string format_significant(double x, int digits);

// Exactly `decimals` digits after the point (none when decimals <= 0),
// rounded from the exact binary value, ties to even.
std::string format_fixed(double x, int decimals);

// 10^n as the nearest double (0 or infinity beyond the doubles' range).
double power_of_ten(int n);

// Halves round away from zero.
double round_half_away(double x);
// Rounds to `decimals` places (negative: to tens, hundreds...). Non-finite
// values and values already too coarse for the scale are returned unchanged.
double round_to(double x, int decimals);

// Truncate toward zero; NaN gives 0, out-of-range values the nearest bound.
int64_t saturating_i64(double x);
// a + b, or the largest value where the sum would wrap.
inline uint64_t saturating_add(uint64_t a, uint64_t b) {
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}
uint64_t saturating_u64(double x);
int32_t saturating_i32(double x);
uint32_t saturating_u32(double x);

}  // namespace tavro
