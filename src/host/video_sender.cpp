#include "host/video_sender.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace brv {
namespace {

// Waits until no more than `unsent` bytes of `stream` wait to go out, the stream has failed or the
// session stops.
asio::awaitable<void> wait_sent(p2p::SendStream& stream, uint64_t unsent, const std::atomic<bool>& stop) {
  for (;;) {
    Status sent = co_await stream.wait_sent(unsent, kFrameSentPoll);
    if (sent.ok() || sent.error().kind() != ErrorKind::kTimeout || stop.load()) co_return;
  }
}

// Waits until the viewer has acknowledged every byte of `stream`, the stream has failed or the
// session stops.
asio::awaitable<void> wait_acknowledged(p2p::SendStream& stream, const std::atomic<bool>& stop) {
  for (;;) {
    Status acked = co_await stream.finish_and_wait_acked(kFrameSentPoll);
    if (acked.ok() || acked.error().kind() != ErrorKind::kTimeout || stop.load()) co_return;
  }
}

// Tells the connection while the sender holds frames back for want of acknowledgements; the hold ends
// with the guard, so a sender that ends while held leaves no hold behind.
class HeldBack {
 public:
  explicit HeldBack(p2p::Connection connection) : connection_(std::move(connection)) {}
  ~HeldBack() { set(false); }
  HeldBack(const HeldBack&) = delete;
  HeldBack& operator=(const HeldBack&) = delete;
  void set(bool held) {
    if (held == held_) return;
    held_ = held;
    connection_.hold_back(held);
  }

 private:
  p2p::Connection connection_;
  bool held_ = false;
};

}  // namespace

uint64_t carried_while_made(std::optional<double> rate, std::chrono::nanoseconds make_time) {
  if (!rate) return 0;
  return static_cast<uint64_t>(*rate * 1.5 * std::chrono::duration<double>(make_time).count());
}

uint64_t next_frame_at_unsent(uint64_t frame_bytes, std::optional<uint64_t> while_made) {
  if (!while_made) return frame_bytes / 2;
  return std::clamp(*while_made, frame_bytes / 4, frame_bytes);
}

size_t frames_in_flight_cap(std::optional<uint64_t> holds, uint64_t while_made, uint64_t frame_bytes) {
  if (!holds || frame_bytes == 0) return 2;
  const uint64_t frames = (*holds + while_made + frame_bytes - 1) / frame_bytes;  // rounded up
  return std::max<size_t>(2, static_cast<size_t>(frames) + 1);
}

// Frames go out as fast as the path takes them: the connection keeps a background stream's bytes in
// flight within what the path carries (its delivery rate over its round trip), so a long path holds
// as many frames as it carries and a thin one no more than it can, and the rest of a frame waits in
// the connection, behind every control message. The next frame is asked for while this one's rest
// still goes out, as much as the link carries while the next frame is made, and while no more frames
// are unacknowledged than the path holds. While that cap holds the sender back, the connection counts
// it as data waiting for the path: a path too thin for the stream then shows as the limit, and is not
// taken to hold more than it carries.
asio::awaitable<void> host_video_sender_task(VideoSenderArgs a) {
  std::deque<p2p::SendStream> unacknowledged;  // frames written, oldest first
  HeldBack held(a.connection);
  while (!a.stop->load()) {
    std::optional<PacketBytes> packet = co_await a.cell->next();
    if (!packet) co_return;  // the capture thread is gone
    Result<p2p::SendStream> stream = co_await a.connection.open_uni(p2p::SendPriority::kBackground);
    if (!stream.ok()) co_return;
    const std::vector<uint8_t>& bytes = **packet;
    Status written = co_await stream->write_all(bytes);
    if (written.ok()) {
      stream->finish();
      {
        std::lock_guard lock(a.state->mu);
        ++a.state->state.frames_sent;
      }
      const std::optional<double> rate = co_await a.connection.path_rate();
      const std::chrono::nanoseconds make_time(a.make_ns ? a.make_ns->load() : 0);
      const uint64_t while_made = carried_while_made(rate, make_time);
      const uint64_t unsent_then =
          next_frame_at_unsent(bytes.size(), rate ? std::optional<uint64_t>(while_made) : std::nullopt);
      co_await wait_sent(*stream, unsent_then, *a.stop);
      const std::optional<uint64_t> holds = co_await a.connection.path_holds();
      const size_t cap = frames_in_flight_cap(holds, while_made, bytes.size());
      unacknowledged.push_back(std::move(*stream));
      // Held from the first wait for an acknowledgement until a frame is written and sent without
      // one: a sender that the cap holds back frame after frame stays held across its frames.
      held.set(unacknowledged.size() >= cap);
      while (unacknowledged.size() >= cap && !a.stop->load()) {
        co_await wait_acknowledged(unacknowledged.front(), *a.stop);
        unacknowledged.pop_front();
      }
    } else {
      held.set(false);
    }
    a.ready->store(true);
  }
}

}  // namespace brv
