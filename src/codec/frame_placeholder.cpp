/*
 * Paints an opaque RGBA picture row by row: first the gradient across the whole frame, then a
 * centred, bordered box over it. The minimum frame size exceeds the largest box, so the box fits
 * at every size.
 */
#include "codec/frame_placeholder.h"

#include <algorithm>
#include <cstring>

#include "base/clock.h"
#include "codec/pixel_math.h"

namespace brv {
namespace {

constexpr uint32_t kMinWidth = 640;
constexpr uint32_t kMinHeight = 360;
constexpr uint8_t kBorder[4] = {0x48, 0x82, 0xF0, 0xFF};
constexpr uint8_t kFill[4] = {0x22, 0x29, 0x38, 0xFF};
constexpr uint32_t kBorderWidth = 2;

void fill_pixels(uint8_t* dst, size_t count, const uint8_t colour[4]) {
  for (size_t i = 0; i < count; ++i) std::memcpy(dst + 4 * i, colour, 4);
}

}  // namespace

VideoFrame privacy_placeholder_frame(uint32_t width, uint32_t height, uint64_t captured_us) {
  // Rounding to even comes before the minimum, itself even, so 1921 gives 1920 and 0 gives 640.
  const uint32_t w = std::max(width & ~1u, kMinWidth);
  const uint32_t h = std::max(height & ~1u, kMinHeight);
  const size_t row_bytes = size_t{w} * 4;

  VideoFrame frame;
  frame.width = w;
  frame.height = h;
  frame.captured_us = captured_us;
  frame.rgba.resize(row_bytes * h);

  for (uint32_t y = 0; y < h; ++y) {
    // t stays below 1, so the last row stops just short of the full step; at h = 360, row 180 has
    // t = 0.5 and red 29.
    const float t = static_cast<float>(y) / static_cast<float>(h);
    const uint8_t colour[4] = {clamp_to_byte(24.0f + 10.0f * t), clamp_to_byte(28.0f + 12.0f * t),
                               clamp_to_byte(36.0f + 18.0f * t), 255};
    fill_pixels(frame.rgba.data() + y * row_bytes, w, colour);
  }

  // For 1920 x 1080 the quarter and fifth are 480 and 216, clamped to 320 x 160, which puts the
  // box at left 800, top 460.
  const uint32_t bw = std::clamp(w / 4, 160u, 320u);
  const uint32_t bh = std::clamp(h / 5, 90u, 160u);
  const uint32_t left = (w - bw) / 2;
  const uint32_t top = (h - bh) / 2;
  for (uint32_t y = top; y < top + bh; ++y) {
    uint8_t* row = frame.rgba.data() + y * row_bytes + size_t{left} * 4;
    const bool edge_row = y < top + kBorderWidth || y >= top + bh - kBorderWidth;
    if (edge_row) {
      fill_pixels(row, bw, kBorder);
      continue;
    }
    fill_pixels(row, kBorderWidth, kBorder);
    // bw is at least 160, so this subtraction cannot wrap.
    fill_pixels(row + 4 * kBorderWidth, bw - 2 * kBorderWidth, kFill);
    fill_pixels(row + 4 * (bw - kBorderWidth), kBorderWidth, kBorder);
  }
  return frame;
}

VideoFrame privacy_placeholder_frame(uint32_t width, uint32_t height) {
  return privacy_placeholder_frame(width, height, now_us());
}

}  // namespace brv
