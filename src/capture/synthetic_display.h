// SyntheticDisplay: a built-in test picture (light desktop, dark title band, two coloured boxes and a
// bar that moves 12 pixels per frame). Reports one display and needs no screen.
#pragma once

#include <cstdint>
#include <vector>

#include "capture/capture_source.h"
#include "capture/monitor_capture_source.h"

namespace brv {

struct Rgba {
  uint8_t r, g, b, a;
};

struct PixelBox {
  uint32_t x, y, w, h;
};

// Paints one rectangle into a w x h RGBA buffer, clipped to the frame.
void fill_rect(std::vector<uint8_t>& rgba, uint32_t frame_width, uint32_t frame_height, PixelBox box,
               Rgba colour);

class SyntheticDisplay : public CaptureSource {
 public:
  // Width and height are rounded down to even numbers, at least 320 x 180.
  SyntheticDisplay(uint32_t width, uint32_t height, NowUsFn now_us = brv::now_us);

  Result<VideoFrame> capture_frame() override;  // never fails
  Status capture_into(VideoFrame& frame) override;  // never fails
  std::vector<MonitorInfo> monitors() const override;
  ScreenRect target_rect() const override { return ScreenRect{0, 0, width_, height_}; }

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t frame_index() const { return frame_index_; }

  // The front-ends' size.
  static constexpr uint32_t kDefaultWidth = 1280;
  static constexpr uint32_t kDefaultHeight = 720;

 private:
  uint32_t width_;
  uint32_t height_;
  uint32_t frame_index_ = 0;
  NowUsFn now_us_;
};

// The one display the synthetic source reports.
std::vector<MonitorInfo> list_synthetic_monitors(uint32_t width, uint32_t height);

}  // namespace brv
