// Lookup and reference. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, how each argument is prepared, and the implementation.
//
// A key matches a cell equal to it (ASCII case folded) or any cell whose
// display contains it, so the first hit in range order wins. Searches walk
// the present cells with their coordinates and read the paired cell after
// the walk, so a large sparse table costs what its present cells cost.
#include "core/calc/engine.h"

#include "core/calc/cell_list.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kLookupModes[] = {M::kValue, M::kRaw};
constexpr ArgMode kPairModes[] = {M::kValue, M::kRange};
constexpr ArgMode kMatchModes[] = {M::kValue, M::kRange, M::kRaw};
constexpr ArgMode kIndexModes[] = {M::kRaw, M::kValue};
constexpr ArgMode kValues[] = {M::kValue};
constexpr ArgMode kOffsetModes[] = {M::kRaw, M::kValue};

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string lower(std::string_view s) { return is_ascii(s) ? ascii_lower(s) : to_lower(s); }

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string without_dollars(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c != '$') out.push_back(c);
  }
  return out;
}

// The cell a reference text names, looked up the way the text rules do:
// by its upper-cased text, a map key only when canonical.
const xlsx::XlsxCell* cell_named(CellSource& cells, std::string_view text, bool& is_ref) {
  const std::string key = to_upper(without_dollars(text));
  auto c = xlsx::cell_ref_to_coords(key);
  is_ref = c.has_value();
  if (!c) return nullptr;
  if (xlsx::coords_to_cell_ref(c->row, c->col) == key) return cells.at(c->row, c->col);
  return cells.by_key(key);
}

// The text of an argument: a quoted literal's inside, a present cell's
// display (its raw text when the display is empty), else the value as text;
// an argument that fails stands for itself.
Value text_of(Evaluator& ev, const Arg& arg) {
  const std::string_view t = arg.text;
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
    return Value::txt(std::string(t.substr(1, t.size() - 2)));
  }
  bool is_ref = false;
  const xlsx::XlsxCell* cell = cell_named(ev.cells(), t, is_ref);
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
  return v;
}

Value cell_value(const xlsx::XlsxCell& c) {
  return c.numeric ? Value::num(*c.numeric) : Value::txt(c.display);
}

// The key test of the three lookups.
struct Key {
  std::string text;
  std::string folded;  // lower-cased

  explicit Key(std::string t) : text(std::move(t)), folded(lower(text)) {}
  bool matches(const xlsx::XlsxCell& c) const {
    if (equals_ascii_ci(c.display, text) || equals_ascii_ci(c.raw, text)) return true;
    return lower(c.display).find(folded) != std::string::npos;
  }
};

// --- Vertical and horizontal lookup ----------------------------------------------------

Value table_lookup(Evaluator& ev, const Node& call, bool vertical) {
  const std::string_view name = vertical ? "VLOOKUP" : "HLOOKUP";
  Value key = text_of(ev, call.args[0]);
  if (!key.is_value()) return key;
  const std::string_view table = call.args[1].text;
  const size_t colon = table.find(':');
  if (colon == std::string_view::npos || table.find(':', colon + 1) != std::string_view::npos) {
    return Value::err("Invalid " + std::string(name) + " table range");
  }
  auto a = xlsx::cell_ref_to_coords(table.substr(0, colon));
  auto b = xlsx::cell_ref_to_coords(table.substr(colon + 1));
  if (!a || !b) return Value::err("Invalid " + std::string(name) + " coordinates");
  const uint64_t idx = parse_u64(trim_white_space(call.args[2].text)).value_or(0);
  const uint64_t offset = idx == 0 ? 0 : idx - 1;
  // Along the search: rows for VLOOKUP; across: the column of the keys.
  const uint64_t from = vertical ? std::min(a->row, b->row) : std::min(a->col, b->col);
  const uint64_t to = vertical ? std::max(a->row, b->row) : std::max(a->col, b->col);
  const uint64_t key_line = vertical ? a->col : a->row;
  const uint64_t last_line = vertical ? b->col : b->row;
  const uint64_t result_line =
      std::min(last_line, key_line > UINT64_MAX - offset ? UINT64_MAX : key_line + offset);
  const xlsx::CellRange keys = vertical ? xlsx::CellRange{{from, key_line}, {to, key_line}}
                                        : xlsx::CellRange{{key_line, from}, {key_line, to}};
  const Key k(std::move(key.text));
  std::vector<uint64_t> hits;
  ev.cells().walk_at(keys, [&](const xlsx::CellCoords& at, const xlsx::XlsxCell& c) {
    if (k.matches(c)) hits.push_back(vertical ? at.row : at.col);
  });
  for (uint64_t line : hits) {
    const xlsx::XlsxCell* c =
        vertical ? ev.cells().at(line, result_line) : ev.cells().at(result_line, line);
    if (ev.cells().pending) return Value::pending();
    if (c) return cell_value(*c);
  }
  if (ev.cells().pending) return Value::pending();
  return Value::err("N/A");
}

Value fn_vlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, true); }
Value fn_hlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, false); }

Value fn_xlookup(Evaluator& ev, const Node& call) {
  Value key = text_of(ev, call.args[0]);
  if (!key.is_value()) return key;
  const Key k(std::move(key.text));
  const CellList lookup{call.args[1]}, results{call.args[2]};
  std::vector<uint64_t> hits;
  lookup.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
    if (k.matches(c)) hits.push_back(pos);
  });
  for (uint64_t pos : hits) {
    const xlsx::XlsxCell* c = results.at(ev.cells(), pos);
    if (ev.cells().pending) return Value::pending();
    if (c) return cell_value(*c);
  }
  if (ev.cells().pending) return Value::pending();
  return Value::err("N/A");
}

// Exact or contained, never approximate: the match type is not read.
Value fn_match(Evaluator& ev, const Node& call) {
  Value key = text_of(ev, call.args[0]);
  if (!key.is_value()) return key;
  std::string dotted = key.text;
  std::replace(dotted.begin(), dotted.end(), ',', '.');
  const std::optional<double> number = read_number(dotted);
  const std::string folded = lower(key.text);
  std::optional<uint64_t> found;
  CellList{call.args[1]}.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
    if (found) return;
    if ((c.numeric && number && std::fabs(*c.numeric - *number) < 1e-9) ||
        equals_ascii_ci(c.display, key.text) || equals_ascii_ci(c.raw, key.text) ||
        (!folded.empty() && lower(c.display).find(folded) != std::string::npos)) {
      found = pos;
    }
  });
  if (ev.cells().pending) return Value::pending();
  if (!found) return Value::err("N/A");
  return Value::num(static_cast<double>(*found) + 1);
}

// --- Position ---------------------------------------------------------------------------

// A number not below 1, rounded and taken as a count (never 0).
uint64_t count_from(double x) {
  return std::max<uint64_t>(1, saturating_u64(round_half_away(std::max(x, 1.0))));
}

// lo + step, clamped to hi (lo <= hi).
uint64_t clamped(uint64_t lo, uint64_t hi, uint64_t step) {
  return step > hi - lo ? hi : lo + step;
}

Value fn_index(Evaluator& ev, const Node& call) {
  Value r = ev.eval(call.args[1].node);
  if (!r.is_value()) return r;
  if (r.kind == ValueKind::kText) return Value::err("INDEX row_num");
  const uint64_t row_num = count_from(r.number);
  uint64_t col_offset = 0;
  if (call.args.size() > 2) {
    Value c = ev.eval(call.args[2].node);
    if (!c.is_value()) return c;
    if (c.kind == ValueKind::kNumber) col_offset = count_from(c.number) - 1;
  }
  const std::string_view array = call.args[0].text;
  const size_t colon = array.find(':');
  if (colon == std::string_view::npos) {
    // One element, the upper-cased text itself (a "$" stays: no such key).
    const xlsx::XlsxCell* cell =
        row_num == 1 ? ev.cells().by_key(to_upper(trim_white_space(array))) : nullptr;
    if (ev.cells().pending) return Value::pending();
    return cell ? cell_value(*cell) : Value::err("REF!");
  }
  auto a = xlsx::cell_ref_to_coords(array.substr(0, colon));
  auto b = xlsx::cell_ref_to_coords(array.substr(colon + 1));
  if (!a || !b) return Value::err("REF!");
  const uint64_t r_lo = std::min(a->row, b->row), r_hi = std::max(a->row, b->row);
  const uint64_t c_lo = std::min(a->col, b->col), c_hi = std::max(a->col, b->col);
  uint64_t row = 0, col = 0;
  if (call.args.size() == 2 && a->row == b->row) {
    row = a->row;
    col = clamped(c_lo, c_hi, row_num - 1);  // a one-row range: row_num picks the column
  } else {
    row = clamped(r_lo, r_hi, row_num - 1);
    col = clamped(c_lo, c_hi, col_offset);
  }
  const xlsx::XlsxCell* cell = ev.cells().at(row, col);
  if (ev.cells().pending) return Value::pending();
  return cell ? cell_value(*cell) : Value::num(0);
}

// Only the chosen argument is evaluated.
Value fn_choose(Evaluator& ev, const Node& call) {
  Value v = ev.eval(call.args[0].node);
  if (!v.is_value()) return v;
  const uint64_t index = v.kind == ValueKind::kNumber ? count_from(v.number) : 1;
  const size_t at = static_cast<size_t>(std::min<uint64_t>(index, call.args.size() - 1));
  return ev.eval(call.args[at].node);
}

Value fn_offset(Evaluator& ev, const Node& call) {
  OffsetArgs o;
  const std::string_view base = call.args[0].text;
  if (const size_t colon = base.find(':'); colon != std::string_view::npos) {
    auto a = xlsx::cell_ref_to_coords(base.substr(0, colon));
    auto b = xlsx::cell_ref_to_coords(base.substr(colon + 1));
    if (a && b) {
      o.base_ok = true;
      o.base.first = {std::min(a->row, b->row), std::min(a->col, b->col)};
      o.height = std::max(a->row, b->row) - o.base.first.row + 1;
      o.width = std::max(a->col, b->col) - o.base.first.col + 1;
    }
  } else if (auto a = xlsx::cell_ref_to_coords(base)) {
    o.base_ok = true;
    o.base.first = *a;
  }
  for (size_t i = 1; i < call.args.size() && i <= 4; ++i) o.extents.push_back(call.args[i].node);
  std::vector<xlsx::CellCoords> listed;
  Value error;
  if (!ev.resolve_offset(o, listed, error)) return error;
  if (listed.empty()) return Value::err("REF!");
  const xlsx::XlsxCell* c = ev.cells().at(listed.front().row, listed.front().col);
  if (ev.cells().pending) return Value::pending();
  if (!c) return Value::num(0);
  if (c->numeric) return Value::num(*c->numeric);
  if (display_is_error(c->display)) return Value::err(c->display);
  return Value::txt(c->display);
}

constexpr std::string_view kVlookup[] = {"VLOOKUP", "CERCA.VERT"};
constexpr std::string_view kHlookup[] = {"HLOOKUP", "CERCA.ORIZZ"};
constexpr std::string_view kXlookup[] = {"XLOOKUP", "CERCA.X"};
constexpr std::string_view kMatch[] = {"MATCH", "CONFRONTA"};
constexpr std::string_view kIndex[] = {"INDEX", "INDICE"};
constexpr std::string_view kChoose[] = {"CHOOSE", "SCEGLI"};
constexpr std::string_view kOffset[] = {"OFFSET", "SCARTO"};

const FunctionSpec kFunctions[] = {
    // Lookup and reference.
    {"VLOOKUP", names(kVlookup), 3, "VLOOKUP(key, range, col_idx)", kLookupModes, false,
     fn_vlookup},
    {"HLOOKUP", names(kHlookup), 3, "HLOOKUP(key, range, row_idx)", kLookupModes, false,
     fn_hlookup},
    {"XLOOKUP", names(kXlookup), 3, "XLOOKUP(key, lookup_range, return_range)", kPairModes, false,
     fn_xlookup},
    {"MATCH", names(kMatch), 2, "MATCH(lookup_value, lookup_array, [match_type])", kMatchModes,
     false, fn_match},
    {"INDEX", names(kIndex), 2, "INDEX(array, row_num, [col_num])", kIndexModes, false, fn_index},
    {"CHOOSE", names(kChoose), 2, "CHOOSE(index_num, value1, ...)", kValues, false, fn_choose},
    // The argument list is the one OFFSET reads anywhere: reference, rows,
    // cols, [height], [width]; fewer than three is its usage text.
    {"OFFSET", names(kOffset), 3, "OFFSET(reference, rows, cols, [height], [width])", kOffsetModes,
     false, fn_offset},
};

}  // namespace

std::span<const FunctionSpec> lookup_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
