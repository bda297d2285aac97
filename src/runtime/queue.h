// UnboundedQueue<T>: a multi-producer, single-consumer queue. Senders never block. The queue closes
// when a sender or the receiver calls close(), when the last sender is dropped, or when the receiver is
// dropped; the receiver still gets every item queued before the close, then sees the end (nullopt).
//
//   auto [tx, rx] = UnboundedQueue<Command>::create(runtime.executor());
//   tx.send(cmd);                          // any thread
//   while (auto cmd = co_await rx.recv())  // the one consuming task
//
// A receiver parked in recv() when the runtime is dropped is destroyed with the runtime's other tasks.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/waiter_list.h"

namespace brv {

template <class T>
class UnboundedQueue {
  struct State {
    explicit State(const asio::any_io_executor& ex) : wake(ex) {}
    std::mutex mu;
    std::deque<T> items;
    size_t senders = 1;
    bool closed = false;
    runtime_internal::WakeSignal wake;

    void close() {
      {
        std::lock_guard lock(mu);
        closed = true;
      }
      wake.raise();
    }
  };

 public:
  // Copyable: every copy is one more producer. Every member may be called from any thread.
  class Sender {
   public:
    Sender(const Sender& other) : state_(other.state_) { add_ref(); }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(const Sender& other) {
      if (this != &other) {
        release();
        state_ = other.state_;
        add_ref();
      }
      return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { release(); }

    // Queues `item`; false (and the item is dropped) once the queue is closed.
    bool send(T item) const {
      if (!state_) return false;
      {
        std::lock_guard lock(state_->mu);
        if (state_->closed) return false;
        state_->items.push_back(std::move(item));
      }
      state_->wake.raise();
      return true;
    }

    // Closes the queue for every sender; what is queued stays readable.
    void close() const {
      if (state_) state_->close();
    }

    bool is_closed() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mu);
      return state_->closed;
    }

   private:
    friend class UnboundedQueue;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void add_ref() {
      if (!state_) return;
      std::lock_guard lock(state_->mu);
      ++state_->senders;
    }
    void release() {
      if (!state_) return;
      bool last;
      {
        std::lock_guard lock(state_->mu);
        last = --state_->senders == 0;
      }
      if (last) state_->close();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  // Move-only; owned by the one consuming task. recv() must not be awaited by two tasks at once;
  // try_recv(), close() and is_closed() may be called from any thread.
  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        if (state_) state_->close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() {
      if (state_) state_->close();
    }

    // The next item, or nullopt once the queue is closed and drained. Cancellable (e.g. by
    // with_timeout): a cancelled wait throws asio::system_error and takes no item.
    asio::awaitable<std::optional<T>> recv() {
      for (;;) {
        bool closed = false;
        std::optional<T> item = pop(closed);
        if (item || closed) co_return item;
        co_await state_->wake.wait();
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
    friend class UnboundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<T> pop(bool& closed) {
      std::lock_guard lock(state_->mu);
      if (!state_->items.empty()) {
        std::optional<T> item(std::move(state_->items.front()));
        state_->items.pop_front();
        return item;
      }
      closed = state_->closed;
      return std::nullopt;
    }

    std::shared_ptr<State> state_;
  };

  // Any thread. `executor` only hosts the receiver's wake-ups.
  static std::pair<Sender, Receiver> create(const asio::any_io_executor& executor) {
    auto state = std::make_shared<State>(executor);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace brv
