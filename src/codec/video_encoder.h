// VideoEncoder: turns the host's screen frames into video packets, as H.264 (OpenH264, tuned for screen
// content in real time) or as lossless zstd-compressed RGBA. Owned and used by one capture thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "codec/video_frame.h"
#include "codec/video_packet.h"

namespace brv {

// Every 120th encode call (sequence 1, 121, 241, ...) is forced to be an IDR picture.
inline constexpr uint64_t kKeyframePeriod = 120;

// True when the bytes hold 00 00 01 followed by a NAL header of type 5 (an IDR slice); a four-byte start
// code matches through its tail.
bool contains_idr_slice(std::span<const uint8_t> annex_b);

class VideoEncoder {
 public:
  // bitrate in bit/s; max_frame_rate is the capture rate. The mode is fixed for the encoder's life.
  VideoEncoder(uint32_t bitrate, float max_frame_rate, VideoCodecKind mode);
  ~VideoEncoder();
  VideoEncoder(const VideoEncoder&) = delete;
  VideoEncoder& operator=(const VideoEncoder&) = delete;

  // The next H.264 frame becomes an IDR picture. No visible effect in lossless mode, where every packet
  // is a key frame.
  void request_keyframe() { force_keyframe_ = true; }

  // Encodes one frame (rgba must hold width x height x 4 bytes). Gives no packet when the H.264 encoder
  // produced nothing for the frame (it skipped it to keep the rate); a pending key-frame request then
  // stays pending. The frame's sequence number is used up even then, and on a failed encode.
  Result<std::optional<VideoPacket>> encode(const VideoFrame& frame, bool privacy_placeholder);

  VideoCodecKind mode() const { return mode_; }

 private:
  struct H264;
  struct Zstd;

  Result<std::optional<VideoPacket>> encode_lossless(const VideoFrame& frame, VideoPacket packet);
  Result<std::optional<VideoPacket>> encode_h264(const VideoFrame& frame, VideoPacket packet);

  std::unique_ptr<H264> h264_;  // none until the first H.264 frame; remade when the size changes
  std::unique_ptr<Zstd> zstd_;  // compression context and scratch output, reused across frames
  std::vector<uint8_t> i420_;   // the converted picture, reused while the size stays the same
  uint32_t encoder_width_ = 0;
  uint32_t encoder_height_ = 0;
  uint64_t frame_counter_ = 0;
  uint32_t bitrate_;
  float max_frame_rate_;
  VideoCodecKind mode_;
  bool force_keyframe_ = true;
};

}  // namespace brv
