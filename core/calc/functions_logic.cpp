// Logical and error functions. Each row names a function, its English and Italian
// names, how many arguments it needs and the text it answers with when given
// fewer, how each argument is prepared, and the implementation (null: not
// available yet).
#include "core/calc/engine.h"

#include <string>

namespace tavro::calc::detail {

namespace {

using M = ArgMode;
constexpr ArgMode kCondition[] = {M::kCondition, M::kValue};
constexpr ArgMode kValues[] = {M::kValue};

// Only the chosen branch is evaluated.
Value fn_if(Evaluator& ev, const Node& call) {
  Value c = ev.condition(call.args[0]);
  if (!c.is_number()) return c;
  if (c.number != 0) return ev.eval(call.args[1].node);
  if (call.args.size() == 2) return Value::num(0);
  return ev.eval(call.args[2].node);
}

// Catches an error and a text that shows one.
Value fn_iferror(Evaluator& ev, const Node& call) {
  Value v = ev.eval(call.args[0].node);
  if (v.kind == ValueKind::kPending) return v;
  if (v.kind == ValueKind::kError || (v.kind == ValueKind::kText && display_is_error(v.text))) {
    return ev.eval(call.args[1].node);
  }
  return v;
}

// Catches only not-available: an error naming N/A, or a text showing it
// (a cell's "#N/A" or "#ERR (N/A)").
Value fn_ifna(Evaluator& ev, const Node& call) {
  Value v = ev.eval(call.args[0].node);
  bool caught = false;
  if (v.kind == ValueKind::kError) {
    caught = v.text.find("N/A") != std::string::npos;
  } else if (v.kind == ValueKind::kText) {
    caught = (v.text.size() >= 4 && v.text.starts_with("#N/A")) ||
             v.text.find("(N/A)") != std::string::npos;
  }
  return caught ? ev.eval(call.args[1].node) : v;
}

constexpr std::string_view kIf[] = {"IF", "SE"};
constexpr std::string_view kIfError[] = {"IFERROR", "SE.ERRORE"};
constexpr std::string_view kIfNa[] = {"IFNA", "SE.NON.DISP.", "SE.NON.DISP"};

const FunctionSpec kFunctions[] = {
    // Logical and error.
    {"IF", names(kIf), 2, "IF requires condition", kCondition, false, fn_if},
    {"IFERROR", names(kIfError), 2, "IFERROR(value, value_if_error)", kValues, false, fn_iferror},
    {"IFNA", names(kIfNa), 2, "IFNA(value, value_if_na)", kValues, false, fn_ifna},
};

}  // namespace

std::span<const FunctionSpec> logic_functions() { return kFunctions; }

}  // namespace tavro::calc::detail
