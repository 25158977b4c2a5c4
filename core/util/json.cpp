#include "core/util/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "core/util/json_bind.h"

namespace tavro::json {

std::optional<uint64_t> Value::as_u64() const {
  if (auto* u = std::get_if<uint64_t>(&data_)) return *u;
  return std::nullopt;
}

std::optional<int64_t> Value::as_i64() const {
  if (auto* i = std::get_if<int64_t>(&data_)) return *i;
  if (auto* u = std::get_if<uint64_t>(&data_); u && *u <= uint64_t(INT64_MAX)) {
    return static_cast<int64_t>(*u);
  }
  return std::nullopt;
}

std::optional<double> Value::as_f64() const {
  switch (type()) {
    case Type::kInt: return static_cast<double>(std::get<int64_t>(data_));
    case Type::kUInt: return static_cast<double>(std::get<uint64_t>(data_));
    case Type::kFloat: return std::get<double>(data_);
    default: return std::nullopt;
  }
}

const Value* Value::get(std::string_view key) const {
  const Object* o = if_object();
  if (!o) return nullptr;
  auto it = o->find(key);
  return it == o->end() ? nullptr : &it->second;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) data_ = Object{};
  Object& o = std::get<Object>(data_);
  auto it = o.find(key);
  if (it == o.end()) it = o.emplace(std::string(key), Value()).first;
  return it->second;
}

void Value::push_back(Value v) {
  if (is_null()) data_ = Array{};
  std::get<Array>(data_).push_back(std::move(v));
}

Result<Value> parse(std::string_view text) { return from_json<Value>(text); }

namespace {
thread_local RoomyText* current_roomy_text = nullptr;
}  // namespace

RoomyText::RoomyText(std::string& out) : out_(out), previous_(current_roomy_text) {
  current_roomy_text = this;
}

RoomyText::~RoomyText() { current_roomy_text = previous_; }

void RoomyText::leave_room(size_t from, size_t to) {
  if (to <= from) return;
  rooms_.push_back({from, to - from});
  room_bytes_ += to - from;
}

std::vector<TextStretch> RoomyText::stretches() const {
  std::vector<TextStretch> text;
  if (rooms_.empty()) return text;
  size_t at = 0;
  for (const TextStretch& room : rooms_) {
    if (room.offset > at) text.push_back({at, room.offset - at});
    at = room.offset + room.size;
  }
  if (out_.size() > at) text.push_back({at, out_.size() - at});
  return text;
}

RoomyText* roomy_text(const std::string& out) {
  RoomyText* text = current_roomy_text;
  return text && &text->buffer() == &out ? text : nullptr;
}

size_t text_size(const std::string& out) {
  const RoomyText* text = roomy_text(out);
  return text ? out.size() - text->room_bytes() : out.size();
}

namespace {

// JSON text without the white space between its tokens; strings as written.
std::string without_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      out.push_back(c);
      if (c == '\\' && i + 1 < text.size()) {
        out.push_back(text[++i]);
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
      out.push_back(c);
    } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> member_text(std::string_view text, std::string_view name) {
  detail::Reader r(text);
  if (r.peek_after_ws() != '{') return std::nullopt;
  r.eat();
  std::optional<std::string> found;
  bool first = true;
  std::string key;
  for (;;) {
    auto more = r.next_key(first, key);
    if (!more) return std::nullopt;
    if (!*more) break;
    if (!r.colon() || !r.peek_after_ws()) return std::nullopt;
    const size_t begin = r.index();
    if (!r.skip_value()) return std::nullopt;
    if (key == name) found = without_white_space(r.read_since(begin));
  }
  return found;
}

void write_escaped_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  size_t run = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 15]);
    }
  }
  out.append(text.substr(run));
  out.push_back('"');
}

void write_f64(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // A whole number below 2^53 is its own shortest round-trip digits.
  if (std::fabs(value) < 0x1p53 && value == std::trunc(value)) {
    char whole[24];
    const auto r = std::to_chars(whole, whole + sizeof whole, static_cast<int64_t>(value));
    out.append(whole, r.ptr);
    out += ".0";
    return;
  }
  // Shortest round-trip digits from to_chars, then the layout: positional
  // while the decimal exponent stays within 16 digits, scientific beyond.
  char sci[64];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, res.ptr - sci);
  if (s.front() == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  const size_t e_pos = s.find('e');
  char digit_bytes[32];
  size_t count = 0;
  for (char c : s.substr(0, e_pos)) {
    if (c != '.') digit_bytes[count++] = c;
  }
  const std::string_view digits(digit_bytes, count);
  int exp10 = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+'), s.data() + s.size(), exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // value = 0.digits * 10^kk
  if (length <= kk && kk <= 16) {
    out += digits;
    out.append(kk - length, '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out += digits.substr(0, kk);
    out.push_back('.');
    out += digits.substr(kk);
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(-kk, '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
}

std::string format_f64(double value) {
  std::string out;
  write_f64(out, value);
  return out;
}

void write_compact(std::string& out, const Value& v) {
  switch (v.type()) {
    case Type::kNull: out += "null"; break;
    case Type::kBool: out += *v.if_bool() ? "true" : "false"; break;
    case Type::kInt:
    case Type::kUInt: {
      char buf[24];
      auto r = v.type() == Type::kInt ? std::to_chars(buf, buf + sizeof buf, *v.as_i64())
                                      : std::to_chars(buf, buf + sizeof buf, *v.as_u64());
      out.append(buf, r.ptr);
      break;
    }
    case Type::kFloat: write_f64(out, *v.as_f64()); break;
    case Type::kString: write_escaped_string(out, *v.if_string()); break;
    case Type::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : *v.if_array()) {
        if (!first) out.push_back(',');
        first = false;
        write_compact(out, item);
      }
      out.push_back(']');
      break;
    }
    case Type::kObject: {
      out.push_back('{');
      bool first = true;
      for (const auto& [key, item] : *v.if_object()) {
        if (!first) out.push_back(',');
        first = false;
        write_escaped_string(out, key);
        out.push_back(':');
        write_compact(out, item);
      }
      out.push_back('}');
      break;
    }
  }
}

std::string to_string(const Value& value) {
  std::string out;
  write_compact(out, value);
  return out;
}

std::string to_pretty_string(const Value& value) {
  detail::PrettyWriter w;
  w.value(value);
  return std::move(w.out);
}

namespace detail {

void PrettyWriter::newline() {
  if (compact) return;
  out.push_back('\n');
  out.append(static_cast<size_t>(depth_) * 2, ' ');
}

void PrettyWriter::open(char c) {
  after_key_ = false;
  out.push_back(c);
  ++depth_;
  has_items_.push_back(false);
}

void PrettyWriter::close(char c) {
  --depth_;
  if (has_items_.back()) newline();
  has_items_.pop_back();
  out.push_back(c);
}

void PrettyWriter::key(std::string_view k) {
  if (has_items_.back()) out.push_back(',');
  has_items_.back() = true;
  newline();
  write_escaped_string(out, k);
  out += compact ? ":" : ": ";
  after_key_ = true;
}

void PrettyWriter::element() {
  if (has_items_.back()) out.push_back(',');
  has_items_.back() = true;
  newline();
}

void PrettyWriter::value(const Value& v) {
  after_key_ = false;
  if (const Array* a = v.if_array()) {
    begin_array();
    for (const Value& item : *a) {
      element();
      value(item);
    }
    end_array();
  } else if (const Object* o = v.if_object()) {
    begin_object();
    for (const auto& [k, item] : *o) {
      key(k);
      value(item);
    }
    end_object();
  } else {
    write_compact(out, v);
  }
}

}  // namespace detail
}  // namespace tavro::json
