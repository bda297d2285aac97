/*
 * Implements the locked operations on the parts that copies of a session handle share. Frames are
 * swapped as shared pointers under a reader-writer lock, while pending AI actions sit in a vector
 * behind their own mutex and leave it by move, so one taker gets each responder. Building a
 * session splits two channels: the handle keeps the sending ends and the caller receives the other
 * ends. The first call that fires the shutdown uses up its sender.
 */
#include "viewer/viewer_session.h"

#include <algorithm>

namespace brv {

std::shared_ptr<const VideoFrame> ViewerSessionParts::latest_frame() const {
  std::shared_lock lock(inner_->frame_mu);
  return inner_->frame;
}

std::shared_ptr<const VideoFrame> ViewerSessionParts::publish_frame(std::shared_ptr<const VideoFrame> frame) const {
  // The swap leaves the old frame in the parameter and the return moves it out, so its last
  // reference is not dropped under the lock.
  std::unique_lock lock(inner_->frame_mu);
  inner_->frame.swap(frame);
  return frame;
}

bool ViewerSessionParts::send_control(ControlMessage message) const {
  return inner_->control_tx.send(std::move(message));
}

void ViewerSessionParts::add_pending_action(PendingAiAction action) const {
  std::lock_guard lock(inner_->actions_mu);
  inner_->actions.push_back(std::move(action));
}

std::optional<PendingAiAction> ViewerSessionParts::take_pending_action(uint64_t id) const {
  std::lock_guard lock(inner_->actions_mu);
  auto& actions = inner_->actions;
  auto it = std::find_if(actions.begin(), actions.end(), [id](const PendingAiAction& a) { return a.id == id; });
  if (it == actions.end()) return std::nullopt;
  // Moved out before the erase destroys the element; erasing keeps the remaining actions in
  // arrival order.
  std::optional<PendingAiAction> taken(std::move(*it));
  actions.erase(it);
  return taken;
}

std::vector<PendingAiAction> ViewerSessionParts::take_pending_actions() const {
  std::lock_guard lock(inner_->actions_mu);
  std::vector<PendingAiAction> taken = std::move(inner_->actions);
  // A moved-from vector is only guaranteed to be valid, so the clear makes sure it is empty.
  inner_->actions.clear();
  return taken;
}

std::vector<PendingAiActionInfo> ViewerSessionParts::pending_action_infos() const {
  std::lock_guard lock(inner_->actions_mu);
  std::vector<PendingAiActionInfo> out;
  out.reserve(inner_->actions.size());
  for (const PendingAiAction& a : inner_->actions) out.push_back(PendingAiActionInfo{a.target, a.agent, a.description, a.id});
  return out;
}

ViewerSession::ViewerSession(ViewerState initial, ControlOutbox::Sender control_tx, const Clock& clock,
                             Oneshot<ShutdownFired>::Sender shutdown_tx)
    : ViewerSessionParts(std::make_shared<Inner>(std::move(initial), std::move(control_tx), clock)),
      shutdown_(std::make_shared<ShutdownSlot>()) {
  shutdown_->sender.emplace(std::move(shutdown_tx));
}

void ViewerSession::fire_shutdown() const {
  // Swapping with an empty local under the lock gives the sender to one caller; the send then runs
  // unlocked, and later calls find nothing.
  std::optional<Oneshot<ShutdownFired>::Sender> sender;
  {
    std::lock_guard lock(shutdown_->mu);
    sender.swap(shutdown_->sender);
  }
  if (sender) (void)sender->send(ShutdownFired{});
}

NewViewerSession make_viewer_session(const asio::any_io_executor& executor, std::string host_label,
                                     AiMode ai_mode, const Clock& clock) {
  auto [control_tx, control_rx] = ControlOutbox::create(executor);
  auto [shutdown_tx, shutdown_rx] = oneshot<ShutdownFired>(executor);
  ViewerSession session(viewer_state_initial(std::move(host_label), ai_mode), std::move(control_tx), clock,
                        std::move(shutdown_tx));
  return NewViewerSession{std::move(session), ViewerSessionEnds{std::move(control_rx), std::move(shutdown_rx)}};
}

}  // namespace brv
