// How criteria and lookups compare a value with a cell, as spreadsheet
// programs do: numbers as numbers, truth values as truth values, texts as
// texts without regard to letter case (ordered by collation), with the
// wildcards * (any run), ?
// (one character) and ~ (the next character as itself) where a text is
// matched for equality.
#pragma once

#include <cmath>
#include <string>
#include <string_view>

#include "core/calc/engine.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

inline std::string folded(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower(s);
  }
  return ascii_lower(s);
}

// Whether `text` (folded) matches the folded pattern; '?' takes one UTF-8
// character.
inline bool wildcard_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star_p = std::string_view::npos, star_t = 0;
  auto char_len = [](std::string_view s, size_t at) {
    size_t n = 1;
    while (at + n < s.size() && (static_cast<unsigned char>(s[at + n]) & 0xC0) == 0x80) ++n;
    return n;
  };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = ++p;
      star_t = t;
      continue;
    }
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      t += char_len(text, t);
      continue;
    }
    if (p < pattern.size()) {
      size_t q = p;
      if (pattern[q] == '~' && q + 1 < pattern.size()) ++q;
      const size_t n = char_len(pattern, q);
      if (text.substr(t, n) == pattern.substr(q, n)) {
        p = q + n;
        t += n;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    p = star_p;
    star_t += char_len(text, star_t);
    t = star_t;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

inline bool has_wildcard(std::string_view s) {
  return s.find_first_of("*?~") != std::string_view::npos;
}

// The pattern's characters as themselves, for texts matched without wildcards.
inline std::string unescaped(std::string_view pattern) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '~' && i + 1 < pattern.size()) ++i;
    out.push_back(pattern[i]);
  }
  return out;
}

// A value to find: a number, a truth value or a text kept folded.
struct Needle {
  ValueKind kind = ValueKind::kNumber;  // kNumber, kBool or kText
  double x = 0;
  std::string text;  // folded
  bool wild = false;

  static Needle of(const Value& v, bool wildcards) {
    Needle n;
    const Value& e = first_element(v);
    if (e.kind == ValueKind::kNumber || e.kind == ValueKind::kBool) {
      n.kind = e.kind;
      n.x = e.number;
    } else if (e.kind == ValueKind::kEmpty) {
      n.kind = ValueKind::kNumber;  // an empty key searches for 0
    } else {
      n.kind = ValueKind::kText;
      n.text = folded(e.text);
      n.wild = wildcards && has_wildcard(n.text);
    }
    return n;
  }
  // Exact equality with a cell: same kind, same value.
  bool equals(const CellView& c) const {
    if (c.kind != kind) return false;
    if (kind != ValueKind::kText) return approx_equal(c.number, x);
    const std::string d = folded(c.text);
    return wild ? wildcard_match(text, d) : d == text;
  }
  // -1, 0 or 1 as the cell orders against this value; `comparable` false
  // for a cell of another kind.
  int order(const CellView& c, bool& comparable) const {
    comparable = c.kind == kind;
    if (!comparable) return 0;
    if (kind != ValueKind::kText) {
      if (approx_equal(c.number, x)) return 0;
      return c.number < x ? -1 : 1;
    }
    return compare_texts(c.text, text);
  }
};

}  // namespace tavro::calc::detail
