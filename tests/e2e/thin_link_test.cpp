// A session over a link thinner than its video stream: a pacing UDP proxy between the viewer and the
// host carries a third of what the stream takes unlimited. The picture must get fewer, fresh frames
// instead of old ones in a queue, and the host's answers to clicks must not wait behind the video.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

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
  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 4}};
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
  E2eHostOptions options;
  options.width = 640;
  options.height = 360;
  options.auto_accept = true;
  options.auto_accept_permission = PermissionLevel::kControl;
  E2eHost host(rt_, options);
  const std::string invite = host.invite();
  const std::vector<p2p::SocketAddr> direct = testing::invite_direct(invite);
  ASSERT_EQ(direct.size(), 1u);
  testing::UdpProxy proxy("127.0.0.1", direct[0].port);
  const p2p::SocketAddr via_proxy = p2p::SocketAddr::v4_addr({127, 0, 0, 1}, proxy.port());

  Result<ViewerSession> connected = connect_viewer(rt_, testing::invite_with_direct(invite, {via_proxy}), false);
  ASSERT_TRUE(connected.ok()) << connected.error().joined();
  std::optional<ViewerSession> session(std::move(*connected));
  const ViewerSession& s = *session;
  const std::weak_ptr<const void> watch = s.watch();
  ASSERT_TRUE(host.wait_status(kConnected));
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).frames_received >= 5; }));

  // The stream's own rate on the open link (the synthetic picture changes on every pass).
  auto shown = [&] { return session_status_snapshot(s).frames_received; };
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
      const uint64_t sent = host.snapshot().frames_sent;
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

  viewer_disconnect(s);
  EXPECT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(s)); }));
  session.reset();
  EXPECT_TRUE(eventually([&] { return watch.expired(); })) << "the session's tasks end";
}

}  // namespace
}  // namespace brv::e2e
