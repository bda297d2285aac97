#include "runtime/signals.h"

#include <csignal>

#include <asio/signal_set.hpp>
#include <asio/use_awaitable.hpp>

namespace brv {

void ignore_sigpipe() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

struct CtrlCWatcher::Impl {
  explicit Impl(const asio::any_io_executor& ex) : signals(ex, SIGINT) {}
  asio::signal_set signals;
};

CtrlCWatcher::CtrlCWatcher(const asio::any_io_executor& executor)
    : impl_(std::make_unique<Impl>(executor)) {}

CtrlCWatcher::~CtrlCWatcher() = default;

asio::awaitable<void> CtrlCWatcher::wait() {
  (void)co_await impl_->signals.async_wait(asio::use_awaitable);
}

}  // namespace brv
