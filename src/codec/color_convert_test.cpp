#include "codec/color_convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

namespace brv {
namespace {

// The conversion formulas written out plainly, in single precision, as the reference.
uint8_t ref_clamp(float v) { return static_cast<uint8_t>(v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v)); }

uint8_t ref_y(float r, float g, float b) { return ref_clamp(16.0f + (66.0f * r + 129.0f * g + 25.0f * b) / 256.0f); }

std::pair<uint8_t, uint8_t> ref_uv(const uint8_t* p0, const uint8_t* p1, const uint8_t* q0,
                                   const uint8_t* q1) {
  const float r = (float(p0[0]) + float(p1[0]) + float(q0[0]) + float(q1[0])) / 4.0f;
  const float g = (float(p0[1]) + float(p1[1]) + float(q0[1]) + float(q1[1])) / 4.0f;
  const float b = (float(p0[2]) + float(p1[2]) + float(q0[2]) + float(q1[2])) / 4.0f;
  return {ref_clamp(128.0f + (-38.0f * r - 74.0f * g + 112.0f * b) / 256.0f),
          ref_clamp(128.0f + (112.0f * r - 94.0f * g - 18.0f * b) / 256.0f)};
}

std::array<uint8_t, 4> ref_rgba(uint8_t y, uint8_t u, uint8_t v) {
  const float yp = 1.1643835f * (float(y) - 16.0f);
  const float uu = float(u) - 128.0f, vv = float(v) - 128.0f;
  return {ref_clamp(yp + 1.5960267f * vv), ref_clamp(yp - 0.39176223f * uu - 0.81296754f * vv),
          ref_clamp(yp + 2.017232f * uu), 255};
}

struct Yuv {
  uint8_t y, u, v;
  bool operator==(const Yuv&) const = default;
};

Yuv solid_block(uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {r, g, b, 0});
  const std::vector<uint8_t> out = rgba_to_i420(rgba.data(), 2, 2);
  return {out[0], out[4], out[5]};
}

TEST(RgbaToI420Test, KnownColours) {
  struct Case {
    uint8_t r, g, b;
    Yuv want;
  };
  const Case cases[] = {
      {0, 0, 0, {16, 128, 128}},      {255, 255, 255, {235, 128, 128}},
      {255, 0, 0, {81, 90, 239}},      // truncated, not rounded (82 would be rounding)
      {0, 255, 0, {144, 54, 34}},      {0, 0, 255, {40, 239, 110}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(solid_block(c.r, c.g, c.b), c.want) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(RgbaToI420Test, ChromaUsesTheExactMeanOfTheBlock) {
  // One pixel of red 1 moves U just below 128 (an integer mean would give 128).
  std::vector<uint8_t> rgba(16, 0);
  rgba[0] = 1;
  const std::vector<uint8_t> out = rgba_to_i420(rgba.data(), 2, 2);
  EXPECT_EQ(out[4], 127);
  EXPECT_EQ(out[5], 128);
}

std::vector<I420Kernel> rgba_kernels() {
  std::vector<I420Kernel> out;
  for (I420Kernel k : {I420Kernel::kScalar, I420Kernel::kSse2, I420Kernel::kAvx2, I420Kernel::kAvx512}) {
    if (rgba_to_i420_kernel_available(k)) out.push_back(k);
  }
  return out;
}

TEST(RgbaToI420Test, EveryKernelGivesTheFormulasLumaForEveryColour) {
  // 256 x 256 pictures, one per blue value, holding every red and green: all 16.7 million colours.
  constexpr uint32_t w = 256, h = 256;
  std::vector<uint8_t> rgba(size_t{w} * h * 4), want(size_t{w} * h), out;
  for (int b = 0; b < 256; ++b) {
    for (uint32_t i = 0; i < w * h; ++i) {
      const uint8_t r = static_cast<uint8_t>(i % 256), g = static_cast<uint8_t>(i / 256);
      rgba[4 * i] = r;
      rgba[4 * i + 1] = g;
      rgba[4 * i + 2] = static_cast<uint8_t>(b);
      rgba[4 * i + 3] = static_cast<uint8_t>(i * 7);  // alpha is ignored
      want[i] = ref_y(r, g, static_cast<float>(b));
    }
    for (I420Kernel kernel : rgba_kernels()) {
      rgba_to_i420_with(rgba.data(), w, h, out, kernel);
      ASSERT_TRUE(std::equal(want.begin(), want.end(), out.begin())) << "kernel " << int(kernel) << ", blue " << b;
    }
  }
}

TEST(RgbaToI420Test, EveryKernelMatchesTheFloatFormulaOnRandomFrames) {
  // Random pixels, and pixels of only 0 and 255 (the ends of every block sum), at widths below, at and
  // past the vector step so that row tails count too. The output buffer is reused across calls, as the
  // encoder does, starting from one of another size.
  struct Picture {
    uint32_t w, h;
    bool extremes;
  };
  const Picture pictures[] = {{2, 2, false},  {14, 4, false},  {16, 2, false}, {34, 6, false},  {46, 4, false},
                              {640, 64, false}, {1922, 4, false}, {34, 6, true},  {640, 64, true}};
  std::mt19937 rng(42);
  std::vector<uint8_t> out(7, 0xAB);
  for (const auto& [w, h, extremes] : pictures) {
    std::vector<uint8_t> rgba(size_t{w} * h * 4);
    for (auto& b : rgba) b = static_cast<uint8_t>(extremes ? ((rng() & 1) ? 255 : 0) : rng());
    for (I420Kernel kernel : rgba_kernels()) {
      SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", " << w << "x" << h
                                      << (extremes ? ", extremes" : ""));
      rgba_to_i420_with(rgba.data(), w, h, out, kernel);
      ASSERT_EQ(out.size(), size_t{w} * h * 3 / 2);
      const uint8_t* u = out.data() + size_t{w} * h;
      const uint8_t* v = u + size_t{w / 2} * (h / 2);
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          const uint8_t* p = &rgba[(size_t{y} * w + x) * 4];
          ASSERT_EQ(out[size_t{y} * w + x], ref_y(p[0], p[1], p[2])) << x << "," << y;
        }
      }
      for (uint32_t by = 0; by < h / 2; ++by) {
        for (uint32_t bx = 0; bx < w / 2; ++bx) {
          const uint8_t* p0 = &rgba[(size_t{2 * by} * w + 2 * bx) * 4];
          const uint8_t* q0 = p0 + size_t{w} * 4;
          const auto [ru, rv] = ref_uv(p0, p0 + 4, q0, q0 + 4);
          ASSERT_EQ(u[by * (w / 2) + bx], ru) << bx << "," << by;
          ASSERT_EQ(v[by * (w / 2) + bx], rv) << bx << "," << by;
        }
      }
    }
  }
}

TEST(I420ToRgbaTest, KnownColours) {
  struct Case {
    uint8_t y, u, v;
    std::array<uint8_t, 4> want;
  };
  const Case cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},
      {235, 128, 128, {255, 255, 255, 255}},  // single precision; double would give 254
      {81, 90, 239, {252, 0, 0, 255}},
      {255, 255, 255, {255, 125, 255, 255}},
      {0, 0, 0, {0, 135, 0, 255}},
  };
  for (const Case& c : cases) {
    const uint8_t y[4] = {c.y, c.y, c.y, c.y};
    const uint8_t u = c.u, v = c.v;
    const std::vector<uint8_t> out = i420_to_rgba({y, &u, &v, 2, 1, 2, 2});
    ASSERT_EQ(out.size(), 16u);
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ((std::array<uint8_t, 4>{out[4 * i], out[4 * i + 1], out[4 * i + 2], out[4 * i + 3]}),
                c.want)
          << int(c.y) << "," << int(c.u) << "," << int(c.v);
    }
  }
}

std::vector<I420Kernel> available_kernels() {
  std::vector<I420Kernel> out;
  for (I420Kernel k : {I420Kernel::kScalar, I420Kernel::kSse2, I420Kernel::kAvx2, I420Kernel::kAvx512}) {
    if (i420_kernel_available(k)) out.push_back(k);
  }
  return out;
}

TEST(I420ToRgbaTest, EveryLumaChromaCombinationMatchesTheFloatFormula) {
  // 512 x 2 pictures: chroma column c carries U = c and the call's V; its 2 x 2 block carries four
  // consecutive Y values, and 64 calls per V walk all 256 of them. Every kernel is held to the formula.
  const std::vector<I420Kernel> kernels = available_kernels();
  constexpr uint32_t w = 512, h = 2;
  std::vector<uint8_t> y(w * h), u(w / 2), v(w / 2), want(w * h * 4);
  for (uint32_t c = 0; c < w / 2; ++c) u[c] = static_cast<uint8_t>(c);
  for (int vv = 0; vv < 256; ++vv) {
    std::fill(v.begin(), v.end(), static_cast<uint8_t>(vv));
    for (int k = 0; k < 64; ++k) {
      for (uint32_t c = 0; c < w / 2; ++c) {
        y[2 * c] = static_cast<uint8_t>(4 * k);
        y[2 * c + 1] = static_cast<uint8_t>(4 * k + 1);
        y[w + 2 * c] = static_cast<uint8_t>(4 * k + 2);
        y[w + 2 * c + 1] = static_cast<uint8_t>(4 * k + 3);
      }
      for (uint32_t i = 0; i < w * h; ++i) {
        const uint32_t c = (i % w) / 2;
        const auto px = ref_rgba(y[i], u[c], v[c]);
        std::copy(px.begin(), px.end(), want.begin() + 4 * i);
      }
      for (I420Kernel kernel : kernels) {
        const std::vector<uint8_t> got = i420_to_rgba_with({y.data(), u.data(), v.data(), w, w / 2, w, h}, kernel);
        if (got == want) continue;
        size_t i = 0;
        while (got[i] == want[i]) ++i;
        FAIL() << "kernel " << int(kernel) << " at Y " << int(y[i / 4]) << ", U " << int(u[(i / 4 % w) / 2])
               << ", V " << vv << ": channel " << i % 4 << " is " << int(got[i]) << ", want " << int(want[i]);
      }
    }
  }
  EXPECT_EQ(i420_to_rgba({y.data(), u.data(), v.data(), w, w / 2, w, h}),
            i420_to_rgba_with({y.data(), u.data(), v.data(), w, w / 2, w, h}, I420Kernel::kScalar));
}

TEST(I420ToRgbaTest, HonoursStridesAndOddSizes) {
  // Pictures inside planes with padding; the padding holds values that would show if read. Widths
  // below, at and past the vector steps (8 and 16 pixels), so the vector parts and the tails of each
  // row count.
  for (uint32_t w : {5u, 8u, 21u, 29u, 45u}) {
    constexpr uint32_t h = 3;
    const size_t ys = 64, cs = 32;
    std::vector<uint8_t> y(ys * h, 0xEE), u(cs * 2, 0x01), v(cs * 2, 0x02);
    std::mt19937 rng(w);
    for (uint32_t r = 0; r < h; ++r) {
      for (uint32_t x = 0; x < w; ++x) y[r * ys + x] = static_cast<uint8_t>(rng());
    }
    for (uint32_t r = 0; r < 2; ++r) {
      for (uint32_t x = 0; x < (w + 1) / 2; ++x) {
        u[r * cs + x] = static_cast<uint8_t>(rng());
        v[r * cs + x] = static_cast<uint8_t>(rng());
      }
    }
    for (I420Kernel kernel : available_kernels()) {
      // Into a reused buffer that starts larger than the picture and dirty: exactly w x h x 4 bytes,
      // every one written.
      std::vector<uint8_t> out(size_t{w} * h * 4 + 13, 0x5A);
      i420_to_rgba_with({y.data(), u.data(), v.data(), ys, cs, w, h}, kernel, out);
      ASSERT_EQ(out.size(), size_t{w} * h * 4);
      EXPECT_EQ(out, i420_to_rgba_with({y.data(), u.data(), v.data(), ys, cs, w, h}, kernel));
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) {
          const auto want = ref_rgba(y[r * ys + x], u[(r / 2) * cs + x / 2], v[(r / 2) * cs + x / 2]);
          const uint8_t* got = &out[(size_t{r} * w + x) * 4];
          EXPECT_EQ((std::array<uint8_t, 4>{got[0], got[1], got[2], got[3]}), want)
              << "kernel " << int(kernel) << ", width " << w << " at " << x << "," << r;
        }
      }
    }
  }
}

}  // namespace
}  // namespace brv
