/*
 * Puts coroutines to sleep either on a real asio timer or on a time that is moved by hand. For the
 * manual clock, a sleeper joins a mutex-guarded list, moving the time raises the wake signal of
 * those now due, and each woken coroutine checks the time again before it returns. List changes
 * also notify a condition variable, so a test thread can wait until coroutines are asleep before
 * it advances.
 */
#include "runtime/clock.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "runtime/waiter_list.h"

namespace brv {

asio::awaitable<void> Clock::sleep_for(duration d) const {
  // The body of an awaitable starts only when awaited, so the duration counts from then and not
  // from the call.
  co_await sleep_until(now() + d);
}

const SteadyClock& SteadyClock::instance() {
  static const SteadyClock clock;
  return clock;
}

Clock::time_point SteadyClock::now() const { return std::chrono::steady_clock::now(); }

asio::awaitable<void> SteadyClock::sleep_until(time_point deadline) const {
  asio::steady_timer timer(co_await asio::this_coro::executor, deadline);
  co_await timer.async_wait(asio::use_awaitable);
}

struct ManualClock::Sleeper {
  Sleeper(const asio::any_io_executor& ex, time_point d) : deadline(d), wake(ex) {}
  const time_point deadline;
  runtime_internal::WakeSignal wake;
};

struct ManualClock::Shared {
  explicit Shared(time_point start) : now(start) {}
  std::mutex mu;
  std::condition_variable sleepers_changed;
  time_point now;
  std::vector<std::shared_ptr<Sleeper>> sleepers;

  // Registers `s` unless its deadline has passed; returns whether it must sleep.
  bool add(const std::shared_ptr<Sleeper>& s) {
    {
      std::lock_guard lock(mu);
      // The deadline check and the registration share one lock with move(), so a concurrent move
      // either is seen here or finds the sleeper in the list; no wake-up falls between them.
      if (now >= s->deadline) return false;
      sleepers.push_back(s);
    }
    sleepers_changed.notify_all();
    return true;
  }

  void remove(const Sleeper* s) {
    {
      std::lock_guard lock(mu);
      std::erase_if(sleepers, [s](const auto& p) { return p.get() == s; });
    }
    sleepers_changed.notify_all();
  }

  bool due(const Sleeper& s) {
    std::lock_guard lock(mu);
    return now >= s.deadline;
  }

  // Moves the clock forward (never back) to target(now) and wakes the sleepers that are due.
  template <class Target>
  void move(Target target) {
    // These copies keep the sleepers alive after the lock is released, when their coroutines may
    // already be finishing and unregistering.
    std::vector<std::shared_ptr<Sleeper>> woken;
    {
      std::lock_guard lock(mu);
      // With now at 10, a target of 7 leaves it at 10; a negative advance is ignored the same way.
      now = std::max(now, target(now));
      for (const auto& s : sleepers) {
        if (s->deadline <= now) woken.push_back(s);
      }
    }
    for (const auto& s : woken) s->wake.raise();
  }
};

ManualClock::ManualClock() : ManualClock(time_point{} + std::chrono::hours(1000)) {}

ManualClock::ManualClock(time_point start) : shared_(std::make_shared<Shared>(start)) {}

Clock::time_point ManualClock::now() const {
  std::lock_guard lock(shared_->mu);
  return shared_->now;
}

asio::awaitable<void> ManualClock::sleep_until(time_point deadline) const {
  // The coroutine frame keeps its own reference, so it does not touch the clock object after
  // suspending.
  auto shared = shared_;
  auto sleeper = std::make_shared<Sleeper>(co_await asio::this_coro::executor, deadline);
  if (!shared->add(sleeper)) co_return;
  // Removes the sleeper however the sleep ends: deadline, cancellation or a dropped runtime.
  struct Unregister {
    std::shared_ptr<Shared> shared;
    const Sleeper* sleeper;
    ~Unregister() { shared->remove(sleeper); }
  };
  const Unregister unregister{shared, sleeper.get()};
  // A wake-up is only a hint; the time decides whether the sleep is over.
  while (!shared->due(*sleeper)) {
    co_await sleeper->wake.wait();
  }
}

void ManualClock::advance(duration d) {
  shared_->move([d](time_point now) { return now + d; });
}

void ManualClock::set(time_point t) {
  shared_->move([t](time_point) { return t; });
}

size_t ManualClock::sleepers() const {
  std::lock_guard lock(shared_->mu);
  return shared_->sleepers.size();
}

bool ManualClock::wait_for_sleepers(size_t n) const {
  std::unique_lock lock(shared_->mu);
  return shared_->sleepers_changed.wait_for(lock, std::chrono::seconds(30),
                                            [&] { return shared_->sleepers.size() >= n; });
}

}  // namespace brv
