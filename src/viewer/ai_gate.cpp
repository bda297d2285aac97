#include "viewer/ai_gate.h"

#include <fmt/format.h>

#include "viewer/viewer_operations.h"

namespace brv {
namespace {

struct GateInputs {
  AiMode ai_mode;
  PermissionLevel permission;
  bool ai_paused;
  bool privacy_paused;
};

GateInputs read_gate_inputs(const ViewerSession& session) {
  return session.read_state([](const ViewerState& s) {
    return GateInputs{s.ai_mode, s.permission, s.ai_paused, s.privacy_paused};
  });
}

AiMode read_ai_mode(const ViewerSession& session) {
  return session.read_state([](const ViewerState& s) { return s.ai_mode; });
}

// Takes the entry out without answering it (nothing when it was already answered).
void remove_pending(const ViewerSession& session, uint64_t id) { (void)session.take_pending_action(id); }

Error rejected(const std::string& description) {
  return Error(fmt::format("Helper rejected AI action: {}", description), ErrorKind::kRefused);
}

}  // namespace

Status viewer_ai_gate_recheck_mode(const ViewerSession& session, uint64_t id, const std::string& description) {
  const AiMode mode = read_ai_mode(session);
  if (mode != AiMode::kOff && mode != AiMode::kCopilot) return {};
  remove_pending(session, id);
  return rejected(description);
}

asio::awaitable<Status> viewer_check_ai_action_allowed(ViewerSession session, std::optional<NormalizedPoint> target,
                                                       std::string description, std::string agent) {
  const GateInputs in = read_gate_inputs(session);
  if (in.privacy_paused) co_return Error("Host paused screen sharing for privacy", ErrorKind::kRefused);
  if (in.ai_paused) co_return Error("Host paused AI actions", ErrorKind::kRefused);
  if (in.permission != PermissionLevel::kControl) {
    co_return Error(fmt::format("Host has not granted Full control (current permission: {})",
                                permission_display_name(in.permission)),
                    ErrorKind::kRefused);
  }
  switch (in.ai_mode) {
    case AiMode::kOff: co_return Error("AI bridge is Off on the helper side", ErrorKind::kRefused);
    case AiMode::kCopilot:
      co_return Error(
          "AI is in Copilot mode (read + highlight only); switch to Supervised or Auto to allow clicks/typing",
          ErrorKind::kRefused);
    case AiMode::kAutonomous: co_return Status{};
    case AiMode::kSupervised: break;
  }

  const uint64_t id = session.next_id();
  auto [responder, answer] = oneshot<bool>(co_await asio::this_coro::executor);
  session.add_pending_action(PendingAiAction{target, std::move(agent), description, id, std::move(responder)});

  // A switch to Off or Copilot (or a freeze) between the mode read above and the append rejected a
  // list that did not hold this entry yet: look again now that it is in.
  if (Status still = viewer_ai_gate_recheck_mode(session, id, description); !still.ok()) co_return still;

  Result<bool> approved = co_await answer.recv_for(kAiApprovalTimeout, session.clock());
  if (approved.ok()) {
    if (*approved) co_return Status{};
    co_return rejected(description);
  }
  // Time-out, or the responder dropped unanswered: take the entry out (nothing if it is gone).
  remove_pending(session, id);
  co_return Error(fmt::format("Helper approval timed out for AI action: {}", description), ErrorKind::kTimeout);
}

}  // namespace brv
