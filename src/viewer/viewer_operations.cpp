#include "viewer/viewer_operations.h"

#include <algorithm>

namespace brv {
namespace {

double clamp01(double v) {
  // NaN compares false both ways; it becomes 0 rather than travelling on to the host.
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

// Takes the first entry with `id` out of the list and answers it; the rest keep their order.
void answer_ai_action(const ViewerSession& session, uint64_t id, bool approved) {
  std::lock_guard lock(session.pending_actions->mu);
  auto& actions = session.pending_actions->actions;
  auto it = std::find_if(actions.begin(), actions.end(), [id](const PendingAiAction& a) { return a.id == id; });
  if (it == actions.end()) return;
  PendingAiAction taken = std::move(*it);
  actions.erase(it);
  (void)taken.responder.send(approved);
}

}  // namespace

void viewer_disconnect(const ViewerSession& session) {
  viewer_reject_all_ai_actions(session);
  std::optional<Oneshot<ShutdownFired>::Sender> sender;
  {
    std::lock_guard lock(session.shutdown->mu);
    sender.swap(session.shutdown->sender);
  }
  if (sender) (void)sender->send(ShutdownFired{});
}

void viewer_set_ai_mode(const ViewerSession& session, AiMode mode) {
  {
    std::lock_guard lock(session.state->mu);
    session.state->state.ai_mode = mode;
  }
  if (mode == AiMode::kOff || mode == AiMode::kCopilot) viewer_reject_all_ai_actions(session);
}

std::shared_ptr<const VideoFrame> viewer_latest_frame(const ViewerSession& session) {
  std::shared_lock lock(session.latest_frame->mu);
  return session.latest_frame->frame;
}

void viewer_send_control(const ViewerSession& session, ControlMessage message) {
  (void)session.control_tx.send(std::move(message));
}

void viewer_set_ai_cursor(const ViewerSession& session, double x, double y, const std::string& label) {
  AiCursor cursor{label, session.clock->now(), x, y};
  std::lock_guard lock(session.state->mu);
  session.state->state.ai_cursor = std::move(cursor);
}

void viewer_approve_ai_action(const ViewerSession& session, uint64_t id) { answer_ai_action(session, id, true); }

void viewer_reject_ai_action(const ViewerSession& session, uint64_t id) { answer_ai_action(session, id, false); }

void viewer_reject_all_ai_actions(const ViewerSession& session) {
  std::lock_guard lock(session.pending_actions->mu);
  auto& actions = session.pending_actions->actions;
  std::vector<PendingAiAction> taken = std::move(actions);
  actions.clear();
  for (PendingAiAction& a : taken) (void)a.responder.send(false);
}

void viewer_freeze_ai(const ViewerSession& session) {
  {
    std::lock_guard lock(session.state->mu);
    session.state->state.ai_mode = AiMode::kCopilot;
  }
  viewer_reject_all_ai_actions(session);
  viewer_send_control(session, msg::ReleaseAll{});
}

NormalizedPoint viewer_to_normalized(const ViewerSession& session, double x, double y, bool normalized) {
  if (normalized) return {clamp01(x), clamp01(y)};
  uint32_t width = 0;
  uint32_t height = 0;
  {
    std::lock_guard state_lock(session.state->mu);
    std::shared_lock frame_lock(session.latest_frame->mu);
    if (session.latest_frame->frame) {
      width = session.latest_frame->frame->width;
      height = session.latest_frame->frame->height;
    } else {
      width = session.state->state.width;
      height = session.state->state.height;
    }
  }
  const double w = std::max<uint32_t>(width, 1);
  const double h = std::max<uint32_t>(height, 1);
  return {clamp01(x / w), clamp01(y / h)};
}

ViewerStatus session_status_snapshot(const ViewerSession& session) {
  ViewerStatus out;
  {
    std::lock_guard lock(session.state->mu);
    const ViewerState& s = session.state->state;
    out.host_label = s.host_label;
    out.sas_code = s.sas_code;
    out.path = s.path;
    out.annotations = s.annotations;
    out.recent_audit.assign(s.recent_audit.begin(), s.recent_audit.end());
    out.last_rejection = s.last_rejection;
    out.ai_cursor = s.ai_cursor;
    out.sysinfo = s.sysinfo;
    out.phase = s.phase;
    out.frames_received = s.frames_received;
    out.last_frame_us = s.last_frame_us;
    out.width = s.width;
    out.height = s.height;
    out.ai_paused = s.ai_paused;
    out.privacy_paused = s.privacy_paused;
    out.permission = s.permission;
    out.codec = s.codec;
    out.ai_mode = s.ai_mode;
  }
  const Clock::time_point now = session.clock->now();
  std::erase_if(out.annotations, [now](const ViewerAnnotation& a) { return !(now < a.expiry); });
  if (out.ai_cursor && out.ai_cursor->set_at < now && now - out.ai_cursor->set_at > kAiCursorLifetime) {
    out.ai_cursor.reset();
  }
  {
    std::lock_guard lock(session.pending_actions->mu);
    for (const PendingAiAction& a : session.pending_actions->actions) {
      out.pending_actions.push_back(PendingAiActionInfo{a.target, a.agent, a.description, a.id});
    }
  }
  return out;
}

}  // namespace brv
