// Internal building block of the runtime's primitives: a wake-up for one waiting task that any thread
// may raise. Raises coalesce (at most one is stored), so waiters always re-check their own state under
// their own lock after waking; a wake-up can be spurious but is never lost.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/use_awaitable.hpp>

namespace brv::runtime_internal {

class WakeSignal {
 public:
  explicit WakeSignal(const asio::any_io_executor& executor) : channel_(executor, 1) {}

  // Any thread; never blocks.
  void raise() { channel_.try_send(asio::error_code{}, true); }

  // One task at a time. Cancellable: a cancelled wait throws and leaves any stored wake-up in place or
  // consumed, which callers tolerate because they re-check their state.
  asio::awaitable<void> wait() { (void)co_await channel_.async_receive(asio::use_awaitable); }

 private:
  // asio 1.22 cannot instantiate a channel of void(error_code) alone, hence the unused bool.
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel_;
};

}  // namespace brv::runtime_internal
