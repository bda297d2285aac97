// MonitorCaptureSource: captures one real display through a ScreenCaptureFacility. Made by
// list_monitors, which lists the displays once, chooses the one to share and notes its rectangle.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "capture/capture_source.h"
#include "capture/screen_capture_facility.h"

namespace brv {

// Wall-clock microseconds since the Unix epoch (now_us); injectable for tests.
using NowUsFn = std::function<uint64_t()>;

class MonitorCaptureSource : public CaptureSource {
 public:
  MonitorCaptureSource(std::unique_ptr<ScreenCaptureFacility> facility, std::vector<MonitorInfo> monitors,
                       size_t target_index, ScreenRect rect, NowUsFn now_us);

  Result<VideoFrame> capture_frame() override;
  Status capture_into(VideoFrame& frame) override;
  std::vector<MonitorInfo> monitors() const override { return monitors_; }
  ScreenRect target_rect() const override { return rect_; }
  size_t target_index() const { return target_index_; }

 private:
  std::unique_ptr<ScreenCaptureFacility> facility_;
  const std::vector<MonitorInfo> monitors_;
  const size_t target_index_;
  ScreenRect rect_;
  NowUsFn now_us_;
};

// Lists the platform's displays and returns a source for the requested index (else the first primary
// display, else the first). Errors: "unable to list displays (...)", "no displays detected".
Result<std::unique_ptr<MonitorCaptureSource>> list_monitors(uint32_t requested_index);
// The same over a given facility (tests pass a fake one).
Result<std::unique_ptr<MonitorCaptureSource>> list_monitors_with(
    std::unique_ptr<ScreenCaptureFacility> facility, uint32_t requested_index, NowUsFn now_us = brv::now_us);

}  // namespace brv
