// The X11 screen-capture facility with its options (tests turn shared memory off to exercise the
// plain XGetImage path).
#pragma once

#include <memory>

#include "base/result.h"
#include "capture/screen_capture_facility.h"

namespace brv {

struct X11CaptureOptions {
  bool allow_shm = true;
};

Result<std::unique_ptr<ScreenCaptureFacility>> CreateX11ScreenCaptureFacility(X11CaptureOptions options);

}  // namespace brv
