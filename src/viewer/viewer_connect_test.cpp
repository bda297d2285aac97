// The session task against a scripted host over real QUIC on 127.0.0.1 (LAN-only): the handshake and
// its phases, the session loop, the control writer, video streams and every way of ending.
#include "viewer/viewer_connect.h"

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "codec/video_encoder.h"
#include "net/udp_proxy.h"
#include "p2p/endpoint_addr.h"
#include "protocol/framing_io.h"
#include "protocol/invite_code.h"
#include "runtime/runtime.h"
#include "viewer/viewer_operations.h"
#include "viewer/viewer_video_receiver.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

ViewerPhase phase_of(const ViewerSession& s) { return session_status_snapshot(s).phase; }

// A host that says exactly what a test tells it to; with `behind_link`, its invite leads through a
// proxy that can cut the network between it and the viewer.
class ScriptedHost {
 public:
  // Binds on loopback with relays off and blocks until the endpoint is up, so the invite is
  // complete when the constructor returns. The runtime is only referenced and must outlive the
  // host.
  explicit ScriptedHost(Runtime& rt, bool behind_link = false) : rt_(rt) {
    Result<p2p::Endpoint> ep = rt_.block_on(bind_host_endpoint(RelayChoice::Disabled(), BindOptions{"127.0.0.1"}));
    EXPECT_TRUE(ep.ok()) << ep.error().joined();
    endpoint_.emplace(std::move(*ep));
    p2p::EndpointAddr addr = endpoint_->addr();
    if (behind_link) {
      // The proxy forwards to the endpoint's first direct address, and the ticket then names the
      // proxy's port alone. All the viewer's traffic takes that way, so cutting the link silences
      // both directions.
      link_.emplace("127.0.0.1", addr.direct.at(0).port);
      addr.direct = {p2p::SocketAddr::v4_addr({127, 0, 0, 1}, link_->port())};
    }
    SessionInvite invite = make_session_invite(p2p::format_ticket(addr), random_session_secret(), "Scripted");
    invite.secret_b32 = " " + invite.secret_b32;  // the viewer passes it on as carried
    secret_b32_ = invite.secret_b32;
    invite_ = encode_invite_code(invite).value();
  }
  ~ScriptedHost() {
    // A test may end without a connection, so it is closed only if one was accepted. The endpoint
    // is closed in either case.
    if (connection_) connection_->close(0, "test over");
    rt_.block_on(endpoint_->close());
  }
  const std::string& invite() const { return invite_; }
  const std::string& secret_b32() const { return secret_b32_; }

  // Accepts the viewer's connection and control stream and returns its first message.
  ControlMessage accept() {
    rt_.block_on(accept_task());
    Result<ControlMessage> first = read();
    EXPECT_TRUE(first.ok());
    // A failed read has already been reported above; the Ping only gives the caller a value to go
    // on with, and one that does not pass for a hello.
    return first.ok() ? *first : ControlMessage{msg::Ping{}};
  }
  // read, send and send_body use the control stream, which is empty until accept has run, so
  // accept must come first.
  Result<ControlMessage> read() { return rt_.block_on(read_control_message(*control_->recv)); }
  void send(const ControlMessage& m) { EXPECT_TRUE(rt_.block_on(write_control_message(*control_->send, m)).ok()); }
  // Frames the body as it is, without building it from a message, so a test can send JSON that the
  // viewer cannot read.
  void send_body(const std::string& body) { EXPECT_TRUE(rt_.block_on(write_control_body(*control_->send, body)).ok()); }
  void send_video(const std::vector<uint8_t>& bytes) { rt_.block_on(send_uni(*connection_, bytes)); }
  void close(const std::string& reason) { connection_->close(0, reason); }
  void cut_link() { link_->set_cut(true); }
  p2p::CloseCause wait_closed() { return rt_.block_on(connection_->closed()); }

 private:
  struct Control {
    std::unique_ptr<p2p::SendStream> send;
    std::unique_ptr<p2p::RecvStream> recv;
  };
  // Waits for the first connection that completes; a failed attempt is passed over and the next
  // one is awaited. It ends early, with control_ still empty, when the endpoint yields no more
  // connections or the control stream fails.
  asio::awaitable<void> accept_task() {
    for (;;) {
      std::optional<p2p::Incoming> in = co_await endpoint_->accept();
      if (!in) co_return;
      Result<p2p::Connection> c = co_await in->connection();
      if (!c.ok()) continue;
      connection_.emplace(std::move(*c));
      // In QUIC a peer learns of a new stream only when something is sent on it, so this returns
      // once the viewer's hello is on its way.
      Result<p2p::BiStream> bi = co_await connection_->accept_bi();
      if (!bi.ok()) co_return;
      control_.emplace(Control{std::make_unique<p2p::SendStream>(std::move(bi->send)),
                               std::make_unique<p2p::RecvStream>(std::move(bi->recv))});
      co_return;
    }
  }
  // The connection and the bytes are taken by value, so the coroutine's frame owns them across its
  // suspensions.
  static asio::awaitable<void> send_uni(p2p::Connection c, std::vector<uint8_t> bytes) {
    Result<p2p::SendStream> s = co_await c.open_uni();
    if (!s.ok()) co_return;
    (void)co_await s->write_all(bytes);
    // Marks the end of the stream, which tells the receiver that the packet is complete.
    s->finish();
  }

  Runtime& rt_;
  // Declared before the endpoint and therefore destroyed after it, so the proxy is still there
  // while the endpoint goes.
  std::optional<testing::UdpProxy> link_;
  std::optional<p2p::Endpoint> endpoint_;
  std::string invite_;
  std::string secret_b32_;
  std::optional<p2p::Connection> connection_;
  std::optional<Control> control_;
};

// Permission Guide, AI paused and privacy not paused are the starting values that the session test
// checks and then sees changed or kept. Only the version differs between callers.
msg::Welcome welcome_message(uint32_t version = 1) {
  SysInfo info;
  info.os = "linux";
  info.host_label = "Scripted";
  return msg::Welcome{version, "Scripted", "K7QP", 1920, 1080, PermissionLevel::kGuide, true, false,
                      VideoCodecKind::kZstdRgba, info};
}

class ViewerConnectTest : public ::testing::Test {
 protected:
  ViewerSession connect(const std::string& invite, bool lossless = false) {
    Result<ViewerSession> s = try_connect(invite, lossless);
    EXPECT_TRUE(s.ok()) << s.error().joined();
    // Keeps a weak reference for TearDown, which does not prolong the life of the session's state.
    started_.push_back(s->watch());
    return std::move(*s);
  }
  Result<ViewerSession> try_connect(const std::string& invite, bool lossless = false) {
    ViewerConnectOptions options{BindOptions{"127.0.0.1"}, &clock_};
    options.bind.idle_timeout = idle_timeout_;
    // This returns once the endpoint is bound. Dialling and the handshake go on in the session
    // task, so failures after this point show up in the phase and not in the result.
    return rt_.block_on(viewer_connect(invite, "Helga", RelayChoice::Disabled(), lossless, AiMode::kSupervised,
                                       options));
  }
  // Connects and completes the handshake with a welcome.
  ViewerSession connected(ScriptedHost& host) {
    ViewerSession s = connect(host.invite());
    host.accept();
    host.send(welcome_message());
    // The welcome is applied by the session task on another thread, so the phase has to be polled.
    EXPECT_TRUE(eventually([&] { return phase_of(s) == ViewerPhase(ViewerConnected{}); }));
    return s;
  }

  // Every session's tasks release their shares of the state when they end; wait for that, so no task
  // is still suspended when the runtime goes.
  void TearDown() override {
    // The test body's own handles are gone by now, so a state that is still alive is held by a
    // task.
    for (const auto& state : started_) {
      EXPECT_TRUE(eventually([&] { return state.expired(); })) << "a session task is still running";
    }
  }

  // Declared first and so destroyed last, after the clock that the session tasks point to. That is
  // why the tasks must have ended before the fixture goes.
  Runtime rt_{RuntimeOptions{.workers = 3, .blocking_threads = 1}};
  // Moves only when a test advances it: the tick that is due at the start of a session happens,
  // and later ones do not unless asked for.
  ManualClock clock_;
  // Has to be set before connecting, because it is copied into the bind options there.
  std::optional<std::chrono::milliseconds> idle_timeout_;
  std::vector<std::weak_ptr<const void>> started_;
};

TEST_F(ViewerConnectTest, BadInviteOrTicketFailsTheConnect) {
  Result<ViewerSession> bad = try_connect("BRIV-notaninvite");
  ASSERT_FALSE(bad.ok());

  // The invite code itself is well formed, so it gets past the first parser and the error comes
  // from the ticket inside it.
  SessionInvite invite = make_session_invite("not a ticket", random_session_secret(), "x");
  Result<ViewerSession> bad_ticket = try_connect(encode_invite_code(invite).value());
  ASSERT_FALSE(bad_ticket.ok());
  EXPECT_EQ(bad_ticket.error().message(), "invalid P2P endpoint ticket");
}

TEST_F(ViewerConnectTest, ReturnsInConnectingAndSendsHelloAsCarried) {
  ScriptedHost host(rt_);
  ViewerSession s = connect(host.invite(), /*lossless=*/true);
  ViewerStatus st = session_status_snapshot(s);
  // The host has not accepted anything yet, so the call did not wait for it. The label comes from
  // the invite.
  EXPECT_EQ(st.phase, ViewerPhase(ViewerConnecting{}));
  EXPECT_EQ(st.host_label, "Scripted");
  EXPECT_EQ(st.ai_mode, AiMode::kSupervised);
  ControlMessage hello = host.accept();
  // The secret still has the leading space added by the scripted host, which shows that it is not
  // trimmed on the way.
  EXPECT_EQ(hello, ControlMessage(msg::Hello{1, host.secret_b32(), "Helga", true}));
  EXPECT_EQ(phase_of(s), ViewerPhase(ViewerConnecting{})) << "no answer yet: still connecting";
}

TEST_F(ViewerConnectTest, HandshakeScriptsEndInTheirPhases) {
  struct Close {};
  struct Raw {
    std::string body;
  };
  using Step = std::variant<ControlMessage, Raw, Close>;
  struct Case {
    const char* name;
    std::vector<Step> script;
    ViewerPhase want;  // Ended texts are compared by prefix
  };
  // A later approval notice replaces the earlier one, other messages before the welcome are
  // dropped, and the version in a welcome does not stop the connection. A close and an unreadable
  // body are both read failures, told apart only by the text after the common prefix.
  const Case cases[] = {
      {"declined after two approval notices",
       {ControlMessage(msg::AwaitingApproval{"ABCD", "First"}), ControlMessage(msg::AwaitingApproval{"WXYZ", "Second"}),
        ControlMessage(msg::Rejected{"Declined by host"})},
       ViewerRejected{"Declined by host"}},
      {"noise before a version 2 welcome",
       {ControlMessage(msg::PointerMove{0.5, 0.5, Actor::human("x")}), ControlMessage(msg::Ping{7}),
        ControlMessage(welcome_message(2))},
       ViewerConnected{}},
      {"closed before the welcome", {Close{}}, ViewerEnded{"Disconnected before welcome: "}},
      {"unreadable JSON before the welcome", {Raw{"{\"type\":"}},
       ViewerEnded{"Disconnected before welcome: failed to deserialize control message"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHost host(rt_);
    ViewerSession s = connect(host.invite());
    host.accept();
    for (const Step& step : c.script) {
      if (auto* m = std::get_if<ControlMessage>(&step)) host.send(*m);
      if (auto* r = std::get_if<Raw>(&step)) host.send_body(r->body);
      if (std::holds_alternative<Close>(step)) host.close("gone");
    }
    // Only the kind of phase is awaited, since the text of an ended session carries the read error
    // and is not known in full.
    ASSERT_TRUE(eventually([&] { return phase_of(s).index() == c.want.index(); })) << phase_of(s).index();
    ViewerStatus st = session_status_snapshot(s);
    if (auto* ended = std::get_if<ViewerEnded>(&st.phase)) {
      // rfind from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(ended->message.rfind(std::get<ViewerEnded>(c.want).message, 0), 0u) << ended->message;
    } else {
      EXPECT_EQ(st.phase, c.want);
    }
    // A rejection sets the phase alone, so the values of the last notice stay in the state.
    if (std::holds_alternative<ViewerRejected>(c.want)) {
      EXPECT_EQ(st.sas_code, "WXYZ") << "the second notice's values";
      EXPECT_EQ(st.host_label, "Second");
    }
  }
}

TEST_F(ViewerConnectTest, SessionCarriesStateInputAndVideoUntilTheHostCloses) {
  ScriptedHost host(rt_);
  ViewerSession s = connected(host);
  ViewerStatus st = session_status_snapshot(s);
  EXPECT_EQ(st.sas_code, "K7QP");
  EXPECT_EQ(st.width, 1920u);
  EXPECT_EQ(st.permission, PermissionLevel::kGuide);
  EXPECT_TRUE(st.ai_paused);
  EXPECT_EQ(st.codec, VideoCodecKind::kZstdRgba);
  ASSERT_TRUE(st.sysinfo);
  EXPECT_EQ(st.sysinfo->os, "linux");
  EXPECT_EQ(st.path.label.rfind("Direct P2P", 0), 0u) << st.path.label;

  // Host reports.
  host.send(msg::PermissionChanged{PermissionLevel::kControl, false, true});
  host.send(msg::Audit{AuditEntry{5, Actor::human("Helga"), "Click at (0.50, 0.50)", false}});
  host.send(msg::ActionRejected{"Host paused AI actions"});
  // The host's messages are applied in the order sent. Once the rejection, sent last, is visible,
  // the permission and audit changes are in place too.
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).last_rejection.has_value(); }));
  st = session_status_snapshot(s);
  EXPECT_EQ(st.permission, PermissionLevel::kControl);
  EXPECT_TRUE(st.privacy_paused);
  ASSERT_EQ(st.recent_audit.size(), 1u);

  // Input in queue order; a message too large for a frame is dropped and the writer goes on.
  const ControlMessage click = msg::Click{MouseBtn::kLeft, 0.5, 0.25, false, Actor::human("Helga")};
  viewer_send_control(s, click);
  viewer_send_control(s, msg::TypeText{std::string(5 * 1024 * 1024, 'a'), Actor::human("Helga")});
  viewer_send_control(s, msg::ReleaseAll{});
  Result<ControlMessage> got = host.read();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, click);
  // The second read returns the third message, so nothing of the oversized one reached the stream;
  // a partial frame would have spoilt this read.
  got = host.read();
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, ControlMessage(msg::ReleaseAll{}));

  // Video: a stream over the limit is skipped, the next one is shown.
  VideoEncoder encoder(1'000'000, 30, VideoCodecKind::kZstdRgba);
  // 64 x 32 pixels of 4 bytes, all 200. The codec is lossless, so the first byte can be compared
  // exactly after decoding.
  VideoFrame frame{std::vector<uint8_t>(64 * 32 * 4, 200), 64, 32, 123};
  std::vector<uint8_t> packet = encoder.encode(frame, false).value()->to_bytes();
  // One byte over the limit is enough to have the stream skipped, and the receiver must survive it
  // to show the next one.
  host.send_video(std::vector<uint8_t>(kMaxVideoStreamBytes + 1, 0));
  host.send_video(packet);
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).frames_received == 1; }));
  // The decoded frame's width has replaced the 1920 of the welcome.
  EXPECT_EQ(session_status_snapshot(s).width, 64u);
  ASSERT_NE(viewer_latest_frame(s), nullptr);
  EXPECT_EQ(viewer_latest_frame(s)->rgba[0], 200);

  host.close("host disconnected");
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(phase_of(s)); }));
  EXPECT_EQ(phase_of(s), ViewerPhase(ViewerEnded{"Host ended the session"}));
  st = session_status_snapshot(s);
  EXPECT_EQ(st.permission, PermissionLevel::kControl) << "the last values stay readable";
  EXPECT_EQ(st.recent_audit.size(), 1u);
}

TEST_F(ViewerConnectTest, UnreadableMessageInSessionEndsItLikeAClose) {
  ScriptedHost host(rt_);
  ViewerSession s = connected(host);
  // Valid JSON but not a known message. The reader fails while the connection is still open, so no
  // network loss is found and the ending reads like a close by the host.
  host.send_body("[\"no_such_type\"]");
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(phase_of(s)); }));
  EXPECT_EQ(phase_of(s), ViewerPhase(ViewerEnded{"Host ended the session"}));
}

// The network, not the host, ends the session: the helper is told the connection was lost.
TEST_F(ViewerConnectTest, AConnectionLostToTheNetworkIsNotReportedAsTheHostLeaving) {
  // This runs in real time, in the QUIC endpoint, and not on the manual clock.
  idle_timeout_ = 1500ms;
  ScriptedHost host(rt_, /*behind_link=*/true);
  ViewerSession s = connected(host);
  // No close can get through the cut link, so the viewer finds out only through its idle time-out.
  // The wait below is far longer than that.
  host.cut_link();
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(phase_of(s)); }, 20s));
  EXPECT_EQ(phase_of(s), ViewerPhase(ViewerEnded{kConnectionLostText}));
}

TEST_F(ViewerConnectTest, LeavingOrDroppingEveryHandleSendsViewerLeft) {
  for (bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "last handle dropped" : "disconnect");
    ScriptedHost host(rt_);
    // Held in an optional so that the last handle can be destroyed in the middle of the test.
    std::optional<ViewerSession> s(connected(host));
    // These shares let the test read the state after the handle is gone, and do not count as a
    // handle; otherwise the drop would not end the session.
    const ViewerSessionParts state = s->task_parts();
    if (drop) {
      s.reset();
    } else {
      viewer_disconnect(*s);
    }
    p2p::CloseCause cause = host.wait_closed();
    EXPECT_EQ(cause.reason, "viewer left");
    EXPECT_TRUE(cause.by_peer);
    // The session task closes the connection before it sets the phase, so the host can see the
    // close first and the phase must be polled.
    ASSERT_TRUE(eventually([&] {
      return state.read_state([](const ViewerState& st) { return viewer_phase_is_final(st.phase); });
    }));
    EXPECT_EQ(state.read_state([](const ViewerState& st) { return st.phase; }), ViewerPhase(ViewerEnded{"Session ended"}));
  }
}

TEST_F(ViewerConnectTest, LeavingDuringApprovalEndsAtOnceWithViewerLeft) {
  ScriptedHost host(rt_);
  ViewerSession s = connect(host.invite());
  host.accept();
  host.send(msg::AwaitingApproval{"ABCD", "Scripted"});
  // Once the notice has been applied, the viewer is waiting for the decision, so the leave is
  // taken by the handshake's race and not by the session loop.
  ASSERT_TRUE(eventually([&] { return phase_of(s).index() == 1; }));
  viewer_disconnect(s);
  // The host's user has not decided; the viewer does not wait for it.
  p2p::CloseCause cause = host.wait_closed();
  EXPECT_EQ(cause.reason, "viewer left");
  EXPECT_TRUE(cause.by_peer);
  ASSERT_TRUE(eventually([&] { return viewer_phase_is_final(phase_of(s)); }));
  EXPECT_EQ(phase_of(s), ViewerPhase(ViewerEnded{"Session ended"}));
}

TEST_F(ViewerConnectTest, TickReplacesThePathThatAPongChanged) {
  ScriptedHost host(rt_);
  ViewerSession s = connected(host);
  // Were the first tick still to come, it could overwrite the path just after the pong and hide
  // the value awaited below.
  ASSERT_TRUE(clock_.wait_for_sleepers(1)) << "the first tick, due at once, has passed";
  host.send(msg::Pong{1, 0});  // a stamp from 1970: the round trip saturates
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).path.rtt_ms == 9999u; }));
  ASSERT_TRUE(clock_.wait_for_sleepers(1));
  // The next tick is due one second after the first, so this step makes exactly one due. It writes
  // a freshly measured path over the saturated 9999.
  clock_.advance(1s);
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).path.rtt_ms != 9999u; }));
  EXPECT_EQ(session_status_snapshot(s).path.label.rfind("Direct P2P", 0), 0u);
}

}  // namespace
}  // namespace brv
