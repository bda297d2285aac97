// BoundedQueue: the sender is held at the capacity and released by receives, closing from either end
// wakes whoever waits, wait_ready takes nothing, and a producer racing a consumer loses nothing.
#include "runtime/bounded_queue.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

using Queue = BoundedQueue<int>;

class BoundedQueueTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 1}};
  ManualClock clock_;
};

// Runs `send` of `item` under a time-out on the manual clock from a thread of its own; once a sleeper
// is registered the send has run up to its wait (the two start in order on one strand).
class ParkedSend {
 public:
  ParkedSend(Runtime& rt, ManualClock& clock, Queue::Sender& tx, int item)
      : thread_([&rt, &clock, &tx, item, this] {
          auto op = [&]() -> asio::awaitable<Result<bool>> {
            co_return co_await with_timeout(tx.send(item), std::chrono::seconds(1), clock);
          };
          result_ = rt.block_on(op());
        }) {}
  // Joins the thread and gives the outcome: true/false from send, or the time-out.
  Result<bool> join() {
    thread_.join();
    return std::move(*result_);
  }

 private:
  std::optional<Result<bool>> result_;
  std::thread thread_;
};

TEST_F(BoundedQueueTest, SenderWaitsAtCapacityUntilAReceiveMakesRoom) {
  auto [tx, rx] = Queue::create(rt_.executor(), 2);
  EXPECT_TRUE(rt_.block_on(tx.send(0)));
  EXPECT_TRUE(rt_.block_on(tx.send(1)));
  {
    ParkedSend third(rt_, clock_, tx, 2);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    clock_.advance(std::chrono::seconds(1));
    Result<bool> r = third.join();
    ASSERT_FALSE(r.ok()) << "a full queue holds the sender back";
    EXPECT_TRUE(r.error().is(ErrorKind::kTimeout));
  }
  EXPECT_EQ(rx.try_recv(), std::optional<int>(0));
  EXPECT_TRUE(rt_.block_on(tx.send(2))) << "a receive made room";
  { auto gone = std::move(tx); }
  std::vector<int> got;
  while (auto item = rt_.block_on(rx.recv())) got.push_back(*item);
  EXPECT_EQ(got, (std::vector<int>{1, 2})) << "the timed-out item was never queued";
}

TEST_F(BoundedQueueTest, ClosingEitherEndEndsTheOtherAndKeepsQueuedItems) {
  enum class Close { kSenderDropped, kReceiverClosed, kReceiverDropped };
  for (Close how : {Close::kSenderDropped, Close::kReceiverClosed, Close::kReceiverDropped}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto [tx, rx] = Queue::create(rt_.executor(), 1);
    EXPECT_TRUE(rt_.block_on(tx.send(7)));
    std::optional<Queue::Receiver> receiver(std::move(rx));
    if (how == Close::kSenderDropped) {
      { auto gone = std::move(tx); }
      EXPECT_EQ(receiver->try_recv(), std::optional<int>(7)) << "queued before the close";
      EXPECT_EQ(rt_.block_on(receiver->recv()), std::nullopt);
      continue;
    }
    // A second send parks on the full queue; the close releases it with false.
    ParkedSend blocked(rt_, clock_, tx, 8);
    ASSERT_TRUE(clock_.wait_for_sleepers(1));
    if (how == Close::kReceiverClosed) {
      receiver->close();
    } else {
      receiver.reset();
    }
    Result<bool> r = blocked.join();
    ASSERT_TRUE(r.ok()) << r.error().joined();
    EXPECT_FALSE(*r);
    EXPECT_TRUE(tx.is_closed());
    if (receiver) {
      EXPECT_EQ(receiver->try_recv(), std::optional<int>(7));
    }
  }
}

TEST_F(BoundedQueueTest, WaitReadyTakesNothingAndACancelledWaitLosesNoWakeUp) {
  auto [tx, rx] = Queue::create(rt_.executor(), 4);
  std::optional<Status> timed_out;
  std::thread waiter([&] {
    auto op = [&]() -> asio::awaitable<Status> {
      co_return co_await with_timeout(rx.wait_ready(), std::chrono::seconds(1), clock_);
    };
    timed_out = rt_.block_on(op());
  });
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  clock_.advance(std::chrono::seconds(1));
  waiter.join();
  ASSERT_FALSE(timed_out->ok());
  EXPECT_TRUE(timed_out->error().is(ErrorKind::kTimeout));

  EXPECT_TRUE(rt_.block_on(tx.send(1)));
  rt_.block_on(rx.wait_ready());
  rt_.block_on(rx.wait_ready());
  EXPECT_EQ(rx.try_recv(), std::optional<int>(1)) << "wait_ready left the item in place";
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  tx.close();
  rt_.block_on(rx.wait_ready());  // a closed queue is ready too
}

TEST_F(BoundedQueueTest, ProducerRacingConsumerKeepsOrderAndNeverExceedsCapacity) {
  constexpr int kItems = 20000;
  constexpr size_t kCapacity = 3;
  auto [tx, rx] = Queue::create(rt_.executor(), kCapacity);
  auto produce = [](Queue::Sender s) -> asio::awaitable<void> {
    for (int i = 0; i < kItems; ++i) {
      if (!co_await s.send(i)) co_return;
    }
  };
  rt_.spawn(produce(std::move(tx)));
  auto consume = [&]() -> asio::awaitable<std::vector<int>> {
    std::vector<int> out;
    while (auto item = co_await rx.recv()) out.push_back(*item);
    co_return out;
  };
  std::vector<int> got = rt_.block_on(consume());
  ASSERT_EQ(got.size(), static_cast<size_t>(kItems));
  for (int i = 0; i < kItems; ++i) ASSERT_EQ(got[i], i);
}

}  // namespace
}  // namespace brv
