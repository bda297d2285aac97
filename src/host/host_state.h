// The shared state of a running host, the per-session flags, and the commands that steer the host.
//
// Threading: HostState sits behind one mutex in a shared handle; front-ends read it through
// host_state_snapshot from any thread, the accept loop, session, dispatcher and video sender write it
// from the runtime. Lock order: HostState or SessionFlags (never both), then the input backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/records.h"
#include "runtime/clock.h"
#include "runtime/queue.h"
#include "transport/connection_path.h"

namespace brv {

// ---- HostStatus, variants in order: Waiting, SessionEnded, AwaitingApproval, Connected, Ended, Stopped.
struct HostWaiting {
  bool operator==(const HostWaiting&) const = default;
};
struct HostSessionEnded {
  bool operator==(const HostSessionEnded&) const = default;
};
struct HostAwaitingApproval {
  std::string viewer_name;
  std::string peer_id;
  std::string sas_code;
  bool operator==(const HostAwaitingApproval&) const = default;
};
struct HostConnected {
  std::string viewer_name;
  std::string peer_id;
  std::string sas_code;
  bool operator==(const HostConnected&) const = default;
};
struct HostEnded {
  std::string message;
  bool operator==(const HostEnded&) const = default;
};
struct HostStopped {
  bool operator==(const HostStopped&) const = default;
};
using HostStatus = std::variant<HostWaiting, HostSessionEnded, HostAwaitingApproval, HostConnected,
                                HostEnded, HostStopped>;

struct HostAiCursor {
  Actor actor;
  Clock::time_point at;  // monotonic instant when it was set
  double x = 0;
  double y = 0;
};

struct PendingPrompt {
  Actor actor;
  std::string message;
  uint64_t id = 0;
};

struct TimedAnnotation {
  Annotation annotation;
  Clock::time_point expiry;  // monotonic
};

// Live highlight boxes kept per session, far more than a person can read at once: past it the oldest
// goes when a new one arrives, so neither adding one nor a snapshot grows with what a viewer sends.
inline constexpr size_t kMaxLiveAnnotations = 256;

struct HostState {
  HostStatus status = HostWaiting{};
  std::string invite;
  std::string host_label;
  PermissionLevel permission = PermissionLevel::kViewOnly;
  bool ai_paused = false;
  bool privacy_paused = false;
  ConnectionPathInfo path;
  std::vector<TimedAnnotation> annotations;  // oldest first, at most kMaxLiveAnnotations
  std::deque<AuditEntry> recent_audit;  // oldest first, at most 100
  std::optional<HostAiCursor> ai_cursor;
  std::optional<PendingPrompt> pending_prompt;
  uint64_t frames_sent = 0;
};

// The state with its initial values (label from default_host_label()).
HostState host_state_default();

// The state behind its mutex, shared by the front-end and the accept loop.
struct SharedHostState {
  explicit SharedHostState(HostState initial, const Clock& clock = SteadyClock::instance())
      : state(std::move(initial)), clock(&clock) {}
  mutable std::mutex mu;
  HostState state;
  const Clock* clock;  // the monotonic clock for expiries and the AI cursor's age
};
using HostStateHandle = std::shared_ptr<SharedHostState>;

// A copy without expired annotations and without an AI cursor older than 5 seconds. Any thread.
HostState host_state_snapshot(const HostStateHandle& handle);

// ---- SessionFlags: permission and pauses of the connected session, read by the gates and the capture
// thread only.
struct SessionFlagValues {
  bool ai_paused = false;
  bool privacy_paused = false;
  PermissionLevel permission = PermissionLevel::kViewOnly;
};
struct SessionFlags {
  explicit SessionFlags(SessionFlagValues v) : values(v) {}
  mutable std::mutex mu;
  SessionFlagValues values;

  SessionFlagValues get() const {
    std::lock_guard lock(mu);
    return values;
  }
};
using SessionFlagsHandle = std::shared_ptr<SessionFlags>;

// ---- HostCommand, variants in declaration order.
struct CmdApprove {
  PermissionLevel permission;
};
struct CmdDecline {
  std::string reason;
};
struct CmdSetPermission {
  PermissionLevel permission;
};
struct CmdSetAiPaused {
  bool paused;
};
struct CmdSetPrivacyPaused {
  bool paused;
};
struct CmdEmergencyStop {};
struct CmdAskUserReply {
  std::optional<std::string> note;
  uint64_t id = 0;
  bool done = false;
};
struct CmdDisconnect {};
struct CmdStop {};
using HostCommand = std::variant<CmdApprove, CmdDecline, CmdSetPermission, CmdSetAiPaused,
                                 CmdSetPrivacyPaused, CmdEmergencyStop, CmdAskUserReply, CmdDisconnect,
                                 CmdStop>;

using HostCommandSender = UnboundedQueue<HostCommand>::Sender;
using HostCommandReceiver = UnboundedQueue<HostCommand>::Receiver;

// Queues the command; a command sent after the host stopped is lost without an error. Any thread.
void send_host_command(const HostCommandSender& sender, HostCommand command);

}  // namespace brv
