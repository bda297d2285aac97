/*
 * Turns system clock readings into unsigned microseconds since the epoch; now_us passes the
 * current reading through unix_us_from.
 */
#include "base/clock.h"

namespace brv {

uint64_t unix_us_from(std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  // A negative count would wrap to a huge value in the unsigned cast below.
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(since).count());
}

uint64_t now_us() { return unix_us_from(std::chrono::system_clock::now()); }

}  // namespace brv
