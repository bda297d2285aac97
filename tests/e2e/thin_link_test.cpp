// A session over a link thinner than its video stream: a pacing UDP proxy between the viewer and the
// host carries a third of what the stream takes unlimited. The picture must get fewer, fresh frames
// instead of old ones in a queue, and the host's answers to clicks must not wait behind the video.
// And over a long path: the frames the path carries are in flight at once, not one or two. And
// through stalls that the path repairs below QUIC: a light stream keeps its frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "e2e_fixture.h"
#include "invite/invite_rewrite.h"
#include "net/udp_proxy.h"

namespace brv::e2e {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr size_t kConnected = 3;

// Everything measured while the link is thin.
struct ThinLinkFigures {
  uint64_t worst_frames_in_flight = 0;  // written by the host, not yet shown by the viewer
  std::chrono::milliseconds worst_frame_age{0};
  std::chrono::milliseconds worst_click_round_trip{0};
};

class ThinLinkTest : public ::testing::Test {
 protected:
  // A host sharing a 640x360 synthetic display (it changes on every pass) with control granted, and a
  // viewer that reaches it through the proxy and has shown its first frames.
  void connect_through_proxy() {
    E2eHostOptions options;
    options.width = 640;
    options.height = 360;
    options.auto_accept = true;
    options.auto_accept_permission = PermissionLevel::kControl;
    host_.emplace(rt_, options);
    const std::string invite = host_->invite();
    const std::vector<p2p::SocketAddr> direct = testing::invite_direct(invite);
    ASSERT_EQ(direct.size(), 1u);
    proxy_.emplace("127.0.0.1", direct[0].port);
    const p2p::SocketAddr via_proxy = p2p::SocketAddr::v4_addr({127, 0, 0, 1}, proxy_->port());
    Result<ViewerSession> connected = connect_viewer(rt_, testing::invite_with_direct(invite, {via_proxy}), false);
    ASSERT_TRUE(connected.ok()) << connected.error().joined();
    session_.emplace(std::move(*connected));
    ASSERT_TRUE(host_->wait_status(kConnected));
    ASSERT_TRUE(eventually([&] { return shown() >= 5; }));
  }
  uint64_t shown() const { return session_status_snapshot(*session_).frames_received; }

  // The viewer leaves and every task of its session ends.
  void leave() {
    const std::weak_ptr<const void> watch = session_->watch();
    viewer_disconnect(*session_);
    EXPECT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(*session_)); }));
    session_.reset();
    EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the session's tasks end";
  }

  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 4}};
  std::optional<E2eHost> host_;
  std::optional<testing::UdpProxy> proxy_;
  std::optional<ViewerSession> session_;
};

std::chrono::milliseconds frame_age(const ViewerSession& s) {
  std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
  const uint64_t now = now_us();
  if (!frame || frame->captured_us >= now) return 0ms;
  return std::chrono::milliseconds((now - frame->captured_us) / 1000);
}

// Clicks, and waits (bounded) for the host's audit entry of the click to reach the viewer.
std::chrono::milliseconds click_round_trip(const ViewerSession& s, double x) {
  const size_t audited = session_status_snapshot(s).recent_audit.size();
  const auto sent = Steady::now();
  viewer_send_control(s, msg::Click{MouseBtn::kLeft, x, 0.5, false, Actor::human("Helga")});
  const bool answered = eventually([&] { return session_status_snapshot(s).recent_audit.size() > audited; }, 30s, 1ms);
  EXPECT_TRUE(answered) << "the click's audit entry reaches the viewer";
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - sent);
}

TEST_F(ThinLinkTest, AThinLinkLowersTheFrameRateInsteadOfDelayingThePicture) {
  ASSERT_NO_FATAL_FAILURE(connect_through_proxy());
  const ViewerSession& s = *session_;
  testing::UdpProxy& proxy = *proxy_;

  // The stream's own rate on the open link.
  const uint64_t bytes0 = proxy.stats().forwarded_bytes;
  const auto t0 = Steady::now();
  const uint64_t before = shown();
  ASSERT_TRUE(eventually([&] { return shown() >= before + 20; }));
  const double seconds = std::chrono::duration<double>(Steady::now() - t0).count();
  const auto stream_rate = static_cast<uint64_t>(static_cast<double>(proxy.stats().forwarded_bytes - bytes0) / seconds);
  ASSERT_GT(stream_rate, 0u);

  // A third of it, behind a router queue deep enough for seconds of video. The frames under way at
  // the change arrive first.
  proxy.set_rate(stream_rate / 3, 1 << 20);
  const uint64_t at_change = shown();
  ASSERT_TRUE(eventually([&] { return shown() >= at_change + 5; }));

  // A click every few frames; between them the frames in flight and the picture's age, sampled.
  ThinLinkFigures seen;
  for (int i = 0; i < 6; ++i) {
    seen.worst_click_round_trip = std::max(seen.worst_click_round_trip, click_round_trip(s, 0.1 + 0.1 * i));
    const uint64_t target = shown() + 3;
    const bool moved = eventually([&] {
      const uint64_t sent = host_->snapshot().frames_sent;
      const uint64_t now_shown = shown();
      seen.worst_frames_in_flight = std::max<uint64_t>(seen.worst_frames_in_flight, sent > now_shown ? sent - now_shown : 0);
      seen.worst_frame_age = std::max(seen.worst_frame_age, frame_age(s));
      return now_shown >= target;
    }, 30s, 10ms);
    ASSERT_TRUE(moved) << "the picture stopped";
  }

  // Generous bounds: without flow control at the sender the QUIC buffers fill with up to 128 frames
  // and the picture falls seconds behind within these few seconds, as does every answer to a click.
  EXPECT_LE(seen.worst_frames_in_flight, 6u) << "frames wait in queues";
  EXPECT_LE(seen.worst_frame_age, 1500ms) << "the picture falls behind";
  EXPECT_LE(seen.worst_click_round_trip, 1500ms) << "the click's answer waits behind the video";
  EXPECT_EQ(proxy.stats().dropped_queue, 0u) << "the sender keeps within the link, no queue overflows";
  leave();
}

// A 500 ms round trip with no limit on the rate carries about twelve frames of a 24 fps stream at
// once (six on the way to the viewer); a sender that waits for acknowledgements keeps two in flight
// and shows a sixth of the frames.
TEST_F(ThinLinkTest, ALongPathCarriesMoreThanTwoFramesAtOnce) {
  ASSERT_NO_FATAL_FAILURE(connect_through_proxy());
  proxy_->set_delay(250ms);
  const uint64_t at_change = shown();
  ASSERT_TRUE(eventually([&] { return shown() >= at_change + 10; }, 30s));
  uint64_t worst_in_flight = 0;
  const uint64_t target = shown() + 40;
  const bool moved = eventually([&] {
    const uint64_t sent = host_->snapshot().frames_sent;
    const uint64_t now_shown = shown();
    worst_in_flight = std::max<uint64_t>(worst_in_flight, sent > now_shown ? sent - now_shown : 0);
    return now_shown >= target;
  }, 60s, 5ms);
  ASSERT_TRUE(moved) << "the picture stopped";
  EXPECT_GE(worst_in_flight, 4u) << "the long path carries only a frame or two at once";
  leave();
}

// Acknowledgements that stop for a few hundred milliseconds and then come all at once, as when a
// relayed path's TCP leg repairs a loss. The path carries more than the light stream, so the sender
// keeps writing frames through the stall (they arrive with it) instead of waiting for acknowledgements
// and leaving the frames of the stall unmade.
TEST_F(ThinLinkTest, ALightStreamKeepsItsFrameRateThroughStallsThatThePathRepairs) {
  ASSERT_NO_FATAL_FAILURE(connect_through_proxy());
  const uint64_t settled = shown() + 20;  // the path's rate is measured by then
  ASSERT_TRUE(eventually([&] { return shown() >= settled; }));
  const auto sent = [&] { return host_->snapshot().frames_sent; };
  // Each round: the frames written in a stretch without a stall, then in one of the same length with
  // every datagram held. The lengths are the scenario's, not waits for a state.
  constexpr auto kStall = 300ms;
  uint64_t unstalled = 0, stalled = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t before = sent();
    std::this_thread::sleep_for(kStall);
    unstalled += sent() - before;
    proxy_->set_held(true);
    before = sent();
    const uint64_t shown_before = shown();
    std::this_thread::sleep_for(kStall);
    stalled += sent() - before;
    EXPECT_LE(shown(), shown_before + 1) << "the path stalled";
    proxy_->set_held(false);
    const uint64_t written = sent();
    ASSERT_TRUE(eventually([&] { return shown() >= written; }, 30s)) << "the frames of the stall arrive";
  }
  // A sender that waits for acknowledgements writes two or three frames a stall, a third of the pace.
  EXPECT_GE(4 * stalled, 3 * unstalled) << "the sender waited for acknowledgements through the stalls: "
                                         << stalled << " frames written in them, " << unstalled << " without";
  leave();
}

}  // namespace
}  // namespace brv::e2e
