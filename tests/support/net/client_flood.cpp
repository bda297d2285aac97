/*
 * Opens clients in a loop on one thread, keeping the newest in a queue, until the stop flag is
 * seen between two rounds.
 */
#include "net/client_flood.h"

#include <chrono>
#include <deque>
#include <memory>

#include "net/loopback_sockets.h"

namespace brv::testing {

ClientFlood::ClientFlood(Options options) : options_(std::move(options)), thread_([this] { run(); }) {}

double ClientFlood::stop() {
  if (thread_.joinable()) {
    stop_.store(true);
    thread_.join();
  }
  // Written by the flood's thread before it ends, so it is read only after the join; a second call
  // returns the same rate.
  return rate_;
}

void ClientFlood::run() {
  using Clock = std::chrono::steady_clock;
  std::deque<std::unique_ptr<RawClient>> held;
  const auto start = Clock::now();
  size_t made = 0;
  while (!stop_.load()) {
    if (options_.per_second > 0) {
      // Paced from the start, not from the last client, so delays do not add up: at 50 a second,
      // client 10 is due at 0.2 s.
      std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                std::chrono::duration<double>(made / options_.per_second)));
    }
    held.push_back(std::make_unique<RawClient>(options_.port));
    held.back()->send(options_.line);
    if (options_.per_second == 0) held.back()->read_line();
    if (held.size() > options_.held) held.pop_front();
    made_.store(++made);
    if (options_.after_each) options_.after_each();
  }
  rate_ = static_cast<double>(made) / std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace brv::testing
