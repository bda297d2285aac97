// The picture work of the screenshot tool: the crop of a frame, the reduction to a wanted width with a
// triangle filter, and PNG encoding (8-bit RGBA). Pure functions over RGBA buffers; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "codec/video_frame.h"

namespace brv {

struct RgbaImage {
  std::vector<uint8_t> rgba;  // rows top to bottom, 4 bytes per pixel, no padding
  uint32_t width = 0;
  uint32_t height = 0;
};

// Pixels owned elsewhere, laid out as in RgbaImage.
struct RgbaView {
  const uint8_t* data = nullptr;
  uint32_t width = 0;
  uint32_t height = 0;
};

struct ScreenshotShape {
  // Used only when all four are given.
  std::optional<uint32_t> crop_x, crop_y, crop_w, crop_h;
  // Reduce to this width when it is at least 64 and less than the (cropped) width.
  std::optional<uint32_t> max_width;
};

// "invalid frame buffer" when the frame has a zero side or its buffer is shorter than w × h × 4.
Status check_frame_buffer(const VideoFrame& frame);

// The crop and the reduction of a frame. When neither applies the frame's own pixels are used, so a
// full-size screenshot copies nothing.
struct ShapedScreenshot {
  bool whole_frame = false;
  RgbaImage image;  // empty when whole_frame
  RgbaView view(const VideoFrame& frame) const;
};

// `frame` must have passed check_frame_buffer.
ShapedScreenshot shape_screenshot(const VideoFrame& frame, const ScreenshotShape& shape);

// A reduction (or enlargement) of `src` to width × height with a separable triangle filter whose
// support widens with the reduction. Both sizes at least 1.
RgbaImage resize_triangle(const uint8_t* src, uint32_t src_width, uint32_t src_height, uint32_t width,
                          uint32_t height);

struct PngSettings {
  int compression_level = 1;  // zlib 0..9
  int filters = 0x08;         // libpng filter mask (PNG_FILTER_NONE, ..._SUB, ..._UP, ...)
};

// The encoder's settings for screenshots.
PngSettings screenshot_png_settings();

// An 8-bit RGBA PNG of the image. Errors carry libpng's message.
Result<Bytes> encode_png_rgba(const RgbaView& image, const PngSettings& settings = screenshot_png_settings());

}  // namespace brv
