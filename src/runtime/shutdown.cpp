#include "runtime/shutdown.h"

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/experimental/channel_error.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>

namespace brv {

// Firing closes a channel that never carries a message: a close completes every pending receive and
// every later one at once, which is exactly a broadcast.
struct ShutdownTrigger::State {
  explicit State(const asio::any_io_executor& ex) : channel(ex, 0) {}
  std::atomic<bool> fired{false};
  asio::experimental::concurrent_channel<void(asio::error_code, bool)> channel;  // bool: see WakeSignal
};

ShutdownTrigger::ShutdownTrigger(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(executor)) {}

void ShutdownTrigger::trigger() const {
  if (!state_->fired.exchange(true)) state_->channel.close();
}

bool ShutdownTrigger::is_triggered() const { return state_->fired.load(); }

asio::awaitable<void> ShutdownTrigger::wait() const {
  auto state = state_;  // the frame keeps the channel alive even if this handle goes away
  if (state->fired.load()) co_return;
  auto [ec, unused] = co_await state->channel.async_receive(
      asio::experimental::as_tuple(asio::use_awaitable));
  (void)unused;
  if (ec != asio::experimental::error::channel_closed) throw asio::system_error(ec);
}

}  // namespace brv
