// Date functions. Each row names a function, its English and Italian names,
// how many arguments it takes, the text it answers with when given fewer,
// and the implementation.
//
// Dates are serial numbers, days from 1899-12-30 with the time of day as the
// fraction, as in every spreadsheet: the functions that make a date return
// its serial (shown as a date by a cell without a format of its own), and
// those that read one take a serial or a text that names a date. Counts are
// truncated toward zero, as spreadsheets take them.
#include "core/calc/engine.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

// The fixed "today" of the library: the clock is never read.
constexpr int32_t kTodayYear = 2026;
constexpr uint32_t kTodayMonth = 10, kTodayDay = 31;
// The serial of 1970-01-01, the day numbers' day 0.
constexpr int64_t kSerialOfDayZero = 25569;

int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool is_leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

uint32_t days_in_month(int64_t year, uint32_t month) {
  switch (month) {
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    case 2: return is_leap(year) ? 29 : 28;
    default: return 31;
  }
}

// The year and month `added` months after (year, month).
void add_months(int64_t year, int64_t month, int64_t added, int64_t& y, uint32_t& m) {
  const int64_t t = year * 12 + (month - 1) + added;
  y = floor_div(t, 12);
  m = static_cast<uint32_t>(t - y * 12) + 1;
}

Value num_error() { return Value::err(ErrorCode::kNum, "NUM!"); }

// The serial of a day, or NUM! outside the days a date may name.
Value serial_of_day(int64_t days) {
  const int64_t serial = days + kSerialOfDayZero;
  if (serial < 0 || static_cast<double>(serial) > kLastDateSerial) return num_error();
  return Value::serial(static_cast<double>(serial));
}

Ymd ymd_of_serial_day(int64_t serial_day) { return days_to_ymd(serial_day - kSerialOfDayZero); }

Value fn_today(Evaluator&, const Node&) {
  return serial_of_day(ymd_to_days(kTodayYear, kTodayMonth, kTodayDay));
}

// Years before 1900 count from 1900 (DATE(105, 1, 1) is 2005-01-01), as
// spreadsheets read them; months and days past their ends roll over.
Value fn_date(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kTextErrors[] = {"DATE year", "DATE month", "DATE day"};
  double parts[3];
  for (size_t i = 0; i < 3; ++i) {
    Value v = number_arg(ev, call, i, kTextErrors[i]);
    if (!v.is_number()) return v;
    parts[i] = std::trunc(v.number);
    if (!(std::fabs(parts[i]) < 1e9)) return num_error();
  }
  int64_t year = static_cast<int64_t>(parts[0]);
  if (year < 0 || year > 9999) return num_error();
  if (year < 1900) year += 1900;
  int64_t y = 0;
  uint32_t m = 1;
  add_months(year, static_cast<int64_t>(parts[1]), 0, y, m);
  if (y < 0 || y > 9999) return num_error();
  // The day counts on from the first of the month.
  return serial_of_day(ymd_to_days(static_cast<int32_t>(y), m, 1) + static_cast<int64_t>(parts[2]) -
                       1);
}

// A piece that is an optional sign and digits, as a number.
std::optional<int64_t> whole_number(std::string_view s) {
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    const bool negative = s[0] == '-';
    s.remove_prefix(1);
    if (s.empty() || s[0] == '+' || s[0] == '-') return std::nullopt;
    auto v = whole_number(s);
    if (!v) return std::nullopt;
    return negative ? -*v : *v;
  }
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// A year written among other pieces, as in Q3/2024.
std::optional<int64_t> year_piece(std::string_view t) {
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '-' || t[i] == '/') {
      auto v = whole_number(trim_white_space(t.substr(start, i - start)));
      if (v && *v >= 1900 && *v <= 2100) return v;
      start = i + 1;
    }
  }
  return std::nullopt;
}

enum class Part : uint8_t { kYear, kMonth, kDay };

template <Part P>
Value fn_part(Evaluator& ev, const Node& call) {
  int64_t day = 0;
  Value stop;
  if (!date_arg(ev, call, 0, day, stop)) {
    // A text that names no date may still name its year (Q3/2024).
    if (P == Part::kYear && stop.code == ErrorCode::kValue) {
      Value t = text_arg(ev, call, 0);
      if (t.kind == ValueKind::kText) {
        if (auto y = year_piece(t.text)) return Value::num(static_cast<double>(*y));
      }
    }
    return stop;
  }
  const Ymd d = ymd_of_serial_day(day);
  switch (P) {
    case Part::kYear: return Value::num(d.year);
    case Part::kMonth: return Value::num(d.month);
    case Part::kDay: return Value::num(d.day);
  }
  return stop;
}

// The date `months` months after the start, on the start's day or the
// month's last (EOMONTH), the day clipped to the month's length.
template <bool kEndOfMonth>
Value fn_months_later(Evaluator& ev, const Node& call) {
  int64_t day = 0;
  Value stop;
  if (!date_arg(ev, call, 0, day, stop)) return stop;
  Value v = number_arg(ev, call, 1, "VALUE!");
  if (!v.is_number()) return v;
  const double months = std::trunc(v.number);
  if (!(std::fabs(months) < 1e6)) return num_error();
  const Ymd start = ymd_of_serial_day(day);
  int64_t y = 0;
  uint32_t m = 1;
  add_months(start.year, start.month, static_cast<int64_t>(months), y, m);
  if (y < 0 || y > 9999) return num_error();
  const uint32_t last = days_in_month(y, m);
  return serial_of_day(
      ymd_to_days(static_cast<int32_t>(y), m, kEndOfMonth ? last : std::min(start.day, last)));
}

constexpr std::string_view kTodayNames[] = {"TODAY", "OGGI"};
constexpr std::string_view kDate[] = {"DATE", "DATA"};
constexpr std::string_view kYear[] = {"YEAR", "ANNO"};
constexpr std::string_view kMonth[] = {"MONTH", "MESE"};
constexpr std::string_view kDay[] = {"DAY", "GIORNO"};
constexpr std::string_view kEdate[] = {"EDATE", "DATA.MESE"};
constexpr std::string_view kEomonth[] = {"EOMONTH", "FINE.MESE"};

constexpr Lift kEach = Lift::kElementwise;

const FunctionSpec kFunctions[] = {
    // Dates.
    {"TODAY", names(kTodayNames), "", 0, "", fn_today},
    {"DATE", names(kDate), "year, month, day", 3, "DATE(year, month, day)", fn_date, kEach},
    {"YEAR", names(kYear), "serial_number", 1, "YEAR(serial_number)", fn_part<Part::kYear>, kEach},
    {"MONTH", names(kMonth), "serial_number", 1, "MONTH(serial_number)", fn_part<Part::kMonth>,
     kEach},
    {"DAY", names(kDay), "serial_number", 1, "DAY(serial_number)", fn_part<Part::kDay>, kEach},
    {"EDATE", names(kEdate), "start_date, months", 2, "EDATE(start_date, months)",
     fn_months_later<false>, kEach},
    {"EOMONTH", names(kEomonth), "start_date, months", 2, "EOMONTH(start_date, months)",
     fn_months_later<true>, kEach},
};

}  // namespace

std::span<const FunctionSpec> dates_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
