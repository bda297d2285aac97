/*
 * Checks the queue's batching, counting and closing by running its writer on an io_context inside
 * the test thread. A recording channel takes the place of the stream and can hold a write open, so
 * a test can act while that write is in progress. io.poll() runs what is ready and returns once
 * the writer is parked, so the tests step through its states without sleeping.
 */
#include "p2p/relay/frame_queue.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

namespace brv::relay {
namespace {

// Records every write; with `gated`, each write waits until open_gate().
class RecordingChannel final : public StreamChannel {
 public:
  explicit RecordingChannel(const asio::any_io_executor& ex, bool gated) : gate_(ex), gated_(gated) {
    // A timer that never expires serves as the gate: only cancel() ends the wait.
    gate_.expires_at(asio::steady_timer::time_point::max());
  }
  asio::awaitable<Status> handshake() override { co_return ok_status(); }
  asio::awaitable<Result<size_t>> read_some(std::span<uint8_t>) override { co_return size_t{0}; }
  asio::awaitable<Status> write_all(ByteSpan data) override {
    writes.emplace_back(data.begin(), data.end());
    // as_tuple hands back the cancellation error as a value; without it open_gate() would make the
    // write throw.
    if (gated_) co_await gate_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    co_return ok_status();
  }
  void close() override {}
  void open_gate() {
    // Cleared first so that later writes do not wait on the gate again.
    gated_ = false;
    gate_.cancel();
  }

  std::vector<Bytes> writes;

 private:
  asio::steady_timer gate_;
  bool gated_;
};

Bytes frame(uint8_t fill, size_t n) { return Bytes(n, fill); }

Bytes joined(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct FrameQueueTest : ::testing::Test {
  asio::io_context io;
  asio::strand<asio::any_io_executor> strand = asio::make_strand(asio::any_io_executor(io.get_executor()));
  bool writer_done = false;

  void start_writer(FrameQueue& q, StreamChannel& ch, size_t batch_max) {
    // The writer keeps using `q` and `ch` by reference, so each test ends it before they go out of
    // scope.
    asio::co_spawn(strand, q.write_to(ch, batch_max), [this](std::exception_ptr) { writer_done = true; });
  }
};

TEST_F(FrameQueueTest, WritesQueuedFramesInOrderBatchedUpToTheLimit) {
  FrameQueue q(strand);
  RecordingChannel ch(strand, false);
  const Bytes a = frame(1, 10), b = frame(2, 20), c = frame(3, 50), d = frame(4, 5);
  q.push(a);
  q.push(b);
  q.push(c);
  EXPECT_EQ(q.frames(), 3u);
  EXPECT_EQ(q.bytes(), 80u);
  start_writer(q, ch, 40);
  io.poll();
  // a and b share a write; c would overflow it and goes alone, larger than the limit as it is.
  ASSERT_EQ(ch.writes.size(), 2u);
  EXPECT_EQ(ch.writes[0], joined({a, b}));
  EXPECT_EQ(ch.writes[1], c);
  EXPECT_EQ(q.frames(), 0u);
  EXPECT_EQ(q.bytes(), 0u);
  // A frame queued later wakes the parked writer.
  q.push(d);
  io.poll();
  ASSERT_EQ(ch.writes.size(), 3u);
  EXPECT_EQ(ch.writes[2], d);
  EXPECT_FALSE(writer_done);
  q.close();
  io.poll();
  EXPECT_TRUE(writer_done);
}

TEST_F(FrameQueueTest, CloseDropsWaitingFramesAndEndsTheWriterAfterItsWrite) {
  FrameQueue q(strand);
  RecordingChannel ch(strand, true);
  const Bytes a = frame(1, 10);
  q.push(a);
  start_writer(q, ch, 1024);
  io.poll();
  ASSERT_EQ(ch.writes.size(), 1u);  // a's write is in progress
  q.push(frame(2, 10));
  q.push(frame(3, 10));
  // Frame `a` is no longer counted: it left the counts when it joined the batch now being written.
  EXPECT_EQ(q.frames(), 2u);
  q.close();
  EXPECT_EQ(q.frames(), 0u);
  EXPECT_EQ(q.bytes(), 0u);
  q.push(frame(4, 10));  // ignored once closed
  EXPECT_EQ(q.frames(), 0u);
  ch.open_gate();
  io.poll();
  EXPECT_TRUE(writer_done);
  // Still one: neither the two dropped frames nor the late one reached the channel.
  EXPECT_EQ(ch.writes.size(), 1u);
}

}  // namespace
}  // namespace brv::relay
