// Conditional aggregation and criteria. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, and the implementation.
//
// A criterion is its argument's value: a number or a truth value it equals,
// or a text with an optional comparison in front. Ranges are walked with
// their coordinates, so only present cells are visited and a position is the
// row and column inside the rectangle. Results go into the recalculation's
// memo: a call reads nothing but cells and its criteria.
#include "core/calc/engine.h"

#include <cmath>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/matching.h"
#include "core/calc/range_index.h"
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
      default: return of_text(v.text);
    }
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
    if (auto x = read_number(operand); x && !operand.empty()) {
      c.kind = ValueKind::kNumber;
      c.t = *x;
      c.written = true;
      c.text = folded(operand);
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
    if (kind == ValueKind::kError)
      return cell.kind == ValueKind::kError && cell.code == code && op == Op::kEq;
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
    return compare(d < text ? -1 : (d > text ? 1 : 0));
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
    if (kind == ValueKind::kError) return false;
    if (op == Op::kEq) return kind == ValueKind::kText && text.empty();
    if (op == Op::kNe) return kind != ValueKind::kText || !text.empty();
    return false;
  }
};

// The criterion of argument i: its value; false with `stop` set.
bool criterion_of(Evaluator& ev, const Node& call, size_t i, Criterion& out, Value& stop) {
  Value v = ev.eval(ev.args(call)[i]);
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

// The area of `shape`'s size from the top-left cell of `at`: the cells a
// sum range adds, as many as the criteria range has.
std::optional<Area> area_shaped(const Grid& at, const Grid& shape) {
  if (!at.area()) return std::nullopt;
  Area a = *at.area();
  a.rect.last.row = a.rect.first.row + shape.rows() - 1;
  a.rect.last.col = a.rect.first.col + shape.cols() - 1;
  if (a.rect.last.row >= kGridRows || a.rect.last.col >= kGridCols) return std::nullopt;
  return a;
}

Value fn_countif(Evaluator& ev, const Node& call) {
  return memoized(ev, call, [&] {
    Grid range;
    Criterion crit;
    Value stop;
    if (!grid_of(ev, call, 0, range, stop) || !criterion_of(ev, call, 1, crit, stop)) return stop;
    if (auto index = indexed(ev, range)) {
      const auto matches = [&](const CellView& c) { return crit.matches(c); };
      uint64_t n = index->count(crit.test(matches));
      if (crit.matches_empty()) n += index->size() - index->present();
      return Value::num(static_cast<double>(n));
    }
    if (ev.cells().pending) return Value::pending();
    uint64_t n = 0, present = 0;
    range.walk(ev, [&](uint64_t, const CellView& c) {
      ++present;
      if (crit.matches(c)) ++n;
    });
    if (ev.cells().pending) return Value::pending();
    if (crit.matches_empty()) n += range.size() - std::min(present, range.size());
    return Value::num(static_cast<double>(n));
  });
}

// Sum if and average if share the walk. The sum cells stand where the
// matching cells stand, counted from the sum range's top-left cell.
Value sum_or_average_if(Evaluator& ev, const Node& call, bool average) {
  return memoized(ev, call, [&] {
    Grid range, sums;
    Criterion crit;
    Value stop;
    if (!grid_of(ev, call, 0, range, stop) || !criterion_of(ev, call, 1, crit, stop)) return stop;
    if (call.count > 2) {
      if (!grid_of(ev, call, 2, sums, stop)) return stop;
    } else {
      sums = range;
    }
    // The sum cells are read whole, whichever of them the criterion picks.
    const auto shaped = area_shaped(sums, range);
    if (call.count > 2 && shaped) ev.cells().note_area(shaped->sheet, shaped->rect);
    if (auto index = indexed(ev, range)) {
      std::shared_ptr<const RangeIndex> sum_index = index;
      if (call.count > 2) {
        sum_index = shaped ? range_index(ev, *shaped) : nullptr;
        if (ev.cells().pending) return Value::pending();
      }
      if (sum_index) {
        // The matching cells in row order, as the walk adds them.
        const auto matches = [&](const CellView& c) { return crit.matches(c); };
        std::vector<uint8_t> passes;
        index->mark(crit.test(matches), passes);
        Total total;
        const auto& items = index->items();
        for (size_t i = 0; i < items.size(); ++i) {
          if (!passes[i]) continue;
          const CellView c = sum_index == index ? items[i].cell : sum_index->at(items[i].pos, i);
          if (c.kind == ValueKind::kError) return value_of(c);
          if (c.kind == ValueKind::kNumber) total.add(c.number);
        }
        return total.result(average);
      }
    }
    if (ev.cells().pending) return Value::pending();
    std::vector<uint64_t> hits;
    range.walk(ev, [&](uint64_t pos, const CellView& c) {
      if (crit.matches(c)) hits.push_back(pos);
    });
    if (ev.cells().pending) return Value::pending();
    double s = 0;
    uint64_t n = 0;
    for (uint64_t pos : hits) {
      const uint64_t r = pos / range.cols(), col = pos % range.cols();
      CellView c;
      if (sums.area()) {
        const Area& a = *sums.area();
        c = view_of(ev.cells().at(a.sheet, a.rect.first.row + r, a.rect.first.col + col));
      } else {
        c = sums.at(ev, r, col);
      }
      if (ev.cells().pending) return Value::pending();
      if (c.kind == ValueKind::kError) return value_of(c);
      if (c.kind == ValueKind::kNumber) {
        s += c.number;
        ++n;
      }
    }
    if (!average) return Value::num(s);
    return n == 0 ? Value::err(ErrorCode::kDiv0, "DIV/0!") : Value::num(s / static_cast<double>(n));
  });
}

Value fn_sumif(Evaluator& ev, const Node& call) { return sum_or_average_if(ev, call, false); }
Value fn_averageif(Evaluator& ev, const Node& call) { return sum_or_average_if(ev, call, true); }

// The (cells, criterion) pairs from argument `first` on.
struct Pairs {
  std::vector<std::pair<Grid, Criterion>> pairs;
  bool ok = true;
  Value stop;
  Pairs(Evaluator& ev, const Node& call, size_t first) {
    for (size_t k = first; k + 1 < call.count; k += 2) {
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
  // Indexes of every pair's cells with the marks of the cells that pass,
  // once shapes are checked; false where a range is walked.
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
  // The marks of the cells that pass every pair, item by item of `like`,
  // where every pair's cells stand where its cells stand; false otherwise.
  bool marks_along(const RangeIndex& like, std::vector<uint8_t>& all) const {
    for (const Marked& m : marked) {
      if (!m.index->same_positions(like)) return false;
    }
    all.assign(like.present(), 1);
    for (const Marked& m : marked) {
      for (size_t k = 0; k < all.size(); ++k) all[k] &= m.passes[k];
    }
    return true;
  }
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

Value sum_or_average_ifs(Evaluator& ev, const Node& call, bool average) {
  if (call.count < 3 || call.count % 2 == 0) return Value::err(std::string(call.function->usage));
  return memoized(ev, call, [&] {
    Grid sums;
    Value stop;
    if (!grid_of(ev, call, 0, sums, stop)) return stop;
    // Only a present number in the sum range can add anything; an error
    // there is the result where its position passes.
    std::vector<std::pair<uint64_t, double>> candidates;
    std::vector<std::pair<uint64_t, Value>> errors;
    const auto visit = [&](uint64_t pos, const CellView& c) {
      if (c.kind == ValueKind::kNumber) candidates.emplace_back(pos, c.number);
      if (c.kind == ValueKind::kError) errors.emplace_back(pos, value_of(c));
    };
    const auto index = indexed(ev, sums);
    if (!index && !ev.cells().pending) sums.walk(ev, visit);
    if (ev.cells().pending) return Value::pending();
    Pairs pairs(ev, call, 1);
    if (!pairs.ok) return pairs.stop;
    if (!pairs.shaped_as(sums)) return Value::err(ErrorCode::kValue, "VALUE!");
    if (index && pairs.index_all(ev)) {
      // One pass over the sum cells in row order: a passing error is the
      // result wherever it stands, as below.
      Total total;
      const auto& items = index->items();
      std::vector<uint8_t> all;
      const bool along = pairs.marks_along(*index, all);
      for (size_t k = 0; k < items.size(); ++k) {
        const CellView& c = items[k].cell;
        if (c.kind != ValueKind::kNumber && c.kind != ValueKind::kError) continue;
        if (along ? !all[k] : !pairs.pass_marked(items[k].pos, 0, k)) continue;
        if (c.kind == ValueKind::kError) return value_of(c);
        total.add(c.number);
      }
      return total.result(average);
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
    if (!average) return Value::num(s);
    return n == 0 ? Value::err(ErrorCode::kDiv0, "DIV/0!") : Value::num(s / static_cast<double>(n));
  });
}

Value fn_sumifs(Evaluator& ev, const Node& call) { return sum_or_average_ifs(ev, call, false); }
Value fn_averageifs(Evaluator& ev, const Node& call) { return sum_or_average_ifs(ev, call, true); }

Value fn_countifs(Evaluator& ev, const Node& call) {
  if (call.count < 2 || call.count % 2 == 1) return Value::err(std::string(call.function->usage));
  return memoized(ev, call, [&] {
    Pairs pairs(ev, call, 0);
    if (!pairs.ok) return pairs.stop;
    if (!pairs.shaped_as(pairs.pairs[0].first)) return Value::err(ErrorCode::kValue, "VALUE!");
    pairs.index_all(ev);
    if (ev.cells().pending) return Value::pending();
    // A position passes only where the cells of a criterion that takes no
    // blanks hold a match: the first such pair's present cells are the
    // candidates. When every criterion takes blanks, every position is one.
    size_t driver = pairs.pairs.size();
    for (size_t i = 0; i < pairs.pairs.size() && driver == pairs.pairs.size(); ++i) {
      if (!pairs.pairs[i].second.matches_empty()) driver = i;
    }
    uint64_t n = 0;
    if (driver == pairs.pairs.size()) {
      const uint64_t size = pairs.pairs[0].first.size();
      if (size > workbook::kMaxExpandedRangeCells)
        return Value::err("Range too large: limit 1048576 cells");
      for (uint64_t pos = 0; pos < size; ++pos) {
        if (pairs.pass(ev, pos)) ++n;
      }
      if (ev.cells().pending) return Value::pending();
      return Value::num(static_cast<double>(n));
    }
    std::vector<uint64_t> candidates;
    const Grid& cells = pairs.pairs[driver].first;
    const Criterion& crit = pairs.pairs[driver].second;
    if (!pairs.marked.empty()) {
      const auto& driving = pairs.marked[driver];
      const auto& items = driving.index->items();
      for (size_t i = 0; i < items.size(); ++i) {
        if (driving.passes[i]) candidates.push_back(items[i].pos);
      }
    } else {
      cells.walk(ev, [&](uint64_t pos, const CellView& c) {
        if (crit.matches(c)) candidates.push_back(pos);
      });
    }
    if (ev.cells().pending) return Value::pending();
    if (!pairs.marked.empty()) {
      const RangeIndex& driving = *pairs.marked[driver].index;
      std::vector<uint8_t> all;
      if (pairs.marks_along(driving, all)) {
        for (uint8_t pass : all) n += pass;
        return Value::num(static_cast<double>(n));
      }
      const auto& items = driving.items();
      const auto& passes = pairs.marked[driver].passes;
      for (size_t k = 0; k < items.size(); ++k) {
        if (passes[k] && pairs.pass_marked(items[k].pos, 0, k)) ++n;
      }
      return Value::num(static_cast<double>(n));
    }
    for (uint64_t pos : candidates) {
      if (pairs.pass(ev, pos)) ++n;
    }
    if (ev.cells().pending) return Value::pending();
    return Value::num(static_cast<double>(n));
  });
}

constexpr std::string_view kSumIf[] = {"SUMIF", "SOMMA.SE"};
constexpr std::string_view kCountIf[] = {"COUNTIF", "CONTA.SE"};
constexpr std::string_view kAverageIf[] = {"AVERAGEIF", "MEDIA.SE"};
constexpr std::string_view kSumIfs[] = {"SUMIFS", "SOMMA.PIÙ.SE", "SOMMA.PIU.SE"};
constexpr std::string_view kCountIfs[] = {"COUNTIFS", "CONTA.PIÙ.SE", "CONTA.PIU.SE"};
constexpr std::string_view kAverageIfs[] = {"AVERAGEIFS", "MEDIA.PIÙ.SE", "MEDIA.PIU.SE"};

const FunctionSpec kFunctions[] = {
    // Conditional aggregation (the -IFS forms also check the parity).
    {"SUMIF", names(kSumIf), "range, criteria, [sum_range]", 2,
     "SUMIF(range, criteria, [sum_range])", fn_sumif},
    {"COUNTIF", names(kCountIf), "range, criteria", 2, "COUNTIF(range, criteria)", fn_countif},
    {"AVERAGEIF", names(kAverageIf), "range, criteria, [average_range]", 2,
     "AVERAGEIF(range, criteria, [avg_range])", fn_averageif},
    {"SUMIFS", names(kSumIfs), "sum_range, criteria_range1, criteria1, ...", 3,
     "SUMIFS(sum_range, crit_range1, crit1, ...)", fn_sumifs},
    {"COUNTIFS", names(kCountIfs), "criteria_range1, criteria1, ...", 2,
     "COUNTIFS(crit_range1, crit1, ...)", fn_countifs},
    {"AVERAGEIFS", names(kAverageIfs), "average_range, criteria_range1, criteria1, ...", 3,
     "AVERAGEIFS(avg_range, crit_range1, crit1, ...)", fn_averageifs},
};

}  // namespace

std::span<const FunctionSpec> criteria_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
