// The viewer's video receiver: one unidirectional stream per encoded frame from the host, read whole
// (at most 16 MiB), parsed, decoded and published as the latest frame. Packets are untrusted: a bad
// stream or packet is skipped, a decoding failure asks the host for a key frame.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include <asio/awaitable.hpp>

#include "codec/frame_buffer_pool.h"
#include "codec/video_decoder.h"
#include "p2p/connection.h"
#include "viewer/viewer_session.h"

namespace brv {

// The largest video stream the viewer reads.
inline constexpr size_t kMaxVideoStreamBytes = 16 * 1024 * 1024;

enum class VideoPacketOutcome {
  kUnparsable,  // not a video packet: skipped
  kStale,       // not newer than the last published frame and no key frame: skipped undecoded
  kNoPicture,   // the decoder took it but has no picture yet
  kDecodeError, // a key frame was asked for
  kPublished,
};

// The receiver's own decoding state, owned by its task.
struct VideoReceiveState {
  VideoDecoder decoder;
  // Pixel buffers of published frames that no one holds any more, for the next decoded picture.
  std::shared_ptr<FrameBufferPool> buffers = std::make_shared<FrameBufferPool>();
  uint64_t last_sequence = 0;  // the sequence of the last packet that produced a published frame
};

// Handles the bytes of one stream. Runs on the receiver's task; takes the frame's write lock, releases
// it, then the state mutex.
VideoPacketOutcome viewer_handle_video_stream(VideoReceiveState& rx, const ViewerSessionParts& shares,
                                              std::span<const uint8_t> bytes);

// Accepts and handles the host's video streams until the connection ends.
asio::awaitable<void> viewer_video_receiver_task(p2p::Connection connection, ViewerSessionParts shares);

}  // namespace brv
