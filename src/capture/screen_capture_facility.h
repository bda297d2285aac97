// ScreenCaptureFacility: the thin platform layer under MonitorCaptureSource. It lists the displays in a
// stable order (each per-display query may fail on its own, hence the optionals) and captures one of
// them as RGBA pixels. One implementation per platform (x11/, win/), made by Create().
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "codec/video_frame.h"

namespace brv {

struct DisplayEntry {
  uint32_t id = 0;                          // the facility's numeric identifier
  std::optional<std::string> name;          // human-readable name
  std::optional<std::string> device_name;   // fallback name
  std::optional<int32_t> x, y;              // top-left corner in desktop pixels
  std::optional<uint32_t> width, height;
  std::optional<float> scale_factor;
  std::optional<bool> is_primary;
  // Platform data the facility needs to capture this display again (e.g. an output handle).
  uint64_t handle = 0;
};

class ScreenCaptureFacility {
 public:
  virtual ~ScreenCaptureFacility() = default;

  // The platform's facility; fails when no display server can be reached.
  static Result<std::unique_ptr<ScreenCaptureFacility>> Create();

  virtual Result<std::vector<DisplayEntry>> list_displays() = 0;
  // Fills rgba, width and height; captured_us is left to the caller.
  virtual Result<VideoFrame> capture_display(const DisplayEntry& display) = 0;
  // The same into `frame`, reusing its buffer; the default captures a fresh frame.
  virtual Status capture_display_into(const DisplayEntry& display, VideoFrame& frame) {
    BRV_TRY(VideoFrame fresh, capture_display(display));
    frame = std::move(fresh);
    return {};
  }
};

}  // namespace brv
