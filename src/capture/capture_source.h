// CaptureSource: where the host's screen pictures come from. Two implementations: MonitorCaptureSource
// (one real display through the platform's screen-capture facility) and SyntheticDisplay (a built-in
// test picture).
//
// Threading: a source is shared by the capture thread and the host session's tasks behind one mutex
// held by the caller; capture_frame blocks for the duration of the capture.
#pragma once

#include <utility>
#include <vector>

#include "base/result.h"
#include "codec/video_frame.h"
#include "protocol/records.h"
#include "protocol/screen_rect.h"

namespace brv {

class CaptureSource {
 public:
  virtual ~CaptureSource() = default;

  // Takes one picture of the shared display (RGBA, captured_us taken after the capture).
  virtual Result<VideoFrame> capture_frame() = 0;
  // The same into `frame`, whose buffer is reused when the size stays the same (the capture thread keeps
  // one frame across passes instead of faulting in a fresh one each time). On an error the frame's
  // content is unspecified. The default captures a fresh frame.
  virtual Status capture_into(VideoFrame& frame) {
    BRV_TRY(VideoFrame fresh, capture_frame());
    frame = std::move(fresh);
    return {};
  }
  // The display list made when the source was created (for the system information).
  virtual std::vector<MonitorInfo> monitors() const = 0;
  // The shared display's rectangle; follows the size of the latest captured image.
  virtual ScreenRect target_rect() const = 0;
};

}  // namespace brv
