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
#include <string_view>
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

// Characters typed per backend call: about 10 ms at the 40 us per character an X server takes, so a
// host command or the viewer's leaving waits at most that long behind a long text.
inline constexpr size_t kTypingSliceChars = 256;

// A text that passed its checks and is typed a slice at a time: the session applies its commands
// between slices, and each slice passes the gate again.
struct PendingTyping {
  Actor actor;
  std::string text;
  size_t offset = 0;       // bytes of `text` typed so far
  size_t typed_chars = 0;  // characters typed so far
  size_t total_chars = 0;
};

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
  // The rest of a `type_text` longer than one slice, until it is typed, refused or dropped.
  std::optional<PendingTyping> typing;
};

// Handles one message; never fails (failures become refusals or are dropped). A `type_text` types its
// first slice here and leaves the rest in ctx.typing.
void host_execute_input_action(ControlMessage message, DispatchContext& ctx);

// Types the next slice of ctx.typing once the gate still allows it. When the text is done, refused by
// the gate or fails, audits it and clears ctx.typing.
void host_continue_typing(DispatchContext& ctx);

// Drops the rest of ctx.typing (the session is ending): audits how much was typed and `why` the rest
// was not, and clears it. Does nothing when no typing is pending.
void host_drop_typing(DispatchContext& ctx, std::string_view why);

// The audit summary of a text stopped part way: "Typed 256 of 1000 chars; the rest was dropped: {why}".
std::string typing_dropped_summary(size_t typed, size_t total, std::string_view why);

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
