// What each system's part (parallel_cpus.cpp, parallel_cpus_windows.cpp)
// gives the thread pool (parallel.cpp).
#pragma once

#include <cstddef>

namespace tavro::parallel::detail {

// The CPUs the calling thread may run on, read now; 0 when the system does
// not say.
size_t affinity_cpus();

}  // namespace tavro::parallel::detail
