// Display texts of numbers: the same in every locale ("," groups thousands,
// "." is the decimal point, "€" the only currency sign, dates and times as
// YYYY-MM-DD and HH:MM:SS).
#include "core/calc/calc.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/calc/engine.h"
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

std::string grouped_whole(double rounded) {
  if (std::fabs(rounded) < kTwo63) return format_thousands(saturating_i64(rounded));
  std::string digits = format_f64(std::fabs(rounded));
  return (rounded < 0 ? "-" : "") + group_digits(digits);
}

// Serials that name a day from 1899-12-30 to 9999-12-31.
constexpr double kLastSerial = 2958466;
constexpr int64_t kSerialOfDayZero = 25569;

std::string two_digits(int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); }

// A serial as "YYYY-MM-DD", "HH:MM:SS" or both, to the nearest second; none
// for a serial before the first day or after the last.
std::optional<std::string> serial_text(double x, bool date, bool time) {
  if (!(x >= 0 && x < kLastSerial)) return std::nullopt;
  auto day = static_cast<int64_t>(std::floor(x));
  auto seconds = static_cast<int64_t>(std::llround((x - static_cast<double>(day)) * 86400));
  if (seconds >= 86400) {
    ++day;
    seconds -= 86400;
  }
  std::string out;
  if (date) {
    const Ymd ymd = days_to_ymd(day - kSerialOfDayZero);
    std::string year = std::to_string(ymd.year);
    if (year.size() < 4) year.insert(0, 4 - year.size(), '0');
    out = year + "-" + two_digits(ymd.month) + "-" + two_digits(ymd.day);
  }
  if (time) {
    if (!out.empty()) out += ' ';
    out += two_digits(seconds / 3600) + ":" + two_digits(seconds / 60 % 60) + ":" +
           two_digits(seconds % 60);
  }
  return out;
}

}  // namespace

bool is_date_format(std::string_view f) { return f == "date" || f == "datetime" || f == "time"; }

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
  if (f == "date" || f == "time" || f == "datetime") {
    if (auto t = serial_text(x, f != "time", f != "date")) return std::move(*t);
  }
  return format_general(x);
}

namespace {

// A number's digits rounded to the general form's 15, as "-d.ddde+XX",
// with the place of its 'e' and the power of ten of its first digit.
struct Scientific {
  char buf[64];
  size_t size = 0, e_at = 0;
  int exponent = 0;
  std::string_view text() const { return {buf, size}; }
};

void round_to_general(double x, Scientific& s) {
  const auto done = std::to_chars(s.buf, s.buf + sizeof s.buf, x, std::chars_format::scientific,
                                  kGeneralDigits - 1);
  s.size = static_cast<size_t>(done.ptr - s.buf);
  s.e_at = s.text().find('e');
  const char* p = s.buf + s.e_at + 1;
  const bool negative = *p == '-';
  if (*p == '+' || *p == '-') ++p;
  int exponent = 0;
  std::from_chars(p, s.buf + s.size, exponent);
  s.exponent = negative ? -exponent : exponent;
}

}  // namespace

namespace detail {

size_t general_plain(double x, char* out) {
  if (x == 0) {  // -0 too
    out[0] = '0';
    return 1;
  }
  // A whole number of 15 digits or fewer is its digits, written the quick way.
  if (std::fabs(x) < 1e15 && x == std::trunc(x)) {
    return static_cast<size_t>(
        std::to_chars(out, out + kGeneralPlainChars, static_cast<int64_t>(x)).ptr - out);
  }
  if (!std::isfinite(x)) return 0;
  // The digits rounded to 15, and the power of ten of the first. Where the
  // shortest form that reads back has 15 digits or fewer, these are its
  // digits and trailing zeros (the rounding to 15 lands on it), so one
  // conversion serves both: a recalculation writes every result this way.
  Scientific rounded;
  round_to_general(x, rounded);
  const std::string_view sci = rounded.text();
  const size_t e_at = rounded.e_at;
  const int exponent = rounded.exponent;
  // Too many places for the plain form.
  if (exponent <= -kGeneralExponent || exponent >= kGeneralExponent) return 0;
  // "-d.dddd": the digits apart from the sign and the point.
  const bool negative = sci[0] == '-';
  char digits[kGeneralDigits];
  int n = 0;
  for (size_t i = negative ? 1 : 0; i < e_at; ++i) {
    if (sci[i] != '.') digits[n++] = sci[i];
  }
  const int point = exponent + 1;  // digits before the decimal point
  // Zeros past the point say nothing.
  while (n > std::max(point, 1) && digits[n - 1] == '0') --n;
  char* o = out;
  if (negative) *o++ = '-';
  if (point <= 0) {
    *o++ = '0';
    *o++ = '.';
    for (int k = 0; k < -point; ++k) *o++ = '0';
    for (int k = 0; k < n; ++k) *o++ = digits[k];
  } else if (point >= n) {
    for (int k = 0; k < n; ++k) *o++ = digits[k];
    for (int k = n; k < point; ++k) *o++ = '0';
  } else {
    for (int k = 0; k < point; ++k) *o++ = digits[k];
    *o++ = '.';
    for (int k = point; k < n; ++k) *o++ = digits[k];
  }
  return static_cast<size_t>(o - out);
}

}  // namespace detail

// At most 15 significant digits, as spreadsheets show a number in the
// general format: what a double holds beyond them is the rounding of its
// binary form, not the number the user sees (0.1 + 0.2 shows 0.3).
std::string format_general(double x) {
  char plain[detail::kGeneralPlainChars];
  if (const size_t n = detail::general_plain(x, plain)) return std::string(plain, n);
  if (!std::isfinite(x)) return format_significant(x, kGeneralDigits);
  // Mantissa and exponent, as spreadsheets write 1E+20 and -1.5E-300.
  Scientific rounded;
  round_to_general(x, rounded);
  const std::string_view sci = rounded.text();
  const size_t e_at = rounded.e_at;
  const int exponent = rounded.exponent;
  std::string mantissa(sci.substr(0, e_at));
  if (mantissa.find('.') != std::string::npos) {
    while (mantissa.back() == '0') mantissa.pop_back();
    if (mantissa.back() == '.') mantissa.pop_back();
  }
  std::string power = std::to_string(exponent < 0 ? -exponent : exponent);
  if (power.size() < 2) power.insert(0, "0");
  return mantissa + (exponent < 0 ? "E-" : "E+") + power;
}

}  // namespace tavro::calc
