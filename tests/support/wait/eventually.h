// Waiting, bounded, for a condition that another thread or process makes true and that offers no event
// to await. The limit is a hang guard only: a test never depends on it passing.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace brv::testing {

// Polls `pred` every `poll` until it holds (true) or `limit` has passed (the last answer).
inline bool eventually(const std::function<bool()>& pred,
                       std::chrono::steady_clock::duration limit = std::chrono::seconds(20),
                       std::chrono::steady_clock::duration poll = std::chrono::milliseconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(poll);
  }
  return pred();
}

}  // namespace brv::testing
