// Proleptic Gregorian dates, day numbers from 1970-01-01 and the serial
// window accepted as date input.
#include "core/calc/calc.h"

#include <cmath>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc {

// Converts between day numbers and calendar dates, and reads typed dates. Both conversions count
// years from 1 March, so a leap day falls last in its year, and work in 400-year eras of 146097
// days. The parser strips blanks and quotes, tries the text as a serial number, then as three
// pieces split at '-' or '/'.
Ymd days_to_ymd(int64_t days) {
  const int64_t z = days + 719468;
  // Division truncates toward zero, so negative values are shifted first to round down: z = -1
  // gives era -1 and doe 146096, not a negative doe.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // From March, each five months last 153 days: doy 31 gives mp 1 and day 1, which is 1 April.
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  return Ymd{static_cast<int32_t>(year), static_cast<uint32_t>(month), static_cast<uint32_t>(day)};
}

int64_t ymd_to_days(int32_t year, uint32_t month, uint32_t day) {
  const int64_t y = static_cast<int64_t>(year) - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = month <= 2 ? static_cast<int64_t>(month) + 9 : static_cast<int64_t>(month) - 3;
  const int64_t doy = (153 * mp + 2) / 5 + static_cast<int64_t>(day) - 1;
  const int64_t doe = 365 * yoe + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

namespace {

std::optional<int64_t> read_piece(std::string_view s, bool allow_minus) {
  s = trim_white_space(s);
  if (s.empty()) return std::nullopt;
  if (s[0] == '-' && !allow_minus) return std::nullopt;
  if (allow_minus) {
    auto v = parse_i64(s);
    if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
    return v;
  }
  auto v = parse_u64(s);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<int64_t>(*v);
}

}  // namespace

std::optional<Ymd> parse_ymd_string(std::string_view text) {
  std::string_view t = trim_white_space(text);
  while (!t.empty() && t.front() == '"') t.remove_prefix(1);
  while (!t.empty() && t.back() == '"') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  // A bare number in this range is a serial, not a year: "2024" becomes 1905-07-16. Serial 25569
  // is day 0, 1970-01-01.
  if (auto x = parse_f64(t); x && *x > 1000 && *x < 200000) {
    return days_to_ymd(static_cast<int64_t>(round_half_away(*x)) - 25569);
  }
  std::vector<std::string_view> pieces;
  size_t start = 0;
  // Runs one past the end so that the last piece is stored too.
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i == t.size() || t[i] == '-' || t[i] == '/') {
      pieces.push_back(t.substr(start, i - start));
      start = i + 1;
    }
  }
  if (pieces.size() != 3) return std::nullopt;
  auto a = read_piece(pieces[0], true), b = read_piece(pieces[1], false),
       c = read_piece(pieces[2], true);
  if (!a || !b || !c) return std::nullopt;
  if (*a >= 1900 && *b >= 1 && *b <= 12 && *c >= 1 && *c <= 31) {
    return Ymd{static_cast<int32_t>(*a), static_cast<uint32_t>(*b), static_cast<uint32_t>(*c)};
  }
  // Day first: "15/3/2024" is 15 March. The month is always the middle piece, so "3/15/2024" gives
  // none.
  if (*c >= 1900 && *b >= 1 && *b <= 12 && *a >= 1 && *a <= 31) {
    return Ymd{static_cast<int32_t>(*c), static_cast<uint32_t>(*b), static_cast<uint32_t>(*a)};
  }
  return std::nullopt;
}

}  // namespace tavro::calc
