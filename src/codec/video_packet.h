// VideoPacket: one encoded screen frame as it travels from the host to the viewer, sent as the whole
// content of one unidirectional stream. A fixed 26-byte big-endian header, then the payload.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"
#include "protocol/records.h"

namespace brv {

// Wire tag of a codec: 1 for H.264, 2 for lossless RGBA.
uint8_t video_codec_tag(VideoCodecKind kind);
// Fails with "unknown video codec tag {tag}" for any byte other than 1 and 2.
Result<VideoCodecKind> video_codec_from_tag(uint8_t tag);

struct VideoPacket {
  static constexpr size_t kHeaderSize = 26;
  // Whole-packet bounds on reading; the upper one equals what the viewer reads from one stream.
  static constexpr size_t kMinSize = kHeaderSize + 1;
  static constexpr size_t kMaxSize = 16 * 1024 * 1024;
  static constexpr uint32_t kMinSide = 16;
  static constexpr uint32_t kMaxSide = 8192;

  uint64_t sequence = 0;     // 1 for a session's first frame
  uint64_t captured_us = 0;  // capture time, microseconds since the Unix epoch
  uint32_t width = 0;
  uint32_t height = 0;
  VideoCodecKind codec = VideoCodecKind::kH264;
  bool keyframe = false;             // decodable without any earlier packet
  bool privacy_placeholder = false;  // the privacy-pause picture, not the screen
  std::vector<uint8_t> payload;

  bool operator==(const VideoPacket&) const = default;

  // Header then payload. Checks nothing: the reader refuses what is out of its limits.
  std::vector<uint8_t> to_bytes() const;
  // Untrusted input from the peer. The first failing check decides the error; nothing partial is kept.
  static Result<VideoPacket> parse(std::span<const uint8_t> bytes);
};

}  // namespace brv
