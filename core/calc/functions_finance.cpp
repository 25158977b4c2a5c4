// Financial functions. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, how each argument is prepared, and the implementation.
//
// PV, FV, NPER and IRR take the numbers of all their arguments by position,
// so their usage error counts numbers, not arguments. The Newton iterations
// are bounded and clamped; IRR never fails.
#include "core/calc/engine.h"

#include <cmath>
#include <string>
#include <vector>

#include "core/calc/text_args.h"
#include "core/util/number_text.h"

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kValues[] = {M::kValue};
constexpr ArgMode kNumbers[] = {M::kNumbers};
constexpr ArgMode kRateThenNumbers[] = {M::kValue, M::kNumbers};
constexpr ArgMode kRateValuesDates[] = {M::kValue, M::kRaw, M::kRaw};
constexpr ArgMode kValuesDatesGuess[] = {M::kRaw, M::kRaw, M::kValue};

constexpr double kTiny = 1e-12;
constexpr int kMaxNewtonSteps = 100;
constexpr double kNewtonTolerance = 1e-7;

// The values of the first arguments, in order; a text is the error named
// for its position. False when `stop` holds the result.
bool numeric_values(Evaluator& ev, const Node& call, std::span<const std::string_view> text_errors,
                    double* out, Value& stop) {
  for (size_t i = 0; i < text_errors.size(); ++i) {
    Value v = ev.eval(call.args[i].node);
    if (!v.is_value()) {
      stop = std::move(v);
      return false;
    }
    if (v.kind == ValueKind::kText) {
      stop = Value::err(std::string(text_errors[i]));
      return false;
    }
    out[i] = v.number;
  }
  return true;
}

// The numbers of every argument, in order; false when a read is pending.
bool all_numbers(Evaluator& ev, const Node& call, size_t from, std::vector<double>& out) {
  for (size_t i = from; i < call.args.size(); ++i) {
    if (!ev.collect_numbers(call.args[i], out)) return false;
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

Value fn_pv(Evaluator& ev, const Node& call) {
  std::vector<double> xs;
  if (!all_numbers(ev, call, 0, xs)) return Value::pending();
  if (xs.size() < 3) return Value::err(std::string(call.function->usage));
  const double rate = xs[0], nper = xs[1], pmt = xs[2], fv = xs.size() > 3 ? xs[3] : 0;
  if (std::fabs(rate) < kTiny) return Value::num(-(nper * pmt + fv));
  const double g = std::pow(1 + rate, nper);
  return Value::num(-(fv / g + pmt * (1 - 1 / g) / rate));
}

Value fn_fv(Evaluator& ev, const Node& call) {
  std::vector<double> xs;
  if (!all_numbers(ev, call, 0, xs)) return Value::pending();
  if (xs.size() < 3) return Value::err(std::string(call.function->usage));
  const double rate = xs[0], nper = xs[1], pmt = xs[2], pv = xs.size() > 3 ? xs[3] : 0;
  if (std::fabs(rate) < kTiny) return Value::num(-(nper * pmt + pv));
  const double g = std::pow(1 + rate, nper);
  return Value::num(-(pmt * (g - 1) / rate + pv * g));
}

Value fn_nper(Evaluator& ev, const Node& call) {
  std::vector<double> xs;
  if (!all_numbers(ev, call, 0, xs)) return Value::pending();
  if (xs.size() < 3) return Value::err(std::string(call.function->usage));
  const double rate = xs[0], pmt = xs[1], pv = xs[2], fv = xs.size() > 3 ? xs[3] : 0;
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
  Value r = ev.eval(call.args[0].node);
  if (!r.is_value()) return r;
  if (r.kind == ValueKind::kText) return Value::err("Invalid NPV rate");
  std::vector<double> flows;
  if (!all_numbers(ev, call, 1, flows)) return Value::pending();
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

// Position i of a listed argument, row-major over its rectangle.
const xlsx::XlsxCell* listed_cell(CellSource& cells, const ArgCells& list, uint64_t i) {
  if (list.kind == ArgCells::Kind::kKey) return cells.by_key(list.key);
  const uint64_t width = list.range.last.col - list.range.first.col + 1;
  return cells.at(list.range.first.row + i / width, list.range.first.col + i % width);
}

// The text a date cell's reference reads as (an absent cell reads as 0).
std::string date_cell_text(Evaluator& ev, const ArgCells& list, const xlsx::XlsxCell* cell) {
  if (cell) return cell->display.empty() ? cell->raw : cell->display;
  if (list.kind == ArgCells::Kind::kKey) {
    // A key that is not canonical ("$A$1") still reads the cell it names.
    bool is_ref = false;
    if (const xlsx::XlsxCell* c = cell_of_reference(ev.cells(), list.key, &is_ref)) {
      return c->display.empty() ? c->raw : c->display;
    }
  }
  return "0";
}

// Pairs the value cells with the date cells position by position. False when
// a read is pending.
bool dated_flows(Evaluator& ev, const Arg& values_arg, const Arg& dates_arg,
                 std::vector<Flow>& out) {
  const ArgCells values = cells_of_arg(values_arg.text);
  const ArgCells dates = cells_of_arg(dates_arg.text);
  const uint64_t positions = std::min(values.count(), dates.count());
  if (positions == 0) return true;
  CellSource& cells = ev.cells();
  // A values range without a single number (a huge empty one) pairs nothing;
  // finding that out costs only its present cells.
  if (values.kind == ArgCells::Kind::kRange) {
    bool any = false;
    cells.walk(values.range, [&](const xlsx::XlsxCell& c) { any = any || c.numeric.has_value(); });
    if (cells.pending) return false;
    if (!any) return true;
  }
  // Positions are paired one by one, so they are bounded like a listed range.
  if (positions > xlsx::kMaxExpandedRangeCells) return true;
  bool have_base = false;
  int64_t base = 0;
  for (uint64_t i = 0; i < positions; ++i) {
    const xlsx::XlsxCell* v = listed_cell(cells, values, i);
    if (cells.pending) return false;
    if (!v || !v->numeric) continue;
    const xlsx::XlsxCell* d = listed_cell(cells, dates, i);
    if (cells.pending) return false;
    const std::string text = date_cell_text(ev, dates, d);
    if (cells.pending) return false;
    auto ymd = parse_ymd_string(text);
    if (!ymd) continue;
    const int64_t day = ymd_to_days(ymd->year, ymd->month, ymd->day);
    if (!have_base) {
      have_base = true;
      base = day;
    }
    out.push_back({*v->numeric, static_cast<double>(day - base) / 365.0});
  }
  return true;
}

Value fn_xnpv(Evaluator& ev, const Node& call) {
  Value r = ev.eval(call.args[0].node);
  if (!r.is_value()) return r;
  if (r.kind == ValueKind::kText) return Value::err("XNPV rate");
  const double rate = r.number;
  if (rate <= -1) return Value::err("NUM!");
  std::vector<Flow> flows;
  if (!dated_flows(ev, call.args[1], call.args[2], flows)) return Value::pending();
  if (flows.empty()) return Value::err("VALUE!");
  double sum = 0;
  for (const Flow& f : flows) sum += f.value / std::pow(1 + rate, f.years);
  return Value::num(sum);
}

Value fn_irr(Evaluator& ev, const Node& call) {
  std::vector<double> c;
  if (!all_numbers(ev, call, 0, c)) return Value::pending();
  if (c.size() < 2) return Value::err(std::string(call.function->usage));
  double r = 0.1;
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    double f = c[0], df = 0;
    for (size_t i = 1; i < c.size(); ++i) {
      const double p = std::pow(1 + r, static_cast<double>(i));
      if (!(std::fabs(p) > kTiny)) continue;
      f += c[i] / p;
      df -= static_cast<double>(i) * c[i] / (p * (1 + r));
    }
    if (std::fabs(df) < kTiny || std::fabs(f) < kNewtonTolerance) return Value::num(r);
    r -= f / df;
    if (r < -0.95) r = -0.95;
    if (r > 10) r = 10;
  }
  return Value::num(r);
}

Value fn_xirr(Evaluator& ev, const Node& call) {
  std::vector<Flow> flows;
  if (!dated_flows(ev, call.args[0], call.args[1], flows)) return Value::pending();
  bool positive = false, negative = false;
  for (const Flow& f : flows) {
    positive = positive || f.value > 0;
    negative = negative || f.value < 0;
  }
  if (flows.size() < 2 || !positive || !negative) return Value::err("NUM!");
  double r = 0.1;
  if (call.args.size() > 2) {
    Value g = ev.eval(call.args[2].node);
    if (!g.is_value()) return g;
    if (g.kind == ValueKind::kNumber) r = g.number;
  }
  for (int step = 0; step < kMaxNewtonSteps; ++step) {
    double f = 0, df = 0;
    for (const Flow& fl : flows) {
      const double p = std::pow(1 + r, fl.years);
      if (!(std::fabs(p) > kTiny)) continue;
      f += fl.value / p;
      if (std::fabs(fl.years) > kTiny) df -= fl.value * fl.years / (p * (1 + r));
    }
    if (std::fabs(f) < kNewtonTolerance || std::fabs(df) < kTiny) return Value::num(r);
    r -= f / df;
    if (r < -0.95) r = -0.95;
    if (r > 25) r = 25;
  }
  return Value::num(r);
}

Value fn_cagr(Evaluator& ev, const Node& call) {
  static constexpr std::string_view kErrors[] = {"CAGR start_val", "CAGR end_val",
                                                 "CAGR periods"};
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
    {"PMT", names(kPmt), 3, "PMT(rate, nper, pv)", kValues, false, fn_pmt},
    {"PV", names(kPv), 0, "PV(rate, nper, pmt, [fv])", kNumbers, false, fn_pv},
    {"FV", names(kFv), 0, "FV(rate, nper, pmt, [pv])", kNumbers, false, fn_fv},
    {"NPER", names(kNper), 0, "NPER(rate, pmt, pv, [fv])", kNumbers, false, fn_nper},
    {"NPV", names(kNpv), 2, "NPV(rate, values)", kRateThenNumbers, false, fn_npv},
    {"XNPV", names(kXnpv), 3, "XNPV(rate, values, dates)", kRateValuesDates, false, fn_xnpv},
    {"IRR", names(kIrr), 0, "IRR requires at least 2 cash flows", kNumbers, false, fn_irr},
    {"XIRR", names(kXirr), 2, "XIRR(values, dates, [guess])", kValuesDatesGuess, false, fn_xirr},
    {"CAGR", names(kCagr), 3, "CAGR(start_val, end_val, periods)", kValues, false, fn_cagr},
};

}  // namespace

std::span<const FunctionSpec> finance_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
