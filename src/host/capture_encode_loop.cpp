#include "host/capture_encode_loop.h"

#include <algorithm>
#include <mutex>

#include "base/log.h"
#include "codec/frame_fingerprint.h"
#include "codec/frame_placeholder.h"
#include "codec/frame_scale.h"

namespace brv {
namespace {

constexpr const char* kTarget = "brivantale::host";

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

// A capture scaled to the maximum width, or null after a failed capture (logged, and paused with the
// source held). The capture lands in `captured` and, when it needs scaling, the result in `scaled`;
// both buffers are kept across passes.
const VideoFrame* capture_scaled(SharedCaptureSource& capture, uint32_t max_width, const ThreadClock& clock,
                                 VideoFrame& captured, VideoFrame& scaled) {
  std::lock_guard lock(capture.mu);
  Status st = capture.source->capture_into(captured);
  if (!st.ok()) {
    log_warn(kTarget, "capture error: " + st.error().joined());
    clock.sleep_for(kCaptureRetryPause);
    return nullptr;
  }
  return scale_to_max_width_into(captured, max_width, scaled) ? &scaled : &captured;
}

}  // namespace

CapturePass::CapturePass(const CaptureLoopParams& params)
    : p_(params), encoder_(params.bitrate, static_cast<float>(params.fps), params.codec) {}

CapturePass::Outcome CapturePass::run() {
  // Nothing is captured for a packet that could not leave: the next pass takes a fresh picture.
  if (p_.sender_ready && !p_.sender_ready->load()) return Outcome::kSenderBusy;
  pass_start_ = p_.clock->now();
  if (privacy_paused(*p_.flags)) {
    const VideoFrame placeholder = placeholder_for(*p_.capture, p_.max_width);
    return encode_and_publish(placeholder, true);
  }
  const VideoFrame* frame = capture_scaled(*p_.capture, p_.max_width, *p_.clock, captured_, scaled_);
  if (!frame) return Outcome::kCaptureFailed;
  return encode_and_publish(*frame, false);
}

CapturePass::Outcome CapturePass::encode_and_publish(const VideoFrame& frame, bool placeholder) {
  const ThreadClock& clock = *p_.clock;
  const uint64_t fingerprint = frame_fingerprint(frame);
  if (p_.keyframe->exchange(false)) {
    encoder_.request_keyframe();
  } else if (sent_before_ && fingerprint == last_fingerprint_ && clock.now() - last_send_ < kUnchangedResend) {
    return Outcome::kSkipped;
  }
  Result<std::optional<VideoPacket>> packet = encoder_.encode(frame, placeholder);
  if (!packet.ok()) {
    log_warn(kTarget, "encode error: " + packet.error().joined());
    return Outcome::kEncodeFailed;
  }
  // No output: nothing published; the pending key frame stays with the encoder.
  if (!packet->has_value()) return Outcome::kNoPacket;
  auto bytes = std::make_shared<const std::vector<uint8_t>>((*packet)->to_bytes());
  if (p_.make_ns) p_.make_ns->store(std::chrono::nanoseconds(clock.now() - pass_start_).count());
  if (p_.sender_ready) p_.sender_ready->store(false);  // before the sender can take it and set it again
  (void)p_.cell->set(std::move(bytes));  // no reader: dropped
  last_send_ = clock.now();
  sent_before_ = true;
  last_fingerprint_ = fingerprint;
  return Outcome::kPublished;
}

void capture_encode_loop(CaptureLoopParams p) {
  if (p.stop->load()) return;
  const ThreadClock& clock = *p.clock;
  const auto interval = std::chrono::milliseconds(1000 / std::max<uint32_t>(p.fps, 1));
  const int64_t max_owed = std::max<int64_t>(1, kMadeUpBusySpell / interval);
  CapturePass pass(p);
  // The start of the last pass that published: later passes fall on its grid of intervals.
  ThreadClock::time_point grid = clock.now();
  // The steps of the grid accounted for since it began (the published pass counts): by a pass, or
  // because they went by while the sender was busy; and the steps owed, not yet made up.
  int64_t passes = 0;
  int64_t owed = 0;
  auto steps_begun = [&](ThreadClock::time_point t) { return (t - grid) / interval + 1; };
  for (;;) {
    const ThreadClock::time_point pass_start = clock.now();
    const CapturePass::Outcome outcome = pass.run();
    if (outcome == CapturePass::Outcome::kSenderBusy) {
      // The pass before has had its interval already; the next picture is taken soon after the
      // sender is ready, so a thin link is not left idle for most of an interval.
      clock.sleep_for(kSenderBusyPoll);
    } else if (outcome == CapturePass::Outcome::kCaptureFailed) {
      // It has paused already; what went by then is not made up, and the next pass stands for the step
      // under way.
      passes = steps_begun(clock.now()) - 1;
    } else {
      ++passes;
      // The encoder's rate control grants its budget per pass, not per second: it lets a frame
      // through once enough passes have gone by since the last one. So the steps of the grid that
      // went by during a short busy spell of the sender (the link carrying the last frame at about
      // the stream's own rate) are owed, and each pass the rate control skips is followed at once by
      // one that stands for an owed step: a link paced to the stream's rate gets as many frames as an
      // unpaced one. Otherwise the next pass falls on the grid of the last published pass, not an
      // interval after this one, so the link does not idle for the difference. Steps that began while
      // a frame was encoded are not owed: a slow encoder is not pressed to make more passes.
      const auto now = clock.now();
      const bool published = outcome == CapturePass::Outcome::kPublished;
      const int64_t missed = std::max<int64_t>(0, steps_begun(published ? pass_start : now) - passes);
      if (missed <= max_owed) owed = std::min(max_owed, owed + missed);  // else the link sets the pace
      if (published) {
        grid = pass_start;
        passes = 1;
        if (now - pass_start < interval) clock.sleep_for(interval - (now - pass_start));
      } else if (outcome == CapturePass::Outcome::kNoPacket && owed > 0) {
        --owed;  // the next pass stands for an owed step, not for one of this grid
        passes += missed - 1;
      } else {
        passes += missed;
        clock.sleep_for(grid + passes * interval - now);
      }
    }
    if (p.stop->load()) return;
  }
}

}  // namespace brv
