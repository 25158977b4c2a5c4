// Display texts of numbers: the same in every locale ("," groups thousands,
// "." is the decimal point, "€" the only currency sign).
#include <cmath>

#include "core/calc/calc.h"
#include "core/util/number_text.h"

namespace tavro::calc {

namespace {

bool is_whole(double x) { return std::fabs(x - std::trunc(x)) < 1e-9; }

// Digits grouped by three from the right; `digits` holds no sign.
std::string group_digits(std::string_view digits) {
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Whole values beyond the 64-bit range keep all their digits instead of
// saturating.
constexpr double kTwo63 = 9223372036854775808.0;

std::string whole_text(double rounded) {
  if (std::fabs(rounded) < kTwo63) return std::to_string(saturating_i64(rounded));
  return format_f64(rounded);
}

std::string grouped_whole(double rounded) {
  if (std::fabs(rounded) < kTwo63) return format_thousands(saturating_i64(rounded));
  std::string digits = format_f64(std::fabs(rounded));
  return (rounded < 0 ? "-" : "") + group_digits(digits);
}

}  // namespace

std::string format_thousands(int64_t n) {
  const uint64_t magnitude = n < 0 ? 0 - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out = group_digits(std::to_string(magnitude));
  return n < 0 ? "-" + out : out;
}

std::string format_cell_value(double x, std::optional<std::string_view> format) {
  const std::string_view f = format ? *format : std::string_view();
  if (f == "number") {
    if (is_whole(x)) return grouped_whole(round_half_away(x));
    return format_fixed(x, 2);
  }
  if (f == "percent") return format_fixed(x * 100, 1) + "%";
  if (f == "currency") {
    const std::string sign = x < 0 ? "-" : "";
    const double a = std::fabs(x);
    double whole = std::trunc(a);
    double cents = std::isnan(a) ? 0 : round_half_away((a - whole) * 100);
    if (!(cents >= 0)) cents = 0;
    if (cents > 99) cents = 99;
    if (std::isnan(whole)) whole = 0;
    std::string c = std::to_string(static_cast<int>(cents));
    if (c.size() < 2) c.insert(0, "0");
    const std::string w = std::isinf(whole) ? format_thousands(INT64_MAX) : grouped_whole(whole);
    return sign + "\u20AC" + w + "." + c;
  }
  if (is_whole(x)) return whole_text(round_half_away(x));
  return format_f64(x);
}

}  // namespace tavro::calc
