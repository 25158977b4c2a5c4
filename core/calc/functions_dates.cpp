// Date functions. Each row names a function, its English and Italian names,
// how many arguments it needs and the text it answers with when given fewer,
// and the implementation.
//
// Dates travel between formulas as YYYY-MM-DD text; the functions that read
// one accept every form parse_ymd_string reads.
#include "core/calc/engine.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string>

#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

// The fixed "today" of the library: the clock is never read.
constexpr std::string_view kToday = "2026-10-31";
// A date whose year leaves the 32-bit range has no date text.
constexpr std::string_view kDateRangeError = "NUM!";

constexpr int64_t kMinYear = std::numeric_limits<int32_t>::min();
constexpr int64_t kMaxYear = std::numeric_limits<int32_t>::max();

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

// The year zero-padded to four places (a minus sign takes one of them), then
// two-digit month and day.
std::string date_text(int64_t year, uint32_t month, uint32_t day) {
  std::string y = std::to_string(year < 0 ? -year : year);
  const size_t width = year < 0 ? 3 : 4;
  if (y.size() < width) y.insert(0, width - y.size(), '0');
  if (year < 0) y.insert(0, 1, '-');
  char md[8];
  md[0] = '-';
  md[1] = static_cast<char>('0' + month / 10 % 10);
  md[2] = static_cast<char>('0' + month % 10);
  md[3] = '-';
  md[4] = static_cast<char>('0' + day / 10 % 10);
  md[5] = static_cast<char>('0' + day % 10);
  return y + std::string(md, 6);
}

// The year and month `added` months after (year, month); false when the
// year leaves the 32-bit range.
bool add_months(int64_t year, int64_t month, int64_t added, int64_t& y, uint32_t& m) {
  const int64_t t = year * 12 + (month - 1) + added;
  y = floor_div(t, 12);
  m = static_cast<uint32_t>(t - y * 12) + 1;
  return y >= kMinYear && y <= kMaxYear;
}

Value fn_today(Evaluator&, const Node&) { return Value::txt(std::string(kToday)); }

Value fn_date(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kTextErrors[] = {"DATE year", "DATE month", "DATE day"};
  double parts[3];
  for (size_t i = 0; i < 3; ++i) {
    Value v = number_arg(ev, call, i, kTextErrors[i]);
    if (!v.is_number()) return v;
    parts[i] = round_half_away(v.number);
  }
  int64_t y = 0;
  uint32_t m = 1;
  if (!add_months(saturating_i32(parts[0]), saturating_i32(parts[1]), 0, y, m)) {
    return Value::err(std::string(kDateRangeError));
  }
  // The day counts on linearly from the first of the month.
  const __int128 n = static_cast<__int128>(ymd_to_days(static_cast<int32_t>(y), m, 1)) +
                     saturating_i64(parts[2]) - 1;
  static const int64_t kMinDays = ymd_to_days(static_cast<int32_t>(kMinYear), 1, 1);
  static const int64_t kMaxDays = ymd_to_days(static_cast<int32_t>(kMaxYear), 12, 31);
  if (n < kMinDays || n > kMaxDays) return Value::err(std::string(kDateRangeError));
  const Ymd d = days_to_ymd(static_cast<int64_t>(n));
  return Value::txt(date_text(d.year, d.month, d.day));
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
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  if (auto d = parse_ymd_string(t.text)) {
    switch (P) {
      case Part::kYear: return Value::num(d->year);
      case Part::kMonth: return Value::num(d->month);
      case Part::kDay: return Value::num(d->day);
    }
  }
  if (P == Part::kYear) {
    if (auto y = year_piece(t.text)) return Value::num(static_cast<double>(*y));
  }
  return Value::err("VALUE!");
}

template <bool kEndOfMonth>
Value fn_months_later(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  auto start = parse_ymd_string(t.text);
  if (!start) return Value::err("VALUE!");
  Value v = number_arg(ev, call, 1, "VALUE!");
  if (!v.is_number()) return v;
  int64_t y = 0;
  uint32_t m = 1;
  if (!add_months(start->year, start->month, saturating_i32(round_half_away(v.number)), y, m)) {
    return Value::err(std::string(kDateRangeError));
  }
  const uint32_t last = days_in_month(y, m);
  return Value::txt(date_text(y, m, kEndOfMonth ? last : std::min(start->day, last)));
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
    {"TODAY", names(kTodayNames), 0, "", fn_today},
    {"DATE", names(kDate), 3, "DATE(year, month, day)", fn_date, kEach},
    {"YEAR", names(kYear), 0, "", fn_part<Part::kYear>, kEach},
    {"MONTH", names(kMonth), 0, "", fn_part<Part::kMonth>, kEach},
    {"DAY", names(kDay), 0, "", fn_part<Part::kDay>, kEach},
    {"EDATE", names(kEdate), 2, "EDATE(start_date, months)", fn_months_later<false>, kEach},
    {"EOMONTH", names(kEomonth), 2, "EOMONTH(start_date, months)", fn_months_later<true>, kEach},
};

}  // namespace

std::span<const FunctionSpec> dates_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
