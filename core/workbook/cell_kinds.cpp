// What a cell's raw text stands for: a typed text, a truth value, or what a
// literal reads as; and the raw text that keeps a text a text.
#include "core/workbook/model.h"

#include <array>
#include <cmath>

#include "core/util/number_text.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"

namespace tavro::workbook {

namespace {

// The error codes of spreadsheet programs, which a literal of that text
// stands for.
constexpr std::array<std::string_view, 7> kErrorCodes = {"#NULL!", "#DIV/0!", "#VALUE!", "#REF!",
                                                         "#NAME?", "#NUM!",   "#N/A"};

// A literal read as a number: blanks, thousands separators and the currency
// signs "$" and "€" are passed over, a trailing "%" divides by a hundred.
bool reads_as_number(std::string_view trimmed) {
  if (trimmed.empty()) return false;
  if (parse_f64(trimmed)) return true;
  std::string lit;
  lit.reserve(trimmed.size());
  for (size_t i = 0; i < trimmed.size(); ++i) {
    const char c = trimmed[i];
    if (c == '$' || c == ',' || c == ' ') continue;
    if (c == '\xE2' && trimmed.substr(i, 3) == "\u20AC") {
      i += 2;
      continue;
    }
    lit.push_back(c);
  }
  if (lit.ends_with('%')) lit.pop_back();
  return !lit.empty() && parse_f64(lit).has_value();
}

}  // namespace

std::optional<bool> raw_truth_value(std::string_view raw) {
  // Most texts are told apart by their first byte: a truth word starts with
  // its letter or with white space.
  if (raw.size() < 4) return std::nullopt;
  const auto first = static_cast<unsigned char>(raw.front());
  if (first < 0x80 && first != 'T' && first != 't' && first != 'F' && first != 'f' &&
      first != ' ' && (first < '\t' || first > '\r')) {
    return std::nullopt;
  }
  // Without white space at either end the text is its own trimmed form.
  const auto last = static_cast<unsigned char>(raw.back());
  const bool bare = first > ' ' && first < 0x80 && last > ' ' && last < 0x80;
  if (bare && raw.size() > 5) return std::nullopt;
  const std::string_view t = bare ? raw : trim_white_space(raw);
  if (equals_ascii_nocase(t, "TRUE")) return true;
  if (equals_ascii_nocase(t, "FALSE")) return false;
  return std::nullopt;
}

bool text_needs_mark(std::string_view text) {
  if (text.empty()) return false;
  // Most texts start with a letter, which starts no number but the words
  // for infinity and not-a-number.
  const char first = text.front();
  if ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')) {
    if (raw_truth_value(text)) return true;
    const char lower = static_cast<char>(first | 0x20);
    return (lower == 'i' || lower == 'n') && reads_as_number(trim_white_space(text));
  }
  if (raw_is_typed_text(text)) return true;
  const std::string_view t = trim_white_space(text);
  if (t.starts_with('=') || raw_truth_value(t)) return true;
  if (t.starts_with('#')) {
    for (auto code : kErrorCodes) {
      if (equals_ascii_nocase(t, code)) return true;
    }
  }
  return reads_as_number(t);
}

std::string raw_of_text(std::string_view text) {
  if (!text_needs_mark(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 1);
  out += kTypedTextMark;
  out += text;
  return out;
}

// --- Dates -----------------------------------------------------------------------------

namespace {

constexpr int64_t kSerialOfUnixEpoch = 25569;  // 1970-01-01
constexpr int64_t kMillisPerDay = 86'400'000;

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

int64_t days_in_month(int64_t y, int64_t m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

// Exactly `n` digits at `pos`.
std::optional<int64_t> digits(std::string_view text, size_t& pos, size_t n) {
  if (pos + n > text.size()) return std::nullopt;
  int64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = text[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  pos += n;
  return v;
}

void append_padded(std::string& out, int64_t v, int width) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) < width) out.append(static_cast<size_t>(width) - s.size(), '0');
  out += s;
}

}  // namespace

std::optional<double> iso_date_time_to_serial(std::string_view text) {
  text = trim_white_space(text);
  size_t pos = 0;
  const auto y = digits(text, pos, 4);
  if (!y || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto m = digits(text, pos, 2);
  if (!m || pos >= text.size() || text[pos++] != '-') return std::nullopt;
  const auto d = digits(text, pos, 2);
  if (!d || *y < 1 || *m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) {
    return std::nullopt;
  }
  int64_t millis = 0;
  if (pos < text.size() && (text[pos] == 'T' || text[pos] == ' ')) {
    ++pos;
    const auto h = digits(text, pos, 2);
    if (!h || pos >= text.size() || text[pos++] != ':') return std::nullopt;
    const auto mi = digits(text, pos, 2);
    if (!mi) return std::nullopt;
    int64_t s = 0, frac = 0;
    if (pos < text.size() && text[pos] == ':') {
      ++pos;
      const auto sec = digits(text, pos, 2);
      if (!sec) return std::nullopt;
      s = *sec;
      if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
        ++pos;
        int64_t scale = 100;
        const size_t start = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
          frac += (text[pos] - '0') * scale;
          scale /= 10;
          ++pos;
        }
        if (pos == start) return std::nullopt;
      }
    }
    if (*h > 24 || *mi > 59 || s > 60 || (*h == 24 && (*mi || s || frac))) return std::nullopt;
    millis = ((*h * 60 + *mi) * 60 + s) * 1000 + frac;
    // A zone: the clock time stands as written.
    if (pos < text.size() && text[pos] == 'Z') {
      ++pos;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
      ++pos;
      if (!digits(text, pos, 2)) return std::nullopt;
      if (pos < text.size() && text[pos] == ':') ++pos;
      if (!digits(text, pos, 2)) return std::nullopt;
    }
  }
  if (pos != text.size()) return std::nullopt;
  const int64_t serial_day = days_from_civil(*y, *m, *d) + kSerialOfUnixEpoch;
  return static_cast<double>(serial_day) + static_cast<double>(millis) / kMillisPerDay;
}

std::optional<std::string> serial_to_iso_date_time(double serial, bool with_time) {
  // Years 1 to 9999 in serials.
  constexpr double kFirst = -693593, kLast = 2958466;
  if (!(serial >= kFirst && serial < kLast)) return std::nullopt;
  int64_t day = static_cast<int64_t>(std::floor(serial));
  int64_t millis =
      static_cast<int64_t>(std::llround((serial - static_cast<double>(day)) * kMillisPerDay));
  if (millis >= kMillisPerDay) {
    ++day;
    millis -= kMillisPerDay;
  }
  int64_t y = 0, m = 0, d = 0;
  civil_from_days(day - kSerialOfUnixEpoch, y, m, d);
  if (y < 1 || y > 9999) return std::nullopt;
  std::string out;
  append_padded(out, y, 4);
  out += '-';
  append_padded(out, m, 2);
  out += '-';
  append_padded(out, d, 2);
  if (with_time) {
    out += 'T';
    append_padded(out, millis / 3'600'000, 2);
    out += ':';
    append_padded(out, millis / 60'000 % 60, 2);
    out += ':';
    append_padded(out, millis / 1000 % 60, 2);
    if (millis % 1000) {
      out += '.';
      append_padded(out, millis % 1000, 3);
    }
  }
  return out;
}

}  // namespace tavro::workbook
