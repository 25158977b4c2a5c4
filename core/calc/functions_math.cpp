// Math and statistics, and the paired series. Each row names a function, its
// English and Italian names, how many arguments it needs and the text it
// answers with when given fewer, how each argument is prepared, and the
// implementation.
//
// The aggregates read ranges through the coordinate walk, so a sparse range
// costs what its present cells cost; a call whose every argument is a range
// is kept in the recalculation's memo, so the same aggregate over the same
// ranges is computed once per recalculation.
#include "core/calc/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kNumbers[] = {M::kNumbers};
constexpr ArgMode kValues[] = {M::kValue};
constexpr ArgMode kRankModes[] = {M::kValue, M::kNumbers, M::kValue};
constexpr ArgMode kArrayThenValue[] = {M::kNumbers, M::kValue};
constexpr ArgMode kForecastModes[] = {M::kValue, M::kNumbers};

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

// Gathers the numbers of every argument; false when a read is pending.
bool all_numbers(Evaluator& ev, const Node& call, std::vector<double>& out) {
  for (const Arg& a : call.args) {
    if (!ev.collect_numbers(a, out)) return false;
  }
  return true;
}

// A call whose arguments are all ranges reads only cells: its result holds
// for the rest of the recalculation once every cell it read was final.
template <class Compute>
Value memoized(Evaluator& ev, const Node& call, Compute compute) {
  auto* memo = ev.cells().memo();
  std::string key;
  uint64_t cells = 0;
  for (const Arg& a : call.args) {
    if (a.cells == Arg::Cells::kRange && a.range) cells += a.range->cell_count();
  }
  if (memo && !call.args.empty() && cells >= CellSource::kMemoMinCells) {
    key = call.function->name;
    for (const Arg& a : call.args) {
      if (a.cells != Arg::Cells::kRange) {
        key.clear();
        break;
      }
      append_arg_key(key, a);
    }
    if (!key.empty()) {
      if (auto it = memo->find(key); it != memo->end()) return it->second;
    }
  }
  Value v = compute();
  if (!key.empty() && v.is_value() && !ev.cells().pending) memo->emplace(std::move(key), v);
  return v;
}

// An aggregate over the numbers of the whole argument text.
template <class Fold>
Value aggregate(Evaluator& ev, const Node& call, Fold fold) {
  return memoized(ev, call, [&] {
    std::vector<double> xs;
    if (!all_numbers(ev, call, xs)) return Value::pending();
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
  return aggregate(ev, call, [](std::vector<double>& xs) { return Value::num(sum_of(xs, xs.size())); });
}

Value fn_average(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) { return Value::num(mean_of(xs)); });
}

Value fn_median(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return Value::num(0);
    sort_ascending(xs);
    const size_t n = xs.size();
    return Value::num(n % 2 == 1 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) / 2);
  });
}

Value fn_stdev(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.size() < 2) return Value::num(0);
    const double m = mean_of(xs);
    double ss = 0;
    for (double x : xs) ss += (x - m) * (x - m);
    return Value::num(std::sqrt(ss / static_cast<double>(xs.size() - 1)));
  });
}

// A not-a-number value loses against any number.
Value fn_min(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    double m = kInf;
    for (double x : xs) {
      if (x < m) m = x;
    }
    return Value::num(m);
  });
}

Value fn_max(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    double m = -kInf;
    for (double x : xs) {
      if (x > m) m = x;
    }
    return Value::num(m);
  });
}

Value fn_count(Evaluator& ev, const Node& call) {
  return aggregate(ev, call,
                   [](std::vector<double>& xs) { return Value::num(static_cast<double>(xs.size())); });
}

Value fn_geomean(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    double logs = 0;
    size_t n = 0;
    for (double x : xs) {
      if (x > 0) {
        logs += std::log(x);
        ++n;
      }
    }
    return Value::num(n == 0 ? 0 : std::exp(logs / static_cast<double>(n)));
  });
}

Value fn_harmean(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    double inv = 0;
    size_t n = 0;
    for (double x : xs) {
      if (x > 0) {
        inv += 1 / x;
        ++n;
      }
    }
    if (n == 0 || std::fabs(inv) < 1e-12) return Value::num(0);
    return Value::num(static_cast<double>(n) / inv);
  });
}

Value fn_avedev(Evaluator& ev, const Node& call) {
  return aggregate(ev, call, [](std::vector<double>& xs) {
    if (xs.empty()) return Value::num(0);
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
  Value v = ev.eval(call.args[0].node);
  if (!v.is_value()) return v;
  if (v.kind == ValueKind::kText) return Value::err("Non-numeric in ABS");
  return Value::num(std::fabs(v.number));
}

enum class Rounding : uint8_t { kHalfAway, kAwayFromZero, kTowardZero };

Value round_with(Evaluator& ev, const Node& call, Rounding mode) {
  Value v = ev.eval(call.args[0].node);
  if (!v.is_value()) return v;
  if (v.kind == ValueKind::kText) return Value::err("Non-numeric in ROUND");
  int32_t digits = 0;
  if (call.args.size() > 1) {
    Value d = ev.eval(call.args[1].node);
    if (!d.is_value()) return d;
    if (d.kind == ValueKind::kNumber) digits = saturating_i32(d.number);
  }
  // Extreme digit counts overflow the factor; the result is then what the
  // floating-point arithmetic gives (not-a-number or the value itself).
  const double factor = std::pow(10.0, static_cast<double>(digits));
  const double y = v.number * factor;
  double r = 0;
  switch (mode) {
    case Rounding::kHalfAway:
      r = round_half_away(y);
      break;
    case Rounding::kAwayFromZero:
      r = y >= 0 ? std::ceil(y) : std::floor(y);
      break;
    case Rounding::kTowardZero:
      r = std::trunc(y);
      break;
  }
  return Value::num(r / factor);
}

Value fn_round(Evaluator& ev, const Node& call) { return round_with(ev, call, Rounding::kHalfAway); }
Value fn_roundup(Evaluator& ev, const Node& call) {
  return round_with(ev, call, Rounding::kAwayFromZero);
}
Value fn_rounddown(Evaluator& ev, const Node& call) {
  return round_with(ev, call, Rounding::kTowardZero);
}

// --- Order statistics ------------------------------------------------------------------

// A number not below 1, rounded and taken as a count (never 0).
uint64_t count_from(double x) {
  return std::max<uint64_t>(1, saturating_u64(round_half_away(std::max(x, 1.0))));
}

Value fn_rank(Evaluator& ev, const Node& call) {
  Value v = ev.eval(call.args[0].node);
  if (!v.is_value()) return v;
  if (v.kind == ValueKind::kText) return Value::err("RANK number");
  bool ascending = false;
  if (call.args.size() > 2) {
    Value o = ev.eval(call.args[2].node);
    if (!o.is_value()) return o;
    ascending = o.kind == ValueKind::kNumber && std::fabs(o.number) > 1e-9;
  }
  std::vector<double> xs;
  if (!ev.collect_numbers(call.args[1], xs)) return Value::pending();
  size_t ahead = 0;
  for (double x : xs) {
    if (ascending ? x < v.number - 1e-9 : x > v.number + 1e-9) ++ahead;
  }
  return Value::num(static_cast<double>(ahead) + 1);
}

// The numbers of argument 1 and the number of argument 2 (evaluated only
// when there are numbers); `empty` answers a call without numbers.
struct ArrayAndNumber {
  std::vector<double> xs;
  double k = 0;
  std::optional<Value> done;  // the result when it is already decided
};

ArrayAndNumber array_and_number(Evaluator& ev, const Node& call, size_t at_least,
                                const Value& empty, std::string_view text_error) {
  ArrayAndNumber out;
  if (!ev.collect_numbers(call.args[0], out.xs)) {
    out.done = Value::pending();
    return out;
  }
  if (out.xs.size() < at_least) {
    out.done = empty;
    return out;
  }
  Value k = ev.eval(call.args[1].node);
  if (!k.is_value()) {
    out.done = std::move(k);
  } else if (k.kind == ValueKind::kText) {
    out.done = Value::err(std::string(text_error));
  } else {
    out.k = k.number;
  }
  return out;
}

Value kth(Evaluator& ev, const Node& call, bool largest) {
  auto a = array_and_number(ev, call, 1, Value::num(0), largest ? "LARGE k" : "SMALL k");
  if (a.done) return *a.done;
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const uint64_t k = count_from(a.k);
  const size_t at = static_cast<size_t>(std::min<uint64_t>(n - 1, k - 1));
  return Value::num(largest ? a.xs[n - 1 - at] : a.xs[at]);
}

Value fn_large(Evaluator& ev, const Node& call) { return kth(ev, call, true); }
Value fn_small(Evaluator& ev, const Node& call) { return kth(ev, call, false); }

Value fn_percentile(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, 1, Value::num(0), "PERCENTILE k");
  if (a.done) return *a.done;
  if (std::isnan(a.k)) return Value::num(kNaN);
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const double p = static_cast<double>(n - 1) * std::clamp(a.k, 0.0, 1.0);
  const double lo = std::floor(p), hi = std::ceil(p);
  const size_t l = std::min(n - 1, static_cast<size_t>(saturating_u64(lo)));
  const size_t h = std::min(n - 1, static_cast<size_t>(saturating_u64(hi)));
  if (l == h) return Value::num(a.xs[l]);
  const double f = p - lo;
  return Value::num(f * a.xs[h] + (1 - f) * a.xs[l]);
}

Value fn_percentrank(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, 2, Value::num(1), "PERCENTRANK x");
  if (a.done) return *a.done;
  size_t below = 0;
  for (double x : a.xs) {
    if (x < a.k) ++below;
  }
  const double r = std::min(1.0, static_cast<double>(below) / static_cast<double>(a.xs.size() - 1));
  return Value::num(round_half_away(r * 1000) / 1000);
}

Value fn_trimmean(Evaluator& ev, const Node& call) {
  auto a = array_and_number(ev, call, 1, Value::num(0), "TRIMMEAN percent");
  if (a.done) return *a.done;
  sort_ascending(a.xs);
  const size_t n = a.xs.size();
  const double share = std::min(0.9, std::max(0.0, a.k));  // NaN counts as 0
  const size_t t = static_cast<size_t>(
      std::min<uint64_t>(n / 2, saturating_u64(std::floor(static_cast<double>(n) * share * 0.5))));
  double s = 0;
  for (size_t i = t; i < n - t; ++i) s += a.xs[i];
  return Value::num(s / static_cast<double>(n - 2 * t));
}

// --- Paired series ---------------------------------------------------------------------

struct Moments {
  size_t n = 0;
  double mx = 0, my = 0, sxx = 0, syy = 0, sxy = 0;
};

// Over the first n numbers of each list, n the shorter length.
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

double slope_of(const Moments& m) { return std::fabs(m.sxx) > 1e-12 ? m.sxy / m.sxx : 0; }

// Y from argument `y_at`, X from the next one, each collected on its own.
template <class Finish>
Value paired(Evaluator& ev, const Node& call, Finish finish) {
  return memoized(ev, call, [&] {
    std::vector<double> ys, xs;
    if (!ev.collect_numbers(call.args[0], ys) || !ev.collect_numbers(call.args[1], xs)) {
      return Value::pending();
    }
    const Moments m = moments(ys, xs);
    if (m.n < 2) return Value::num(0);
    return Value::num(finish(m));
  });
}

Value fn_correl(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) {
    const double d = std::sqrt(m.sxx * m.syy);
    return d < 1e-12 ? 0 : m.sxy / d;
  });
}

Value fn_slope(Evaluator& ev, const Node& call) { return paired(ev, call, slope_of); }

Value fn_intercept(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) { return m.my - m.mx * slope_of(m); });
}

Value fn_rsq(Evaluator& ev, const Node& call) {
  return paired(ev, call, [](const Moments& m) {
    const double d = m.sxx * m.syy;
    return d < 1e-12 ? 0 : m.sxy * m.sxy / d;
  });
}

Value fn_forecast(Evaluator& ev, const Node& call) {
  Value x = ev.eval(call.args[0].node);
  if (!x.is_value()) return x;
  if (x.kind == ValueKind::kText) return Value::err("FORECAST x");
  std::vector<double> ys, xs;
  if (!ev.collect_numbers(call.args[1], ys) || !ev.collect_numbers(call.args[2], xs)) {
    return Value::pending();
  }
  const Moments m = moments(ys, xs);
  if (m.n < 2) return Value::num(ys.empty() ? 0 : ys.front());
  const double b = slope_of(m);
  return Value::num(x.number * b + (m.my - m.mx * b));
}

Value fn_sumproduct(Evaluator& ev, const Node& call) {
  return memoized(ev, call, [&] {
    if (call.args.empty()) return Value::num(0);
    std::vector<std::vector<double>> lists(call.args.size());
    size_t n = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < call.args.size(); ++i) {
      if (!ev.collect_numbers(call.args[i], lists[i])) return Value::pending();
      n = std::min(n, lists[i].size());
    }
    double s = 0;
    for (size_t j = 0; j < n; ++j) {
      double p = 1;
      for (const auto& l : lists) p *= l[j];
      s += p;
    }
    return Value::num(s);
  });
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

const FunctionSpec kFunctions[] = {
    // Math and statistics.
    {"SUM", names(kSum), 0, "", kNumbers, false, fn_sum},
    {"AVERAGE", names(kAverage), 0, "", kNumbers, false, fn_average},
    {"MEDIAN", names(kMedian), 0, "", kNumbers, false, fn_median},
    {"STDEV", names(kStdev), 0, "", kNumbers, false, fn_stdev},
    {"MIN", names(kMin), 0, "", kNumbers, false, fn_min},
    {"MAX", names(kMax), 0, "", kNumbers, false, fn_max},
    {"COUNT", names(kCount), 0, "", kNumbers, false, fn_count},
    {"ABS", names(kAbs), 1, "ABS requires arg", kValues, false, fn_abs},
    {"ROUND", names(kRound), 1, "ROUND requires args", kValues, false, fn_round},
    {"ROUNDUP", names(kRoundUp), 1, "ROUND requires args", kValues, false, fn_roundup},
    {"ROUNDDOWN", names(kRoundDown), 1, "ROUND requires args", kValues, false, fn_rounddown},
    {"RANK", names(kRank), 2, "RANK(number, ref, [order])", kRankModes, false, fn_rank},
    {"LARGE", names(kLarge), 2, "LARGE(array, k)", kArrayThenValue, false, fn_large},
    {"SMALL", names(kSmall), 2, "SMALL(array, k)", kArrayThenValue, false, fn_small},
    {"PERCENTILE", names(kPercentile), 2, "PERCENTILE(array, k)", kArrayThenValue, false,
     fn_percentile},
    {"PERCENTRANK", names(kPercentRank), 2, "PERCENTRANK(array, x)", kArrayThenValue, false,
     fn_percentrank},
    {"TRIMMEAN", names(kTrimMean), 2, "TRIMMEAN(array, percent)", kArrayThenValue, false,
     fn_trimmean},
    {"GEOMEAN", names(kGeoMean), 0, "", kNumbers, false, fn_geomean},
    {"HARMEAN", names(kHarMean), 0, "", kNumbers, false, fn_harmean},
    {"AVEDEV", names(kAveDev), 0, "", kNumbers, false, fn_avedev},
    {"SPARKLINE", names(kSparkline), 0, "", kNumbers, false, fn_sparkline},
    // Paired series.
    {"SUMPRODUCT", names(kSumProduct), 0, "", kNumbers, false, fn_sumproduct},
    {"CORREL", names(kCorrel), 2, "CORREL(array1, array2)", kNumbers, false, fn_correl},
    {"SLOPE", names(kSlope), 2, "SLOPE(known_y, known_x)", kNumbers, false, fn_slope},
    {"INTERCEPT", names(kIntercept), 2, "INTERCEPT(known_y, known_x)", kNumbers, false,
     fn_intercept},
    {"RSQ", names(kRsq), 2, "RSQ(known_y, known_x)", kNumbers, false, fn_rsq},
    {"FORECAST", names(kForecast), 3, "FORECAST(x, known_y, known_x)", kForecastModes, false,
     fn_forecast},
};

}  // namespace

std::span<const FunctionSpec> math_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
