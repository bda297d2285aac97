// The body of the capture thread: one per connected viewer. Captures (or draws the privacy placeholder),
// scales, skips unchanged frames, encodes and publishes the newest packet for the video sender. It
// encodes only while the sender can take a packet, so a thin link lowers the frame rate instead of
// queueing frames, and no encoded frame is ever left unsent (the next inter frame refers to it).
//
// Threading: runs on its own operating-system thread and blocks freely. Takes SessionFlags only to read
// the privacy flag and the capture source's mutex for the capture and the scaling.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/video_encoder.h"
#include "host/host_state.h"
#include "host/shared_capture_source.h"
#include "runtime/latest_cell.h"
#include "runtime/thread_clock.h"

namespace brv {

// The bytes of one encoded packet, shared so that the sender takes them without copying.
using PacketBytes = std::shared_ptr<const std::vector<uint8_t>>;
using PacketCell = LatestCell<PacketBytes>;

struct CaptureLoopParams {
  std::shared_ptr<std::atomic<bool>> stop;      // set by the session; read once per pass
  std::shared_ptr<std::atomic<bool>> keyframe;  // exchanged to false by this thread
  SessionFlagsHandle flags;
  CaptureSourceHandle capture;
  std::shared_ptr<PacketCell> cell;  // this thread is its only writer
  // Whether the video sender can take the next packet: set by the sender when it is ready, cleared by
  // this thread when it publishes. While it is clear a pass does nothing. Null: always ready.
  std::shared_ptr<std::atomic<bool>> sender_ready;
  // The time, in nanoseconds, the last pass that published took from its start (capture, scaling,
  // encoding): how long the sender waits for a packet it asks for. Null: not kept.
  std::shared_ptr<std::atomic<int64_t>> make_ns;
  uint32_t bitrate = 3'500'000;
  uint32_t fps = 24;  // already clamped to 5..60
  uint32_t max_width = 1920;
  VideoCodecKind codec = VideoCodecKind::kH264;
  const ThreadClock* clock = &ThreadClock::real();
};

// One pass of the loop without its pacing: capture (or the placeholder), scale, the skip rule, encode
// and publish. Holds the loop's state and the frame buffers it reuses across passes. The capture
// thread runs one; benchmarks drive one directly to time the host's own path.
class CapturePass {
 public:
  enum class Outcome { kSenderBusy, kCaptureFailed, kSkipped, kEncodeFailed, kNoPacket, kPublished };

  explicit CapturePass(const CaptureLoopParams& params);
  Outcome run();

 private:
  Outcome encode_and_publish(const VideoFrame& frame, bool placeholder);

  CaptureLoopParams p_;
  VideoEncoder encoder_;
  bool sent_before_ = false;
  ThreadClock::time_point pass_start_{};
  ThreadClock::time_point last_send_{};
  uint64_t last_fingerprint_ = 0;
  // The capture and its scaled form, whose buffers are kept while the sizes stay the same. Only this
  // thread touches them, and nothing holds them past the encode: the cell gets the packet's own bytes.
  VideoFrame captured_;
  VideoFrame scaled_;
};

// Returns when it sees the stop flag.
void capture_encode_loop(CaptureLoopParams params);

// How long an unchanged frame is held back before it is sent again.
inline constexpr std::chrono::milliseconds kUnchangedResend{500};
// The pause after a failed capture.
inline constexpr std::chrono::milliseconds kCaptureRetryPause{250};
// How often the loop looks again while the video sender cannot take a packet.
inline constexpr std::chrono::milliseconds kSenderBusyPoll{5};
// The steps of the pass grid that go by while the video sender is busy for no longer than this are
// made up once it is ready. A longer busy spell means the link, not the encoder's rate control, sets
// the pace: nothing is made up for it, as a frame made at once would only wait for the link.
inline constexpr std::chrono::milliseconds kMadeUpBusySpell{150};

}  // namespace brv
