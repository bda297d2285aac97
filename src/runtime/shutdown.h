// ShutdownTrigger: a one-way "stop now" flag that any number of tasks can await. Copies share one
// trigger.
#pragma once

#include <atomic>
#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace brv {

class ShutdownTrigger {
 public:
  // Any thread.
  explicit ShutdownTrigger(const asio::any_io_executor& executor);

  // Fires the trigger. Any thread, including signal-handling tasks and threads outside the runtime;
  // idempotent.
  void trigger() const;

  // Any thread.
  bool is_triggered() const;

  // Completes once the trigger has fired (at once if it already has). Any number of tasks may wait.
  // Cancellable: a cancelled wait throws asio::system_error.
  asio::awaitable<void> wait() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace brv
