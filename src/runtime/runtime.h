// The process's one async runtime: a multi-thread asio::io_context run by one worker per logical CPU,
// plus a blocking pool (asio::thread_pool) for work that blocks: HTTP requests, input injection, child
// processes, clipboard calls, PNG encoding. Built once in main with Runtime::create and shared through
// the shared_ptr; dropping the last reference stops the workers and destroys every task still pending
// at its suspension point.
//
// Scheduling: what a worker queues from inside a handler (a coroutine it resumes, a strand's next
// piece, the completions of socket events it polled) runs on that same worker once the handler
// returns, without waking another; work queued from other threads wakes an idle worker. So a handler
// that blocks also holds back what its worker queued: blocking work belongs in the blocking pool.
#pragma once

#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

namespace brv {

struct RuntimeOptions {
  unsigned workers = 0;           // 0: one per logical CPU
  unsigned blocking_threads = 0;  // 0: max(4, logical CPUs)
};

class Runtime {
 public:
  // Starts the workers and the blocking pool. Any thread outside a runtime. The last reference may be
  // dropped anywhere, even by a task on one of the runtime's own workers (the shutdown then runs on a
  // helper thread, since a worker cannot join itself).
  static std::shared_ptr<Runtime> create(RuntimeOptions options = {});

  // A runtime owned directly (tests); it must then be destroyed outside its workers.
  explicit Runtime(RuntimeOptions options = {});
  // Stops the io_context, joins the workers, then the blocking pool (waiting for jobs that are
  // running; queued ones are dropped). Tasks still pending are destroyed. Not from a worker.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Any thread. Plain io_context executor: handlers on it may run on several workers at once.
  asio::any_io_executor executor() { return io_.get_executor(); }
  // A new strand of the io_context: work posted to it runs one piece at a time. Any thread.
  asio::any_io_executor make_strand() { return asio::make_strand(io_); }
  // For I/O objects (sockets, timers, signal sets). Any thread.
  asio::io_context& io() { return io_; }
  // The blocking pool starts its threads on first use, so that commands which never block (`ai`,
  // `mcp-config`) do not start and tear down a pool of them. Any thread.
  asio::thread_pool& blocking_pool();
  unsigned worker_count() const { return static_cast<unsigned>(workers_.size()); }

  // True on one of this runtime's workers. Any thread.
  bool on_worker_thread() const;

  // Starts `task` on its own strand and returns at once. Any thread. An exception escaping the task
  // is logged; tasks report failures as Result values instead.
  void spawn(asio::awaitable<void> task);

  // Runs `task` on its own strand and blocks the calling thread until it completes, returning its
  // value. For threads outside the runtime (main, the interface thread, tests); calling it on a worker
  // aborts, because the wait could starve the runtime. An exception escaping the task is rethrown
  // here; if the runtime is dropped (from another thread) before the task ends, std::future_error
  // (broken promise) is.
  template <class T>
  T block_on(asio::awaitable<T> task);

 private:
  void check_not_on_worker() const;
  void worker_loop();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> workers_;
  unsigned blocking_threads_;
  std::once_flag pool_started_;
  std::optional<asio::thread_pool> pool_;
};

// Runs fn() on `pool` and resumes the awaiting coroutine on its own executor with fn's return value.
// Called from a coroutine on any executor. An exception thrown by fn is rethrown in the coroutine.
// g++ 12: bind a capturing lambda to a named local first, never write it inside the co_await:
//   auto job = [path] { return write_png(path); };
//   Status s = co_await run_blocking(runtime.blocking_pool(), std::move(job));
template <class F>
asio::awaitable<std::invoke_result_t<F&>> run_blocking(asio::thread_pool& pool, F fn) {
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    auto job = [fn = std::move(fn)]() mutable -> asio::awaitable<void> {
      fn();
      co_return;
    };
    co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
  } else {
    // Wrapped in optional: asio default-constructs the value on failure and R may have no default.
    auto job = [fn = std::move(fn)]() mutable -> asio::awaitable<std::optional<R>> {
      co_return std::optional<R>(fn());
    };
    std::optional<R> out = co_await asio::co_spawn(pool, std::move(job), asio::use_awaitable);
    co_return std::move(*out);
  }
}

template <class T>
T Runtime::block_on(asio::awaitable<T> task) {
  check_not_on_worker();
  std::promise<T> promise;
  std::future<T> future = promise.get_future();
  if constexpr (std::is_void_v<T>) {
    asio::co_spawn(make_strand(), std::move(task),
                   [promise = std::move(promise)](std::exception_ptr e) mutable {
                     if (e) {
                       promise.set_exception(e);
                     } else {
                       promise.set_value();
                     }
                   });
  } else {
    auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
      co_return std::optional<T>(co_await std::move(t));
    };
    asio::co_spawn(make_strand(), wrapped(std::move(task)),
                   [promise = std::move(promise)](std::exception_ptr e,
                                                  std::optional<T> value) mutable {
                     if (e) {
                       promise.set_exception(e);
                     } else {
                       promise.set_value(std::move(*value));
                     }
                   });
  }
  return future.get();
}

}  // namespace brv
