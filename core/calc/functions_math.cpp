// Math and statistics, and the paired series. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, and the implementation.
//
// The aggregates read ranges through the coordinate walk, so a sparse range
// costs what its present cells cost: numbers of ranges count, their texts,
// truth values and empty cells do not, and an error in a range is the
// result, as in every spreadsheet program. A call over ranges is kept in the
// recalculation's memo, so the same aggregate over the same ranges is
// computed once per recalculation.
#include "core/calc/engine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/number_lanes.h"
#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Ascending with not-a-number values last: a strict weak order for any input.
void sort_ascending(std::vector<double>& xs) {
  std::sort(xs.begin(), xs.end(), [](double a, double b) {
    if (std::isnan(a)) return false;
    if (std::isnan(b)) return true;
    return a < b;
  });
}

// Gathers the numbers of every argument; false with `stop` holding the
// error or pending.
bool all_numbers(Evaluator& ev, const Node& call, std::vector<double>& out, Value& stop,
                 Evaluator::Errors errors = Evaluator::Errors::kStop) {
  for (NodeId a : ev.args(call)) {
    if (!ev.collect_numbers(a, out, stop, errors)) return false;
  }
  return true;
}

// The numbers of one aggregate, in a vector its thread keeps for the next
// one: a whole column's numbers take a megabyte or more, which made afresh
// in every recalculation would cost the page faults of their first writes
// each time. Aggregates nest (one inside another's argument), so each call
// takes a vector of its own; very large ones are let go.
class NumberScratch {
 public:
  NumberScratch() {
    // The largest kept: a small call takes no room a large one grew.
    auto& kept = pool();
    if (kept.empty()) return;
    auto largest = std::max_element(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
      return a.capacity() < b.capacity();
    });
    xs_ = std::move(*largest);
    kept.erase(largest);
  }
  ~NumberScratch() {
    if (xs_.capacity() > kMaxKept) return;
    xs_.clear();
    pool().push_back(std::move(xs_));
  }
  NumberScratch(const NumberScratch&) = delete;
  NumberScratch& operator=(const NumberScratch&) = delete;
  std::vector<double>& get() { return xs_; }

 private:
  static constexpr size_t kMaxKept = size_t{1} << 21;  // numbers (16 MiB)
  static std::vector<std::vector<double>>& pool() {
    thread_local std::vector<std::vector<double>> kept;
    return kept;
  }
  std::vector<double> xs_;
};

// An aggregate over the numbers of all its arguments.
template <class Fold>
Value aggregate(Evaluator& ev, const Node& call, Fold fold,
                Evaluator::Errors errors = Evaluator::Errors::kStop) {
  return memoized(ev, call, [&] {
    NumberScratch scratch;
    std::vector<double>& xs = scratch.get();
    Value stop;
    if (!all_numbers(ev, call, xs, stop, errors)) return stop;
    return fold(xs);
  });
}

double sum_of(const std::vector<double>& xs, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n; ++i) s += xs[i];
  return s;
}

double mean_of(const std::vector<double>& xs) {
  return xs.empty() ? 0 : sum_of(xs, xs.size()) / static_cast<double>(xs.size());
}

Value fn_sum(Evaluator& ev, const Node& call) {
  return aggregate(ev, call,
                   [](std::vector<double>& xs) { return Value::num(sum_of(xs, xs.size())); });
}

Value div0() { return Value::err(ErrorCode::kDiv0, "DIV/0!"); }
Value num_error() { return Value::err(ErrorCode::kNum, "NUM!"); }
Value not_available() { return Value::err(ErrorCode::kNA, "N/A"); }

// No numbers to average is a division by zero, as in every spreadsheet.
Value fn_average(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    return xs.empty() ? div0() : Value::num(mean_of(xs));
  });
}

Value fn_median(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return num_error();
    sort_ascending(xs);
    const size_t n = xs.size();
    return Value::num(n % 2 == 1 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2);
  });
}

Value fn_stdev(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.size() < 2) return div0();
    const double m = mean_of(xs);
    double ss = 0;
    for (double x : xs) ss += (x - m) * (x - m);
    return Value::num(std::sqrt(ss / static_cast<double>(xs.size() - 1)));
  });
}

// A not-a-number value loses against any number; no numbers give 0, as
// spreadsheets give it.
Value fn_min(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return Value::num(0);
    double m = kInf;
    for (double x : xs) {
      if (x < m) m = x;
    }
    return Value::num(m);
  });
}

Value fn_max(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return Value::num(0);
    double m = -kInf;
    for (double x : xs) {
      if (x > m) m = x;
    }
    return Value::num(m);
  });
}

// Counting passes over errors, as spreadsheets count.
Value fn_count(Evaluator& ev, const Node& call) {
  return aggregate(
      ev, call, [](std::vector<double>& xs) { return Value::num(static_cast<double>(xs.size())); },
      Evaluator::Errors::kSkip);
}

// The means that take logarithms or reciprocals have none for a number
// that is not positive, nor for no numbers.
bool all_positive(const std::vector<double>& xs) {
  if (xs.empty()) return false;
  for (double x : xs) {
    if (!(x > 0)) return false;
  }
  return true;
}

Value fn_geomean(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (!all_positive(xs)) return num_error();
    double logs = 0;
    for (double x : xs) logs += std::log(x);
    return Value::num(std::exp(logs / static_cast<double>(xs.size())));
  });
}

Value fn_harmean(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (!all_positive(xs)) return num_error();
    double inv = 0;
    for (double x : xs) inv += 1 / x;
    return Value::num(static_cast<double>(xs.size()) / inv);
  });
}

Value fn_avedev(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return num_error();
    const double m = mean_of(xs);
    double s = 0;
    for (double x : xs) s += std::fabs(x - m);
    return Value::num(s / static_cast<double>(xs.size()));
  });
}

Value fn_sparkline(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return Value::txt("SPARKLINE:0");
    std::string out = "SPARKLINE:";
    for (size_t i = 0; i < xs.size(); ++i) {
      if (i) out += ',';
      out += format_fixed(xs[i], 2);
    }
    return Value::txt(std::move(out));
  });
}

// --- One value -------------------------------------------------------------------------

Value fn_abs(Evaluator& ev, const Node& call) {
  Value x = number_arg(ev, call, 0, "Non-numeric in ABS");
  if (!x.is_number()) return x;
  return Value::num(std::fabs(x.number));
}

enum class Rounding : uint8_t { kHalfAway, kAwayFromZero, kTowardZero };

// Rounds the decimal that the number shows, as spreadsheet programs do: to
// fifteen significant digits, 1.005 is 1.005 and rounds to 1.01 at two
// places, although the float it stands for lies just below.
double round_decimal(double x, int32_t places, Rounding mode) {
  if (!std::isfinite(x) || x == 0) return x;
  char buf[64];
  const auto printed =
      std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 14);
  const std::string_view text(buf, static_cast<size_t>(printed.ptr - buf));
  const size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  int64_t exponent = 0;
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(),
                  exponent);
  // Digits kept from the left: those before the point and `places` after it.
  const int64_t point = exponent + 1;
  const int64_t keep = point + places;
  // Every digit kept: the number stays as it is.
  if (keep >= static_cast<int64_t>(digits.size())) return x;
  std::string kept = keep > 0 ? digits.substr(0, static_cast<size_t>(keep)) : std::string();
  bool up = false;
  switch (mode) {
    case Rounding::kHalfAway: up = keep >= 0 && digits[static_cast<size_t>(keep)] >= '5'; break;
    case Rounding::kAwayFromZero:
      up = digits.find_first_not_of('0', static_cast<size_t>(std::max<int64_t>(keep, 0))) !=
           std::string::npos;
      break;
    case Rounding::kTowardZero: break;
  }
  if (kept.empty()) kept = "0";
  if (up) {
    size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
    // A kept part that was empty stands for the one digit at its place.
    if (keep < 0) kept = "1";
  }
  // kept x 10^(-places) read back as the nearest float.
  const std::string result = kept + "e" + std::to_string(-static_cast<int64_t>(places));
  const double y = parse_f64(result).value_or(kNaN);
  if (y == 0) return 0;
  return x < 0 ? -y : y;
}

Value round_with(Evaluator& ev, const Node& call, Rounding mode) {
  Value x = number_arg(ev, call, 0, "Non-numeric in ROUND");
  if (!x.is_number()) return x;
  int32_t digits = 0;
  if (call.count > 1) {
    Value d = ev.arg(call, 1);
    if (!d.is_value()) return d;
    Value n = to_number(d);
    // A text digit count counts as 0.
    if (n.is_number()) digits = saturating_i32(n.number);
  }
  return Value::num(round_decimal(x.number, digits, mode));
}

Value fn_round(Evaluator& ev, const Node& call) {
  return round_with(ev, call, Rounding::kHalfAway);
}
Value fn_roundup(Evaluator& ev, const Node& call) {
  return round_with(ev, call, Rounding::kAwayFromZero);
}
Value fn_rounddown(Evaluator& ev, const Node& call) {
  return round_with(ev, call, Rounding::kTowardZero);
}

// --- Order statistics ------------------------------------------------------------------

// A number taken as a count, truncated toward zero as spreadsheets take it
// (saturating; not-a-number is 0).
int64_t truncated(double x) { return saturating_i64(std::trunc(x)); }

// A number not in the list still gets the place it would take.
Value fn_rank(Evaluator& ev, const Node& call) {
  Value v = number_arg(ev, call, 0, "RANK number");
  if (!v.is_number()) return v;
  bool ascending = false;
  if (call.count > 2) {
    Value o = ev.arg(call, 2);
    if (!o.is_value()) return o;
    Value n = to_number(o);
    if (!n.is_number()) return n;
    ascending = n.number != 0;
  }
  std::vector<double> xs;
  Value stop;
  if (!ev.collect_numbers(ev.args(call)[1], xs, stop)) return stop;
  size_t ahead = 0;
  for (double x : xs) {
    if (ascending ? x < v.number - 1e-9 : x > v.number + 1e-9) ++ahead;
  }
  return Value::num(static_cast<double>(ahead) + 1);
}

// The numbers of argument 1 (none is NUM!) and the number of argument 2.
struct ArrayAndNumber {
  std::vector<double> xs;
  double k = 0;
  std::optional<Value> done;  // the result when it is already decided
};

ArrayAndNumber array_and_number(Evaluator& ev, const Node& call, std::string_view text_error) {
  ArrayAndNumber out;
  Value stop;
  if (!ev.collect_numbers(ev.args(call)[0], out.xs, stop)) {
    out.done = std::move(stop);
    return out;
  }
  Value k = number_arg(ev, call, 1, text_error);
  if (!k.is_number()) {
    out.done = std::move(k);
  } else if (out.xs.empty()) {
    out.done = num_error();
  } else {
    out.k = k.number;
  }
  return out;
}

// k counts from 1 and is truncated; a place outside the numbers is NUM!.
Value kth(Evaluator& ev, const Node& call, bool largest) {
  auto a = array_and_number(ev, call, largest ? "LARGE k" : "SMALL k");
  if (a.done) return *a.done;
  const size_t n = a.xs.size();
  const int64_t k = truncated(a.k);
  if (k < 1 || static_cast<uint64_t>(k) > n) return num_error();
  sort_ascending(a.xs);
  const size_t at = static_cast<size_t>(k - 1);
  return Value::num(largest ? a.xs[n - 1 - at] : a.xs[at]);
}

Value fn_large(Evaluator& ev, const Node& call) { return kth(ev, call, true); }
Value fn_small(Evaluator& ev, const Node& call) { return kth(ev, call, false); }

// Between the numbers on either side of the k-th share, linearly; a share
// outside 0 to 1 is NUM!.
Value fn_percentile(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, "PERCENTILE k");
  if (a.done) return *a.done;
  if (!(a.k >= 0 && a.k <= 1)) return num_error();
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const double p = static_cast<double>(n - 1) * a.k;
  const double lo = std::floor(p), hi = std::ceil(p);
  const size_t l = std::min(n - 1, static_cast<size_t>(saturating_u64(lo)));
  const size_t h = std::min(n - 1, static_cast<size_t>(saturating_u64(hi)));
  if (l == h) return Value::num(a.xs[l]);
  const double f = p - lo;
  return Value::num(f * a.xs[h] + (1 - f) * a.xs[l]);
}

// The share of the numbers below x, between two numbers linearly, cut (not
// rounded) to `significance` digits (3 unless given); an x outside the
// numbers is N/A.
Value fn_percentrank(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, "PERCENTRANK x");
  if (a.done) return *a.done;
  int64_t digits = 3;
  if (call.count > 2 && ev.node(ev.args(call)[2]).kind != NodeKind::kMissing) {
    Value d = number_arg(ev, call, 2, "");
    if (!d.is_number()) return d;
    digits = truncated(d.number);
    if (digits < 1) return num_error();
  }
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const double x = a.k;
  if (!(x >= a.xs.front() && x <= a.xs.back())) return not_available();
  double rank = 1;
  if (n > 1) {
    const size_t below =
        static_cast<size_t>(std::lower_bound(a.xs.begin(), a.xs.end(), x) - a.xs.begin());
    if (a.xs[below] == x) {
      rank = static_cast<double>(below) / static_cast<double>(n - 1);
    } else {
      // Between the numbers at below - 1 and below.
      const double lo = a.xs[below - 1], hi = a.xs[below];
      rank = (static_cast<double>(below - 1) + (x - lo) / (hi - lo)) / static_cast<double>(n - 1);
    }
  }
  if (digits > 15) return Value::num(rank);
  const double scale = power_of_ten(static_cast<int>(digits));
  // The share's decimal digits, cut: the last bits of the quotient do not
  // take it below a digit it reaches.
  return Value::num(std::floor(rank * scale * (1 + 1e-13)) / scale);
}

// The mean of the numbers left when the share `percent` of them is taken
// off both ends together (a whole even count of them); a share outside 0
// (included) to 1 (excluded) is NUM!.
Value fn_trimmean(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, "TRIMMEAN percent");
  if (a.done) return *a.done;
  if (!(a.k >= 0 && a.k < 1)) return num_error();
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const size_t t = static_cast<size_t>(
      std::min<uint64_t>(n / 2, saturating_u64(std::floor(static_cast<double>(n) * a.k * 0.5))));
  double s = 0;
  for (size_t i = t; i < n - t; ++i) s += a.xs[i];
  return Value::num(s / static_cast<double>(n - 2 * t));
}

// --- Paired series ---------------------------------------------------------------------

struct Moments {
  size_t n = 0;
  double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
};

Moments moments(const std::vector<double>& ys, const std::vector<double>& xs) {
  Moments m;
  m.n = std::min(xs.size(), ys.size());
  if (m.n == 0) return m;
  const double count = static_cast<double>(m.n);
  m.mx = sum_of(xs, m.n) / count;
  m.my = sum_of(ys, m.n) / count;
  for (size_t i = 0; i < m.n; ++i) {
    const double dx = xs[i] - m.mx, dy = ys[i] - m.my;
    m.sxx += dx * dx;
    m.syy += dy * dy;
    m.sxy += dx * dy;
  }
  return m;
}

// The positions where both series hold a number, paired: a text or an empty
// cell in either drops its position from both, as spreadsheets pair them.
// Series of different sizes are N/A. False with `stop` set.
bool paired_numbers(Evaluator& ev, NodeId y_arg, NodeId x_arg, std::vector<double>& ys,
                    std::vector<double>& xs, Value& stop) {
  Grid y, x;
  if (!Grid::of(ev, y_arg, y, stop) || !Grid::of(ev, x_arg, x, stop)) return false;
  if (y.size() != x.size()) {
    stop = not_available();
    return false;
  }
  const uint64_t n = y.size();
  bool failed = false;
  std::vector<std::pair<uint64_t, double>> seen;
  y.walk(ev, [&](uint64_t pos, const CellView& c) {
    if (failed || pos >= n) return;
    if (c.kind == ValueKind::kError) {
      failed = true;
      stop = value_of(c);
    } else if (c.kind == ValueKind::kNumber) {
      seen.emplace_back(pos, c.number);
    }
  });
  if (ev.cells().pending) {
    stop = Value::pending();
    return false;
  }
  if (failed) return false;
  for (const auto& [pos, value] : seen) {
    const CellView c = x.at(ev, pos);
    if (ev.cells().pending) {
      stop = Value::pending();
      return false;
    }
    if (c.kind == ValueKind::kError) {
      stop = value_of(c);
      return false;
    }
    if (c.kind != ValueKind::kNumber) continue;
    ys.push_back(value);
    xs.push_back(c.number);
  }
  return true;
}

// The line's slope; none (a division by zero) when the x do not spread.
std::optional<double> slope_of(const Moments& m) {
  if (m.n < 2 || m.sxx == 0) return std::nullopt;
  return m.sxy / m.sxx;
}

// A statistic of the pairs; `finish` gives none where it divides by zero.
template <class Finish>
Value paired(Evaluator& ev, const Node& call, Finish finish) {
  return memoized(ev, call, [&] {
    std::vector<double> ys, xs;
    Value stop;
    if (!paired_numbers(ev, ev.args(call)[0], ev.args(call)[1], ys, xs, stop)) return stop;
    const std::optional<double> r = finish(moments(ys, xs));
    return r ? Value::num(*r) : div0();
  });
}

Value fn_correl(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) -> std::optional<double> {
    const double d = std::sqrt(m.sxx * m.syy);
    if (m.n < 2 || d == 0) return std::nullopt;
    return m.sxy / d;
  });
}

Value fn_slope(Evaluator& ev, const Node& call) { return paired(ev, call, slope_of); }

Value fn_intercept(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) -> std::optional<double> {
    const auto b = slope_of(m);
    if (!b) return std::nullopt;
    return m.my - m.mx * *b;
  });
}

Value fn_rsq(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) -> std::optional<double> {
    const double d = m.sxx * m.syy;
    if (m.n < 2 || d == 0) return std::nullopt;
    return m.sxy * m.sxy / d;
  });
}

Value fn_forecast(Evaluator& ev, const Node& call) {
  Value x = number_arg(ev, call, 0, "FORECAST x");
  if (!x.is_number()) return x;
  std::vector<double> ys, xs;
  Value stop;
  if (!paired_numbers(ev, ev.args(call)[1], ev.args(call)[2], ys, xs, stop)) return stop;
  const Moments m = moments(ys, xs);
  const auto b = slope_of(m);
  if (!b) return div0();
  return Value::num(x.number * *b + (m.my - m.mx * *b));
}

// The products of the arguments' elements position by position, summed; the
// arguments are arrays of one size (a range is its cells), and an element
// that is no number counts as 0.
// SUMPRODUCT over expressions of ranges of numbers, from the ranges'
// numbers (see number_lanes.h); none where the evaluator computes it. The
// products and the sum are made in the order of the walk below: an absent
// cell of the first range adds nothing, a truth value stands for 0.
std::optional<Value> sumproduct_of_lanes(Evaluator& ev, const Node& call) {
  const auto args = ev.args(call);
  std::vector<NumberLane> lanes(args.size());
  for (size_t i = 0; i < args.size(); ++i) {
    if (!number_lane(ev, args[i], lanes[i]) || lanes[i].scalar) return std::nullopt;
    if (lanes[i].rows != lanes[0].rows || lanes[i].cols != lanes[0].cols) return std::nullopt;
  }
  for (const NumberLane& l : lanes) {
    if (l.truth) return Value::num(0);
  }
  std::vector<const double*> x;
  for (const NumberLane& l : lanes) x.push_back(l.elements().data());
  double s = 0;
  auto add = [&](uint64_t pos) {
    double p = x[0][pos];
    for (size_t i = 1; i < x.size() && p != 0; ++i) p *= x[i][pos];
    s += p;
  };
  if (ev.names_cells(args[0])) {
    for (const auto& item : lanes[0].index->items()) add(item.pos);
  } else {
    for (uint64_t pos = 0; pos < lanes[0].size(); ++pos) add(pos);
  }
  return Value::num(s);
}

Value fn_sumproduct(Evaluator& ev, const Node& call) {
  if (call.count == 0) return Value::num(0);
  const auto args = ev.args(call);
  bool all_cells = true;
  for (NodeId a : args) all_cells = all_cells && ev.names_cells(a);
  auto compute = [&]() -> Value {
    if (auto fast = sumproduct_of_lanes(ev, call)) return *fast;
    if (ev.cells().pending) return Value::pending();
    std::vector<Grid> grids(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      Value error;
      if (!Grid::of(ev, args[i], grids[i], error, true)) return error;
      if (grids[i].rows() != grids[0].rows() || grids[i].cols() != grids[0].cols()) {
        return Value::err(ErrorCode::kValue, "VALUE!");
      }
    }
    // Any error among the elements is the result.
    std::optional<Value> error;
    for (const Grid& g : grids) {
      g.walk(ev, [&](uint64_t, const CellView& c) {
        if (!error && c.kind == ValueKind::kError) error = value_of(c);
      });
      if (ev.cells().pending) return Value::pending();
      if (error) return *error;
    }
    double s = 0;
    grids[0].walk(ev, [&](uint64_t pos, const CellView& c) {
      if (c.kind != ValueKind::kNumber) return;
      double p = c.number;
      for (size_t i = 1; i < grids.size() && p != 0; ++i) {
        const CellView o = grids[i].at(ev, pos);
        p = o.kind == ValueKind::kNumber ? p * o.number : 0;
      }
      s += p;
    });
    if (ev.cells().pending) return Value::pending();
    return Value::num(s);
  };
  // Only ranges make a key: an expression's array is not its value here.
  return all_cells ? memoized(ev, call, compute) : compute();
}

constexpr std::string_view kSum[] = {"SUM", "SOMMA"};
constexpr std::string_view kAverage[] = {"AVERAGE", "AVG", "MEDIA"};
constexpr std::string_view kMedian[] = {"MEDIAN", "MEDIANA"};
constexpr std::string_view kStdev[] = {"STDEV", "STDEV.S", "DEV.ST", "DEV.ST.C", "DEV_ST"};
constexpr std::string_view kMin[] = {"MIN"};
constexpr std::string_view kMax[] = {"MAX"};
constexpr std::string_view kCount[] = {"COUNT", "CONTA.NUMERI"};
constexpr std::string_view kAbs[] = {"ABS", "ASS"};
constexpr std::string_view kRound[] = {"ROUND", "ARROTONDA"};
constexpr std::string_view kRoundUp[] = {"ROUNDUP", "ARROTONDA.PER.ECC"};
constexpr std::string_view kRoundDown[] = {"ROUNDDOWN", "ARROTONDA.PER.DIF"};
constexpr std::string_view kRank[] = {"RANK", "RANGO"};
constexpr std::string_view kLarge[] = {"LARGE", "GRANDE"};
constexpr std::string_view kSmall[] = {"SMALL", "PICCOLO"};
constexpr std::string_view kPercentile[] = {"PERCENTILE", "PERCENTILE.INC"};
constexpr std::string_view kPercentRank[] = {"PERCENTRANK", "INCIDENZA.PERCENTUALE"};
constexpr std::string_view kTrimMean[] = {"TRIMMEAN", "MEDIA.TRONCATA"};
constexpr std::string_view kGeoMean[] = {"GEOMEAN", "MEDIA.GEOMETRICA"};
constexpr std::string_view kHarMean[] = {"HARMEAN", "MEDIA.ARMONICA"};
constexpr std::string_view kAveDev[] = {"AVEDEV", "MEDIA.DEV"};
constexpr std::string_view kSparkline[] = {"SPARKLINE"};
constexpr std::string_view kSumProduct[] = {"SUMPRODUCT", "MATR.SOMMA.PRODOTTO"};
constexpr std::string_view kCorrel[] = {"CORREL", "CORRELAZIONE"};
constexpr std::string_view kSlope[] = {"SLOPE", "PENDENZA"};
constexpr std::string_view kIntercept[] = {"INTERCEPT", "INTERCETTA"};
constexpr std::string_view kRsq[] = {"RSQ", "RQ"};
constexpr std::string_view kForecast[] = {"FORECAST", "FORECAST.LINEAR", "PREVISIONE",
                                          "PREVISIONE.LINEARE"};

constexpr Lift kEach = Lift::kElementwise;

constexpr std::string_view kNumbers = "number1, [number2], ...";
constexpr std::string_view kPairs = "known_ys, known_xs";

const FunctionSpec kFunctions[] = {
    // Math and statistics.
    {"SUM", names(kSum), kNumbers, 0, "", fn_sum},
    {"AVERAGE", names(kAverage), kNumbers, 0, "", fn_average},
    {"MEDIAN", names(kMedian), kNumbers, 0, "", fn_median},
    {"STDEV", names(kStdev), kNumbers, 0, "", fn_stdev},
    {"MIN", names(kMin), kNumbers, 0, "", fn_min},
    {"MAX", names(kMax), kNumbers, 0, "", fn_max},
    {"COUNT", names(kCount), "value1, [value2], ...", 0, "", fn_count},
    {"ABS", names(kAbs), "number", 1, "ABS requires arg", fn_abs, kEach},
    {"ROUND", names(kRound), "number, [num_digits]", 1, "ROUND requires args", fn_round, kEach},
    {"ROUNDUP", names(kRoundUp), "number, [num_digits]", 1, "ROUND requires args", fn_roundup,
     kEach},
    {"ROUNDDOWN", names(kRoundDown), "number, [num_digits]", 1, "ROUND requires args", fn_rounddown,
     kEach},
    {"RANK", names(kRank), "number, ref, [order]", 2, "RANK(number, ref, [order])", fn_rank},
    {"LARGE", names(kLarge), "array, k", 2, "LARGE(array, k)", fn_large},
    {"SMALL", names(kSmall), "array, k", 2, "SMALL(array, k)", fn_small},
    {"PERCENTILE", names(kPercentile), "array, k", 2, "PERCENTILE(array, k)", fn_percentile},
    {"PERCENTRANK", names(kPercentRank), "array, x, [significance]", 2, "PERCENTRANK(array, x)",
     fn_percentrank},
    {"TRIMMEAN", names(kTrimMean), "array, percent", 2, "TRIMMEAN(array, percent)", fn_trimmean},
    {"GEOMEAN", names(kGeoMean), kNumbers, 0, "", fn_geomean},
    {"HARMEAN", names(kHarMean), kNumbers, 0, "", fn_harmean},
    {"AVEDEV", names(kAveDev), kNumbers, 0, "", fn_avedev},
    {"SPARKLINE", names(kSparkline), kNumbers, 0, "", fn_sparkline},
    // Paired series.
    {"SUMPRODUCT", names(kSumProduct), "array1, [array2], ...", 0, "", fn_sumproduct},
    {"CORREL", names(kCorrel), "array1, array2", 2, "CORREL(array1, array2)", fn_correl},
    {"SLOPE", names(kSlope), kPairs, 2, "SLOPE(known_y, known_x)", fn_slope},
    {"INTERCEPT", names(kIntercept), kPairs, 2, "INTERCEPT(known_y, known_x)", fn_intercept},
    {"RSQ", names(kRsq), kPairs, 2, "RSQ(known_y, known_x)", fn_rsq},
    {"FORECAST", names(kForecast), "x, known_ys, known_xs", 3, "FORECAST(x, known_y, known_x)",
     fn_forecast},
};

}  // namespace

std::span<const FunctionSpec> math_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
