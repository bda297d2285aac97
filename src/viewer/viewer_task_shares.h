// The parts of a viewer session that its tasks hold. The session task and the video receiver never
// hold a whole ViewerSession: only handles may own the shutdown slot, so that dropping the last handle
// ends the session.
#pragma once

#include <memory>

#include "protocol/framing_io.h"
#include "viewer/viewer_session.h"

namespace brv {

struct ViewerTaskShares {
  std::shared_ptr<SharedViewerState> state;
  std::shared_ptr<LatestFrame> latest_frame;
  ControlOutbox::Sender control_tx;
  std::shared_ptr<SharedPendingReplies> pending_replies;
};

inline ViewerTaskShares viewer_task_shares(const ViewerSession& s) {
  return ViewerTaskShares{s.state, s.latest_frame, s.control_tx, s.pending_replies};
}

}  // namespace brv
