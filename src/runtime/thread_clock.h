// The clock of a thread we run ourselves (the capture thread): monotonic time and blocking sleeps.
// Tests pass one whose sleeps only move time.
#pragma once

#include <chrono>

namespace brv {

class ThreadClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~ThreadClock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) const = 0;
  // std::chrono::steady_clock and std::this_thread::sleep_for; stateless, any thread.
  static const ThreadClock& real();
};

}  // namespace brv
