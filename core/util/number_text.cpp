#include "core/util/number_text.h"
#include "core/util/ascii.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace tavro {
namespace {

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

template <class T>
std::optional<T> parse_integer(std::string_view text) {
  size_t digits_from = 0;
  if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
  } else if constexpr (std::is_signed_v<T>) {
    if (!text.empty() && text[0] == '-') digits_from = 1;
  }
  if (text.size() <= digits_from || !is_ascii_digit(text[digits_from])) return std::nullopt;
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value, 10);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

const char* non_finite_text(double x) {
  if (std::isnan(x)) return "NaN";
  return x < 0 ? "-inf" : "inf";
}

template <class T>
T saturating_cast(double x) {
  if (std::isnan(x)) return 0;
  // Both bounds are powers of two, hence exact as doubles.
  constexpr double kUpper = static_cast<double>(std::numeric_limits<T>::max() / 2 + 1) * 2.0;
  constexpr double kLower = static_cast<double>(std::numeric_limits<T>::min());
  if (x >= kUpper) return std::numeric_limits<T>::max();
  if (x <= kLower) return std::numeric_limits<T>::min();
  return static_cast<T>(x);
}

}  // namespace

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (equals_ignoring_ascii_case(body, "inf") || equals_ignoring_ascii_case(body, "infinity")) {
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (equals_ignoring_ascii_case(body, "nan")) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }

  // Check the grammar here; from_chars is laxer about exponents ("1e" reads
  // as 1) and does not take '+'.
  size_t i = 0;
  const size_t int_begin = i;
  while (i < body.size() && is_ascii_digit(body[i])) ++i;
  const std::string_view int_digits = body.substr(int_begin, i - int_begin);
  std::string_view frac_digits;
  if (i < body.size() && body[i] == '.') {
    const size_t frac_begin = ++i;
    while (i < body.size() && is_ascii_digit(body[i])) ++i;
    frac_digits = body.substr(frac_begin, i - frac_begin);
  }
  if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
  int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    if (i >= body.size() || !is_ascii_digit(body[i])) return std::nullopt;
    for (; i < body.size() && is_ascii_digit(body[i]); ++i) {
      exponent = std::min<int64_t>(exponent * 10 + (body[i] - '0'), int64_t{1} << 40);
    }
    if (exp_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [ptr, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // The decimal exponent of the leading nonzero digit tells overflow from underflow.
    int64_t leading = 0;
    const size_t nz = int_digits.find_first_not_of('0');
    if (nz != std::string_view::npos) {
      leading = static_cast<int64_t>(int_digits.size() - nz - 1);
    } else {
      leading = -static_cast<int64_t>(frac_digits.find_first_not_of('0') + 1);
    }
    value = exponent + leading >= 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::optional<int64_t> parse_i64(std::string_view text) { return parse_integer<int64_t>(text); }
std::optional<uint64_t> parse_u64(std::string_view text) { return parse_integer<uint64_t>(text); }
std::optional<uint32_t> parse_u32(std::string_view text) { return parse_integer<uint32_t>(text); }

namespace {

// The digits of |x| as to_chars writes them in scientific form (the
// shortest that read back, or rounded to `max_digits` significant digits
// where the shortest has more), laid out without an exponent; trailing zeros
// after the point dropped. The shortest form, when it is no longer, is what
// the rounding gives, and to_chars writes it several times faster.
std::string positional(double x, int max_digits) {
  char buf[64];
  auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  if (ec == std::errc() && max_digits > 0) {
    int count = 0;
    for (const char* q = buf; q < end && *q != 'e'; ++q) count += *q != '.';
    if (count > max_digits) {
      const auto rounded = std::to_chars(buf, buf + sizeof buf, std::fabs(x),
                                         std::chars_format::scientific, max_digits - 1);
      end = rounded.ptr;
      ec = rounded.ec;
    }
  }
  if (ec != std::errc()) return "NaN";  // cannot happen: 64 bytes hold these forms
  // buf is "d[.ddd]e[+-]XX": collect the digits and the exponent.
  std::string digits;
  const char* p = buf;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits.push_back(*p);
  }
  int exponent = 0;
  if (p < end) {
    ++p;
    const bool neg = *p == '-';
    if (*p == '+' || *p == '-') ++p;
    std::from_chars(p, end, exponent);
    if (neg) exponent = -exponent;
  }
  const int point = exponent + 1;  // digits before the decimal point
  // Zeros past the point say nothing (a fixed precision leaves some).
  while (static_cast<int>(digits.size()) > std::max(point, 1) && digits.back() == '0')
    digits.pop_back();
  const int n = static_cast<int>(digits.size());
  std::string out;
  if (std::signbit(x)) out.push_back('-');
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<size_t>(point));
  }
  return out;
}

}  // namespace

std::string format_f64(double x) {
  if (!std::isfinite(x)) return non_finite_text(x);
  return positional(x, 0);
}

std::string format_significant(double x, int digits) {
  if (!std::isfinite(x)) return non_finite_text(x);
  if (x == 0) return std::signbit(x) ? "-0" : "0";
  return positional(x, std::clamp(digits, 1, 17));
}

std::string format_fixed(double x, int decimals) {
  if (!std::isfinite(x)) return non_finite_text(x);
  decimals = std::clamp(decimals, 0, kMaxFixedDecimalsOut);
  const int exact = std::min(decimals, kMaxFixedExactDecimals);
  // Sign, 309 integer digits, point, decimals.
  char buf[1 + 309 + 1 + kMaxFixedExactDecimals + 8];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, exact);
  if (ec != std::errc()) return "NaN";  // cannot happen: the buffer fits every double
  std::string out(buf, end);
  out.append(static_cast<size_t>(decimals - exact), '0');
  return out;
}

double power_of_ten(int n) {
  // Powers of ten up to 1e22 are exact doubles, and a quotient of exact
  // doubles is correctly rounded.
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return kExact[n];
  if (n < 0 && n >= -22) return 1.0 / kExact[-n];
  // Further out, the nearest double read from its text: pow is not
  // correctly rounded in every C library (MinGW's gives 1e300 six units off).
  char text[16] = {'1', 'e'};
  char* end = std::to_chars(text + 2, text + sizeof text, n).ptr;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(text, end, value);
  if (ec == std::errc::result_out_of_range)
    return n > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  return value;
}

double round_half_away(double x) {
  // Done by hand: some C libraries' round() adds one half first, which turns
  // 0.49999999999999994 into 1. At 2^52 and above every double is whole.
  if (!std::isfinite(x) || std::fabs(x) >= 4503599627370496.0) return x;
  const double whole = static_cast<double>(static_cast<int64_t>(x));
  const double rest = x - whole;  // exact below 2^52
  double rounded = whole;
  if (rest >= 0.5)
    rounded += 1.0;
  else if (rest <= -0.5)
    rounded -= 1.0;
  return std::copysign(rounded, x);
}

double round_to(double x, int decimals) {
  if (!std::isfinite(x)) return x;
  // Doubles span about 10^-324..10^308; beyond that a scale changes nothing
  // or loses everything.
  if (decimals > 340) return x;
  if (decimals < -340) return std::copysign(0.0, x);
  if (decimals >= 0) {
    const double scale = power_of_ten(decimals);
    const double scaled = x * scale;
    // At 2^52 and above every double is already whole.
    if (!std::isfinite(scaled) || std::fabs(scaled) >= 4503599627370496.0) return x;
    return round_half_away(scaled) / scale;
  }
  const double scale = power_of_ten(-decimals);
  if (!std::isfinite(scale)) return std::copysign(0.0, x);
  const double rounded = round_half_away(x / scale) * scale;
  return std::isfinite(rounded) ? rounded : x;
}

int64_t saturating_i64(double x) { return saturating_cast<int64_t>(x); }
uint64_t saturating_u64(double x) { return saturating_cast<uint64_t>(x); }
int32_t saturating_i32(double x) { return saturating_cast<int32_t>(x); }
uint32_t saturating_u32(double x) { return saturating_cast<uint32_t>(x); }

}  // namespace tavro
