// Starting a host: bind the endpoint, make the secret and the invite, create the shared state and the
// command queue, and start the accept loop that serves one viewer at a time until Stop.
#pragma once

#include <memory>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "a11y/ui_tree_provider.h"
#include "base/result.h"
#include "capture/capture_source.h"
#include "clipboard/clipboard.h"
#include "host/host_config.h"
#include "host/host_state.h"
#include "host/shared_input_backend.h"
#include "input/input_backend.h"
#include "runtime/clock.h"
#include "runtime/shutdown.h"
#include "runtime/thread_clock.h"
#include "transport/peer_endpoint.h"

namespace brv {

// Where the host runs and the platform services beyond the three the front-end picks.
struct HostEnvironment {
  // Blocking work (input injection, the accessibility reader, the clipboard) runs here. Required.
  asio::thread_pool* blocking_pool = nullptr;
  // The host's clipboard; the platform's when absent.
  std::shared_ptr<Clipboard> clipboard;
  // Endpoint binding (a bind address for tests; the online wait's clock).
  BindOptions bind;
  // The monotonic clock for expiries, the AI cursor and the handshake limits.
  const Clock* clock = &SteadyClock::instance();
  // The capture thread's clock.
  const ThreadClock* capture_clock = &ThreadClock::real();
};

struct HostHandles {
  HostStateHandle state;
  HostCommandSender commands;
  // Fires once the accept loop has ended and its endpoint has finished closing.
  ShutdownTrigger finished;
  // The host's input backend, for a front-end that ends its process before the accept loop has ended:
  // shut_down() gives the keyboard back first.
  InputBackendHandle input;
};

// Binds, makes the invite and starts the accept loop on its own strand; returns at once after that.
// Errors carry the binding's context ("failed to bind P2P host endpoint", ...).
asio::awaitable<Result<HostHandles>> host_start(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                                std::unique_ptr<InputBackend> input,
                                                UiTreeProvider provider, HostEnvironment env);

}  // namespace brv
