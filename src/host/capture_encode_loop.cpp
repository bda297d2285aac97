#include "host/capture_encode_loop.h"

#include <algorithm>
#include <optional>
#include <thread>

#include "base/log.h"
#include "codec/frame_fingerprint.h"
#include "codec/frame_placeholder.h"
#include "codec/frame_scale.h"
#include "codec/video_encoder.h"

namespace brv {
namespace {

constexpr const char* kTarget = "brivantale::host";

class RealThreadClock final : public ThreadClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }
  void sleep_for(duration d) const override { std::this_thread::sleep_for(d); }
};

bool privacy_paused(const SessionFlags& flags) {
  std::lock_guard lock(flags.mu);
  return flags.values.privacy_paused;
}

// The placeholder at the display's size, each side capped by the maximum width on its own.
VideoFrame placeholder_for(SharedCaptureSource& capture, uint32_t max_width) {
  ScreenRect rect;
  {
    std::lock_guard lock(capture.mu);
    rect = capture.source->target_rect();
  }
  return privacy_placeholder_frame(std::min(max_width, rect.width), std::min(max_width, rect.height));
}

// A scaled capture, or nothing after a failed capture (logged, and paused with the source held).
std::optional<VideoFrame> capture_scaled(SharedCaptureSource& capture, uint32_t max_width,
                                         const ThreadClock& clock) {
  std::lock_guard lock(capture.mu);
  Result<VideoFrame> frame = capture.source->capture_frame();
  if (!frame.ok()) {
    log_warn(kTarget, "capture error: " + frame.error().joined());
    clock.sleep_for(kCaptureRetryPause);
    return std::nullopt;
  }
  return scale_to_max_width(*frame, max_width);
}

}  // namespace

const ThreadClock& ThreadClock::real() {
  static const RealThreadClock clock;
  return clock;
}

void capture_encode_loop(CaptureLoopParams p) {
  if (p.stop->load()) return;
  const ThreadClock& clock = *p.clock;
  VideoEncoder encoder(p.bitrate, static_cast<float>(p.fps), p.codec);
  const auto interval = std::chrono::milliseconds(1000 / std::max<uint32_t>(p.fps, 1));
  bool sent_before = false;
  ThreadClock::time_point last_send{};
  uint64_t last_fingerprint = 0;

  for (;;) {
    const ThreadClock::time_point pass_start = clock.now();
    const bool placeholder = privacy_paused(*p.flags);
    std::optional<VideoFrame> frame;
    if (placeholder) {
      frame = placeholder_for(*p.capture, p.max_width);
    } else {
      frame = capture_scaled(*p.capture, p.max_width, clock);
    }

    if (frame) {
      const uint64_t fingerprint = frame_fingerprint(*frame);
      const bool keyframe_asked = p.keyframe->exchange(false);
      bool skip = false;
      if (keyframe_asked) {
        encoder.request_keyframe();
      } else if (sent_before && fingerprint == last_fingerprint &&
                 clock.now() - last_send < kUnchangedResend) {
        skip = true;
      }
      if (!skip) {
        Result<std::optional<VideoPacket>> packet = encoder.encode(*frame, placeholder);
        if (!packet.ok()) {
          log_warn(kTarget, "encode error: " + packet.error().joined());
        } else if (packet->has_value()) {
          auto bytes = std::make_shared<const std::vector<uint8_t>>((*packet)->to_bytes());
          (void)p.cell->set(std::move(bytes));  // no reader: dropped
          last_send = clock.now();
          sent_before = true;
          last_fingerprint = fingerprint;
        }
        // No output: nothing published; the pending key frame stays with the encoder.
      }
      const auto elapsed = clock.now() - pass_start;
      if (elapsed < interval) clock.sleep_for(interval - elapsed);
    }
    frame.reset();
    if (p.stop->load()) return;
  }
}

}  // namespace brv
