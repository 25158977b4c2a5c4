// Lookup and reference. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, and the implementation.
//
// A key is compared as spreadsheets compare it: numbers as numbers, texts
// without letter case and with wildcards, never as part of a longer text;
// the match argument chooses the exact or the sorted search. Searches walk
// the present cells with their coordinates and read the paired cell after
// the walk, so a large sparse table costs what its present cells cost.
// Tables are ranges of any sheet or arrays.
#include "core/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/matching.h"
#include "core/calc/range_index.h"
#include "core/calc/text_args.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// How a lookup searches: the whole value, or the sorted approximate match
// (the last value not above the key, or for a descending list not below it).
enum class Search : uint8_t { kExact, kAscending, kDescending };

// The match argument: FALSE or 0 exact, TRUE, 1 or none ascending; a text
// that is no number is an error.
std::optional<Search> search_of(Evaluator& ev, const Node& call, size_t at, Search absent,
                                bool three_way, Value& error) {
  if (call.count <= at || ev.node(ev.args(call)[at]).kind == NodeKind::kMissing) return absent;
  Value v = ev.arg(call, at);
  if (!v.is_value()) {
    error = std::move(v);
    return std::nullopt;
  }
  if (v.kind == ValueKind::kText) {
    Value b = to_bool(v);
    if (b.is_error()) {
      error = Value::err("VALUE!");
      return std::nullopt;
    }
    v = b;
  }
  const double x = to_number(v).number;
  if (x == 0) return Search::kExact;
  if (three_way && x < 0) return Search::kDescending;
  return Search::kAscending;
}

// The position of the key among the cells visited in order; none when
// nothing matches. The sorted search takes the last of the first run of
// equal values, else the last value before the first one past the key: on a
// sorted list that is what a binary search finds, and on a list that is not
// sorted an equal value is still found.
template <class Walk>
std::optional<uint64_t> search(const Needle& key, Search how, Walk&& walk) {
  std::optional<uint64_t> equal, before;
  bool equal_done = false, passed = false;
  walk([&](uint64_t pos, const CellView& c) {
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

// The search through the recalculation's index of the keys' area, when it
// has one: true with `pos` set; false to walk (the cells' pending flag set
// when they must be waited for).
bool indexed_search(Evaluator& ev, const Area& keys, const Needle& key, Search how,
                    std::optional<uint64_t>& pos) {
  if (!RangeIndex::serves(key)) return false;
  auto index = range_index(ev, keys);
  if (!index) return false;
  pos = how == Search::kExact ? index->find_equal(key, false)
                              : index->find_sorted(key, how == Search::kDescending);
  return true;
}

// The key of a lookup: its value.
bool key_of(Evaluator& ev, const Node& call, Value& key) {
  key = ev.arg(call, 0);
  return key.is_value();
}

bool grid_arg(Evaluator& ev, const Node& call, size_t i, Grid& out, Value& error) {
  return Grid::of(ev, ev.args(call)[i], out, error);
}

// A cell as a lookup returns it; an empty cell is the number 0.
Value found(const CellView& c) {
  if (c.kind == ValueKind::kEmpty) return Value::num(0);
  return value_of(c);
}

// --- Vertical and horizontal lookup ----------------------------------------------------

Value table_lookup(Evaluator& ev, const Node& call, bool vertical) {
  Value key;
  if (!key_of(ev, call, key)) return key;
  Grid table;
  Value error;
  if (!grid_arg(ev, call, 1, table, error)) return error;
  Value index = ev.arg(call, 2);
  if (!index.is_value()) return index;
  if (index.kind == ValueKind::kText) return Value::err("VALUE!");
  const double idx = std::trunc(to_number(index).number);
  if (!(idx >= 1)) return Value::err("VALUE!");
  const uint64_t across = vertical ? table.cols() : table.rows();
  if (idx > static_cast<double>(across)) return Value::err("REF!");
  const uint64_t offset = static_cast<uint64_t>(idx) - 1;
  const auto how = search_of(ev, call, 3, Search::kAscending, false, error);
  if (!how) return error;
  const Needle needle = Needle::of(key, true);
  std::optional<uint64_t> pos;
  if (table.is_area()) {
    Area keys = *table.area();
    if (vertical) {
      keys.rect.last.col = keys.rect.first.col;
    } else {
      keys.rect.last.row = keys.rect.first.row;
    }
    if (!indexed_search(ev, keys, needle, *how, pos)) {
      if (ev.cells().pending) return Value::pending();
      pos = search(needle, *how, [&](auto visit) { Grid(keys).walk(ev, visit); });
    }
  } else {
    pos = search(needle, *how, [&](auto visit) {
      table.walk(ev, [&](uint64_t p, const CellView& c) {
        const uint64_t r = p / table.cols(), col = p % table.cols();
        if (vertical ? col == 0 : r == 0) visit(vertical ? r : col, c);
      });
    });
  }
  if (ev.cells().pending) return Value::pending();
  if (!pos) return Value::err("N/A");
  if (table.is_area()) {
    // The column (row) the answer comes from is read whole: another key
    // finds its cell among the reads a kept recalculation knows already.
    Area answers = *table.area();
    if (vertical) {
      answers.rect.first.col = answers.rect.last.col = answers.rect.first.col + offset;
    } else {
      answers.rect.first.row = answers.rect.last.row = answers.rect.first.row + offset;
    }
    ev.cells().note_area(answers.sheet, answers.rect);
  }
  const CellView c = vertical ? table.at(ev, *pos, offset) : table.at(ev, offset, *pos);
  if (ev.cells().pending) return Value::pending();
  return found(c);
}

Value fn_vlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, true); }
Value fn_hlookup(Evaluator& ev, const Node& call) { return table_lookup(ev, call, false); }

// An optional whole-number argument (truncated), `absent` when missing; a
// text that reads as no number is VALUE!. False with `error` set.
bool mode_arg(Evaluator& ev, const Node& call, size_t at, int64_t absent, int64_t& out,
              Value& error) {
  out = absent;
  if (call.count <= at || ev.node(ev.args(call)[at]).kind == NodeKind::kMissing) return true;
  Value m = ev.arg(call, at);
  if (!m.is_value()) {
    error = std::move(m);
    return false;
  }
  Value n = to_number(m);
  if (!n.is_number()) {
    error = std::move(n);
    return false;
  }
  out = saturating_i64(std::trunc(n.number));
  return true;
}

// Exact by default; match mode -1 / 1 takes the next smaller / larger value
// where none is equal, 2 reads wildcards. Search mode 1 finds the first
// match, -1 the last; 2 and -2, the searches of a sorted list, find on a
// sorted list without repeated keys what 1 and -1 find, and are taken as
// them. The row (or column) of a return range wider than one is the result,
// as an array (a cell shows its first element).
Value fn_xlookup(Evaluator& ev, const Node& call) {
  Value key;
  if (!key_of(ev, call, key)) return key;
  int64_t mode = 0, direction = 1;
  Value error;
  if (!mode_arg(ev, call, 4, 0, mode, error) || !mode_arg(ev, call, 5, 1, direction, error))
    return error;
  if (mode < -1 || mode > 2) return Value::err(ErrorCode::kValue, "VALUE!");
  if (direction != 1 && direction != -1 && direction != 2 && direction != -2)
    return Value::err(ErrorCode::kValue, "VALUE!");
  const bool last = direction < 0;
  Grid lookup, results;
  if (!grid_arg(ev, call, 1, lookup, error) || !grid_arg(ev, call, 2, results, error)) return error;
  // The lookup range is one row or one column; the return range has as many
  // rows (or columns) and any width across.
  const bool down = lookup.cols() == 1;
  if (!down && lookup.rows() != 1) return Value::err(ErrorCode::kValue, "VALUE!");
  if (down ? results.rows() != lookup.rows() : results.cols() != lookup.cols())
    return Value::err(ErrorCode::kValue, "VALUE!");
  const Needle needle = Needle::of(key, mode == 2);
  std::optional<uint64_t> best;
  bool best_exact = false;
  std::optional<Value> best_value;
  std::shared_ptr<const RangeIndex> index;
  if (lookup.is_area() && RangeIndex::finds(needle)) {
    index = range_index(ev, *lookup.area());
    if (ev.cells().pending) return Value::pending();
  }
  if (index) {
    // Without a next smaller or larger value, only an equal one counts.
    best = mode == -1 || mode == 1 ? index->find_nearest(needle, mode == 1, last)
                                   : index->find_equal(needle, last);
  } else
    lookup.walk(ev, [&](uint64_t pos, const CellView& c) {
      if (best_exact && !last) return;
      if (needle.equals(c)) {
        best = pos;
        best_exact = true;
        return;
      }
      if (best_exact || (mode != -1 && mode != 1)) return;
      bool comparable = false;
      const int order = needle.order(c, comparable);
      if (!comparable || (mode == -1 ? order > 0 : order < 0)) return;
      bool better = !best_value;
      if (best_value) {
        bool same_kind = false;
        const Needle current = Needle::of(*best_value, false);
        const int against = current.order(c, same_kind);
        better = same_kind && (mode == -1 ? against > 0 : against < 0);
        if (last && same_kind && against == 0) better = true;
      }
      if (better) {
        best = pos;
        best_value = value_of(c);
      }
    });
  if (ev.cells().pending) return Value::pending();
  if (!best) {
    if (call.count > 3 && ev.node(ev.args(call)[3]).kind != NodeKind::kMissing)
      return ev.arg(call, 3);
    return Value::err("N/A");
  }
  const uint64_t across = down ? results.cols() : results.rows();
  if (across == 1) {
    const CellView c = results.at(ev, *best);
    if (ev.cells().pending) return Value::pending();
    return found(c);
  }
  if (results.is_area()) {
    Area a = *results.area();
    if (down) {
      a.rect.first.row = a.rect.last.row = a.rect.first.row + *best;
    } else {
      a.rect.first.col = a.rect.last.col = a.rect.first.col + *best;
    }
    return ev.area_matrix(a);
  }
  if (across > kMaxArrayCells) return Value::err(ErrorCode::kValue, std::string(kArrayTooLarge));
  auto m = std::make_shared<Matrix>();
  m->rows = down ? 1 : across;
  m->cols = down ? across : 1;
  for (uint64_t k = 0; k < across; ++k) {
    const CellView c = down ? results.at(ev, *best, k) : results.at(ev, k, *best);
    m->cells.push_back(found(c));
  }
  return Value::matrix(std::move(m));
}

// MATCH: 1 (or missing) the last value not above the key in an ascending
// list, 0 the first equal one, -1 the last not below it in a descending list.
Value fn_match(Evaluator& ev, const Node& call) {
  Value key;
  if (!key_of(ev, call, key)) return key;
  Value error;
  const auto how = search_of(ev, call, 2, Search::kAscending, true, error);
  if (!how) return error;
  Grid cells;
  if (!grid_arg(ev, call, 1, cells, error)) return error;
  const Needle needle = Needle::of(key, true);
  std::optional<uint64_t> pos;
  if (!cells.is_area() || !indexed_search(ev, *cells.area(), needle, *how, pos)) {
    if (ev.cells().pending) return Value::pending();
    pos = search(needle, *how, [&](auto visit) { cells.walk(ev, visit); });
  }
  if (ev.cells().pending) return Value::pending();
  if (!pos) return Value::err("N/A");
  return Value::num(static_cast<double>(*pos) + 1);
}

// --- Position ---------------------------------------------------------------------------

// Where INDEX points inside a table: a row and a column counted from 0, or
// the whole of them (row_num or column_num 0, or left out of a table wider
// and taller than one).
struct IndexSpan {
  uint64_t row = 0, col = 0;
  bool all_rows = false, all_cols = false;
};

// A position argument: truncated; negative is VALUE!. False with `error` set.
bool position_arg(Evaluator& ev, const Node& call, size_t at, std::string_view text_error,
                  int64_t& out, Value& error) {
  Value v = number_arg(ev, call, at, text_error);
  if (!v.is_number()) {
    error = std::move(v);
    return false;
  }
  out = saturating_i64(std::trunc(v.number));
  if (out < 0) {
    error = Value::err(ErrorCode::kValue, "VALUE!");
    return false;
  }
  return true;
}

// The part of a table of rows x cols INDEX picks; false with `error` set
// (REF! past the table or for an area other than the first).
bool index_span(Evaluator& ev, const Node& call, uint64_t rows, uint64_t cols, IndexSpan& out,
                Value& error) {
  int64_t row_num = 0, col_num = 0;
  if (!position_arg(ev, call, 1, "INDEX row_num", row_num, error)) return false;
  const bool col_given = call.count > 2 && ev.node(ev.args(call)[2]).kind != NodeKind::kMissing;
  if (col_given && !position_arg(ev, call, 2, "INDEX col_num", col_num, error)) return false;
  if (call.count > 3 && ev.node(ev.args(call)[3]).kind != NodeKind::kMissing) {
    int64_t area = 1;
    if (!position_arg(ev, call, 3, "", area, error)) return false;
    if (area == 0) {
      error = Value::err(ErrorCode::kValue, "VALUE!");
      return false;
    }
    if (area != 1) {
      error = Value::err(ErrorCode::kRef, "REF!");
      return false;
    }
  }
  // One index into a single row picks its column.
  if (!col_given && rows == 1 && cols > 1) {
    col_num = row_num;
    row_num = 1;
  } else if (!col_given && cols == 1) {
    col_num = 1;
  }
  out.all_rows = row_num == 0;
  out.all_cols = col_num == 0;
  out.row = out.all_rows ? 0 : static_cast<uint64_t>(row_num - 1);
  out.col = out.all_cols ? 0 : static_cast<uint64_t>(col_num - 1);
  if ((!out.all_rows && out.row >= rows) || (!out.all_cols && out.col >= cols)) {
    error = Value::err("REF!");
    return false;
  }
  return true;
}

std::optional<Area> index_ref(Evaluator& ev, const Node& call, Value& error) {
  auto a = ev.area(ev.args(call)[0], &error);
  if (!a) return std::nullopt;
  const uint64_t rows = a->rect.last.row - a->rect.first.row + 1;
  const uint64_t cols = a->rect.last.col - a->rect.first.col + 1;
  IndexSpan at;
  if (!index_span(ev, call, rows, cols, at, error)) return std::nullopt;
  Area out = *a;
  if (!at.all_rows) out.rect.first.row = out.rect.last.row = a->rect.first.row + at.row;
  if (!at.all_cols) out.rect.first.col = out.rect.last.col = a->rect.first.col + at.col;
  return out;
}

Value fn_index(Evaluator& ev, const Node& call) {
  Value error;
  if (ev.names_cells(ev.args(call)[0])) {
    auto a = index_ref(ev, call, error);
    if (!a) return error;
    if (!a->single()) return ev.area_result(*a);
    // A reference is read whole, as a lookup's answers are: another
    // position finds its cell among the reads a kept recalculation knows.
    if (ev.node(ev.args(call)[0]).kind == NodeKind::kRef) {
      if (const auto whole = ev.area(ev.args(call)[0]))
        ev.cells().note_area(whole->sheet, whole->rect);
    }
    const workbook::XlsxCell* cell = ev.cells().at(a->sheet, a->rect.first.row, a->rect.first.col);
    if (ev.cells().pending) return Value::pending();
    return found(view_of(cell));
  }
  Grid table;
  if (!grid_arg(ev, call, 0, table, error)) return error;
  IndexSpan at;
  if (!index_span(ev, call, table.rows(), table.cols(), at, error)) return error;
  if (!at.all_rows && !at.all_cols) return found(table.at(ev, at.row, at.col));
  // A whole row or column of an array: an array of its elements.
  auto m = std::make_shared<Matrix>();
  m->rows = at.all_rows ? table.rows() : 1;
  m->cols = at.all_cols ? table.cols() : 1;
  if (m->rows * m->cols > kMaxArrayCells)
    return Value::err(ErrorCode::kValue, std::string(kArrayTooLarge));
  for (uint64_t r = 0; r < m->rows; ++r) {
    for (uint64_t c = 0; c < m->cols; ++c) {
      const CellView v = table.at(ev, at.all_rows ? r : at.row, at.all_cols ? c : at.col);
      m->cells.push_back(v.kind == ValueKind::kEmpty ? Value::num(0) : value_of(v));
    }
  }
  if (ev.cells().pending) return Value::pending();
  return Value::matrix(std::move(m));
}

// The index is truncated; one outside the values is VALUE!. Only the chosen
// argument is evaluated.
Value fn_choose(Evaluator& ev, const Node& call) {
  Value v = number_arg(ev, call, 0, "");
  if (!v.is_number()) return v;
  const double index = std::trunc(v.number);
  if (!(index >= 1 && index <= static_cast<double>(call.count - 1)))
    return Value::err(ErrorCode::kValue, "VALUE!");
  return ev.arg(call, static_cast<size_t>(index));
}

// CHOOSE among references names the cells of the one it picks
// (SUM(CHOOSE(2,C2:C3,D2:D3))).
std::optional<Area> choose_ref(Evaluator& ev, const Node& call, Value& error) {
  Value v = number_arg(ev, call, 0, "");
  if (!v.is_number()) {
    error = std::move(v);
    return std::nullopt;
  }
  const double index = std::trunc(v.number);
  if (!(index >= 1 && index <= static_cast<double>(call.count - 1))) {
    error = Value::err(ErrorCode::kValue, "VALUE!");
    return std::nullopt;
  }
  return ev.area(ev.args(call)[static_cast<size_t>(index)], &error);
}

// An OFFSET count: the argument at `at` as a number, truncated toward zero;
// text, or what is no value, sets `error` instead.
std::optional<double> offset_number(Evaluator& ev, const Node& call, size_t at, Value& error) {
  Value v = ev.arg(call, at);
  if (!v.is_value()) {
    error = std::move(v);
    return std::nullopt;
  }
  Value n = to_number(v);
  if (!n.is_number() || v.kind == ValueKind::kText) {
    error = Value::err("VALUE!");
    return std::nullopt;
  }
  return std::trunc(n.number);
}

// OFFSET names the cells `rows` below and `cols` right of its reference, as
// tall and wide as the reference unless given.
std::optional<Area> offset_ref(Evaluator& ev, const Node& call, Value& error) {
  auto base = ev.area(ev.args(call)[0], &error);
  if (!base) {
    if (error.kind != ValueKind::kPending && !ev.cells().pending &&
        ev.node(ev.args(call)[0]).kind != NodeKind::kForeign) {
      error = Value::err("REF!");
    }
    return std::nullopt;
  }
  int64_t shift[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    auto n = offset_number(ev, call, 1 + i, error);
    if (!n) return std::nullopt;
    shift[i] = saturating_i64(*n);
  }
  const __int128 row = static_cast<__int128>(base->rect.first.row) + shift[0];
  const __int128 col = static_cast<__int128>(base->rect.first.col) + shift[1];
  if (row < 0 || col < 0) {
    error = Value::err("REF!");
    return std::nullopt;
  }
  uint64_t extent[2] = {base->rect.last.row - base->rect.first.row + 1,
                        base->rect.last.col - base->rect.first.col + 1};
  for (size_t i = 3; i < call.count && i <= 4; ++i) {
    if (ev.node(ev.args(call)[i]).kind == NodeKind::kMissing) continue;
    auto n = offset_number(ev, call, i, error);
    if (!n) return std::nullopt;
    const double x = *n;
    if (!(x >= 1)) {
      error = Value::err("REF!");
      return std::nullopt;
    }
    extent[i - 3] = saturating_u64(x);
  }
  const __int128 cells = static_cast<__int128>(extent[0]) * extent[1];
  if (cells > static_cast<__int128>(workbook::kMaxExpandedRangeCells) ||
      row + extent[0] > static_cast<__int128>(kGridRows) ||
      col + extent[1] > static_cast<__int128>(kGridCols)) {
    error = Value::err("REF!");
    return std::nullopt;
  }
  Area out;
  out.sheet = base->sheet;
  out.rect.first = {static_cast<uint64_t>(row), static_cast<uint64_t>(col)};
  out.rect.last = {static_cast<uint64_t>(row) + extent[0] - 1,
                   static_cast<uint64_t>(col) + extent[1] - 1};
  return out;
}

constexpr std::string_view kVlookup[] = {"VLOOKUP", "CERCA.VERT"};
constexpr std::string_view kHlookup[] = {"HLOOKUP", "CERCA.ORIZZ"};
constexpr std::string_view kXlookup[] = {"XLOOKUP", "CERCA.X"};
constexpr std::string_view kMatch[] = {"MATCH", "CONFRONTA"};
constexpr std::string_view kIndex[] = {"INDEX", "INDICE"};
constexpr std::string_view kChoose[] = {"CHOOSE", "SCEGLI"};
constexpr std::string_view kOffset[] = {"OFFSET", "SCARTO"};

// The keys (and the column, row and match type) are the scalar arguments:
// in an array formula an array of keys gives one result per key.
constexpr Lift kLift = Lift::kScalars;

const FunctionSpec kFunctions[] = {
    // Lookup and reference.
    {"VLOOKUP", names(kVlookup), "lookup_value, table_array, col_index_num, [range_lookup]", 3,
     "VLOOKUP(key, range, col_idx)", fn_vlookup, kLift, nullptr, RefForm::kFirstArg,
     scalar_args({0, 2, 3})},
    {"HLOOKUP", names(kHlookup), "lookup_value, table_array, row_index_num, [range_lookup]", 3,
     "HLOOKUP(key, range, row_idx)", fn_hlookup, kLift, nullptr, RefForm::kFirstArg,
     scalar_args({0, 2, 3})},
    {"XLOOKUP", names(kXlookup),
     "lookup_value, lookup_array, return_array, [if_not_found], [match_mode], [search_mode]", 3,
     "XLOOKUP(key, lookup_range, return_range)", fn_xlookup, kLift, nullptr, RefForm::kFirstArg,
     scalar_args({0})},
    {"MATCH", names(kMatch), "lookup_value, lookup_array, [match_type]", 2,
     "MATCH(lookup_value, lookup_array, [match_type])", fn_match, kLift, nullptr,
     RefForm::kFirstArg, scalar_args({0, 2})},
    {"INDEX", names(kIndex), "array, row_num, [column_num], [area_num]", 2,
     "INDEX(array, row_num, [col_num])", fn_index, Lift::kNone, index_ref},
    {"CHOOSE", names(kChoose), "index_num, value1, [value2], ...", 2,
     "CHOOSE(index_num, value1, ...)", fn_choose, Lift::kNone, choose_ref, RefForm::kChoices},
    // The argument list is reference, rows, cols, [height], [width]; fewer
    // than three is its usage text.
    {"OFFSET", names(kOffset), "reference, rows, cols, [height], [width]", 3,
     "OFFSET(reference, rows, cols, [height], [width])", nullptr, Lift::kNone, offset_ref},
};

}  // namespace

std::span<const FunctionSpec> lookup_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
