// Moving the relative references of a shared formula to a dependent cell.
#include "core/xlsx/xlsx.h"

#include <limits>

#include "core/util/ascii.h"

namespace tavro::xlsx {

using workbook::col_index_to_letter;

namespace {

// Any byte that can continue a name: letters, digits, '_', '.', and the bytes
// of non-ASCII characters.
bool is_name_byte(char c) {
  return is_ascii_letter(c) || is_ascii_digit(c) || c == '_' || c == '.' ||
         static_cast<unsigned char>(c) >= 0x80;
}

struct Token {
  size_t length = 0;
  bool col_abs = false, row_abs = false;
  uint64_t col = 0, row = 0;  // zero-based
};

// A cell reference at `pos`: [$]letters[$]digits, at most three letters, not
// followed by a name byte or an opening parenthesis (a function such as LOG10).
std::optional<Token> cell_token(std::string_view s, size_t pos) {
  Token t;
  size_t i = pos;
  if (i < s.size() && s[i] == '$') {
    t.col_abs = true;
    ++i;
  }
  const size_t letters_start = i;
  uint64_t col = 0;
  while (i < s.size() && is_ascii_letter(s[i]) && i - letters_start < 4) {
    col = col * 26 + static_cast<uint64_t>((s[i] | 0x20) - 'a' + 1);
    ++i;
  }
  const size_t letters = i - letters_start;
  if (letters == 0 || letters > 3) return std::nullopt;
  if (i < s.size() && s[i] == '$') {
    t.row_abs = true;
    ++i;
  }
  const size_t digits_start = i;
  uint64_t row = 0;
  while (i < s.size() && is_ascii_digit(s[i])) {
    if (row > 100'000'000) return std::nullopt;
    row = row * 10 + static_cast<uint64_t>(s[i] - '0');
    ++i;
  }
  if (i == digits_start || row == 0) return std::nullopt;
  if (i < s.size() && (is_name_byte(s[i]) || s[i] == '(' || s[i] == '!')) return std::nullopt;
  t.length = i - pos;
  t.col = col - 1;
  t.row = row - 1;
  return t;
}

std::optional<uint64_t> moved(uint64_t v, int64_t by) {
  const int64_t r = static_cast<int64_t>(v) + by;
  if (r < 0) return std::nullopt;
  return static_cast<uint64_t>(r);
}

}  // namespace

std::string shift_formula_references(std::string_view f, int64_t rows, int64_t cols) {
  std::string out;
  out.reserve(f.size() + 8);
  size_t i = 0;
  while (i < f.size()) {
    const char c = f[i];
    if (c == '"' || c == '\'') {
      // A string literal, or a quoted sheet name (copied; the reference after
      // its '!' is moved): either way copied through its closing quote.
      const size_t j = workbook::quoted_run_end(f, i);
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    const bool starts_name = is_ascii_letter(c) || c == '$';
    const bool after_name = i > 0 && (is_name_byte(f[i - 1]) || f[i - 1] == '$');
    if (starts_name && !after_name) {
      if (auto t = cell_token(f, i)) {
        auto col = t->col_abs ? std::optional<uint64_t>(t->col) : moved(t->col, cols);
        auto row = t->row_abs ? std::optional<uint64_t>(t->row) : moved(t->row, rows);
        if (!col || !row) {
          out += "#REF!";
        } else {
          if (t->col_abs) out += '$';
          out += col_index_to_letter(*col);
          if (t->row_abs) out += '$';
          out += std::to_string(*row + 1);
        }
        i += t->length;
        continue;
      }
      // Not a reference: copy the whole name so its tail is not read as one.
      size_t j = i;
      while (j < f.size() && (is_name_byte(f[j]) || f[j] == '$')) ++j;
      out.append(f.substr(i, j - i));
      i = j;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace tavro::xlsx
