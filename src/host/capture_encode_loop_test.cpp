#include "host/capture_encode_loop.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "codec/video_packet.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

// A display that shows the same picture until told to change.
class StillSource final : public CaptureSource {
 public:
  Result<VideoFrame> capture_frame() override {
    ++captures;
    if (fail) return Error("display gone");
    VideoFrame f;
    f.width = 64;
    f.height = 48;
    f.rgba.assign(size_t{64} * 48 * 4, shade);
    return f;
  }
  std::vector<MonitorInfo> monitors() const override { return {}; }
  ScreenRect target_rect() const override { return {0, 0, 2560, 1440}; }

  uint8_t shade = 40;
  bool fail = false;
  int captures = 0;
};

struct Published {
  ThreadClock::time_point at;
  VideoPacket packet;
};

// Sleeps only move time. Every sleep drains the cell, so each publication is seen, and `on_pass` lets a
// test act between passes; the loop stops once `until` is reached.
class StepClock final : public ThreadClock {
 public:
  time_point now() const override { return now_; }
  void sleep_for(duration d) const override {
    now_ += d;
    while (auto bytes = cell->take()) {
      auto packet = VideoPacket::parse(**bytes);
      ASSERT_TRUE(packet.ok());
      published.push_back({now_, std::move(*packet)});
    }
    if (on_pass) on_pass(now_ - start_);
    if (now_ - start_ >= until) stop->store(true);
  }

  mutable time_point now_ = time_point{} + 1000s;
  time_point start_ = now_;
  duration until = 2s;
  std::shared_ptr<PacketCell> cell;
  std::shared_ptr<std::atomic<bool>> stop;
  std::function<void(duration)> on_pass;
  mutable std::vector<Published> published;
};

struct LoopFixture : ::testing::Test {
  asio::io_context io;
  StillSource* source = nullptr;
  StepClock clock;
  CaptureLoopParams params;

  LoopFixture() {
    auto src = std::make_unique<StillSource>();
    source = src.get();
    params.stop = std::make_shared<std::atomic<bool>>(false);
    params.keyframe = std::make_shared<std::atomic<bool>>(true);
    params.flags = std::make_shared<SessionFlags>(SessionFlagValues{});
    params.capture = std::make_shared<SharedCaptureSource>(std::move(src));
    params.cell = PacketCell::create(io.get_executor());
    params.codec = VideoCodecKind::kZstdRgba;
    params.fps = 24;
    clock.cell = params.cell;
    clock.stop = params.stop;
    params.clock = &clock;
  }
};

TEST_F(LoopFixture, StaticScreenIsResentEveryHalfSecond) {
  capture_encode_loop(params);
  // 2 s of passes at 41 ms: the first pass, then one about every 500 ms.
  ASSERT_GE(clock.published.size(), 4u);
  ASSERT_LE(clock.published.size(), 5u);
  EXPECT_TRUE(clock.published.front().packet.keyframe);
  for (size_t i = 1; i < clock.published.size(); ++i) {
    const auto gap = clock.published[i].at - clock.published[i - 1].at;
    EXPECT_GE(gap, 500ms);
    EXPECT_LT(gap, 500ms + 41ms + 1ms);
  }
}

TEST_F(LoopFixture, ChangingScreenIsSentEveryPassAndKeyframeRequestBypassesSkip) {
  int passes = 0;
  clock.until = 1s;
  clock.on_pass = [&](auto) {
    ++passes;
    if (passes <= 10) source->shade = static_cast<uint8_t>(passes);  // changes on the first 10 passes
    if (passes == 12) params.keyframe->store(true);                   // static, inside the 500 ms window
  };
  capture_encode_loop(params);
  // 1 initial + 10 changes + 1 key-frame request, then static resends every 500 ms.
  ASSERT_GE(clock.published.size(), 12u);
  EXPECT_EQ(clock.published[11].packet.sequence, 12u);
  EXPECT_EQ(clock.published[11].at - clock.published[10].at, 82ms);  // pass 12 vs pass 10
}

TEST_F(LoopFixture, PrivacyPlaceholderIsCappedPerSideAndFlagged) {
  params.flags->values.privacy_paused = true;
  params.max_width = 1920;
  clock.until = 100ms;
  capture_encode_loop(params);
  ASSERT_FALSE(clock.published.empty());
  const VideoPacket& p = clock.published.front().packet;
  EXPECT_TRUE(p.privacy_placeholder);
  EXPECT_EQ(p.width, 1920u);
  EXPECT_EQ(p.height, 1440u);
  EXPECT_EQ(source->captures, 0);
}

TEST_F(LoopFixture, FailedCapturesPauseAndPublishNothing) {
  source->fail = true;
  clock.until = 1s;
  capture_encode_loop(params);
  EXPECT_TRUE(clock.published.empty());
  EXPECT_EQ(source->captures, 4);  // one attempt per 250 ms pause
  EXPECT_TRUE(params.keyframe->load());  // consumed only after a successful capture
}

TEST_F(LoopFixture, StopsAtOnceWhenAlreadyStopped) {
  params.stop->store(true);
  capture_encode_loop(params);
  EXPECT_EQ(source->captures, 0);
}

}  // namespace
}  // namespace brv
