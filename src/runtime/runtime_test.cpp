// Runtime: workers, spawn, block_on from outside threads, run_blocking on the blocking pool, the
// shutdown trigger, and dropping a runtime with tasks still pending.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "runtime/abortable_task.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "runtime/run_here.h"
#include "runtime/runtime.h"
#include "runtime/shutdown.h"
#include "runtime/signals.h"
#include "runtime/timeout.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using std::chrono::seconds;

RuntimeOptions small() { return RuntimeOptions{.workers = 4, .blocking_threads = 2}; }

TEST(RuntimeTest, DefaultsToOneWorkerPerLogicalCpu) {
  Runtime rt;
  EXPECT_EQ(rt.worker_count(), std::max(1u, std::thread::hardware_concurrency()));
  EXPECT_FALSE(rt.on_worker_thread());
  auto probe = [](Runtime* r) -> asio::awaitable<bool> { co_return r->on_worker_thread(); };
  EXPECT_TRUE(rt.block_on(probe(&rt)));
}

size_t threads_of_this_process() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The workers start with the runtime; the blocking pool's threads only once it is first asked for, so
// that commands which never block do not start them. Counted in a child process, where no thread of
// an earlier test can come or go meanwhile.
TEST(RuntimeDeathTest, BlockingPoolStartsOnFirstUse) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread sanitizer starts threads of its own in the child";
#endif
  auto count = [] {
    const size_t before = threads_of_this_process();
    Runtime rt(RuntimeOptions{.workers = 2, .blocking_threads = 3});
    const size_t with_workers = threads_of_this_process();
    asio::thread_pool& pool = rt.blocking_pool();
    const size_t with_pool = threads_of_this_process();
    const bool same_pool = &rt.blocking_pool() == &pool;
    std::fprintf(stderr, "threads %zu %zu %zu\n", before, with_workers, with_pool);
    std::_Exit(with_workers == before + 2 && with_pool == before + 5 && same_pool ? 0 : 1);
  };
  EXPECT_EXIT(count(), ::testing::ExitedWithCode(0), "threads");
}

struct Where {
  bool on_worker = false;
  std::thread::id thread;
};

// run_blocking runs off the workers and comes back to the caller's own strand.
asio::awaitable<std::pair<Where, bool>> blocking_round_trip(Runtime& rt) {
  auto job = [&rt] { return Where{rt.on_worker_thread(), std::this_thread::get_id()}; };
  Where in_pool = co_await run_blocking(rt.blocking_pool(), std::move(job));
  auto ex = co_await asio::this_coro::executor;
  const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>();
  co_return std::pair{in_pool, strand != nullptr && strand->running_in_this_thread()};
}

TEST(RuntimeTest, RunBlockingUsesThePoolAndResumesOnTheCallersStrand) {
  Runtime rt(small());
  auto [in_pool, back_on_strand] = rt.block_on(blocking_round_trip(rt));
  EXPECT_FALSE(in_pool.on_worker);
  EXPECT_NE(in_pool.thread, std::this_thread::get_id());
  EXPECT_TRUE(back_on_strand);
}

asio::awaitable<std::string> blocking_kinds(asio::thread_pool& pool) {
  // A Result has no default constructor; a void job; an exception crossing back.
  auto make_result = [] { return Result<std::string>(Error("no route", ErrorKind::kIo)); };
  Result<std::string> r = co_await run_blocking(pool, std::move(make_result));
  std::atomic<bool> ran{false};
  auto side_effect = [&ran] { ran = true; };
  co_await run_blocking(pool, std::move(side_effect));
  auto throws = []() -> int { throw std::runtime_error("boom"); };
  std::string caught;
  try {
    (void)co_await run_blocking(pool, std::move(throws));
  } catch (const std::runtime_error& e) {
    caught = e.what();
  }
  co_return r.error().message() + "," + (ran ? "ran" : "skipped") + "," + caught;
}

TEST(RuntimeTest, RunBlockingCarriesResultsVoidAndExceptions) {
  Runtime rt(small());
  EXPECT_EQ(rt.block_on(blocking_kinds(rt.blocking_pool())), "no route,ran,boom");
}

TEST(RuntimeTest, ManyBlockOnAndRunBlockingCallsFromManyThreads) {
  Runtime rt(small());
  constexpr int kThreads = 8, kCalls = 100;
  std::atomic<long> total{0};
  auto task = [](asio::thread_pool& pool, int v) -> asio::awaitable<int> {
    auto job = [v] { return v * 2; };
    co_return co_await run_blocking(pool, std::move(job));
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) total += rt.block_on(task(rt.blocking_pool(), t * kCalls + i));
    });
  }
  for (auto& t : threads) t.join();
  const long n = kThreads * kCalls;
  EXPECT_EQ(total.load(), n * (n - 1));  // 2 * sum(0..n-1)
}

// A chain of dependent steps queued from the workers themselves (a coroutine resuming, a strand
// handing over to a plain handler and back) runs on the worker that queued each step once its
// handler returns, instead of waking another worker per step. Counted as hops between threads; a
// spurious wake-up may move it once or twice.
TEST(RuntimeTest, WorkQueuedByAWorkerStaysOnIt) {
  Runtime rt(small());
  constexpr int kSteps = 400;
  struct Chain {
    asio::any_io_executor plain, strand;
    std::vector<std::thread::id> seen;
    std::promise<void> done;
    void step() {
      seen.push_back(std::this_thread::get_id());
      if (seen.size() == kSteps) return done.set_value();
      asio::post(seen.size() % 2 ? strand : plain, [this] { step(); });
      // The handler goes on after queuing its successor, as a receive batch does after waking a reader.
      const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
      while (std::chrono::steady_clock::now() < until) {
      }
    }
  } chain{rt.executor(), rt.make_strand(), {}, {}};
  chain.seen.reserve(kSteps);
  auto finished = chain.done.get_future();
  asio::post(chain.plain, [&chain] { chain.step(); });
  if (finished.wait_for(seconds(10)) != std::future_status::ready) {
    // The workers may still be running the chain, which would die before them on a plain return.
    std::fprintf(stderr, "the chain of steps stalled\n");
    std::abort();
  }
  int hops = 0;
  for (size_t i = 1; i < chain.seen.size(); ++i) hops += chain.seen[i] != chain.seen[i - 1];
  EXPECT_LE(hops, 4);
}

// Work arriving from outside the workers still runs on several workers at once: two handlers posted
// from this thread each wait (bounded) for the other to start.
TEST(RuntimeTest, WorkFromOutsideRunsSideBySide) {
  Runtime rt(small());
  std::atomic<int> started{0}, met{0};
  auto meet = [&] {
    ++started;
    const auto deadline = std::chrono::steady_clock::now() + seconds(10);
    while (started.load() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    if (started.load() == 2) ++met;
  };
  asio::post(rt.executor(), meet);
  asio::post(rt.executor(), meet);
  EXPECT_TRUE(testing::eventually([&] { return met.load() == 2; }, seconds(15)));
}

TEST(RuntimeTest, BlockOnRethrowsAndSpawnSurvivesAThrowingTask) {
  Runtime rt(small());
  auto thrower = []() -> asio::awaitable<void> {
    throw std::logic_error("task bug");
    co_return;
  };
  EXPECT_THROW(rt.block_on(thrower()), std::logic_error);
  rt.spawn(thrower());  // logged, not fatal
  auto fine = []() -> asio::awaitable<int> { co_return 5; };
  EXPECT_EQ(rt.block_on(fine()), 5);
}

// run_here: every step of the task runs on the calling thread, including its resumption after work
// that another thread finished; the value and an escaping exception come back to the caller.
TEST(RunHereTest, StepsRunOnTheCallingThreadAndTheResultComesBack) {
  Runtime rt(small());
  const std::thread::id caller = std::this_thread::get_id();
  auto task = [](Runtime& r, std::thread::id home) -> asio::awaitable<std::string> {
    bool at_home = std::this_thread::get_id() == home;
    auto job = [] { return std::this_thread::get_id(); };
    const std::thread::id pool_thread = co_await run_blocking(r.blocking_pool(), std::move(job));
    at_home = at_home && std::this_thread::get_id() == home;
    auto ex = co_await asio::this_coro::executor;
    co_await asio::post(ex, asio::use_awaitable);
    at_home = at_home && std::this_thread::get_id() == home;
    co_return std::string(at_home ? "home" : "moved") + (pool_thread != home ? ",pool" : ",inline");
  };
  EXPECT_EQ(run_here(task(rt, caller)), "home,pool");

  auto thrower = []() -> asio::awaitable<int> {
    throw std::logic_error("task bug");
    co_return 0;
  };
  EXPECT_THROW(run_here(thrower()), std::logic_error);
}

TEST(RuntimeTest, ShutdownTriggerWakesEveryWaiterOnce) {
  Runtime rt(small());
  ShutdownTrigger stop(rt.executor());
  auto [tx, rx] = UnboundedQueue<int>::create(rt.executor());
  constexpr int kWaiters = 16;
  for (int i = 0; i < kWaiters; ++i) {
    auto waiter = [](ShutdownTrigger s, UnboundedQueue<int>::Sender done, int id) -> asio::awaitable<void> {
      co_await s.wait();
      done.send(id);
    };
    rt.spawn(waiter(stop, tx, i));
  }
  { auto dropped = std::move(tx); }
  EXPECT_FALSE(stop.is_triggered());
  std::thread a([stop] { stop.trigger(); });
  std::thread b([stop] { stop.trigger(); });  // idempotent, even concurrently
  a.join();
  b.join();
  int woken = 0;
  while (rt.block_on(rx.recv())) ++woken;
  EXPECT_EQ(woken, kWaiters);
  EXPECT_TRUE(stop.is_triggered());
  rt.block_on(stop.wait());  // already fired: returns at once
}

TEST(RuntimeTest, ShutdownWaitCancelledByTimeoutLeavesTriggerWorking) {
  Runtime rt(small());
  ManualClock clock;
  ShutdownTrigger stop(rt.executor());
  std::thread advancer([&] {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(seconds(5));
  });
  Status s = rt.block_on(with_timeout(stop.wait(), seconds(5), clock));
  advancer.join();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().is(ErrorKind::kTimeout));
  stop.trigger();
  EXPECT_TRUE(rt.block_on(with_timeout(stop.wait(), seconds(5), clock)).ok());
}

// Dropping the runtime destroys the tasks that wait forever, on a queue and on a clock, and with them
// what they own.
TEST(RuntimeTest, DroppingTheRuntimeWithPendingTasksReleasesEverything) {
  auto rt = std::make_unique<Runtime>(small());
  ManualClock clock;  // never advanced: its sleepers wait forever
  auto [tx, rx] = UnboundedQueue<int>::create(rt->executor());
  auto wait_on_queue = [](UnboundedQueue<int>::Receiver r, const ManualClock* c) -> asio::awaitable<void> {
    auto first = r.recv();
    auto never = c->sleep_for(seconds(1));
    (void)co_await race(std::move(first), std::move(never));
    (void)co_await r.recv();
  };
  rt->spawn(wait_on_queue(std::move(rx), &clock));
  auto sleep_forever = [](const ManualClock* c) -> asio::awaitable<void> {
    co_await c->sleep_for(seconds(1));
  };
  rt->spawn(sleep_forever(&clock));
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  rt.reset();
  EXPECT_EQ(clock.sleepers(), 0u) << "a destroyed sleep unregisters itself";
  EXPECT_TRUE(tx.is_closed()) << "the destroyed task dropped its receiver";
}

// The last reference dropped by a task on one of the runtime's own workers still shuts it down,
// destroying the tasks that were pending.
TEST(RuntimeTest, LastReferenceDroppedOnAWorker) {
  auto rt = Runtime::create(small());
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct SetOnDestroy {
    std::shared_ptr<std::atomic<bool>> flag;
    ~SetOnDestroy() { *flag = true; }
  };
  auto pending = [](std::shared_ptr<std::atomic<bool>> flag, ShutdownTrigger never) -> asio::awaitable<void> {
    SetOnDestroy guard{std::move(flag)};
    co_await never.wait();
  };
  rt->spawn(pending(released, ShutdownTrigger(rt->executor())));
  auto drop = [](std::shared_ptr<Runtime> last) -> asio::awaitable<void> {
    last.reset();
    co_return;
  };
  Runtime* raw = rt.get();
  raw->spawn(drop(std::move(rt)));
  EXPECT_TRUE(testing::eventually([&] { return released->load(); }, seconds(10)))
      << "the pending task was never destroyed: the runtime did not shut down";
}

// A helper on a strand of its own, aborted from a thread outside that strand, ends and releases what
// it holds; aborting it again once it has ended is harmless.
TEST(AbortableTaskTest, AbortFromAnotherThreadEndsAWaitingTask) {
  Runtime rt(small());
  auto released = std::make_shared<std::atomic<bool>>(false);
  struct SetOnDestroy {
    std::shared_ptr<std::atomic<bool>> flag;
    ~SetOnDestroy() { *flag = true; }
  };
  auto wait_forever = [](std::shared_ptr<std::atomic<bool>> flag, ShutdownTrigger never) -> asio::awaitable<void> {
    SetOnDestroy guard{std::move(flag)};
    co_await never.wait();
  };
  ShutdownTrigger never(rt.executor());
  AbortableTask task(asio::make_strand(rt.executor()), wait_forever(released, never));
  task.abort();
  EXPECT_TRUE(testing::eventually([&] { return released->load(); }, seconds(10)));
  task.abort();
  EXPECT_FALSE(never.is_triggered());
}

TEST(RuntimeTest, IgnoreSigpipe) {
  ignore_sigpipe();
  EXPECT_EQ(std::signal(SIGPIPE, SIG_DFL), SIG_IGN);
}

TEST(RuntimeTest, CtrlCWatcherCatchesAPressMadeBeforeTheWait) {
  Runtime rt(small());
  CtrlCWatcher watcher(rt.executor());
  ASSERT_EQ(std::raise(SIGINT), 0);  // caught, not fatal
  rt.block_on(watcher.wait());
}

}  // namespace
}  // namespace brv
