/*
 * Renders the scene frames once in the constructor and stores them with red and blue swapped, so
 * each capture only has to convert a stored frame back to RGBA. A shared atomic counter picks the
 * frame and also reports the captures taken.
 */
#include "scene_capture_source.h"

#include "base/clock.h"
#include "capture/bgrx_to_rgba.h"
#include "capture/synthetic_display.h"

namespace brv::bench {

SceneCaptureSource::SceneCaptureSource(const SceneConfig& config, uint32_t distinct_frames) : config_(config) {
  bgrx_frames_.reserve(distinct_frames);
  for (uint32_t i = 0; i < distinct_frames; ++i) {
    std::vector<uint8_t> pixels = render_scene_frame(config_, i).rgba;
    for (size_t p = 0; p < pixels.size(); p += 4) std::swap(pixels[p], pixels[p + 2]);
    bgrx_frames_.push_back(std::move(pixels));
  }
}

Result<VideoFrame> SceneCaptureSource::capture_frame() {
  VideoFrame frame;
  BRV_CHECK(capture_into(frame));
  return frame;
}

Status SceneCaptureSource::capture_into(VideoFrame& frame) {
  frame.captured_us = now_us();
  const uint64_t n = count_->fetch_add(1, std::memory_order_relaxed);
  // With 3 stored frames, captures 0 to 4 take frames 0, 1, 2, 0, 1. distinct_frames must be at
  // least 1 for this modulo.
  const std::vector<uint8_t>& src = bgrx_frames_[n % bgrx_frames_.size()];
  frame.width = config_.width;
  frame.height = config_.height;
  frame.rgba.resize(src.size());
  // The X11 capture's conversion of the server's pixels.
  bgrx_to_rgba(src.data(), size_t{config_.width} * 4, config_.width, config_.height, frame.rgba.data());
  return {};
}

std::vector<MonitorInfo> SceneCaptureSource::monitors() const {
  return list_synthetic_monitors(config_.width, config_.height);
}

}  // namespace brv::bench
