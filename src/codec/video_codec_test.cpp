/*
 * Runs synthetic frames through VideoEncoder and VideoDecoder and checks packets, pictures and
 * error texts. The H.264 tests judge a decoded picture by its PSNR against the source, since that
 * path is lossy, while the lossless tests demand equality. Encoder and decoder both carry state
 * from call to call, such as sequence numbers, a pending key frame request and reference pictures,
 * so the order of calls within a test matters. The lossless payload checks build their packets by
 * hand, so the decoder can be given input the encoder would not produce.
 */
#include <gtest/gtest.h>
#include <zstd.h>

#include <cmath>
#include <map>
#include <random>

#include "codec/video_decoder.h"
#include "codec/video_encoder.h"

namespace brv {
namespace {

constexpr uint32_t kBitrate = 3'500'000;
// Lossy, with chroma shared by 2 x 2 blocks of a sharp pattern: about 28 dB. A wrong stride, plane or
// matrix falls far below.
constexpr double kMinPsnr = 25.0;

// A desktop-like picture: a light background, dark glyph rows, and a small square that moves with t.
VideoFrame screen(uint32_t w, uint32_t h, uint32_t t) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.captured_us = 1000 + t;
  f.rgba.assign(size_t{w} * h * 4, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.rgba[(size_t{y} * w + x) * 4];
      // Glyph pixels fill rows 3 to 9 of each 16-row band, in runs of three column triplets out of
      // five, with each seventh column left light. In row 3, x = 1 is dark, while x = 9 is light
      // because 9 / 3 = 3 fails the "< 3" test.
      const bool glyph = (y % 16) < 10 && (y % 16) > 2 && ((x / 3 + y / 16) % 5) < 3 && x % 7 != 0;
      // The left edge wraps at w - 16, so the square never crosses the right border: at w = 320, t
      // = 37 puts it at 296 and t = 38 back at 0. The width must be above 16, or the unsigned
      // remainder divides by zero or wraps.
      const bool square = x >= (8 * t) % (w - 16) && x < (8 * t) % (w - 16) + 16 && y >= 20 && y < 36;
      const uint8_t c = square ? 200 : glyph ? 30 : 235;
      p[0] = c;
      // Only the square has unequal channels; all else is grey, so the square is what shows a
      // mistake in the chroma planes.
      p[1] = square ? 40 : c;
      p[2] = c;
      p[3] = 255;
    }
  }
  return f;
}

// Peak signal-to-noise ratio in dB over R, G and B, leaving out alpha. An error of 10 in every
// sample gives 10 * log10(65025 / 100), about 28.1. Equal frames give 99 in place of a division by
// zero. Frame b must hold at least as many bytes as a.
double psnr(const VideoFrame& a, const VideoFrame& b) {
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.rgba.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a.rgba[i]) - double(b.rgba[i]);
    se += d * d;
    ++n;
  }
  return se == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / (se / double(n)));
}

TEST(ContainsIdrSliceTest, FindsAnIdrNalAfterAnyStartCode) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool want;
  };
  // 0x65 and 0x25 both have 5 in their low five bits, while 0x41 has 1. The long case puts types 7
  // and 8 first, so the scan has to go on past them, and {0, 0, 1} ends before any type byte.
  const Case cases[] = {
      {{0, 0, 0, 1, 0x65}, true},
      {{0, 0, 1, 0x65}, true},
      {{0, 0, 1, 0x25}, true},  // only the low five bits name the type
      {{0, 0, 0, 1, 0x41}, false},
      {{0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 0x88}, true},
      {{0, 0, 1}, false},
      {{}, false},
      {{0, 1, 0, 1, 0x65}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(contains_idr_slice(c.bytes), c.want);
}

TEST(VideoEncoderTest, SequenceNumbersAndKeyFrames) {
  VideoEncoder enc(kBitrate, 24.0f, VideoCodecKind::kH264);
  std::map<uint64_t, bool> keyframes;  // sequence -> key frame, for every packet that came out
  // Key frames are expected every 120 frames, at 1, 121 and 241, so 241 frames cover two full
  // periods.
  for (uint32_t i = 1; i <= 241; ++i) {
    if (i == 100) enc.request_keyframe();
    auto packet = enc.encode(screen(320, 192, i), false);
    ASSERT_TRUE(packet.ok()) << packet.error().joined();
    if (!*packet) continue;  // skipped by the rate control
    const VideoPacket& p = **packet;
    // A frame dropped by the rate control still uses up its number, so the sequence follows the
    // loop counter and not the count of packets.
    EXPECT_EQ(p.sequence, i);
    EXPECT_EQ(p.codec, VideoCodecKind::kH264);
    EXPECT_EQ(p.width, 320u);
    EXPECT_EQ(p.height, 192u);
    EXPECT_EQ(p.captured_us, 1000u + i);
    EXPECT_FALSE(p.privacy_placeholder);
    EXPECT_FALSE(p.payload.empty());
    keyframes[p.sequence] = p.keyframe;
  }
  for (uint64_t seq : {1u, 100u, 121u, 241u}) {
    // A key frame must not be missing here. The count comes first because operator[] would insert
    // a false entry for an absent number.
    ASSERT_TRUE(keyframes.count(seq)) << seq;
    EXPECT_TRUE(keyframes[seq]) << seq;
  }
  // The request at 100 neither repeats nor moves the periodic key frames.
  for (uint64_t seq : {2u, 99u, 101u, 102u, 120u, 122u, 240u}) {
    // A delta frame may have been dropped, so absence is accepted. The lookup is guarded also
    // because an inserted entry would raise the size checked below.
    if (keyframes.count(seq)) {
      EXPECT_FALSE(keyframes[seq]) << seq;
    }
  }
  // At most 40 of the 241 frames may be dropped.
  EXPECT_GT(keyframes.size(), 200u);

  // An odd size is refused without using up a number; a new size starts a new stream with a key frame.
  auto odd = enc.encode(screen(321, 192, 0), false);
  ASSERT_FALSE(odd.ok());
  EXPECT_EQ(odd.error().joined(), "encoded frames must have even dimensions");
  auto resized = enc.encode(screen(640, 360, 0), true);
  ASSERT_TRUE(resized.ok() && *resized);
  EXPECT_EQ((*resized)->sequence, 242u);
  EXPECT_TRUE((*resized)->keyframe);
  EXPECT_TRUE((*resized)->privacy_placeholder);
  EXPECT_EQ((*resized)->width, 640u);
}

TEST(VideoEncoderTest, SizeLimitsOfTheH264Path) {
  struct Case {
    uint32_t w, h;
    bool ok;
  };
  // Both orientations are tried at the limit and beyond it. 3842 is the next even height, so that
  // case fails on size and not on the even-dimensions rule.
  const Case cases[] = {{4096, 2160, false}, {3840, 2160, true}, {2160, 3840, true}, {2160, 3842, false}};
  VideoEncoder enc(kBitrate, 24.0f, VideoCodecKind::kH264);
  uint64_t sequence = 0;
  for (const Case& c : cases) {
    VideoFrame f;
    f.width = c.w;
    f.height = c.h;
    f.rgba.assign(size_t{c.w} * c.h * 4, 128);
    auto packet = enc.encode(f, false);
    // Counts attempts, not packets: the refused 4096x2160 frame takes number 1, so 3840x2160 must
    // come out as 2.
    ++sequence;
    if (c.ok) {
      ASSERT_TRUE(packet.ok()) << c.w << "x" << c.h << ": " << packet.error().joined();
      ASSERT_TRUE(*packet);
      EXPECT_EQ((*packet)->sequence, sequence);  // failures used up their numbers
      EXPECT_TRUE((*packet)->keyframe);
    } else {
      ASSERT_FALSE(packet.ok()) << c.w << "x" << c.h;
      EXPECT_EQ(packet.error().joined(),
                "H.264 encode failed: Encoder max resolution 3840x2160 horizontal or 2160x3840 vertical");
    }
  }
}

TEST(VideoCodecTest, H264RoundTripAndRecoveryAfterDamage) {
  VideoEncoder enc(kBitrate, 24.0f, VideoCodecKind::kH264);
  VideoDecoder dec;
  std::vector<VideoPacket> packets;
  // Counts packets instead of frames, since the rate control may skip some.
  for (uint32_t i = 1; packets.size() < 4; ++i) {
    auto p = enc.encode(screen(320, 192, i), false);
    ASSERT_TRUE(p.ok()) << p.error().joined();
    if (*p) packets.push_back(std::move(**p));
  }
  ASSERT_TRUE(packets[0].keyframe);
  ASSERT_FALSE(packets[1].keyframe);

  // A delta frame before any key frame cannot be decoded.
  {
    VideoDecoder fresh;
    auto r = fresh.decode(packets[1]);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "H.264 decode failed");
  }

  for (const VideoPacket& p : packets) {
    VideoPacket mislabelled = p;
    mislabelled.width = 16;  // the picture's own size wins over the header's
    mislabelled.height = 16;
    auto frame = dec.decode(mislabelled);
    ASSERT_TRUE(frame.ok()) << frame.error().joined();
    ASSERT_TRUE(*frame);
    EXPECT_EQ((*frame)->width, 320u);
    EXPECT_EQ((*frame)->height, 192u);
    EXPECT_EQ((*frame)->rgba.size(), 320u * 192u * 4u);
    EXPECT_EQ((*frame)->captured_us, p.captured_us);
    // The sequence equals the t the frame was drawn with, even after skipped frames, so the source
    // can be drawn again from it.
    EXPECT_GT(psnr(**frame, screen(320, 192, static_cast<uint32_t>(p.sequence))), kMinPsnr);
  }

  // Damage: garbage where a slice should be. The decoder reports it, then a key frame brings it back.
  VideoPacket damaged = packets[2];
  // The first five bytes stay intact; with a four-byte start code these are the code and the NAL
  // header, so the data still looks like a slice.
  for (size_t i = 5; i < damaged.payload.size(); ++i) damaged.payload[i] ^= 0x5A;
  auto bad = dec.decode(damaged);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "H.264 decode failed");
  enc.request_keyframe();
  std::optional<VideoPacket> key;
  VideoFrame source;
  // Repeats until a packet comes out; the request survives skipped frames. Here i no longer
  // matches the sequence, so source keeps the picture that was encoded last.
  for (uint32_t i = 10; !key; ++i) {
    source = screen(320, 192, i);
    auto p = enc.encode(source, false);
    ASSERT_TRUE(p.ok());
    key = std::move(*p);
  }
  EXPECT_TRUE(key->keyframe);
  auto recovered = dec.decode(*key);
  ASSERT_TRUE(recovered.ok()) << recovered.error().joined();
  ASSERT_TRUE(*recovered);
  EXPECT_GT(psnr(**recovered, source), kMinPsnr);
}

TEST(VideoEncoderTest, SkippedFrameKeepsTheKeyFrameRequest) {
  // A bitrate far too low for changing noise makes the rate control drop frames.
  VideoEncoder enc(20'000, 24.0f, VideoCodecKind::kH264);
  // A fixed seed gives the same noise on each run.
  std::mt19937 rng(3);
  int skipped = 0;
  bool request_pending = false;
  for (uint32_t i = 0; i < 40; ++i) {
    VideoFrame f = screen(160, 96, i);
    for (auto& b : f.rgba) b = static_cast<uint8_t>(rng());
    if (i % 4 == 0) {
      enc.request_keyframe();
      request_pending = true;
    }
    auto p = enc.encode(f, false);
    ASSERT_TRUE(p.ok()) << p.error().joined();
    if (!*p) {
      ++skipped;
      // Leaves request_pending set, so the next packet that does come out must be the key frame.
      continue;
    }
    EXPECT_FALSE((*p)->payload.empty());
    if (request_pending) {
      EXPECT_TRUE((*p)->keyframe) << (*p)->sequence;
    }
    request_pending = false;
  }
  // Without a skipped frame the loop would never test that a request is carried over.
  EXPECT_GT(skipped, 0);
}

VideoPacket lossless_packet(uint32_t w, uint32_t h, std::vector<uint8_t> payload) {
  VideoPacket p;
  p.width = w;
  p.height = h;
  p.codec = VideoCodecKind::kZstdRgba;
  p.payload = std::move(payload);
  return p;
}

std::vector<uint8_t> zstd_frame(const std::vector<uint8_t>& content, bool declare_size) {
  std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), &ZSTD_freeCCtx);
  // With the flag at 0 the frame header omits the content size, and the decoder cannot learn it
  // before decompressing.
  ZSTD_CCtx_setParameter(cctx.get(), ZSTD_c_contentSizeFlag, declare_size ? 1 : 0);
  std::vector<uint8_t> out(ZSTD_compressBound(content.size()));
  ZSTD_outBuffer ob{out.data(), out.size(), 0};
  ZSTD_inBuffer ib{content.data(), content.size(), 0};
  // The streaming call leaves the size undeclared unless it is pledged.
  if (declare_size) ZSTD_CCtx_setPledgedSrcSize(cctx.get(), content.size());
  // Zero means the frame is finished and fully flushed; the buffer has the worst-case compressed
  // size, so there is room for it.
  while (ZSTD_compressStream2(cctx.get(), &ob, &ib, ZSTD_e_end) != 0) {
  }
  out.resize(ob.pos);
  return out;
}

TEST(VideoCodecTest, LosslessRoundTripIsExact) {
  VideoEncoder enc(kBitrate, 24.0f, VideoCodecKind::kZstdRgba);
  VideoDecoder dec;
  std::mt19937 rng(9);
  for (uint32_t i = 1; i <= 3; ++i) {
    VideoFrame f = screen(640, 360, i);
    // The step of 97 leaves remainder 1 when divided by 4, so the noise visits R, G, B and alpha
    // in turn and alpha must survive too.
    for (size_t k = 0; k < f.rgba.size(); k += 97) f.rgba[k] = static_cast<uint8_t>(rng());
    if (i == 2) enc.request_keyframe();
    auto p = enc.encode(f, i == 3);
    ASSERT_TRUE(p.ok() && *p);
    EXPECT_EQ((*p)->sequence, i);
    EXPECT_EQ((*p)->codec, VideoCodecKind::kZstdRgba);
    // Lossless packets are all key frames, with or without a request.
    EXPECT_TRUE((*p)->keyframe);
    EXPECT_EQ((*p)->privacy_placeholder, i == 3);
    auto parsed = VideoPacket::parse((*p)->to_bytes());
    ASSERT_TRUE(parsed.ok());
    auto back = dec.decode(*parsed);
    ASSERT_TRUE(back.ok() && *back) << (back.ok() ? "no frame" : back.error().joined());
    EXPECT_EQ(**back, f);
  }
}

TEST(VideoCodecTest, LosslessPayloadChecks) {
  constexpr uint32_t w = 640, h = 360;
  constexpr size_t expected = size_t{w} * h * 4;
  const std::vector<uint8_t> exact(expected, 7);
  // Two halves of 460800 bytes, one declaring its size and one not, so the decoder has to add up
  // frames to reach 921600.
  std::vector<uint8_t> two_frames = zstd_frame(std::vector<uint8_t>(expected / 2, 1), true);
  const std::vector<uint8_t> second = zstd_frame(std::vector<uint8_t>(expected / 2, 2), false);
  two_frames.insert(two_frames.end(), second.begin(), second.end());
  std::vector<uint8_t> cut = zstd_frame(exact, true);
  cut.resize(cut.size() - 3);

  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::string want;  // "ok" or the error's joined text (a prefix for the decompressor's own text)
  };
  // Both surplus cases hold 7372800 bytes yet must report 921601: the count stops one byte past
  // the expected size, whether or not the header declares more.
  const Case cases[] = {
      {"declared size", zstd_frame(exact, true), "ok"},
      {"undeclared size", zstd_frame(exact, false), "ok"},
      {"two frames", two_frames, "ok"},
      {"one byte short", zstd_frame(std::vector<uint8_t>(expected - 1, 7), true),
       "decoded lossless frame size mismatch (921599 != 921600)"},
      {"large surplus, declared", zstd_frame(std::vector<uint8_t>(expected * 8, 0), true),
       "decoded lossless frame size mismatch (921601 != 921600)"},
      {"large surplus, undeclared", zstd_frame(std::vector<uint8_t>(expected * 8, 0), false),
       "decoded lossless frame size mismatch (921601 != 921600)"},
      {"garbage", {1, 2, 3, 4, 5, 6, 7, 8}, "failed to decompress lossless frame: "},
      {"cut off", cut, "failed to decompress lossless frame: "},
  };
  VideoDecoder dec;
  for (const Case& c : cases) {
    auto r = dec.decode(lossless_packet(w, h, c.payload));
    if (c.want == "ok") {
      ASSERT_TRUE(r.ok() && *r) << c.name << ": " << (r.ok() ? "no frame" : r.error().joined());
      EXPECT_EQ((*r)->rgba.size(), expected) << c.name;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().joined().substr(0, c.want.size()), c.want) << c.name << ": " << r.error().joined();
    // A trailing space in want marks the cases whose text goes on with the decompressor's own
    // message, which must be a separate link in the error chain.
    if (c.want.back() == ' ') {
      EXPECT_GT(r.error().chain().size(), 1u) << c.name;
    }
  }
}

}  // namespace
}  // namespace brv
