// Conditional aggregation and criteria. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, how each argument is prepared, and the
// implementation.
//
// A criterion is its argument's value: a number, or a text with an optional
// comparison in front (an argument without a value stands as its text). Ranges are walked with
// their coordinates, so only present cells are visited and a position is the
// row-major offset inside the rectangle. Results go into the recalculation's
// memo: a call reads nothing but cells and its own texts.
#include "core/calc/engine.h"

#include "core/calc/cell_list.h"
#include "core/calc/matching.h"

#include <cmath>
#include <vector>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kCells[] = {M::kCellsOrValue};

bool has_foreign_operator(std::string_view s) {
  return s.find_first_of("&^%{}[]'!") != std::string_view::npos;
}

// A criterion: a comparison with a number or a text. Equality of texts
// takes wildcards; letter case never counts.
struct Criterion {
  enum class Op : uint8_t { kEq, kNe, kGe, kLe, kGt, kLt } op = Op::kEq;
  bool number = false;
  double t = 0;
  std::string text;  // folded
  bool wild = false;

  static Criterion of_number(double x) {
    Criterion c;
    c.number = true;
    c.t = x;
    return c;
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
    if (auto x = read_number(trim_white_space(s)); x && !trim_white_space(s).empty()) {
      c.number = true;
      c.t = *x;
      return c;
    }
    c.text = folded(s);
    c.wild = (c.op == Op::kEq || c.op == Op::kNe) && has_wildcard(c.text);
    return c;
  }
  // The criterion an argument gives: its value when it has one, else its
  // text with the double quotes around it dropped.
  static std::optional<Criterion> of_arg(Evaluator& ev, const Arg& arg) {
    if (!arg.joined.empty()) {
      std::string text;
      for (NodeId piece : arg.joined) {
        Value v = ev.eval(piece);
        if (v.kind == ValueKind::kPending || ev.cells().pending) return std::nullopt;
        if (v.kind == ValueKind::kError) {
          text.clear();
          break;
        }
        text += v.kind == ValueKind::kNumber ? format_f64(v.number) : v.text;
      }
      if (!text.empty()) return of_text(text);
    }
    if (arg.valued) {
      const bool foreign = ev.foreign;
      std::string what = ev.foreign_what;
      Value v = ev.eval(arg.node);
      if (v.kind == ValueKind::kPending || ev.cells().pending) return std::nullopt;
      if (v.kind == ValueKind::kNumber) return of_number(v.number);
      if (v.kind == ValueKind::kText) return of_text(v.text);
      // A bare word stands for its text, as the language reads criteria,
      // unless it holds a token of another language.
      if (v.kind == ValueKind::kError && !has_foreign_operator(arg.text)) {
        ev.foreign = foreign;
        ev.foreign_what = std::move(what);
      }
    }
    std::string_view c = trim_white_space(arg.text);
    while (!c.empty() && c.front() == '"') c.remove_prefix(1);
    while (!c.empty() && c.back() == '"') c.remove_suffix(1);
    return of_text(trim_white_space(c));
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
  bool matches(const xlsx::XlsxCell& cell) const {
    if (number) {
      // A text is no number: it only differs from one.
      if (!cell.numeric) return op == Op::kNe && !cell.display.empty();
      const double n = *cell.numeric;
      if (op == Op::kEq || op == Op::kNe) return compare(std::fabs(n - t) <= 1e-9 ? 0 : 1);
      return compare(n < t ? -1 : (n > t ? 1 : 0));
    }
    if (cell.numeric) return op == Op::kNe;
    const std::string d = folded(cell.display);
    if (op == Op::kEq || op == Op::kNe) {
      const bool same = wild ? wildcard_match(text, d) : d == text;
      return op == Op::kEq ? same : !same;
    }
    if (d.empty()) return false;
    return compare(d < text ? -1 : (d > text ? 1 : 0));
  }
  // Whether an empty cell passes: "" and "=" find blanks, "<>x" counts them.
  bool matches_empty() const {
    if (op == Op::kEq) return !number && text.empty();
    if (op == Op::kNe) return number || !text.empty();
    return false;
  }
};

// Keeps the result of a call for the rest of the recalculation.
template <class Compute>
Value memoized(Evaluator& ev, const Node& call, Compute compute) {
  auto* memo = ev.cells().memo();
  std::string key;
  if (memo && (call.args.empty() || CellList(call.args[0]).size() < CellSource::kMemoMinCells)) {
    memo = nullptr;
  }
  if (memo) {
    key = call.function->name;
    for (const Arg& a : call.args) {
      append_arg_key(key, a);
    }
    if (auto it = memo->find(key); it != memo->end()) return it->second;
  }
  Value v = compute();
  if (memo && v.is_value() && !ev.cells().pending) memo->emplace(std::move(key), v);
  return v;
}

Value fn_countif(Evaluator& ev, const Node& call) {
  return memoized(ev, call, [&] {
    const auto crit = Criterion::of_arg(ev, call.args[1]);
    if (!crit) return Value::pending();
    uint64_t n = 0, present = 0;
    const CellList range(call.args[0]);
    range.walk(ev.cells(), [&](uint64_t, const xlsx::XlsxCell& c) {
      ++present;
      if (crit->matches(c)) ++n;
    });
    if (ev.cells().pending) return Value::pending();
    if (crit->matches_empty()) n += range.size() - std::min(present, range.size());
    return Value::num(static_cast<double>(n));
  });
}

// Sum if and average if share the walk.
Value sum_or_average_if(Evaluator& ev, const Node& call, bool average) {
  return memoized(ev, call, [&] {
    const auto crit = Criterion::of_arg(ev, call.args[1]);
    if (!crit) return Value::pending();
    const CellList range(call.args[0]);
    const CellList sums(call.args.size() == 2 ? call.args[0] : call.args[2]);
    std::vector<uint64_t> hits;
    range.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
      if (crit->matches(c)) hits.push_back(pos);
    });
    double s = 0;
    uint64_t n = 0;
    for (uint64_t pos : hits) {
      const xlsx::XlsxCell* c = sums.at(ev.cells(), pos);
      if (c && c->numeric) {
        s += *c->numeric;
        ++n;
      }
    }
    if (ev.cells().pending) return Value::pending();
    if (!average) return Value::num(s);
    return Value::num(n == 0 ? 0 : s / static_cast<double>(n));
  });
}

Value fn_sumif(Evaluator& ev, const Node& call) { return sum_or_average_if(ev, call, false); }
Value fn_averageif(Evaluator& ev, const Node& call) { return sum_or_average_if(ev, call, true); }

// The (cells, criterion) pairs from argument `first` on.
struct Pairs {
  std::vector<std::pair<CellList, Criterion>> pairs;
  bool pending = false;
  Pairs(Evaluator& ev, const Node& call, size_t first) {
    for (size_t k = first; k + 1 < call.args.size(); k += 2) {
      auto crit = Criterion::of_arg(ev, call.args[k + 1]);
      if (!crit) {
        pending = true;
        return;
      }
      pairs.emplace_back(CellList(call.args[k]), std::move(*crit));
    }
  }
  // Whether position j passes every pair; the first failing one decides.
  bool pass(CellSource& cells, uint64_t j, size_t from = 0) const {
    for (size_t i = from; i < pairs.size(); ++i) {
      const xlsx::XlsxCell* c = pairs[i].first.at(cells, j);
      if (!c ? !pairs[i].second.matches_empty() : !pairs[i].second.matches(*c)) return false;
    }
    return true;
  }
};

Value sum_or_average_ifs(Evaluator& ev, const Node& call, bool average) {
  if (call.args.size() < 3 || call.args.size() % 2 == 0) {
    return Value::err(std::string(call.function->usage));
  }
  return memoized(ev, call, [&] {
    // Only a present number in the sum range can add anything.
    std::vector<std::pair<uint64_t, double>> candidates;
    CellList(call.args[0]).walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
      if (c.numeric) candidates.emplace_back(pos, *c.numeric);
    });
    const Pairs pairs(ev, call, 1);
    if (pairs.pending) return Value::pending();
    double s = 0;
    uint64_t n = 0;
    for (const auto& [pos, x] : candidates) {
      if (!pairs.pass(ev.cells(), pos)) continue;
      s += x;
      ++n;
    }
    if (ev.cells().pending) return Value::pending();
    if (!average) return Value::num(s);
    return Value::num(n == 0 ? 0 : s / static_cast<double>(n));
  });
}

Value fn_sumifs(Evaluator& ev, const Node& call) { return sum_or_average_ifs(ev, call, false); }
Value fn_averageifs(Evaluator& ev, const Node& call) { return sum_or_average_ifs(ev, call, true); }

Value fn_countifs(Evaluator& ev, const Node& call) {
  if (call.args.size() < 2 || call.args.size() % 2 == 1) {
    return Value::err(std::string(call.function->usage));
  }
  return memoized(ev, call, [&] {
    // A position passes only where the first criteria range holds a match.
    const Pairs pairs(ev, call, 0);
    if (pairs.pending) return Value::pending();
    std::vector<uint64_t> candidates;
    pairs.pairs[0].first.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
      if (pairs.pairs[0].second.matches(c)) candidates.push_back(pos);
    });
    uint64_t n = 0;
    for (uint64_t pos : candidates) {
      if (pairs.pass(ev.cells(), pos, 1)) ++n;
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

// Every argument is prepared as cells: a criteria argument is read only as
// its text, which the cell preparation keeps.
const FunctionSpec kFunctions[] = {
    // Conditional aggregation (the -IFS forms also check the parity).
    {"SUMIF", names(kSumIf), 2, "SUMIF(range, criteria, [sum_range])", kCells, false, fn_sumif},
    {"COUNTIF", names(kCountIf), 2, "COUNTIF(range, criteria)", kCells, false, fn_countif},
    {"AVERAGEIF", names(kAverageIf), 2, "AVERAGEIF(range, criteria, [avg_range])", kCells, false,
     fn_averageif},
    {"SUMIFS", names(kSumIfs), 3, "SUMIFS(sum_range, crit_range1, crit1, ...)", kCells, false,
     fn_sumifs},
    {"COUNTIFS", names(kCountIfs), 2, "COUNTIFS(crit_range1, crit1, ...)", kCells, false,
     fn_countifs},
    {"AVERAGEIFS", names(kAverageIfs), 3, "AVERAGEIFS(avg_range, crit_range1, crit1, ...)", kCells,
     false, fn_averageifs},
};

}  // namespace

std::span<const FunctionSpec> criteria_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
