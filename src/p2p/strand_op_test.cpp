#include "p2p/strand_op.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

namespace brv::p2p {
namespace {

// An operation that finishes at once with `v`, as a read of buffered data or a write with room does.
asio::awaitable<int> immediate(Strand strand, int v) {
  auto start = [v](CompletionPtr<Result<int>> c) { c->finish(v); };
  Result<int> r = co_await run_on_strand<Result<int>>(strand, std::move(start));
  co_return r.ok() ? *r : -1;
}

struct StrandOpTest : ::testing::Test {
  asio::io_context io;
  Strand endpoint = asio::make_strand(asio::any_io_executor(io.get_executor()));
};

TEST_F(StrandOpTest, OperationsThatFinishAtOnceResumeTheirCallerWithoutTheQueue) {
  constexpr int kOps = 2000;
  long sum = 0;
  bool done = false;
  auto loop = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < kOps; ++i) sum += co_await immediate(endpoint, i);
  };
  asio::co_spawn(io, loop(), [&](std::exception_ptr e) {
    EXPECT_FALSE(e);
    done = true;
  });
  // Every handler the runtime's queue runs is counted; a trip per operation would be kOps of them.
  size_t handlers = 0;
  while (!done && io.poll_one()) ++handlers;
  ASSERT_TRUE(done);
  EXPECT_EQ(sum, static_cast<long>(kOps) * (kOps - 1) / 2);
  // The nesting bound sends one resumption in several through the queue, so the stack stays flat
  // however long the loop runs.
  EXPECT_LT(handlers, static_cast<size_t>(kOps / 4));
  EXPECT_GT(handlers, 1u);
}

TEST_F(StrandOpTest, ACallerOnItsOwnStrandResumesOnIt) {
  Strand caller = asio::make_strand(asio::any_io_executor(io.get_executor()));
  int on_own_strand = 0;
  bool done = false;
  auto loop = [&]() -> asio::awaitable<void> {
    for (int i = 0; i < 50; ++i) {
      co_await immediate(endpoint, i);
      if (caller.running_in_this_thread()) ++on_own_strand;
    }
  };
  asio::co_spawn(caller, loop(), [&](std::exception_ptr) { done = true; });
  io.run();
  ASSERT_TRUE(done);
  EXPECT_EQ(on_own_strand, 50);
}

TEST_F(StrandOpTest, ACompletionFinishedLaterFromTheStrandStillResumesTheCaller) {
  CompletionPtr<Result<int>> pending;
  std::optional<int> got;
  auto wait = [&]() -> asio::awaitable<void> {
    auto start = [&](CompletionPtr<Result<int>> c) { pending = std::move(c); };
    Result<int> r = co_await run_on_strand<Result<int>>(endpoint, std::move(start));
    if (r.ok()) got = *r;
  };
  asio::co_spawn(io, wait(), asio::detached);
  io.poll();
  ASSERT_TRUE(pending);
  EXPECT_FALSE(got);
  // From posted strand work outside any batch, as a timer or a cancellation finishes operations.
  asio::post(endpoint, [&] { std::exchange(pending, nullptr)->finish(7); });
  io.poll();
  EXPECT_EQ(got, 7);
}

}  // namespace
}  // namespace brv::p2p
