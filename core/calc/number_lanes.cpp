#include "core/calc/number_lanes.h"

#include <cmath>
#include <string>

namespace tavro::calc::detail {

namespace {

// One element of `op` as the evaluator computes it for numbers; false where
// its answer is an error or no finite number.
bool apply(BinaryOp op, double a, double b, double& out) {
  switch (op) {
    case BinaryOp::kAdd: out = a + b; break;
    case BinaryOp::kSub: out = a - b; break;
    case BinaryOp::kMul: out = a * b; break;
    case BinaryOp::kDiv:
      if (b == 0) return false;
      out = a / b;
      break;
    default: out = compare_numbers(op, a, b) ? 1 : 0; return true;
  }
  return std::isfinite(out);
}

// `a`'s own elements, where it has them, are taken for the result's: each
// element is read before its place is written.
bool combine(BinaryOp op, NumberLane& a, const NumberLane& b, NumberLane& out) {
  const bool compare = is_comparison(op);
  if (!compare && op != BinaryOp::kAdd && op != BinaryOp::kSub && op != BinaryOp::kMul &&
      op != BinaryOp::kDiv) {
    return false;
  }
  // A truth value orders after every number.
  if (compare && (a.truth || b.truth)) return false;
  if (!a.scalar && !b.scalar && (a.rows != b.rows || a.cols != b.cols)) return false;
  NumberLane r;
  r.truth = compare;
  if (a.scalar && b.scalar) {
    r.scalar = true;
    if (!apply(op, a.x, b.x, r.x)) return false;
    out = std::move(r);
    return true;
  }
  const NumberLane& shape = a.scalar ? b : a;
  r.scalar = false;
  r.rows = shape.rows;
  r.cols = shape.cols;
  const uint64_t n = r.size();
  // A scalar side repeats: its "elements" are one value at stride 0.
  const double* x = a.scalar ? &a.x : a.elements().data();
  if (!a.scalar && !a.borrowed && a.own.size() == n) r.own = std::move(a.own);
  r.own.resize(n);
  double* o = r.own.data();
  const double* y = b.scalar ? &b.x : b.elements().data();
  const size_t sx = a.scalar ? 0 : 1, sy = b.scalar ? 0 : 1;
  bool ok = true;
  // A scalar side is read once before the loop: through its pointer it
  // would be read again at every element, as a write to `o` might change it.
  auto each = [&](auto&& f) {
    if (sx == 0) {
      const double p = *x;
      for (uint64_t i = 0; i < n; ++i) o[i] = f(p, y[i]);
    } else if (sy == 0) {
      const double q = *y;
      for (uint64_t i = 0; i < n; ++i) o[i] = f(x[i], q);
    } else {
      for (uint64_t i = 0; i < n; ++i) o[i] = f(x[i], y[i]);
    }
  };
  auto order = [](double p, double q) { return approx_equal(p, q) ? 0 : (p < q ? -1 : 1); };
  switch (op) {
    case BinaryOp::kAdd: each([](double p, double q) { return p + q; }); break;
    case BinaryOp::kSub: each([](double p, double q) { return p - q; }); break;
    case BinaryOp::kMul: each([](double p, double q) { return p * q; }); break;
    case BinaryOp::kDiv:
      for (uint64_t i = 0; i < n && ok; ++i) ok = y[i * sy] != 0;
      if (ok) each([](double p, double q) { return p / q; });
      break;
    case BinaryOp::kEq:
      each([&](double p, double q) { return order(p, q) == 0 ? 1.0 : 0.0; });
      break;
    case BinaryOp::kNe:
      each([&](double p, double q) { return order(p, q) != 0 ? 1.0 : 0.0; });
      break;
    case BinaryOp::kLt:
      each([&](double p, double q) { return order(p, q) < 0 ? 1.0 : 0.0; });
      break;
    case BinaryOp::kLe:
      each([&](double p, double q) { return order(p, q) <= 0 ? 1.0 : 0.0; });
      break;
    case BinaryOp::kGt:
      each([&](double p, double q) { return order(p, q) > 0 ? 1.0 : 0.0; });
      break;
    default: each([&](double p, double q) { return order(p, q) >= 0 ? 1.0 : 0.0; }); break;
  }
  if (!ok) return false;
  if (!compare) {
    for (uint64_t i = 0; i < n; ++i) ok &= std::isfinite(o[i]);
  }
  if (!ok) return false;
  out = std::move(r);
  return true;
}

// The area and index of a range of more than one cell; null to leave it to
// the evaluator.
std::shared_ptr<const RangeIndex> range_of(Evaluator& ev, NodeId id, Area& area) {
  if (!ev.names_cells(id)) return nullptr;
  uint32_t more = 0;
  auto a = ev.area(id, nullptr, &more);
  if (!a || more != 0 || a->single() || ev.cells().pending) return nullptr;
  area = *a;
  return range_index(ev, *a);
}

// Two ranges of one shape compared position by position for equality, where
// either holds texts (ranges of numbers alone take the number lanes): each
// pair of cells compared as the evaluator compares their values.
bool ranges_equality_lane(Evaluator& ev, NodeId left, NodeId right, BinaryOp op, NumberLane& out) {
  Area la, ra;
  auto l = range_of(ev, left, la);
  if (!l) return false;
  auto r = range_of(ev, right, ra);
  if (!r || l->size() != r->size()) return false;
  const uint64_t cols = la.rect.last.col - la.rect.first.col + 1;
  if (cols != ra.rect.last.col - ra.rect.first.col + 1) return false;
  if (l->numbers() && r->numbers()) return false;
  NumberLane lane;
  lane.scalar = false;
  lane.truth = true;
  lane.cols = cols;
  lane.rows = l->size() / cols;
  lane.own.resize(l->size());
  const CellView empty;
  size_t hl = 0, hr = 0;  // the items likely at the next position
  for (uint64_t pos = 0; pos < l->size(); ++pos) {
    const auto il = l->item_at(pos, hl), ir = r->item_at(pos, hr);
    const CellView& a = il ? l->items()[*il].cell : empty;
    const CellView& b = ir ? r->items()[*ir].cell : empty;
    if (il) hl = *il + 1;
    if (ir) hr = *ir + 1;
    if (a.kind == ValueKind::kError || b.kind == ValueKind::kError) return false;
    const bool equal = compare_values(value_of(a), value_of(b)) == 0;
    lane.own[pos] = equal == (op == BinaryOp::kEq) ? 1 : 0;
  }
  out = std::move(lane);
  return true;
}

// A range compared for equality (or inequality) with a text: a literal or a
// cell holding one, on either side, or with another range; false where the
// evaluator must do it.
bool text_equality_lane(Evaluator& ev, NodeId left, NodeId right, BinaryOp op, NumberLane& out) {
  auto text_of = [&](NodeId id, std::string& text) {
    const Node& n = ev.node(id);
    if (n.kind == NodeKind::kText) {
      text = n.text;
      return true;
    }
    if (!ev.names_cells(id)) return false;
    uint32_t more = 0;
    auto a = ev.area(id, nullptr, &more);
    if (!a || more != 0 || !a->single() || ev.cells().pending) return false;
    const CellView c = view_of(ev.cells().at(a->sheet, a->rect.first.row, a->rect.first.col));
    if (ev.cells().pending || c.kind != ValueKind::kText) return false;
    text = c.text;
    return true;
  };
  std::string text;
  NodeId range = left;
  if (!text_of(right, text)) {
    if (ev.cells().pending) return false;
    if (!text_of(left, text))
      return !ev.cells().pending && ranges_equality_lane(ev, left, right, op, out);
    range = right;
  }
  Area a;
  auto index = range_of(ev, range, a);
  if (!index) return false;
  NumberLane r;
  r.scalar = false;
  r.truth = true;
  r.cols = a.rect.last.col - a.rect.first.col + 1;
  r.rows = index->size() / r.cols;
  if (!index->equal_text_marks(text, r.own)) return false;
  if (op == BinaryOp::kNe) {
    for (double& x : r.own) x = 1 - x;
  }
  out = std::move(r);
  return true;
}

}  // namespace

bool number_lane(Evaluator& ev, NodeId id, NumberLane& out) {
  const Node& n = ev.node(id);
  switch (n.kind) {
    case NodeKind::kNumber:
      out = NumberLane{};
      out.x = n.number;
      return std::isfinite(out.x);
    case NodeKind::kNeg: {
      if (n.count != 1 || !number_lane(ev, ev.args(n)[0], out)) return false;
      out.truth = false;
      if (out.scalar) {
        out.x = -out.x;
        return true;
      }
      std::vector<double> v(out.elements().begin(), out.elements().end());
      for (double& x : v) x = -x;
      out.own = std::move(v);
      out.borrowed = nullptr;
      out.index = nullptr;
      return true;
    }
    case NodeKind::kBinary: {
      const auto operands = ev.args(n);
      if (operands.size() == 2 && (ev.op(n, 0) == BinaryOp::kEq || ev.op(n, 0) == BinaryOp::kNe)) {
        if (text_equality_lane(ev, operands[0], operands[1], ev.op(n, 0), out)) return true;
        if (ev.cells().pending) return false;
      }
      NumberLane acc;
      if (!number_lane(ev, operands[0], acc)) return false;
      for (size_t k = 1; k < operands.size(); ++k) {
        NumberLane r;
        if (!number_lane(ev, operands[k], r)) return false;
        NumberLane next;
        if (!combine(ev.op(n, k - 1), acc, r, next)) return false;
        acc = std::move(next);
      }
      out = std::move(acc);
      return true;
    }
    default: break;
  }
  if (!ev.names_cells(id)) return false;
  uint32_t more = 0;
  auto a = ev.area(id, nullptr, &more);
  if (!a || more != 0 || ev.cells().pending) return false;
  out = NumberLane{};
  if (a->single()) {
    const CellView c = view_of(ev.cells().at(a->sheet, a->rect.first.row, a->rect.first.col));
    if (ev.cells().pending || c.kind != ValueKind::kNumber || !std::isfinite(c.number))
      return false;
    out.x = c.number;
    return true;
  }
  out.index = range_index(ev, *a);
  if (!out.index || !out.index->numbers()) return false;
  out.scalar = false;
  out.rows = out.index->size() / (a->rect.last.col - a->rect.first.col + 1);
  out.cols = a->rect.last.col - a->rect.first.col + 1;
  out.borrowed = out.index->numbers();
  return true;
}

}  // namespace tavro::calc::detail
