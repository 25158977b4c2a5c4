// Financial functions. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, and the implementation.
//
// PV, FV, NPER and IRR take the numbers of all their arguments by position,
// so their usage error counts numbers, not arguments. The Newton iterations
// are bounded and clamped; IRR never fails.
#include "core/calc/engine.h"

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

constexpr double kTiny = 1e-12;
constexpr int kMaxNewtonSteps = 100;
constexpr double kNewtonTolerance = 1e-7;

// The values of the first arguments, in order; a text is the error named
// for its position. False when `stop` holds the result.
bool numeric_values(Evaluator& ev, const Node& call, std::span<const std::string_view> text_errors,
                    double* out, Value& stop) {
  for (size_t i = 0; i < text_errors.size(); ++i) {
    if (!number_of(ev, call, i, text_errors[i], out[i], stop)) return false;
  }
  return true;
}

// The numbers of every argument from `from` on, in order; false with `stop` set.
bool all_numbers(Evaluator& ev, const Node& call, size_t from, std::vector<double>& out,
                 Value& stop) {
  const auto args = ev.args(call);
  for (size_t i = from; i < args.size(); ++i) {
    if (!ev.collect_numbers(args[i], out, stop)) return false;
  }
  return true;
}

Value fn_pmt(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kErrors[] = {"PMT rate", "PMT nper", "PMT pv"};
  double x[3];
  Value stop;
  if (!numeric_values(ev, call, kErrors, x, stop)) return stop;
  const double rate = x[0], nper = x[1], pv = x[2];
  if (std::fabs(rate) < kTiny) return Value::num(-pv / std::max(nper, 1.0));
  return Value::num(-rate * pv / (1 - std::pow(1 + rate, -nper)));
}

// The numbers PV, FV and NPER take: the rate, two more, and a fourth that is
// 0 when not given. Fewer than three is the usage error.
bool rate_arguments(Evaluator& ev, const Node& call, std::array<double, 4>& x, Value& stop) {
  std::vector<double> xs;
  if (!all_numbers(ev, call, 0, xs, stop)) return false;
  if (xs.size() < 3) {
    stop = Value::err(std::string(call.function->usage));
    return false;
  }
  x = {xs[0], xs[1], xs[2], xs.size() > 3 ? xs[3] : 0};
  return true;
}

Value fn_pv(Evaluator& ev, const Node& call) {
  std::array<double, 4> x;
  Value stop;
  if (!rate_arguments(ev, call, x, stop)) return stop;
  const double rate = x[0], nper = x[1], pmt = x[2], fv = x[3];
  if (std::fabs(rate) < kTiny) return Value::num(-(nper * pmt + fv));
  const double g = std::pow(1 + rate, nper);
  return Value::num(-(fv / g + pmt * (1 - 1 / g) / rate));
}

Value fn_fv(Evaluator& ev, const Node& call) {
  std::array<double, 4> x;
  Value stop;
  if (!rate_arguments(ev, call, x, stop)) return stop;
  const double rate = x[0], nper = x[1], pmt = x[2], pv = x[3];
  if (std::fabs(rate) < kTiny) return Value::num(-(nper * pmt + pv));
  const double g = std::pow(1 + rate, nper);
  return Value::num(-(pmt * (g - 1) / rate + pv * g));
}

Value fn_nper(Evaluator& ev, const Node& call) {
  std::array<double, 4> x;
  Value stop;
  if (!rate_arguments(ev, call, x, stop)) return stop;
  const double rate = x[0], pmt = x[1], pv = x[2], fv = x[3];
  if (std::fabs(rate) < kTiny) {
    return Value::num(std::fabs(pmt) < kTiny ? 0 : -(pv + fv) / pmt);
  }
  const double d = pv * rate + pmt;
  if (std::fabs(d) < kTiny) return Value::num(0);
  const double q = (pmt - fv * rate) / d;
  // Also when the payment does not cover the interest.
  if (q <= 0) return Value::num(0);
  return Value::num(round_to(std::log(q) / std::log(1 + rate), 2));
}

Value fn_npv(Evaluator& ev, const Node& call) {
  Value r = number_arg(ev, call, 0, "Invalid NPV rate");
  if (!r.is_number()) return r;
  std::vector<double> flows;
  Value stop;
  if (!all_numbers(ev, call, 1, flows, stop)) return stop;
  double sum = 0;
  for (size_t i = 0; i < flows.size(); ++i) {
    sum += flows[i] / std::pow(1 + r.number, static_cast<double>(i) + 1);
  }
  return Value::num(sum);
}

// --- Dated flows ---------------------------------------------------------------

struct Flow {
  double value = 0;
  double years = 0;  // from the first flow, 365 days a year
};

// Pairs the value cells with the date cells position by position; a value
// that is no number, or a date that reads as none, drops its position.
// False with `stop` set.
bool dated_flows(Evaluator& ev, NodeId values_arg, NodeId dates_arg, std::vector<Flow>& out,
                 Value& stop) {
  Grid values, dates;
  if (!Grid::of(ev, values_arg, values, stop) || !Grid::of(ev, dates_arg, dates, stop))
    return false;
  const uint64_t positions = std::min(values.size(), dates.size());
  std::vector<std::pair<uint64_t, double>> numbers;
  values.walk(ev, [&](uint64_t pos, const CellView& c) {
    if (pos < positions && c.kind == ValueKind::kNumber) numbers.emplace_back(pos, c.number);
  });
  if (ev.cells().pending) {
    stop = Value::pending();
    return false;
  }
  bool have_base = false;
  int64_t base = 0;
  for (const auto& [pos, value] : numbers) {
    const CellView d = dates.at(ev, pos);
    if (ev.cells().pending) {
      stop = Value::pending();
      return false;
    }
    const Value text = to_text(value_of(d));
    if (!text.is_value()) continue;
    auto ymd = parse_ymd_string(text.text);
    if (!ymd) continue;
    const int64_t day = ymd_to_days(ymd->year, ymd->month, ymd->day);
    if (!have_base) {
      have_base = true;
      base = day;
    }
    out.push_back({value, static_cast<double>(day - base) / 365.0});
  }
  return true;
}

Value fn_xnpv(Evaluator& ev, const Node& call) {
  Value r = number_arg(ev, call, 0, "XNPV rate");
  if (!r.is_number()) return r;
  const double rate = r.number;
  if (rate <= -1) return Value::err("NUM!");
  std::vector<Flow> flows;
  Value stop;
  if (!dated_flows(ev, ev.args(call)[1], ev.args(call)[2], flows, stop)) return stop;
  if (flows.empty()) return Value::err("VALUE!");
  double sum = 0;
  for (const Flow& f : flows) sum += f.value / std::pow(1 + rate, f.years);
  return Value::num(sum);
}

// Newton's method for a rate, from `guess`: `value_and_slope(r, f, df)` gives
// the present value at r in f and its slope in df (both given as 0). Each
// step is kept between -0.95 and `highest`; the rate is where the value or
// the slope comes near zero, else where the last step left it.
template <class ValueAndSlope>
double newton_rate(double guess, double highest, ValueAndSlope value_and_slope) {
  double r = guess;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    double f = 0, df = 0;
    value_and_slope(r, f, df);
    if (std::fabs(f) < kNewtonTolerance || std::fabs(df) < kTiny) return r;
    r -= f / df;
    if (r < -0.95) r = -0.95;
    if (r > highest) r = highest;
  }
  return r;
}

Value fn_irr(Evaluator& ev, const Node& call) {
  std::vector<double> c;
  Value stop;
  if (!all_numbers(ev, call, 0, c, stop)) return stop;
  if (c.size() < 2) return Value::err(std::string(call.function->usage));
  return Value::num(newton_rate(0.1, 10, [&](double r, double& f, double& df) {
    f = c[0];
    for (size_t i = 1; i < c.size(); ++i) {
      const double p = std::pow(1 + r, static_cast<double>(i));
      if (!(std::fabs(p) > kTiny)) continue;
      f += c[i] / p;
      df -= static_cast<double>(i) * c[i] / (p * (1 + r));
    }
  }));
}

Value fn_xirr(Evaluator& ev, const Node& call) {
  std::vector<Flow> flows;
  Value stop;
  if (!dated_flows(ev, ev.args(call)[0], ev.args(call)[1], flows, stop)) return stop;
  bool positive = false, negative = false;
  for (const Flow& f : flows) {
    positive = positive || f.value > 0;
    negative = negative || f.value < 0;
  }
  if (flows.size() < 2 || !positive || !negative) return Value::err("NUM!");
  double r = 0.1;
  if (call.count > 2) {
    Value g = ev.arg(call, 2);
    if (!g.is_value()) return g;
    if (g.kind == ValueKind::kNumber) r = g.number;
  }
  return Value::num(newton_rate(r, 25, [&](double rate, double& f, double& df) {
    for (const Flow& fl : flows) {
      const double p = std::pow(1 + rate, fl.years);
      if (!(std::fabs(p) > kTiny)) continue;
      f += fl.value / p;
      if (std::fabs(fl.years) > kTiny) df -= fl.value * fl.years / (p * (1 + rate));
    }
  }));
}

Value fn_cagr(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kErrors[] = {"CAGR start_val", "CAGR end_val", "CAGR periods"};
  double x[3];
  Value stop;
  if (!numeric_values(ev, call, kErrors, x, stop)) return stop;
  const double start = x[0], end = x[1], periods = x[2];
  if (std::fabs(start) < kTiny || std::fabs(periods) < kTiny || end / start < 0) {
    return Value::err("DIV/0!");
  }
  return Value::num(std::pow(end / start, 1 / periods) - 1);
}

constexpr std::string_view kPmt[] = {"PMT", "RATA"};
constexpr std::string_view kPv[] = {"PV", "VAL.ATT"};
constexpr std::string_view kFv[] = {"FV", "VAL.FUT"};
constexpr std::string_view kNper[] = {"NPER", "NUM.RATE"};
constexpr std::string_view kNpv[] = {"NPV", "VAN"};
constexpr std::string_view kXnpv[] = {"XNPV", "VAN.X"};
constexpr std::string_view kIrr[] = {"IRR", "TIR", "TIR.COST"};
constexpr std::string_view kXirr[] = {"XIRR", "TIR.X"};
constexpr std::string_view kCagr[] = {"CAGR"};

const FunctionSpec kFunctions[] = {
    // Financial (PV, FV, NPER and IRR count numbers, not arguments).
    {"PMT", names(kPmt), 3, "PMT(rate, nper, pv)", fn_pmt},
    {"PV", names(kPv), 0, "PV(rate, nper, pmt, [fv])", fn_pv},
    {"FV", names(kFv), 0, "FV(rate, nper, pmt, [pv])", fn_fv},
    {"NPER", names(kNper), 0, "NPER(rate, pmt, pv, [fv])", fn_nper},
    {"NPV", names(kNpv), 2, "NPV(rate, values)", fn_npv},
    {"XNPV", names(kXnpv), 3, "XNPV(rate, values, dates)", fn_xnpv},
    {"IRR", names(kIrr), 0, "IRR requires at least 2 cash flows", fn_irr},
    {"XIRR", names(kXirr), 2, "XIRR(values, dates, [guess])", fn_xirr},
    {"CAGR", names(kCagr), 3, "CAGR(start_val, end_val, periods)", fn_cagr},
};

}  // namespace

std::span<const FunctionSpec> finance_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
