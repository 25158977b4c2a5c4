// Financial functions. Each row names a function, its English and Italian
// names, its arguments, how many it needs and the text it answers with when
// given fewer, and the implementation.
//
// The time-value functions take their arguments by position, the optional
// future or present value 0 and the payment type (0: at the end of each
// period, any other number: at its start) 0 when left out. The rate
// searches (IRR, XIRR) are Newton iterations from the guess, bounded and
// clamped; one that finds no rate, or flows that cannot have one (no change
// of sign), is NUM!.
#include "core/calc/engine.h"

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/calc/cell_list.h"
#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

constexpr double kTiny = 1e-12;
constexpr int kMaxNewtonSteps = 100;

Value num_error() { return Value::err(ErrorCode::kNum, "NUM!"); }

// The values of the arguments, in order: the first `required` with their
// own text errors, the optional ones after them 0 when left out. False when
// `stop` holds the result.
bool numeric_values(Evaluator& ev, const Node& call, std::span<const std::string_view> text_errors,
                    size_t required, double* out, Value& stop) {
  for (size_t i = 0; i < text_errors.size(); ++i) {
    out[i] = 0;
    if (i >= required &&
        (i >= call.count || ev.node(ev.args(call)[i]).kind == NodeKind::kMissing)) {
      continue;
    }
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

// What the annuity functions share: with g = (1 + rate)^nper and the
// payment weight w = 1 + rate * type, pv * g + pmt * w * (g - 1) / rate +
// fv = 0 (at rate 0: pv + pmt * nper + fv = 0). Each function takes the
// rate, two of nper, pmt and pv, and the third of them or fv as its
// optional fourth argument, then the type.
struct Annuity {
  double rate = 0;
  double b = 0, c = 0, d = 0;  // the second to fourth arguments
  double type = 0;             // 0 or 1
  bool flat() const { return std::fabs(rate) < kTiny; }
  double growth(double nper) const { return std::pow(1 + rate, nper); }
  double weight() const { return 1 + rate * type; }
};

// An annuity function's arguments, the first three with the errors naming
// them; none with `stop` set.
std::optional<Annuity> annuity_of(Evaluator& ev, const Node& call,
                                  const std::array<std::string_view, 3>& text_errors, Value& stop) {
  const std::string_view texts[] = {text_errors[0], text_errors[1], text_errors[2], "", ""};
  double x[5];
  if (!numeric_values(ev, call, texts, 3, x, stop)) return std::nullopt;
  return Annuity{x[0], x[1], x[2], x[3], x[4] != 0 ? 1.0 : 0.0};
}

Value fn_pmt(Evaluator& ev, const Node& call) {
  Value stop;
  const auto a = annuity_of(ev, call, {"PMT rate", "PMT nper", "PMT pv"}, stop);
  if (!a) return stop;
  const double nper = a->b, pv = a->c, fv = a->d;
  if (nper == 0) return num_error();
  if (a->flat()) return Value::num(-(pv + fv) / nper);
  const double g = a->growth(nper);
  return Value::num(-a->rate * (fv + pv * g) / (a->weight() * (g - 1)));
}

Value fn_pv(Evaluator& ev, const Node& call) {
  Value stop;
  const auto a = annuity_of(ev, call, {"PV rate", "PV nper", "PV pmt"}, stop);
  if (!a) return stop;
  const double nper = a->b, pmt = a->c, fv = a->d;
  if (a->flat()) return Value::num(-(fv + pmt * nper));
  const double g = a->growth(nper);
  return Value::num(-(fv + pmt * a->weight() * (g - 1) / a->rate) / g);
}

Value fn_fv(Evaluator& ev, const Node& call) {
  Value stop;
  const auto a = annuity_of(ev, call, {"FV rate", "FV nper", "FV pmt"}, stop);
  if (!a) return stop;
  const double nper = a->b, pmt = a->c, pv = a->d;
  if (a->flat()) return Value::num(-(pv + pmt * nper));
  const double g = a->growth(nper);
  return Value::num(-(pv * g + pmt * a->weight() * (g - 1) / a->rate));
}

// The periods as they are, not rounded; no number of periods (the payment
// does not cover the interest, a rate of -100 % or less) is NUM!.
Value fn_nper(Evaluator& ev, const Node& call) {
  Value stop;
  const auto a = annuity_of(ev, call, {"NPER rate", "NPER pmt", "NPER pv"}, stop);
  if (!a) return stop;
  const double pmt = a->b, pv = a->c, fv = a->d;
  if (a->flat()) {
    if (pmt == 0) return num_error();
    return Value::num(-(pv + fv) / pmt);
  }
  if (!(a->rate > -1)) return num_error();
  const double paid = pmt * a->weight() / a->rate;
  const double q = (paid - fv) / (paid + pv);
  if (!(q > 0) || !std::isfinite(q)) return num_error();
  const double n = std::log(q) / std::log1p(a->rate);
  if (!std::isfinite(n)) return num_error();
  return Value::num(n);
}

// A rate of -100 % divides by zero.
Value fn_npv(Evaluator& ev, const Node& call) {
  Value r = number_arg(ev, call, 0, "Invalid NPV rate");
  if (!r.is_number()) return r;
  std::vector<double> flows;
  Value stop;
  if (!all_numbers(ev, call, 1, flows, stop)) return stop;
  if (r.number == -1) return Value::err(ErrorCode::kDiv0, "DIV/0!");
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
    if (d.kind == ValueKind::kEmpty) continue;
    const auto serial = date_serial_of(value_of(d));
    if (!serial || !std::isfinite(*serial)) continue;
    const int64_t day = saturating_i64(std::floor(*serial));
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
// step is kept between -0.95 and `highest`; the rate is where the steps
// come to rest (or the value is 0), none when they do not within the bound
// of steps or the slope vanishes first.
template <class ValueAndSlope>
std::optional<double> newton_rate(double guess, double highest, ValueAndSlope value_and_slope) {
  double r = guess;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    double f = 0, df = 0;
    value_and_slope(r, f, df);
    if (f == 0) return r;
    if (!std::isfinite(f) || !std::isfinite(df) || std::fabs(df) < kTiny) return std::nullopt;
    double next = r - f / df;
    if (next < -0.95) next = -0.95;
    if (next > highest) next = highest;
    if (std::fabs(next - r) <= 1e-12 * std::max(1.0, std::fabs(r))) return next;
    r = next;
  }
  return std::nullopt;
}

// Flows without both a payment in and one out have no rate.
bool changes_sign(const std::vector<double>& flows) {
  bool positive = false, negative = false;
  for (double c : flows) {
    positive = positive || c > 0;
    negative = negative || c < 0;
  }
  return positive && negative;
}

// The guess at `at`, 0.1 when left out.
bool guess_arg(Evaluator& ev, const Node& call, size_t at, double& guess, Value& stop) {
  guess = 0.1;
  if (call.count <= at || ev.node(ev.args(call)[at]).kind == NodeKind::kMissing) return true;
  return number_of(ev, call, at, "", guess, stop);
}

Value fn_irr(Evaluator& ev, const Node& call) {
  std::vector<double> c;
  Value stop;
  if (!ev.collect_numbers(ev.args(call)[0], c, stop)) return stop;
  double guess = 0.1;
  if (!guess_arg(ev, call, 1, guess, stop)) return stop;
  if (!changes_sign(c)) return num_error();
  const auto r = newton_rate(guess, 10, [&](double r, double& f, double& df) {
    f = c[0];
    for (size_t i = 1; i < c.size(); ++i) {
      const double p = std::pow(1 + r, static_cast<double>(i));
      if (!(std::fabs(p) > kTiny)) continue;
      f += c[i] / p;
      df -= static_cast<double>(i) * c[i] / (p * (1 + r));
    }
  });
  return r ? Value::num(*r) : num_error();
}

Value fn_xirr(Evaluator& ev, const Node& call) {
  std::vector<Flow> flows;
  Value stop;
  if (!dated_flows(ev, ev.args(call)[0], ev.args(call)[1], flows, stop)) return stop;
  std::vector<double> values;
  for (const Flow& f : flows) values.push_back(f.value);
  if (flows.size() < 2 || !changes_sign(values)) return num_error();
  double guess = 0.1;
  if (!guess_arg(ev, call, 2, guess, stop)) return stop;
  const auto r = newton_rate(guess, 25, [&](double rate, double& f, double& df) {
    for (const Flow& fl : flows) {
      const double p = std::pow(1 + rate, fl.years);
      if (!(std::fabs(p) > kTiny)) continue;
      f += fl.value / p;
      if (std::fabs(fl.years) > kTiny) df -= fl.value * fl.years / (p * (1 + rate));
    }
  });
  return r ? Value::num(*r) : num_error();
}

Value fn_cagr(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kErrors[] = {"CAGR start_val", "CAGR end_val", "CAGR periods"};
  double x[3];
  Value stop;
  if (!numeric_values(ev, call, kErrors, 3, x, stop)) return stop;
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
    // Financial.
    {"PMT", names(kPmt), "rate, nper, pv, [fv], [type]", 3, "PMT(rate, nper, pv)", fn_pmt},
    {"PV", names(kPv), "rate, nper, pmt, [fv], [type]", 3, "PV(rate, nper, pmt, [fv])", fn_pv},
    {"FV", names(kFv), "rate, nper, pmt, [pv], [type]", 3, "FV(rate, nper, pmt, [pv])", fn_fv},
    {"NPER", names(kNper), "rate, pmt, pv, [fv], [type]", 3, "NPER(rate, pmt, pv, [fv])", fn_nper},
    {"NPV", names(kNpv), "rate, value1, [value2], ...", 2, "NPV(rate, values)", fn_npv},
    {"XNPV", names(kXnpv), "rate, values, dates", 3, "XNPV(rate, values, dates)", fn_xnpv},
    {"IRR", names(kIrr), "values, [guess]", 1, "IRR requires at least 2 cash flows", fn_irr},
    {"XIRR", names(kXirr), "values, dates, [guess]", 2, "XIRR(values, dates, [guess])", fn_xirr},
    {"CAGR", names(kCagr), "start_value, end_value, periods", 3,
     "CAGR(start_val, end_val, periods)", fn_cagr},
};

}  // namespace

std::span<const FunctionSpec> finance_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
