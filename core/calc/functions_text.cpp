// Text functions. Each row names a function, its English and Italian names,
// its arguments, how many it needs and the text it answers with when given
// fewer, and the implementation. In an array formula the one-text functions
// apply to each element of an array argument.
//
// Counts and positions are in characters (code points), never bytes; they
// are truncated toward zero, and one below its least is VALUE!, as
// spreadsheets take them.
#include "core/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/text_args.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// One character of s from byte `pos`: an ASCII byte is one, without
// decoding it (names and codes are mostly ASCII).
void next_char(std::string_view s, size_t& pos) {
  if (static_cast<unsigned char>(s[pos]) < 0x80) {
    ++pos;
  } else {
    decode_utf8(s, pos);
  }
}

// The byte where the character after the first `n` of s (from byte `pos`)
// starts, or s.size(); counted as the characters are decoded, without a
// table of their bounds.
size_t char_offset(std::string_view s, uint64_t n, size_t pos = 0) {
  for (; n > 0 && pos < s.size(); --n) next_char(s, pos);
  return std::min(pos, s.size());
}

uint64_t char_count(std::string_view s) {
  uint64_t chars = 0;
  for (size_t pos = 0; pos < s.size(); ++chars) next_char(s, pos);
  return chars;
}

// The characters [from, from + n) of s, clipped to its end.
std::string_view char_slice(std::string_view s, uint64_t from, uint64_t n) {
  const size_t begin = char_offset(s, from);
  return s.substr(begin, char_offset(s, n, begin) - begin);
}

Value bounded(std::string out) {
  if (out.size() > kMaxTextResultBytes) return Value::err(std::string(kTextTooLongError));
  return Value::txt(std::move(out));
}

// A count argument, truncated; below `least` it is VALUE!, as is a text that
// reads as no number. Sets `out` or returns the value that stops the
// function.
std::optional<Value> count_arg(Evaluator& ev, const Node& call, size_t i, double least,
                               uint64_t& out) {
  Value v = ev.arg(call, i);
  if (!v.is_value()) return v;
  Value n = to_number(v);
  if (!n.is_number()) return n;
  const double x = std::trunc(n.number);
  if (!(x >= least)) return Value::err(ErrorCode::kValue, "VALUE!");
  out = saturating_u64(x);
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

// The texts of argument i's cells, every position of a range in order
// (absent cells as empty texts), or of its value; `each(text)` false stops
// with the length limit. False with `stop` set.
template <class Each>
bool each_position_text(Evaluator& ev, NodeId arg, Value& stop, Each each) {
  if (!ev.names_cells(arg)) return each_text(ev, arg, stop, each);
  Grid g;
  if (!Grid::of(ev, arg, g, stop)) return false;
  // Every position gives a piece: a range of more than the longest text
  // has room for is refused before it is walked.
  if (g.size() > kMaxTextResultBytes) {
    stop = Value::err(std::string(kTextTooLongError));
    return false;
  }
  uint64_t next = 0;
  bool failed = false;
  g.walk(ev, [&](uint64_t pos, const CellView& c) {
    if (failed) return;
    for (; next < pos && !failed; ++next) failed = !each(std::string_view());
    if (failed) return;
    ++next;
    if (c.kind == ValueKind::kError) {
      failed = true;
      stop = value_of(c);
      return;
    }
    if (!each(to_text(value_of(c)).text)) failed = true;
  });
  if (ev.cells().pending) {
    stop = Value::pending();
    return false;
  }
  for (; next < g.size() && !failed; ++next) failed = !each(std::string_view());
  if (failed && stop.is_value()) stop = Value::err(std::string(kTextTooLongError));
  return !failed;
}

// The texts joined with the delimiter; with ignore_empty TRUE the empty
// ones (not those of blanks) are left out, else every cell of a range
// counts, an empty one as an empty text.
Value fn_textjoin(Evaluator& ev, const Node& call) {
  Value delimiter = text_arg(ev, call, 0);
  if (!delimiter.is_value()) return delimiter;
  Value ignore = to_bool(ev.arg(call, 1));
  if (!ignore.is_value()) return ignore;
  const bool ignore_empty = ignore.number != 0;
  std::string out;
  bool first = true;
  auto add = [&](std::string_view t) {
    if (t.empty() && ignore_empty) return true;
    if (!first) out += delimiter.text;
    first = false;
    out += t;
    return out.size() <= kMaxTextResultBytes;
  };
  const auto args = ev.args(call);
  for (size_t i = 2; i < args.size(); ++i) {
    Value stop;
    const bool walked = ignore_empty ? each_text(ev, args[i], stop, add)
                                     : each_position_text(ev, args[i], stop, add);
    if (!walked) return stop;
  }
  return Value::txt(std::move(out));
}

// Argument i as a text, seen in its cell where it names one holding a text
// or in the formula where it is written there (LEN and LEFT of a name column
// then copy nothing or only what they keep), else held in `held`. False with `held` the error or
// pending to give back.
bool text_view_arg(Evaluator& ev, const Node& call, size_t i, Value& held, std::string_view& text) {
  bool pending = false;
  if (ev.plain_text_arg(call, i, text, pending)) {
    if (!pending) return true;
    held = Value::pending();
    return false;
  }
  held = text_arg(ev, call, i);
  if (!held.is_value()) return false;
  text = held.text;
  return true;
}

// UPPER and LOWER: an ASCII text another function gave is changed where it
// is held; any other text is mapped into a text of its own.
Value case_mapped(Evaluator& ev, const Node& call, bool upper) {
  Value held;
  std::string_view t;
  if (!text_view_arg(ev, call, 0, held, t)) return held;
  if (held.kind == ValueKind::kText && t.data() == held.text.data() &&
      std::all_of(t.begin(), t.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    for (char& c : held.text) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return held;
  }
  return bounded(upper ? to_upper(t) : to_lower(t));
}

Value fn_upper(Evaluator& ev, const Node& call) { return case_mapped(ev, call, true); }
Value fn_lower(Evaluator& ev, const Node& call) { return case_mapped(ev, call, false); }

// A letter after anything but a letter is upper-cased, every other letter
// lower-cased; nothing else changes (o'neil-smith gives O'Neil-Smith).
Value fn_proper(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  const std::string_view text = t.text;
  std::string out;
  out.reserve(text.size());
  bool after_letter = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t at = pos;
    const char32_t c = decode_utf8(text, pos);
    const std::string_view one = text.substr(at, pos - at);
    const bool letter = is_alphabetic(c);
    if (!letter) {
      out += one;
    } else if (after_letter) {
      out += to_lower(one);
    } else {
      out += to_upper(one);
    }
    after_letter = letter;
  }
  return bounded(std::move(out));
}

// Blanks (spaces, not tabs or line breaks) off both ends, and each run of
// them inside made one.
Value fn_trim(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  std::string out;
  out.reserve(t.text.size());
  bool blank = false;
  for (char c : t.text) {
    if (c == ' ') {
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return Value::txt(std::move(out));
}

Value fn_len(Evaluator& ev, const Node& call) {
  Value held;
  std::string_view t;
  if (!text_view_arg(ev, call, 0, held, t)) return held;
  return Value::num(static_cast<double>(char_count(t)));
}

Value fn_left(Evaluator& ev, const Node& call) {
  Value held;
  std::string_view t;
  if (!text_view_arg(ev, call, 0, held, t)) return held;
  uint64_t n = 1;
  if (call.count > 1 && ev.node(ev.args(call)[1]).kind != NodeKind::kMissing) {
    if (auto stop = count_arg(ev, call, 1, 0, n)) return *stop;
  }
  return Value::txt(std::string(t.substr(0, char_offset(t, n))));
}

Value fn_right(Evaluator& ev, const Node& call) {
  Value held;
  std::string_view t;
  if (!text_view_arg(ev, call, 0, held, t)) return held;
  uint64_t n = 1;
  if (call.count > 1 && ev.node(ev.args(call)[1]).kind != NodeKind::kMissing) {
    if (auto stop = count_arg(ev, call, 1, 0, n)) return *stop;
  }
  const uint64_t chars = char_count(t);
  if (n >= chars) return Value::txt(std::string(t));
  return Value::txt(std::string(t.substr(char_offset(t, chars - n))));
}

Value fn_mid(Evaluator& ev, const Node& call) {
  Value held;
  std::string_view t;
  if (!text_view_arg(ev, call, 0, held, t)) return held;
  uint64_t start = 1, length = 0;
  if (auto stop = count_arg(ev, call, 1, 1, start)) return *stop;
  if (auto stop = count_arg(ev, call, 2, 0, length)) return *stop;
  return Value::txt(std::string(char_slice(t, start - 1, length)));
}

// Every occurrence of old_text, left to right, or only the instance_num-th;
// an empty old_text finds nothing.
Value fn_substitute(Evaluator& ev, const Node& call) {
  Value held[3];
  std::string_view texts[3];
  for (size_t i = 0; i < 3; ++i) {
    if (!text_view_arg(ev, call, i, held[i], texts[i])) return std::move(held[i]);
  }
  uint64_t instance = 0;  // every one
  if (call.count > 3 && ev.node(ev.args(call)[3]).kind != NodeKind::kMissing) {
    if (auto stop = count_arg(ev, call, 3, 1, instance)) return *stop;
  }
  const std::string_view text = texts[0], old_text = texts[1], new_text = texts[2];
  if (old_text.empty()) return Value::txt(std::string(text));
  std::string out;
  size_t pos = 0;
  uint64_t seen = 0;
  for (;;) {
    const size_t at = text.find(old_text, pos);
    if (at == std::string::npos) break;
    ++seen;
    if (instance != 0 && seen != instance) {
      out.append(text.substr(pos, at + old_text.size() - pos));
      pos = at + old_text.size();
      continue;
    }
    out.append(text.substr(pos, at - pos));
    out += new_text;
    if (out.size() > kMaxTextResultBytes) return Value::err(std::string(kTextTooLongError));
    pos = at + old_text.size();
    if (instance != 0) break;
  }
  out.append(text.substr(pos));
  return bounded(std::move(out));
}

Value fn_rept(Evaluator& ev, const Node& call) {
  Value t = text_arg(ev, call, 0);
  if (!t.is_value()) return t;
  uint64_t times = 0;
  if (auto stop = count_arg(ev, call, 1, 0, times)) return *stop;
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
    {"CONCAT", names(kConcat), "text1, [text2], ...", 0, "", fn_concat},
    {"TEXTJOIN", names(kTextJoin), "delimiter, ignore_empty, text1, [text2], ...", 3,
     "TEXTJOIN(delimiter, ignore_empty, text1, ...)", fn_textjoin},
    {"UPPER", names(kUpper), "text", 0, "", fn_upper, kEach},
    {"LOWER", names(kLower), "text", 0, "", fn_lower, kEach},
    {"PROPER", names(kProper), "text", 0, "", fn_proper, kEach},
    {"TRIM", names(kTrim), "text", 0, "", fn_trim, kEach},
    {"LEFT", names(kLeft), "text, [num_chars]", 1, "LEFT requires text", fn_left, kEach},
    {"RIGHT", names(kRight), "text, [num_chars]", 1, "RIGHT requires text", fn_right, kEach},
    {"MID", names(kMid), "text, start_num, num_chars", 3, "MID(text, start_num, num_chars)", fn_mid,
     kEach},
    {"LEN", names(kLen), "text", 0, "", fn_len, kEach},
    {"SUBSTITUTE", names(kSubstitute), "text, old_text, new_text, [instance_num]", 3,
     "SUBSTITUTE(text, old_text, new_text)", fn_substitute, kEach},
    {"REPT", names(kRept), "text, number_times", 2, "REPT(text, number_times)", fn_rept, kEach},
};

}  // namespace

std::span<const FunctionSpec> text_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
