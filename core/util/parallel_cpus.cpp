// The CPUs this process may run on, as Linux reports them: a process started
// under `taskset` or in a container limited to some cores may use only those,
// however many the machine has.
#include "core/util/parallel_backend.h"

#include <sched.h>

namespace tavro::parallel::detail {

size_t affinity_cpus() {
  // A fixed set first; a machine with more CPUs than it holds needs a larger
  // one, sized as the kernel asks.
  cpu_set_t fixed;
  CPU_ZERO(&fixed);
  if (sched_getaffinity(0, sizeof fixed, &fixed) == 0)
    return static_cast<size_t>(CPU_COUNT(&fixed));
  for (int cpus = 2 * CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 0;
    const size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, set);
    const bool read = sched_getaffinity(0, size, set) == 0;
    const size_t count = read ? static_cast<size_t>(CPU_COUNT_S(size, set)) : 0;
    CPU_FREE(set);
    if (read) return count;
  }
  return 0;
}

}  // namespace tavro::parallel::detail
