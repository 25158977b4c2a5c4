// Formula text into tokens. One pass, no allocation beyond the token list:
// a token records where its bytes lie, and what it means is read from them
// again only when a shape is compiled for the first time.
#include "core/calc/syntax.h"

#include <array>

#include "core/util/number_text.h"
#include "core/util/ascii.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// Name characters: ASCII letters and digits, '_', '.', '\' and any letter or
// digit outside ASCII (the library's Italian names hold a 'Ù').
bool name_char_at(std::string_view t, size_t i, size_t* next) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) {
    *next = i + 1;
    return is_ascii_letter(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
           c == '_' || c == '.' || c == '\\';
  }
  size_t p = i;
  const char32_t cp = decode_utf8(t, p);
  *next = p;
  return cp != kReplacementChar && (is_alphabetic(cp) || is_numeric(cp));
}

bool name_start_at(std::string_view t, size_t i, size_t* next) {
  const unsigned char c = static_cast<unsigned char>(t[i]);
  if (c < 0x80) {
    *next = i + 1;
    return is_ascii_letter(static_cast<char>(c)) || c == '_' || c == '\\';
  }
  size_t p = i;
  const char32_t cp = decode_utf8(t, p);
  *next = p;
  return cp != kReplacementChar && is_alphabetic(cp);
}

// The end of a run of name characters from i.
size_t name_end(std::string_view t, size_t i) {
  size_t next = i;
  while (i < t.size() && name_char_at(t, i, &next)) i = next;
  return i;
}

size_t skip_blanks(std::string_view t, size_t i) {
  while (i < t.size()) {
    const unsigned char c = static_cast<unsigned char>(t[i]);
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      size_t p = i;
      if (is_white_space(decode_utf8(t, p))) {
        i = p;
        continue;
      }
    }
    break;
  }
  return i;
}

// Column letters (1 to 3, within the grid) from i: the column and the end.
bool column_at(std::string_view t, size_t i, uint32_t& col, size_t& end) {
  uint64_t v = 0;
  size_t k = i;
  while (k < t.size() && is_ascii_letter(t[k]) && k - i < 4) {
    const char u = static_cast<char>(t[k] & ~0x20);
    v = v * 26 + static_cast<uint64_t>(u - 'A' + 1);
    ++k;
  }
  if (k == i || k - i > 3 || v > kGridCols) return false;
  col = static_cast<uint32_t>(v - 1);
  end = k;
  return true;
}

// A row number (1 to the grid's last) from i.
bool row_at(std::string_view t, size_t i, uint32_t& row, size_t& end) {
  uint64_t v = 0;
  size_t k = i;
  while (k < t.size() && is_ascii_digit(t[k])) {
    v = v * 10 + static_cast<uint64_t>(t[k] - '0');
    if (v > kGridRows) return false;
    ++k;
  }
  if (k == i || v == 0) return false;
  row = static_cast<uint32_t>(v - 1);
  end = k;
  return true;
}

bool cell_at(std::string_view t, size_t i, Corner& c, size_t& end) {
  size_t k = i;
  c.col_abs = k < t.size() && t[k] == '$';
  if (c.col_abs) ++k;
  if (!column_at(t, k, c.col, k)) return false;
  c.row_abs = k < t.size() && t[k] == '$';
  if (c.row_abs) ++k;
  if (!row_at(t, k, c.row, k)) return false;
  end = k;
  return true;
}

// A reference after any sheet part: a cell, two cells, two columns or two
// rows around ':'. It must not run on into a name or a call.
bool ref_body_at(std::string_view t, size_t i, Token& tok, size_t& end) {
  size_t k = i;
  Corner a, b;
  if (cell_at(t, i, a, k)) {
    tok.a = a;
    tok.shape = RefShape::kCell;
    size_t m = 0;
    if (k < t.size() && t[k] == ':' && cell_at(t, k + 1, b, m)) {
      tok.b = b;
      tok.shape = RefShape::kArea;
      k = m;
    }
  } else {
    // Whole columns, then whole rows.
    bool found = false;
    for (const bool columns : {true, false}) {
      size_t p = i;
      bool a_abs = p < t.size() && t[p] == '$';
      if (a_abs) ++p;
      uint32_t x = 0, y = 0;
      if (!(columns ? column_at(t, p, x, p) : row_at(t, p, x, p))) continue;
      if (p >= t.size() || t[p] != ':') continue;
      ++p;
      bool b_abs = p < t.size() && t[p] == '$';
      if (b_abs) ++p;
      if (!(columns ? column_at(t, p, y, p) : row_at(t, p, y, p))) continue;
      if (columns) {
        tok.shape = RefShape::kColumns;
        tok.a = Corner{0, x, true, a_abs};
        tok.b = Corner{static_cast<uint32_t>(kGridRows - 1), y, true, b_abs};
      } else {
        tok.shape = RefShape::kRows;
        tok.a = Corner{x, 0, a_abs, true};
        tok.b = Corner{y, static_cast<uint32_t>(kGridCols - 1), b_abs, true};
      }
      k = p;
      found = true;
      break;
    }
    if (!found) return false;
  }
  size_t next = k;
  if (k < t.size() && (name_char_at(t, k, &next) || t[k] == '$' || t[k] == '(' || t[k] == '!')) {
    return false;
  }
  end = k;
  return true;
}

// A quoted sheet name from i (at its opening quote): the end past the
// closing quote, doubled quotes inside.
bool quoted_at(std::string_view t, size_t i, size_t& end) {
  size_t k = i + 1;
  while (k < t.size()) {
    if (t[k] == '\'') {
      if (k + 1 < t.size() && t[k + 1] == '\'') {
        k += 2;
        continue;
      }
      if (k == i + 1) return false;  // an empty name
      end = k + 1;
      return true;
    }
    ++k;
  }
  return false;
}

struct ErrorLiteral {
  std::string_view text;
  ErrorCode code;
};
constexpr ErrorLiteral kErrorLiterals[] = {
    {"#NULL!", ErrorCode::kNull}, {"#DIV/0!", ErrorCode::kDiv0}, {"#VALUE!", ErrorCode::kValue},
    {"#REF!", ErrorCode::kRef},   {"#NAME?", ErrorCode::kName},  {"#NUM!", ErrorCode::kNum},
    {"#N/A", ErrorCode::kNA},
};

// A number from i: digits with an optional point and fraction (one digit at
// least) and an optional exponent with its sign.
bool number_at(std::string_view t, size_t i, double& x, size_t& end) {
  size_t k = i;
  size_t digits = 0;
  while (k < t.size() && is_ascii_digit(t[k])) ++k, ++digits;
  if (k < t.size() && t[k] == '.') {
    ++k;
    while (k < t.size() && is_ascii_digit(t[k])) ++k, ++digits;
  }
  if (digits == 0) return false;
  if (k < t.size() && (t[k] == 'e' || t[k] == 'E')) {
    size_t m = k + 1;
    if (m < t.size() && (t[m] == '+' || t[m] == '-')) ++m;
    if (m < t.size() && is_ascii_digit(t[m])) {
      while (m < t.size() && is_ascii_digit(t[m])) ++m;
      k = m;
    }
  }
  auto v = parse_f64(t.substr(i, k - i));
  if (!v) return false;
  x = *v;
  end = k;
  return true;
}

}  // namespace

void lex_formula(std::string_view t, std::vector<Token>& out) {
  out.clear();
  size_t i = 0;
  auto bad = [&](size_t at) {
    Token tok;
    tok.kind = Tok::kBad;
    tok.begin = static_cast<uint32_t>(at);
    size_t next = at;
    decode_utf8(t, next);
    tok.end = static_cast<uint32_t>(std::max(next, at + 1));
    out.push_back(tok);
  };
  while ((i = skip_blanks(t, i)) < t.size()) {
    Token tok;
    tok.begin = static_cast<uint32_t>(i);
    const char c = t[i];
    size_t end = i + 1;
    switch (c) {
      case '"': {
        size_t k = i + 1;
        bool closed = false;
        while (k < t.size()) {
          if (t[k] == '"') {
            if (k + 1 < t.size() && t[k + 1] == '"') {
              k += 2;
              continue;
            }
            closed = true;
            break;
          }
          ++k;
        }
        if (!closed) {
          tok.kind = Tok::kBad;
          tok.end = static_cast<uint32_t>(t.size());
          out.push_back(tok);
          return;
        }
        tok.kind = Tok::kText;
        end = k + 1;
        break;
      }
      case '#': {
        tok.kind = Tok::kBad;
        for (const auto& e : kErrorLiterals) {
          if (equals_ascii_nocase(t.substr(i, e.text.size()), e.text)) {
            tok.kind = Tok::kError;
            tok.code = e.code;
            end = i + e.text.size();
            break;
          }
        }
        if (tok.kind == Tok::kBad) {
          bad(i);
          return;
        }
        break;
      }
      case '\'': {
        size_t q = 0, body = 0;
        if (!quoted_at(t, i, q) || q >= t.size() || t[q] != '!' ||
            !ref_body_at(t, q + 1, tok, body)) {
          bad(i);
          return;
        }
        tok.kind = Tok::kRef;
        tok.sheet_begin = static_cast<uint32_t>(i);
        tok.sheet_end = static_cast<uint32_t>(q);
        end = body;
        break;
      }
      case '+':
        tok.kind = Tok::kOp;
        tok.op = Op::kAdd;
        break;
      case '-':
        tok.kind = Tok::kOp;
        tok.op = Op::kSub;
        break;
      case '*':
        tok.kind = Tok::kOp;
        tok.op = Op::kMul;
        break;
      case '/':
        tok.kind = Tok::kOp;
        tok.op = Op::kDiv;
        break;
      case '^':
        tok.kind = Tok::kOp;
        tok.op = Op::kPow;
        break;
      case '&':
        tok.kind = Tok::kOp;
        tok.op = Op::kConcat;
        break;
      case '%':
        tok.kind = Tok::kOp;
        tok.op = Op::kPercent;
        break;
      case ':':
        tok.kind = Tok::kOp;
        tok.op = Op::kRange;
        break;
      case '=':
        tok.kind = Tok::kOp;
        tok.op = Op::kEq;
        break;
      case '<':
        tok.kind = Tok::kOp;
        tok.op = Op::kLt;
        if (i + 1 < t.size() && t[i + 1] == '=') {
          tok.op = Op::kLe;
          end = i + 2;
        } else if (i + 1 < t.size() && t[i + 1] == '>') {
          tok.op = Op::kNe;
          end = i + 2;
        }
        break;
      case '>':
        tok.kind = Tok::kOp;
        tok.op = Op::kGt;
        if (i + 1 < t.size() && t[i + 1] == '=') {
          tok.op = Op::kGe;
          end = i + 2;
        }
        break;
      case '!':
        if (i + 1 < t.size() && t[i + 1] == '=') {
          tok.kind = Tok::kOp;
          tok.op = Op::kNe;
          end = i + 2;
          break;
        }
        bad(i);
        return;
      case '(': tok.kind = Tok::kOpen; break;
      case ')': tok.kind = Tok::kClose; break;
      case '{': tok.kind = Tok::kBraceOpen; break;
      case '}': tok.kind = Tok::kBraceClose; break;
      case ',':
      case ';': tok.kind = Tok::kSep; break;
      default: {
        // References first ("A1", "$A:$C", "3:5"), unless a sheet part
        // follows; then numbers; then names, sheet parts and calls.
        size_t body = 0;
        if ((c == '$' || is_ascii_letter(c) || is_ascii_digit(c)) && ref_body_at(t, i, tok, body)) {
          tok.kind = Tok::kRef;
          end = body;
          break;
        }
        double x = 0;
        if ((is_ascii_digit(c) || c == '.') && number_at(t, i, x, end)) {
          tok.kind = Tok::kNumber;
          tok.number = x;
          break;
        }
        size_t next = i;
        if (!name_start_at(t, i, &next)) {
          bad(i);
          return;
        }
        const size_t run = name_end(t, next);
        // A sheet part: Name!, or First:Last! for a span of sheets.
        size_t bang = std::string_view::npos;
        if (run < t.size() && t[run] == '!') {
          bang = run;
        } else if (run < t.size() && t[run] == ':' && run + 1 < t.size() &&
                   name_start_at(t, run + 1, &next)) {
          const size_t second = name_end(t, next);
          if (second < t.size() && t[second] == '!') bang = second;
        }
        if (bang != std::string_view::npos) {
          if (!ref_body_at(t, bang + 1, tok, body)) {
            bad(i);
            return;
          }
          tok.kind = Tok::kRef;
          tok.sheet_begin = static_cast<uint32_t>(i);
          tok.sheet_end = static_cast<uint32_t>(bang);
          end = body;
          break;
        }
        end = run;
        const size_t after = skip_blanks(t, run);
        const std::string_view word = t.substr(i, run - i);
        if (after < t.size() && t[after] == '(') {
          tok.kind = Tok::kCall;
        } else if (equals_ascii_nocase(word, "TRUE") || equals_ascii_nocase(word, "FALSE")) {
          tok.kind = Tok::kBool;
          tok.boolean = equals_ascii_nocase(word, "TRUE");
        } else {
          tok.kind = Tok::kName;
        }
        break;
      }
    }
    tok.end = static_cast<uint32_t>(end);
    out.push_back(tok);
    i = end;
  }
}

SheetNames sheet_names(std::string_view part) {
  SheetNames out;
  std::string whole;
  if (!part.empty() && part.front() == '\'') {
    const std::string_view inner = part.substr(1, part.size() - 2);
    whole.reserve(inner.size());
    for (size_t i = 0; i < inner.size(); ++i) {
      whole.push_back(inner[i]);
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
  } else {
    whole = std::string(part);
  }
  // Sheet names hold no ':', so one inside the part is a span.
  const size_t colon = whole.find(':');
  if (colon == std::string::npos) {
    out.first = std::move(whole);
  } else {
    out.first = whole.substr(0, colon);
    out.last = whole.substr(colon + 1);
  }
  return out;
}

std::string text_literal(std::string_view token_text) {
  std::string out;
  const std::string_view inner = token_text.substr(1, token_text.size() - 2);
  out.reserve(inner.size());
  for (size_t i = 0; i < inner.size(); ++i) {
    out.push_back(inner[i]);
    if (inner[i] == '"' && i + 1 < inner.size() && inner[i + 1] == '"') ++i;
  }
  return out;
}

}  // namespace tavro::calc::detail
