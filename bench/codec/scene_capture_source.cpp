#include "scene_capture_source.h"

#include <cstring>

#include "base/clock.h"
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
  const std::vector<uint8_t>& src = bgrx_frames_[n % bgrx_frames_.size()];
  frame.width = config_.width;
  frame.height = config_.height;
  frame.rgba.resize(src.size());
  // The same per-pixel swap as the X11 capture's conversion.
  uint8_t* dst = frame.rgba.data();
  for (size_t i = 0; i < src.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, src.data() + i, 4);
    const uint32_t rgba = ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
    std::memcpy(dst + i, &rgba, 4);
  }
  return {};
}

std::vector<MonitorInfo> SceneCaptureSource::monitors() const {
  return list_synthetic_monitors(config_.width, config_.height);
}

}  // namespace brv::bench
