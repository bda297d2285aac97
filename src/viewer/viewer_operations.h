// The short synchronous operations on a running viewer session: leave, AI mode and approvals, freeze,
// snapshots, the latest frame, queueing a control message, the AI cursor and point normalisation.
// None waits for the network or reports a failure; each takes one or two of the session's locks for
// a moment. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "codec/video_frame.h"
#include "protocol/control_message.h"
#include "viewer/viewer_session.h"

namespace brv {

// How long the AI cursor stays in snapshots after it was set.
inline constexpr std::chrono::seconds kAiCursorLifetime{5};

// Rejects every pending AI action, then fires the shutdown signal if it is still loaded (once per
// session); the session task then leaves with "viewer left".
void viewer_disconnect(const ViewerSession& session);

// Sets the AI mode; Off and Copilot also reject every pending AI action.
void viewer_set_ai_mode(const ViewerSession& session, AiMode mode);

// The latest decoded frame, none before the first. The frame is shared and never modified, so it is
// an independent copy as far as the caller can tell: later frames replace it, never change it.
std::shared_ptr<const VideoFrame> viewer_latest_frame(const ViewerSession& session);

// Queues a message for the host; dropped without a report once the session's writer has ended.
void viewer_send_control(const ViewerSession& session, ControlMessage message);

// Sets the AI cursor to (x, y) with `label`, stamped with the session clock's now.
void viewer_set_ai_cursor(const ViewerSession& session, double x, double y, const std::string& label);

// Removes the first pending action with `id` and answers it true (approve) or false (reject). An id
// that is not pending does nothing.
void viewer_approve_ai_action(const ViewerSession& session, uint64_t id);
void viewer_reject_ai_action(const ViewerSession& session, uint64_t id);

// Removes every pending action, in list order, answering each false.
void viewer_reject_all_ai_actions(const ViewerSession& session);

// Copilot mode, every pending action rejected, then one release_all queued for the host.
void viewer_freeze_ai(const ViewerSession& session);

// A point as fractions 0..1 of the screen: already normalised values are clamped; a pixel becomes its
// centre on the latest frame (else the welcome's size; a 0 counts as 1), clamped, so the host lands on it.
NormalizedPoint viewer_to_normalized(const ViewerSession& session, double x, double y, bool normalized);

// A detached copy of the state without expired annotations or an AI cursor older than 5 seconds,
// with the pending actions (without their responders) in list order.
ViewerStatus session_status_snapshot(const ViewerSession& session);

}  // namespace brv
