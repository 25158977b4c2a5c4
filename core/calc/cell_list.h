// The cells of one range argument, or the elements of an array argument,
// shared by the criteria, lookup and paired-series functions: positions
// count row by row from the top-left corner, and of a range only present
// cells are visited. Also the key under which a call's result is kept for
// the rest of a recalculation.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "core/calc/engine.h"

namespace tavro::calc::detail {

class Grid {
 public:
  Grid() = default;
  explicit Grid(const Area& a) : area_(a) {}
  explicit Grid(std::shared_ptr<const Matrix> m) : matrix_(std::move(m)) {}

  // Argument `arg`: the area it names, or its value as an array (a single
  // value is an array of one). An expression over ranges gives an array
  // only in an array formula, or where `force_array` makes its argument one
  // (SUMPRODUCT); elsewhere it reads one cell of each range, as every
  // spreadsheet program reads it. False with `error` set when it fails.
  static bool of(Evaluator& ev, NodeId arg, Grid& out, Value& error, bool force_array = false) {
    if (ev.names_cells(arg)) {
      auto a = ev.area(arg, &error);
      if (!a) return false;
      out = Grid(*a);
      return true;
    }
    Value v = force_array ? ev.eval_array(arg) : ev.eval(arg);
    if (v.kind == ValueKind::kPending || v.is_error()) {
      error = std::move(v);
      return false;
    }
    if (v.kind != ValueKind::kArray) {
      auto m = std::make_shared<Matrix>();
      m->rows = m->cols = 1;
      m->cells.push_back(std::move(v));
      out = Grid(std::move(m));
      return true;
    }
    out = Grid(std::move(v.array));
    return true;
  }

  bool is_area() const { return area_.has_value(); }
  const std::optional<Area>& area() const { return area_; }
  uint64_t rows() const {
    return area_ ? area_->rect.last.row - area_->rect.first.row + 1 : matrix_->rows;
  }
  uint64_t cols() const {
    return area_ ? area_->rect.last.col - area_->rect.first.col + 1 : matrix_->cols;
  }
  uint64_t size() const { return rows() * cols(); }

  // Present cells (every element of an array) with their positions, in order.
  template <class Visit>
  void walk(Evaluator& ev, Visit&& visit) const {
    if (!area_) {
      for (uint64_t i = 0; i < matrix_->cells.size(); ++i) visit(i, view_of(matrix_->cells[i]));
      return;
    }
    const workbook::CellRange& r = area_->rect;
    const uint64_t width = r.last.col - r.first.col + 1;
    ev.cells().walk(area_->sheet, r,
                    [&](const workbook::CellCoords& at, const workbook::XlsxCell& c) {
                      visit((at.row - r.first.row) * width + (at.col - r.first.col), view_of(&c));
                    });
  }
  // The cell or element at a position; empty past the end or where absent.
  CellView at(Evaluator& ev, uint64_t pos) const {
    if (pos >= size()) return CellView{};
    return at(ev, pos / cols(), pos % cols());
  }
  CellView at(Evaluator& ev, uint64_t row, uint64_t col) const {
    if (row >= rows() || col >= cols()) return CellView{};
    if (!area_) return view_of(matrix_->at(row, col));
    return view_of(
        ev.cells().at(area_->sheet, area_->rect.first.row + row, area_->rect.first.col + col));
  }

 private:
  std::optional<Area> area_;
  std::shared_ptr<const Matrix> matrix_;
};

// Appends what argument i reads to a kept result's key: the area it names,
// or its value. False when it cannot be keyed (pending, an array).
inline bool append_arg_key(Evaluator& ev, const Node& call, size_t i, std::string& key,
                           uint64_t& cells) {
  const NodeId arg = ev.args(call)[i];
  key += '\x1f';
  if (ev.names_cells(arg)) {
    Value error;
    uint32_t more = 0;
    auto a = ev.area(arg, &error, &more);
    if (!a) return false;
    const uint64_t parts[] = {
        a->sheet, more, a->rect.first.row, a->rect.first.col, a->rect.last.row, a->rect.last.col};
    key += 'A';
    key.append(reinterpret_cast<const char*>(parts), sizeof parts);
    cells += a->rect.cell_count() * (more + 1);
    return true;
  }
  // The value the call reads: the element in hand where it is applied
  // element by element.
  Value v = ev.arg(call, i);
  if (v.kind == ValueKind::kPending || v.kind == ValueKind::kArray || ev.cells().pending)
    return false;
  key += static_cast<char>(v.kind);
  key.append(reinterpret_cast<const char*>(&v.number), sizeof v.number);
  key += v.text;
  return true;
}

// Keeps the result of a call over at least kMemoMinCells cells for the rest
// of the recalculation, under its function and what its arguments read.
template <class Compute>
Value memoized(Evaluator& ev, const Node& call, Compute compute) {
  auto* memo = ev.cells().memo();
  std::string key;
  // Most calls read a few cells: counted first, they make no key.
  if (memo && call.count > 0) {
    uint64_t cells = 0;
    for (NodeId arg : ev.args(call)) {
      if (!ev.names_cells(arg)) continue;
      uint32_t more = 0;
      auto a = ev.area(arg, nullptr, &more);
      if (a) cells += a->rect.cell_count() * (more + 1);
    }
    if (cells < CellSource::kMemoMinCells) memo = nullptr;
  }
  if (memo && call.count > 0) {
    key = call.function->name;
    uint64_t cells = 0;
    for (size_t i = 0; i < call.count; ++i) {
      if (!append_arg_key(ev, call, i, key, cells)) {
        key.clear();
        break;
      }
    }
    if (ev.cells().pending) return Value::pending();
    if (cells < CellSource::kMemoMinCells) key.clear();
    if (!key.empty()) {
      if (auto kept = memo->find(key)) return *kept;
    }
  }
  Value v = compute();
  if (!key.empty() && v.kind != ValueKind::kPending && !ev.cells().pending) {
    memo->store(std::move(key), v);
  }
  return v;
}

}  // namespace tavro::calc::detail
