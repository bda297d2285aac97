// Internal building block of the runtime's primitives: tasks parked until another thread wakes them.
//
// Two ways to wake: raise() wakes the oldest waiter, or stores one permit when nobody waits (permits
// coalesce, so waiters re-check their own state under their own lock after waking; a wake-up may be
// spurious but is never lost); latch() wakes every waiter now and every later one at once.
//
// Waits are cancellable through asio's per-operation cancellation (with_timeout, race) and resume on
// the waiting coroutine's executor. Parked waits are destroyed with their execution context when the
// runtime is dropped, so a task stuck on one is released like any other pending task.
//
// (asio 1.22's experimental channels lose their buffered state when a receive is cancelled, which
// would drop wake-ups after every time-out; hence this small replacement.)
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/error.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/system_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace brv::runtime_internal {

class WaiterList : public std::enable_shared_from_this<WaiterList> {
 public:
  // Use create(): the list registers with `executor`'s execution context so that context's shutdown
  // can destroy parked waits.
  static std::shared_ptr<WaiterList> create(const asio::any_io_executor& executor);
  ~WaiterList();

  // Any thread; never blocks on a waiter.
  void raise();
  void latch();
  bool latched() const;

  // Completes with no error once woken, or with operation_aborted when cancelled.
  template <class Token>
  auto async_wait(Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code)>(Initiate{shared_from_this()}, token);
  }

  // Destroys every parked wait without running it (execution context shutdown).
  void abandon();

  explicit WaiterList(asio::any_io_executor executor) : executor_(std::move(executor)) {}

 private:
  struct Parked {
    virtual ~Parked() = default;
    virtual void complete(asio::error_code ec) = 0;
  };

  template <class Handler>
  struct ParkedOp final : Parked {
    using Executor = asio::associated_executor_t<Handler, asio::any_io_executor>;
    ParkedOp(Handler h, const asio::any_io_executor& fallback)
        : handler(std::move(h)), work(asio::get_associated_executor(handler, fallback)) {}
    void complete(asio::error_code ec) override {
      auto ex = work.get_executor();
      auto run = [h = std::move(handler), ec]() mutable { std::move(h)(ec); };
      asio::post(ex, std::move(run));
    }
    Handler handler;
    asio::executor_work_guard<Executor> work;
  };

  struct Entry {
    uint64_t id;
    std::unique_ptr<Parked> op;
  };

  // Installed in the waiting operation's cancellation slot; harmless if it fires after completion.
  struct Cancel {
    std::weak_ptr<WaiterList> list;
    uint64_t id;
    void operator()(asio::cancellation_type type) const {
      if ((type & (asio::cancellation_type::terminal | asio::cancellation_type::partial |
                   asio::cancellation_type::total)) == asio::cancellation_type::none) {
        return;
      }
      if (auto l = list.lock()) l->cancel(id);
    }
  };

  struct Initiate {
    std::shared_ptr<WaiterList> list;
    template <class Handler>
    void operator()(Handler&& handler) const {
      auto slot = asio::get_associated_cancellation_slot(handler);
      auto op = std::make_unique<ParkedOp<std::decay_t<Handler>>>(std::forward<Handler>(handler),
                                                                  list->executor_);
      list->park(std::move(op), slot);
    }
  };

  template <class Slot>
  void park(std::unique_ptr<Parked> op, Slot& slot) {
    {
      std::lock_guard lock(mu_);
      if (!latched_ && !permit_) {
        const uint64_t id = ++last_id_;
        // Installed under the lock so that a cancellation racing in from another thread finds the
        // wait already parked.
        if (slot.is_connected()) slot.template emplace<Cancel>(Cancel{weak_from_this(), id});
        parked_.push_back(Entry{id, std::move(op)});
        return;
      }
      if (!latched_) permit_ = false;
    }
    op->complete(asio::error_code{});
  }

  void cancel(uint64_t id);

  const asio::any_io_executor executor_;
  mutable std::mutex mu_;
  std::vector<Entry> parked_;
  uint64_t last_id_ = 0;
  bool permit_ = false;
  bool latched_ = false;
};

// A wake-up for one waiting task (see raise()).
class WakeSignal {
 public:
  explicit WakeSignal(const asio::any_io_executor& executor) : list_(WaiterList::create(executor)) {}

  // Any thread; never blocks.
  void raise() { list_->raise(); }

  // A handle that raises this signal and keeps what it needs alive by itself. Taken under the lock
  // that publishes a change and raised after unlocking, it lets the woken side free the signal's
  // owner as soon as it sees the change.
  std::shared_ptr<WaiterList> waker() const { return list_; }

  // One task at a time. A cancelled wait throws asio::system_error, also when the cancellation came
  // after the wake-up but before this task resumed: the caller then takes nothing, so the losing side
  // of a race leaves its item for the next receive.
  asio::awaitable<void> wait() {
    co_await list_->async_wait(asio::use_awaitable);
    asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
    if (state.cancelled() != asio::cancellation_type::none) {
      throw asio::system_error(asio::error::operation_aborted);
    }
  }

 private:
  std::shared_ptr<WaiterList> list_;
};

}  // namespace brv::runtime_internal
