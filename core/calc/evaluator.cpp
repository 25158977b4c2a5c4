// Evaluating the compiled form: operands left to right, the first error
// wins, arguments only when the function asks for them.
#include "core/calc/engine.h"

#include <cmath>
#include <limits>

#include "core/util/number_text.h"
#include "core/util/unicode.h"

namespace tavro::calc::detail {

bool display_is_error(std::string_view display) {
  return display.size() >= 4 && (display.starts_with("#ERR") || display.starts_with("#N/A"));
}

const xlsx::XlsxCell* read_target(CellSource& cells, const CellTarget& target) {
  return target.key.empty() ? cells.at(target.row, target.col) : cells.by_key(target.key);
}

std::string error_display(std::string_view message) {
  std::string out = "#ERR (";
  out += message;
  out += ')';
  return out;
}

Value Evaluator::call(const Node& n) {
  const FunctionSpec& f = *n.function;
  if (!f.impl) {
    mark_foreign(f.name);
    return Value::err("Function not available: " + std::string(f.name));
  }
  if (n.args.size() < f.min_args) return Value::err(std::string(f.usage));
  return f.impl(*this, n);
}

namespace {

// What a cell of another sheet turns into as a literal: nothing outside
// double quotes can split the surrounding text unless the text has one of these.
bool splits_text(std::string_view display) {
  return display.find_first_of("+-*/()") != std::string_view::npos;
}

std::string without_quotes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

bool has_foreign_token(std::string_view s) {
  return s.find_first_of("^&%<>={}#![]'") != std::string_view::npos;
}

}  // namespace

Value Evaluator::eval_number(NodeId id) {
  const Node& n = program_.nodes[id];
  switch (n.kind) {
    case NodeKind::kSheetNumber: {
      const xlsx::XlsxCell* cell =
          cells_.at_sheet(n.sheet, n.target.row, n.target.col, n.target.key);
      if (cells_.pending) return Value::pending();
      if (!cell) return Value::num(0);
      if (cell->numeric) return Value::num(*cell->numeric);
      // The literal is a double-quoted text, which as an operand is an
      // invalid token.
      if (splits_text(cell->display)) {
        needs_rewrite = true;
        return Value::err("");
      }
      std::string token = "\"" + without_quotes(cell->display) + "\"";
      if (has_foreign_token(token)) foreign = true;
      return Value::err("Invalid token: " + token);
    }
    case NodeKind::kNumber:
      return Value::num(n.number);
    case NodeKind::kRefNumber: {
      const xlsx::XlsxCell* cell = read_target(cells_, n.target);
      if (cells_.pending) return Value::pending();
      if (!cell) return Value::num(0);
      if (display_is_error(cell->display)) return Value::err(cell->display);
      if (cell->numeric) return Value::num(*cell->numeric);
      if (auto x = read_number(trim_white_space(cell->raw))) return Value::num(*x);
      // A text in arithmetic is an error elsewhere, not 0.
      // Kept from a file that has its own value; this language's 0 otherwise.
      if (!cell->display.empty()) foreign = true;
      return Value::num(0);
    }
    case NodeKind::kCallNumber: {
      Value v = call(n);
      if (v.kind != ValueKind::kText) return v;
      if (n.text.find(kHoleMark) != std::string::npos) {
        needs_rewrite = true;
        return Value::err("");
      }
      return Value::err("Invalid token: " + n.text);
    }
    default:
      return eval(id);
  }
}

Value Evaluator::eval(NodeId id) {
  const Node& n = program_.nodes[id];
  switch (n.kind) {
    case NodeKind::kNumber:
      return Value::num(n.number);
    case NodeKind::kText:
      return Value::txt(n.text);
    case NodeKind::kRefValue: {
      const xlsx::XlsxCell* cell = read_target(cells_, n.target);
      if (cells_.pending) return Value::pending();
      if (!cell) return Value::num(0);
      if (display_is_error(cell->display)) return Value::err(cell->display);
      if (cell->numeric) return Value::num(*cell->numeric);
      if (cell->display.empty()) return Value::num(0);
      return Value::txt(cell->display);
    }
    case NodeKind::kRefNumber:
    case NodeKind::kCallNumber:
    case NodeKind::kSheetNumber:
      return eval_number(id);
    case NodeKind::kSheetValue: {
      const xlsx::XlsxCell* cell =
          cells_.at_sheet(n.sheet, n.target.row, n.target.col, n.target.key);
      if (cells_.pending) return Value::pending();
      if (!cell) return Value::num(0);
      if (cell->numeric) return Value::num(*cell->numeric);
      // As a literal inside a call's argument text this could split it.
      if (cell->display.find_first_of(",;\"()") != std::string::npos) {
        needs_rewrite = true;
        return Value::err("");
      }
      return Value::txt(without_quotes(cell->display));
    }
    case NodeKind::kInvalid:
      if (n.number == 1) mark_foreign(n.text);
      if (n.number == 2) foreign = true;
      return Value::err(n.text);
    case NodeKind::kError:
      return Value::err(n.text);
    case NodeKind::kCall:
      return call(n);
    case NodeKind::kChain: {
      const ChainLink* links = program_.chain.data() + n.first;
      Value acc = eval_number(links[0].operand);
      if (!acc.is_number()) return acc;
      for (uint32_t i = 1; i < n.count; ++i) {
        Value r = eval_number(links[i].operand);
        if (!r.is_number()) return r;
        switch (links[i].op) {
          case '+':
            acc.number += r.number;
            break;
          case '-':
            acc.number -= r.number;
            break;
          case '*':
            acc.number *= r.number;
            break;
          default:
            if (std::fabs(r.number) < 1e-12) return Value::err("DIV/0");
            acc.number /= r.number;
            break;
        }
      }
      return acc;
    }
  }
  return Value::err("Invalid token: ");
}

Value Evaluator::condition(const Arg& arg) {
  Value l = eval(arg.node);
  if (!l.is_number()) return l.kind == ValueKind::kText ? Value::err("Invalid token: ") : l;
  if (arg.op == CompareOp::kNone) return Value::num(l.number != 0 ? 1 : 0);
  Value r = eval(arg.right);
  if (!r.is_number()) return r;
  const double a = l.number, b = r.number;
  bool t = false;
  switch (arg.op) {
    case CompareOp::kGe: t = a >= b; break;
    case CompareOp::kLe: t = a <= b; break;
    case CompareOp::kNe: t = std::fabs(a - b) > 1e-9; break;
    case CompareOp::kEq: t = std::fabs(a - b) <= 1e-9; break;
    case CompareOp::kGt: t = a > b; break;
    case CompareOp::kLt: t = a < b; break;
    case CompareOp::kNone: break;
  }
  return Value::num(t ? 1 : 0);
}

bool Evaluator::resolve_offset(const OffsetArgs& o, std::vector<xlsx::CellCoords>& out,
                               Value& error) {
  if (o.too_few) {
    error = Value::err("OFFSET(reference, rows, cols, [height], [width])");
    return false;
  }
  if (!o.base_ok) {
    error = Value::err("REF!");
    return false;
  }
  int64_t shift[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    Value v = eval(o.extents[i]);
    if (!v.is_value()) {
      error = std::move(v);
      return false;
    }
    if (v.kind == ValueKind::kText) {
      error = Value::err("VALUE!");
      return false;
    }
    shift[i] = saturating_i64(round_half_away(v.number));
  }
  const __int128 row = static_cast<__int128>(o.base.first.row) + shift[0];
  const __int128 col = static_cast<__int128>(o.base.first.col) + shift[1];
  if (row < 0 || col < 0) {
    error = Value::err("REF!");
    return false;
  }
  uint64_t extent[2] = {o.height, o.width};
  for (size_t i = 2; i < o.extents.size(); ++i) {
    Value v = eval(o.extents[i]);
    if (!v.is_value()) {
      error = std::move(v);
      return false;
    }
    if (v.kind == ValueKind::kText) {
      error = Value::err("VALUE!");
      return false;
    }
    const double x = round_half_away(v.number);
    if (!(x >= 1)) {
      error = Value::err("REF!");
      return false;
    }
    extent[i - 2] = saturating_u64(x);
  }
  const __int128 cells = static_cast<__int128>(extent[0]) * extent[1];
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  if (cells > static_cast<__int128>(xlsx::kMaxExpandedRangeCells) || row + extent[0] - 1 > kMax ||
      col + extent[1] - 1 > kMax) {
    error = Value::err("REF!");
    return false;
  }
  for (uint64_t r = 0; r < extent[0]; ++r) {
    for (uint64_t c = 0; c < extent[1]; ++c) {
      out.push_back({static_cast<uint64_t>(row) + r, static_cast<uint64_t>(col) + c});
    }
  }
  return true;
}

bool Evaluator::collect_numbers(const Arg& arg, std::vector<double>& out) {
  if (arg.cells == Arg::Cells::kOffset) {
    std::vector<xlsx::CellCoords> listed;
    Value error;
    if (resolve_offset(*arg.offset, listed, error)) {
      for (const auto& c : listed) {
        const xlsx::XlsxCell* cell = cells_.at(c.row, c.col);
        if (cell && cell->numeric) out.push_back(*cell->numeric);
      }
      return !cells_.pending;
    }
    if (error.kind == ValueKind::kPending || cells_.pending) return false;
  }
  if (arg.cells == Arg::Cells::kRange || (arg.cells == Arg::Cells::kOffset && arg.range)) {
    if (arg.range && arg.other_sheet) {
      cells_.walk_sheet_at(arg.sheet, *arg.range, [&](const xlsx::CellCoords&, const xlsx::XlsxCell& cell) {
        if (cell.numeric) out.push_back(*cell.numeric);
      });
    } else if (arg.range) {
      cells_.walk(*arg.range, [&](const xlsx::XlsxCell& cell) {
        if (cell.numeric) out.push_back(*cell.numeric);
      });
    }
    return !cells_.pending;
  }
  if (arg.cells == Arg::Cells::kKey || (arg.cells == Arg::Cells::kOffset && !arg.key.empty())) {
    const xlsx::XlsxCell* cell = cells_.by_key(arg.key);
    if (cell && cell->numeric) out.push_back(*cell->numeric);
    return !cells_.pending;
  }
  Value v = eval(arg.node);
  if (v.kind == ValueKind::kNumber) out.push_back(v.number);
  return !cells_.pending && v.kind != ValueKind::kPending;
}

}  // namespace tavro::calc::detail
