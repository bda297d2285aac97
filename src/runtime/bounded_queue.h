// BoundedQueue<T>: a single-producer, single-consumer queue that holds at most `capacity` items. The
// sender waits while it is full, so a fast producer is held back by a slow consumer (a control-stream
// reader stops reading, and the transport's flow control then pushes back on the peer).
//
//   auto [tx, rx] = BoundedQueue<Message>::create(runtime.executor(), 4);
//   if (!co_await tx.send(m)) ...          // the producing task; false once the queue is closed
//   while (auto m = co_await rx.recv())    // the consuming task
//
// Closing works as for UnboundedQueue: close() on either end, or dropping either end, closes the queue
// for both; the receiver still gets every item queued before the close, then sees the end (nullopt).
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
class BoundedQueue {
  struct State {
    State(const asio::any_io_executor& ex, size_t cap) : capacity(cap), readable(ex), writable(ex) {}
    std::mutex mu;
    std::deque<T> items;
    const size_t capacity;
    bool closed = false;
    runtime_internal::WakeSignal readable;  // the receiver waits here
    runtime_internal::WakeSignal writable;  // the sender waits here

    void close() {
      {
        std::lock_guard lock(mu);
        closed = true;
      }
      readable.raise();
      writable.raise();
    }
  };

 public:
  // Move-only; owned by the one producing task. close() and is_closed() may be called from any thread.
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        if (state_) state_->close();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() {
      if (state_) state_->close();
    }

    // Queues `item`, first waiting for room while the queue is full; false (the item dropped) once
    // the queue is closed. Cancellable: a cancelled wait throws asio::system_error and drops the item.
    asio::awaitable<bool> send(T item) {
      for (;;) {
        {
          std::lock_guard lock(state_->mu);
          if (state_->closed) co_return false;
          if (state_->items.size() < state_->capacity) {
            state_->items.push_back(std::move(item));
            break;
          }
        }
        co_await state_->writable.wait();
      }
      state_->readable.raise();
      co_return true;
    }

    void close() const { state_->close(); }

    bool is_closed() const {
      std::lock_guard lock(state_->mu);
      return state_->closed;
    }

   private:
    friend class BoundedQueue;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
  };

  // Move-only; owned by the one consuming task. Its waits (recv, wait_ready) must not overlap;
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

    // The next item, or nullopt once the queue is closed and drained. Cancellable: a cancelled wait
    // throws asio::system_error and takes no item.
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
    friend class BoundedQueue;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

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
      state_->writable.raise();
      return item;
    }

    std::shared_ptr<State> state_;
  };

  // Any thread. `capacity` is at least 1; `executor` only hosts the wake-ups.
  static std::pair<Sender, Receiver> create(const asio::any_io_executor& executor, size_t capacity) {
    auto state = std::make_shared<State>(executor, capacity < 1 ? 1 : capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace brv
