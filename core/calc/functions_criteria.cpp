// Conditional aggregation and criteria. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, how each argument is prepared, and the
// implementation.
//
// Criteria are the argument's text, never evaluated. Ranges are walked with
// their coordinates, so only present cells are visited and a position is the
// row-major offset inside the rectangle. Results go into the recalculation's
// memo: a call reads nothing but cells and its own texts.
#include "core/calc/engine.h"

#include "core/calc/cell_list.h"

#include <cmath>
#include <vector>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kCells[] = {M::kRange};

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

// A criteria text read once per call.
struct Criterion {
  enum class Test : uint8_t { kGe, kLe, kNe, kEq, kGt, kLt, kPlain, kText } test = Test::kText;
  double t = 0;
  std::string text;  // the normalised criterion, for the text comparison

  explicit Criterion(std::string_view criteria) {
    std::string_view c = trim_white_space(criteria);
    while (!c.empty() && c.front() == '"') c.remove_prefix(1);
    while (!c.empty() && c.back() == '"') c.remove_suffix(1);
    c = trim_white_space(c);
    text = std::string(c);
    static constexpr std::pair<std::string_view, Test> kTwo[] = {
        {">=", Test::kGe}, {"<=", Test::kLe}, {"<>", Test::kNe}, {"!=", Test::kNe}};
    static constexpr std::pair<std::string_view, Test> kOne[] = {
        {"=", Test::kEq}, {">", Test::kGt}, {"<", Test::kLt}};
    if (c.size() >= 2) {
      for (const auto& [op, kind] : kTwo) {
        if (!c.starts_with(op)) continue;
        if (auto x = read_number(trim_white_space(c.substr(2)))) {
          test = kind;
          t = *x;
          return;
        }
        break;
      }
    }
    for (const auto& [op, kind] : kOne) {
      if (!c.starts_with(op)) continue;
      if (auto x = read_number(trim_white_space(c.substr(1)))) {
        test = kind;
        t = *x;
        return;
      }
      break;
    }
    if (auto x = read_number(c)) {
      test = Test::kPlain;
      t = *x;
    }
  }

  bool matches(const xlsx::XlsxCell& cell) const {
    const std::optional<double>& n = cell.numeric;
    switch (test) {
      case Test::kGe: return n && *n >= t;
      case Test::kLe: return n && *n <= t;
      case Test::kNe: return n && std::fabs(*n - t) > 1e-9;
      case Test::kEq: return n && std::fabs(*n - t) <= 1e-9;
      case Test::kGt: return n && *n > t;
      case Test::kLt: return n && *n < t;
      case Test::kPlain:
        if (n) return std::fabs(*n - t) <= 1e-9;
        break;
      case Test::kText:
        break;
    }
    return equals_ascii_ci(text, cell.display) || equals_ascii_ci(text, cell.raw);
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
    const Criterion crit(call.args[1].text);
    uint64_t n = 0;
    CellList(call.args[0]).walk(ev.cells(), [&](uint64_t, const xlsx::XlsxCell& c) {
      if (crit.matches(c)) ++n;
    });
    if (ev.cells().pending) return Value::pending();
    return Value::num(static_cast<double>(n));
  });
}

// Sum if and average if share the walk.
Value sum_or_average_if(Evaluator& ev, const Node& call, bool average) {
  return memoized(ev, call, [&] {
    const Criterion crit(call.args[1].text);
    const CellList range(call.args[0]);
    const CellList sums(call.args.size() == 2 ? call.args[0] : call.args[2]);
    std::vector<uint64_t> hits;
    range.walk(ev.cells(), [&](uint64_t pos, const xlsx::XlsxCell& c) {
      if (crit.matches(c)) hits.push_back(pos);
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
  Pairs(const Node& call, size_t first) {
    for (size_t k = first; k + 1 < call.args.size(); k += 2) {
      pairs.emplace_back(CellList(call.args[k]), Criterion(call.args[k + 1].text));
    }
  }
  // Whether position j passes every pair; the first failing one decides.
  bool pass(CellSource& cells, uint64_t j, size_t from = 0) const {
    for (size_t i = from; i < pairs.size(); ++i) {
      const xlsx::XlsxCell* c = pairs[i].first.at(cells, j);
      if (!c || !pairs[i].second.matches(*c)) return false;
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
    const Pairs pairs(call, 1);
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
    const Pairs pairs(call, 0);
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
