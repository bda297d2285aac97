// LatestCell<T>: hands the newest value from producers to one consumer; a newer value replaces one not
// yet taken (the capture thread's encoded packets to the video sender). Closable from either side.
// Shared between the two sides through a shared_ptr. A consumer parked in next() when the runtime is
// dropped is destroyed with the runtime's other tasks.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "runtime/waiter_list.h"

namespace brv {

template <class T>
class LatestCell {
 public:
  // Any thread. `executor` only hosts the consumer's wake-ups.
  explicit LatestCell(const asio::any_io_executor& executor) : wake_(executor) {}
  LatestCell(const LatestCell&) = delete;
  LatestCell& operator=(const LatestCell&) = delete;

  static std::shared_ptr<LatestCell> create(const asio::any_io_executor& executor) {
    return std::make_shared<LatestCell>(executor);
  }

  // Stores `value`, replacing one not yet taken; false (value dropped) once closed. Any thread,
  // including threads outside the runtime.
  bool set(T value) {
    std::optional<T> replaced;  // destroyed outside the lock
    {
      std::lock_guard lock(mu_);
      if (closed_) return false;
      replaced = std::exchange(value_, std::optional<T>(std::move(value)));
    }
    wake_.raise();
    return true;
  }

  // Takes the stored value if there is one. Any thread.
  std::optional<T> take() {
    bool closed = false;
    return pop(closed);
  }

  // Waits for a value and takes it; nullopt once the cell is closed and empty (a value stored before
  // close() is still delivered). One task at a time. Cancellable: a cancelled wait throws
  // asio::system_error and takes nothing.
  asio::awaitable<std::optional<T>> next() {
    for (;;) {
      bool closed = false;
      std::optional<T> value = pop(closed);
      if (value || closed) co_return value;
      co_await wake_.wait();
    }
  }

  // Refuses further values and ends next() once the stored value is taken. Any thread; idempotent.
  void close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    wake_.raise();
  }

  bool is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
  }

 private:
  std::optional<T> pop(bool& closed) {
    std::lock_guard lock(mu_);
    closed = closed_;
    return std::exchange(value_, std::nullopt);
  }

  mutable std::mutex mu_;
  std::optional<T> value_;
  bool closed_ = false;
  runtime_internal::WakeSignal wake_;
};

}  // namespace brv
