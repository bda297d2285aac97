// An injectable monotonic clock. Code with time-outs and expiries (approvals, the AI cursor's age,
// short-code rooms, waits) takes a `const Clock&` so tests drive time with a ManualClock and never sleep.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

namespace brv {

class Clock {
 public:
  using duration = std::chrono::steady_clock::duration;
  using time_point = std::chrono::steady_clock::time_point;

  virtual ~Clock() = default;

  // The current monotonic time. Any thread.
  virtual time_point now() const = 0;

  // Completes once now() >= deadline. Called from a coroutine on any executor; cancellable (the losing
  // side of with_timeout or race ends with an asio::system_error exception).
  virtual asio::awaitable<void> sleep_until(time_point deadline) const = 0;

  asio::awaitable<void> sleep_for(duration d) const;
};

// The real monotonic clock (std::chrono::steady_clock and asio's steady_timer).
class SteadyClock final : public Clock {
 public:
  // A stateless process-wide instance; any thread.
  static const SteadyClock& instance();

  time_point now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) const override;
};

// A clock that moves only when a test calls advance() or set(). Sleepers wake when it passes their
// deadline. Every member may be called from any thread.
class ManualClock final : public Clock {
 public:
  // Starts away from the clock's epoch so that code which assumes "time zero" shows up in tests.
  ManualClock();
  explicit ManualClock(time_point start);
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  time_point now() const override;
  asio::awaitable<void> sleep_until(time_point deadline) const override;

  void advance(duration d);
  // Moves the clock to `t`; a clock never goes backwards, so an earlier `t` is ignored.
  void set(time_point t);

  // How many coroutines are sleeping on this clock right now.
  size_t sleepers() const;
  // Blocks the calling (non-runtime) thread until at least `n` coroutines sleep on this clock, so a
  // test can advance past a deadline that has certainly been taken. Returns false after 30 s of real
  // time as a guard against a hung test.
  bool wait_for_sleepers(size_t n) const;

 private:
  struct Sleeper;
  struct Shared;

  // Shared with sleeping coroutines, whose frames may outlive the clock when a runtime is dropped.
  std::shared_ptr<Shared> shared_;
};

}  // namespace brv
