// The CPUs this process may run on, as Windows reports them: the process's
// affinity mask (`start /affinity`, a job object) may leave out some of the
// machine's processors.
#include "core/util/parallel_backend.h"

#include <windows.h>

#include <bit>

namespace tavro::parallel::detail {

size_t affinity_cpus() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  // A process spread over several processor groups reports a mask of none;
  // the machine's count serves it then.
  return static_cast<size_t>(std::popcount(static_cast<unsigned long long>(process)));
}

}  // namespace tavro::parallel::detail
