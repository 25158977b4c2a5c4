// Logical and error functions. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, and the implementation.
#include "core/calc/engine.h"

#include <string>

namespace tavro::calc::detail {

namespace {

// Only the chosen branch is evaluated; without a third argument a false
// condition gives FALSE. In an array formula a condition that is an array
// chooses element by element between the branches' arrays.
Value fn_if(Evaluator& ev, const Node& call) {
  const auto args = ev.args(call);
  Value c = ev.eval(args[0]);
  if (c.kind == ValueKind::kPending) return c;
  if (c.kind == ValueKind::kArray) {
    Value yes = ev.eval(args[1]);
    Value no = call.count > 2 ? ev.eval(args[2]) : Value::boolean(false);
    if (yes.kind == ValueKind::kPending || no.kind == ValueKind::kPending) return Value::pending();
    const Value three[] = {c, yes, no};
    return elementwise(three, [](std::span<const Value> e) {
      Value b = to_bool(e[0]);
      if (b.is_error()) return b;
      return b.number != 0 ? e[1] : e[2];
    });
  }
  Value b = to_bool(c);
  if (b.is_error()) return b;
  if (b.number != 0) {
    Value v = ev.eval(args[1]);
    return v.kind == ValueKind::kEmpty && ev.node(args[1]).kind == NodeKind::kMissing
               ? Value::num(0)
               : v;
  }
  if (call.count == 2) return Value::boolean(false);
  Value v = ev.eval(args[2]);
  return v.kind == ValueKind::kEmpty && ev.node(args[2]).kind == NodeKind::kMissing ? Value::num(0)
                                                                                    : v;
}

// The first argument, or the fallback (evaluated only then) where `replaced`
// holds of it; an array is replaced element by element.
template <class Replaced>
Value replace_where(Evaluator& ev, const Node& call, Replaced replaced) {
  const auto args = ev.args(call);
  Value v = ev.eval(args[0]);
  if (v.kind == ValueKind::kPending) return v;
  if (v.kind == ValueKind::kArray) {
    Value fallback = ev.eval(args[1]);
    if (fallback.kind == ValueKind::kPending) return fallback;
    const Value two[] = {v, fallback};
    return elementwise(two, [&](std::span<const Value> e) { return replaced(e[0]) ? e[1] : e[0]; });
  }
  if (replaced(v)) return ev.eval(args[1]);
  return v;
}

// IF over two references names the cells of the branch its condition picks
// (SUM(IF(A1>0,B1:B3,C1:C3))).
std::optional<Area> if_ref(Evaluator& ev, const Node& call, Value& error) {
  const auto args = ev.args(call);
  Value c = ev.eval(args[0]);
  if (c.kind == ValueKind::kPending) {
    error = std::move(c);
    return std::nullopt;
  }
  Value b = to_bool(c);
  if (b.is_error()) {
    error = std::move(b);
    return std::nullopt;
  }
  return ev.area(args[b.number != 0 ? 1 : 2], &error);
}

// An error value is replaced by the fallback.
Value fn_iferror(Evaluator& ev, const Node& call) {
  return replace_where(ev, call, [](const Value& v) { return v.is_error(); });
}

// Only not-available is replaced.
Value fn_ifna(Evaluator& ev, const Node& call) {
  return replace_where(ev, call,
                       [](const Value& v) { return v.is_error() && v.code == ErrorCode::kNA; });
}

constexpr std::string_view kIf[] = {"IF", "SE"};
constexpr std::string_view kIfError[] = {"IFERROR", "SE.ERRORE"};
constexpr std::string_view kIfNa[] = {"IFNA", "SE.NON.DISP.", "SE.NON.DISP"};

const FunctionSpec kFunctions[] = {
    // Logical and error.
    {"IF", names(kIf), "logical_test, value_if_true, [value_if_false]", 2, "IF requires condition",
     fn_if, Lift::kNone, if_ref, RefForm::kBranches},
    {"IFERROR", names(kIfError), "value, value_if_error", 2, "IFERROR(value, value_if_error)",
     fn_iferror},
    {"IFNA", names(kIfNa), "value, value_if_na", 2, "IFNA(value, value_if_na)", fn_ifna},
};

}  // namespace

std::span<const FunctionSpec> logic_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
