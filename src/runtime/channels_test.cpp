// UnboundedQueue, Oneshot and LatestCell: ordering, every way of closing, concurrent producers and
// closes racing receives. Each waits through the real runtime; time-outs use a ManualClock.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/clock.h"
#include "runtime/latest_cell.h"
#include "runtime/oneshot.h"
#include "runtime/queue.h"
#include "runtime/runtime.h"

namespace brv {
namespace {

using std::chrono::seconds;

// Each test gets its own fixture object, and so its own runtime. A test body's locals are
// destroyed before rt_, so the channel ends it holds are gone before the runtime is.
class ChannelsTest : public ::testing::Test {
 protected:
  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 2}};
};

// Reads until the end and returns everything received.
template <class T>
asio::awaitable<std::vector<T>> drain(typename UnboundedQueue<T>::Receiver& rx) {
  // The receiver is held by reference across every suspension, so it must outlive this coroutine;
  // the tests keep it as a local while block_on runs. An empty optional from recv() marks the end.
  std::vector<T> out;
  while (auto item = co_await rx.recv()) out.push_back(std::move(*item));
  co_return out;
}

TEST_F(ChannelsTest, QueueDeliversInOrderThenEndsOnEveryKindOfClose) {
  enum class Close { kSenderClose, kLastSenderDropped, kReceiverClose };
  for (Close how : {Close::kSenderClose, Close::kLastSenderDropped, Close::kReceiverClose}) {
    SCOPED_TRACE(static_cast<int>(how));
    auto [tx, rx] = UnboundedQueue<std::string>::create(rt_.executor());
    // A second sender held in an optional can be dropped at a chosen moment while tx stays alive.
    std::optional<UnboundedQueue<std::string>::Sender> copy(tx);
    EXPECT_TRUE(tx.send("a"));
    EXPECT_TRUE(copy->send("b"));
    switch (how) {
      case Close::kSenderClose: copy->close(); break;
      case Close::kLastSenderDropped: {
        // Two senders exist here: the reset leaves one, the move below still leaves one, and
        // leaving this case destroys `moved`, which brings the count to zero and closes the queue.
        copy.reset();
        EXPECT_FALSE(tx.is_closed()) << "one sender is still alive";
        auto moved = std::move(tx);  // moving keeps the count; dropping the last closes
        EXPECT_FALSE(moved.is_closed());
        break;
      }
      case Close::kReceiverClose: rx.close(); break;
    }
    // In the dropped-sender case tx has been moved from, so this also expects a moved-from sender
    // to refuse the item.
    EXPECT_FALSE(tx.send("late")) << "a closed queue refuses items";
    // "a" and "b" were accepted before the close, so they must come out before the end, even when
    // the receiver did the closing.
    EXPECT_EQ(rt_.block_on(drain<std::string>(rx)), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(rx.is_closed());
  }
}

TEST_F(ChannelsTest, QueueDroppedReceiverRefusesSends) {
  auto [tx, rx] = UnboundedQueue<int>::create(rt_.executor());
  { auto gone = std::move(rx); }
  // The receiver died in the block above without an explicit close(), so its destruction alone
  // must make this send fail.
  EXPECT_FALSE(tx.send(1));
  EXPECT_TRUE(tx.is_closed());
}

TEST_F(ChannelsTest, QueueConcurrentProducersLoseNothingAndKeepEachOrder) {
  constexpr int kThreads = 4, kTasks = 4, kPerProducer = 5000;
  auto [tx, rx] = UnboundedQueue<std::pair<int, int>>::create(rt_.executor());
  std::vector<std::thread> threads;
  for (int p = 0; p < kThreads; ++p) {
    // Each thread owns a copy of the sender, which keeps the queue open until that thread has
    // finished.
    threads.emplace_back([p, sender = tx] {
      for (int i = 0; i < kPerProducer; ++i) ASSERT_TRUE(sender.send({p, i}));
    });
  }
  for (int p = kThreads; p < kThreads + kTasks; ++p) {
    // The id and sender are parameters, not captures: parameters are copied into the coroutine
    // frame, while captures would die with the lambda object at the end of the loop pass, possibly
    // before the task runs.
    auto produce = [](int id, UnboundedQueue<std::pair<int, int>>::Sender sender) -> asio::awaitable<void> {
      for (int i = 0; i < kPerProducer; ++i) sender.send({id, i});
      co_return;
    };
    rt_.spawn(produce(p, tx));
  }
  { auto last_here = std::move(tx); }  // the queue ends when every producer is done
  // Draining ends only after each thread and task has released its sender, so it needs no item
  // count. A leaked sender would leave this waiting.
  auto got = rt_.block_on(drain<std::pair<int, int>>(rx));
  for (auto& t : threads) t.join();
  // Eight producers with 5000 items each give 40000.
  ASSERT_EQ(got.size(), size_t{(kThreads + kTasks) * kPerProducer});
  std::vector<int> next(kThreads + kTasks, 0);
  // Producers may interleave freely, so only the order within each one is checked. After {2, 0}
  // arrives next[2] is 1, so the following item from producer 2 must be {2, 1}; a gap, repeat or
  // swap fails.
  for (auto [p, i] : got) ASSERT_EQ(i, next[p]++) << "producer " << p << " out of order";
}

TEST_F(ChannelsTest, QueueCloseRacingReceiveNeverHangsOrLosesAcceptedItems) {
  // Many short rounds let the close land before, between and after the sends.
  for (int round = 0; round < 200; ++round) {
    auto [tx, rx] = UnboundedQueue<int>::create(rt_.executor());
    std::atomic<int> accepted{0};
    std::thread producer([&accepted, sender = std::move(tx)] {
      for (int i = 0; i < 20; ++i) {
        if (sender.send(i)) accepted.fetch_add(1);
      }
    });
    std::thread closer([&rx] { rx.close(); });
    auto got = rt_.block_on(drain<int>(rx));
    // Both joins must precede the comparison: an item can be received before its producer has run
    // fetch_add, and the closer still refers to rx.
    producer.join();
    closer.join();
    ASSERT_EQ(static_cast<int>(got.size()), accepted.load());
  }
}

TEST_F(ChannelsTest, QueueReceiveCancelledByTimeoutTakesNothing) {
  ManualClock clock;
  auto [tx, rx] = UnboundedQueue<int>::create(rt_.executor());
  std::thread advancer([&] {
    // Advancing before the sleeper exists would let its deadline be computed from the already
    // moved clock, and nothing would advance it a second time.
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(seconds(1));
  });
  auto first = rt_.block_on(with_timeout(rx.recv(), seconds(1), clock));
  advancer.join();
  ASSERT_FALSE(first.ok());
  EXPECT_TRUE(first.error().is(ErrorKind::kTimeout));
  // The cancelled receive must not claim this later item: 7 has to reach the next recv(), and the
  // try_recv() after it shows that it was delivered just once.
  tx.send(7);
  EXPECT_EQ(rt_.block_on(rx.recv()), 7);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
}

// The three outcomes of a one-shot wait.
TEST_F(ChannelsTest, OneshotValueDroppedSenderAndTimeoutAreDistinct) {
  enum class Act { kSend, kDrop, kTimeOut, kSendThenTimeOut };
  struct Case {
    Act act;
    std::optional<ErrorKind> error;  // nullopt: the value 42 arrives
  };
  for (const Case& c : {Case{Act::kSend, std::nullopt}, Case{Act::kDrop, ErrorKind::kClosed},
                        Case{Act::kTimeOut, ErrorKind::kTimeout},
                        Case{Act::kSendThenTimeOut, std::nullopt}}) {
    SCOPED_TRACE(static_cast<int>(c.act));
    ManualClock clock;
    auto [tx, rx] = oneshot<int>(rt_.executor());
    // Holding the sender in an optional lets the drop case destroy it from the other thread. In
    // the time-out case it stays alive, so the wait cannot end as kClosed instead.
    std::optional<Oneshot<int>::Sender> sender(std::move(tx));  // alive until the wait is over
    std::thread other([&] {
      ASSERT_TRUE(clock.wait_for_sleepers(1));  // the receiver is waiting
      switch (c.act) {
        case Act::kSend: EXPECT_TRUE(sender->send(42)); break;
        case Act::kDrop: sender.reset(); break;
        case Act::kTimeOut: clock.advance(seconds(60)); break;
        case Act::kSendThenTimeOut:  // a reply that made it in time is never lost to the deadline
          EXPECT_TRUE(sender->send(42));
          clock.advance(seconds(60));
          break;
      }
    });
    Result<int> r = rt_.block_on(rx.recv_for(seconds(60), clock));
    // The thread uses the clock and sender by reference, so it must finish before either leaves
    // scope.
    other.join();
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_TRUE(r.error().is(*c.error)) << r.error().joined();
    } else {
      ASSERT_TRUE(r.ok()) << r.error().joined();
      EXPECT_EQ(*r, 42);
    }
  }
}

TEST_F(ChannelsTest, OneshotEdges) {
  auto [tx, rx] = oneshot<std::string>(rt_.executor());
  EXPECT_EQ(rx.try_recv(), std::nullopt) << "pending";
  EXPECT_TRUE(tx.send("once"));
  // The first value has not been received yet, and the refused second send must not replace it, as
  // the next receive confirms.
  EXPECT_FALSE(tx.send("twice")) << "a sender is spent after one send";
  EXPECT_EQ(rt_.block_on(rx.recv()).value(), "once");
  // The value is already taken, so another wait must fail with kClosed instead of hanging.
  auto again = rt_.block_on(rx.recv());
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(again.error().is(ErrorKind::kClosed));

  auto [tx2, rx2] = oneshot<std::string>(rt_.executor());
  EXPECT_FALSE(tx2.is_receiver_gone());
  { auto gone = std::move(rx2); }
  // The receiver was destroyed in the block above, and the sender can see that without sending.
  EXPECT_TRUE(tx2.is_receiver_gone());
  EXPECT_FALSE(tx2.send("nobody listens"));
}

TEST_F(ChannelsTest, OneshotSendOrDropRacingTheWaitGivesTheMatchingOutcome) {
  for (int round = 0; round < 300; ++round) {
    auto [tx, rx] = oneshot<int>(rt_.executor());
    // Even rounds send their own number and odd rounds drop the sender, 150 of each, so a value
    // can be matched to its round.
    const bool send = round % 2 == 0;
    std::thread other([send, round, sender = std::move(tx)]() mutable {
      if (send) {
        // The captured sender is destroyed soon after this send, so the stored value must take
        // precedence over the drop that follows it.
        sender.send(round);
      } else {
        auto gone = std::move(sender);
      }
    });
    Result<int> r = rt_.block_on(rx.recv());
    other.join();
    if (send) {
      ASSERT_TRUE(r.ok());
      ASSERT_EQ(*r, round);
    } else {
      ASSERT_FALSE(r.ok());
      ASSERT_TRUE(r.error().is(ErrorKind::kClosed));
    }
  }
}

// A non-default-constructible payload travels through every wait.
TEST_F(ChannelsTest, OneshotCarriesResults) {
  auto [tx, rx] = oneshot<Result<std::string>>(rt_.executor());
  tx.send(Result<std::string>(Error("refused", ErrorKind::kRefused)));
  auto r = rt_.block_on(rx.recv_for(seconds(1)));
  // The outer Result tells how the wait went and the inner one is the payload, so a delivered
  // error is a successful wait: r is ok while *r holds "refused".
  ASSERT_TRUE(r.ok());
  ASSERT_FALSE(r->ok());
  EXPECT_EQ(r->error().message(), "refused");
}

TEST_F(ChannelsTest, LatestCellNewerValueReplacesUnsentOne) {
  auto cell = LatestCell<int>::create(rt_.executor());
  EXPECT_EQ(cell->take(), std::nullopt);
  EXPECT_TRUE(cell->set(1));
  EXPECT_TRUE(cell->set(2));
  EXPECT_EQ(rt_.block_on(cell->next()), 2);
  EXPECT_EQ(cell->take(), std::nullopt) << "taken values are gone";
  EXPECT_TRUE(cell->set(3));
  cell->close();
  // The refused 4 must leave the stored 3 in place for the next() below.
  EXPECT_FALSE(cell->set(4));
  EXPECT_EQ(rt_.block_on(cell->next()), 3) << "a value stored before close is still delivered";
  EXPECT_EQ(rt_.block_on(cell->next()), std::nullopt);
}

TEST_F(ChannelsTest, LatestCellProducerThreadAgainstWaitingConsumer) {
  constexpr int kValues = 20000;
  auto cell = LatestCell<int>::create(rt_.executor());
  std::thread producer([cell] {
    // Values are set without waiting for the consumer, so many may be replaced before they are
    // taken.
    for (int i = 0; i < kValues; ++i) cell->set(i);
    cell->close();
  });
  // The cell is passed as a parameter so that the coroutine frame holds its own shared_ptr.
  auto consume = [](std::shared_ptr<LatestCell<int>> c) -> asio::awaitable<std::vector<int>> {
    std::vector<int> seen;
    while (auto v = co_await c->next()) seen.push_back(*v);
    co_return seen;
  };
  std::vector<int> seen = rt_.block_on(consume(cell));
  producer.join();
  // The last value is set before close(), so at least that one must arrive however slow the
  // consumer is.
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), kValues - 1) << "the newest value is never lost";
  // Gaps are allowed, such as 5 followed by 9, but a repeated or older value is not.
  for (size_t i = 1; i < seen.size(); ++i) ASSERT_LT(seen[i - 1], seen[i]);
}

TEST_F(ChannelsTest, LatestCellCloseWakesWaitingConsumer) {
  for (int round = 0; round < 100; ++round) {
    auto cell = LatestCell<int>::create(rt_.executor());
    std::thread closer([cell] { cell->close(); });
    // No value is ever set, so only the close can end this wait; a lost wake-up would show as a
    // hang.
    EXPECT_EQ(rt_.block_on(cell->next()), std::nullopt);
    closer.join();
  }
}

}  // namespace
}  // namespace brv
