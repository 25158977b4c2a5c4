// Expressions over ranges of numbers, such as (A1:A2000<x)*B1:B2000 inside
// SUMPRODUCT, evaluated as loops over the ranges' numbers instead of element
// by element through the evaluator. Only what gives the evaluator's values
// without a doubt is taken: ranges whose present cells all hold finite
// numbers (from the recalculation's index of the range), number literals
// and single cells holding numbers, + - * / and the comparisons of numbers,
// and a range's equality with a text (a literal or a cell holding one),
// asked once per distinct text of the range's index. Anything else (other
// texts, truth values on either side of a comparison, a
// division by 0, a result that is no finite number, a range not indexed)
// is left to the evaluator.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/calc/engine.h"
#include "core/calc/range_index.h"

namespace tavro::calc::detail {

struct NumberLane {
  uint64_t rows = 0, cols = 0;
  bool scalar = true;
  bool truth = false;  // the elements are truth values (1 or 0), not numbers
  double x = 0;        // a scalar's value
  // The elements by position: a range's numbers (borrowed from its index,
  // which `index` keeps), or computed ones.
  const std::vector<double>* borrowed = nullptr;
  std::vector<double> own;
  std::shared_ptr<const RangeIndex> index;  // a range's
  const std::vector<double>& elements() const { return borrowed ? *borrowed : own; }
  uint64_t size() const { return rows * cols; }
};

// The lane of node `id`; false where the evaluator must compute it (the
// cells' pending flag set when a cell must be waited for).
bool number_lane(Evaluator& ev, NodeId id, NumberLane& out);

}  // namespace tavro::calc::detail
