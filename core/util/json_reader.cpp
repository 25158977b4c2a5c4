// The streaming JSON reader under both parse() and the record binder. Its
// messages and the places it reports are part of what callers show to users,
// so each step below says where it stands when it fails.
#include "core/util/json_bind.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "core/util/unicode.h"

namespace tavro::json::detail {

namespace {

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the valid UTF-8 sequence starting at s[i], or 0.
size_t utf8_sequence(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  uint32_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 0;
  }
  return n;
}

// The found-value text for a string: its contents quoted with the usual
// escapes, so a message never carries raw control characters.
std::string quote_found(std::string_view s) {
  std::string out = "\"";
  static constexpr char kHex[] = "0123456789abcdef";
  for (char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u{";
          if (c >= 16) out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 15]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

// Position of the first significant digit relative to the decimal point,
// exponent included: > 0 means the number is at least 1.
long decimal_magnitude(std::string_view token) {
  size_t epos = token.find_first_of("eE");
  long exp = 0;
  if (epos != std::string_view::npos) {
    std::string_view e = token.substr(epos + 1);
    const bool neg = !e.empty() && e[0] == '-';
    if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
    for (char c : e) exp = std::min(exp * 10 + (c - '0'), 100000L);
    if (neg) exp = -exp;
    token = token.substr(0, epos);
  }
  if (!token.empty() && token[0] == '-') token.remove_prefix(1);
  const size_t dot = token.find('.');
  std::string_view int_part = token.substr(0, dot);
  std::string_view frac =
      dot == std::string_view::npos ? std::string_view() : token.substr(dot + 1);
  const size_t nz = int_part.find_first_not_of('0');
  if (nz != std::string_view::npos) return static_cast<long>(int_part.size() - nz) + exp;
  const size_t fz = frac.find_first_not_of('0');
  if (fz == std::string_view::npos) return 0;
  return -static_cast<long>(fz) + exp;
}

}  // namespace

std::string Error::text() const {
  std::string out = message;
  if (steps >= 2) {
    out += " in `";
    out += std::string_view(path).substr(path.starts_with('.') ? 1 : 0);
    out += '`';
  }
  if (!placed()) return out;
  return out + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

namespace {

// A key as a path writes it: a plain name after a dot, anything else as a
// JSON string in brackets.
void prepend_key(std::string& path, std::string_view key) {
  const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  std::string step;
  if (plain) {
    step = "." + std::string(key);
  } else {
    step = "[\"";
    for (char c : key) {
      if (c == '"' || c == '\\') step += '\\';
      step += c;
    }
    step += "\"]";
  }
  path.insert(0, step);
}

}  // namespace

Step in_member(Step failed, std::string_view key) {
  if (!failed) {
    prepend_key(failed.error().path, key);
    ++failed.error().steps;
  }
  return failed;
}

Step in_element(Step failed, size_t index) {
  if (!failed) {
    failed.error().path.insert(0, "[" + std::to_string(index) + "]");
    ++failed.error().steps;
  }
  return failed;
}

std::string Number::describe() const {
  switch (type) {
    case Type::kUInt: return "integer `" + std::to_string(u) + "`";
    case Type::kInt: return "integer `" + std::to_string(i) + "`";
    default: return "floating point `" + format_f64(f) + "`";
  }
}

std::string describe(const Value& found) {
  switch (found.type()) {
    case Type::kNull: return "null";
    case Type::kBool: return *found.if_bool() ? "boolean `true`" : "boolean `false`";
    case Type::kUInt: return "integer `" + std::to_string(*found.as_u64()) + "`";
    case Type::kInt: return "integer `" + std::to_string(*found.as_i64()) + "`";
    case Type::kFloat: return "floating point `" + format_f64(*found.as_f64()) + "`";
    case Type::kString: return "string " + quote_found(*found.if_string());
    case Type::kArray: return "sequence";
    case Type::kObject: return "map";
  }
  return "value";
}

std::string invalid_type_text(std::string_view found, std::string_view expected) {
  return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_value_text(std::string_view found, std::string_view expected) {
  return "invalid value: " + std::string(found) + ", expected " + std::string(expected);
}
std::string invalid_length_text(size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}
std::string missing_field_text(std::string_view name) {
  return "missing field `" + std::string(name) + "`";
}
std::string duplicate_field_text(std::string_view name) {
  return "duplicate field `" + std::string(name) + "`";
}
std::string unknown_variant_text(std::string_view variant, const std::string_view* names,
                                 size_t count) {
  std::string out = "unknown variant `" + std::string(variant) + "`, ";
  if (count == 0) return out + "there are no variants";
  out += "expected ";
  if (count == 1) return out + "`" + std::string(names[0]) + "`";
  if (count == 2) {
    return out + "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  }
  out += "one of ";
  for (size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}
std::string with_elements(std::string_view prefix, size_t count) {
  return std::string(prefix) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

// --- Places -----------------------------------------------------------------------

namespace {
Error at_index(std::string_view text, size_t i, std::string message) {
  const size_t line_start = [&] {
    size_t p = text.substr(0, i).rfind('\n');
    return p == std::string_view::npos ? size_t{0} : p + 1;
  }();
  size_t line = 1;
  for (size_t k = 0; k < line_start; ++k) line += text[k] == '\n';
  return Error{std::move(message), static_cast<uint32_t>(line),
               static_cast<uint32_t>(i - line_start)};
}
}  // namespace

Error Reader::error_here(std::string message) const {
  return at_index(text_, index_, std::move(message));
}
Error Reader::error_peek(std::string message) const {
  return at_index(text_, std::min(text_.size(), index_ + 1), std::move(message));
}
Error Reader::place(Error e) const {
  Error placed = at_index(text_, index_, std::move(e.message));
  placed.path = std::move(e.path);
  placed.steps = e.steps;
  return placed;
}

std::optional<char> Reader::peek_after_ws() {
  while (index_ < text_.size() && is_ws(text_[index_])) ++index_;
  return peek();
}

Step Reader::enter() {
  if (--remaining_depth_ == 0) {
    ++remaining_depth_;
    return std::unexpected(error_peek("recursion limit exceeded"));
  }
  return {};
}

// --- Scalars --------------------------------------------------------------------

Step Reader::read_string(std::string& out) {
  ++index_;  // the opening quote
  out.clear();
  for (;;) {
    size_t run = index_;
    while (index_ < text_.size()) {
      const unsigned char c = static_cast<unsigned char>(text_[index_]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c < 0x80) {
        ++index_;
        continue;
      }
      const size_t n = utf8_sequence(text_, index_);
      if (n == 0) {
        out.append(text_.substr(run, index_ - run));
        ++index_;
        return std::unexpected(error_here("invalid unicode code point"));
      }
      index_ += n;
    }
    out.append(text_.substr(run, index_ - run));
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char c = text_[index_++];
    if (c == '"') return {};
    if (c != '\\') {
      return std::unexpected(
          error_here("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a string"));
    const char e = text_[index_++];
    switch (e) {
      case '"': out.push_back('"'); break;
      case '\\': out.push_back('\\'); break;
      case '/': out.push_back('/'); break;
      case 'b': out.push_back('\b'); break;
      case 'f': out.push_back('\f'); break;
      case 'n': out.push_back('\n'); break;
      case 'r': out.push_back('\r'); break;
      case 't': out.push_back('\t'); break;
      case 'u': {
        auto hex4 = [&]() -> std::expected<uint32_t, Error> {
          uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (index_ >= text_.size()) {
              return std::unexpected(error_here("EOF while parsing a string"));
            }
            const int h = hex_value(text_[index_++]);
            if (h < 0) return std::unexpected(error_here("invalid escape"));
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return v;
        };
        auto first = hex4();
        if (!first) return std::unexpected(first.error());
        uint32_t cp = *first;
        if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return std::unexpected(error_here("lone leading surrogate in hex escape"));
        }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (index_ >= text_.size())
            return std::unexpected(error_here("EOF while parsing a string"));
          if (text_[index_] != '\\') {
            ++index_;
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
          ++index_;
          if (index_ >= text_.size())
            return std::unexpected(error_here("EOF while parsing a string"));
          if (text_[index_] != 'u') {
            ++index_;
            return std::unexpected(error_here("unexpected end of hex escape"));
          }
          ++index_;
          auto second = hex4();
          if (!second) return std::unexpected(second.error());
          if (*second < 0xDC00 || *second > 0xDFFF) {
            return std::unexpected(error_here("lone leading surrogate in hex escape"));
          }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (*second - 0xDC00);
        }
        tavro::append_utf8(out, cp);
        break;
      }
      default: return std::unexpected(error_here("invalid escape"));
    }
  }
}

Step Reader::read_string(BorrowedText& out) {
  // Plain ASCII up to the closing quote is the string itself; anything else
  // (an escape, a control character, a longer UTF-8 sequence) is read by the
  // full reader, which checks it and reports its errors.
  const size_t begin = index_ + 1;
  size_t end = begin;
  while (end < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[end]);
    if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
    ++end;
  }
  if (end < text_.size() && text_[end] == '"') {
    out.borrow(text_.substr(begin, end - begin));
    index_ = end + 1;
    return {};
  }
  std::string decoded;
  auto s = read_string(decoded);
  out.own(std::move(decoded));
  return s;
}

Step Reader::read_ident(std::string_view rest) {
  for (char want : rest) {
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (text_[index_++] != want) return std::unexpected(error_here("expected ident"));
  }
  return {};
}

Step Reader::read_number(Number& out) {
  const size_t start = index_;
  const bool negative = text_[index_] == '-';
  if (negative) ++index_;
  if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
  const char first = text_[index_++];
  if (first < '0' || first > '9') return std::unexpected(error_here("invalid number"));
  auto digit = [&](size_t i) { return i < text_.size() && text_[i] >= '0' && text_[i] <= '9'; };
  if (first == '0' && digit(index_)) return std::unexpected(error_peek("invalid number"));
  while (digit(index_)) ++index_;
  bool is_float = false;
  if (index_ < text_.size() && text_[index_] == '.') {
    ++index_;
    if (!digit(index_)) {
      if (index_ >= text_.size()) return std::unexpected(error_peek("EOF while parsing a value"));
      return std::unexpected(error_peek("invalid number"));
    }
    while (digit(index_)) ++index_;
    is_float = true;
  }
  if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
    ++index_;
    if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
    if (index_ >= text_.size()) return std::unexpected(error_here("EOF while parsing a value"));
    if (!digit(index_)) {
      ++index_;
      return std::unexpected(error_here("invalid number"));
    }
    while (digit(index_)) ++index_;
    is_float = true;
  }
  const char* b = text_.data() + start;
  const char* e = text_.data() + index_;
  if (!is_float) {
    if (negative) {
      int64_t v;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) {
        // "-0" has no negative integer form: it is the float -0.0.
        out = v == 0 ? Number{Type::kFloat, 0, 0, -0.0} : Number{Type::kInt, 0, v};
        return {};
      }
    } else {
      uint64_t v;
      auto r = std::from_chars(b, e, v);
      if (r.ec == std::errc() && r.ptr == e) {
        out = Number{Type::kUInt, v};
        return {};
      }
    }
    // Too large for 64 bits: read as a float, as the value's magnitude is all that is left.
  }
  double d = 0;
  auto r = std::from_chars(b, e, d);
  if (r.ec == std::errc::result_out_of_range) {
    // from_chars reports underflow the same way; a tiny number reads as zero.
    if (decimal_magnitude(std::string_view(b, e - b)) > 0) {
      return std::unexpected(error_here("number out of range"));
    }
    d = negative ? -0.0 : 0.0;
  } else if (r.ec != std::errc() || !std::isfinite(d)) {
    return std::unexpected(error_here("number out of range"));
  }
  out = Number{Type::kFloat, 0, 0, d};
  return {};
}

// --- Containers ---------------------------------------------------------------------

namespace {

// Steps over the comma that parts a container's members or elements; `c` is
// then the next character. False where the container closes (`close`, left
// unread); an error where the comma is missing or the text ends.
std::expected<bool, Error> step_separator(Reader& r, bool& first, char close,
                                          const char* missing_comma, const char* text_ends,
                                          std::optional<char>& c) {
  c = r.peek_after_ws();
  if (c == close) return false;
  if (c == ',' && !first) {
    r.eat();
    c = r.peek_after_ws();
  } else if (c) {
    if (!first) return std::unexpected(r.error_peek(missing_comma));
    first = false;
  } else {
    return std::unexpected(r.error_peek(text_ends));
  }
  return true;
}

}  // namespace

std::expected<bool, Error> Reader::next_key(bool& first, std::string& key) {
  std::optional<char> c;
  auto open =
      step_separator(*this, first, '}', "expected `,` or `}`", "EOF while parsing an object", c);
  if (!open || !*open) return open;
  if (c == '"') {
    if (auto s = read_string(key); !s) return std::unexpected(s.error());
    return true;
  }
  if (c == '}') return std::unexpected(error_peek("trailing comma"));
  if (c) return std::unexpected(error_peek("key must be a string"));
  return std::unexpected(error_peek("EOF while parsing a value"));
}

Step Reader::colon() {
  auto c = peek_after_ws();
  if (c == ':') {
    ++index_;
    return {};
  }
  if (c) return std::unexpected(error_peek("expected `:`"));
  return std::unexpected(error_peek("EOF while parsing an object"));
}

std::expected<bool, Error> Reader::next_element(bool& first) {
  std::optional<char> c;
  auto open =
      step_separator(*this, first, ']', "expected `,` or `]`", "EOF while parsing a list", c);
  if (!open || !*open) return open;
  if (c == ']') return std::unexpected(error_peek("trailing comma"));
  if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  return true;
}

Step Reader::end_object() {
  auto c = peek_after_ws();
  if (c == '}') {
    ++index_;
    return {};
  }
  if (c == ',') return std::unexpected(error_peek("trailing comma"));
  if (c) return std::unexpected(error_peek("trailing characters"));
  return std::unexpected(error_peek("EOF while parsing an object"));
}

Step Reader::end_array() {
  auto c = peek_after_ws();
  if (c == ']') {
    ++index_;
    return {};
  }
  if (c == ',') {
    ++index_;
    if (peek_after_ws() == ']') return std::unexpected(error_peek("trailing comma"));
    return std::unexpected(error_peek("trailing characters"));
  }
  if (c) return std::unexpected(error_peek("trailing characters"));
  return std::unexpected(error_peek("EOF while parsing a list"));
}

void Reader::settle_object() {
  if (peek_after_ws() == '}') ++index_;
}

void Reader::settle_array() {
  auto c = peek_after_ws();
  if (c == ']') {
    ++index_;
  } else if (c == ',') {
    ++index_;
    peek_after_ws();
  }
}

// --- Whole values ------------------------------------------------------------------------

Error Reader::invalid_type(std::string_view expected) {
  const char c = index_ < text_.size() ? text_[index_] : '\0';
  std::string found;
  switch (c) {
    case 'n':
      ++index_;
      if (auto s = read_ident("ull"); !s) return s.error();
      found = "null";
      break;
    case 't':
      ++index_;
      if (auto s = read_ident("rue"); !s) return s.error();
      found = "boolean `true`";
      break;
    case 'f':
      ++index_;
      if (auto s = read_ident("alse"); !s) return s.error();
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (auto st = read_string(s); !st) return st.error();
      found = "string " + quote_found(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (auto s = read_number(n); !s) return s.error();
        found = n.describe();
        break;
      }
      return error_peek("expected value");
  }
  return fix(Error{invalid_type_text(found, expected)});
}

Step read_number_value(Reader& r, Number& out, std::string_view expected) {
  auto c = r.peek_after_ws();
  if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
  if (*c != '-' && (*c < '0' || *c > '9')) return std::unexpected(r.invalid_type(expected));
  if (auto s = r.read_number(out); !s) return s;
  return {};
}

Step read_integer_key(Reader& r, const std::string& key, bool is_signed, uint64_t& u, int64_t& i) {
  const bool starts_like_number =
      !key.empty() && (key[0] == '-' || (key[0] >= '0' && key[0] <= '9'));
  if (!starts_like_number) return error("invalid value: expected key to be a number in quotes");
  const char* b = key.data();
  const char* e = key.data() + key.size();
  if (key[0] == '-') {
    if (!is_signed) return error(invalid_value_text("integer `" + key + "`", "u64"));
    auto res = std::from_chars(b, e, i);
    if (res.ec == std::errc() && res.ptr == e) return {};
  } else {
    auto res = std::from_chars(b, e, u);
    if (res.ec == std::errc() && res.ptr == e) {
      if (is_signed) {
        if (u > static_cast<uint64_t>(INT64_MAX)) {
          return error(invalid_value_text("integer `" + key + "`", "i64"));
        }
        i = static_cast<int64_t>(u);
      }
      return {};
    }
  }
  return error("invalid value: expected key to be a number in quotes");
}

Step Codec<bool>::read(Reader& r, bool& out) {
  auto c = r.peek_after_ws();
  if (c == 't' || c == 'f') {
    r.eat();
    if (auto s = r.read_ident(*c == 't' ? "rue" : "alse"); !s) return s;
    out = *c == 't';
    return {};
  }
  if (!c) return std::unexpected(r.error_peek("EOF while parsing a value"));
  return std::unexpected(r.invalid_type(expected));
}

Step Codec<double>::read(Reader& r, double& out) {
  Number n;
  if (auto s = read_number_value(r, n, expected); !s) return s;
  out = n.type == Type::kFloat  ? n.f
        : n.type == Type::kUInt ? static_cast<double>(n.u)
                                : static_cast<double>(n.i);
  return {};
}

Step Reader::skip_value() {
  Value ignored;
  return read_value(ignored);
}

Step Reader::read_value(Value& out) {
  auto c = peek_after_ws();
  if (!c) return std::unexpected(error_peek("EOF while parsing a value"));
  switch (*c) {
    case 'n':
      ++index_;
      if (auto s = read_ident("ull"); !s) return s;
      out = Value();
      return {};
    case 't':
    case 'f':
      ++index_;
      if (auto s = read_ident(*c == 't' ? "rue" : "alse"); !s) return s;
      out = Value(*c == 't');
      return {};
    case '"': {
      std::string s;
      if (auto st = read_string(s); !st) return st;
      out = Value(std::move(s));
      return {};
    }
    case '[': {
      if (auto s = enter(); !s) return s;
      ++index_;
      Array items;
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        Value item;
        if (auto s = read_value(item); !s) return s;
        items.push_back(std::move(item));
      }
      leave();
      if (auto s = end_array(); !s) return s;
      out = Value(std::move(items));
      return {};
    }
    case '{': {
      if (auto s = enter(); !s) return s;
      ++index_;
      // Members are gathered on one scratch stack shared by all nesting
      // levels, sorted once and handed to the map with end hints: no tree
      // search and no vector growth per object.
      const size_t base = scratch_.size();
      bool first = true;
      bool sorted = true;
      std::string key;
      for (;;) {
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto s = colon(); !s) return s;
        scratch_.emplace_back(std::move(key), Value());
        const size_t slot = scratch_.size() - 1;
        if (slot > base && !(scratch_[slot - 1].first < scratch_[slot].first)) sorted = false;
        Value item;
        if (auto s = read_value(item); !s) return s;
        scratch_[slot].second = std::move(item);
      }
      leave();
      if (auto s = end_object(); !s) return s;
      auto begin = scratch_.begin() + static_cast<ptrdiff_t>(base);
      if (!sorted) {
        std::stable_sort(begin, scratch_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
      }
      Object members;
      for (auto it = begin; it != scratch_.end(); ++it) {
        // A name given twice keeps its last value.
        if (it + 1 != scratch_.end() && (it + 1)->first == it->first) continue;
        members.emplace_hint(members.end(), std::move(it->first), std::move(it->second));
      }
      scratch_.resize(base);
      out = Value(std::move(members));
      return {};
    }
    default:
      if (*c == '-' || (*c >= '0' && *c <= '9')) {
        Number n;
        if (auto s = read_number(n); !s) return s;
        if (n.type == Type::kUInt)
          out = Value(n.u);
        else if (n.type == Type::kInt)
          out = Value(n.i);
        else
          out = Value(n.f);
        return {};
      }
      return std::unexpected(error_peek("expected value"));
  }
}

}  // namespace tavro::json::detail
