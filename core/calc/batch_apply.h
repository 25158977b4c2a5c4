// Applying batch commands to a workbook without recalculating it, with an
// optional observer told of every cell a command touched: the one-shot batch
// recalculates everything afterwards, a calculation session only what the
// touched cells reach.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/calc/calc.h"

namespace tavro::calc::detail {

enum class CellEdit : uint8_t {
  kWrite,  // a whole new cell (set_cell, set_range_values)
  kStyle,  // only the style merged, the cell created when absent (apply_style)
  kErase,  // removed (clear_range)
  kMoved,  // unchanged, but stored elsewhere since another cell was removed
};

class BatchObserver {
 public:
  virtual ~BatchObserver() = default;
  virtual void cell(uint64_t sheet, std::string_view key, CellEdit edit) = 0;
  // A sheet was added or a named range set.
  virtual void structure() = 0;
};

// Adds the default sheet to an empty workbook, then applies the commands in
// order; the number of cells they count. Stops at the first failing command.
Result<uint64_t> apply_batch_commands(workbook::XlsxWorkbook& workbook,
                                      const std::vector<XlsxBatchCommand>& commands,
                                      BatchObserver* observer);

}  // namespace tavro::calc::detail
