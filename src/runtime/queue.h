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
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/queue_receiver.h"

namespace brv {

template <class T>
class UnboundedQueue {
  struct State : runtime_internal::QueueCore<T> {
    using runtime_internal::QueueCore<T>::QueueCore;
    size_t senders = 1;

    void close() { this->mark_closed(); }
    void on_taken() {}  // no capacity: nobody waits for room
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
      state_->readable.raise();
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

  // The receiving end: see runtime_internal::QueueReceiver.
  using Receiver = runtime_internal::QueueReceiver<T, State>;

  // Any thread. `executor` only hosts the receiver's wake-ups.
  static std::pair<Sender, Receiver> create(const asio::any_io_executor& executor) {
    auto state = std::make_shared<State>(executor);
    return {Sender(state), Receiver(state)};
  }
};

}  // namespace brv
