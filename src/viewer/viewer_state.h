// What a viewer knows about its session: the phase, what the host last reported, the connection path,
// the audit list, the AI mode and cursor. The session task and the video receiver write it; everyone
// else reads detached copies (ViewerStatus) taken by session_status_snapshot.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "protocol/records.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "transport/connection_path.h"

namespace brv {

// ---- ViewerPhase, variants in order: Connecting, AwaitingApproval, Connected, Rejected, Ended.
struct ViewerConnecting {
  bool operator==(const ViewerConnecting&) const = default;
};
struct ViewerAwaitingApproval {
  std::string sas_code;
  std::string host_label;
  bool operator==(const ViewerAwaitingApproval&) const = default;
};
struct ViewerConnected {
  bool operator==(const ViewerConnected&) const = default;
};
struct ViewerRejected {
  std::string reason;  // the host's text, unchanged
  bool operator==(const ViewerRejected&) const = default;
};
struct ViewerEnded {
  std::string message;
  bool operator==(const ViewerEnded&) const = default;
};
using ViewerPhase =
    std::variant<ViewerConnecting, ViewerAwaitingApproval, ViewerConnected, ViewerRejected, ViewerEnded>;

// Rejected and Ended: the session task has finished and the phase never changes again.
bool viewer_phase_is_final(const ViewerPhase& phase);

// Where an AI agent last pointed, drawn on the viewer's canvas.
struct AiCursor {
  std::string label;          // the agent's name
  Clock::time_point set_at;   // monotonic
  double x = 0;               // normalised 0..1
  double y = 0;
  bool operator==(const AiCursor&) const = default;
};

// A highlight the AI drew, with the monotonic instant it stops being shown.
struct ViewerAnnotation {
  Annotation annotation;
  Clock::time_point expiry;
  bool operator==(const ViewerAnnotation&) const = default;
};

using NormalizedPoint = std::pair<double, double>;

// One AI action waiting for the helper's approval (Supervised mode). The responder is answered at
// most once: true approves, false rejects.
struct PendingAiAction {
  std::optional<NormalizedPoint> target;  // where it will land; none for actions without a point
  std::string agent;
  std::string description;
  uint64_t id = 0;
  Oneshot<bool>::Sender responder;
};

// What a snapshot holds of a PendingAiAction: everything but the responder.
struct PendingAiActionInfo {
  std::optional<NormalizedPoint> target;
  std::string agent;
  std::string description;
  uint64_t id = 0;
  bool operator==(const PendingAiActionInfo&) const = default;
};

// The answer of the person at the host to an ask_user request.
struct AskUserAnswer {
  bool done = false;
  std::optional<std::string> note;
  bool operator==(const AskUserAnswer&) const = default;
};

// Requests waiting for the host's answer, each filed under its id. The requester files the entry
// before it queues the request; the session task takes it out when the answer arrives.
struct PendingReplies {
  std::map<uint64_t, Oneshot<UiTree>::Sender> ui_tree;
  std::map<uint64_t, Oneshot<SysInfo>::Sender> sysinfo;
  std::map<uint64_t, Oneshot<std::optional<std::string>>::Sender> clipboard;
  std::map<uint64_t, Oneshot<AskUserAnswer>::Sender> ask_user;
};

struct ViewerState {
  std::string host_label;
  std::string sas_code;
  ConnectionPathInfo path;
  std::vector<ViewerAnnotation> annotations;
  std::deque<AuditEntry> recent_audit;  // oldest first, at most 100; appending moves no entry
  uint64_t audit_received = 0;  // audit entries the host has sent this session, the dropped ones too
  std::optional<std::string> last_rejection;
  std::optional<AiCursor> ai_cursor;
  std::optional<SysInfo> sysinfo;
  ViewerPhase phase = ViewerConnecting{};
  uint64_t frames_received = 0;
  uint64_t last_frame_us = 0;  // host clock, microseconds since the Unix epoch
  uint32_t width = 0;
  uint32_t height = 0;
  bool ai_paused = false;
  bool privacy_paused = false;
  PermissionLevel permission = PermissionLevel::kViewOnly;
  std::optional<VideoCodecKind> codec;
  AiMode ai_mode = AiMode::kOff;
};

// A detached copy of ViewerState plus the actions awaiting approval. Changing it changes nothing.
struct ViewerStatus {
  std::string host_label;
  std::string sas_code;
  ConnectionPathInfo path;
  std::vector<ViewerAnnotation> annotations;  // only those not yet expired
  std::vector<PendingAiActionInfo> pending_actions;  // in arrival order
  std::vector<AuditEntry> recent_audit;
  std::optional<std::string> last_rejection;
  std::optional<AiCursor> ai_cursor;  // none once older than 5 seconds
  std::optional<SysInfo> sysinfo;
  ViewerPhase phase = ViewerConnecting{};
  uint64_t frames_received = 0;
  uint64_t last_frame_us = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool ai_paused = false;
  bool privacy_paused = false;
  PermissionLevel permission = PermissionLevel::kViewOnly;
  std::optional<VideoCodecKind> codec;
  AiMode ai_mode = AiMode::kOff;
};

// The state of a session just returned by the connect: the invite's label and the chosen AI mode.
ViewerState viewer_state_initial(std::string host_label, AiMode ai_mode);

}  // namespace brv
