// The host's one capture source, shared by the capture thread (frames) and the action dispatcher
// (the display's rectangle for pointer positions).
#pragma once

#include <memory>
#include <mutex>

#include "capture/capture_source.h"

namespace brv {

// The capture source behind the mutex that every user locks.
struct SharedCaptureSource {
  explicit SharedCaptureSource(std::unique_ptr<CaptureSource> s) : source(std::move(s)) {}
  std::mutex mu;
  std::unique_ptr<CaptureSource> source;
};
using CaptureSourceHandle = std::shared_ptr<SharedCaptureSource>;

}  // namespace brv
