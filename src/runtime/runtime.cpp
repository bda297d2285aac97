#include "runtime/runtime.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>


#include "base/log.h"

namespace brv {
namespace {

// The runtime whose worker the current thread is, if any.
thread_local const Runtime* t_worker_of = nullptr;

// Read once: each query opens and parses a file under /sys, and the defaults below ask for it twice.
unsigned logical_cpus() {
  static const unsigned count = std::max(1u, std::thread::hardware_concurrency());
  return count;
}

unsigned worker_count_for(const RuntimeOptions& o) { return o.workers ? o.workers : logical_cpus(); }

unsigned blocking_count_for(const RuntimeOptions& o) {
  return o.blocking_threads ? o.blocking_threads : std::max(4u, logical_cpus());
}

std::string describe(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The queue's concurrency hint. At one, work that a worker queues from inside a handler (a resumed
// coroutine, a strand's next piece, the completions of the socket events it polled) is run by that
// worker when the handler returns, instead of waking another worker for each: with the default, asio
// wakes one whenever it takes a handler while others are queued, so a chain of dependent steps hops
// threads at every step and pays a wake-up each time. Work arriving from outside the workers (other
// threads, the blocking pool) still wakes an idle worker, so the workers serve it side by side; the
// queue keeps its locking, so every worker may run it.
constexpr int kQueueConcurrencyHint = 1;

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : io_(kQueueConcurrencyHint),
      work_(asio::make_work_guard(io_)),
      blocking_threads_(blocking_count_for(options)) {
  const unsigned n = worker_count_for(options);
  workers_.reserve(n);
  for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { worker_loop(); });
}

std::shared_ptr<Runtime> Runtime::create(RuntimeOptions options) {
  auto owned = std::make_unique<Runtime>(options);
  return std::shared_ptr<Runtime>(owned.release(), [](Runtime* raw) {
    std::unique_ptr<Runtime> rt(raw);
    if (!rt->on_worker_thread()) return;  // destroyed right here
    // The dropping worker returns to its loop, sees the stop and is joined by the helper thread.
    std::thread([rt = std::move(rt)]() mutable { rt.reset(); }).detach();
  });
}

Runtime::~Runtime() {
  check_not_on_worker();
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  if (pool_) {
    pool_->stop();
    pool_->join();
  }
  // io_ is declared first and so destroyed last: pending tasks in the blocking pool hold work on it.
}

bool Runtime::on_worker_thread() const { return t_worker_of == this; }

asio::thread_pool& Runtime::blocking_pool() {
  std::call_once(pool_started_, [this] { pool_.emplace(blocking_threads_); });
  return *pool_;
}

void Runtime::check_not_on_worker() const {
  if (on_worker_thread()) {
    log_error("brivantale::runtime", "a runtime worker blocked on its own runtime");
    std::abort();
  }
}

void Runtime::worker_loop() {
  t_worker_of = this;
  for (;;) {
    try {
      io_.run();
      return;
    } catch (...) {
      // A handler threw past its own error handling; keep the worker alive for everyone else.
      BRV_LOG_ERROR("brivantale::runtime", "uncaught exception in a runtime worker: {}",
                    describe(std::current_exception()));
    }
  }
}

void Runtime::spawn(asio::awaitable<void> task) {
  asio::co_spawn(make_strand(), std::move(task), [](std::exception_ptr e) {
    if (e) BRV_LOG_ERROR("brivantale::runtime", "task ended with an exception: {}", describe(e));
  });
}

}  // namespace brv
