// One connected viewer, from its control stream to its end: handshake, check code, approval, welcome,
// the session's machinery (capture thread, video sender, control writer and reader) and the loop over
// control messages, host commands and the 1-second tick.
//
// Threading: runs inside the accept loop's task on the runtime. Every step that blocks or holds the
// session's locks runs as a plain function on the blocking pool; no mutex is held across co_await.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "a11y/ui_tree_provider.h"
#include "clipboard/clipboard.h"
#include "host/action_dispatcher.h"
#include "host/host_config.h"
#include "host/host_state.h"
#include "host/shared_capture_source.h"
#include "host/shared_input_backend.h"
#include "p2p/connection.h"
#include "protocol/session_secret.h"
#include "runtime/clock.h"
#include "runtime/thread_clock.h"

namespace brv {

// How long the viewer has to open its control stream and to send its hello.
inline constexpr std::chrono::seconds kHandshakeLimit{10};
// How long a `rejected` may wait for the viewer's acknowledgement before the connection is dropped.
inline constexpr std::chrono::seconds kRejectFlushLimit{2};
// Bytes of encoded control messages that may wait for the viewer: room for several of the largest
// answers (accessibility trees, clipboard texts) beyond what the transport itself buffers. A viewer
// that stops reading its control stream is disconnected once more waits.
inline constexpr size_t kMaxPendingControlBytes = 16u << 20;

// What the accept loop lends every session.
struct HostSessionDeps {
  // The host start's settings: label, stream settings, auto-accept and its permission.
  HostConfig config;
  // The host endpoint's id, part of the check code's input.
  std::array<uint8_t, 32> own_id{};
  // The secret of this host start's invite, which the viewer's hello must prove.
  SessionSecretBytes secret{};
  // The displays reported in the system information.
  std::vector<MonitorInfo> monitors;
  // The one capture source, shared with every later session.
  CaptureSourceHandle capture;
  // The one input backend, shared with every later session.
  InputBackendHandle input;
  // The accessibility reader behind ui-tree requests.
  UiTreeProvider provider;
  // The host's clipboard (clipboard reads and writes, the system information).
  std::shared_ptr<Clipboard> clipboard;
  // The state the front-end shows; the session writes its phase, counters and audit here.
  HostStateHandle state;
  // Where blocking work runs (the dispatcher, the capture thread's join). Required.
  asio::thread_pool* blocking_pool = nullptr;
  // The monotonic clock of the handshake limits, approvals, the tick and the AI cursor.
  const Clock* clock = &SteadyClock::instance();
  // The capture thread's clock.
  const ThreadClock* capture_clock = &ThreadClock::real();
};

// Runs the session to its end; true when the host must stop. Never fails.
asio::awaitable<bool> host_viewer_session(p2p::Connection connection, const HostSessionDeps& deps,
                                          HostCommandReceiver& commands);

// The helper's name as shown to the host: its first 48 characters, or "Helper" when blank.
std::string host_viewer_name(const std::string& helper_name);

}  // namespace brv
