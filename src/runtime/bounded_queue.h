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
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/queue_receiver.h"

namespace brv {

template <class T>
class BoundedQueue {
  struct State : runtime_internal::QueueCore<T> {
    State(const asio::any_io_executor& ex, size_t cap)
        : runtime_internal::QueueCore<T>(ex), capacity(cap), writable(ex) {}
    const size_t capacity;
    runtime_internal::WakeSignal writable;  // the sender waits here for room

    void close() {
      this->mark_closed();
      writable.raise();
    }
    void on_taken() { writable.raise(); }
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

  // The receiving end: see runtime_internal::QueueReceiver.
  using Receiver = runtime_internal::QueueReceiver<T, State>;

  // Any thread. `capacity` is at least 1; `executor` only hosts the wake-ups.
  static std::pair<Sender, Receiver> create(const asio::any_io_executor& executor, size_t capacity) {
    auto state = std::make_shared<State>(executor, capacity < 1 ? 1 : capacity);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace brv
