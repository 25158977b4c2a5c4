// The small text functions of the rule engine: a heading from a request, a
// quoted name, the amounts written in it, and HTML escaping.
#include "core/vorla/vorla.h"

#include <algorithm>
#include <array>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::vorla {

namespace {

// Leading phrases removed from a heading, each tried once in this order.
constexpr std::array<std::string_view, 16> kLeadPhrases = {"scrivi ",
                                                           "redigi ",
                                                           "aggiungi ",
                                                           "inserisci ",
                                                           "crea ",
                                                           "genera ",
                                                           "costruisci ",
                                                           "prepara ",
                                                           "compila ",
                                                           "una sezione su ",
                                                           "un paragrafo su ",
                                                           "una clausola su ",
                                                           "una slide su ",
                                                           "una diapositiva su ",
                                                           "un foglio su ",
                                                           "una tabella su "};

std::string_view strip_trailing(std::string_view text, char mark) {
  while (!text.empty() && text.back() == mark) text.remove_suffix(1);
  return text;
}

// Only `text` is folded, so `lower_phrase` must already be lower case. A phrase as long as the
// whole text still matches and leaves the caller an empty rest.
bool starts_with_ascii_nocase(std::string_view text, std::string_view lower_phrase) {
  if (text.size() < lower_phrase.size()) return false;
  for (size_t i = 0; i < lower_phrase.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_phrase[i]) return false;
  }
  return true;
}

// The trimmed text between the first two `mark` bytes, when it has 3 to 31
// characters.
std::optional<std::string> quoted_between(std::string_view prompt, char mark) {
  size_t open = prompt.find(mark);
  if (open == std::string_view::npos) return std::nullopt;
  size_t close = prompt.find(mark, open + 1);
  if (close == std::string_view::npos) return std::nullopt;
  auto inner = trim_white_space(prompt.substr(open + 1, close - open - 1));
  size_t count = count_code_points(inner);
  // The length is taken after trimming and in characters, so a pair around two letters gives
  // nothing. The search does not go on to a later pair of the same mark.
  if (count < 3 || count > 31) return std::nullopt;
  return std::string(inner);
}

}  // namespace

std::string extract_topic_heading(std::string_view prompt, std::string_view fallback) {
  std::string_view heading = trim_white_space(prompt);
  heading = strip_trailing(heading, '.');
  heading = strip_trailing(heading, '?');
  heading = strip_trailing(heading, '!');
  // The verbs stand before the "una ... su" phrases in the list, so one pass can remove both:
  // "Crea una slide su Vendite." has already lost its point, then loses "Crea " and "una slide su
  // ", and leaves "Vendite".
  for (auto phrase : kLeadPhrases) {
    if (starts_with_ascii_nocase(heading, phrase))
      heading = trim_white_space(heading.substr(phrase.size()));
  }
  // "Crea NDA" is cut down to "NDA", three characters, so the fallback is returned. The check also
  // guarantees a first character for the decoding below.
  if (count_code_points(heading) < 4) return std::string(fallback);
  std::string out;
  size_t pos = 0;
  char32_t first = decode_utf8(heading, pos);
  std::string first_text;
  append_utf8(first_text, first);
  out = to_upper(first_text);
  // Counts characters of the heading, the first one included. Whole byte sequences are copied, so
  // the cut at 64 cannot split a character.
  size_t kept = 1;
  while (pos < heading.size() && kept < 64) {
    size_t begin = pos;
    decode_utf8(heading, pos);
    out.append(heading.substr(begin, pos - begin));
    ++kept;
  }
  return out;
}

std::optional<std::string> extract_quoted_identifier(std::string_view prompt) {
  // Single quotes are tried only when the double quotes gave nothing, which includes a quoted text
  // that was too short or too long.
  if (auto quoted = quoted_between(prompt, '"')) return quoted;
  return quoted_between(prompt, '\'');
}

std::vector<double> extract_numbers_from_prompt(std::string_view prompt) {
  std::vector<double> numbers;
  std::string buffer;
  // Turns the gathered digits into at most one number and empties the buffer whatever the outcome.
  // "12." at the end of a sentence reads as 12, while "1.250.000" has two points and is dropped.
  auto flush = [&] {
    if (buffer.empty()) return;
    // A buffer always starts with a digit; two points make no number.
    if (std::count(buffer.begin(), buffer.end(), '.') <= 1) {
      std::string_view text = buffer;
      if (text.back() == '.') text.remove_suffix(1);
      if (auto value = parse_f64(text)) {
        double v = *value;
        // Zero and these three years are not amounts: "budget 2027 da 500" yields only 500, which
        // project() then takes as its revenue figure.
        if (v > 0 && v != 2026 && v != 2027 && v != 2028) numbers.push_back(v);
      }
    }
    buffer.clear();
  };
  for (char c : prompt) {
    // Bytes of multi-byte characters are never digits or points, so walking
    // bytes ends a number exactly where walking characters would.
    if (c >= '0' && c <= '9') {
      buffer.push_back(c);
    } else if (c == '.') {
      if (!buffer.empty()) buffer.push_back(c);
    } else {
      flush();
    }
  }
  // A number that ends the prompt has no following byte to close it, so it is closed here.
  flush();
  return numbers;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The source is read once and the output is never rescanned, so the '&' of an entity just
  // written is not escaped again.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace tavro::vorla
