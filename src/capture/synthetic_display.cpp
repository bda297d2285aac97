/*
 * Paints a fixed test picture in memory and advances a frame counter that moves a bar along the
 * bottom. The constructor settles an even size with a lower limit, and the painting relies on that
 * limit for its subtractions. Each capture paints from back to front with fill_rect, which does
 * the clipping, and takes the timestamp last.
 */
#include "capture/synthetic_display.h"

#include <algorithm>
#include <utility>

namespace brv {

namespace {

constexpr Rgba kBackground{0xF4, 0xF6, 0xFA, 0xFF};
constexpr Rgba kTitleBand{0x1E, 0x29, 0x3B, 0xFF};
constexpr Rgba kBlue{0x25, 0x63, 0xEB, 0xFF};
constexpr Rgba kGreen{0x05, 0x96, 0x69, 0xFF};
constexpr uint32_t kTitleRows = 44;

// Clearing the lowest bit rounds down, so 1281 becomes 1280; 100 with a minimum of 320 becomes
// 320.
uint32_t even_at_least(uint32_t v, uint32_t minimum) { return std::max(v & ~1u, minimum); }

}  // namespace

void fill_rect(std::vector<uint8_t>& rgba, uint32_t frame_width, uint32_t frame_height, PixelBox box,
               Rgba colour) {
  if (box.x >= frame_width || box.y >= frame_height) return;
  // 64-bit ends so that x + w cannot wrap.
  const uint64_t x_end = std::min<uint64_t>(uint64_t{box.x} + box.w, frame_width);
  // In a 4x4 frame, a 100x100 box at (2,3) ends at (4,4), so two pixels are painted.
  const uint64_t y_end = std::min<uint64_t>(uint64_t{box.y} + box.h, frame_height);
  for (uint64_t row = box.y; row < y_end; ++row) {
    uint8_t* p = rgba.data() + (row * frame_width + box.x) * 4;
    for (uint64_t col = box.x; col < x_end; ++col, p += 4) {
      p[0] = colour.r;
      p[1] = colour.g;
      p[2] = colour.b;
      p[3] = colour.a;
    }
  }
}

SyntheticDisplay::SyntheticDisplay(uint32_t width, uint32_t height, NowUsFn now_us)
    : width_(even_at_least(width, 320)), height_(even_at_least(height, 180)), now_us_(std::move(now_us)) {}

Result<VideoFrame> SyntheticDisplay::capture_frame() {
  VideoFrame frame;
  (void)capture_into(frame);
  return frame;
}

Status SyntheticDisplay::capture_into(VideoFrame& frame) {
  const uint32_t n = frame_index_;
  frame_index_ = n + 1;
  const uint32_t w = width_;
  const uint32_t h = height_;

  // Every pixel is painted below, so a reused buffer keeps nothing of the previous picture.
  frame.width = w;
  frame.height = h;
  frame.rgba.resize(size_t{w} * h * 4);
  fill_rect(frame.rgba, w, h, {0, 0, w, h}, kBackground);
  fill_rect(frame.rgba, w, h, {0, 0, w, std::min(h, kTitleRows)}, kTitleBand);
  fill_rect(frame.rgba, w, h, {80, 120, 220, 56}, kBlue);
  fill_rect(frame.rgba, w, h, {340, 120, 220, 56}, kGreen);
  // The bar is 80 wide, so keeping its start below w - 80 keeps it whole. At width 1280 the span
  // is 1200: the first frame starts at 12, and the hundredth is back at 0.
  const uint32_t span = std::max(w - 80, 1u);
  const uint32_t bar_x = (12u * (n + 1u)) % span;
  // The minimum height of 180 keeps h - 24 from wrapping; at height 720 the bar covers rows 696 to
  // 705.
  fill_rect(frame.rgba, w, h, {bar_x, h - 24, 80, 10}, kBlue);
  frame.captured_us = now_us_();
  return {};
}

std::vector<MonitorInfo> SyntheticDisplay::monitors() const { return list_synthetic_monitors(width_, height_); }

std::vector<MonitorInfo> list_synthetic_monitors(uint32_t width, uint32_t height) {
  MonitorInfo m;
  m.id = 0;
  m.name = "Synthetic Test Display";
  m.width = width;
  m.height = height;
  m.scale_factor = 1.0f;
  m.is_primary = true;
  return {m};
}

}  // namespace brv
