#include <sys/resource.h>

#include "main/program.h"

namespace brv {

// On Linux the main thread's stack grows on demand up to RLIMIT_STACK as it is at the time of each
// fault, and the kernel leaves at least 128 MiB free below it, so raising the soft limit now is
// enough: no thread of our own and no re-exec, and the window stays on the process's main thread.
// Threads made later keep their own sizes (glibc read the limit at start). When the hard limit is
// lower, the stack stays as the system allows.
void reserve_main_thread_stack() {
  constexpr rlim_t kWanted = rlim_t{16} << 20;
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kWanted) return;
  const rlim_t target = (limit.rlim_max == RLIM_INFINITY || limit.rlim_max >= kWanted) ? kWanted : limit.rlim_max;
  limit.rlim_cur = target;
  (void)setrlimit(RLIMIT_STACK, &limit);
}

}  // namespace brv
