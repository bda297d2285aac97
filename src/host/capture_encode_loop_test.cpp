#include "host/capture_encode_loop.h"

#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "codec/video_decoder.h"
#include "codec/video_packet.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

// A display that shows the same picture until told to change.
class StillSource final : public CaptureSource {
 public:
  Result<VideoFrame> capture_frame() override {
    ++captures;
    if (clock) captured_at.push_back(clock->now());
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
  const ThreadClock* clock = nullptr;  // when set, each capture's time goes to captured_at
  std::vector<ThreadClock::time_point> captured_at;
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

// Lossless at 24 fps over `source`, paced and stopped by `clock`.
CaptureLoopParams loop_params(asio::io_context& io, std::unique_ptr<CaptureSource> source, StepClock& clock) {
  CaptureLoopParams params;
  params.stop = std::make_shared<std::atomic<bool>>(false);
  params.keyframe = std::make_shared<std::atomic<bool>>(true);
  params.flags = std::make_shared<SessionFlags>(SessionFlagValues{});
  params.capture = std::make_shared<SharedCaptureSource>(std::move(source));
  params.cell = PacketCell::create(io.get_executor());
  params.codec = VideoCodecKind::kZstdRgba;
  params.fps = 24;
  clock.cell = params.cell;
  clock.stop = params.stop;
  params.clock = &clock;
  return params;
}

struct LoopFixture : ::testing::Test {
  asio::io_context io;
  StillSource* source = nullptr;
  StepClock clock;
  CaptureLoopParams params;

  LoopFixture() {
    auto src = std::make_unique<StillSource>();
    source = src.get();
    params = loop_params(io, std::move(src), clock);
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

TEST_F(LoopFixture, APassThatMakesNothingAfterABusySenderKeepsTheGridOfTheLastPublishedPass) {
  // The encoder's rate control lets a frame through after so many passes: a pass that makes nothing
  // (here an unchanged screen) right after the sender was busy must not push the next pass a whole
  // interval past itself, or the link idles for the difference.
  source->clock = &clock;
  params.sender_ready = std::make_shared<std::atomic<bool>>(true);
  clock.until = 200ms;
  clock.on_pass = [&](auto elapsed) {
    if (elapsed >= 50ms) params.sender_ready->store(true);  // busy for the first 50 ms
  };
  capture_encode_loop(params);
  ASSERT_EQ(clock.published.size(), 1u);
  std::vector<std::chrono::milliseconds> at;
  for (auto t : source->captured_at) at.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(t - clock.start_));
  // Published at 0; busy at 41 and 46; taken again at 51 once the sender is ready (nothing new), then
  // on the grid of the pass at 0, not 41 ms after 51.
  EXPECT_EQ(at, (std::vector<std::chrono::milliseconds>{0ms, 51ms, 82ms, 123ms, 164ms}));
}

// A display whose picture changes on every capture; it captures into the frame it is handed and notes
// which buffer that was.
class ChangingSource final : public CaptureSource {
 public:
  ChangingSource(uint32_t w, uint32_t h) : w_(w), h_(h) {}
  Result<VideoFrame> capture_frame() override {
    VideoFrame f;
    BRV_CHECK(capture_into(f));
    return f;
  }
  Status capture_into(VideoFrame& f) override {
    handed.push_back(f.rgba.empty() ? nullptr : f.rgba.data());
    f.width = w_;
    f.height = h_;
    f.rgba.assign(size_t{w_} * h_ * 4, static_cast<uint8_t>(handed.size()));
    return {};
  }
  std::vector<MonitorInfo> monitors() const override { return {}; }
  ScreenRect target_rect() const override { return {0, 0, w_, h_}; }

  std::vector<const uint8_t*> handed;

 private:
  uint32_t w_, h_;
};

TEST(CaptureLoopBuffers, TheCaptureBufferIsReusedAndEveryPacketHoldsItsOwnCapture) {
  struct Case {
    uint32_t w, h, max_width, sent_w, sent_h;
  };
  const Case cases[] = {
      {64, 48, 1920, 64, 48},  // sent as captured
      {128, 32, 64, 64, 16},   // scaled into a second kept buffer
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    asio::io_context io;
    auto src = std::make_unique<ChangingSource>(c.w, c.h);
    ChangingSource* source = src.get();
    StepClock clock;
    clock.until = 400ms;
    CaptureLoopParams params = loop_params(io, std::move(src), clock);
    params.max_width = c.max_width;
    capture_encode_loop(params);

    ASSERT_GE(source->handed.size(), 5u);
    EXPECT_EQ(source->handed[0], nullptr);
    for (size_t i = 2; i < source->handed.size(); ++i) EXPECT_EQ(source->handed[i], source->handed[1]) << i;
    ASSERT_EQ(clock.published.size(), source->handed.size()) << "a changing screen is sent every pass";
    VideoDecoder decoder;
    for (size_t i = 0; i < clock.published.size(); ++i) {
      auto frame = decoder.decode(clock.published[i].packet);
      ASSERT_TRUE(frame.ok() && frame->has_value());
      EXPECT_EQ((*frame)->width, c.sent_w);
      EXPECT_EQ((*frame)->height, c.sent_h);
      EXPECT_EQ((*frame)->rgba, std::vector<uint8_t>(size_t{c.sent_w} * c.sent_h * 4, static_cast<uint8_t>(i + 1)));
    }
  }
}

TEST(CaptureLoopSenderReady, ABusySenderHoldsTheLoopAndEveryPacketSentDecodes) {
  asio::io_context io;
  auto src = std::make_unique<ChangingSource>(320, 180);
  ChangingSource* source = src.get();
  StepClock clock;
  clock.until = 1s;
  CaptureLoopParams params = loop_params(io, std::move(src), clock);
  params.codec = VideoCodecKind::kH264;
  params.sender_ready = std::make_shared<std::atomic<bool>>(true);
  // The sender takes a packet every third pass only, as on a link a third of the stream's rate. A key
  // frame is asked for while it is busy.
  int passes = 0;
  clock.on_pass = [&](auto) {
    ++passes;
    EXPECT_FALSE(params.sender_ready->load()) << "a pass that published leaves the sender busy";
    if (passes == 7) params.keyframe->store(true);
    if (passes % 3 == 0) params.sender_ready->store(true);
  };
  capture_encode_loop(params);

  ASSERT_GE(clock.published.size(), 6u);
  EXPECT_EQ(source->handed.size(), clock.published.size()) << "nothing is captured for a busy sender";
  EXPECT_LE(clock.published.size(), static_cast<size_t>(passes / 3 + 1));
  // Every packet made is sent, so each inter frame finds the one it refers to. A busy sender is looked
  // at again after a short poll, so the next packet follows its readiness at once: a publishing pass
  // (41 ms) and two busy ones.
  VideoDecoder decoder;
  for (size_t i = 0; i < clock.published.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(clock.published[i].at - clock.published[i - 1].at, 41ms + 2 * kSenderBusyPoll) << i;
    }
    const VideoPacket& packet = clock.published[i].packet;
    EXPECT_EQ(packet.sequence, i + 1);
    EXPECT_EQ(packet.keyframe, i == 0 || i == 3) << i;  // the request of pass 7 waits for pass 9
    auto frame = decoder.decode(packet);
    ASSERT_TRUE(frame.ok()) << i << ": " << frame.error().joined();
    EXPECT_TRUE(frame->has_value()) << i;
  }
}

// A display showing fresh noise on every capture, as a playing video would: costly for the encoder,
// whose rate control then lets a frame through only every few passes.
class NoiseSource final : public CaptureSource {
 public:
  Result<VideoFrame> capture_frame() override {
    ++captures;
    if (clock) captured_at.push_back(clock->now());
    VideoFrame f;
    f.width = 320;
    f.height = 180;
    f.rgba.resize(size_t{320} * 180 * 4);
    for (size_t i = 0; i < f.rgba.size(); i += 4) {
      noise_ ^= noise_ << 13;
      noise_ ^= noise_ >> 7;
      noise_ ^= noise_ << 17;
      std::memcpy(&f.rgba[i], &noise_, 4);
    }
    return f;
  }
  std::vector<MonitorInfo> monitors() const override { return {}; }
  ScreenRect target_rect() const override { return {0, 0, 320, 180}; }

  int captures = 0;
  const ThreadClock* clock = nullptr;  // when set, each capture's time goes to captured_at
  std::vector<ThreadClock::time_point> captured_at;

 private:
  uint64_t noise_ = 0x9e3779b97f4a7c15ull;
};

TEST(CaptureLoopRateControl, ABusySenderCostsNoFramesTheRateControlWouldHaveGranted) {
  // The rate control's budget grows per pass. When the sender is busy for a while after each frame
  // (here 100 ms, across two steps of the 41 ms grid), shorter than the rate control waits between
  // frames anyway, the steps that went by are made up once it is ready: as many passes reach the
  // encoder, and as many frames come out, as with a sender that is always ready.
  struct Run {
    size_t published = 0;
    int captures = 0;
  };
  auto run = [](std::optional<std::chrono::milliseconds> busy_after_frame) {
    asio::io_context io;
    auto src = std::make_unique<NoiseSource>();
    NoiseSource* source = src.get();
    StepClock clock;
    clock.until = 10s;
    CaptureLoopParams params = loop_params(io, std::move(src), clock);
    params.codec = VideoCodecKind::kH264;
    params.bitrate = 250'000;
    if (busy_after_frame) {
      params.sender_ready = std::make_shared<std::atomic<bool>>(true);
      clock.on_pass = [&](auto elapsed) {
        if (!clock.published.empty() && elapsed - (clock.published.back().at - clock.start_) >= *busy_after_frame) {
          params.sender_ready->store(true);
        }
      };
    }
    capture_encode_loop(params);
    return Run{clock.published.size(), source->captures};
  };
  const Run free = run(std::nullopt);
  const Run busy = run(100ms);
  ASSERT_GE(free.published, 8u) << "the rate control skips most passes but not all";
  ASSERT_LE(free.published, static_cast<size_t>(free.captures / 3)) << "the rate control skips most passes";
  EXPECT_GE(busy.captures, free.captures - 3);
  EXPECT_LE(busy.captures, free.captures) << "no more passes than the grid has steps";
  EXPECT_GE(busy.published, free.published);
}

TEST(CaptureLoopRateControl, OnlyAShortBusySpellIsMadeUpThenTheGridResumes) {
  // Busy from the first frame on (sent at 0) until `ready_at`. Once ready, the passes the rate
  // control skips follow one another at once, one for each step of the 41 ms grid that went by
  // (here 82 and 123 ms; 41 ms is the step the first pass after the spell stands for), but only
  // after a short spell: after a long one the link sets the pace. Then the grid of the first frame
  // resumes.
  struct Case {
    std::chrono::milliseconds ready_at;
    long at_once;
  };
  const Case cases[] = {{130ms, 3}, {2s, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ready_at.count());
    asio::io_context io;
    auto src = std::make_unique<NoiseSource>();
    NoiseSource* source = src.get();
    StepClock clock;
    clock.until = c.ready_at + 1s;
    source->clock = &clock;
    CaptureLoopParams params = loop_params(io, std::move(src), clock);
    params.codec = VideoCodecKind::kH264;
    params.bitrate = 50'000;  // the rate control waits longer between frames than is made up
    params.sender_ready = std::make_shared<std::atomic<bool>>(true);
    clock.on_pass = [&](auto elapsed) {
      if (elapsed >= c.ready_at) params.sender_ready->store(true);
    };
    capture_encode_loop(params);
    ASSERT_EQ(clock.published.size(), 1u) << "only the first frame: the rate control skips the rest";
    ASSERT_GE(source->captured_at.size(), 2u);
    const ThreadClock::time_point ready = source->captured_at[1];
    EXPECT_GE(ready - clock.start_, c.ready_at);
    EXPECT_EQ(std::count(source->captured_at.begin(), source->captured_at.end(), ready), c.at_once);
    ASSERT_GT(source->captured_at.size(), static_cast<size_t>(c.at_once) + 1);
    const auto next = source->captured_at[static_cast<size_t>(c.at_once) + 1];
    EXPECT_EQ((next - clock.start_) % 41ms, 0ms) << "back on the grid of the first frame";
    EXPECT_LT(next - ready, 41ms);
  }
}

TEST_F(LoopFixture, StopsAtOnceWhenAlreadyStopped) {
  params.stop->store(true);
  capture_encode_loop(params);
  EXPECT_EQ(source->captures, 0);
}

}  // namespace
}  // namespace brv
