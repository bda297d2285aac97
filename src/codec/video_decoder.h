// VideoDecoder: turns received video packets back into RGBA frames on the viewer. Owned and used by
// the video receiver of one session. Packets come from the peer and are treated as untrusted.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "base/result.h"
#include "codec/video_frame.h"
#include "codec/video_packet.h"

namespace brv {

class VideoDecoder {
 public:
  VideoDecoder();
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  // A frame, no frame (the packet was taken but no picture is ready yet; not an error), or an error.
  // Looks at neither the sequence nor the flags: which packets to decode is the caller's choice.
  Result<std::optional<VideoFrame>> decode(const VideoPacket& packet);
  // The same; an H.264 picture is converted into `buffer` (storage of an earlier frame that no one
  // uses any more, see FrameBufferPool) instead of a fresh one. Its old content does not matter.
  Result<std::optional<VideoFrame>> decode(const VideoPacket& packet, std::vector<uint8_t> buffer);

 private:
  struct H264;
  struct Zstd;

  Result<std::optional<VideoFrame>> decode_h264(const VideoPacket& packet, std::vector<uint8_t>& buffer);
  Result<std::optional<VideoFrame>> decode_lossless(const VideoPacket& packet);

  std::unique_ptr<H264> h264_;  // made at the first H.264 packet, kept across size changes
  std::unique_ptr<Zstd> zstd_;  // a reusable decompression context
};

}  // namespace brv
