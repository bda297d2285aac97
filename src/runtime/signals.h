// Process signals: SIGPIPE set-up for main and the Ctrl+C wait of the headless drivers.
#pragma once

#include <memory>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

namespace brv {

// Ignores SIGPIPE so that writing to a closed socket or pipe returns an error instead of killing the
// process. Call once from main before any thread starts. No-op where SIGPIPE does not exist.
void ignore_sigpipe();

// Which signals a CtrlCWatcher answers besides Ctrl+C (SIGINT).
enum class AlsoWatch {
  kNothing,
  // SIGTERM and SIGHUP, where they exist: a service manager stopping the process, its terminal closing.
  kTerminationAndHangUp,
};

// Catches Ctrl+C (SIGINT), and the signals of `also`, from construction on, so a press between
// construction and wait() is not lost and does not end the process. Construct on any thread; wait()
// from one task at a time.
class CtrlCWatcher {
 public:
  explicit CtrlCWatcher(const asio::any_io_executor& executor, AlsoWatch also = AlsoWatch::kNothing);
  ~CtrlCWatcher();
  CtrlCWatcher(const CtrlCWatcher&) = delete;
  CtrlCWatcher& operator=(const CtrlCWatcher&) = delete;

  // Completes at the next watched signal (or at once for one that came since the last wait).
  // Cancellable.
  asio::awaitable<void> wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brv
