#include "core/util/unicode.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/util/unicode_backend.h"

namespace tavro {
namespace {

inline bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Length of the leading run of ASCII bytes, eight at a time.
size_t ascii_prefix(const uint8_t* p, size_t n) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    if ((word & 0x8080808080808080ull) != 0) break;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Decodes one sequence at p (n > 0 bytes available). Returns the number of
// bytes taken; `valid` tells whether they formed a code point. Invalid
// sequences stop before the first byte that cannot continue them, which is
// the maximal subpart rule.
size_t decode_at(const uint8_t* p, size_t n, char32_t& cp, bool& valid) {
  const uint8_t b0 = p[0];
  valid = false;
  cp = kReplacementChar;
  if (b0 < 0x80) {
    cp = b0;
    valid = true;
    return 1;
  }
  size_t need;
  uint8_t lo = 0x80;
  uint8_t hi = 0xBF;
  char32_t value;
  if (b0 < 0xC2) {
    return 1;
  } else if (b0 < 0xE0) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 < 0xF0) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 < 0xF5) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 1;
  }
  if (n < 2 || p[1] < lo || p[1] > hi) return 1;
  value = (value << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i <= need; ++i) {
    if (i >= n || !is_continuation(p[i])) return i;
    value = (value << 6) | (p[i] & 0x3F);
  }
  cp = value;
  valid = true;
  return need + 1;
}

// Offset of the first byte of the first invalid sequence, or n.
size_t valid_prefix(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    i += ascii_prefix(p + i, n - i);
    if (i >= n) break;
    char32_t cp;
    bool valid;
    const size_t len = decode_at(p + i, n - i, cp, valid);
    if (!valid) return i;
    i += len;
  }
  return n;
}

const uint8_t* bytes_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Byte length of a white space code point starting at p, or 0.
size_t white_space_at(const uint8_t* p, size_t n) {
  const uint8_t b0 = p[0];
  if (b0 == ' ' || (b0 >= 0x09 && b0 <= 0x0D)) return 1;
  if (b0 == 0xC2 && n >= 2) return (p[1] == 0x85 || p[1] == 0xA0) ? 2 : 0;
  if (n < 3) return 0;
  if (b0 == 0xE1) return (p[1] == 0x9A && p[2] == 0x80) ? 3 : 0;
  if (b0 == 0xE2) {
    if (p[1] == 0x80) {
      const uint8_t b2 = p[2];
      return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
    }
    return (p[1] == 0x81 && p[2] == 0x9F) ? 3 : 0;
  }
  if (b0 == 0xE3) return (p[1] == 0x80 && p[2] == 0x80) ? 3 : 0;
  return 0;
}

// Byte length of a white space code point ending at p + n, or 0. Every lead
// byte of a white space sequence is a lead byte, never a continuation, so a
// suffix match is a whole code point even in damaged text.
size_t white_space_before(const uint8_t* p, size_t n) {
  for (size_t len = 1; len <= 3 && len <= n; ++len) {
    if (white_space_at(p + n - len, len) == len) return len;
  }
  return 0;
}

std::string case_map(std::string_view text, bool upper) {
  const auto* p = bytes_of(text);
  if (ascii_prefix(p, text.size()) == text.size()) {
    return upper ? ascii_upper(text) : ascii_lower(text);
  }
  std::string repaired;
  if (valid_prefix(p, text.size()) != text.size()) {
    repaired = utf8_lossy(text);
    text = repaired;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  unicode_backend::map_case(text, upper, out);
  return out;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  return valid_prefix(bytes_of(bytes), bytes.size()) == bytes.size();
}

std::string utf8_lossy(std::string_view bytes) {
  const auto* p = bytes_of(bytes);
  const size_t n = bytes.size();
  size_t good = valid_prefix(p, n);
  if (good == n) return std::string(bytes);
  std::string out;
  out.reserve(n + n / 4 + 3);
  size_t i = 0;
  while (i < n) {
    out.append(bytes.data() + i, good - i);
    i = good;
    if (i >= n) break;
    char32_t cp;
    bool valid;
    i += decode_at(p + i, n - i, cp, valid);
    out.append("\xEF\xBF\xBD");
    good = i + valid_prefix(p + i, n - i);
  }
  return out;
}

char32_t decode_utf8(std::string_view bytes, size_t& pos) {
  if (pos >= bytes.size()) return kReplacementChar;
  char32_t cp;
  bool valid;
  pos += decode_at(bytes_of(bytes) + pos, bytes.size() - pos, cp, valid);
  return cp;
}

void append_utf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementChar;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    const char buf[] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 2);
  } else if (c < 0x10000) {
    const char buf[] = {static_cast<char>(0xE0 | (c >> 12)),
                        static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                        static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 3);
  } else {
    const char buf[] = {
        static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
        static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    out.append(buf, 4);
  }
}

std::string_view trim_start(std::string_view text) {
  const auto* p = bytes_of(text);
  size_t i = 0;
  while (i < text.size()) {
    const size_t len = white_space_at(p + i, text.size() - i);
    if (len == 0) break;
    i += len;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  const auto* p = bytes_of(text);
  size_t n = text.size();
  while (n > 0) {
    const size_t len = white_space_before(p, n);
    if (len == 0) break;
    n -= len;
  }
  return text.substr(0, n);
}

std::string_view trim_white_space(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_upper(std::string_view text) { return case_map(text, true); }

std::string to_lower(std::string_view text) { return case_map(text, false); }

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

namespace {

// Letters, digits and blanks order by collation as their lower-cased bytes
// do; most texts hold nothing else and need no collator.
bool plain_ascii(std::string_view s) {
  for (const char c : s) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ')) {
      return false;
    }
  }
  return true;
}

int compare_lowered(std::string_view a, std::string_view b) {
  const std::string la = to_lower(a), lb = to_lower(b);
  return la < lb ? -1 : (la > lb ? 1 : 0);
}

}  // namespace

int collate_nocase(std::string_view a, std::string_view b) {
  if (plain_ascii(a) && plain_ascii(b)) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      char x = a[i], y = b[i];
      if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
      if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
      if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  }
  int order = 0;
  if (is_valid_utf8(a) && is_valid_utf8(b)) {
    order = unicode_backend::collate(a, b);
  } else {
    order = unicode_backend::collate(utf8_lossy(a), utf8_lossy(b));
  }
  return order != 0 ? order : compare_lowered(a, b);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (c > 0x10FFFF) return false;
  return unicode_backend::is_alphabetic(c);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  if (c > 0x10FFFF) return false;
  return unicode_backend::is_numeric(c);
}

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

size_t count_code_points(std::string_view text) {
  const auto* p = bytes_of(text);
  size_t count = 0;
  if (is_valid_utf8(text)) {
    for (size_t i = 0; i < text.size(); ++i) count += !is_continuation(p[i]);
    return count;
  }
  for (size_t pos = 0; pos < text.size(); ++count) decode_utf8(text, pos);
  return count;
}

size_t utf16_length(std::string_view text) {
  const auto* p = bytes_of(text);
  size_t units = 0;
  if (is_valid_utf8(text)) {
    for (size_t i = 0; i < text.size(); ++i) units += !is_continuation(p[i]) + (p[i] >= 0xF0);
    return units;
  }
  for (size_t pos = 0; pos < text.size();) units += decode_utf8(text, pos) >= 0x10000 ? 2 : 1;
  return units;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = decode_utf8(text, pos);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

std::string from_utf16_lossy(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    if (u < 0xD800 || u > 0xDFFF) {
      append_utf8(out, u);
    } else if (u <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
               text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((char32_t{u} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00));
      ++i;
    } else {
      append_utf8(out, kReplacementChar);
    }
  }
  return out;
}

size_t floor_char_boundary(std::string_view text, size_t index) {
  if (index >= text.size()) return text.size();
  const auto* p = bytes_of(text);
  size_t start = index;
  while (start > 0 && index - start < 3 && is_continuation(p[start])) --start;
  if (is_continuation(p[start])) return index;  // inside a run of stray bytes
  size_t end = start;
  decode_utf8(text, end);
  return end > index ? start : index;
}

}  // namespace tavro
