// Number format codes: their sections and tokens, the kind of format a code
// is, and a number shown under a code. The texts are the same in every
// locale: "," groups thousands, "." is the decimal point, month and day names
// are English; a currency or a literal the code writes is shown as written.
#include "core/calc/calc.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "core/util/number_text.h"

namespace tavro::calc {

namespace {

using Kind = FormatToken::Kind;

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool starts_with_nocase(std::string_view text, std::string_view word) {
  if (text.size() < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (lower(text[i]) != lower(word[i])) return false;
  }
  return true;
}

// The bytes of the UTF-8 character that starts at `i`.
size_t char_length(std::string_view text, size_t i) {
  size_t n = 1;
  while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80) ++n;
  return n;
}

constexpr std::string_view kColours[] = {"black",   "blue", "cyan",  "green",
                                         "magenta", "red",  "white", "yellow"};

bool is_colour(std::string_view tag) {
  for (auto c : kColours) {
    if (tag.size() == c.size() && starts_with_nocase(tag, c)) return true;
  }
  return starts_with_nocase(tag, "color") && tag.size() > 5 &&
         std::all_of(tag.begin() + 5, tag.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void add_literal(std::vector<FormatToken>& tokens, std::string_view text) {
  if (!tokens.empty() && tokens.back().kind == Kind::kLiteral) {
    tokens.back().text += text;
  } else {
    tokens.push_back({Kind::kLiteral, std::string(text), 0});
  }
}

// Reads one section; false for what this display cannot show.
bool read_section(std::string_view code, FormatSection& out) {
  auto& tokens = out.tokens;
  for (size_t i = 0; i < code.size();) {
    const char c = code[i];
    const char l = lower(c);
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      const size_t end = close == std::string_view::npos ? code.size() : close;
      add_literal(tokens, code.substr(i + 1, end - i - 1));
      i = end == code.size() ? end : end + 1;
    } else if (c == '\\' || c == '_' || c == '*') {
      if (i + 1 >= code.size()) {
        ++i;
        continue;
      }
      const size_t n = char_length(code, i + 1);
      if (c == '\\') add_literal(tokens, code.substr(i + 1, n));
      if (c == '_') tokens.push_back({Kind::kSpace, std::string(code.substr(i + 1, n)), 0});
      i += 1 + n;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view tag = code.substr(i + 1, close - i - 1);
      i = close + 1;
      if (tag.empty()) continue;
      if (tag.front() == '$') {
        // [$€-407] shows the sign; [$-409] only names a locale.
        const size_t dash = tag.find('-');
        const std::string_view sign =
            tag.substr(1, dash == std::string_view::npos ? dash : dash - 1);
        if (!sign.empty()) {
          add_literal(tokens, sign);
        } else if (dash != std::string_view::npos) {
          // A system date or time of the locale ([$-F800], [$-F400]) is the
          // locale's own.
          const std::string_view locale = tag.substr(dash + 1);
          if (starts_with_nocase(locale, "F800") || starts_with_nocase(locale, "F400"))
            return false;
          // Beyond four hex digits the tag also names a calendar or digits.
          const bool hex = std::all_of(locale.begin(), locale.end(), [](char h) {
            return (h >= '0' && h <= '9') || (lower(h) >= 'a' && lower(h) <= 'f');
          });
          if (hex && locale.size() > 4) return false;
        }
      } else if (tag.front() == '<' || tag.front() == '>' || tag.front() == '=') {
        size_t n = 1;
        if (tag.size() > 1 && (tag[1] == '=' || tag[1] == '>')) n = 2;
        const auto value = parse_f64(tag.substr(n));
        if (!value) return false;
        out.condition = FormatCondition{std::string(tag.substr(0, n)), *value};
      } else if (is_colour(tag)) {
        out.colour = std::string(tag);
      } else if (std::all_of(tag.begin(), tag.end(), [&](char t) { return lower(t) == 'h'; })) {
        tokens.push_back({Kind::kElapsedHours, {}, static_cast<int>(tag.size())});
      } else if (std::all_of(tag.begin(), tag.end(), [&](char t) { return lower(t) == 'm'; })) {
        tokens.push_back({Kind::kElapsedMinutes, {}, static_cast<int>(tag.size())});
      } else if (std::all_of(tag.begin(), tag.end(), [&](char t) { return lower(t) == 's'; })) {
        tokens.push_back({Kind::kElapsedSeconds, {}, static_cast<int>(tag.size())});
      } else {
        return false;  // other calendars, number systems and the like
      }
    } else if (starts_with_nocase(code.substr(i), "general")) {
      tokens.push_back({Kind::kGeneral, {}, 0});
      i += 7;
    } else if (starts_with_nocase(code.substr(i), "am/pm")) {
      tokens.push_back({Kind::kAmPm, std::string(code.substr(i, 5)), 2});
      i += 5;
    } else if (starts_with_nocase(code.substr(i), "a/p")) {
      tokens.push_back({Kind::kAmPm, std::string(code.substr(i, 3)), 1});
      i += 3;
    } else if (c == '0' || c == '#' || c == '?') {
      tokens.push_back({Kind::kDigit, std::string(1, c), 0});
      ++i;
    } else if (c == '.') {
      // After seconds it opens their fraction.
      if (!tokens.empty() &&
          (tokens.back().kind == Kind::kSecond || tokens.back().kind == Kind::kElapsedSeconds)) {
        size_t n = 0;
        while (i + 1 + n < code.size() && code[i + 1 + n] == '0') ++n;
        if (n > 0) {
          tokens.push_back({Kind::kSubsecond, {}, static_cast<int>(n)});
          i += 1 + n;
          continue;
        }
      }
      tokens.push_back({Kind::kDecimalPoint, {}, 0});
      ++i;
    } else if (c == ',') {
      tokens.push_back({Kind::kThousands, {}, 0});
      ++i;
    } else if (c == '%') {
      tokens.push_back({Kind::kPercent, {}, 0});
      ++i;
    } else if (l == 'e' && i + 1 < code.size() && (code[i + 1] == '+' || code[i + 1] == '-')) {
      tokens.push_back({Kind::kExponent, std::string(code.substr(i, 2)), 0});
      i += 2;
    } else if (c == '/' && !tokens.empty() &&
               (tokens.back().kind == Kind::kDigit || tokens.back().kind == Kind::kLiteral) &&
               i + 1 < code.size() &&
               (code[i + 1] == '?' || code[i + 1] == '#' ||
                (code[i + 1] >= '0' && code[i + 1] <= '9'))) {
      // A fraction: what follows is its denominator, digits or a fixed number.
      bool numerator = false;
      for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
        if (it->kind == Kind::kDigit) {
          numerator = true;
          break;
        }
        if (it->kind != Kind::kLiteral) break;
      }
      if (!numerator) {
        add_literal(tokens, "/");
        ++i;
        continue;
      }
      tokens.push_back({Kind::kFraction, {}, 0});
      ++i;
      if (code[i] >= '1' && code[i] <= '9') {
        size_t n = 0;
        while (i + n < code.size() && code[i + n] >= '0' && code[i + n] <= '9') ++n;
        tokens.back().text = std::string(code.substr(i, n));  // a fixed denominator
        i += n;
      }
    } else if (l == 'y' || l == 'd' || l == 'h' || l == 's' || l == 'm') {
      size_t n = 1;
      while (i + n < code.size() && lower(code[i + n]) == l) ++n;
      const int count = static_cast<int>(n);
      Kind kind = Kind::kYear;
      if (l == 'y') kind = Kind::kYear;
      if (l == 'd') kind = count >= 3 ? Kind::kWeekday : Kind::kDay;
      if (l == 'h') kind = Kind::kHour;
      if (l == 's') kind = Kind::kSecond;
      if (l == 'm') kind = Kind::kMonth;
      tokens.push_back({kind, {}, count});
      i += n;
    } else if (c == '@') {
      tokens.push_back({Kind::kText, {}, 0});
      ++i;
    } else if (l == 'b' || l == 'e' || l == 'g') {
      return false;  // eras and Buddhist years
    } else {
      const size_t n = char_length(code, i);
      add_literal(tokens, code.substr(i, n));
      i += n;
    }
  }
  // m and mm after an hour or before seconds are minutes.
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind != Kind::kMonth || tokens[k].count > 2) continue;
    bool minute = false;
    for (size_t b = k; b-- > 0;) {
      if (tokens[b].kind == Kind::kLiteral || tokens[b].kind == Kind::kSpace) continue;
      minute = tokens[b].kind == Kind::kHour || tokens[b].kind == Kind::kElapsedHours;
      break;
    }
    for (size_t a = k + 1; !minute && a < tokens.size(); ++a) {
      if (tokens[a].kind == Kind::kLiteral || tokens[a].kind == Kind::kSpace) continue;
      minute = tokens[a].kind == Kind::kSecond || tokens[a].kind == Kind::kElapsedSeconds;
      break;
    }
    if (minute) tokens[k].kind = Kind::kMinute;
  }
  for (const auto& t : tokens) {
    if (t.kind >= Kind::kYear && t.kind <= Kind::kElapsedSeconds) out.date = true;
  }
  if (out.date) {
    // Among dates a comma or a point is text.
    std::vector<FormatToken> merged;
    for (auto& t : tokens) {
      if (t.kind == Kind::kThousands || t.kind == Kind::kDecimalPoint) {
        add_literal(merged, t.kind == Kind::kThousands ? "," : ".");
      } else if (t.kind == Kind::kLiteral) {
        add_literal(merged, t.text);
      } else {
        merged.push_back(std::move(t));
      }
    }
    tokens = std::move(merged);
  }
  return true;
}

// The sections of a code split at ";" outside quotes, escapes and brackets.
std::vector<std::string_view> split_sections(std::string_view code) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const size_t close = code.find('"', i + 1);
      i = close == std::string_view::npos ? code.size() : close;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      const size_t close = code.find(']', i + 1);
      i = close == std::string_view::npos ? code.size() : close;
    } else if (c == ';') {
      out.push_back(code.substr(start, i - start));
      start = i + 1;
    }
  }
  out.push_back(code.substr(start));
  return out;
}

// --- Numbers ---------------------------------------------------------------------

// The decimal digits of |x| rounded half away from zero at `decimals`
// places, from the value's 15 significant digits (as spreadsheets show it):
// the integer digits (none for zero) and exactly `decimals` fraction digits.
struct Digits {
  std::string whole;
  std::string fraction;
};

Digits round_digits(double x, int decimals) {
  Digits out;
  x = std::fabs(x);
  if (!std::isfinite(x)) return out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.14e", x);  // d.dddddddddddddde±XX
  std::string mantissa;
  mantissa += buf[0];
  mantissa.append(buf + 2, 14);
  const int exponent = std::atoi(std::strchr(buf, 'e') + 1);
  // Digit k of `mantissa` stands for 10^(exponent - k).
  std::string digits;  // integer digits then `decimals` fraction digits
  const int first_place = std::max(exponent, 0);
  for (int place = first_place; place >= -decimals; --place) {
    const int k = exponent - place;
    digits += k >= 0 && k < static_cast<int>(mantissa.size()) ? mantissa[k] : '0';
  }
  // Round at the first place dropped.
  const int next = exponent + decimals + 1;
  if (next >= 0 && next < static_cast<int>(mantissa.size()) && mantissa[next] >= '5') {
    size_t i = digits.size();
    while (i > 0) {
      --i;
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
      if (i == 0) {
        digits.insert(digits.begin(), '1');
        break;
      }
    }
  } else if (next < 0 && decimals + exponent + 1 == 0 && mantissa[0] >= '5') {
    // Only the rounding digit itself remains: 0.5 at 0 decimals.
    digits.back() = '1';
  }
  const size_t whole_len = digits.size() - static_cast<size_t>(decimals);
  out.whole = digits.substr(0, whole_len);
  out.fraction = digits.substr(whole_len);
  const size_t nz = out.whole.find_first_not_of('0');
  out.whole = nz == std::string::npos ? std::string() : out.whole.substr(nz);
  return out;
}

std::string group(std::string_view digits) {
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// What a placeholder shows where the number has no digit of its own.
std::string_view empty_placeholder(char placeholder) {
  if (placeholder == '0') return "0";
  if (placeholder == '?') return " ";
  return "";
}

// The general form with what the section writes around it.
std::string general_of(double x) { return format_cell_value(x, std::nullopt); }

// Digits of `number` into the placeholders `slots` (right-aligned; the first
// placeholder takes every digit beyond them), each slot's text in order.
std::vector<std::string> fill_slots(std::string_view number, const std::vector<char>& slots,
                                    bool grouped) {
  std::vector<std::string> out(slots.size());
  if (slots.empty()) return out;
  // The digits padded as the placeholders ask, then grouped.
  std::string padded(number);
  size_t pos = padded.size();
  std::vector<size_t> taken(slots.size(), 0);
  for (size_t s = slots.size(); s-- > 0;) {
    if (pos > 0) {
      taken[s] = 1;
      --pos;
    }
  }
  if (pos > 0) taken[0] += pos;  // the leading digits
  size_t at = 0;
  for (size_t s = 0; s < slots.size(); ++s) {
    if (taken[s] == 0) {
      out[s] = empty_placeholder(slots[s]);
    } else {
      out[s] = padded.substr(at, taken[s]);
      at += taken[s];
    }
  }
  if (grouped) {
    // Group the digits shown (and the zeros of 0 placeholders) from the right.
    std::string shown;
    for (const auto& piece : out) shown += piece;
    std::string digits;
    for (char ch : shown) {
      if (ch >= '0' && ch <= '9') digits += ch;
    }
    const std::string grouped_digits = group(digits);
    // Put the grouped text back: leading spaces stay in front.
    std::string lead;
    for (char ch : shown) {
      if (ch == ' ')
        lead += ch;
      else
        break;
    }
    std::fill(out.begin(), out.end(), std::string());
    out[0] = lead + grouped_digits;
  }
  return out;
}

NumberParts analyse_number(const std::vector<FormatToken>& tokens) {
  NumberParts p;
  enum { kWhole, kFraction, kExponent, kNumerator, kDenominator } at = kWhole;
  // A fraction's numerator is the last run of digits before the slash; an
  // integer part before it is the run before that, apart by a literal.
  size_t slash = tokens.size();
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind == Kind::kFraction) slash = k;
  }
  size_t numerator_start = slash;
  if (slash < tokens.size()) {
    p.fraction_form = true;
    p.fixed_denominator = tokens[slash].text;
    size_t k = slash;
    while (k > 0 && tokens[k - 1].kind == Kind::kDigit) --k;
    numerator_start = k;
  }
  size_t last_digit = tokens.size();
  for (size_t k = 0; k < tokens.size(); ++k) {
    if (tokens[k].kind == Kind::kDigit) last_digit = k;
  }
  for (size_t k = 0; k < tokens.size(); ++k) {
    const FormatToken& t = tokens[k];
    if (p.fraction_form && k == numerator_start) at = kNumerator;
    switch (t.kind) {
      case Kind::kDigit: {
        const char ph = t.text[0];
        switch (at) {
          case kWhole: p.whole.push_back(ph); break;
          case kFraction: p.fraction.push_back(ph); break;
          case kExponent: p.exponent.push_back(ph); break;
          case kNumerator: p.numerator.push_back(ph); break;
          case kDenominator: p.denominator.push_back(ph); break;
        }
        break;
      }
      case Kind::kDecimalPoint:
        if (at == kWhole) {
          at = kFraction;
          p.point = true;
        }
        break;
      case Kind::kThousands: {
        // Between integer digits it groups; after the last digit it scales.
        bool digit_after = false;
        for (size_t a = k + 1; a < tokens.size(); ++a) {
          if (tokens[a].kind == Kind::kDigit) {
            digit_after = true;
            break;
          }
          if (tokens[a].kind == Kind::kDecimalPoint) break;
        }
        if (at == kWhole && digit_after && !p.whole.empty())
          p.grouped = true;
        else if (k > last_digit || !digit_after)
          ++p.scale_thousands;
        break;
      }
      case Kind::kPercent: ++p.percents; break;
      case Kind::kExponent:
        at = kExponent;
        p.exponent_sign = t.text;
        break;
      case Kind::kFraction: at = kDenominator; break;
      default: break;
    }
  }
  return p;
}

// The best fraction num/den of `rest` (0 <= rest < 1, or any value for an
// improper fraction) with a denominator up to `max_den`, by continued
// fractions.
std::pair<int64_t, int64_t> nearest_fraction(double rest, int64_t max_den) {
  int64_t best_num = static_cast<int64_t>(std::llround(rest)), best_den = 1;
  double best_error = std::fabs(rest - static_cast<double>(best_num));
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double f = rest;
  for (int iteration = 0; iteration < 64; ++iteration) {
    const double a = std::floor(f);
    const auto ai = static_cast<int64_t>(a);
    const int64_t h2 = ai * h1 + h0, k2 = ai * k1 + k0;
    if (k2 > max_den) {
      // The best semiconvergent within the bound.
      if (k1 > 0) {
        const int64_t t = (max_den - k0) / k1;
        const int64_t hs = t * h1 + h0, ks = t * k1 + k0;
        if (ks > 0) {
          const double error = std::fabs(rest - static_cast<double>(hs) / static_cast<double>(ks));
          if (error < best_error) {
            best_num = hs;
            best_den = ks;
          }
        }
      }
      break;
    }
    h0 = h1;
    h1 = h2;
    k0 = k1;
    k1 = k2;
    const double error = std::fabs(rest - static_cast<double>(h1) / static_cast<double>(k1));
    if (error < best_error) {
      best_error = error;
      best_num = h1;
      best_den = k1;
    }
    if (f - a < 1e-12) break;
    f = 1.0 / (f - a);
  }
  return {best_num, best_den};
}

// The section's tokens with the number in place; `minus` writes a minus
// before the first placeholder (a section of its own for negatives writes
// none).
std::optional<std::string> render_number(double x, const std::vector<FormatToken>& tokens,
                                         bool minus) {
  const NumberParts p = analyse_number(tokens);
  double v = std::fabs(x);
  for (int k = 0; k < p.percents; ++k) v *= 100;
  for (int k = 0; k < p.scale_thousands; ++k) v /= 1000;

  std::vector<std::string> whole_slots, numerator_slots;
  std::string fraction_text, exponent_head, exponent_digits, denominator_text;
  bool fraction_blank = false;  // a whole number under a fraction code
  bool shows_digit = true;
  if (p.exponent_sign.size() == 2) {
    const int whole_places = std::max<int>(1, static_cast<int>(p.whole.size()));
    const bool engineering =
        p.whole.size() > 1 && std::find(p.whole.begin(), p.whole.end(), '#') != p.whole.end();
    const int zeros = static_cast<int>(std::count(p.whole.begin(), p.whole.end(), '0'));
    auto exponent_of = [&](double value) {
      int e = value == 0 ? 0 : static_cast<int>(std::floor(std::log10(value)));
      if (engineering)
        return static_cast<int>(std::floor(static_cast<double>(e) / whole_places)) * whole_places;
      return e - std::max(zeros, 1) + 1;
    };
    int exponent = exponent_of(v);
    Digits d = round_digits(v == 0 ? 0 : v / std::pow(10.0, exponent),
                            static_cast<int>(p.fraction.size()));
    // Rounding may carry into one more digit: 9.99 as 1.00E+01.
    if (v != 0 && !engineering && d.whole.size() > static_cast<size_t>(std::max(zeros, 1))) {
      ++exponent;
      d = round_digits(v / std::pow(10.0, exponent), static_cast<int>(p.fraction.size()));
    }
    whole_slots = fill_slots(d.whole, p.whole, p.grouped);
    fraction_text = d.fraction;
    exponent_head = std::string(1, p.exponent_sign[0]);
    if (exponent < 0)
      exponent_head += '-';
    else if (p.exponent_sign[1] == '+')
      exponent_head += '+';
    exponent_digits = std::to_string(std::abs(exponent));
    const size_t want = std::max<size_t>(p.exponent.size(), 1);
    if (exponent_digits.size() < want)
      exponent_digits.insert(0, want - exponent_digits.size(), '0');
  } else if (p.fraction_form) {
    const bool has_whole = !p.whole.empty();
    double whole = has_whole ? std::floor(v) : 0;
    const double rest = v - whole;
    int64_t num = 0, den = 1;
    if (!p.fixed_denominator.empty()) {
      den = std::max<int64_t>(1, std::stoll(p.fixed_denominator));
      num = static_cast<int64_t>(std::llround(rest * static_cast<double>(den)));
    } else {
      const size_t places = std::clamp<size_t>(p.denominator.size(), 1, 7);
      int64_t max_den = 1;
      for (size_t k = 0; k < places; ++k) max_den *= 10;
      std::tie(num, den) = nearest_fraction(rest, max_den - 1);
    }
    if (has_whole && num >= den) {
      whole += static_cast<double>(num / den);
      num %= den;
    }
    fraction_blank = has_whole && num == 0;
    whole_slots = fill_slots(round_digits(whole, 0).whole, p.whole, p.grouped);
    numerator_slots = fill_slots(fraction_blank ? "" : std::to_string(num), p.numerator, false);
    denominator_text = p.fixed_denominator.empty() ? std::to_string(den) : p.fixed_denominator;
    // The denominator stands left in its placeholders.
    for (size_t k = denominator_text.size(); k < p.denominator.size(); ++k)
      denominator_text += std::string(empty_placeholder(p.denominator[k]));
    shows_digit = whole != 0 || num != 0;
  } else {
    const Digits d = round_digits(v, static_cast<int>(p.fraction.size()));
    whole_slots = fill_slots(d.whole, p.whole, p.grouped);
    // Fraction digits: trailing zeros shown by 0, left out by #, blank by ?.
    size_t keep = d.fraction.size();
    while (keep > 0 && d.fraction[keep - 1] == '0' && p.fraction[keep - 1] != '0') --keep;
    fraction_text = d.fraction.substr(0, keep);
    for (size_t k = keep; k < d.fraction.size(); ++k) {
      if (p.fraction[k] == '?') fraction_text += ' ';
    }
    // A value whose digits all round away is no negative number.
    shows_digit = !d.whole.empty() || d.fraction.find_first_not_of('0') != std::string::npos;
  }
  if (!shows_digit) minus = false;

  size_t numerator_start = tokens.size();
  if (p.fraction_form) {
    size_t slash = 0;
    for (size_t k = 0; k < tokens.size(); ++k) {
      if (tokens[k].kind == Kind::kFraction) slash = k;
    }
    numerator_start = slash;
    while (numerator_start > 0 && tokens[numerator_start - 1].kind == Kind::kDigit)
      --numerator_start;
  }
  enum { kWhole, kFraction, kExponent, kNumerator, kDenominator } at = kWhole;
  std::string out;
  bool minus_written = !minus;
  auto write_minus = [&] {
    if (!minus_written) out += '-';
    minus_written = true;
  };
  size_t whole_index = 0, numerator_index = 0;
  bool fraction_written = false, exponent_written = false, denominator_written = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const FormatToken& t = tokens[k];
    if (p.fraction_form && k == numerator_start) at = kNumerator;
    const bool blank = fraction_blank && (at == kNumerator || at == kDenominator);
    switch (t.kind) {
      case Kind::kLiteral: out += blank ? std::string(t.text.size(), ' ') : t.text; break;
      case Kind::kSpace: out += ' '; break;
      case Kind::kDigit:
        switch (at) {
          case kWhole:
            write_minus();
            if (whole_index < whole_slots.size()) out += whole_slots[whole_index++];
            break;
          case kFraction:
            if (!fraction_written) out += fraction_text;
            fraction_written = true;
            break;
          case kExponent:
            if (!exponent_written) out += exponent_digits;
            exponent_written = true;
            break;
          case kNumerator: {
            write_minus();
            const std::string& piece = numerator_slots[numerator_index++];
            out += blank ? std::string(std::max<size_t>(piece.size(), 1), ' ') : piece;
            break;
          }
          case kDenominator:
            if (!denominator_written)
              out += blank ? std::string(denominator_text.size(), ' ') : denominator_text;
            denominator_written = true;
            break;
        }
        break;
      case Kind::kDecimalPoint:
        if (at == kWhole) {
          write_minus();
          at = kFraction;
        }
        out += '.';
        break;
      case Kind::kThousands: break;
      case Kind::kPercent: out += '%'; break;
      case Kind::kExponent:
        at = kExponent;
        out += exponent_head;
        break;
      case Kind::kFraction:
        at = kDenominator;
        out += blank ? ' ' : '/';
        if (!p.fixed_denominator.empty()) {
          out += blank ? std::string(denominator_text.size(), ' ') : denominator_text;
          denominator_written = true;
        }
        break;
      case Kind::kGeneral:
        write_minus();
        out += general_of(std::fabs(x));
        break;
      case Kind::kText: break;
      default: return std::nullopt;  // a date token among digits
    }
  }
  if (!minus_written) out.insert(out.begin(), '-');
  return out;
}

// --- Dates and times ------------------------------------------------------------

constexpr std::array<std::string_view, 12> kMonths = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<std::string_view, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                       "Thursday", "Friday", "Saturday"};

constexpr double kLastSerial = 2958466;
constexpr int64_t kSerialOfDayZero = 25569;

std::string padded(int64_t n, int width) {
  std::string s = std::to_string(n);
  if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), '0');
  return s;
}

std::optional<std::string> render_date(double x, const std::vector<FormatToken>& tokens) {
  if (!(x >= 0 && x < kLastSerial)) return std::nullopt;
  int subsecond_digits = 0;
  bool am_pm = false;
  for (const auto& t : tokens) {
    if (t.kind == Kind::kSubsecond) subsecond_digits = std::max(subsecond_digits, t.count);
    if (t.kind == Kind::kAmPm) am_pm = true;
  }
  // Rounded to what the code shows of a second.
  double unit = 1;
  for (int k = 0; k < subsecond_digits; ++k) unit /= 10;
  const double total_seconds = std::round(x * 86400 / unit) * unit;
  int64_t day = static_cast<int64_t>(std::floor(total_seconds / 86400));
  double seconds_of_day = total_seconds - static_cast<double>(day) * 86400;
  const auto whole_seconds = static_cast<int64_t>(std::floor(seconds_of_day + 1e-9));
  const double fraction = seconds_of_day - static_cast<double>(whole_seconds);
  const Ymd ymd = days_to_ymd(day - kSerialOfDayZero);
  const int64_t hour = whole_seconds / 3600, minute = whole_seconds / 60 % 60,
                second = whole_seconds % 60;
  // Sunday is weekday 0; serial 1 (1899-12-31) was a Sunday.
  const int64_t weekday = ((day % 7) + 6) % 7;

  std::string out;
  for (const auto& t : tokens) {
    switch (t.kind) {
      case Kind::kLiteral: out += t.text; break;
      case Kind::kSpace: out += ' '; break;
      case Kind::kYear:
        out += t.count <= 2 ? padded(ymd.year % 100, 2) : padded(ymd.year, 4);
        break;
      case Kind::kMonth: {
        const std::string_view name = kMonths[(ymd.month + 11) % 12];
        if (t.count == 1)
          out += std::to_string(ymd.month);
        else if (t.count == 2)
          out += padded(ymd.month, 2);
        else if (t.count == 3)
          out += name.substr(0, 3);
        else if (t.count == 5)
          out += name.substr(0, 1);
        else
          out += name;
        break;
      }
      case Kind::kDay: out += t.count == 1 ? std::to_string(ymd.day) : padded(ymd.day, 2); break;
      case Kind::kWeekday: {
        const std::string_view name = kWeekdays[static_cast<size_t>(weekday)];
        out += t.count == 3 ? name.substr(0, 3) : name;
        break;
      }
      case Kind::kHour: {
        int64_t h = hour;
        if (am_pm) h = h % 12 == 0 ? 12 : h % 12;
        out += t.count == 1 ? std::to_string(h) : padded(h, 2);
        break;
      }
      case Kind::kMinute: out += t.count == 1 ? std::to_string(minute) : padded(minute, 2); break;
      case Kind::kSecond: out += t.count == 1 ? std::to_string(second) : padded(second, 2); break;
      case Kind::kSubsecond: {
        const auto n = static_cast<int64_t>(std::llround(fraction / unit));
        out += "." + padded(n, t.count);
        break;
      }
      case Kind::kAmPm: {
        const bool pm = hour >= 12;
        if (t.count == 2) {
          const bool lower_case = t.text[0] >= 'a' && t.text[0] <= 'z';
          out += pm ? (lower_case ? "pm" : "PM") : (lower_case ? "am" : "AM");
        } else {
          const bool lower_case = t.text[0] >= 'a' && t.text[0] <= 'z';
          out += pm ? (lower_case ? "p" : "P") : (lower_case ? "a" : "A");
        }
        break;
      }
      case Kind::kElapsedHours:
        out += padded(static_cast<int64_t>(std::floor(total_seconds / 3600 + 1e-9)), t.count);
        break;
      case Kind::kElapsedMinutes:
        out += padded(static_cast<int64_t>(std::floor(total_seconds / 60 + 1e-9)), t.count);
        break;
      case Kind::kElapsedSeconds:
        out += padded(static_cast<int64_t>(std::floor(total_seconds + 1e-9)), t.count);
        break;
      case Kind::kGeneral: out += general_of(x); break;
      case Kind::kText: break;
      case Kind::kDigit:
        out += t.text == "0" ? "0" : "";  // a stray placeholder shows as written
        break;
      case Kind::kDecimalPoint: out += '.'; break;
      case Kind::kPercent: out += '%'; break;
      default: break;
    }
  }
  return out;
}

bool holds(const FormatCondition& c, double x) {
  if (c.op == "<") return x < c.value;
  if (c.op == "<=") return x <= c.value;
  if (c.op == ">") return x > c.value;
  if (c.op == ">=") return x >= c.value;
  if (c.op == "=") return x == c.value;
  if (c.op == "<>") return x != c.value;
  return false;
}

bool has_placeholder(const FormatSection& s) {
  for (const auto& t : s.tokens) {
    if (t.kind == Kind::kDigit || t.kind == Kind::kGeneral) return true;
  }
  return false;
}

}  // namespace

std::optional<std::vector<FormatSection>> parse_number_format(std::string_view code) {
  std::vector<FormatSection> sections;
  for (std::string_view text : split_sections(code)) {
    FormatSection section;
    if (!read_section(text, section)) return std::nullopt;
    sections.push_back(std::move(section));
  }
  return sections;
}

std::optional<std::string> format_code_kind(std::string_view code) {
  auto sections = parse_number_format(code);
  // What the first section shows decides; a code beyond this display is
  // read by its letters alone.
  bool date = false, time = false, digits = false, percent = false, currency = false;
  auto currency_in = [](std::string_view text) {
    constexpr std::string_view kSigns[] = {"$",      "\u20AC", "\u00A3", "\u00A5", "\u20B9",
                                           "\u20A9", "\u20BD", "\u20BA", "\u20AA"};
    for (auto sign : kSigns) {
      if (text.find(sign) != std::string_view::npos) return true;
    }
    return false;
  };
  if (sections && !sections->empty()) {
    for (const auto& t : sections->front().tokens) {
      switch (t.kind) {
        case Kind::kYear:
        case Kind::kMonth:
        case Kind::kDay:
        case Kind::kWeekday: date = true; break;
        case Kind::kHour:
        case Kind::kMinute:
        case Kind::kSecond:
        case Kind::kSubsecond:
        case Kind::kAmPm:
        case Kind::kElapsedHours:
        case Kind::kElapsedMinutes:
        case Kind::kElapsedSeconds: time = true; break;
        case Kind::kDigit: digits = true; break;
        case Kind::kPercent: percent = true; break;
        case Kind::kLiteral: currency = currency || currency_in(t.text); break;
        default: break;
      }
    }
  } else {
    // [$-F800] and the like: a system date or time.
    const bool has_year = code.find_first_of("yYdD") != std::string_view::npos;
    const bool has_hour = code.find_first_of("hHsS") != std::string_view::npos;
    date = has_year || code.find("F800") != std::string_view::npos;
    time = has_hour || code.find("F400") != std::string_view::npos;
  }
  if (date && time) return "datetime";
  if (date) return "date";
  if (time) return "time";
  if (percent) return "percent";
  if (currency && digits) return "currency";
  if (digits) return "number";
  return std::nullopt;
}

std::optional<std::string> format_with_code(double x, std::string_view code) {
  auto parsed = parse_number_format(code);
  if (!parsed || parsed->empty() || !std::isfinite(x)) return std::nullopt;
  std::vector<FormatSection>& sections = *parsed;
  // Text sections (the fourth, or one of only "@") are not for numbers.
  if (sections.size() >= 4) sections.resize(3);
  const FormatSection* section = &sections[0];
  bool minus = x < 0;
  const bool conditions = std::any_of(sections.begin(), sections.end(),
                                      [](const FormatSection& s) { return s.condition; });
  if (conditions) {
    section = nullptr;
    for (const auto& s : sections) {
      if (s.condition ? holds(*s.condition, x) : true) {
        section = &s;
        break;
      }
    }
    if (!section) return std::string("#");
    // Only a section meant for negative numbers leaves out their sign.
    minus = x < 0 && !(section->condition && section->condition->op.front() == '<' &&
                       section->condition->value <= 0);
  } else if (sections.size() >= 2 && x < 0) {
    section = &sections[1];
    minus = false;
  } else if (sections.size() >= 3 && x == 0) {
    section = &sections[2];
  }
  if (section->tokens.empty()) return std::string();
  if (section->date) return render_date(x, section->tokens);
  if (!has_placeholder(*section)) {
    // Only literals: the section shows its text and no number.
    std::string out;
    for (const auto& t : section->tokens) {
      if (t.kind == Kind::kLiteral) out += t.text;
      if (t.kind == Kind::kSpace) out += ' ';
      if (t.kind == Kind::kPercent) out += '%';
      if (t.kind == Kind::kText) return std::nullopt;
    }
    return out;
  }
  return render_number(x, section->tokens, minus);
}

bool format_code_stands(const workbook::XlsxCellStyle& style) {
  return style.format_code && format_code_kind(*style.format_code) == style.format;
}

std::string display_of_number(double x, const workbook::XlsxCellStyle& style) {
  if (format_code_stands(style)) {
    if (auto shown = format_with_code(x, *style.format_code)) return std::move(*shown);
  }
  return format_cell_value(
      x, style.format ? std::optional<std::string_view>(*style.format) : std::nullopt);
}

NumberParts number_parts(const std::vector<FormatToken>& tokens) { return analyse_number(tokens); }

}  // namespace tavro::calc
