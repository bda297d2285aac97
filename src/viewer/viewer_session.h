// ViewerSession: the cheap, copyable handle of one running viewer session. Every copy shares the same
// seven parts: the state, the latest frame, the outgoing control queue, the pending-reply table, the
// pending AI actions, the id counter and the shutdown slot. Copies are used from any thread; each part
// has its own lock, and no lock is ever held across a suspension point.
//
// Lock order: the state mutex, then the frame's read lock; the pending-action and pending-reply mutexes
// are taken alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "codec/video_frame.h"
#include "protocol/control_message.h"
#include "protocol/framing_io.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "viewer/viewer_state.h"

namespace brv {

struct SharedViewerState {
  explicit SharedViewerState(ViewerState initial) : state(std::move(initial)) {}
  mutable std::mutex mu;
  ViewerState state;
};

// The last frame the video receiver published. A published frame is never modified: readers share it.
struct LatestFrame {
  mutable std::shared_mutex mu;
  std::shared_ptr<const VideoFrame> frame;  // none before the first decoded frame
};

struct SharedPendingReplies {
  mutable std::mutex mu;
  PendingReplies replies;
};

struct SharedPendingActions {
  mutable std::mutex mu;
  std::vector<PendingAiAction> actions;  // arrival order
};

struct ShutdownFired {};

// Holds the sending end of the session's shutdown signal until the first disconnect fires it. When
// the last handle goes, the slot goes with it and the dropped sender ends the session the same way.
struct ShutdownSlot {
  mutable std::mutex mu;
  std::optional<Oneshot<ShutdownFired>::Sender> sender;
};

struct ViewerSession {
  std::shared_ptr<SharedViewerState> state;
  std::shared_ptr<LatestFrame> latest_frame;
  ControlOutbox::Sender control_tx;
  std::shared_ptr<SharedPendingReplies> pending_replies;
  std::shared_ptr<SharedPendingActions> pending_actions;
  std::shared_ptr<std::atomic<uint64_t>> next_id;  // starts at 1; fetch_add(1) hands out an id
  std::shared_ptr<ShutdownSlot> shutdown;
  // The monotonic clock of expiries, the AI cursor's age and time-outs. Outlives the session.
  const Clock* clock = &SteadyClock::instance();
};

// What the session task keeps of a new session beside the handle: the receiving ends.
struct ViewerSessionEnds {
  ControlOutbox::Receiver control_rx;
  Oneshot<ShutdownFired>::Receiver shutdown_rx;
};

struct NewViewerSession {
  ViewerSession session;
  ViewerSessionEnds ends;
};

// Builds a session with the initial state (the invite's label, the starting AI mode), an empty queue,
// tables and action list, the id counter at 1 and a loaded shutdown slot. Any thread; `executor` only
// hosts the wake-ups of the queue and the signal.
NewViewerSession make_viewer_session(const asio::any_io_executor& executor, std::string host_label,
                                     AiMode ai_mode, const Clock& clock = SteadyClock::instance());

// Takes the session's next id (1, 2, 3, ... shared by every kind of id). Any thread.
uint64_t viewer_next_id(const ViewerSession& session);

}  // namespace brv
