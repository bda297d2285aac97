// A capture source over the desktop scene for the benchmarks. The frames are rendered ahead, so that a
// capture costs what a real one costs on the capture thread: one pass over the whole picture turning
// the display's BGRX pixels into RGBA, into the caller's buffer when it hands one over. captured_us is
// stamped BEFORE that pass, so a latency measured from it includes the capture.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "capture/capture_source.h"
#include "screen_scene.h"

namespace brv::bench {

class SceneCaptureSource final : public CaptureSource {
 public:
  // Renders `distinct_frames` consecutive frames of the scene; captures cycle through them, so two
  // consecutive captures always differ (the pointer moves and a glyph is typed on every frame).
  SceneCaptureSource(const SceneConfig& config, uint32_t distinct_frames);

  Result<VideoFrame> capture_frame() override;
  Status capture_into(VideoFrame& frame) override;
  std::vector<MonitorInfo> monitors() const override;
  ScreenRect target_rect() const override { return ScreenRect{0, 0, config_.width, config_.height}; }

  // Captures taken so far; readable from any thread while the source is owned elsewhere.
  std::shared_ptr<const std::atomic<uint64_t>> capture_count() const { return count_; }

 private:
  SceneConfig config_;
  std::vector<std::vector<uint8_t>> bgrx_frames_;
  std::shared_ptr<std::atomic<uint64_t>> count_ = std::make_shared<std::atomic<uint64_t>>(0);
};

}  // namespace brv::bench
