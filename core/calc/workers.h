// Threads kept for the recalculation's parallel steps. Starting threads for
// every step of every recalculation costs more than some steps themselves,
// and a thread the system starts late holds up the step that waits to join
// it: the kept threads pick up whatever blocks are left when they wake, and
// a step waits only for the blocks already taken.
#pragma once

#include <cstddef>

#include "core/calc/engine.h"

namespace tavro::calc::detail {

// Calls work(lo, hi) over [0, n) in blocks of `block`, on the calling thread
// and on the kept ones (up to one per hardware thread); returns once every
// block is done. Steps of several callers at once share the threads.
void run_blocks(size_t n, size_t block, FunctionRef<void(size_t, size_t)> work);

}  // namespace tavro::calc::detail
