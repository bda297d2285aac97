// CaptureSource: where the host's screen pictures come from. Two implementations: MonitorCaptureSource
// (one real display through the platform's screen-capture facility) and SyntheticDisplay (a built-in
// test picture).
//
// Threading: a source is shared by the capture thread and the host session's tasks behind one mutex
// held by the caller; capture_frame blocks for the duration of the capture.
#pragma once

#include <vector>

#include "base/result.h"
#include "capture/screen_rect.h"
#include "codec/video_frame.h"
#include "protocol/records.h"

namespace brv {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  // Takes one picture of the shared display (RGBA, captured_us taken after the capture).
  virtual Result<VideoFrame> capture_frame() = 0;
  // The display list made when the source was created (for the system information).
  virtual std::vector<MonitorInfo> monitors() const = 0;
  // The shared display's rectangle; follows the size of the latest captured image.
  virtual ScreenRect target_rect() const = 0;
};

}  // namespace brv
