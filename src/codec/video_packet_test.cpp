/*
 * Pins down the wire format of VideoPacket and the codec tags: the exact bytes written, the limits
 * that parse enforces, the order in which it reports failures, and that written packets read back
 * equal. header_bytes builds inputs with a chosen tag and flags byte, and parse_error turns the
 * outcome into one string, so accepted and refused inputs can share a table.
 */
#include "codec/video_packet.h"

#include <gtest/gtest.h>

#include <string>

namespace brv {
namespace {

// Patches the tag and flags into the finished bytes, since a VideoPacket stores its flags as two
// bools and could not carry unknown bits. It relies on to_bytes checking nothing, so that sides
// such as 0 or 0xFFFFFFFF get through. Offsets 24 and 25 follow two 8-byte and two 4-byte fields.
std::vector<uint8_t> header_bytes(uint32_t width, uint32_t height, uint8_t tag, uint8_t flags,
                                  size_t payload_len) {
  VideoPacket p;
  p.width = width;
  p.height = height;
  p.payload.assign(payload_len, 0xAB);
  std::vector<uint8_t> bytes = p.to_bytes();
  bytes[24] = tag;
  bytes[25] = flags;
  return bytes;
}

std::string parse_error(const std::vector<uint8_t>& bytes) {
  auto r = VideoPacket::parse(bytes);
  return r.ok() ? std::string("ok") : r.error().joined();
}

// Spells the bytes out by hand, because a round trip alone would still pass if writer and reader
// shared a mistake. The values make the byte order visible: 258 is 0x0102, 1920 is 0x0780 and 1080
// is 0x0438.
TEST(VideoPacketTest, WritesTheDocumentedBytes) {
  VideoPacket p;
  p.sequence = 1;
  p.captured_us = 258;
  p.width = 1920;
  p.height = 1080;
  p.codec = VideoCodecKind::kH264;
  p.keyframe = true;
  p.payload = {0x00, 0x00, 0x00, 0x01, 0x65};
  const std::vector<uint8_t> expected = {
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01,  // sequence
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02,  // captured_us
      0x00, 0x00, 0x07, 0x80, 0x00, 0x00, 0x04, 0x38,  // width, height
      0x01, 0x01,                                      // codec, flags
      0x00, 0x00, 0x00, 0x01, 0x65};
  EXPECT_EQ(p.to_bytes(), expected);
  auto back = VideoPacket::parse(expected);
  ASSERT_TRUE(back.ok()) << back.error().joined();
  EXPECT_EQ(*back, p);
}

// Tries the limits from both sides: a length of 26 fails and 27 passes, a side of 15 fails and 16
// passes, 8192 passes and 8193 fails.
TEST(VideoPacketTest, ChecksInOrderAndReportsTheFirstFailure) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string want;
  };
  const Case cases[] = {
      {header_bytes(640, 360, 1, 0, 0), "invalid video packet length 26"},
      {std::vector<uint8_t>(3, 0), "invalid video packet length 3"},
      {header_bytes(640, 360, 1, 0, 1), "ok"},
      {header_bytes(640, 360, 0, 0, 1), "unknown video codec tag 0"},
      {header_bytes(640, 360, 3, 0, 1), "unknown video codec tag 3"},
      {header_bytes(640, 360, 255, 0, 1), "unknown video codec tag 255"},
      {header_bytes(15, 720, 1, 0, 1), "invalid frame dimensions 15x720"},
      {header_bytes(8193, 720, 2, 0, 1), "invalid frame dimensions 8193x720"},
      {header_bytes(640, 0, 2, 0, 1), "invalid frame dimensions 640x0"},
      {header_bytes(640, 8193, 2, 0, 1), "invalid frame dimensions 640x8193"},
      {header_bytes(0xFFFFFFFF, 720, 2, 0, 1), "invalid frame dimensions 4294967295x720"},
      {header_bytes(16, 8192, 1, 0, 1), "ok"},
      {header_bytes(8192, 16, 2, 0, 1), "ok"},
      {header_bytes(17, 33, 1, 0, 1), "ok"},  // odd sizes pass
      // Unknown tag and bad sizes together: the tag is checked first.
      {header_bytes(15, 9000, 7, 0, 1), "unknown video codec tag 7"},
      // Bad length wins over everything else.
      {header_bytes(15, 9000, 7, 0, 0), "invalid video packet length 26"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_error(c.bytes), c.want);
  }
}

// A payload of 16,777,216 - 26 = 16,777,190 bytes fills the packet exactly to the limit; one more
// byte is refused.
TEST(VideoPacketTest, LengthBoundsAtSixteenMebibytes) {
  auto max_bytes = header_bytes(1920, 1080, 2, 0, VideoPacket::kMaxSize - VideoPacket::kHeaderSize);
  ASSERT_EQ(max_bytes.size(), 16777216u);
  auto ok = VideoPacket::parse(max_bytes);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->payload.size(), 16777190u);
  max_bytes.push_back(0);
  EXPECT_EQ(parse_error(max_bytes), "invalid video packet length 16777217");
}

// 0xFC sets just the six unknown bits, so both flags read false and 0x00 is written back; 0xFF
// comes back as 0x03.
TEST(VideoPacketTest, FlagsIgnoreUnknownBitsAndWriteOnlyKnownOnes) {
  struct Case {
    uint8_t flags;
    bool keyframe, placeholder;
    uint8_t written;
  };
  const Case cases[] = {{0x00, false, false, 0x00}, {0x01, true, false, 0x01},
                        {0x02, false, true, 0x02},  {0xFF, true, true, 0x03},
                        {0xFC, false, false, 0x00}};
  for (const Case& c : cases) {
    auto p = VideoPacket::parse(header_bytes(640, 360, 2, c.flags, 4));
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->keyframe, c.keyframe) << int(c.flags);
    EXPECT_EQ(p->privacy_placeholder, c.placeholder) << int(c.flags);
    EXPECT_EQ(p->to_bytes()[25], c.written) << int(c.flags);
  }
}

TEST(VideoPacketTest, RoundTripsEveryFieldAtItsExtremes) {
  const uint64_t big = 0xFEDCBA9876543210ull;
  for (VideoCodecKind codec : {VideoCodecKind::kH264, VideoCodecKind::kZstdRgba}) {
    VideoPacket p;
    p.sequence = big;
    // The complement, 0x0123456789ABCDEF, differs from the sequence in every byte, so swapped
    // fields or a wrong byte order would show.
    p.captured_us = ~big;
    p.width = 8192;
    p.height = 16;
    p.codec = codec;
    // The two flags get opposite values and trade places between the codecs, which would expose
    // mixed-up bits.
    p.keyframe = codec == VideoCodecKind::kH264;
    p.privacy_placeholder = !p.keyframe;
    p.payload = {0, 1, 2, 0xFF};
    auto back = VideoPacket::parse(p.to_bytes());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, p);
  }
}

TEST(VideoPacketTest, WriterChecksNothing) {
  VideoPacket p;  // 0 x 0, empty payload
  EXPECT_EQ(p.to_bytes().size(), VideoPacket::kHeaderSize);
}

TEST(VideoCodecTagTest, MapsBothWays) {
  EXPECT_EQ(video_codec_tag(VideoCodecKind::kH264), 1);
  EXPECT_EQ(video_codec_tag(VideoCodecKind::kZstdRgba), 2);
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never end.
  for (int tag = 0; tag < 256; ++tag) {
    auto kind = video_codec_from_tag(static_cast<uint8_t>(tag));
    if (tag == 1 || tag == 2) {
      // ASSERT stops the test here, as the next line reads the value.
      ASSERT_TRUE(kind.ok());
      EXPECT_EQ(video_codec_tag(*kind), tag);
    } else {
      ASSERT_FALSE(kind.ok());
      EXPECT_EQ(kind.error().joined(), "unknown video codec tag " + std::to_string(tag));
    }
  }
}

}  // namespace
}  // namespace brv
