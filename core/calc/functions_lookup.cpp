// Lookup and reference. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, how each argument is prepared, and the implementation.
//
// A key is compared as spreadsheets compare it: numbers as numbers, texts
// without letter case and with wildcards, never as part of a longer text;
// the match argument chooses the exact or the sorted search. Searches walk
// the present cells with their coordinates and read the paired cell after
// the walk, so a large sparse table costs what its present cells cost.
#include "core/calc/engine.h"

#include "core/calc/cell_list.h"
#include "core/calc/matching.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kLookupModes[] = {M::kValue, M::kRange, M::kValue};
constexpr ArgMode kPairModes[] = {M::kValue, M::kRange, M::kRange, M::kValue};
constexpr ArgMode kMatchModes[] = {M::kValue, M::kRange, M::kValue};
constexpr ArgMode kIndexModes[] = {M::kRange, M::kValue};
constexpr ArgMode kValues[] = {M::kValue};
constexpr ArgMode kOffsetModes[] = {M::kRaw, M::kValue};

// A cell as a lookup returns it: its number, its error, or its text; an
// empty cell is the number 0.
Value found_value(const xlsx::XlsxCell* c) {
  if (!c) return Value::num(0);
  if (c->numeric) return Value::num(*c->numeric);
  if (display_is_error(c->display)) return Value::err(c->display);
  return Value::txt(c->display);
}

// How a lookup searches: the whole value, or the sorted approximate match
// (the last value not above the key, or for a descending list not below it).
enum class Search : uint8_t { kExact, kAscending, kDescending };

// The match argument: FALSE/0 exact, TRUE/1 or missing ascending; a text
// that is no truth word is an error.
std::optional<Search> search_of(Evaluator& ev, const Node& call, size_t at, Search absent,
                                bool three_way, Value& error) {
  if (call.args.size() <= at || trim_white_space(call.args[at].text).empty()) return absent;
  const std::string word = to_upper(trim_white_space(call.args[at].text));
  if (word == "FALSE") return Search::kExact;
  if (word == "TRUE") return Search::kAscending;
  Value v = ev.eval(call.args[at].node);
  if (!v.is_value()) {
    error = std::move(v);
    return std::nullopt;
  }
  if (v.kind == ValueKind::kText) {
    error = Value::err("VALUE!");
    return std::nullopt;
  }
  if (v.number == 0) return Search::kExact;
  if (three_way && v.number < 0) return Search::kDescending;
  return Search::kAscending;
}

// The position of the key among the present cells visited in order; none
// when nothing matches. The sorted search takes the last of the first run of
// equal values, else the last value before the first one past the key: on a
// sorted list that is what a binary search finds, and on a list that is not
// sorted an equal value is still found.
template <class Walk>
std::optional<uint64_t> search(const Needle& key, Search how, Walk&& walk) {
  std::optional<uint64_t> equal, before;
  bool equal_done = false, passed = false;
  walk([&](uint64_t pos, const xlsx::XlsxCell& c) {
    if (equal_done) return;
    if (how == Search::kExact) {
      if (key.equals(c)) {
        equal = pos;
        equal_done = true;
      }
      return;
    }
    bool comparable = false;
    const int order = key.order(c, comparable);
    if (!comparable) return;
    if (order == 0) {
      equal = pos;
      return;
    }
    if (equal) {
      equal_done = true;
      return;
    }
    if (how == Search::kAscending ? order > 0 : order < 0) {
      passed = true;
    } else if (!passed) {
      before = pos;
    }
  });
  return equal ? equal : before;
}

// The key of a lookup: its value (an empty cell searches for 0).
bool key_of(Evaluator& ev, const Arg& arg, Value& key) {
  key = ev.eval(arg.node);
  return key.is_value();
}

// --- Vertical and horizontal lookup ----------------------------------------------------

Value table_lookup(Evaluator& ev, const Node& call, bool vertical) {
  const std::string_view name = vertical ? "VLOOKUP" : "HLOOKUP";
  Value key;
  if (!key_of(ev, call.args[0], key)) return key;
  const Arg& table = call.args[1];
  if (!table.other_sheet && table.text.find(':') == std::string::npos) {
    return Value::err("Invalid " + std::string(name) + " table range");
  }
  if (!table.range) return Value::err("Invalid " + std::string(name) + " coordinates");
  const xlsx::CellRange& r = *table.range;
  Value index = ev.eval(call.args[2].node);
  if (!index.is_value()) return index;
  if (index.kind == ValueKind::kText) return Value::err("VALUE!");
  const double idx = std::trunc(index.number);
  if (!(idx >= 1)) return Value::err("VALUE!");
  const uint64_t across = vertical ? r.last.col - r.first.col + 1 : r.last.row - r.first.row + 1;
  if (idx > static_cast<double>(across)) return Value::err("REF!");
  const uint64_t offset = static_cast<uint64_t>(idx) - 1;
  Value error;
  const auto how = search_of(ev, call, 3, Search::kAscending, false, error);
  if (!how) return error;
  // The keys: the first column (VLOOKUP) or row (HLOOKUP) of the table.
  Arg keys_arg;
  keys_arg.cells = Arg::Cells::kRange;
  keys_arg.other_sheet = table.other_sheet;
  keys_arg.sheet = table.sheet;
  keys_arg.range = vertical ? xlsx::CellRange{r.first, {r.last.row, r.first.col}}
                            : xlsx::CellRange{r.first, {r.first.row, r.last.col}};
  const CellList keys(keys_arg);
  const Needle needle = Needle::of(key, true);
  auto pos = search(needle, *how, [&](auto visit) { keys.walk(ev.cells(), visit); });
  if (ev.cells().pending) return Value::pending();
  if (!pos) return Value::err("N/A");
  const xlsx::XlsxCell* c = vertical ? keys.cell(ev.cells(), r.first.row + *pos, r.first.col + offset)
                                     : keys.cell(ev.cells(), r.first.row + offset, r.first.col + *pos);
  if (ev.cells().pending) return Value::pending();
  return found_value(c);
}

Value fn_vlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, true); }
Value fn_hlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, false); }

// Exact by default; match mode -1 / 1 takes the next smaller / larger value,
// 2 reads wildcards.
Value fn_xlookup(Evaluator& ev, const Node& call) {
  Value key;
  if (!key_of(ev, call.args[0], key)) return key;
  int mode = 0;
  if (call.args.size() > 4 && !trim_white_space(call.args[4].text).empty()) {
    Value m = ev.eval(call.args[4].node);
    if (!m.is_value()) return m;
    if (m.kind == ValueKind::kText) return Value::err("VALUE!");
    mode = static_cast<int>(m.number);
  }
  const Needle needle = Needle::of(key, mode == 2);
  const CellList lookup{call.args[1]}, results{call.args[2]};
  std::optional<uint64_t> best;
  bool best_exact = false;
  const xlsx::XlsxCell* best_cell = nullptr;
  lookup.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
    if (best_exact) return;
    if (needle.equals(c)) {
      best = pos;
      best_exact = true;
      return;
    }
    if (mode != -1 && mode != 1) return;
    bool comparable = false;
    const int order = needle.order(c, comparable);
    if (!comparable || (mode == -1 ? order > 0 : order < 0)) return;
    bool better = !best_cell;
    if (best_cell) {
      bool same_kind = false;
      Needle current = Needle::of(found_value(best_cell), false);
      const int against = current.order(c, same_kind);
      better = same_kind && (mode == -1 ? against > 0 : against < 0);
    }
    if (better) {
      best = pos;
      best_cell = &c;
    }
  });
  if (ev.cells().pending) return Value::pending();
  if (!best) {
    if (call.args.size() > 3 && !trim_white_space(call.args[3].text).empty()) {
      return ev.eval(call.args[3].node);
    }
    return Value::err("N/A");
  }
  if (*best >= results.size()) return Value::err("N/A");
  const xlsx::XlsxCell* c = results.at(ev.cells(), *best);
  if (ev.cells().pending) return Value::pending();
  return found_value(c);
}

// MATCH: 1 (or missing) the last value not above the key in an ascending
// list, 0 the first equal one, -1 the last not below it in a descending list.
Value fn_match(Evaluator& ev, const Node& call) {
  Value key;
  if (!key_of(ev, call.args[0], key)) return key;
  Value error;
  const auto how = search_of(ev, call, 2, Search::kAscending, true, error);
  if (!how) return error;
  const Needle needle = Needle::of(key, true);
  const CellList cells{call.args[1]};
  auto pos = search(needle, *how, [&](auto visit) { cells.walk(ev.cells(), visit); });
  if (ev.cells().pending) return Value::pending();
  if (!pos) return Value::err("N/A");
  return Value::num(static_cast<double>(*pos) + 1);
}

// --- Position ---------------------------------------------------------------------------

// A number not below 1, rounded and taken as a count (never 0).
uint64_t count_from(double x) {
  return std::max<uint64_t>(1, saturating_u64(round_half_away(std::max(x, 1.0))));
}

Value fn_index(Evaluator& ev, const Node& call) {
  Value rv = ev.eval(call.args[1].node);
  if (!rv.is_value()) return rv;
  if (rv.kind == ValueKind::kText) return Value::err("INDEX row_num");
  const uint64_t row_num = count_from(rv.number);
  uint64_t col_offset = 0;
  if (call.args.size() > 2) {
    Value c = ev.eval(call.args[2].node);
    if (!c.is_value()) return c;
    if (c.kind == ValueKind::kNumber) col_offset = count_from(c.number) - 1;
  }
  const Arg& array = call.args[0];
  if (!array.range) return Value::err("REF!");
  const xlsx::CellRange& r = *array.range;
  const CellList cells(array);
  uint64_t row = 0, col = 0;
  if (call.args.size() == 2 && r.first.row == r.last.row) {
    row = r.first.row;
    col = r.first.col + row_num - 1;  // a one-row range: row_num picks the column
  } else {
    row = r.first.row + row_num - 1;
    col = r.first.col + col_offset;
  }
  if (row > r.last.row || col > r.last.col || row < r.first.row || col < r.first.col) {
    return Value::err("REF!");
  }
  const xlsx::XlsxCell* cell = cells.cell(ev.cells(), row, col);
  if (ev.cells().pending) return Value::pending();
  return found_value(cell);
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
