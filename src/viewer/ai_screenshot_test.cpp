/*
 * Checks frame validation, cropping, reduction and PNG encoding on pictures built in memory. The
 * crop tests send a patterned frame through shape_screenshot, view and encode_png_rgba, then
 * decode the PNG with libpng and compare sizes or pixels. The reduction test calls resize_triangle
 * directly on flat and striped buffers, and the validation test needs only check_frame_buffer. A
 * frame has to outlive its view, because an uncropped, unscaled result points into the frame's own
 * pixels.
 */
#include "viewer/ai_screenshot.h"

#include <gtest/gtest.h>
#include <png.h>

#include "base/base64.h"

namespace brv {
namespace {

// Each pixel tells where it came from, modulo 256: pixel (1919, 1079) holds 127, 55, 72, 255. A
// crop taken one row or column off therefore shows up as different bytes.
VideoFrame patterned(uint32_t w, uint32_t h) {
  VideoFrame f;
  f.width = w;
  f.height = h;
  f.rgba.resize(size_t{w} * h * 4);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = &f.rgba[(size_t{y} * w + x) * 4];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = 255;
    }
  }
  return f;
}

struct Decoded {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// Reads a PNG back through libpng; fails the test unless it is 8-bit RGBA.
Decoded decode_png(const Bytes& png) {
  // The PNG signature takes 8 bytes, the chunk length and type 8 more, and width and height
  // another 8, which puts the bit depth at index 24 and the colour type at 25.
  EXPECT_GE(png.size(), 26u);
  EXPECT_EQ(png[24], 8);  // IHDR bit depth
  EXPECT_EQ(png[25], 6);  // IHDR colour type: RGBA
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Decoded d;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) {
    ADD_FAILURE() << image.message;
    // The size is still zero and the pixels empty here, so the callers' size checks fail as well.
    return d;
  }
  // libpng converts to whatever format is asked for here, so only the raw header bytes checked
  // above prove what was really stored.
  image.format = PNG_FORMAT_RGBA;
  d.width = image.width;
  d.height = image.height;
  // PNG_IMAGE_SIZE depends on the format, so the format has to be set first.
  d.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, d.rgba.data(), 0, nullptr)) << image.message;
  return d;
}

TEST(AiScreenshotTest, CropAndScaleSizes) {
  const VideoFrame frame = patterned(1920, 1080);
  struct Case {
    ScreenshotShape shape;
    uint32_t w, h;
  };
  // An empty pair of braces is an absent value. The crop at 1900, 1000 is cut to the 20 columns
  // and 80 rows left, and an origin of 5000 is pulled back to the last pixel. A crop size of 0 is
  // raised to 1. For the 1000x1 crop at width 64, 1 * 64 / 1000 rounds down to 0 and is raised to
  // 1 row.
  const Case cases[] = {
      {{}, 1920, 1080},
      {{1900, 1000, 100, 100, {}}, 20, 80},
      {{5000, 5000, 10, 10, {}}, 1, 1},
      {{0, 0, 0, 0, {}}, 1, 1},
      {{10, 10, 100, {}, {}}, 1920, 1080},  // three crop values: the whole frame
      {{{}, {}, {}, {}, 800}, 800, 450},
      {{{}, {}, {}, {}, 63}, 1920, 1080},
      {{{}, {}, {}, {}, 1920}, 1920, 1080},
      {{{}, {}, {}, {}, 4000}, 1920, 1080},
      {{0, 0, 100, 100, 64}, 64, 64},
      {{0, 0, 1000, 1, 64}, 64, 1},
      {{0, 0, 1000, 1000, 1000}, 1000, 1000},  // max_width not below the cropped width
  };
  for (const Case& c : cases) {
    const ShapedScreenshot s = shape_screenshot(frame, c.shape);
    const RgbaView v = s.view(frame);
    EXPECT_EQ(v.width, c.w);
    EXPECT_EQ(v.height, c.h);
    auto png = encode_png_rgba(v);
    ASSERT_TRUE(png.ok());
    const Decoded d = decode_png(*png);
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    // Padded Base64 comes in groups of four characters.
    EXPECT_EQ(base64_encode(*png).size() % 4, 0u);
  }
}

TEST(AiScreenshotTest, CropCopiesTheRightPixelsAndPngIsLossless) {
  const VideoFrame frame = patterned(1920, 1080);
  // The origin is clamped to (1919, 1079), which leaves one column and one row: a single pixel of
  // 4 bytes.
  const ShapedScreenshot corner = shape_screenshot(frame, {5000, 5000, 10, 10, {}});
  const Decoded d = decode_png(encode_png_rgba(corner.view(frame)).value());
  ASSERT_EQ(d.rgba.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(d.rgba.begin(), d.rgba.end()),
            std::vector<uint8_t>(frame.rgba.end() - 4, frame.rgba.end()));  // pixel (1919, 1079)

  const ShapedScreenshot part = shape_screenshot(frame, {100, 200, 30, 20, {}});
  const Decoded p = decode_png(encode_png_rgba(part.view(frame)).value());
  ASSERT_EQ(p.rgba.size(), 30u * 20 * 4);
  for (uint32_t y = 0; y < 20; ++y) {
    for (uint32_t x = 0; x < 30; ++x) {
      const uint8_t* got = &p.rgba[(size_t{y} * 30 + x) * 4];
      // Pixel (x, y) of the crop is pixel (x + 100, y + 200) of the frame, whose rows are 1920
      // pixels long.
      const uint8_t* want = &frame.rgba[((size_t{y} + 200) * 1920 + x + 100) * 4];
      ASSERT_EQ(std::vector<uint8_t>(got, got + 4), std::vector<uint8_t>(want, want + 4)) << x << "," << y;
    }
  }
}

TEST(AiScreenshotTest, TriangleReductionAveragesAndKeepsFlatAreas) {
  // Flat colour stays exactly flat, for small and very large reductions alike.
  struct Size {
    uint32_t sw, sh, w, h;
  };
  // Going from 5000 rows to 64 spreads each output row over about 156 input rows, so the 8-bit
  // weights average under 2 and must still sum to 256. The equality checks below catch a sum that
  // is off, and the 255 channel also catches a 16-bit overflow: 255 * 256 + 128 is 65408, just
  // below the limit.
  for (Size z : {Size{300, 200, 97, 64}, Size{64, 5000, 64, 64}, Size{5000, 3, 64, 1}}) {
    std::vector<uint8_t> flat(size_t{z.sw} * z.sh * 4);
    for (size_t i = 0; i < flat.size(); i += 4) {
      flat[i] = 10;
      flat[i + 1] = 200;
      flat[i + 2] = 77;
      flat[i + 3] = 255;
    }
    const RgbaImage small = resize_triangle(flat.data(), z.sw, z.sh, z.w, z.h);
    ASSERT_EQ(small.rgba.size(), size_t{z.w} * z.h * 4);
    for (size_t i = 0; i < small.rgba.size(); i += 4) {
      ASSERT_EQ(small.rgba[i], 10) << z.sh;
      ASSERT_EQ(small.rgba[i + 1], 200);
      ASSERT_EQ(small.rgba[i + 2], 77);
      ASSERT_EQ(small.rgba[i + 3], 255);
    }
  }
  // Alternating black and white columns halve to mid grey: the filter spans both.
  std::vector<uint8_t> stripes(size_t{128} * 2 * 4);
  // Counts through both rows of 128 pixels; px % 128 is the column, and odd columns are white.
  for (size_t px = 0; px < 256; ++px) {
    const uint8_t v = (px % 128) % 2 ? 255 : 0;
    for (int c = 0; c < 4; ++c) stripes[px * 4 + c] = v;
  }
  const RgbaImage half = resize_triangle(stripes.data(), 128, 2, 64, 1);
  // For x = 1 the filter covers columns 1 to 4 with weights 1/8, 3/8, 3/8, 1/8, so white gets
  // exactly half, or 127.5. The first and last columns are left out because the filter is cut off
  // at the edge there: x = 0 gives white only 3/7, about 109.
  for (uint32_t x = 1; x + 1 < 64; ++x) EXPECT_NEAR(half.rgba[x * 4], 128, 2) << x;
}

TEST(AiScreenshotTest, InvalidFrameBuffers) {
  VideoFrame ok = patterned(4, 3);
  EXPECT_TRUE(check_frame_buffer(ok).ok());
  VideoFrame shorter = ok;
  // Leaves 47 bytes where 4 * 3 * 4 = 48 are needed.
  shorter.rgba.pop_back();
  VideoFrame zero_width = ok;
  zero_width.width = 0;
  VideoFrame zero_height = ok;
  zero_height.height = 0;
  VideoFrame huge = ok;
  // The product of these sides still fits in 64 bits, but four times that does not, so this case
  // reaches the overflow guard.
  huge.width = 0xFFFFFFFF;
  huge.height = 0xFFFFFFFF;
  for (const VideoFrame* f : {&shorter, &zero_width, &zero_height, &huge}) {
    Status s = check_frame_buffer(*f);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), "invalid frame buffer");
  }
}

}  // namespace
}  // namespace brv
