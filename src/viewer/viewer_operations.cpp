/*
 * Carries out short requests on a shared session through its state, pending-action and queue
 * accessors. A pending action is taken off the list before it is answered, so one action gets one
 * answer. Changes of mode are stored first and reject the list second. Snapshots copy the state
 * and filter the copy, which leaves expired items in the state itself.
 */
#include "viewer/viewer_operations.h"

#include <algorithm>

#include "protocol/pixel_coordinates.h"

namespace brv {
namespace {

double clamp01(double v) {
  // NaN compares false both ways; it becomes 0 rather than travelling on to the host.
  if (!(v > 0.0)) return 0.0;
  return v < 1.0 ? v : 1.0;
}

// Takes the first entry with `id` out of the list and answers it; the rest keep their order.
void answer_ai_action(const ViewerSession& session, uint64_t id, bool approved) {
  // A second answer for the same id finds no entry. The send result is dropped because the waiter
  // may have gone.
  if (std::optional<PendingAiAction> taken = session.take_pending_action(id)) (void)taken->responder.send(approved);
}

}  // namespace

void viewer_disconnect(const ViewerSession& session) {
  // Runs on every call, so an action filed after an earlier disconnect is still answered.
  viewer_reject_all_ai_actions(session);
  session.fire_shutdown();
}

void viewer_set_ai_mode(const ViewerSession& session, AiMode mode) {
  // Stored before rejecting: in the other order, an action filed between the two steps would stay
  // pending.
  session.update_state([mode](ViewerState& s) { s.ai_mode = mode; });
  if (mode == AiMode::kOff || mode == AiMode::kCopilot) viewer_reject_all_ai_actions(session);
}

std::shared_ptr<const VideoFrame> viewer_latest_frame(const ViewerSession& session) {
  return session.latest_frame();
}

void viewer_send_control(const ViewerSession& session, ControlMessage message) {
  (void)session.send_control(std::move(message));
}

void viewer_set_ai_cursor(const ViewerSession& session, double x, double y, const std::string& label) {
  AiCursor cursor{label, session.clock().now(), x, y};
  session.update_state([&cursor](ViewerState& s) { s.ai_cursor = std::move(cursor); });
}

void viewer_approve_ai_action(const ViewerSession& session, uint64_t id) { answer_ai_action(session, id, true); }

void viewer_reject_ai_action(const ViewerSession& session, uint64_t id) { answer_ai_action(session, id, false); }

void viewer_reject_all_ai_actions(const ViewerSession& session) {
  for (PendingAiAction& a : session.take_pending_actions()) (void)a.responder.send(false);
}

void viewer_freeze_ai(const ViewerSession& session) {
  session.update_state([](ViewerState& s) { s.ai_mode = AiMode::kCopilot; });
  viewer_reject_all_ai_actions(session);
  // Queued even when nothing was pending. If the queue has closed, the mode and the rejections
  // still hold.
  viewer_send_control(session, msg::ReleaseAll{});
}

NormalizedPoint viewer_to_normalized(const ViewerSession& session, double x, double y, bool normalized) {
  if (normalized) return {clamp01(x), clamp01(y)};
  // State and frame are read in one call, and width and height come from the same source, so two
  // sizes are never mixed.
  const auto [width, height] = session.read_state_and_frame([](const ViewerState& s, const VideoFrame* frame) {
    return frame != nullptr ? std::pair{frame->width, frame->height} : std::pair{s.width, s.height};
  });
  // On a width of 1920, pixel 959.5 becomes 960 / 1920 = 0.5; pixel 1920 would exceed 1 and is
  // clamped.
  return {clamp01(pixel_to_normalized(x, width)), clamp01(pixel_to_normalized(y, height))};
}

ViewerStatus session_status_snapshot(const ViewerSession& session) {
  ViewerStatus out;
  session.read_state([&out](const ViewerState& s) {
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
  });
  const Clock::time_point now = session.clock().now();
  // An annotation whose expiry equals now is already gone.
  std::erase_if(out.annotations, [now](const ViewerAnnotation& a) { return !(now < a.expiry); });
  // A stamp not earlier than now is kept without subtracting. An age of exactly 5 s stays, 5001 ms
  // goes.
  if (out.ai_cursor && out.ai_cursor->set_at < now && now - out.ai_cursor->set_at > kAiCursorLifetime) {
    out.ai_cursor.reset();
  }
  // Read after the state, so the list may already reflect a later change than the fields above.
  out.pending_actions = session.pending_action_infos();
  return out;
}

}  // namespace brv
