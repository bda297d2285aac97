// The clocks, with_timeout and race.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/clock.h"
#include "runtime/queue.h"
#include "runtime/runtime.h"
#include "runtime/shutdown.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class TimeTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 2}};
  ManualClock clock_;
};

TEST_F(TimeTest, ManualClockWakesSleepersOnlyAtTheirDeadline) {
  const auto start = clock_.now();
  // Setting an earlier time is ignored, so the deadlines below still count from start.
  clock_.set(start - seconds(5));
  EXPECT_EQ(clock_.now(), start) << "the clock never goes back";

  auto sleep = [](const ManualClock* c, Clock::duration d, std::atomic<int>* woke) -> asio::awaitable<void> {
    co_await c->sleep_for(d);
    ++*woke;
  };
  std::atomic<int> woke{0};
  rt_.spawn(sleep(&clock_, seconds(2), &woke));
  rt_.spawn(sleep(&clock_, seconds(5), &woke));
  // Both sleeps must be registered before time moves: a sleep that began after the advance would
  // count its deadline from the later time.
  ASSERT_TRUE(clock_.wait_for_sleepers(2));
  // At 1999 ms the 2 s sleeper is still 1 ms short; the next advance lands exactly on its
  // deadline, which is enough to wake it.
  clock_.advance(milliseconds(1999));
  EXPECT_EQ(clock_.sleepers(), 2u);
  clock_.advance(milliseconds(1));
  // The first sleeper leaves; the second stays until its own deadline.
  while (woke.load() != 1) std::this_thread::yield();
  EXPECT_EQ(clock_.sleepers(), 1u);
  clock_.set(start + seconds(5));
  while (woke.load() != 2) std::this_thread::yield();
  EXPECT_EQ(clock_.sleepers(), 0u);
  EXPECT_EQ(clock_.now() - start, seconds(5));

  // A deadline already passed does not sleep at all, on either clock.
  rt_.block_on(clock_.sleep_until(start));
  rt_.block_on(SteadyClock::instance().sleep_for(Clock::duration::zero()));
}

asio::awaitable<int> answer(int v) { co_return v; }
asio::awaitable<Result<int>> failing() { co_return Error("refused", ErrorKind::kRefused); }
asio::awaitable<void> nothing() { co_return; }
// The unreachable co_return makes this a coroutine, so the exception is raised when it is awaited,
// not when it is called.
asio::awaitable<int> throwing() {
  throw std::runtime_error("broken");
  co_return 0;
}

TEST_F(TimeTest, WithTimeoutPassesThroughWhatFinishesInTime) {
  EXPECT_EQ(rt_.block_on(with_timeout(answer(3), seconds(1), clock_)).value(), 3);
  // An operation that already yields Result<int> is not wrapped again, so its own error arrives
  // directly in r.
  Result<int> r = rt_.block_on(with_timeout(failing(), seconds(1), clock_));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kRefused)) << "the operation's own error, not a time-out";
  EXPECT_TRUE(rt_.block_on(with_timeout(nothing(), seconds(1), clock_)).ok());
  EXPECT_THROW(rt_.block_on(with_timeout(throwing(), seconds(1), clock_)), std::runtime_error);
  // The real clock, with an operation that is already done: nothing sleeps.
  EXPECT_EQ(rt_.block_on(with_timeout(answer(4), seconds(30))).value(), 4);
  EXPECT_EQ(clock_.sleepers(), 0u) << "the losing sleeps were cancelled and unregistered";
}

TEST_F(TimeTest, WithTimeoutReportsTimeoutAndCancelsTheOperation) {
  ShutdownTrigger never(rt_.executor());
  // block_on occupies the test thread, so another thread has to move time. It first waits for the
  // sleep to register; advancing earlier would push the deadline to 120 s and the test would hang.
  std::thread advancer([&] {
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(seconds(60));
  });
  Status s = rt_.block_on(with_timeout(never.wait(), seconds(60), clock_));
  advancer.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrorKind::kTimeout));
  EXPECT_EQ(s.error().message(), "timed out");
}

TEST_F(TimeTest, RaceReturnsTheFirstAndCancelsTheOther) {
  auto [tx, rx] = UnboundedQueue<std::string>::create(rt_.executor());
  // The queue is still empty, so recv() cannot finish and answer(9) wins as index 0.
  auto first = rt_.block_on(race(answer(9), rx.recv()));
  ASSERT_EQ(first.index(), 0u);
  EXPECT_EQ(std::get<0>(first), 9);
  tx.send("kept");  // the cancelled recv took nothing
  // Nobody advances the clock here, so the sleep cannot finish and the queued item wins as index
  // 1.
  auto second = rt_.block_on(race(clock_.sleep_for(seconds(1)), rx.recv()));
  ASSERT_EQ(second.index(), 1u);
  EXPECT_EQ(std::get<1>(second), "kept");
  EXPECT_EQ(clock_.sleepers(), 0u);
}

// The shape of a session loop: messages and a shutdown raced against a periodic tick, while items and
// ticks arrive from other threads. Every item must come out exactly once and in order.
TEST_F(TimeTest, RacingReceivesAgainstTicksLosesNoItem) {
  constexpr int kItems = 3000;
  auto [tx, rx] = UnboundedQueue<int>::create(rt_.executor());
  ShutdownTrigger never(rt_.executor());
  std::atomic<bool> done{false};
  // Moving the sender into the thread leaves none behind in the test, so the queue can end once
  // the producer is finished.
  std::thread producer([sender = std::move(tx)] {
    for (int i = 0; i < kItems; ++i) sender.send(i);
  });  // the queue ends when the producer's sender goes
  // Each advance is as long as the loop's sleep, so ticks keep cancelling receives while items
  // arrive.
  std::thread ticker([&] {
    while (!done) {
      clock_.advance(milliseconds(1));
      std::this_thread::yield();
    }
  });
  // Captures nothing: pointers and the trigger copy are parameters, which the coroutine frame
  // keeps across suspensions.
  auto loop = [](UnboundedQueue<int>::Receiver* q, ShutdownTrigger stop,
                 const ManualClock* clock) -> asio::awaitable<std::vector<int>> {
    std::vector<int> got;
    for (;;) {
      // The receive goes first here, and this race goes first in the outer one. Both races prefer
      // their first side when both have finished, so an item that arrives together with a tick is
      // returned rather than dropped.
      auto inputs = race(q->recv(), stop.wait());
      auto tick = clock->sleep_for(milliseconds(1));
      auto event = co_await race(std::move(inputs), std::move(tick));
      // The tick cancelled the pending receive without taking an item, so the next round simply
      // starts a new one.
      if (event.index() == 1) continue;  // a tick
      auto& input = std::get<0>(event);
      if (input.index() == 1) break;
      auto& item = std::get<0>(input);
      // An empty item means the queue has ended, which is the normal way out since the trigger
      // never fires.
      if (!item) break;
      got.push_back(*item);
    }
    co_return got;
  };
  std::vector<int> got = rt_.block_on(loop(&rx, never, &clock_));
  // Must precede the join, because the ticker loops until it sees this flag.
  done = true;
  producer.join();
  ticker.join();
  // The right size plus got[i] == i at each index rules out lost, repeated and reordered items
  // together.
  ASSERT_EQ(got.size(), size_t{kItems});
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace brv
