/*
 * Backs the ThreadClock interface with the standard steady clock and a real sleep of the calling
 * thread.
 */
#include "runtime/thread_clock.h"

#include <thread>

namespace brv {
namespace {

class RealThreadClock final : public ThreadClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) const override { std::this_thread::sleep_for(d); }
};

}  // namespace

const ThreadClock& ThreadClock::real() {
  // Initialised once, even when threads race here.
  static const RealThreadClock clock;
  return clock;
}

}  // namespace brv
