// The cells of one range argument, shared by the criteria and lookup
// functions: positions count row by row from the top-left corner, and only
// present cells are visited.
#pragma once

#include "core/calc/engine.h"

namespace tavro::calc::detail {

// A rectangle, one key, or nothing.
class CellList {
 public:
  explicit CellList(const Arg& arg) : arg_(arg) {}

  uint64_t size() const {
    if (arg_.cells == Arg::Cells::kKey) return 1;
    return arg_.range ? arg_.range->cell_count() : 0;
  }
  // Present cells with their positions, in order.
  template <class Visit>
  void walk(CellSource& cells, Visit&& visit) const {
    if (arg_.cells == Arg::Cells::kKey) {
      if (const xlsx::XlsxCell* c = cells.by_key(arg_.key)) visit(0, *c);
      return;
    }
    if (!arg_.range) return;
    const xlsx::CellRange& r = *arg_.range;
    const uint64_t width = r.last.col - r.first.col + 1;
    cells.walk_at(r, [&](const xlsx::CellCoords& at, const xlsx::XlsxCell& c) {
      visit((at.row - r.first.row) * width + (at.col - r.first.col), c);
    });
  }
  // The cell at a position, when it is present.
  const xlsx::XlsxCell* at(CellSource& cells, uint64_t pos) const {
    if (pos >= size()) return nullptr;
    if (arg_.cells == Arg::Cells::kKey) return cells.by_key(arg_.key);
    const xlsx::CellRange& r = *arg_.range;
    const uint64_t width = r.last.col - r.first.col + 1;
    return cells.at(r.first.row + pos / width, r.first.col + pos % width);
  }

 private:
  const Arg& arg_;
};

}  // namespace tavro::calc::detail
