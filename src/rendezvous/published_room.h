// A room created on the short-code service, as the program keeps it until it deletes the room or the
// room expires. Plain value: moved or copied, never shared.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/clock.h"

namespace brv {

using MonotonicTime = Clock::time_point;

struct PublishedRoom {
  std::string code;          // the room code as the service gave it; used in the delete path
  std::string formatted;     // the code as people read it, displayed as given (escape before printing)
  std::string delete_token;  // may be empty: such a room is never deleted, only left to expire
  std::string base_url;      // the service base the room was created at, without trailing slashes
  MonotonicTime expires_at;

  bool operator==(const PublishedRoom&) const = default;
};

// `now` plus `expires_in_s` seconds; an instant past the clock's range saturates at its largest value.
MonotonicTime room_expiry(MonotonicTime now, uint64_t expires_in_s);

// True once the clock is at or after the room's expiry. Any thread.
bool short_code_is_expired(const PublishedRoom& room, const Clock& clock = SteadyClock::instance());

// Whole seconds left until the room's expiry, rounded down; 0 once it has passed. Any thread.
uint64_t short_code_time_left(const PublishedRoom& room, const Clock& clock = SteadyClock::instance());

}  // namespace brv
