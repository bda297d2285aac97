// The body of the capture thread: one per connected viewer. Captures (or draws the privacy placeholder),
// scales, skips unchanged frames, encodes and publishes the newest packet for the video sender.
//
// Threading: runs on its own operating-system thread and blocks freely. Takes SessionFlags only to read
// the privacy flag and the capture source's mutex for the capture and the scaling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "capture/capture_source.h"
#include "host/host_state.h"
#include "runtime/latest_cell.h"

namespace brv {

// The capture source behind the mutex that every user locks.
struct SharedCaptureSource {
  explicit SharedCaptureSource(std::unique_ptr<CaptureSource> s) : source(std::move(s)) {}
  std::mutex mu;
  std::unique_ptr<CaptureSource> source;
};
using CaptureSourceHandle = std::shared_ptr<SharedCaptureSource>;

// The bytes of one encoded packet, shared so that the sender takes them without copying.
using PacketBytes = std::shared_ptr<const std::vector<uint8_t>>;
using PacketCell = LatestCell<PacketBytes>;

// The thread's clock: monotonic time and blocking sleeps. Tests pass one whose sleeps only move time.
class ThreadClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~ThreadClock() = default;
  virtual time_point now() const = 0;
  virtual void sleep_for(duration d) const = 0;
  static const ThreadClock& real();
};

struct CaptureLoopParams {
  std::shared_ptr<std::atomic<bool>> stop;      // set by the session; read once per pass
  std::shared_ptr<std::atomic<bool>> keyframe;  // exchanged to false by this thread
  SessionFlagsHandle flags;
  CaptureSourceHandle capture;
  std::shared_ptr<PacketCell> cell;  // this thread is its only writer
  uint32_t bitrate = 3'500'000;
  uint32_t fps = 24;  // already clamped to 5..60
  uint32_t max_width = 1920;
  VideoCodecKind codec = VideoCodecKind::kH264;
  const ThreadClock* clock = &ThreadClock::real();
};

// Returns when it sees the stop flag.
void capture_encode_loop(CaptureLoopParams params);

// How long an unchanged frame is held back before it is sent again.
inline constexpr std::chrono::milliseconds kUnchangedResend{500};
// The pause after a failed capture.
inline constexpr std::chrono::milliseconds kCaptureRetryPause{250};

}  // namespace brv
