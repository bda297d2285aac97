// The host's action dispatcher: every control message the viewer sends during a session passes through
// host_execute_input_action, which applies the host's gates, carries the action out through the input
// backend or the other host services, answers requests, and writes the audit log.
//
// Threading: host_execute_input_action blocks (input injection with its short sleeps, the accessibility
// reader's child process, the clipboard); the session runs it on the blocking pool and awaits it. It
// takes HostState or SessionFlags (never both), then the input backend's mutex.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "a11y/ui_tree_provider.h"
#include "clipboard/clipboard.h"
#include "host/host_state.h"
#include "host/shared_capture_source.h"
#include "host/shared_input_backend.h"
#include "protocol/control_message.h"
#include "runtime/queue.h"

namespace brv {

// The session's audit log, newest at the back, at most kAuditCapacity entries.
using AuditRing = std::deque<AuditEntry>;
inline constexpr size_t kAuditCapacity = 100;

using OutgoingSender = UnboundedQueue<ControlMessage>::Sender;

// What the session lends the dispatcher for each call.
struct DispatchContext {
  SessionFlagsHandle flags;
  std::shared_ptr<std::atomic<bool>> keyframe;
  CaptureSourceHandle capture;
  InputBackendHandle input;
  UiTreeProvider provider;
  std::shared_ptr<Clipboard> clipboard;
  std::string host_label;
  std::vector<MonitorInfo> monitors;
  HostStateHandle state;
  AuditRing* audit = nullptr;
  OutgoingSender outgoing;
};

// Handles one message; never fails (failures become refusals or are dropped).
void host_execute_input_action(ControlMessage message, DispatchContext& ctx);

// Why an action by `actor` may not happen now, or nothing when it may.
std::optional<std::string> ai_action_block_reason(const SessionFlags& flags, const Actor& actor);

// Appends the entry to the ring (dropping the oldest past 100), mirrors the ring into HostState and
// sends the `audit` message. The summary and the actor's name are cut to their limits
// (protocol/peer_text_limits.h). Costs the same whatever the ring holds: the mirror follows the ring
// entry by entry, and is replaced whole only by a session's first entry.
void host_record_audit(AuditRing& ring, const HostStateHandle& state, const OutgoingSender& outgoing,
                       Actor actor, std::string summary, bool blocked);

// The audit summary of a click: "Clicked (25%, 100%)" or "Double-clicked (0%, 0%)".
std::string click_summary(double x, double y, bool double_click);

}  // namespace brv
