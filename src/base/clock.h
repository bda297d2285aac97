// The protocol clock: wall-clock microseconds since the Unix epoch. Not monotonic (it follows changes
// of the system time); expiries and time-outs use the steady clock instead.
#pragma once

#include <chrono>
#include <cstdint>

namespace brv {

uint64_t now_us();

// The conversion behind now_us, for any reading: whole microseconds, sub-microsecond parts cut off,
// and 0 for a reading before the epoch.
uint64_t unix_us_from(std::chrono::system_clock::time_point t);

}  // namespace brv
