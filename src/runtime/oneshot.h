// A one-shot reply: one value travels from a Sender to a Receiver. Waiting has three distinct outcomes:
// the value; an Error of kind kClosed when the sender was dropped without sending; an Error of kind
// kTimeout when the wait's deadline passed (recv_for).
//
//   auto [tx, rx] = oneshot<Reply>(runtime.executor());
//   pending.emplace(id, std::move(tx));    // later, any thread: tx.send(reply)
//   Result<Reply> r = co_await rx.recv_for(std::chrono::seconds(60), clock);
//
// A signal without a value is a Oneshot<std::monostate>. Parked waits are released with the runtime.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"
#include "runtime/clock.h"
#include "runtime/timeout.h"
#include "runtime/waiter_list.h"

namespace brv {

template <class T>
class Oneshot {
  struct State {
    explicit State(const asio::any_io_executor& ex) : wake(ex) {}
    std::mutex mu;
    std::optional<T> value;
    bool sender_done = false;    // sent or dropped: no value will come any more
    bool receiver_gone = false;  // nobody will read a value
    bool taken = false;          // the receiver already took the value
    runtime_internal::WakeSignal wake;
  };

 public:
  // Move-only. Any thread.
  class Sender {
   public:
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Sender() { drop(); }

    // Delivers the value; false when the receiver is gone or a value was already sent (the value is
    // then dropped). The sender is spent either way.
    bool send(T value) {
      if (!state_) return false;
      bool delivered = false;
      {
        std::lock_guard lock(state_->mu);
        if (!state_->sender_done && !state_->receiver_gone) {
          state_->value.emplace(std::move(value));
          delivered = true;
        }
        state_->sender_done = true;
      }
      state_->wake.raise();
      state_.reset();
      return delivered;
    }

    // True once the receiver was dropped (a pending request may then be abandoned early).
    bool is_receiver_gone() const {
      if (!state_) return true;
      std::lock_guard lock(state_->mu);
      return state_->receiver_gone;
    }

   private:
    friend class Oneshot;
    explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void drop() {
      if (!state_) return;
      {
        std::lock_guard lock(state_->mu);
        state_->sender_done = true;
      }
      state_->wake.raise();
      state_.reset();
    }

    std::shared_ptr<State> state_;
  };

  // Move-only; owned by the one waiting task. recv() and recv_for() must not be awaited by two tasks
  // at once; try_recv() may be called from any thread.
  class Receiver {
   public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
      if (this != &other) {
        drop();
        state_ = std::move(other.state_);
      }
      return *this;
    }
    ~Receiver() { drop(); }

    // Waits for the value, or an Error of kind kClosed when the sender was dropped without sending
    // (or the value was already taken). Cancellable: a cancelled wait throws asio::system_error
    // and leaves a value that arrived in place for the next call.
    asio::awaitable<Result<T>> recv() {
      for (;;) {
        std::optional<Result<T>> outcome = poll();
        if (outcome) co_return std::move(*outcome);
        co_await state_->wake.wait();
      }
    }

    // recv() bounded by `limit` on `clock`: adds the third outcome, an Error of kind kTimeout.
    asio::awaitable<Result<T>> recv_for(Clock::duration limit,
                                        const Clock& clock = SteadyClock::instance()) {
      auto wait = recv();
      co_return co_await with_timeout(std::move(wait), limit, clock);
    }

    // The outcome if there is one now: the value or the kClosed error; nullopt while still pending.
    std::optional<Result<T>> try_recv() { return poll(); }

   private:
    friend class Oneshot;
    explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::optional<Result<T>> poll() {
      std::lock_guard lock(state_->mu);
      if (state_->value) {
        std::optional<Result<T>> out(Result<T>(std::move(*state_->value)));
        state_->value.reset();
        state_->taken = true;
        return out;
      }
      if (state_->taken) return Result<T>(Error("the reply was already received", ErrorKind::kClosed));
      if (state_->sender_done) {
        return Result<T>(Error("the reply's sender went away without answering", ErrorKind::kClosed));
      }
      return std::nullopt;
    }

    void drop() {
      if (!state_) return;
      std::optional<T> unread;  // destroyed outside the lock
      {
        std::lock_guard lock(state_->mu);
        state_->receiver_gone = true;
        unread.swap(state_->value);
      }
    }

    std::shared_ptr<State> state_;
  };

  // Any thread. `executor` only hosts the receiver's wake-ups.
  static std::pair<Sender, Receiver> create(const asio::any_io_executor& executor) {
    auto state = std::make_shared<State>(executor);
    return {Sender(state), Receiver(state)};
  }
};

// Shorthand for Oneshot<T>::create.
template <class T>
std::pair<typename Oneshot<T>::Sender, typename Oneshot<T>::Receiver> oneshot(
    const asio::any_io_executor& executor) {
  return Oneshot<T>::create(executor);
}

}  // namespace brv
