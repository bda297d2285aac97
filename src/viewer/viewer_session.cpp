#include "viewer/viewer_session.h"

namespace brv {

NewViewerSession make_viewer_session(const asio::any_io_executor& executor, std::string host_label,
                                     AiMode ai_mode, const Clock& clock) {
  auto [control_tx, control_rx] = ControlOutbox::create(executor);
  auto [shutdown_tx, shutdown_rx] = oneshot<ShutdownFired>(executor);
  ViewerSession session{
      std::make_shared<SharedViewerState>(viewer_state_initial(std::move(host_label), ai_mode)),
      std::make_shared<LatestFrame>(),
      std::move(control_tx),
      std::make_shared<SharedPendingReplies>(),
      std::make_shared<SharedPendingActions>(),
      std::make_shared<std::atomic<uint64_t>>(1),
      std::make_shared<ShutdownSlot>(),
      &clock,
  };
  session.shutdown->sender.emplace(std::move(shutdown_tx));
  return NewViewerSession{std::move(session), ViewerSessionEnds{std::move(control_rx), std::move(shutdown_rx)}};
}

uint64_t viewer_next_id(const ViewerSession& session) { return session.next_id->fetch_add(1); }

}  // namespace brv
