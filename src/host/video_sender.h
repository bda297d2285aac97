// The video sender of a host session: sends each packet the capture thread publishes on a
// unidirectional stream of its own, in the background of the control stream, and tells the capture
// thread when to make the next one.
//
// Threading: a task on the session's executor; the cell and the flags are its only links to the
// capture thread.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include <asio/awaitable.hpp>

#include "host/capture_encode_loop.h"
#include "host/host_state.h"
#include "p2p/connection.h"

namespace brv {

struct VideoSenderArgs {
  p2p::Connection connection;
  std::shared_ptr<PacketCell> cell;
  HostStateHandle state;
  std::shared_ptr<std::atomic<bool>> stop;
  // The capture loop's cue to make the next packet. Set only once the packet taken last is handled,
  // so a packet the sender has not taken yet is never replaced (the next inter frame refers to it).
  std::shared_ptr<std::atomic<bool>> ready;
  // How long the capture loop took to make its last packet, in nanoseconds (CaptureLoopParams).
  std::shared_ptr<std::atomic<int64_t>> make_ns;
};

// How long a wait for a frame to go out looks at the stop flag.
inline constexpr std::chrono::seconds kFrameSentPoll{1};

// What the path carries at `rate` (bytes per second, none when not known yet) while the next frame is
// made (`make_time`), with half as much again for the variation of both.
uint64_t carried_while_made(std::optional<double> rate, std::chrono::nanoseconds make_time);

// How much of a frame of `frame_bytes` may still wait to go out when the next frame is asked for: what
// the path carries while the next one is made (`while_made`, none when the rate is not known yet: half
// the frame); at least a quarter of the frame, at most all of it. The link then carries this frame's
// rest while the next is captured and encoded, so it does not idle, and no more than about one frame
// waits beyond what the path carries.
uint64_t next_frame_at_unsent(uint64_t frame_bytes, std::optional<uint64_t> while_made);

// How many frames may be unacknowledged once the next is written: as many as the path holds (`holds`
// bytes, none when not measured yet) and carries while the next is made (`while_made`), of frames of
// `frame_bytes`, and one more; at least two. On a path thinner than a frame per round trip each frame
// is acknowledged before the one after the next is asked for, so no more than one frame waits ahead of
// a control message.
size_t frames_in_flight_cap(std::optional<uint64_t> holds, uint64_t while_made, uint64_t frame_bytes);

// Ends when the stop flag is set, the cell's writer is gone or the connection fails.
asio::awaitable<void> host_video_sender_task(VideoSenderArgs a);

}  // namespace brv
