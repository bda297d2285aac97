// Timing helpers shared by the benchmarks: a wall clock around a call and the median of samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace brv::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `start` to now.
inline double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// How long `f` takes, in milliseconds.
inline double time_ms(const std::function<void()>& f) {
  const auto start = Clock::now();
  f();
  return ms_since(start);
}

// The median of `samples` (the upper of the two middle ones for an even count); 0 for none.
inline double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples.empty() ? 0 : samples[samples.size() / 2];
}

// Runs `once` `runs` times and returns the median of the milliseconds it reports, or -1 as soon as one
// run fails (reports a negative time).
inline double median_ms(int runs, const std::function<double()>& once) {
  std::vector<double> samples;
  for (int i = 0; i < runs; ++i) {
    const double ms = once();
    if (ms < 0) return -1;
    samples.push_back(ms);
  }
  return median(std::move(samples));
}

}  // namespace brv::bench
