#include "viewer/viewer_video_receiver.h"

#include <memory>
#include <mutex>
#include <utility>

namespace brv {

VideoPacketOutcome viewer_handle_video_stream(VideoReceiveState& rx, const ViewerTaskShares& shares,
                                              std::span<const uint8_t> bytes) {
  Result<VideoPacket> parsed = VideoPacket::parse(bytes);
  if (!parsed.ok()) return VideoPacketOutcome::kUnparsable;
  const VideoPacket& packet = *parsed;
  if (packet.sequence <= rx.last_sequence && !packet.keyframe) return VideoPacketOutcome::kStale;

  Result<std::optional<VideoFrame>> decoded = rx.decoder.decode(packet, rx.buffers->take());
  if (!decoded.ok()) {
    (void)shares.control_tx.send(msg::RequestKeyframe{});
    return VideoPacketOutcome::kDecodeError;
  }
  if (!decoded->has_value()) return VideoPacketOutcome::kNoPicture;

  rx.last_sequence = packet.sequence;
  std::shared_ptr<const VideoFrame> frame = FrameBufferPool::share(rx.buffers, std::move(**decoded));
  const uint32_t width = frame->width;
  const uint32_t height = frame->height;
  const uint64_t captured_us = frame->captured_us;
  {
    std::unique_lock lock(shares.latest_frame->mu);
    shares.latest_frame->frame.swap(frame);
  }
  frame.reset();  // the previous frame, freed outside the lock
  std::lock_guard lock(shares.state->mu);
  ViewerState& s = shares.state->state;
  s.width = width;
  s.height = height;
  ++s.frames_received;
  s.last_frame_us = captured_us;
  s.privacy_paused = packet.privacy_placeholder;
  return VideoPacketOutcome::kPublished;
}

asio::awaitable<void> viewer_video_receiver_task(p2p::Connection connection, ViewerTaskShares shares) {
  VideoReceiveState rx;
  for (;;) {
    Result<p2p::RecvStream> stream = co_await connection.accept_uni();
    if (!stream.ok()) co_return;
    Result<std::vector<uint8_t>> bytes = co_await stream->read_to_end(kMaxVideoStreamBytes);
    if (!bytes.ok()) continue;
    (void)viewer_handle_video_stream(rx, shares, *bytes);
  }
}

}  // namespace brv
