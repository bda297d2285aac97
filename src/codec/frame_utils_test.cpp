#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "base/blake3.h"
#include "codec/frame_fingerprint.h"
#include "codec/frame_placeholder.h"
#include "codec/frame_scale.h"

namespace brv {
namespace {

using Rgba = std::array<uint8_t, 4>;

Rgba pixel(const VideoFrame& f, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * f.width + x) * 4;
  return {f.rgba[i], f.rgba[i + 1], f.rgba[i + 2], f.rgba[i + 3]};
}

// Each pixel holds its own coordinates, so a scaled frame shows where every pixel came from.
VideoFrame coordinate_frame(uint32_t w, uint32_t h, uint64_t captured_us = 7) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.captured_us = captured_us;
  f.rgba.resize(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.rgba[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(x >> 8);
      p[2] = static_cast<uint8_t>(y);
      p[3] = static_cast<uint8_t>(y >> 8);
    }
  }
  return f;
}

uint32_t source_x(const Rgba& p) { return p[0] | (uint32_t{p[1]} << 8); }
uint32_t source_y(const Rgba& p) { return p[2] | (uint32_t{p[3]} << 8); }

constexpr Rgba kBorder = {0x48, 0x82, 0xF0, 0xFF};
constexpr Rgba kFill = {0x22, 0x29, 0x38, 0xFF};

TEST(PrivacyPlaceholderTest, SizesAndBoxPlacement) {
  struct Case {
    uint32_t w, h;
    uint32_t want_w, want_h, left, top, bw, bh;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1080, 800, 460, 320, 160},
      {1921, 1081, 1920, 1080, 800, 460, 320, 160},
      {100, 100, 640, 360, 240, 135, 160, 90},
      {0, 0, 640, 360, 240, 135, 160, 90},
      {800, 600, 800, 600, 300, 240, 200, 120},
      {641, 5000, 640, 5000, 240, 2420, 160, 160},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    const VideoFrame f = privacy_placeholder_frame(c.w, c.h, 99);
    ASSERT_EQ(f.width, c.want_w);
    ASSERT_EQ(f.height, c.want_h);
    ASSERT_EQ(f.rgba.size(), size_t{f.width} * f.height * 4);
    EXPECT_EQ(f.captured_us, 99u);
    const uint32_t right = c.left + c.bw - 1, bottom = c.top + c.bh - 1;
    // The 2-pixel border on every side, the fill just inside it, the gradient just outside the box.
    for (auto [x, y] : {std::pair{c.left, c.top}, {c.left + 1, c.top + 1}, {right, bottom},
                        {right - 1, bottom - 1}, {c.left, bottom}, {right, c.top},
                        {c.left + 1, c.top + c.bh / 2}, {c.left + c.bw / 2, bottom - 1}}) {
      EXPECT_EQ(pixel(f, x, y), kBorder) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{c.left + 2, c.top + 2}, {right - 2, bottom - 2},
                        {c.left + c.bw / 2, c.top + c.bh / 2}}) {
      EXPECT_EQ(pixel(f, x, y), kFill) << x << "," << y;
    }
    for (auto [x, y] : {std::pair{c.left - 1, c.top}, {right + 1, bottom}, {c.left, c.top - 1},
                        {right, bottom + 1}}) {
      EXPECT_EQ(pixel(f, x, y), pixel(f, 0, y)) << x << "," << y;
    }
  }
}

TEST(PrivacyPlaceholderTest, GradientRows) {
  const VideoFrame f = privacy_placeholder_frame(640, 360, 0);
  EXPECT_EQ(pixel(f, 0, 0), (Rgba{24, 28, 36, 255}));
  EXPECT_EQ(pixel(f, 639, 180), (Rgba{29, 34, 45, 255}));
  EXPECT_EQ(pixel(f, 5, 359), (Rgba{33, 39, 53, 255}));
  // Each row is one colour outside the box, and the colour never darkens downwards.
  for (uint32_t y = 1; y < f.height; ++y) {
    EXPECT_EQ(pixel(f, 0, y), pixel(f, f.width - 1, y));
    for (int c = 0; c < 3; ++c) EXPECT_GE(pixel(f, 0, y)[c], pixel(f, 0, y - 1)[c]);
  }
}

TEST(PrivacyPlaceholderTest, StampedWithTheClock) {
  const VideoFrame f = privacy_placeholder_frame(640, 360);
  EXPECT_GT(f.captured_us, 1'600'000'000'000'000u);  // after 2020
}

TEST(ScaleToMaxWidthTest, TargetSizes) {
  struct Case {
    uint32_t w, h, max;
    uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {1920, 1080, 1920, 1920, 1080},  // copy
      {2560, 1440, 1920, 1920, 1080},
      {3840, 2160, 1920, 1920, 1080},
      {2148, 1208, 1920, 1918, 1078},  // the double product falls just below 1920
      {2162, 1000, 1920, 1918, 888},
      {1365, 767, 1920, 1364, 766},    // no wider than the maximum, still made even
      {10, 10, 1920, 16, 16},
      {4000, 20, 1000, 1000, 16},
      {100, 100, 0, 16, 16},
      {17, 3, 1920, 16, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " max " << c.max);
    const VideoFrame src = coordinate_frame(c.w, c.h, 1234);
    const VideoFrame out = scale_to_max_width(src, c.max);
    EXPECT_EQ(out.width, c.want_w);
    EXPECT_EQ(out.height, c.want_h);
    EXPECT_EQ(out.captured_us, 1234u);
    ASSERT_EQ(out.rgba.size(), size_t{out.width} * out.height * 4);
    EXPECT_TRUE(scale_to_max_width(VideoFrame(src), c.max) == out);  // the moving form agrees
    // The form into a kept buffer (here dirty and of another size) agrees, or says the frame is its
    // own result and leaves the buffer alone.
    VideoFrame kept{std::vector<uint8_t>(40, 0x77), 5, 2, 9};
    if (scale_to_max_width_into(src, c.max, kept)) {
      EXPECT_TRUE(kept == out);
    } else {
      EXPECT_TRUE(src == out);
      EXPECT_EQ(kept.rgba.size(), 40u);
    }
    // Nearest neighbour: target (x, y) comes from ((x * w) / nw, (y * h) / nh), dropping remainders.
    // A grid of rows and columns (all of them for small frames), always with the last ones.
    const uint32_t step_x = std::max(1u, out.width / 97), step_y = std::max(1u, out.height / 89);
    for (uint32_t y = 0; y < out.height; y = (y + 1 == out.height) ? y + 1 : std::min(y + step_y, out.height - 1)) {
      for (uint32_t x = 0; x < out.width; x = (x + 1 == out.width) ? x + 1 : std::min(x + step_x, out.width - 1)) {
        const Rgba p = pixel(out, x, y);
        ASSERT_EQ(source_x(p), (uint64_t{x} * c.w) / out.width) << x << "," << y;
        ASSERT_EQ(source_y(p), (uint64_t{y} * c.h) / out.height) << x << "," << y;
      }
    }
  }
}

TEST(ScaleToMaxWidthTest, HalvingTakesEveryOtherPixel) {
  const VideoFrame out = scale_to_max_width(coordinate_frame(3840, 2160), 1920);
  for (uint32_t y : {0u, 1u, 539u, 1079u}) {
    for (uint32_t x : {0u, 1u, 1000u, 1919u}) {
      EXPECT_EQ(source_x(pixel(out, x, y)), 2 * x);
      EXPECT_EQ(source_y(pixel(out, x, y)), 2 * y);
    }
  }
}

TEST(ScaleToMaxWidthTest, ZeroSideGivesOpaqueBlack) {
  for (auto [w, h] : {std::pair{0u, 0u}, {0u, 100u}, {3000u, 0u}}) {
    VideoFrame src;
    src.width = w;
    src.height = h;
    src.captured_us = 5;
    VideoFrame out{std::vector<uint8_t>(16 * 16 * 4 + 8, 0x77), 1, 1, 0};  // a kept, dirty buffer
    ASSERT_TRUE(scale_to_max_width_into(src, 1920, out));
    EXPECT_TRUE(out == scale_to_max_width(src, 1920));
    EXPECT_EQ(out.captured_us, 5u);
    ASSERT_EQ(out.rgba.size(), size_t{out.width} * out.height * 4);
    EXPECT_GE(out.width, 16u);
    EXPECT_GE(out.height, 16u);
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      ASSERT_EQ(out.rgba[i] | out.rgba[i + 1] | out.rgba[i + 2], 0);
      ASSERT_EQ(out.rgba[i + 3], 255);
    }
  }
}

// The fingerprint as its definition reads: width, height, then each sampled pixel fed on its own.
uint64_t reference_fingerprint(const VideoFrame& f) {
  Blake3 h;
  const uint8_t dims[8] = {
      static_cast<uint8_t>(f.width),        static_cast<uint8_t>(f.width >> 8),
      static_cast<uint8_t>(f.width >> 16),  static_cast<uint8_t>(f.width >> 24),
      static_cast<uint8_t>(f.height),       static_cast<uint8_t>(f.height >> 8),
      static_cast<uint8_t>(f.height >> 16), static_cast<uint8_t>(f.height >> 24)};
  h.update(dims);
  for (size_t k = 0; 64 * k + 4 <= f.rgba.size(); ++k) h.update(ByteSpan(&f.rgba[64 * k], 4));
  const Blake3::Digest d = h.finalize();
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | d[static_cast<size_t>(i)];
  return v;
}

TEST(FrameFingerprintTest, MatchesItsDefinition) {
  for (auto [w, h] : {std::pair{0u, 0u}, {1u, 1u}, {4u, 1u}, {17u, 3u}, {1920u, 1080u}}) {
    const VideoFrame f = coordinate_frame(w, h);
    EXPECT_EQ(frame_fingerprint(f), reference_fingerprint(f)) << w << "x" << h;
  }
  // A 0 x 0 frame is the digest of its eight size bytes alone.
  const Blake3::Digest empty = Blake3::hash(std::array<uint8_t, 8>{});
  uint64_t want = 0;
  for (int i = 7; i >= 0; --i) want = (want << 8) | empty[static_cast<size_t>(i)];
  EXPECT_EQ(frame_fingerprint(VideoFrame{}), want);
}

TEST(FrameFingerprintTest, SamplesEverySixteenthPixel) {
  const VideoFrame base = coordinate_frame(64, 8, 1);
  const uint64_t fp = frame_fingerprint(base);

  VideoFrame later = base;
  later.captured_us = 2;
  EXPECT_EQ(frame_fingerprint(later), fp);

  for (size_t pixel_index : {1u, 15u, 17u, 511u}) {  // not sampled
    VideoFrame f = base;
    f.rgba[pixel_index * 4 + 1] ^= 0xFF;
    EXPECT_EQ(frame_fingerprint(f), fp) << pixel_index;
  }
  for (size_t byte : {0u, 3u, 16u * 4 + 2, 496u * 4 + 3}) {  // sampled pixels, every channel counts
    VideoFrame f = base;
    f.rgba[byte] ^= 0x01;
    EXPECT_NE(frame_fingerprint(f), fp) << byte;
  }

  VideoFrame wide = coordinate_frame(4, 1);
  VideoFrame tall = wide;
  tall.width = 1;
  tall.height = 4;
  EXPECT_NE(frame_fingerprint(wide), frame_fingerprint(tall));
}

}  // namespace
}  // namespace brv
