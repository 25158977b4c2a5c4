// Number styles and number format codes: a style read as the code of its
// sections, and a code written as the styles of its sections.
#include "core/ods/number_styles.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "core/calc/calc.h"
#include "core/ods/ods.h"
#include "core/util/number_text.h"

namespace tavro::odf {

namespace {

using calc::FormatToken;
using Kind = FormatToken::Kind;

struct NamedColour {
  std::string_view hex;
  std::string_view name;
};
constexpr NamedColour kColours[] = {
    {"#000000", "Black"},   {"#0000ff", "Blue"}, {"#00ffff", "Cyan"},  {"#00ff00", "Green"},
    {"#ff00ff", "Magenta"}, {"#ff0000", "Red"},  {"#ffffff", "White"}, {"#ffff00", "Yellow"}};

std::string lower_hex(std::string_view colour) {
  std::string out(colour);
  for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
  return out;
}

std::optional<std::string_view> attr(const OdsNumberStyle::Part& part, std::string_view name) {
  auto it = part.attributes.find(name);
  if (it == part.attributes.end()) return std::nullopt;
  return std::string_view(it->second);
}

uint64_t count(const OdsNumberStyle::Part& part, std::string_view name, uint64_t fallback) {
  auto v = attr(part, name);
  if (!v) return fallback;
  return std::min<uint64_t>(parse_u64(*v).value_or(fallback), 30);
}

bool is_long(const OdsNumberStyle::Part& part) { return attr(part, "style") == "long"; }

// The locales a currency sign names in a code ("[$€-407]") by their
// Windows identifier, as ODF names them by language and country.
struct Locale {
  uint32_t id;
  std::string_view language, country;
};
constexpr Locale kLocales[] = {
    {0x0405, "cs", "CZ"}, {0x0406, "da", "DK"}, {0x0407, "de", "DE"}, {0x0408, "el", "GR"},
    {0x0409, "en", "US"}, {0x040A, "es", "ES"}, {0x040B, "fi", "FI"}, {0x040C, "fr", "FR"},
    {0x040D, "he", "IL"}, {0x040E, "hu", "HU"}, {0x0410, "it", "IT"}, {0x0411, "ja", "JP"},
    {0x0412, "ko", "KR"}, {0x0413, "nl", "NL"}, {0x0414, "nb", "NO"}, {0x0415, "pl", "PL"},
    {0x0416, "pt", "BR"}, {0x0418, "ro", "RO"}, {0x0419, "ru", "RU"}, {0x041D, "sv", "SE"},
    {0x041F, "tr", "TR"}, {0x0422, "uk", "UA"}, {0x0439, "hi", "IN"}, {0x0804, "zh", "CN"},
    {0x0807, "de", "CH"}, {0x0809, "en", "GB"}, {0x080C, "fr", "BE"}, {0x0810, "it", "CH"},
    {0x0813, "nl", "BE"}, {0x0816, "pt", "PT"}, {0x0C07, "de", "AT"}, {0x0C09, "en", "AU"},
    {0x0C0A, "es", "ES"}, {0x0C0C, "fr", "CA"}, {0x1009, "en", "CA"}, {0x100C, "fr", "CH"},
    {0x1407, "de", "LI"}, {0x1409, "en", "NZ"}, {0x140C, "fr", "LU"}, {0x1809, "en", "IE"},
    {0x4009, "en", "IN"}};

// "-407" for a sign of German in Germany; empty for a locale not listed.
std::string locale_suffix(const OdsNumberStyle::Part& part) {
  const auto language = attr(part, "language");
  if (!language) return {};
  const std::string_view country = attr(part, "country").value_or("");
  for (const auto& l : kLocales) {
    if (l.language != *language || l.country != country) continue;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(l.id));
    return "-" + std::string(hex);
  }
  return {};
}

// The language and country attributes of a locale's identifier ("407").
std::string locale_attributes(std::string_view id) {
  uint32_t n = 0;
  if (id.empty() || id.size() > 8) return {};
  for (char c : id) {
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return {};
    n = n * 16 + static_cast<uint32_t>(d);
  }
  for (const auto& l : kLocales) {
    if (l.id == n) {
      return " number:language=\"" + std::string(l.language) + "\" number:country=\"" +
             std::string(l.country) + '"';
    }
  }
  return {};
}

// The locale attributes of each currency sign of a code, by the sign.
std::vector<std::pair<std::string, std::string>> currency_locales(std::string_view code) {
  std::vector<std::pair<std::string, std::string>> out;
  for (size_t at = code.find("[$"); at != std::string_view::npos; at = code.find("[$", at + 2)) {
    const size_t close = code.find(']', at);
    if (close == std::string_view::npos) break;
    const std::string_view tag = code.substr(at + 2, close - at - 2);
    const size_t dash = tag.find('-');
    if (dash == std::string_view::npos || dash == 0) continue;
    std::string attributes = locale_attributes(tag.substr(dash + 1));
    if (!attributes.empty())
      out.emplace_back(std::string(tag.substr(0, dash)), std::move(attributes));
  }
  return out;
}

// A literal as a code writes it: bare for the few characters every reader
// shows as they are, else in quotes.
std::string literal(std::string_view text, bool in_date) {
  std::string_view bare = in_date ? " -()+:/,." : " -()+:";
  if (!text.empty() && text.find_first_not_of(bare) == std::string_view::npos)
    return std::string(text);
  std::string out;
  bool open = false;
  for (char c : text) {
    if (c == '"') {
      if (open) out += '"';
      open = false;
      out += "\\\"";
      continue;
    }
    if (!open) out += '"';
    open = true;
    out += c;
  }
  if (open) out += '"';
  return out;
}

std::string repeated(char c, uint64_t n) { return std::string(static_cast<size_t>(n), c); }

// The integer placeholders: `zeros` shown always, grouped by thousands.
std::string integer_digits(uint64_t zeros, bool grouping) {
  if (!grouping) return zeros == 0 ? "#" : repeated('0', zeros);
  std::string digits = repeated('0', zeros);
  while (digits.size() < 4) digits.insert(digits.begin(), '#');
  digits.insert(digits.size() - 3, ",");
  return digits;
}

std::string decimals(const OdsNumberStyle::Part& part) {
  const uint64_t places = count(part, "decimal-places", 0);
  if (places == 0) return {};
  const uint64_t shown = std::min(count(part, "min-decimal-places", places), places);
  return "." + repeated('0', shown) + repeated('#', places - shown);
}

// One section's own code.
std::optional<std::string> body_code(const OdsNumberStyle& style) {
  const bool date = style.kind == "date-style" || style.kind == "time-style";
  const bool elapsed = style.kind == "time-style" &&
                       style.attributes.contains("truncate-on-overflow") &&
                       style.attributes.at("truncate-on-overflow") == "false";
  bool first_time = true;
  std::string out;
  for (const auto& part : style.parts) {
    const std::string_view n = part.name;
    if (n == "number") {
      if (!part.attributes.contains("decimal-places") &&
          !part.attributes.contains("min-integer-digits")) {
        out += "General";
        continue;
      }
      out += integer_digits(count(part, "min-integer-digits", 1), attr(part, "grouping") == "true");
      out += decimals(part);
      if (auto factor = attr(part, "display-factor")) {
        for (double f = parse_f64(*factor).value_or(1); f >= 999.5; f /= 1000) out += ',';
      }
    } else if (n == "scientific-number") {
      out += integer_digits(std::max<uint64_t>(count(part, "min-integer-digits", 1), 1),
                            attr(part, "grouping") == "true");
      out += decimals(part);
      out += attr(part, "forced-exponent-sign") == "false" ? "E-" : "E+";
      out += repeated('0', std::max<uint64_t>(count(part, "min-exponent-digits", 2), 1));
    } else if (n == "fraction") {
      if (auto whole = attr(part, "min-integer-digits")) {
        const uint64_t zeros = parse_u64(*whole).value_or(0);
        out += (zeros == 0 ? std::string("#") : repeated('0', zeros)) + " ";
      }
      out += repeated('?', std::max<uint64_t>(count(part, "min-numerator-digits", 1), 1));
      out += '/';
      if (auto fixed = attr(part, "denominator-value"))
        out += std::string(*fixed);
      else
        out += repeated('?', std::max<uint64_t>(count(part, "min-denominator-digits", 1), 1));
    } else if (n == "text") {
      if (style.kind == "percentage-style" && part.text == "%")
        out += '%';
      else
        out += literal(part.text, date);
    } else if (n == "currency-symbol") {
      out += "[$" + part.text + locale_suffix(part) + "]";
    } else if (n == "text-content") {
      out += '@';
    } else if (n == "fill-character") {
      out += "*" + part.text.substr(0, 1);
    } else if (n == "day") {
      out += is_long(part) ? "dd" : "d";
    } else if (n == "month") {
      const bool textual = attr(part, "textual") == "true";
      out += textual ? (is_long(part) ? "mmmm" : "mmm") : (is_long(part) ? "mm" : "m");
    } else if (n == "year") {
      out += is_long(part) ? "yyyy" : "yy";
    } else if (n == "day-of-week") {
      out += is_long(part) ? "dddd" : "ddd";
    } else if (n == "hours") {
      const std::string h = is_long(part) ? "hh" : "h";
      out += elapsed && first_time ? "[" + h + "]" : h;
      first_time = false;
    } else if (n == "minutes") {
      const std::string m = is_long(part) ? "mm" : "m";
      out += elapsed && first_time ? "[" + m + "]" : m;
      first_time = false;
    } else if (n == "seconds") {
      const std::string s = is_long(part) ? "ss" : "s";
      out += elapsed && first_time ? "[" + s + "]" : s;
      first_time = false;
      if (const uint64_t places = count(part, "decimal-places", 0); places > 0)
        out += "." + repeated('0', places);
    } else if (n == "am-pm") {
      out += "AM/PM";
    } else if (n == "boolean" || n == "era" || n == "quarter" || n == "week-of-year") {
      return std::nullopt;  // no code holds them
    }
  }
  if (style.colour) {
    const std::string hex = lower_hex(*style.colour);
    for (const auto& c : kColours) {
      if (c.hex == hex) out = "[" + std::string(c.name) + "]" + out;
    }
  }
  return out;
}

// A map's condition ("value()>=0") as a section's ("[>=0]").
std::optional<std::string> condition_code(std::string_view condition) {
  std::string_view c = condition;
  while (!c.empty() && c.front() == ' ') c.remove_prefix(1);
  if (!c.starts_with("value()")) return std::nullopt;
  c.remove_prefix(7);
  std::string out;
  for (char ch : c) {
    if (ch != ' ') out += ch;
  }
  if (out.starts_with("!=")) out.replace(0, 2, "<>");
  if (out.empty()) return std::nullopt;
  return "[" + out + "]";
}

std::optional<std::string> style_code(const OdsNumberStyles& styles, std::string_view name,
                                      int depth) {
  auto it = styles.find(name);
  if (it == styles.end() || depth > 4) return std::nullopt;
  const OdsNumberStyle& style = it->second;
  auto own = body_code(style);
  if (!own) return std::nullopt;
  if (style.maps.empty()) return own;
  std::vector<std::string> conditions;
  std::string sections;
  for (const auto& map : style.maps) {
    auto mapped = style_code(styles, map.style, depth + 1);
    if (!mapped) return std::nullopt;
    conditions.push_back(map.condition);
    sections += "\x1f" + *mapped;
  }
  // The usual sections (positive and negative, or with zero) go without
  // their conditions.
  std::vector<std::string> codes;
  size_t at = 1;
  while (at <= sections.size()) {
    const size_t next = sections.find('\x1f', at);
    codes.push_back(sections.substr(at, next == std::string::npos ? next : next - at));
    if (next == std::string::npos) break;
    at = next + 1;
  }
  auto plain = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  std::string out;
  if (conditions.size() == 1 && plain(conditions[0]) == "value()>=0") {
    out = codes[0] + ";" + *own;
  } else if (conditions.size() == 2 && plain(conditions[0]) == "value()>0" &&
             plain(conditions[1]) == "value()<0") {
    out = codes[0] + ";" + codes[1] + ";" + *own;
  } else {
    for (size_t i = 0; i < codes.size(); ++i) {
      auto cond = condition_code(conditions[i]);
      if (!cond) return std::nullopt;
      out += *cond + codes[i] + ";";
    }
    out += *own;
  }
  return out;
}

// --- Writing ---------------------------------------------------------------------

struct Numbers {
  uint64_t whole = 0, whole_zeros = 0, fraction = 0, fraction_zeros = 0, exponent = 0;
  uint64_t numerator = 0, denominator = 0;
  std::string fixed_denominator, exponent_sign;
  bool grouped = false, fraction_form = false, point = false, has_whole = false;
  int scale = 0;
};

// The placeholders counted as the number elements give them, laid out as the
// display lays them out.
Numbers analyse(const std::vector<FormatToken>& tokens) {
  const calc::NumberParts p = calc::number_parts(tokens);
  const auto zeros = [](const std::vector<char>& v) {
    return static_cast<uint64_t>(std::count(v.begin(), v.end(), '0'));
  };
  Numbers n;
  n.whole = p.whole.size();
  n.whole_zeros = zeros(p.whole);
  n.fraction = p.fraction.size();
  n.fraction_zeros = zeros(p.fraction);
  n.exponent = p.exponent.size();
  n.numerator = p.numerator.size();
  n.denominator = p.denominator.size();
  n.fixed_denominator = p.fixed_denominator;
  n.exponent_sign = p.exponent_sign;
  n.grouped = p.grouped;
  n.fraction_form = p.fraction_form;
  n.point = p.point;
  n.has_whole = !p.whole.empty();
  n.scale = p.scale_thousands;
  return n;
}

std::string number_element(const Numbers& n) {
  if (!n.exponent_sign.empty()) {
    return "<number:scientific-number number:decimal-places=\"" + std::to_string(n.fraction) +
           "\" number:min-decimal-places=\"" + std::to_string(n.fraction_zeros) +
           "\" number:min-integer-digits=\"" +
           std::to_string(std::max<uint64_t>(n.whole_zeros, 1)) +
           "\" number:min-exponent-digits=\"" + std::to_string(std::max<uint64_t>(n.exponent, 1)) +
           "\" number:forced-exponent-sign=\"" +
           std::string(n.exponent_sign.size() > 1 && n.exponent_sign[1] == '+' ? "true" : "false") +
           "\"/>";
  }
  if (n.fraction_form) {
    std::string out = "<number:fraction";
    if (n.has_whole) out += " number:min-integer-digits=\"" + std::to_string(n.whole_zeros) + "\"";
    out += " number:min-numerator-digits=\"" + std::to_string(std::max<uint64_t>(n.numerator, 1)) +
           "\"";
    if (!n.fixed_denominator.empty())
      out += " number:denominator-value=\"" + n.fixed_denominator + "\"";
    else
      out += " number:min-denominator-digits=\"" +
             std::to_string(std::max<uint64_t>(n.denominator, 1)) + "\"";
    return out + "/>";
  }
  std::string out = "<number:number number:decimal-places=\"" + std::to_string(n.fraction) +
                    "\" number:min-decimal-places=\"" + std::to_string(n.fraction_zeros) +
                    "\" number:min-integer-digits=\"" + std::to_string(n.whole_zeros) + "\"";
  if (n.grouped) out += " number:grouping=\"true\"";
  if (n.scale > 0) {
    std::string factor = "1";
    for (int k = 0; k < n.scale; ++k) factor += "000";
    out += " number:display-factor=\"" + factor + "\"";
  }
  return out + "/>";
}

constexpr std::string_view kCurrencySigns[] = {"$",      "\u20AC", "\u00A3", "\u00A5", "\u20B9",
                                               "\u20A9", "\u20BD", "\u20BA", "\u20AA"};

bool has_currency(std::string_view text) {
  for (auto sign : kCurrencySigns) {
    if (text.find(sign) != std::string_view::npos) return true;
  }
  return false;
}

std::string text_element(std::string_view text) {
  return "<number:text>" + xml_escape(text) + "</number:text>";
}

// One section as a style element named `name`, with `maps` inside it, its
// currency signs in the locales the code gives them.
std::string section_element(std::string_view name, const calc::FormatSection& section,
                            const std::string& maps,
                            const std::vector<std::pair<std::string, std::string>>& locales) {
  const auto& tokens = section.tokens;
  bool percent = false, currency = false, text = false, date = false, elapsed = false;
  for (const auto& t : tokens) {
    if (t.kind == Kind::kPercent) percent = true;
    if (t.kind == Kind::kLiteral && has_currency(t.text)) currency = true;
    if (t.kind == Kind::kText) text = true;
    if (t.kind == Kind::kYear || t.kind == Kind::kMonth || t.kind == Kind::kDay ||
        t.kind == Kind::kWeekday)
      date = true;
    if (t.kind == Kind::kElapsedHours || t.kind == Kind::kElapsedMinutes ||
        t.kind == Kind::kElapsedSeconds)
      elapsed = true;
  }
  std::string kind = "number:number-style";
  if (text)
    kind = "number:text-style";
  else if (section.date)
    kind = date ? "number:date-style" : "number:time-style";
  else if (percent)
    kind = "number:percentage-style";
  else if (currency)
    kind = "number:currency-style";
  std::string out = "    <" + kind + " style:name=\"" + xml_escape(name) + "\"";
  if (elapsed) out += " number:truncate-on-overflow=\"false\"";
  out += ">";
  if (section.colour) {
    for (const auto& c : kColours) {
      std::string upper(c.name);
      for (char& ch : upper) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
      std::string have = *section.colour;
      for (char& ch : have) ch = static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
      if (have == upper) out += "<style:text-properties fo:color=\"" + std::string(c.hex) + "\"/>";
    }
  }
  const Numbers numbers = analyse(tokens);
  // A fraction's element holds the space between its whole part and its
  // numerator; other literals between the digits stand after the number
  // element.
  size_t first_digit = tokens.size(), last_digit = 0;
  if (numbers.fraction_form) {
    for (size_t k = 0; k < tokens.size(); ++k) {
      if (tokens[k].kind != Kind::kDigit && tokens[k].kind != Kind::kFraction) continue;
      first_digit = std::min(first_digit, k);
      last_digit = k;
    }
  }
  bool number_written = false;
  for (size_t k = 0; k < tokens.size(); ++k) {
    const FormatToken& t = tokens[k];
    if (t.kind == Kind::kLiteral && k > first_digit && k < last_digit &&
        t.text.find_first_not_of(' ') == std::string::npos)
      continue;
    switch (t.kind) {
      case Kind::kLiteral:
        if (currency && has_currency(t.text) && kind == "number:currency-style") {
          // The sign alone is the symbol; the text around it stays text.
          size_t at = std::string::npos;
          std::string_view sign;
          for (auto known : kCurrencySigns) {
            const size_t found = t.text.find(known);
            if (found < at) {
              at = found;
              sign = known;
            }
          }
          std::string_view where;
          for (const auto& [named, attributes] : locales) {
            if (named == sign) where = attributes;
          }
          if (at > 0) out += text_element(std::string_view(t.text).substr(0, at));
          out += "<number:currency-symbol" + std::string(where) + ">" + xml_escape(sign) +
                 "</number:currency-symbol>";
          if (at + sign.size() < t.text.size())
            out += text_element(std::string_view(t.text).substr(at + sign.size()));
        } else {
          out += text_element(t.text);
        }
        break;
      case Kind::kSpace: out += text_element(" "); break;
      case Kind::kDigit:
      case Kind::kDecimalPoint:
      case Kind::kThousands:
      case Kind::kExponent:
      case Kind::kFraction:
        if (!number_written && !section.date) {
          out += number_element(numbers);
          number_written = true;
        }
        break;
      case Kind::kPercent: out += text_element("%"); break;
      case Kind::kGeneral:
        out += "<number:number/>";
        number_written = true;
        break;
      case Kind::kText: out += "<number:text-content/>"; break;
      case Kind::kYear:
        out += t.count >= 3 ? "<number:year number:style=\"long\"/>" : "<number:year/>";
        break;
      case Kind::kMonth:
        if (t.count == 1)
          out += "<number:month/>";
        else if (t.count == 2)
          out += "<number:month number:style=\"long\"/>";
        else if (t.count == 4)
          out += "<number:month number:textual=\"true\" number:style=\"long\"/>";
        else
          out += "<number:month number:textual=\"true\"/>";
        break;
      case Kind::kDay:
        out += t.count >= 2 ? "<number:day number:style=\"long\"/>" : "<number:day/>";
        break;
      case Kind::kWeekday:
        out +=
            t.count >= 4 ? "<number:day-of-week number:style=\"long\"/>" : "<number:day-of-week/>";
        break;
      case Kind::kHour:
      case Kind::kElapsedHours:
        out += t.count >= 2 ? "<number:hours number:style=\"long\"/>" : "<number:hours/>";
        break;
      case Kind::kMinute:
      case Kind::kElapsedMinutes:
        out += t.count >= 2 ? "<number:minutes number:style=\"long\"/>" : "<number:minutes/>";
        break;
      case Kind::kSecond:
      case Kind::kElapsedSeconds: {
        // Its fraction, when the next token shows one.
        const int places = k + 1 < tokens.size() && tokens[k + 1].kind == Kind::kSubsecond
                               ? tokens[k + 1].count
                               : 0;
        out += "<number:seconds";
        if (t.count >= 2) out += " number:style=\"long\"";
        if (places > 0) out += " number:decimal-places=\"" + std::to_string(places) + "\"";
        out += "/>";
        break;
      }
      case Kind::kSubsecond: break;
      case Kind::kAmPm: out += "<number:am-pm/>"; break;
    }
  }
  out += maps;
  out += "</" + kind + ">\n";
  return out;
}

std::string map_element(std::string_view condition, std::string_view style) {
  return "<style:map style:condition=\"" + xml_escape(condition) + "\" style:apply-style-name=\"" +
         xml_escape(style) + "\"/>";
}

std::string condition_text(const calc::FormatCondition& c) {
  const std::string op = c.op == "<>" ? "!=" : c.op;
  return "value()" + op + format_f64(c.value);
}

}  // namespace

std::optional<std::string> ods_number_style_code(const OdsNumberStyles& styles,
                                                 std::string_view name) {
  return style_code(styles, name, 0);
}

std::optional<std::string> ods_number_style_elements(std::string_view name, std::string_view code) {
  auto parsed = calc::parse_number_format(code);
  if (!parsed || parsed->empty()) return std::nullopt;
  std::vector<calc::FormatSection> sections;
  for (auto& s : *parsed) {
    const bool text = std::any_of(s.tokens.begin(), s.tokens.end(),
                                  [](const FormatToken& t) { return t.kind == Kind::kText; });
    // A text section follows the number sections; a text style alone stands.
    if (text && parsed->size() > 1) continue;
    sections.push_back(std::move(s));
  }
  if (sections.size() > 3) sections.resize(3);
  if (sections.empty()) return std::nullopt;
  std::string out;
  std::string maps;
  const auto locales = currency_locales(code);
  const size_t last = sections.size() - 1;
  const bool conditions = std::any_of(sections.begin(), sections.end(),
                                      [](const calc::FormatSection& s) { return s.condition; });
  for (size_t i = 0; i < last; ++i) {
    const std::string part = std::string(name) + "P" + std::to_string(i);
    out += section_element(part, sections[i], "", locales);
    std::string condition;
    if (conditions && sections[i].condition)
      condition = condition_text(*sections[i].condition);
    else if (last == 1)
      condition = "value()>=0";
    else
      condition = i == 0 ? "value()>0" : "value()<0";
    maps += map_element(condition, part);
  }
  out += section_element(name, sections[last], maps, locales);
  return out;
}

}  // namespace tavro::odf
