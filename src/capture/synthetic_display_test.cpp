/*
 * Checks the synthetic picture pixel by pixel, along with its size rules, its single reported
 * monitor and the clipping of fill_rect. The picture tests sample both sides of each edge through
 * at(), so a shift of one pixel shows up. The bar test depends on the frame counter, which each
 * capture advances by one.
 */
#include "capture/synthetic_display.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

struct Px {
  uint8_t r, g, b, a;
  bool operator==(const Px&) const = default;
};
// Does no bounds check: x and y must lie inside the frame. In a 1280-wide frame, (12, 1) starts at
// byte (1280 + 12) * 4 = 5168.
Px at(const VideoFrame& f, uint32_t x, uint32_t y) {
  const uint8_t* p = f.rgba.data() + (size_t(y) * f.width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}
// The colours are repeated here because those of the implementation have internal linkage and
// cannot be reached from this file.
constexpr Px kBackground{0xF4, 0xF6, 0xFA, 0xFF};
constexpr Px kBand{0x1E, 0x29, 0x3B, 0xFF};
constexpr Px kBlue{0x25, 0x63, 0xEB, 0xFF};
constexpr Px kGreen{0x05, 0x96, 0x69, 0xFF};

TEST(SyntheticDisplayTest, SizeIsEvenAndAtLeastTheMinimum) {
  struct Case { uint32_t w, h, want_w, want_h; };
  // 321x181 rounds down to exactly the minimum, while 322x182 is the next even size above it and
  // stays as it is.
  for (const Case& c : {Case{1281, 721, 1280, 720}, Case{100, 100, 320, 180}, Case{321, 181, 320, 180},
                        Case{322, 182, 322, 182}, Case{1280, 720, 1280, 720}}) {
    SyntheticDisplay d(c.w, c.h);
    EXPECT_EQ(d.width(), c.want_w) << c.w;
    EXPECT_EQ(d.height(), c.want_h) << c.h;
    EXPECT_EQ(d.target_rect(), (ScreenRect{0, 0, c.want_w, c.want_h}));
  }
}

TEST(SyntheticDisplayTest, FirstFrameMatchesThePicture) {
  SyntheticDisplay d(1280, 720, [] { return uint64_t{42}; });
  auto frame = d.capture_frame();
  ASSERT_TRUE(frame.ok());
  const VideoFrame& f = *frame;
  ASSERT_EQ(f.width, 1280u);
  ASSERT_EQ(f.height, 720u);
  ASSERT_EQ(f.rgba.size(), size_t{1280} * 720 * 4);
  EXPECT_EQ(f.captured_us, 42u);
  EXPECT_EQ(d.frame_index(), 1u);

  // Dark band: rows 0..43; row 44 is background across the whole width.
  for (uint32_t x : {0u, 640u, 1279u}) {
    EXPECT_EQ(at(f, x, 0), kBand);
    EXPECT_EQ(at(f, x, 43), kBand);
    EXPECT_EQ(at(f, x, 44), kBackground);
  }
  // The two boxes, edges included and excluded.
  EXPECT_EQ(at(f, 80, 120), kBlue);
  // The last painted pixel is one before the end: 80 + 220 - 1 = 299 and 120 + 56 - 1 = 175.
  EXPECT_EQ(at(f, 299, 175), kBlue);
  EXPECT_EQ(at(f, 300, 120), kBackground);
  EXPECT_EQ(at(f, 80, 176), kBackground);
  EXPECT_EQ(at(f, 340, 120), kGreen);
  EXPECT_EQ(at(f, 559, 175), kGreen);
  EXPECT_EQ(at(f, 560, 150), kBackground);
  // Bar of the first frame: x 12..91, rows 696..705.
  EXPECT_EQ(at(f, 12, 696), kBlue);
  EXPECT_EQ(at(f, 91, 705), kBlue);
  EXPECT_EQ(at(f, 11, 700), kBackground);
  EXPECT_EQ(at(f, 92, 700), kBackground);
  EXPECT_EQ(at(f, 50, 695), kBackground);
  EXPECT_EQ(at(f, 50, 706), kBackground);
}

TEST(SyntheticDisplayTest, BarWrapsAfterNinetyNineFrames) {
  SyntheticDisplay d(1280, 720);
  for (int i = 0; i < 99; ++i) ASSERT_TRUE(d.capture_frame().ok());
  auto hundredth = d.capture_frame();  // n = 99: 12 * 100 mod 1200 = 0
  EXPECT_EQ(at(*hundredth, 0, 700), kBlue);
  EXPECT_EQ(at(*hundredth, 79, 700), kBlue);
  EXPECT_EQ(at(*hundredth, 80, 700), kBackground);
  // Here n = 100, and 12 * 101 mod 1200 = 12, the same place as in the first frame.
  auto next = d.capture_frame();
  EXPECT_EQ(at(*next, 11, 700), kBackground);
  EXPECT_EQ(at(*next, 12, 700), kBlue);
}

TEST(SyntheticDisplayTest, ReportsOnePrimaryMonitor) {
  SyntheticDisplay d(1280, 720);
  const auto monitors = d.monitors();
  ASSERT_EQ(monitors.size(), 1u);
  EXPECT_EQ(monitors[0], (MonitorInfo{0, "Synthetic Test Display", 1280, 720, 1.0f, true}));
}

TEST(FillRectTest, ClipsToTheFrame) {
  std::vector<uint8_t> px(4 * 4 * 4, 0);
  fill_rect(px, 4, 4, {2, 3, 100, 100}, {1, 2, 3, 4});  // only (2,3) and (3,3)
  fill_rect(px, 4, 4, {4, 0, 1, 1}, {9, 9, 9, 9});      // x at the edge: nothing
  fill_rect(px, 4, 4, {0xFFFFFFF0u, 0, 0x20, 1}, {9, 9, 9, 9});  // x + w would wrap: nothing
  int painted = 0;
  // Counts pixels by their red byte, which is nonzero in both colours used, so a stray 9 from the
  // later calls would raise the count.
  for (size_t i = 0; i < px.size(); i += 4) painted += px[i] != 0;
  EXPECT_EQ(painted, 2);
  EXPECT_EQ(px[(3 * 4 + 2) * 4], 1);
  // This is byte 63, the last of the buffer, so the alpha of the corner pixel was written too.
  EXPECT_EQ(px[(3 * 4 + 3) * 4 + 3], 4);
}

}  // namespace
}  // namespace brv
