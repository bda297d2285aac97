#include "capture/bgrx_to_rgba.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace brv {
namespace {

TEST(BgrxToRgbaTest, SwapsRedAndBlueAndMakesAlphaOpaque) {
  // B, G, R, X with X set to values a server may leave there.
  const std::vector<uint8_t> src = {0x10, 0x20, 0x30, 0x00, 0xFF, 0x00, 0x7F, 0xAB, 0x01, 0x02, 0x03, 0xFF};
  std::vector<uint8_t> dst(src.size(), 0);
  bgrx_to_rgba(src.data(), src.size(), 3, 1, dst.data());
  EXPECT_EQ(dst, (std::vector<uint8_t>{0x30, 0x20, 0x10, 0xFF, 0x7F, 0x00, 0xFF, 0xFF, 0x03, 0x02, 0x01, 0xFF}));
}

// Widths around the vector steps (4 and 16 pixels) and a screen's, with padded source rows: the vector
// form gives the reference bytes and writes nothing past each packed row.
TEST(BgrxToRgbaTest, MatchesTheReferenceForEveryWidthAndStride) {
  std::mt19937 rng(7);
  for (const uint32_t width : {1u, 3u, 4u, 5u, 15u, 16u, 17u, 31u, 33u, 1366u, 1920u}) {
    for (const size_t padding : {size_t{0}, size_t{4}, size_t{60}}) {
      const uint32_t height = 3;
      const size_t stride = size_t{width} * 4 + padding;
      std::vector<uint8_t> src(stride * height);
      for (uint8_t& b : src) b = static_cast<uint8_t>(rng());
      const size_t out_bytes = size_t{width} * 4 * height;
      std::vector<uint8_t> want(out_bytes + 16, 0xCD), got(out_bytes + 16, 0xCD);
      bgrx_to_rgba_scalar(src.data(), stride, width, height, want.data());
      bgrx_to_rgba(src.data(), stride, width, height, got.data());
      ASSERT_EQ(got, want) << "width " << width << " padding " << padding;
      for (size_t i = out_bytes; i < got.size(); ++i) ASSERT_EQ(got[i], 0xCD) << "wrote past the frame";
    }
  }
}

}  // namespace
}  // namespace brv
