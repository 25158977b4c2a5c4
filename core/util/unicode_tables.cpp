// Full case mapping and character classes from tables made at build time out
// of the Unicode data files (scripts/unicode-tables.py), applying the rules of
// ICU's root locale: SpecialCasing's unconditional mappings over the simple
// ones, and a capital sigma that ends a word lower-cases to the final form.
#include "core/util/unicode_backend.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/util/unicode.h"

namespace tavro::unicode_tables {
namespace {

struct CodePointRange {
  char32_t lo, hi;
};

struct CaseMapping {
  char32_t from;
  char32_t to[3];
  uint8_t length;
};

#include "unicode_tables.inc"

template <size_t N>
bool in_ranges(const CodePointRange (&table)[N], char32_t c) {
  auto it = std::upper_bound(
      std::begin(table), std::end(table), c,
      [](char32_t value, const CodePointRange& range) { return value < range.lo; });
  return it != std::begin(table) && c <= std::prev(it)->hi;
}

template <size_t N>
const CaseMapping* find_mapping(const CaseMapping (&table)[N], char32_t c) {
  auto it = std::lower_bound(
      std::begin(table), std::end(table), c,
      [](const CaseMapping& mapping, char32_t value) { return mapping.from < value; });
  return it != std::end(table) && it->from == c ? &*it : nullptr;
}

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

// The start of the code point before `at` in valid UTF-8.
size_t previous_start(std::string_view text, size_t at) {
  size_t i = at - 1;
  while (i > 0 && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) --i;
  return i;
}

// Whether a cased letter comes next in the given direction, past any
// case-ignorable ones (ICU skips a character that is both).
bool cased_letter_before(std::string_view text, size_t at) {
  while (at > 0) {
    size_t start = previous_start(text, at);
    size_t pos = start;
    const char32_t c = decode_utf8(text, pos);
    if (in_ranges(kCaseIgnorable, c)) {
      at = start;
      continue;
    }
    return in_ranges(kCased, c);
  }
  return false;
}

bool cased_letter_after(std::string_view text, size_t at) {
  while (at < text.size()) {
    const char32_t c = decode_utf8(text, at);
    if (in_ranges(kCaseIgnorable, c)) continue;
    return in_ranges(kCased, c);
  }
  return false;
}

}  // namespace

void map_case(std::string_view text, bool upper, std::string& out) {
  for (size_t at = 0; at < text.size();) {
    const size_t start = at;
    const char32_t c = decode_utf8(text, at);
    if (c < 0x80) {
      char b = static_cast<char>(c);
      if (upper && b >= 'a' && b <= 'z') b = static_cast<char>(b - 'a' + 'A');
      if (!upper && b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      out.push_back(b);
      continue;
    }
    if (!upper && c == kCapitalSigma && cased_letter_before(text, start) &&
        !cased_letter_after(text, at)) {
      append_utf8(out, kFinalSigma);
      continue;
    }
    const CaseMapping* mapping =
        upper ? find_mapping(kUpperMappings, c) : find_mapping(kLowerMappings, c);
    if (mapping == nullptr) {
      out.append(text.substr(start, at - start));
      continue;
    }
    for (uint8_t i = 0; i < mapping->length; ++i) append_utf8(out, mapping->to[i]);
  }
}

bool is_alphabetic(char32_t c) { return in_ranges(kAlphabetic, c); }

bool is_numeric(char32_t c) { return in_ranges(kNumeric, c); }

const char* data_version() { return kUnicodeDataVersion; }

}  // namespace tavro::unicode_tables
