// Host and viewer meet end to end: invite, check code, approval or decline, decoded frames in both
// codecs, input arriving at the recording backend, permission and pauses, and every way of ending.
#include <gtest/gtest.h>

#include "e2e_fixture.h"
#include <fmt/format.h>

#include "input/input_backend.h"
#include "p2p/relay/relay_server.h"

namespace brv::e2e {
namespace {

using namespace std::chrono_literals;

// Host status indices.
constexpr size_t kWaiting = 0, kSessionEnded = 1, kAwaiting = 2, kConnected = 3, kStopped = 5;

// Sessions and hosts are locals of the test bodies, so they are destroyed before TearDown runs;
// only then can the weak pointers in started_ expire. A test that connects without await_approval
// has to add its session to started_ itself.
class E2eSessionTest : public ::testing::Test {
 protected:
  // Connects a viewer and brings it to the approval card on both sides; checks the check code.
  ViewerSession await_approval(E2eHost& host, bool lossless) {
    Result<ViewerSession> s = connect_viewer(rt_, host.invite(), lossless);
    EXPECT_TRUE(s.ok()) << s.error().joined();
    // ASSERT macros need a void function, so a throw ends the test here; going on would use a
    // session that does not exist.
    if (!s.ok()) throw std::runtime_error("connect failed");
    // A weak reference watches the state without keeping it alive, which TearDown relies on.
    started_.push_back(s->watch());
    EXPECT_TRUE(host.wait_status(kAwaiting));
    EXPECT_TRUE(eventually([&] { return viewer_phase(*s).index() == 1; }));
    // The snapshot needs a name because `waiting` refers into it. The host's code is then compared
    // with the viewer's whole phase, which covers the code and the host label at once.
    const HostState snap = host.snapshot();
    const auto& waiting = std::get<HostAwaitingApproval>(snap.status);
    EXPECT_EQ(waiting.viewer_name, "Helga");
    EXPECT_EQ(waiting.sas_code.size(), 4u);
    EXPECT_EQ(viewer_phase(*s), ViewerPhase(ViewerAwaitingApproval{waiting.sas_code, "E2E desk"}))
        << "both sides show the same check code";
    return std::move(*s);
  }
  // The session's tasks release the state when they end; none may outlive the runtime.
  void TearDown() override {
    for (const auto& state : started_) EXPECT_TRUE(eventually([&] { return state.expired(); }));
  }

  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 4}};
  std::vector<std::weak_ptr<const void>> started_;
};

// The bound is inclusive: with tolerance 24 an expected 0x1E (30) accepts 6 to 54, and with
// tolerance 0 only 30 itself.
bool near(uint8_t a, uint8_t b, int tolerance) { return std::abs(int{a} - int{b}) <= tolerance; }

TEST_F(E2eSessionTest, ApprovedSessionStreamsCarriesInputAndEndsOnHostDisconnect) {
  struct Case {
    const char* name;
    bool lossless;
    VideoCodecKind codec;
    int tolerance;
  };
  // Both hosts run with default options, so the viewer's lossless preference alone switches the
  // session from H.264 to the lossless codec. The lossy codec gets a colour tolerance, the
  // lossless one must match exactly.
  for (Case c : {Case{"h264", false, VideoCodecKind::kH264, 24}, Case{"lossless", true, VideoCodecKind::kZstdRgba, 0}}) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh host, so its input log starts empty and can be compared as a whole
    // further down.
    E2eHost host(rt_);
    ViewerSession s = await_approval(host, c.lossless);
    host.command(CmdApprove{PermissionLevel::kControl});
    ASSERT_TRUE(eventually([&] { return viewer_phase(s) == ViewerPhase(ViewerConnected{}); }));
    EXPECT_TRUE(host.wait_status(kConnected));
    ViewerStatus st = session_status_snapshot(s);
    EXPECT_EQ(st.permission, PermissionLevel::kControl);
    EXPECT_EQ(st.codec, c.codec);
    EXPECT_EQ(st.host_label, "E2E desk");
    ASSERT_TRUE(st.sysinfo);
    EXPECT_EQ(st.sysinfo->monitors.size(), 1u);

    // Frames: the synthetic picture, decoded at its own size.
    ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).frames_received >= 3; }))
        << "host sent " << host.snapshot().frames_sent << ", viewer received "
        << session_status_snapshot(s).frames_received;
    // Holding the shared pointer keeps this one frame alive for all probes while newer frames
    // arrive.
    std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, 1280u);
    ASSERT_EQ(frame->height, 720u);
    struct Probe {
      uint32_t x, y;
      uint8_t r, g, b;
    };
    for (Probe p : {Probe{10, 10, 0x1E, 0x29, 0x3B}, Probe{190, 148, 0x25, 0x63, 0xEB},
                    Probe{450, 148, 0x05, 0x96, 0x69}, Probe{640, 400, 0xF4, 0xF6, 0xFA}}) {
      // Four bytes per pixel, row by row: the probe at 190,148 starts at (148 * 1280 + 190) * 4 =
      // 758520. The size checks above must pass first, since the offset depends on them. The
      // fourth byte is not compared.
      const uint8_t* px = frame->rgba.data() + (size_t{p.y} * frame->width + p.x) * 4;
      EXPECT_TRUE(near(px[0], p.r, c.tolerance) && near(px[1], p.g, c.tolerance) && near(px[2], p.b, c.tolerance))
          << p.x << "," << p.y << ": " << int{px[0]} << " " << int{px[1]} << " " << int{px[2]};
    }

    // Input lands at the host's pixels for the normalised points.
    const ScreenRect rect{0, 0, 1280, 720};
    const Actor me = Actor::human("Helga");
    viewer_send_control(s, msg::PointerMove{0.5, 0.25, me});
    viewer_send_control(s, msg::Click{MouseBtn::kRight, 0.1, 0.9, true, me});
    viewer_send_control(s, msg::Key{KeyToken::character('q'), true, me});
    viewer_send_control(s, msg::Key{KeyToken::character('q'), false, me});
    viewer_send_control(s, msg::TypeText{"héllo", me});
    const PixelPos move = normalized_to_pixel(0.5, 0.25, rect);
    const PixelPos click = normalized_to_pixel(0.1, 0.9, rect);
    // The comparison is ordered, so the five messages must arrive in the order they were sent. The
    // recorded events carry no actor.
    const std::vector<SyntheticInputEvent> want = {
        synthetic_event::Move{move.x, move.y},
        synthetic_event::Click{MouseBtn::kRight, click.x, click.y, true},
        synthetic_event::Key{KeyToken::character('q'), true},
        synthetic_event::Key{KeyToken::character('q'), false},
        synthetic_event::TypeText{"héllo"},
    };
    // Waiting for at least this many lets a surplus event end the wait too; the comparison below
    // then fails and shows it.
    ASSERT_TRUE(eventually([&] { return host.input_events().size() >= want.size(); }));
    EXPECT_EQ(host.input_events(), want);
    ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).recent_audit.size() >= 2; }))
        << "the host's audit of the click and the typing reaches the viewer";

    // Permission and pauses as the host sets them.
    host.command(CmdSetPermission{PermissionLevel::kGuide});
    host.command(CmdSetAiPaused{true});
    host.command(CmdSetPrivacyPaused{true});
    // All three values come from one snapshot, so they must hold at the same moment and not merely
    // one after another.
    ASSERT_TRUE(eventually([&] {
      ViewerStatus now = session_status_snapshot(s);
      return now.permission == PermissionLevel::kGuide && now.ai_paused && now.privacy_paused;
    }));
    host.command(CmdSetPrivacyPaused{false});
    ASSERT_TRUE(eventually([&] { return !session_status_snapshot(s).privacy_paused; }));

    host.command(CmdDisconnect{});
    // Waiting for any final phase first means a wrong ending shows up at once with its value, not
    // as a timeout.
    ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(s)); }));
    EXPECT_EQ(viewer_phase(s), ViewerPhase(ViewerEnded{"Host ended the session"}));
    EXPECT_TRUE(host.wait_status(kSessionEnded)) << "the host keeps listening";
  }
}

// The reason given to the host's command must come out unchanged in the viewer's phase, which is a
// rejection and not an ordinary end.
TEST_F(E2eSessionTest, DeclineReachesTheViewerWithItsReason) {
  E2eHost host(rt_);
  ViewerSession s = await_approval(host, false);
  host.command(CmdDecline{"Declined by host"});
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(s)); }));
  EXPECT_EQ(viewer_phase(s), ViewerPhase(ViewerRejected{"Declined by host"}));
  EXPECT_TRUE(host.wait_status(kSessionEnded));
}

TEST_F(E2eSessionTest, ViewerLeavesAndTheHostWaitsForTheNext) {
  E2eHost host(rt_);
  ViewerSession s = await_approval(host, false);
  host.command(CmdApprove{PermissionLevel::kViewOnly});
  // Frames arrive even with view-only permission, the lowest level these tests grant. A received
  // frame also proves the approval took effect before the viewer leaves.
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).frames_received >= 1; }));
  viewer_disconnect(s);
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(s)); }));
  EXPECT_EQ(viewer_phase(s), ViewerPhase(ViewerEnded{"Session ended"}));
  EXPECT_TRUE(host.wait_status(kSessionEnded));

  // The host serves the next viewer, who leaves while the host's user still decides: both sides end
  // that session at once, and the host waits again.
  ViewerSession next = await_approval(host, true);
  viewer_disconnect(next);
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(next)); }));
  EXPECT_EQ(viewer_phase(next), ViewerPhase(ViewerEnded{"Session ended"}));
  // await_approval has already seen the host leave the first session's ended status, so this wait
  // cannot be met by that older value.
  EXPECT_TRUE(host.wait_status(kSessionEnded));
}

TEST_F(E2eSessionTest, HostStopEndsTheViewersSession) {
  // With auto-accept there is no approval to wait for, so the test connects directly instead of
  // through await_approval.
  E2eHost host(rt_, E2eHostOptions{.auto_accept = true, .auto_accept_permission = PermissionLevel::kGuide});
  Result<ViewerSession> s = connect_viewer(rt_, host.invite(), false);
  ASSERT_TRUE(s.ok()) << s.error().joined();
  started_.push_back(s->watch());
  ASSERT_TRUE(eventually([&] { return viewer_phase(*s) == ViewerPhase(ViewerConnected{}); }));
  EXPECT_EQ(session_status_snapshot(*s).permission, PermissionLevel::kGuide);
  host.command(CmdStop{});
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(*s)); }));
  // The viewer sees the same message as after a plain disconnect; only the host's status tells the
  // two apart, stopped here and session ended there.
  EXPECT_EQ(viewer_phase(*s), ViewerPhase(ViewerEnded{"Host ended the session"}));
  // The host's destructor sends a second stop and waits for this same status, which already holds
  // by then.
  EXPECT_TRUE(host.wait_status(kStopped));
  (void)kWaiting;
}

TEST_F(E2eSessionTest, SessionThroughARelayOnLoopback) {
  // The relay has its own runtime, local to this body, so it is gone before the fixture's TearDown
  // would normally run. That is why the session's end is awaited by hand below.
  Runtime relay_rt{RuntimeOptions{.workers = 1, .blocking_threads = 1}};
  auto server = relay::RelayServer::start(relay_rt.executor(), relay::RelayServerConfig{});
  ASSERT_TRUE(server.ok()) << server.error().joined();
  const RelayChoice relay = RelayChoice::Custom(fmt::format("http://127.0.0.1:{}", (*server)->port()));
  {
    // The inner scope destroys the session and then the host, whose destructor waits for its stop,
    // while the relay is still running.
    E2eHost host(rt_, E2eHostOptions{.auto_accept = true, .auto_accept_permission = PermissionLevel::kControl,
                                     .relay = relay});
    // Both sides need the relay: the host is configured with it, and the viewer's invite has lost
    // its direct addresses.
    Result<ViewerSession> s = connect_viewer(rt_, relay_only_invite(host.invite()), false, relay);
    ASSERT_TRUE(s.ok()) << s.error().joined();
    started_.push_back(s->watch());
    ASSERT_TRUE(eventually([&] { return viewer_phase(*s) == ViewerPhase(ViewerConnected{}); }))
        << viewer_phase(*s).index() << " "
        << (std::holds_alternative<ViewerEnded>(viewer_phase(*s)) ? std::get<ViewerEnded>(viewer_phase(*s)).message : "");
    ASSERT_TRUE(eventually([&] { return session_status_snapshot(*s).frames_received >= 2; }));
    viewer_send_control(*s, msg::Click{MouseBtn::kLeft, 0.5, 0.5, false, Actor::human("Helga")});
    // Exactly one event is expected, as the click is the only input sent to this host.
    ASSERT_TRUE(eventually([&] { return host.input_events().size() == 1; }));
    viewer_disconnect(*s);
    ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(viewer_phase(*s)); }));
    EXPECT_EQ(viewer_phase(*s), ViewerPhase(ViewerEnded{"Session ended"}));
    EXPECT_TRUE(host.wait_status(kSessionEnded));
  }
  TearDown();  // the viewer's tasks end before the relay goes
  // The test framework calls TearDown again after the body; with the list empty that second call
  // has nothing to wait for.
  started_.clear();
  (*server)->stop();
}

}  // namespace
}  // namespace brv::e2e
