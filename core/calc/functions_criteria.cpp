// Conditional aggregation and criteria. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, and the implementation.
//
// A criterion is its argument's value: a number or a truth value it equals,
// or a text with an optional comparison in front, whose operand may name a
// number, a date, a truth value or an error. All six functions share one
// walk (aggregate_if): ranges are walked with their coordinates, so only
// present cells are visited and a position is the row and column inside the
// rectangle, and the blank cells count wherever a criterion takes blanks.
// In an array formula a criterion that gives an array gives one result per
// element. Results go into the recalculation's memo: a call reads nothing
// but cells and its criteria.
#include "core/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/matching.h"
#include "core/calc/range_index.h"
#include "core/calc/text_args.h"
#include "core/util/ascii.h"
#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

// A criterion: a comparison with a number, a truth value or a text.
// Equality of texts takes wildcards; letter case never counts.
struct Criterion {
  enum class Op : uint8_t { kEq, kNe, kGe, kLe, kGt, kLt } op = Op::kEq;
  ValueKind kind = ValueKind::kText;  // kNumber, kBool, kText or kError
  double t = 0;
  ErrorCode code = ErrorCode::kNone;
  std::string text;  // folded
  bool wild = false;
  // A number or truth value written as a text ("0", "=1", "true") finds that
  // text too, as spreadsheet programs match it: a text cell "0" counts for
  // the criterion "0", but not for the number 0 nor for "0.0". Such a text
  // is ASCII, so `text` is compared without folding the cell's.
  bool written = false;

  // The criterion a value gives (an empty cell asks for 0).
  static Criterion of(const Value& in) {
    const Value& v = first_element(in);
    Criterion c;
    switch (v.kind) {
      case ValueKind::kNumber:
      case ValueKind::kBool:
      case ValueKind::kEmpty:
        c.kind = v.kind == ValueKind::kBool ? ValueKind::kBool : ValueKind::kNumber;
        c.t = v.number;
        return c;
      case ValueKind::kError:
        c.kind = ValueKind::kError;
        c.code = v.code;
        return c;
      default: return of_kept_text(v.text);
    }
  }
  // A criterion filled down a column is the same text row after row: the
  // last one each thread read is kept (the reading depends on the text
  // alone).
  static Criterion of_kept_text(std::string_view s) {
    thread_local std::string last_text;
    thread_local Criterion last;
    thread_local bool kept = false;
    if (kept && s == last_text) return last;
    last = of_text(s);
    last_text.assign(s);
    kept = true;
    return last;
  }
  // A text with an optional comparison in front.
  static Criterion of_text(std::string_view s) {
    Criterion c;
    static constexpr std::pair<std::string_view, Op> kOps[] = {
        {">=", Op::kGe}, {"<=", Op::kLe}, {"<>", Op::kNe}, {"!=", Op::kNe},
        {"=", Op::kEq},  {">", Op::kGt},  {"<", Op::kLt}};
    for (const auto& [op, kind] : kOps) {
      if (s.starts_with(op)) {
        c.op = kind;
        s.remove_prefix(op.size());
        break;
      }
    }
    const std::string_view operand = trim_white_space(s);
    // A date is written as the value reader takes one ("2024-02-29").
    std::optional<double> x = read_number(operand);
    if (!x && !operand.empty()) x = text_date_serial(operand);
    if (x && !operand.empty()) {
      c.kind = ValueKind::kNumber;
      c.t = *x;
      c.written = true;
      c.text = folded(operand);
      return c;
    }
    if (const ErrorCode code = error_code_of_literal(operand); code != ErrorCode::kNone) {
      c.kind = ValueKind::kError;
      c.code = code;
      return c;
    }
    std::string word = folded(operand);
    if (word == "true" || word == "false") {
      c.kind = ValueKind::kBool;
      c.t = word == "true" ? 1 : 0;
      c.written = true;
      c.text = std::move(word);
      return c;
    }
    c.text = folded(s);
    c.wild = (c.op == Op::kEq || c.op == Op::kNe) && has_wildcard(c.text);
    if (!c.wild && c.text.find('~') != std::string::npos) c.text = unescaped(c.text);
    return c;
  }

  bool compare(int order) const {
    switch (op) {
      case Op::kEq: return order == 0;
      case Op::kNe: return order != 0;
      case Op::kGe: return order >= 0;
      case Op::kLe: return order <= 0;
      case Op::kGt: return order > 0;
      case Op::kLt: return order < 0;
    }
    return false;
  }
  bool matches(const CellView& cell) const {
    if (cell.kind == ValueKind::kEmpty) return matches_empty();
    if (kind == ValueKind::kError) {
      const bool same = cell.kind == ValueKind::kError && cell.code == code;
      return op == Op::kEq ? same : (op == Op::kNe && !same);
    }
    if (kind == ValueKind::kNumber || kind == ValueKind::kBool) {
      // A value of another kind only differs from this one, unless it is the
      // text the criterion was written as.
      if (cell.kind != kind) {
        if (written && cell.kind == ValueKind::kText && (op == Op::kEq || op == Op::kNe)) {
          return equals_ascii_nocase(cell.text, text) == (op == Op::kEq);
        }
        return op == Op::kNe;
      }
      return compare(approx_equal(cell.number, t) ? 0 : (cell.number < t ? -1 : 1));
    }
    if (cell.kind != ValueKind::kText) return op == Op::kNe;
    const std::string d = folded(cell.text);
    if (op == Op::kEq || op == Op::kNe) {
      const bool same = wild ? wildcard_match(text, d) : d == text;
      return op == Op::kEq ? same : !same;
    }
    if (d.empty()) return false;
    return compare(compare_texts(d, text));
  }
  // What an index of the cells may assume of matches() (see CellTest): on
  // number cells it asks only how the number orders against `t`, and a text
  // equality passes only texts folded to `text`.
  template <class Matches>
  CellTest test(const Matches& m) const {
    const bool text_equality = kind == ValueKind::kText && op == Op::kEq && !wild;
    return CellTest{m, kind == ValueKind::kNumber ? t : 0, text_equality ? &text : nullptr};
  }
  // Whether an empty cell passes: "" and "=" find blanks, "<>x" counts them.
  bool matches_empty() const {
    if (kind == ValueKind::kError) return op == Op::kNe;
    if (op == Op::kEq) return kind == ValueKind::kText && text.empty();
    if (op == Op::kNe) return kind != ValueKind::kText || !text.empty();
    return false;
  }
};

// The criterion of argument i: its value; false with `stop` set.
bool criterion_of(Evaluator& ev, const Node& call, size_t i, Criterion& out, Value& stop) {
  Value v = ev.arg(call, i);
  if (v.kind == ValueKind::kPending || ev.cells().pending) {
    stop = Value::pending();
    return false;
  }
  out = Criterion::of(v);
  return true;
}

bool grid_of(Evaluator& ev, const Node& call, size_t i, Grid& out, Value& stop) {
  return Grid::of(ev, ev.args(call)[i], out, stop);
}

// The recalculation's index of a range argument; null for an array, or
// where the range is walked (the cells' pending flag set when it must wait).
std::shared_ptr<const RangeIndex> indexed(Evaluator& ev, const Grid& g) {
  return g.area() ? range_index(ev, *g.area()) : nullptr;
}

// The sum or the average of the numbers added, in the order added.
struct Total {
  double s = 0;
  uint64_t n = 0;
  void add(double x) {
    s += x;
    ++n;
  }
  Value result(bool average) const {
    if (!average) return Value::num(s);
    return n == 0 ? Value::err(ErrorCode::kDiv0, "DIV/0!") : Value::num(s / static_cast<double>(n));
  }
};

// The (cells, criterion) pairs from argument `first` on.
struct Pairs {
  std::vector<std::pair<Grid, Criterion>> pairs;
  bool ok = true;
  Value stop;
  Pairs(Evaluator& ev, const Node& call, size_t first, size_t count) {
    for (size_t k = first; k + 1 < count; k += 2) {
      Grid g;
      Criterion c;
      if (!grid_of(ev, call, k, g, stop) || !criterion_of(ev, call, k + 1, c, stop)) {
        ok = false;
        return;
      }
      // Read cell by cell or from its index, the range is read whole.
      if (g.area()) ev.cells().note_area(g.area()->sheet, g.area()->rect);
      pairs.emplace_back(std::move(g), std::move(c));
    }
  }
  // Whether every criteria range has the shape of `like` (the sum range, or
  // the first criteria range): spreadsheets refuse ranges that differ.
  bool shaped_as(const Grid& like) const {
    for (const auto& [g, c] : pairs) {
      if (g.rows() != like.rows() || g.cols() != like.cols()) return false;
    }
    return true;
  }
  // Indexes of every pair's cells with the marks of the cells that pass;
  // false, with none kept, where a range is walked.
  struct Marked {
    std::shared_ptr<const RangeIndex> index;
    std::vector<uint8_t> passes;
    bool empty_passes = false;
  };
  std::vector<Marked> marked;
  bool index_all(Evaluator& ev) {
    for (const auto& [g, c] : pairs) {
      auto index = indexed(ev, g);
      if (!index) {
        marked.clear();
        return false;
      }
      Marked m{std::move(index), {}, c.matches_empty()};
      const Criterion& crit = c;
      const auto matches = [&](const CellView& cell) { return crit.matches(cell); };
      m.index->mark(crit.test(matches), m.passes);
      marked.push_back(std::move(m));
    }
    return true;
  }
  // Whether every pair's cells stand where the cells of `like` stand (item
  // k the same row in each), asked of the recalculation's indexes.
  bool along(Evaluator& ev, const RangeIndex& like) const {
    RangeIndexes* indexes = ev.cells().range_indexes();
    for (const Marked& m : marked) {
      if (!(indexes ? indexes->same_positions(*m.index, like) : m.index->same_positions(like)))
        return false;
    }
    return true;
  }
  // The marks of the cells that pass every pair, item by item of `like`,
  // where along(like); false otherwise.
  bool marks_along(Evaluator& ev, const RangeIndex& like, std::vector<uint8_t>& all) const {
    if (!along(ev, like)) return false;
    all.assign(like.present(), 1);
    for (const Marked& m : marked) {
      for (size_t k = 0; k < all.size(); ++k) all[k] &= m.passes[k];
    }
    return true;
  }
  // How many items of `like` pass every pair, where along(like).
  std::optional<uint64_t> count_along(Evaluator& ev, const RangeIndex& like) const {
    if (!along(ev, like)) return std::nullopt;
    const size_t n = like.present();
    if (marked.size() == 2) {
      const uint8_t* a = marked[0].passes.data();
      const uint8_t* b = marked[1].passes.data();
      uint64_t count = 0;
      for (size_t k = 0; k < n; ++k) count += a[k] & b[k];
      return count;
    }
    std::vector<uint8_t> all(n, 1);
    for (const Marked& m : marked) {
      for (size_t k = 0; k < n; ++k) all[k] &= m.passes[k];
    }
    uint64_t count = 0;
    for (uint8_t pass : all) count += pass;
    return count;
  }
  // Whether position j passes every indexed pair, a blank cell where its
  // criterion takes blanks.
  bool pass_marked(uint64_t j, size_t from = 0, size_t hint = SIZE_MAX) const {
    for (size_t i = from; i < marked.size(); ++i) {
      const auto item = marked[i].index->item_at(j, hint);
      if (!(item ? marked[i].passes[*item] != 0 : marked[i].empty_passes)) return false;
    }
    return true;
  }
  // Whether position j passes every pair; the first failing one decides.
  bool pass(Evaluator& ev, uint64_t j, size_t from = 0) const {
    if (!marked.empty()) return pass_marked(j, from);
    for (size_t i = from; i < pairs.size(); ++i) {
      if (j >= pairs[i].first.size()) return false;
      if (!pairs[i].second.matches(pairs[i].first.at(ev, j))) return false;
    }
    return true;
  }
};

enum class Aggregate : uint8_t { kCount, kSum, kAverage };

// A sum or an average over one criterion that takes no blanks, from the
// criteria range's index: the running sums of the sum cells in the order
// of its sorted numbers where they are exact in any order (a few steps per
// call), else, when few cells pass, those cells' positions in row order and
// the sum cells there, as the walk below adds them (a passing error is the
// result). None where neither applies; `walk` set where the criteria range
// is walked, not indexed.
std::optional<Value> total_of_one(Evaluator& ev, const Grid& sum_cells, const RangeIndex& sums,
                                  const Pairs& pairs, Aggregate what, bool& walk) {
  if (pairs.pairs.size() != 1) return std::nullopt;
  const auto& [cells, crit] = pairs.pairs[0];
  if (crit.matches_empty()) return std::nullopt;
  const auto index = indexed(ev, cells);
  if (!index) {
    walk = true;
    return std::nullopt;
  }
  const auto matches = [&](const CellView& cell) { return crit.matches(cell); };
  const CellTest test = crit.test(matches);
  if (RangeIndexes* indexes = ev.cells().range_indexes()) {
    if (auto sorted = indexes->sorted_sums(*cells.area(), *index, *sum_cells.area(), sums)) {
      Total total;
      index->total(test, *sorted, total.s, total.n);
      return total.result(what == Aggregate::kAverage);
    }
  }
  std::vector<uint32_t> hits;
  // Past this many the marks and one pass over the sum cells cost less.
  if (!index->passing(test, index->present() / 8, hits)) return std::nullopt;
  Total total;
  RangeIndexes* indexes = ev.cells().range_indexes();
  if (indexes && indexes->same_positions(*index, sums)) {
    // The sum cells stand in the criteria cells' rows: item h in both.
    for (uint32_t h : hits) {
      const CellView& c = sums.items()[h].cell;
      if (c.kind == ValueKind::kError) return value_of(c);
      if (c.kind == ValueKind::kNumber) total.add(c.number);
    }
    return total.result(what == Aggregate::kAverage);
  }
  size_t hint = 0;
  for (uint32_t h : hits) {
    const auto item = sums.item_at(index->items()[h].pos, hint);
    if (!item) continue;
    hint = *item + 1;
    const CellView& c = sums.items()[*item].cell;
    if (c.kind == ValueKind::kError) return value_of(c);
    if (c.kind == ValueKind::kNumber) total.add(c.number);
  }
  return total.result(what == Aggregate::kAverage);
}

// The one walk of every criteria function. A position passes when each
// pair's cell there matches its criterion, a blank cell where the criterion
// takes blanks. Counting counts the passing positions of the first criteria
// range; summing and averaging take the numbers of `sums` at them (an error
// there is the result).
//
// A range that several formulas read is asked of its index (range_index.h),
// which gives the answers of the walk, sums added in the same order.
Value aggregate_if(Evaluator& ev, const Grid* sums, Pairs& pairs, Aggregate what) {
  if (!pairs.shaped_as(sums ? *sums : pairs.pairs[0].first))
    return Value::err(ErrorCode::kValue, "VALUE!");
  if (sums) {
    // Only a present number in the sum range can add anything; an error
    // there is the result where its position passes.
    std::vector<std::pair<uint64_t, double>> candidates;
    std::vector<std::pair<uint64_t, Value>> errors;
    const auto visit = [&](uint64_t pos, const CellView& c) {
      if (c.kind == ValueKind::kNumber) candidates.emplace_back(pos, c.number);
      if (c.kind == ValueKind::kError) errors.emplace_back(pos, value_of(c));
    };
    // The sum cells are read whole, whichever of them the criteria pick.
    if (sums->area()) ev.cells().note_area(sums->area()->sheet, sums->area()->rect);
    const auto index = indexed(ev, *sums);
    if (!index && !ev.cells().pending) sums->walk(ev, visit);
    if (ev.cells().pending) return Value::pending();
    bool walk = false;
    if (index) {
      if (auto one = total_of_one(ev, *sums, *index, pairs, what, walk)) return *one;
    }
    if (index && !walk && pairs.index_all(ev)) {
      // One pass over the sum cells in row order: a passing error is the
      // result wherever it stands, as below.
      Total total;
      const auto& items = index->items();
      std::vector<uint8_t> all;
      const bool along = pairs.marks_along(ev, *index, all);
      for (size_t k = 0; k < items.size(); ++k) {
        const CellView& c = items[k].cell;
        if (c.kind != ValueKind::kNumber && c.kind != ValueKind::kError) continue;
        if (along ? !all[k] : !pairs.pass_marked(items[k].pos, 0, k)) continue;
        if (c.kind == ValueKind::kError) return value_of(c);
        total.add(c.number);
      }
      return total.result(what == Aggregate::kAverage);
    }
    if (ev.cells().pending) return Value::pending();
    if (index) {
      for (const auto& item : index->items()) visit(item.pos, item.cell);
    }
    for (const auto& [pos, e] : errors) {
      if (pairs.pass(ev, pos)) return e;
    }
    double s = 0;
    uint64_t n = 0;
    for (const auto& [pos, x] : candidates) {
      if (!pairs.pass(ev, pos)) continue;
      s += x;
      ++n;
    }
    if (ev.cells().pending) return Value::pending();
    if (what == Aggregate::kSum) return Value::num(s);
    return n == 0 ? Value::err(ErrorCode::kDiv0, "DIV/0!") : Value::num(s / static_cast<double>(n));
  }
  // A position passes only where the cells of a criterion that takes no
  // blanks hold a match: the first such pair's present cells are the
  // candidates. When every criterion takes blanks, a position where every
  // range is blank passes, and only the positions some range fills need a
  // look.
  uint64_t n = 0;
  if (pairs.pairs.size() == 1) {
    // One criterion: its own walk sees every present cell once.
    const auto& [cells, crit] = pairs.pairs[0];
    if (auto index = indexed(ev, cells)) {
      const auto matches = [&](const CellView& c) { return crit.matches(c); };
      n = index->count(crit.test(matches));
      if (crit.matches_empty()) n += index->size() - index->present();
      return Value::num(static_cast<double>(n));
    }
    if (ev.cells().pending) return Value::pending();
    uint64_t present = 0;
    cells.walk(ev, [&](uint64_t, const CellView& c) {
      ++present;
      if (crit.matches(c)) ++n;
    });
    if (ev.cells().pending) return Value::pending();
    if (crit.matches_empty()) n += cells.size() - std::min(present, cells.size());
    return Value::num(static_cast<double>(n));
  }
  size_t driver = pairs.pairs.size();
  for (size_t i = 0; i < pairs.pairs.size() && driver == pairs.pairs.size(); ++i) {
    if (!pairs.pairs[i].second.matches_empty()) driver = i;
  }
  std::vector<uint64_t> candidates;
  if (driver == pairs.pairs.size()) {
    for (const auto& [cells, crit] : pairs.pairs) {
      cells.walk(ev, [&](uint64_t pos, const CellView&) { candidates.push_back(pos); });
    }
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    n = pairs.pairs[0].first.size() - candidates.size();
  } else {
    pairs.index_all(ev);
    if (ev.cells().pending) return Value::pending();
    if (!pairs.marked.empty()) {
      // The driving range's passing cells, and every other pair's marks.
      const RangeIndex& driving = *pairs.marked[driver].index;
      const auto& passes = pairs.marked[driver].passes;
      if (const auto along = pairs.count_along(ev, driving)) {
        return Value::num(static_cast<double>(*along));
      }
      const auto& items = driving.items();
      for (size_t k = 0; k < items.size(); ++k) {
        if (passes[k] && pairs.pass_marked(items[k].pos, 0, k)) ++n;
      }
      return Value::num(static_cast<double>(n));
    }
    const Grid& cells = pairs.pairs[driver].first;
    const Criterion& crit = pairs.pairs[driver].second;
    cells.walk(ev, [&](uint64_t pos, const CellView& c) {
      if (crit.matches(c)) candidates.push_back(pos);
    });
  }
  if (ev.cells().pending) return Value::pending();
  for (uint64_t pos : candidates) {
    if (pairs.pass(ev, pos)) ++n;
  }
  if (ev.cells().pending) return Value::pending();
  return Value::num(static_cast<double>(n));
}

// The sum range of SUMIF and AVERAGEIF: the cells of the criteria range's
// shape from the given range's top-left cell, as spreadsheets take them.
Grid sums_shaped_as(const Grid& sums, const Grid& like) {
  if (!sums.area()) return sums;
  Area a = *sums.area();
  a.rect.last.row = std::min(kGridRows - 1, a.rect.first.row + like.rows() - 1);
  a.rect.last.col = std::min(kGridCols - 1, a.rect.first.col + like.cols() - 1);
  return Grid(a);
}

// COUNTIF, SUMIF and AVERAGEIF: one pair, and the sum range after it.
Value single_if(Evaluator& ev, const Node& call, Aggregate what) {
  return memoized(ev, call, [&] {
    Pairs pairs(ev, call, 0, 2);
    if (!pairs.ok) return pairs.stop;
    if (what == Aggregate::kCount) return aggregate_if(ev, nullptr, pairs, what);
    const Grid& range = pairs.pairs[0].first;
    Grid sums = range;
    if (call.count > 2) {
      Value stop;
      if (!grid_of(ev, call, 2, sums, stop)) return stop;
      sums = sums_shaped_as(sums, range);
    }
    return aggregate_if(ev, &sums, pairs, what);
  });
}

Value fn_countif(Evaluator& ev, const Node& call) { return single_if(ev, call, Aggregate::kCount); }
Value fn_sumif(Evaluator& ev, const Node& call) { return single_if(ev, call, Aggregate::kSum); }
Value fn_averageif(Evaluator& ev, const Node& call) {
  return single_if(ev, call, Aggregate::kAverage);
}

Value sum_or_average_ifs(Evaluator& ev, const Node& call, Aggregate what) {
  if (call.count < 3 || call.count % 2 == 0) return Value::err(std::string(call.function->usage));
  return memoized(ev, call, [&] {
    Grid sums;
    Value stop;
    if (!grid_of(ev, call, 0, sums, stop)) return stop;
    Pairs pairs(ev, call, 1, call.count);
    if (!pairs.ok) return pairs.stop;
    return aggregate_if(ev, &sums, pairs, what);
  });
}

Value fn_sumifs(Evaluator& ev, const Node& call) {
  return sum_or_average_ifs(ev, call, Aggregate::kSum);
}
Value fn_averageifs(Evaluator& ev, const Node& call) {
  return sum_or_average_ifs(ev, call, Aggregate::kAverage);
}

Value fn_countifs(Evaluator& ev, const Node& call) {
  if (call.count < 2 || call.count % 2 == 1) return Value::err(std::string(call.function->usage));
  return memoized(ev, call, [&] {
    Pairs pairs(ev, call, 0, call.count);
    if (!pairs.ok) return pairs.stop;
    return aggregate_if(ev, nullptr, pairs, Aggregate::kCount);
  });
}

constexpr std::string_view kSumIf[] = {"SUMIF", "SOMMA.SE"};
constexpr std::string_view kCountIf[] = {"COUNTIF", "CONTA.SE"};
constexpr std::string_view kAverageIf[] = {"AVERAGEIF", "MEDIA.SE"};
constexpr std::string_view kSumIfs[] = {"SUMIFS", "SOMMA.PIÙ.SE", "SOMMA.PIU.SE"};
constexpr std::string_view kCountIfs[] = {"COUNTIFS", "CONTA.PIÙ.SE", "CONTA.PIU.SE"};
constexpr std::string_view kAverageIfs[] = {"AVERAGEIFS", "MEDIA.PIÙ.SE", "MEDIA.PIU.SE"};

// The criteria are the scalar arguments: in an array formula each element
// of an array of criteria gives its own result.
constexpr Lift kLift = Lift::kScalars;
constexpr uint64_t every_other_arg(unsigned from) {
  uint64_t m = 0;
  for (unsigned i = from; i < 63; i += 2) m |= uint64_t{1} << i;
  return m;
}

const FunctionSpec kFunctions[] = {
    // Conditional aggregation (the -IFS forms also check the parity).
    {"SUMIF", names(kSumIf), "range, criteria, [sum_range]", 2,
     "SUMIF(range, criteria, [sum_range])", fn_sumif, kLift, nullptr, RefForm::kFirstArg,
     scalar_args({1})},
    {"COUNTIF", names(kCountIf), "range, criteria", 2, "COUNTIF(range, criteria)", fn_countif,
     kLift, nullptr, RefForm::kFirstArg, scalar_args({1})},
    {"AVERAGEIF", names(kAverageIf), "range, criteria, [average_range]", 2,
     "AVERAGEIF(range, criteria, [avg_range])", fn_averageif, kLift, nullptr, RefForm::kFirstArg,
     scalar_args({1})},
    {"SUMIFS", names(kSumIfs), "sum_range, criteria_range1, criteria1, ...", 3,
     "SUMIFS(sum_range, crit_range1, crit1, ...)", fn_sumifs, kLift, nullptr, RefForm::kFirstArg,
     every_other_arg(2)},
    {"COUNTIFS", names(kCountIfs), "criteria_range1, criteria1, ...", 2,
     "COUNTIFS(crit_range1, crit1, ...)", fn_countifs, kLift, nullptr, RefForm::kFirstArg,
     every_other_arg(1)},
    {"AVERAGEIFS", names(kAverageIfs), "average_range, criteria_range1, criteria1, ...", 3,
     "AVERAGEIFS(avg_range, crit_range1, crit1, ...)", fn_averageifs, kLift, nullptr,
     RefForm::kFirstArg, every_other_arg(2)},
};

}  // namespace

std::span<const FunctionSpec> criteria_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
