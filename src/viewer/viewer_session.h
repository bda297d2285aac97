// ViewerSession: the cheap, copyable handle of one running viewer session. Every copy shares the same
// parts: the state, the latest frame, the outgoing control queue, the pending-reply table, the pending
// AI actions, the id counter, the clock and the shutdown slot. Copies are used from any thread; each
// part has its own lock, taken only inside these methods (or around the caller's function for the
// with_/update_ methods), so no lock is ever held across a suspension point.
//
// Lock order: the state mutex, then the frame's read lock (read_state_and_frame); the pending-action
// and pending-reply mutexes are taken alone. Functions passed to the with_/update_ methods must not
// call back into the session.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "codec/video_frame.h"
#include "protocol/control_message.h"
#include "protocol/framing_io.h"
#include "runtime/clock.h"
#include "runtime/oneshot.h"
#include "viewer/viewer_state.h"

namespace brv {

struct ShutdownFired {};
struct NewViewerSession;

// The parts of a session its tasks hold. The session task and the video receiver never hold a whole
// ViewerSession: only handles own the shutdown slot, so that dropping the last handle ends the session.
class ViewerSessionParts {
 public:
  // Calls `fn(const ViewerState&)` under the state lock; its result.
  template <class Fn>
  decltype(auto) read_state(Fn&& fn) const {
    std::lock_guard lock(inner_->state_mu);
    return std::forward<Fn>(fn)(std::as_const(inner_->state));
  }
  // Calls `fn(ViewerState&)` under the state lock; its result.
  template <class Fn>
  decltype(auto) update_state(Fn&& fn) const {
    std::lock_guard lock(inner_->state_mu);
    return std::forward<Fn>(fn)(inner_->state);
  }
  // Calls `fn(const ViewerState&, const VideoFrame*)` under the state lock and the frame's read lock
  // (the frame is null before the first); its result.
  template <class Fn>
  decltype(auto) read_state_and_frame(Fn&& fn) const {
    std::lock_guard state_lock(inner_->state_mu);
    std::shared_lock frame_lock(inner_->frame_mu);
    return std::forward<Fn>(fn)(std::as_const(inner_->state), inner_->frame.get());
  }

  // The last frame the video receiver published; none before the first decoded frame. A published
  // frame is never modified: readers share it.
  std::shared_ptr<const VideoFrame> latest_frame() const;
  // Makes `frame` the latest frame and hands back the one it replaces, to be freed outside the lock.
  std::shared_ptr<const VideoFrame> publish_frame(std::shared_ptr<const VideoFrame> frame) const;

  // Queues a message for the host; false (and dropped) once the session's writer has ended.
  bool send_control(ControlMessage message) const;

  // Files `waiter` under `id` in one table of the pending replies.
  template <class Sender>
  void add_pending_reply(std::map<uint64_t, Sender> PendingReplies::*table, uint64_t id, Sender waiter) const {
    std::lock_guard lock(inner_->replies_mu);
    (inner_->replies.*table).emplace(id, std::move(waiter));
  }
  // Takes the waiter filed under `id` out of the table; none when nobody waits.
  template <class Sender>
  std::optional<Sender> take_pending_reply(std::map<uint64_t, Sender> PendingReplies::*table, uint64_t id) const {
    std::lock_guard lock(inner_->replies_mu);
    auto& entries = inner_->replies.*table;
    auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    std::optional<Sender> out(std::move(it->second));
    entries.erase(it);
    return out;
  }
  // Calls `fn(PendingReplies&)` under the table's lock; its result.
  template <class Fn>
  decltype(auto) with_pending_replies(Fn&& fn) const {
    std::lock_guard lock(inner_->replies_mu);
    return std::forward<Fn>(fn)(inner_->replies);
  }

  // The pending AI actions, in arrival order: append one; take the first with `id` out (none when it
  // is not pending); take them all out; read what a snapshot shows of them.
  void add_pending_action(PendingAiAction action) const;
  std::optional<PendingAiAction> take_pending_action(uint64_t id) const;
  std::vector<PendingAiAction> take_pending_actions() const;
  std::vector<PendingAiActionInfo> pending_action_infos() const;

  // Takes the session's next id (1, 2, 3, ... shared by every kind of id).
  uint64_t next_id() const { return inner_->next_id.fetch_add(1); }

  // The monotonic clock of expiries, the AI cursor's age and time-outs. Outlives the session.
  const Clock& clock() const { return *inner_->clock; }

  // Expires when every handle and every task of the session is gone (its use count is theirs).
  std::weak_ptr<const void> watch() const { return inner_; }

 private:
  friend class ViewerSession;
  struct Inner {
    Inner(ViewerState initial, ControlOutbox::Sender tx, const Clock& c)
        : state(std::move(initial)), control_tx(std::move(tx)), clock(&c) {}
    mutable std::mutex state_mu;
    ViewerState state;
    mutable std::shared_mutex frame_mu;
    std::shared_ptr<const VideoFrame> frame;  // none before the first decoded frame
    ControlOutbox::Sender control_tx;
    mutable std::mutex replies_mu;
    PendingReplies replies;
    mutable std::mutex actions_mu;
    std::vector<PendingAiAction> actions;  // arrival order
    std::atomic<uint64_t> next_id{1};
    const Clock* clock;
  };
  explicit ViewerSessionParts(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  std::shared_ptr<Inner> inner_;
};

// The handle: the shared parts and the session's shutdown slot.
class ViewerSession : public ViewerSessionParts {
 public:
  // Fires the shutdown signal if it is still loaded (once per session); nothing when it was fired before.
  void fire_shutdown() const;

  // The parts without the shutdown slot, for the session's own tasks.
  ViewerSessionParts task_parts() const { return ViewerSessionParts(*this); }

 private:
  friend NewViewerSession make_viewer_session(const asio::any_io_executor&, std::string, AiMode, const Clock&);

  // Holds the sending end of the session's shutdown signal until the first disconnect fires it. When
  // the last handle goes, the slot goes with it and the dropped sender ends the session the same way.
  struct ShutdownSlot {
    mutable std::mutex mu;
    std::optional<Oneshot<ShutdownFired>::Sender> sender;
  };
  ViewerSession(ViewerState initial, ControlOutbox::Sender control_tx, const Clock& clock,
                Oneshot<ShutdownFired>::Sender shutdown_tx);

  std::shared_ptr<ShutdownSlot> shutdown_;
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

}  // namespace brv
