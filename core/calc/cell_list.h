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
    auto each = [&](const xlsx::CellCoords& at, const xlsx::XlsxCell& c) {
      visit((at.row - r.first.row) * width + (at.col - r.first.col), c);
    };
    if (arg_.other_sheet) {
      cells.walk_sheet_at(arg_.sheet, r, each);
    } else {
      cells.walk_at(r, each);
    }
  }
  // The cell at a position, when it is present.
  const xlsx::XlsxCell* at(CellSource& cells, uint64_t pos) const {
    if (pos >= size()) return nullptr;
    if (arg_.cells == Arg::Cells::kKey) return cells.by_key(arg_.key);
    const xlsx::CellRange& r = *arg_.range;
    const uint64_t width = r.last.col - r.first.col + 1;
    return cell(cells, r.first.row + pos / width, r.first.col + pos % width);
  }
  // The cell at coordinates of the range's sheet.
  const xlsx::XlsxCell* cell(CellSource& cells, uint64_t row, uint64_t col) const {
    return arg_.other_sheet ? cells.at_sheet(arg_.sheet, row, col, {}) : cells.at(row, col);
  }
  const std::optional<xlsx::CellRange>& range() const { return arg_.range; }

 private:
  const Arg& arg_;
};

}  // namespace tavro::calc::detail
