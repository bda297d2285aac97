// The host end to end over real loopback QUIC (LAN-only), driven by a scripted viewer.
#include <chrono>
#include <thread>

#include <asio/this_coro.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "a11y/synthetic_ui_tree.h"
#include "base/clock.h"
#include "capture/synthetic_display.h"
#include "codec/video_decoder.h"
#include "codec/video_packet.h"
#include "host/host_start.h"
#include "host/viewer_session.h"
#include "input/synthetic_input_backend.h"
#include "protocol/framing_io.h"
#include "protocol/invite_code.h"
#include "runtime/runtime.h"
#include "transport/endpoint_ticket.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// The viewer's side of one session, written step by step by the tests.
struct ScriptedViewer {
  p2p::Endpoint endpoint;
  std::optional<p2p::Connection> connection;
  std::shared_ptr<p2p::SendStream> send;
  std::shared_ptr<p2p::RecvStream> recv;
  std::unique_ptr<ControlStreamReader> reader;

  asio::awaitable<Status> dial(const std::string& invite_code) {
    BRV_CO_TRY(SessionInvite invite, parse_invite_code(invite_code));
    BRV_CO_TRY(p2p::EndpointAddr addr, parse_endpoint_ticket(invite.ticket));
    auto dialing = endpoint.connect(std::move(addr), std::string(ALPN));
    BRV_CO_TRY(p2p::Connection conn, co_await std::move(dialing));
    connection = conn;
    co_return ok_status();
  }

  asio::awaitable<Status> open_control() {
    BRV_CO_TRY(p2p::BiStream bi, co_await connection->open_bi());
    send = std::make_shared<p2p::SendStream>(std::move(bi.send));
    recv = std::make_shared<p2p::RecvStream>(std::move(bi.recv));
    reader = std::make_unique<ControlStreamReader>(*recv);
    co_return ok_status();
  }

  asio::awaitable<Status> write(ControlMessage m) { co_return co_await write_control_message(*send, m); }
  asio::awaitable<Result<ControlMessage>> next() { co_return co_await reader->next(); }

  // The next message of type M, skipping audit entries and other messages on the way.
  template <class M>
  asio::awaitable<Result<M>> next_of() {
    for (;;) {
      BRV_CO_TRY(ControlMessage m, co_await next());
      if (auto* wanted = std::get_if<M>(&m)) co_return std::move(*wanted);
    }
  }
};

struct HostSessionTest : ::testing::Test {
  Runtime rt;
  HostConfig config = default_stream_settings();
  std::shared_ptr<SyntheticEventLog> events;
  std::optional<HostHandles> host;
  std::optional<ScriptedViewer> viewer;
  ManualClock manual;  // for the tests that drive time themselves
  const Clock* clock = &SteadyClock::instance();

  HostSessionTest() {
    config.relay = RelayChoice::Disabled();
    config.host_label = "ana's computer";
  }

  ~HostSessionTest() override {
    if (host) {
      // Let the accept loop finish, so nothing of it is left for the runtime's teardown.
      send_host_command(host->commands, CmdStop{});
      rt.block_on(host->finished.wait());
    }
    if (viewer) {
      auto close = [&]() -> asio::awaitable<void> { co_await viewer->endpoint.close(); };
      rt.block_on(close());
    }
  }

  void start_host() {
    auto input = std::make_unique<SyntheticInputBackend>();
    events = input->events();
    HostEnvironment env;
    env.blocking_pool = &rt.blocking_pool();
    env.clipboard = std::make_shared<MemoryClipboard>();
    env.bind.bind_address = "127.0.0.1";
    env.clock = clock;
    auto start = host_start(config, std::make_unique<SyntheticDisplay>(1280, 720), std::move(input),
                            make_synthetic_ui_tree_provider(false, [] { return now_us(); }), env);
    Result<HostHandles> started = rt.block_on(std::move(start));
    ASSERT_TRUE(started.ok()) << started.error().joined();
    host = std::move(*started);
  }

  HostState snapshot() { return host_state_snapshot(host->state); }

  // Polls the host's state until `pred` holds (bounded, so a broken host fails instead of hanging).
  template <class Pred>
  bool wait_state(Pred pred, int attempts = 2000) {
    for (int i = 0; i < attempts; ++i) {
      if (pred(snapshot())) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  template <class S>
  bool wait_status() {
    return wait_state([](const HostState& s) { return std::holds_alternative<S>(s.status); });
  }

  void dial() {
    auto bind = [&]() -> asio::awaitable<Result<p2p::Endpoint>> {
      BindOptions options;
      options.bind_address = "127.0.0.1";
      co_return co_await bind_viewer_endpoint(RelayChoice::Disabled(), options);
    };
    Result<p2p::Endpoint> endpoint = rt.block_on(bind());
    ASSERT_TRUE(endpoint.ok()) << endpoint.error().joined();
    viewer.emplace(ScriptedViewer{std::move(*endpoint)});
    auto go = [&]() -> asio::awaitable<Status> {
      BRV_CO_CHECK(co_await viewer->dial(snapshot().invite));
      co_return co_await viewer->open_control();
    };
    Status s = rt.block_on(go());
    ASSERT_TRUE(s.ok()) << s.error().joined();
  }

  msg::Hello hello(std::string name = "Bo") {
    auto invite = parse_invite_code(snapshot().invite);
    return msg::Hello{kProtocolVersion, invite->secret_b32, std::move(name), false};
  }

  void write(ControlMessage m) {
    Status s = rt.block_on(viewer->write(std::move(m)));
    ASSERT_TRUE(s.ok()) << s.error().joined();
  }

  ControlMessage next() {
    Result<ControlMessage> m = rt.block_on(viewer->next());
    EXPECT_TRUE(m.ok()) << m.error().joined();
    return m.ok() ? std::move(*m) : ControlMessage{msg::Rejected{"<read failed>"}};
  }

  template <class M>
  M next_of() {
    Result<M> m = rt.block_on(viewer->next_of<M>());
    EXPECT_TRUE(m.ok()) << m.error().joined();
    return m.ok() ? std::move(*m) : M{};
  }

  // Connects, says hello and, unless the host accepts by itself, approves with `permission`.
  msg::Welcome join(PermissionLevel permission = PermissionLevel::kControl) {
    dial();
    write(hello());
    EXPECT_TRUE(std::holds_alternative<msg::AwaitingApproval>(next()));
    if (!config.auto_accept) {
      EXPECT_TRUE(wait_status<HostAwaitingApproval>());
      send_host_command(host->commands, CmdApprove{permission});
    }
    return next_of<msg::Welcome>();
  }

  p2p::CloseCause viewer_close_cause() {
    auto wait = [&]() -> asio::awaitable<p2p::CloseCause> { co_return co_await viewer->connection->closed(); };
    return rt.block_on(wait());
  }
};

TEST_F(HostSessionTest, HandshakeRefusals) {
  start_host();
  const std::string good = *parse_invite_code(snapshot().invite).value().secret_b32.data() ? hello().secret_b32 : "";
  std::string lower = good;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    ControlMessage first;
    std::string reason;
  } cases[] = {
      {msg::Ping{1}, "Invalid handshake"},
      {msg::Hello{2, good, "Bo", false}, "Protocol version mismatch (host v1)"},
      {msg::Hello{1, "AAAAAAAAAAAAAAAAAAAAAAAAAA", "Bo", false}, "Invalid session code"},
      {msg::Hello{1, lower, "Bo", false}, "Invalid session code"},
      {msg::Hello{1, good + "======", "Bo", false}, "Invalid session code"},
  };
  for (const Case& c : cases) {
    dial();
    write(c.first);
    ControlMessage answer = next();
    ASSERT_TRUE(std::holds_alternative<msg::Rejected>(answer)) << control_message_type(answer);
    EXPECT_EQ(std::get<msg::Rejected>(answer).reason, c.reason);
    EXPECT_TRUE(wait_status<HostSessionEnded>());
    auto close = [&]() -> asio::awaitable<void> { co_await viewer->endpoint.close(); };
    rt.block_on(close());
    viewer.reset();
    {
      std::lock_guard lock(host->state->mu);
      host->state->state.status = HostWaiting{};
    }
  }
}

TEST_F(HostSessionTest, ApprovalShowsNamesAndCheckCodeAndGrantsThePermission) {
  start_host();
  dial();
  write(msg::Hello{1, " " + hello().secret_b32 + "\n", "  " + std::string(60, 'A'), false});
  auto waiting = std::get<msg::AwaitingApproval>(next());
  EXPECT_EQ(waiting.host_label, "ana's computer");
  ASSERT_TRUE(wait_status<HostAwaitingApproval>());
  const auto pending = std::get<HostAwaitingApproval>(snapshot().status);
  EXPECT_EQ(pending.viewer_name, "  " + std::string(46, 'A'));  // cut to 48, not trimmed
  EXPECT_EQ(pending.sas_code, waiting.sas_code);
  EXPECT_EQ(pending.sas_code.size(), 4u);
  EXPECT_EQ(pending.peer_id, viewer->endpoint.id().to_hex().substr(0, 10));

  send_host_command(host->commands, CmdSetPermission{PermissionLevel::kGuide});  // dropped
  send_host_command(host->commands, CmdApprove{PermissionLevel::kControl});
  const msg::Welcome welcome = next_of<msg::Welcome>();
  EXPECT_EQ(welcome.permission, PermissionLevel::kControl);
  EXPECT_EQ(welcome.width, 1280u);
  EXPECT_EQ(welcome.height, 720u);
  EXPECT_EQ(welcome.codec, VideoCodecKind::kH264);
  EXPECT_EQ(welcome.sysinfo.host_label, "ana's computer");
  ASSERT_TRUE(wait_status<HostConnected>());
  EXPECT_EQ(snapshot().permission, PermissionLevel::kControl);
  EXPECT_TRUE(snapshot().path.is_direct);
}

TEST_F(HostSessionTest, DeclineAndBlankName) {
  start_host();
  dial();
  write(hello("   "));
  (void)next();
  ASSERT_TRUE(wait_status<HostAwaitingApproval>());
  EXPECT_EQ(std::get<HostAwaitingApproval>(snapshot().status).viewer_name, "Helper");
  send_host_command(host->commands, CmdDecline{"Not now"});
  EXPECT_EQ(std::get<msg::Rejected>(next()).reason, "Not now");
  EXPECT_TRUE(wait_status<HostSessionEnded>());
}

TEST_F(HostSessionTest, StopDuringApprovalSaysHostClosed) {
  start_host();
  dial();
  write(hello());
  (void)next();
  ASSERT_TRUE(wait_status<HostAwaitingApproval>());
  send_host_command(host->commands, CmdStop{});
  EXPECT_EQ(std::get<msg::Rejected>(next()).reason, "Host closed");
  EXPECT_TRUE(wait_status<HostStopped>());
}

TEST_F(HostSessionTest, AutoAcceptStreamsDecodableFramesAndInjectsInput) {
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  start_host();
  const msg::Welcome welcome = join();
  EXPECT_EQ(welcome.permission, PermissionLevel::kControl);
  ASSERT_TRUE(wait_status<HostConnected>());

  // Video: the first packet is a key frame that decodes to the display's size.
  auto receive = [&]() -> asio::awaitable<Result<VideoFrame>> {
    VideoDecoder decoder;
    for (;;) {
      BRV_CO_TRY(p2p::RecvStream stream, co_await viewer->connection->accept_uni());
      BRV_CO_TRY(std::vector<uint8_t> bytes, co_await stream.read_to_end(p2p::kMaxStreamRead));
      BRV_CO_TRY(VideoPacket packet, VideoPacket::parse(bytes));
      BRV_CO_TRY(std::optional<VideoFrame> frame, decoder.decode(packet));
      if (frame) co_return std::move(*frame);
    }
  };
  Result<VideoFrame> frame = rt.block_on(receive());
  ASSERT_TRUE(frame.ok()) << frame.error().joined();
  EXPECT_EQ(frame->width, 1280u);
  EXPECT_EQ(frame->height, 720u);
  EXPECT_TRUE(wait_state([](const HostState& s) { return s.frames_sent >= 1; }));

  write(msg::Click{MouseBtn::kLeft, 0.5, 0.25, false, Actor::human("Bo")});
  EXPECT_EQ(next_of<msg::Audit>().entry.summary, "Clicked (50%, 25%)");
  EXPECT_THAT(events->snapshot(),
              ElementsAre(SyntheticInputEvent(synthetic_event::Click{MouseBtn::kLeft, 640, 180, false})));

  // Commands reach the viewer as permission changes.
  send_host_command(host->commands, CmdSetAiPaused{true});
  EXPECT_EQ(next_of<msg::PermissionChanged>(), (msg::PermissionChanged{PermissionLevel::kControl, true, false}));
  send_host_command(host->commands, CmdEmergencyStop{});
  EXPECT_EQ(next_of<msg::PermissionChanged>(), (msg::PermissionChanged{PermissionLevel::kViewOnly, true, false}));
  EXPECT_TRUE(wait_state([](const HostState& s) { return s.permission == PermissionLevel::kViewOnly; }));
}

TEST_F(HostSessionTest, DisconnectThenStopCloseWithTheirReasons) {
  config.auto_accept = true;
  start_host();
  (void)join();
  send_host_command(host->commands, CmdDisconnect{});
  p2p::CloseCause cause = viewer_close_cause();
  EXPECT_EQ(cause.reason, "host disconnected");
  EXPECT_TRUE(wait_status<HostSessionEnded>());

  // The host listens again; the next viewer is stopped with "host shutdown".
  auto close = [&]() -> asio::awaitable<void> { co_await viewer->endpoint.close(); };
  rt.block_on(close());
  viewer.reset();
  (void)join();
  send_host_command(host->commands, CmdStop{});
  EXPECT_EQ(viewer_close_cause().reason, "host shutdown");
  EXPECT_TRUE(wait_status<HostStopped>());
}

TEST_F(HostSessionTest, ClosedCommandQueueStopsAnIdleHost) {
  start_host();
  host->commands = UnboundedQueue<HostCommand>::create(rt.executor()).first;  // drops the only sender
  EXPECT_TRUE(wait_status<HostStopped>());
}

TEST_F(HostSessionTest, ViewerThatNeverOpensTheControlStreamIsDropped) {
  clock = &manual;
  start_host();
  auto bind = [&]() -> asio::awaitable<Result<p2p::Endpoint>> {
    BindOptions options;
    options.bind_address = "127.0.0.1";
    co_return co_await bind_viewer_endpoint(RelayChoice::Disabled(), options);
  };
  viewer.emplace(ScriptedViewer{std::move(rt.block_on(bind())).value()});
  auto go = [&]() -> asio::awaitable<Status> { co_return co_await viewer->dial(snapshot().invite); };
  ASSERT_TRUE(rt.block_on(go()).ok());
  // The QUIC handshake's own bound may be the first sleeper; keep moving time until the session ends.
  auto ended = [](const HostState& s) { return std::holds_alternative<HostSessionEnded>(s.status); };
  bool done = false;
  for (int i = 0; i < 10 && !done; ++i) {
    ASSERT_TRUE(manual.wait_for_sleepers(1));
    manual.advance(kHandshakeLimit);
    done = wait_state(ended, 100);
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace brv
