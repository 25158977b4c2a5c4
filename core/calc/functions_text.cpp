// Text functions. Each row names a function, its English and Italian names,
// how many arguments it needs and the text it answers with when given fewer,
// and the implementation. In an array formula the one-text functions apply
// to each element of an array argument.
//
// Counts and positions are in characters (code points), never bytes.
#include "core/calc/engine.h"

#include <string>
#include <vector>

#include "core/calc/text_args.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// REPT repeats at most this many times.
constexpr uint64_t kMaxRepeat = 200;

// Byte offsets of every character start, plus the end.
std::vector<size_t> char_bounds(std::string_view s) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < s.size()) {
    out.push_back(pos);
    decode_utf8(s, pos);
  }
  out.push_back(s.size());
  return out;
}

// The characters [from, from + n) of s, clipped to its end.
std::string char_slice(std::string_view s, uint64_t from, uint64_t n) {
  const std::vector<size_t> b = char_bounds(s);
  const uint64_t chars = b.size() - 1;
  if (from >= chars) return {};
  const uint64_t to = n >= chars - from ? chars : from + n;
  return std::string(s.substr(b[from], b[to] - b[from]));
}

// Words between runs of white space, empty pieces dropped.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  size_t pos = 0, start = 0;
  bool in_word = false;
  while (pos < s.size()) {
    const size_t at = pos;
    const char32_t c = decode_utf8(s, pos);
    if (is_white_space(c)) {
      if (in_word) out.push_back(s.substr(start, at - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = at;
    }
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

Value bounded(std::string out) {
  if (out.size() > kMaxTextResultBytes) return Value::err(std::string(kTextTooLongError));
  return Value::txt(std::move(out));
}

// A count argument: rounded, below `floor` taken as `floor`; a text counts as
// `text_count`. Sets `out` or returns the value that stops the function.
std::optional<Value> count_arg(Evaluator& ev, const Node& call, size_t i, double floor,
                               uint64_t text_count, uint64_t& out) {
  Value v = ev.arg(call, i);
  if (!v.is_value()) return v;
  Value n = to_number(v);
  if (v.kind == ValueKind::kText || !n.is_number()) {
    out = text_count;
    return std::nullopt;
  }
  const double x = n.number >= floor ? n.number : floor;
  out = saturating_u64(round_half_away(x));
  return std::nullopt;
}

// The texts of an argument's cells, or of its array's elements, in order;
// false with `stop` set (an error among them, pending).
template <class Each>
bool each_text(Evaluator& ev, NodeId arg, Value& stop, Each each) {
  if (ev.names_cells(arg)) {
    uint32_t more = 0;
    auto a = ev.area(arg, &stop, &more);
    if (!a) return false;
    bool failed = false;
    for (uint32_t s = a->sheet; s <= a->sheet + more && !failed; ++s) {
      ev.cells().walk(s, a->rect, [&](const workbook::CellCoords&, const workbook::XlsxCell& cell) {
        if (failed) return;
        const CellView c = view_of(&cell);
        if (c.kind == ValueKind::kError) {
          failed = true;
          stop = value_of(c);
          return;
        }
        Value t = to_text(value_of(c));
        if (!each(t.text)) {
          failed = true;
          stop = Value::err(std::string(kTextTooLongError));
        }
      });
    }
    if (ev.cells().pending) {
      stop = Value::pending();
      return false;
    }
    return !failed;
  }
  Value v = ev.eval(arg);
  if (!v.is_value()) {
    stop = std::move(v);
    return false;
  }
  if (v.kind == ValueKind::kArray) {
    for (const Value& e : v.array->cells) {
      Value t = to_text(e);
      if (!t.is_value()) {
        stop = std::move(t);
        return false;
      }
      if (!each(t.text)) {
        stop = Value::err(std::string(kTextTooLongError));
        return false;
      }
    }
    return true;
  }
  Value t = to_text(v);
  if (!each(t.text)) {
    stop = Value::err(std::string(kTextTooLongError));
    return false;
  }
  return true;
}

// A range joins its cells, as every spreadsheet program's CONCAT does.
Value fn_concat(Evaluator& ev, const Node& call) {
  std::string out;
  for (NodeId a : ev.args(call)) {
    Value stop;
    if (!each_text(ev, a, stop, [&](std::string_view t) {
          out += t;
          return out.size() <= kMaxTextResultBytes;
        })) {
      return stop;
    }
  }
  return Value::txt(std::move(out));
}

// Pieces that are empty or blank are left out.
Value fn_textjoin(Evaluator& ev, const Node& call) {
  Value delimiter = text_arg(ev, call, 0);
  if (!delimiter.is_value()) return delimiter;
  std::string out;
  bool first = true;
  const auto args = ev.args(call);
  for (size_t i = 2; i < args.size(); ++i) {
    Value stop;
    if (!each_text(ev, args[i], stop, [&](std::string_view t) {
          const std::string_view d = ev.names_cells(args[i]) ? trim_white_space(t) : t;
          if (trim_white_space(t).empty()) return true;
          if (!first) out += delimiter.text;
          first = false;
          out += d;
          return out.size() <= kMaxTextResultBytes;
        })) {
      return stop;
    }
  }
  return Value::txt(std::move(out));
}

Value fn_upper(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  return bounded(to_upper(t.text));
}

Value fn_lower(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  return bounded(to_lower(t.text));
}

Value fn_proper(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  std::string out;
  for (std::string_view w : words(t.text)) {
    if (!out.empty()) out += ' ';
    size_t first = 0;
    decode_utf8(w, first);
    out += to_upper(w.substr(0, first));
    out += to_lower(w.substr(first));
  }
  return bounded(std::move(out));
}

Value fn_trim(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  std::string out;
  for (std::string_view w : words(t.text)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return Value::txt(std::move(out));
}

Value fn_len(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  return Value::num(static_cast<double>(char_bounds(t.text).size() - 1));
}

Value fn_left(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  uint64_t n = 1;
  if (call.count > 1) {
    if (auto stop = count_arg(ev, call, 1, 0, 1, n)) return *stop;
  }
  return Value::txt(char_slice(t.text, 0, n));
}

Value fn_right(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  uint64_t n = 1;
  if (call.count > 1) {
    if (auto stop = count_arg(ev, call, 1, 0, 1, n)) return *stop;
  }
  const uint64_t chars = char_bounds(t.text).size() - 1;
  return Value::txt(n >= chars ? t.text : char_slice(t.text, chars - n, n));
}

Value fn_mid(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  // A text start is the first character (0 after the shift below).
  uint64_t start = 1, length = 0;
  if (auto stop = count_arg(ev, call, 1, 1, 1, start)) return *stop;
  if (auto stop = count_arg(ev, call, 2, 0, 1, length)) return *stop;
  return Value::txt(char_slice(t.text, start - 1, length));
}

Value fn_substitute(Evaluator& ev, const Node& call) {
  std::string texts[3];
  for (size_t i = 0; i < 3; ++i) {
    Value t = text_arg(ev, call, i);
    if (!t.is_value()) return t;
    texts[i] = std::move(t.text);
  }
  const std::string& text = texts[0];
  const std::string& old_text = texts[1];
  const std::string& new_text = texts[2];
  std::string out;
  if (old_text.empty()) {
    const std::vector<size_t> b = char_bounds(text);
    if (new_text.size() > 0 && b.size() > kMaxTextResultBytes / new_text.size()) {
      return Value::err(std::string(kTextTooLongError));
    }
    for (size_t i = 0; i + 1 < b.size(); ++i) {
      out += new_text;
      out.append(text, b[i], b[i + 1] - b[i]);
    }
    out += new_text;
    return bounded(std::move(out));
  }
  size_t pos = 0;
  for (;;) {
    const size_t at = text.find(old_text, pos);
    if (at == std::string::npos) break;
    out.append(text, pos, at - pos);
    out += new_text;
    if (out.size() > kMaxTextResultBytes) return Value::err(std::string(kTextTooLongError));
    pos = at + old_text.size();
  }
  out.append(text, pos, std::string::npos);
  return bounded(std::move(out));
}

Value fn_rept(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  uint64_t times = 1;
  if (auto stop = count_arg(ev, call, 1, 0, 1, times)) return *stop;
  if (times > kMaxRepeat) times = kMaxRepeat;
  if (times > 0 && t.text.size() > kMaxTextResultBytes / times) {
    return Value::err(std::string(kTextTooLongError));
  }
  std::string out;
  out.reserve(t.text.size() * times);
  for (uint64_t i = 0; i < times; ++i) out += t.text;
  return Value::txt(std::move(out));
}

constexpr std::string_view kConcat[] = {"CONCAT", "CONCATENATE", "CONCATENA"};
constexpr std::string_view kTextJoin[] = {"TEXTJOIN", "TESTO.UNISCI"};
constexpr std::string_view kUpper[] = {"UPPER", "MAIUSC"};
constexpr std::string_view kLower[] = {"LOWER", "MINUSC"};
constexpr std::string_view kProper[] = {"PROPER", "MAIUSC.INIZ"};
constexpr std::string_view kTrim[] = {"TRIM", "ANNULLA.SPAZI"};
constexpr std::string_view kLeft[] = {"LEFT", "SINISTRA"};
constexpr std::string_view kRight[] = {"RIGHT", "DESTRA"};
constexpr std::string_view kMid[] = {"MID", "STRINGA.ESTRAI"};
constexpr std::string_view kLen[] = {"LEN", "LUNGHEZZA"};
constexpr std::string_view kSubstitute[] = {"SUBSTITUTE", "SOSTITUISCI"};
constexpr std::string_view kRept[] = {"REPT", "RIPETI"};

constexpr Lift kEach = Lift::kElementwise;

const FunctionSpec kFunctions[] = {
    // Text.
    {"CONCAT", names(kConcat), 0, "", fn_concat},
    {"TEXTJOIN", names(kTextJoin), 3, "TEXTJOIN(delimiter, ignore_empty, text1, ...)", fn_textjoin},
    {"UPPER", names(kUpper), 0, "", fn_upper, kEach},
    {"LOWER", names(kLower), 0, "", fn_lower, kEach},
    {"PROPER", names(kProper), 0, "", fn_proper, kEach},
    {"TRIM", names(kTrim), 0, "", fn_trim, kEach},
    {"LEFT", names(kLeft), 1, "LEFT requires text", fn_left, kEach},
    {"RIGHT", names(kRight), 1, "RIGHT requires text", fn_right, kEach},
    {"MID", names(kMid), 3, "MID(text, start_num, num_chars)", fn_mid, kEach},
    {"LEN", names(kLen), 0, "", fn_len, kEach},
    {"SUBSTITUTE", names(kSubstitute), 3, "SUBSTITUTE(text, old_text, new_text)", fn_substitute,
     kEach},
    {"REPT", names(kRept), 2, "REPT(text, number_times)", fn_rept, kEach},
};

}  // namespace

std::span<const FunctionSpec> text_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
