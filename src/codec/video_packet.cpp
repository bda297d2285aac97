/*
 * Converts a VideoPacket to and from its wire bytes. to_bytes writes the fields in a fixed order
 * and parse reads them back at fixed offsets, so the two must change together. Writing takes
 * whatever the packet holds, while parse refuses a bad length, codec tag or frame size.
 */
#include "codec/video_packet.h"

#include <fmt/format.h>

namespace brv {
namespace {

constexpr uint8_t kFlagKeyframe = 0x01;
constexpr uint8_t kFlagPlaceholder = 0x02;

// Emits the highest byte first: 258 in two bytes becomes 01 02.
void put_be(std::vector<uint8_t>& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Does no bounds check, so parse must check the length first. 07 80 reads as 0x07, then 0x0780,
// which is 1920.
uint64_t get_be(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

}  // namespace

uint8_t video_codec_tag(VideoCodecKind kind) { return static_cast<uint8_t>(kind); }

Result<VideoCodecKind> video_codec_from_tag(uint8_t tag) {
  switch (tag) {
    case 1: return VideoCodecKind::kH264;
    case 2: return VideoCodecKind::kZstdRgba;
    default: return Error(fmt::format("unknown video codec tag {}", tag), ErrorKind::kInvalidInput);
  }
}

std::vector<uint8_t> VideoPacket::to_bytes() const {
  std::vector<uint8_t> out;
  out.reserve(kHeaderSize + payload.size());
  put_be(out, sequence, 8);
  put_be(out, captured_us, 8);
  put_be(out, width, 4);
  put_be(out, height, 4);
  out.push_back(video_codec_tag(codec));
  out.push_back(static_cast<uint8_t>((keyframe ? kFlagKeyframe : 0) |
                                     (privacy_placeholder ? kFlagPlaceholder : 0)));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Result<VideoPacket> VideoPacket::parse(std::span<const uint8_t> bytes) {
  const size_t n = bytes.size();
  // At least 27 bytes means that the header reads below stay in range and the payload has a byte
  // or more.
  if (n < kMinSize || n > kMaxSize) {
    return Error(fmt::format("invalid video packet length {}", n), ErrorKind::kInvalidInput);
  }
  const uint8_t* p = bytes.data();
  VideoPacket packet;
  packet.sequence = get_be(p, 8);
  packet.captured_us = get_be(p + 8, 8);
  packet.width = static_cast<uint32_t>(get_be(p + 16, 4));
  packet.height = static_cast<uint32_t>(get_be(p + 20, 4));
  BRV_TRY(packet.codec, video_codec_from_tag(p[24]));
  auto side_ok = [](uint32_t side) { return side >= kMinSide && side <= kMaxSide; };
  if (!side_ok(packet.width) || !side_ok(packet.height)) {
    return Error(fmt::format("invalid frame dimensions {}x{}", packet.width, packet.height),
                 ErrorKind::kInvalidInput);
  }
  // The other six bits are ignored, so a sender may set them without being refused.
  packet.keyframe = (p[25] & kFlagKeyframe) != 0;
  packet.privacy_placeholder = (p[25] & kFlagPlaceholder) != 0;
  packet.payload.assign(p + kHeaderSize, p + n);
  return packet;
}

}  // namespace brv
