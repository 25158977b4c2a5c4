// Parallel steps: the one place that decides how many threads a step may
// use, and the threads every reader, writer and the recalculation share.
//
// The threads are started once, one fewer than the CPUs the process may run
// on (a process pinned to one core gets none: threads sharing that core only
// take turns), and kept
// until the process ends: starting threads for every step costs more than
// some steps themselves, and a thread the system starts late holds up the
// step that waits to join it. A step runs on its caller too, so it never
// waits for a free thread; the kept threads pick up whatever blocks are left
// when they wake, and the caller waits only for the blocks already taken.
// Steps of several callers at once (requests of the service) share them.
//
// A step's work must not wait for another thread's progress: it may run
// entirely on its caller. Blocks may run in any order, so whatever a step
// writes must not depend on which thread ran which block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/util/function_ref.h"

namespace tavro::parallel {

// The CPUs the calling thread may run on, read now: those its affinity
// allows (`taskset`, a container's cores), or the machine's hardware threads
// where the system does not say; at least 1.
size_t usable_cpus();

// Threads a step may use, its caller included: the CPUs the process could
// run on when its first step started, at least 1 and at most `most` (a step's own bound, e.g. the
// memory each thread holds, or how many blocks it has).
size_t threads(size_t most = SIZE_MAX);

// Calls work(lo, hi) over [0, n) in blocks of `block` on the calling thread
// and on up to threads(most) - 1 kept ones; returns once every block is
// done. A step of one block, or a machine of one thread, runs on the caller.
void for_blocks(size_t n, size_t block, FunctionRef<void(size_t, size_t)> work,
                size_t most = SIZE_MAX);

// Calls work(i) for every i in [0, n), one at a time, as for_blocks does.
void for_each(size_t n, FunctionRef<void(size_t)> work, size_t most = SIZE_MAX);

}  // namespace tavro::parallel
