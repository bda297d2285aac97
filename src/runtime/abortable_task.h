// A helper task that the task which started it can stop: a session's writer, reader or sender.
//
// Threading: a cancellation signal is not thread-safe, so it is emitted on the helper's executor.
// abort() runs at once when called on that executor (a helper sharing its owner's strand) and is posted
// to it otherwise (a helper on a strand of its own). Copies share the one signal.
#pragma once

#include <exception>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/dispatch.hpp>

namespace brv {

class AbortableTask {
 public:
  // Starts `task` on `executor`. The completion handler keeps the signal alive for as long as the task
  // may touch it; whatever the task throws ends with it.
  AbortableTask(asio::any_io_executor executor, asio::awaitable<void> task)
      : executor_(std::move(executor)), signal_(std::make_shared<asio::cancellation_signal>()) {
    asio::co_spawn(executor_, std::move(task),
                   asio::bind_cancellation_slot(signal_->slot(), [s = signal_](std::exception_ptr) {}));
  }

  // Asks the task to stop (a terminal cancellation of what it awaits). Any thread; harmless once the
  // task has ended.
  void abort() const {
    asio::dispatch(executor_, [s = signal_] { s->emit(asio::cancellation_type::terminal); });
  }

 private:
  asio::any_io_executor executor_;
  std::shared_ptr<asio::cancellation_signal> signal_;
};

}  // namespace brv
