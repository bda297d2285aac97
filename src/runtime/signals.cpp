/*
 * Sets the process-wide SIGPIPE disposition and wraps an asio signal set. Signals are registered
 * when the watcher is constructed, so asio queues one that arrives before wait() and the next
 * wait() takes it.
 */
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
  Impl(const asio::any_io_executor& ex, AlsoWatch also) : signals(ex, SIGINT) {
#if defined(SIGTERM) && defined(SIGHUP)
    if (also == AlsoWatch::kTerminationAndHangUp) {
      signals.add(SIGTERM);
      signals.add(SIGHUP);
    }
#else
    (void)also;
#endif
  }
  asio::signal_set signals;
};

CtrlCWatcher::CtrlCWatcher(const asio::any_io_executor& executor, AlsoWatch also)
    : impl_(std::make_unique<Impl>(executor, also)) {}

// Defaulted here, where Impl is complete, because unique_ptr cannot delete an incomplete type.
CtrlCWatcher::~CtrlCWatcher() = default;

asio::awaitable<void> CtrlCWatcher::wait() {
  (void)co_await impl_->signals.async_wait(asio::use_awaitable);
}

}  // namespace brv
