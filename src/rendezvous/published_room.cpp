/*
 * Turns a lifetime in seconds into an instant on the monotonic clock, then tests and measures that
 * instant against a clock passed in by the caller. An expiry saturated at the clock's maximum
 * works with both queries, and both treat the instant itself as already expired.
 */
#include "rendezvous/published_room.h"

#include <chrono>
#include <limits>

namespace brv {
namespace {

using Ticks = Clock::duration::rep;
constexpr __int128 kTicksPerSecond = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)).count();

}  // namespace

MonotonicTime room_expiry(MonotonicTime now, uint64_t expires_in_s) {
  // 128-bit arithmetic: the service's value is untrusted and may not fit the clock's range.
  const __int128 target =
      static_cast<__int128>(now.time_since_epoch().count()) + static_cast<__int128>(expires_in_s) * kTicksPerSecond;
  if (target > std::numeric_limits<Ticks>::max()) return MonotonicTime::max();
  return MonotonicTime(Clock::duration(static_cast<Ticks>(target)));
}

bool short_code_is_expired(const PublishedRoom& room, const Clock& clock) {
  return clock.now() >= room.expires_at;
}

uint64_t short_code_time_left(const PublishedRoom& room, const Clock& clock) {
  const MonotonicTime now = clock.now();
  if (now >= room.expires_at) return 0;
  // Subtracted in 128 bits, since a saturated expiry minus a negative clock reading would overflow
  // the tick type. The division drops the fraction, so 299.5 s left reads as 299.
  const __int128 left = static_cast<__int128>(room.expires_at.time_since_epoch().count()) -
                        static_cast<__int128>(now.time_since_epoch().count());
  return static_cast<uint64_t>(left / kTicksPerSecond);
}

}  // namespace brv
