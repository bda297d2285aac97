// Internal building block of the runtime's queues: the state every queue shares between its ends (the
// items, the closed flag, the receiver's wake-up) and the one receiving end written over it. Each
// queue adds only its sending side and its capacity rule, through two members of its State:
//   void close()     marks the queue closed and wakes every waiter (the receiver and any sender);
//   void on_taken()  runs after the receiver took an item, outside the lock (a bounded queue wakes
//                    its sender there; an unbounded one does nothing).
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/waiter_list.h"

namespace brv::runtime_internal {

template <class T>
struct QueueCore {
  explicit QueueCore(const asio::any_io_executor& ex) : readable(ex) {}
  std::mutex mu;
  std::deque<T> items;
  bool closed = false;
  WakeSignal readable;  // the receiver waits here

  // Marks the queue closed (under the lock) and wakes the receiver.
  void mark_closed() {
    {
      std::lock_guard lock(mu);
      closed = true;
    }
    readable.raise();
  }
};

// Move-only; owned by the one consuming task. Its waits (recv, wait_ready) must not overlap;
// try_recv(), close() and is_closed() may be called from any thread. Dropping it closes the queue.
template <class T, class State>
class QueueReceiver {
 public:
  explicit QueueReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  QueueReceiver(QueueReceiver&&) noexcept = default;
  QueueReceiver& operator=(QueueReceiver&& other) noexcept {
    if (this != &other) {
      if (state_) state_->close();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~QueueReceiver() {
    if (state_) state_->close();
  }

  // The next item, or nullopt once the queue is closed and drained. Cancellable (e.g. by
  // with_timeout): a cancelled wait throws asio::system_error and takes no item.
  asio::awaitable<std::optional<T>> recv() {
    for (;;) {
      bool closed = false;
      std::optional<T> item = pop(closed);
      if (item || closed) co_return item;
      co_await state_->readable.wait();
    }
  }

  // Waits until an item is queued or the queue is closed, and takes nothing: the loser of a race
  // over several sources leaves its item in place. Cancellable.
  asio::awaitable<void> wait_ready() {
    for (;;) {
      {
        std::lock_guard lock(state_->mu);
        if (!state_->items.empty() || state_->closed) co_return;
      }
      co_await state_->readable.wait();
    }
  }

  // The next item if one is queued now.
  std::optional<T> try_recv() {
    bool closed = false;
    return pop(closed);
  }

  // Refuses further sends; queued items stay readable.
  void close() { state_->close(); }

  bool is_closed() const {
    std::lock_guard lock(state_->mu);
    return state_->closed;
  }

 private:
  std::optional<T> pop(bool& closed) {
    std::optional<T> item;
    {
      std::lock_guard lock(state_->mu);
      if (state_->items.empty()) {
        closed = state_->closed;
        return std::nullopt;
      }
      item.emplace(std::move(state_->items.front()));
      state_->items.pop_front();
    }
    state_->on_taken();
    return item;
  }

  std::shared_ptr<State> state_;
};

}  // namespace brv::runtime_internal
