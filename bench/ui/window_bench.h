// What the window benchmarks share: the median of the timed runs, and the small machine they measure on (two cores,
// Mesa's software renderer with two threads, a private Xvfb when DISPLAY is not set).
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "bench_timing.h"
#include "x11/xvfb_fixture.h"

namespace brv::bench {

// The median of the runs; -1 (a failed figure) when there was none or one failed (a negative time), as
// failed runs would otherwise pull the median down and make the figure look faster than it is.
inline double median_of_runs(std::vector<double> v) {
  const bool failed = v.empty() || std::any_of(v.begin(), v.end(), [](double ms) { return ms < 0; });
  return failed ? -1 : median(std::move(v));
}

// Pins the process to the first two CPUs it may run on.
inline void pin_two_cores() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) return;
  cpu_set_t two;
  CPU_ZERO(&two);
  int taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
    if (CPU_ISSET(cpu, &allowed)) {
      CPU_SET(cpu, &two);
      ++taken;
    }
  }
  sched_setaffinity(0, sizeof(two), &two);
}

// Two cores, two llvmpipe threads, and a display: the private Xvfb it started (empty when DISPLAY was
// set). False when Xvfb could not be started (the reason on standard error).
inline bool small_machine_display(std::unique_ptr<testing::XvfbServer>& xvfb) {
  pin_two_cores();
  setenv("LP_NUM_THREADS", "2", 1);
  setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
  if (std::getenv("DISPLAY") != nullptr) return true;
  auto started = testing::XvfbServer::Start();
  if (!started) {
    std::fprintf(stderr, "%s\n", started.error().joined().c_str());
    return false;
  }
  xvfb = std::move(*started);
  return true;
}

}  // namespace brv::bench
