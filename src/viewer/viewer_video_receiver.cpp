/*
 * Turns each incoming stream into at most one published frame. The task loop owns the decoder,
 * buffer pool and last sequence, and handles one stream to its end before accepting the next. The
 * frame is published before the state is updated, so a reader may briefly see the new picture with
 * the old size.
 */
#include "viewer/viewer_video_receiver.h"

#include <memory>
#include <mutex>
#include <utility>

namespace brv {

VideoPacketOutcome viewer_handle_video_stream(VideoReceiveState& rx, const ViewerSessionParts& shares,
                                              std::span<const uint8_t> bytes) {
  Result<VideoPacket> parsed = VideoPacket::parse(bytes);
  if (!parsed.ok()) return VideoPacketOutcome::kUnparsable;
  const VideoPacket& packet = *parsed;
  // With last_sequence at 5, packets 3 and 5 are dropped unless they are key frames; a key frame
  // may move the sequence backwards.
  if (packet.sequence <= rx.last_sequence && !packet.keyframe) return VideoPacketOutcome::kStale;

  Result<std::optional<VideoFrame>> decoded = rx.decoder.decode(packet, rx.buffers->take());
  if (!decoded.ok()) {
    (void)shares.send_control(msg::RequestKeyframe{});
    return VideoPacketOutcome::kDecodeError;
  }
  if (!decoded->has_value()) return VideoPacketOutcome::kNoPicture;

  rx.last_sequence = packet.sequence;
  std::shared_ptr<const VideoFrame> frame = FrameBufferPool::share(rx.buffers, std::move(**decoded));
  // Copied now because the move below empties frame.
  const uint32_t width = frame->width;
  const uint32_t height = frame->height;
  const uint64_t captured_us = frame->captured_us;
  shares.publish_frame(std::move(frame)).reset();  // the previous frame, freed outside the lock
  const bool placeholder = packet.privacy_placeholder;
  shares.update_state([&](ViewerState& s) {
    s.width = width;
    s.height = height;
    ++s.frames_received;
    s.last_frame_us = captured_us;
    s.privacy_paused = placeholder;
  });
  return VideoPacketOutcome::kPublished;
}

asio::awaitable<void> viewer_video_receiver_task(p2p::Connection connection, ViewerSessionParts shares) {
  VideoReceiveState rx;
  for (;;) {
    Result<p2p::RecvStream> stream = co_await connection.accept_uni();
    if (!stream.ok()) co_return;
    Result<std::vector<uint8_t>> bytes = co_await stream->read_to_end(kMaxVideoStreamBytes);
    // A failed read loses only this stream, while a failed accept ends the task.
    if (!bytes.ok()) continue;
    (void)viewer_handle_video_stream(rx, shares, *bytes);
  }
}

}  // namespace brv
