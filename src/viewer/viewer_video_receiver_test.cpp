// Handling of one video stream's bytes: parsing, the sequence rule, decoding, publishing, key-frame
// requests. Lossless packets from the real encoder; no network.
#include "viewer/viewer_video_receiver.h"

#include <gtest/gtest.h>

#include "codec/video_encoder.h"
#include "runtime/runtime.h"
#include "viewer/viewer_operations.h"

namespace brv {
namespace {

using Outcome = VideoPacketOutcome;

// Feeds encoded packets straight to the handler, with a real session behind it but no connection.
// The test keeps the receiving end of the control queue, so it can count key-frame requests or
// close the queue as an ended writer would.
class ViewerVideoTest : public ::testing::Test {
 protected:
  // A lossless packet of a width x height frame filled with `fill`, with the given header fields.
  std::vector<uint8_t> packet(uint64_t sequence, bool keyframe, uint8_t fill, uint32_t width = 32,
                              uint32_t height = 16, bool placeholder = false) {
    // Four bytes per pixel: the default 32 x 16 frame takes 2048 bytes. The capture time is 1000
    // plus the sequence, so a test can tell which packet set it.
    VideoFrame frame{std::vector<uint8_t>(size_t{width} * height * 4, fill), width, height, 1000 + sequence};
    Result<std::optional<VideoPacket>> encoded = encoder_.encode(frame, placeholder);
    EXPECT_TRUE(encoded.ok() && encoded->has_value());
    VideoPacket p = std::move(**encoded);
    // Overwritten after encoding, so a test can pair any sequence and key-frame flag with a
    // payload that still decodes.
    p.sequence = sequence;
    p.keyframe = keyframe;
    return p.to_bytes();
  }
  Outcome handle(const std::vector<uint8_t>& bytes) { return viewer_handle_video_stream(rx_, shares_, bytes); }
  // Drains the queue, so each call counts the requests sent since the previous one; other messages
  // are consumed uncounted.
  size_t keyframe_requests() {
    size_t n = 0;
    while (auto m = made_.ends.control_rx.try_recv()) n += std::holds_alternative<msg::RequestKeyframe>(*m);
    return n;
  }

  // Declared first because the session below is built on its executor; members are destroyed in
  // reverse order, so the runtime goes last.
  Runtime rt_{RuntimeOptions{.workers = 1, .blocking_threads = 1}};
  NewViewerSession made_ = make_viewer_session(rt_.executor(), "", AiMode::kOff);
  ViewerSessionParts shares_ = made_.session.task_parts();
  VideoEncoder encoder_{1'000'000, 30, VideoCodecKind::kZstdRgba};
  VideoReceiveState rx_;
};

TEST_F(ViewerVideoTest, PublishesFrameAndUpdatesState) {
  made_.session.update_state([](ViewerState& s) {
    s.width = 1920;  // from the welcome
    s.height = 1080;
  });
  ASSERT_EQ(handle(packet(1, true, 7, 32, 16, /*placeholder=*/true)), Outcome::kPublished);
  auto frame = viewer_latest_frame(made_.session);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->width, 32u);
  EXPECT_EQ(frame->rgba[0], 7);
  ViewerStatus st = session_status_snapshot(made_.session);
  EXPECT_EQ(st.width, 32u) << "the received size replaces the welcome's";
  EXPECT_EQ(st.height, 16u);
  EXPECT_EQ(st.frames_received, 1u);
  // Capture time 1000 + sequence 1.
  EXPECT_EQ(st.last_frame_us, 1001u);
  EXPECT_TRUE(st.privacy_paused) << "a placeholder frame reports the privacy pause at once";
  ASSERT_EQ(handle(packet(2, false, 8)), Outcome::kPublished);
  EXPECT_FALSE(session_status_snapshot(made_.session).privacy_paused);
}

TEST_F(ViewerVideoTest, OlderPacketsAreDecodedOnlyAsKeyFrames) {
  struct Step {
    uint64_t sequence;
    bool keyframe;
    Outcome want;
    uint64_t last_sequence;
  };
  // Each step depends on the last_sequence left by the one before. Packet 4 passes at the end only
  // because key frame 3 moved the sequence back from 5.
  const Step steps[] = {
      {5, false, Outcome::kPublished, 5},
      {3, false, Outcome::kStale, 5},
      {5, false, Outcome::kStale, 5},
      {3, true, Outcome::kPublished, 3},  // an assignment, not a maximum
      {4, false, Outcome::kPublished, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.sequence);
    EXPECT_EQ(handle(packet(s.sequence, s.keyframe, static_cast<uint8_t>(s.sequence))), s.want);
    EXPECT_EQ(rx_.last_sequence, s.last_sequence);
  }
  // Two of the five steps are stale and leave the counter alone.
  EXPECT_EQ(session_status_snapshot(made_.session).frames_received, 3u);
  // The fill equals the sequence, so 4 shows that the last packet's picture is the latest.
  EXPECT_EQ(viewer_latest_frame(made_.session)->rgba[0], 4);
}

TEST_F(ViewerVideoTest, BadBytesAreSkippedAndEveryDecodeFailureAsksForAKeyFrame) {
  EXPECT_EQ(handle({1, 2, 3}), Outcome::kUnparsable);
  std::vector<uint8_t> broken = packet(1, true, 0);
  // Only bytes after the header are flipped, so the packet still parses and the failure comes from
  // the decoder.
  for (size_t i = VideoPacket::kHeaderSize; i < broken.size(); ++i) broken[i] ^= 0x5a;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(handle(broken), Outcome::kDecodeError);
  EXPECT_EQ(keyframe_requests(), 3u);
  // A failed decode leaves the sequence at 0, which lets packet 2 through below although it is no
  // key frame.
  EXPECT_EQ(rx_.last_sequence, 0u);
  EXPECT_EQ(session_status_snapshot(made_.session).frames_received, 0u);
  EXPECT_EQ(handle(packet(2, false, 1)), Outcome::kPublished) << "a good packet after failures is shown";

  made_.ends.control_rx.close();  // the writer has ended: the request is dropped quietly
  // Sequence 1 is now behind 2, but the packet is marked as a key frame, so it still reaches the
  // decoder.
  EXPECT_EQ(handle(broken), Outcome::kDecodeError);
}

TEST_F(ViewerVideoTest, AFrameStillHeldIsNeverRewrittenAndAReleasedOneIsReused) {
  VideoEncoder h264(1'000'000, 30, VideoCodecKind::kH264);
  // The ASSERT macros return from this lambda only, not from the test body.
  auto publish = [&](uint8_t fill) {
    VideoFrame frame{std::vector<uint8_t>(size_t{64} * 64 * 4, fill), 64, 64, 1};
    Result<std::optional<VideoPacket>> encoded = h264.encode(frame, false);
    ASSERT_TRUE(encoded.ok() && encoded->has_value());
    ASSERT_EQ(handle((*encoded)->to_bytes()), Outcome::kPublished);
  };
  publish(20);
  std::shared_ptr<const VideoFrame> held = viewer_latest_frame(made_.session);  // as the window does
  // A deep copy of the pixels, to compare with after later frames have been decoded.
  const std::vector<uint8_t> held_pixels = held->rgba;
  publish(200);
  // Only the raw address is kept: the temporary shared pointer dies with this statement, leaving
  // the session as the frame's holder. Keeping the pointer itself would stop the buffer from being
  // reused.
  const uint8_t* second = viewer_latest_frame(made_.session)->rgba.data();
  publish(120);
  publish(60);
  EXPECT_EQ(held->rgba, held_pixels) << "a frame someone holds keeps its pixels";
  // The second frame was let go when the third replaced it; the fourth was decoded into its buffer.
  std::shared_ptr<const VideoFrame> latest = viewer_latest_frame(made_.session);
  // Comparing addresses shows the reuse; the pixels alone could not tell a recycled buffer from a
  // new one.
  EXPECT_EQ(latest->rgba.data(), second);
  EXPECT_EQ(latest->rgba.size(), size_t{64} * 64 * 4);
  EXPECT_NE(latest->rgba.data(), held->rgba.data());
}

}  // namespace
}  // namespace brv
