// Argument readings shared by the text, date and financial functions: the text
// of an argument, and the cells an argument names (a range or one reference).
// Private to the function library; the evaluator knows nothing of them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/calc/engine.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

// No text function makes a text longer than this (nested REPT and
// SUBSTITUTE would otherwise grow without bound).
inline constexpr size_t kMaxTextResultBytes = size_t{1} << 24;
inline constexpr std::string_view kTextTooLongError = "Text too long: limit 16777216 bytes";

inline std::string upper_without_dollars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '$') out.push_back(c);
  }
  return to_upper(out);
}

// The cell a reference text reads, as the evaluator looks it up: by
// coordinates when the text is canonical, else by its upper-cased key.
// Sets *is_ref when the text is a reference at all.
inline const xlsx::XlsxCell* cell_of_reference(CellSource& cells, std::string_view text,
                                               bool* is_ref) {
  std::string key = upper_without_dollars(text);
  auto coords = xlsx::cell_ref_to_coords(key);
  if (is_ref) *is_ref = coords.has_value();
  if (!coords) return nullptr;
  if (xlsx::coords_to_cell_ref(coords->row, coords->col) == key) {
    return cells.at(coords->row, coords->col);
  }
  return cells.by_key(key);
}

// Text of an argument: a quoted literal's inner text as it stands, a present
// cell's display (its raw text when the display is empty), else the
// evaluated text, a number in its shortest form, or the argument itself when
// the evaluation fails. The argument must be compiled as kValue. Returns a
// Text or pending().
inline Value text_of_arg(Evaluator& ev, const Arg& arg) {
  const std::string_view t = arg.text;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    return Value::txt(std::string(t.substr(1, t.size() - 2)));
  }
  bool is_ref = false;
  const xlsx::XlsxCell* cell = cell_of_reference(ev.cells(), t, &is_ref);
  if (ev.cells().pending) return Value::pending();
  if (cell) return Value::txt(cell->display.empty() ? cell->raw : cell->display);
  Value v = ev.eval(arg.node);
  switch (v.kind) {
    case ValueKind::kNumber:
      return Value::txt(format_f64(v.number));
    case ValueKind::kText:
      return v;
    case ValueKind::kError:
      return Value::txt(std::string(t));
    case ValueKind::kPending:
      break;
  }
  return Value::pending();
}

// The cells an argument names, the way a range lists them: the rectangle of
// a two-corner range, or one key for a single reference. kNone when the
// argument is no reference (and so lists no cell).
struct ArgCells {
  enum class Kind : uint8_t { kNone, kRange, kKey } kind = Kind::kNone;
  xlsx::CellRange range;
  std::string key;  // kKey: trimmed and upper-cased, '$' kept
  uint64_t count() const {
    return kind == Kind::kRange ? range.cell_count() : kind == Kind::kKey ? 1 : 0;
  }
};

inline ArgCells cells_of_arg(std::string_view text) {
  ArgCells out;
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
    if (auto r = xlsx::parse_cell_range(text)) {
      out.kind = ArgCells::Kind::kRange;
      out.range = *r;
    }
    return out;
  }
  if (xlsx::cell_ref_to_coords(text)) {
    out.kind = ArgCells::Kind::kKey;
    out.key = to_upper(trim_white_space(text));
  }
  return out;
}

}  // namespace tavro::calc::detail
