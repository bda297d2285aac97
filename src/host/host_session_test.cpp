// The host end to end over real loopback QUIC (LAN-only), driven by a scripted viewer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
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
#include "host/host_session.h"
#include "input/synthetic_input_backend.h"
#include "protocol/framing_codec.h"
#include "protocol/framing_io.h"
#include "protocol/invite_code.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "transport/endpoint_ticket.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Holds the first release_all inside the backend until the test opens the gate, so a test can queue
// host commands and viewer messages while the session is busy with one message. Waits are bounded.
struct BackendGate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;

  void pass() {
    std::unique_lock lock(mu);
    if (entered) return;  // only the first call is held
    entered = true;
    cv.notify_all();
    cv.wait_for(lock, 30s, [&] { return open; });
  }
  bool wait_entered() {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

class GatedInputBackend final : public SyntheticInputBackend {
 public:
  explicit GatedInputBackend(std::shared_ptr<BackendGate> gate) : gate_(std::move(gate)) {}
  void release_all() override {
    gate_->pass();
    SyntheticInputBackend::release_all();
  }

 private:
  std::shared_ptr<BackendGate> gate_;
};

// Types at a cost per character, as an X server does (about 40 us each), and counts the characters it
// was given as soon as it starts on them.
class SlowTypingBackend final : public SyntheticInputBackend {
 public:
  static constexpr auto kCostPerChar = std::chrono::microseconds(20);

  explicit SlowTypingBackend(std::shared_ptr<std::atomic<size_t>> typed) : typed_(std::move(typed)) {}
  Status type_text(const std::string& text) override {
    *typed_ += text.size();  // the tests type ASCII: a byte is a character
    std::this_thread::sleep_for(kCostPerChar * text.size());
    return SyntheticInputBackend::type_text(text);
  }

 private:
  std::shared_ptr<std::atomic<size_t>> typed_;
};

// Writes `count` copies of `m`, many frames per write, until done or a write fails; reports progress.
struct Flood {
  std::atomic<size_t> written{0};  // messages the transport has taken
  std::atomic<bool> finished{false};

  static asio::awaitable<void> run(std::shared_ptr<Flood> self, std::shared_ptr<p2p::SendStream> send,
                                   ControlMessage m, size_t count) {
    const Bytes frame = encode_control_frame(m).value();
    constexpr size_t kPerWrite = 256;
    Bytes batch;
    for (size_t i = 0; i < kPerWrite; ++i) batch.insert(batch.end(), frame.begin(), frame.end());
    for (size_t done = 0; done < count; done += kPerWrite) {
      const size_t n = std::min(kPerWrite, count - done);
      Status s = co_await send->write_all(std::span<const uint8_t>(batch.data(), n * frame.size()));
      if (!s.ok()) break;
      self->written += n;
    }
    self->finished = true;
  }
};

// The viewer's side of one session, written step by step by the tests.
struct ScriptedViewer {
  explicit ScriptedViewer(p2p::Endpoint ep) : endpoint(std::move(ep)) {}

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
  // Bounded, so a host that never sends what a test waits for fails the test instead of hanging it.
  asio::awaitable<Result<ControlMessage>> next() {
    co_return co_await with_timeout(reader->next(), std::chrono::seconds(30));
  }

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
  std::shared_ptr<BackendGate> gate;  // set before start_host to hold the first release_all
  std::shared_ptr<std::atomic<size_t>> slow_typed;  // set before start_host to type slowly, counting here
  std::shared_ptr<MemoryClipboard> clipboard = std::make_shared<MemoryClipboard>();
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
    std::unique_ptr<SyntheticInputBackend> input;
    if (gate) {
      input = std::make_unique<GatedInputBackend>(gate);
    } else if (slow_typed) {
      input = std::make_unique<SlowTypingBackend>(slow_typed);
    } else {
      input = std::make_unique<SyntheticInputBackend>();
    }
    events = input->events();
    HostEnvironment env;
    env.blocking_pool = &rt.blocking_pool();
    env.clipboard = clipboard;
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

TEST_F(HostSessionTest, ViewerLeavingDuringApprovalReturnsTheHostToWaiting) {
  start_host();
  dial();
  write(hello());
  (void)next();
  ASSERT_TRUE(wait_status<HostAwaitingApproval>());
  viewer->connection->close(0, "viewer left");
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

// The viewer's side of a flood: its messages wait in the host's read-ahead and in the transport while
// the session is held inside one message; a host command queued meanwhile comes before all of them.
TEST_F(HostSessionTest, EmergencyStopOvertakesQueuedInputAndNothingIsInjectedAfterIt) {
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  gate = std::make_shared<BackendGate>();
  start_host();
  (void)join();
  write(msg::ReleaseAll{});  // held in the backend
  ASSERT_TRUE(gate->wait_entered());
  constexpr size_t kDrags = 200;
  auto flood = std::make_shared<Flood>();
  const ControlMessage drag = msg::Drag{0.1, 0.1, 0.9, 0.9, MouseBtn::kLeft, Actor::human("Bo")};
  rt.spawn(Flood::run(flood, viewer->send, drag, kDrags));
  ASSERT_TRUE(wait_state([&](const HostState&) { return flood->finished.load(); }));
  ASSERT_EQ(flood->written.load(), kDrags) << "a small flood fits in the transport's windows";

  send_host_command(host->commands, CmdEmergencyStop{});
  gate->release();
  EXPECT_EQ(next_of<msg::PermissionChanged>(), (msg::PermissionChanged{PermissionLevel::kViewOnly, true, false}));
  // Every drag of the flood is handled after the stop, and refused.
  for (size_t refused = 0; refused < kDrags; ++refused) {
    msg::ActionRejected r = next_of<msg::ActionRejected>();
    ASSERT_EQ(r.reason, "Remote control not granted (current mode: View only)") << refused;
  }
  namespace ev = synthetic_event;
  EXPECT_THAT(events->snapshot(), ElementsAre(SyntheticInputEvent(ev::ReleaseAll{}), SyntheticInputEvent(ev::ReleaseAll{})))
      << "the viewer's release_all, then the stop's; no drag";
}

TEST_F(HostSessionTest, PingFloodDoesNotHoldOffDisconnectAndIsHeldBackByTheTransport) {
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kViewOnly;
  gate = std::make_shared<BackendGate>();
  start_host();
  (void)join();
  write(msg::ReleaseAll{});  // no gate applies to it; held in the backend
  ASSERT_TRUE(gate->wait_entered());
  // Far more than the host's read-ahead and the stream's flow-control window together.
  const ControlMessage ping = msg::Ping{1'000'000'000'000'000};
  const size_t frame = encode_control_frame(ping).value().size();
  const size_t pings = (24u << 20) / frame;
  auto flood = std::make_shared<Flood>();
  rt.spawn(Flood::run(flood, viewer->send, ping, pings));
  ASSERT_TRUE(wait_state([&](const HostState&) { return flood->written.load() * frame >= (2u << 20); }));

  send_host_command(host->commands, CmdDisconnect{});
  gate->release();
  size_t pongs = 0;
  for (;;) {
    Result<ControlMessage> m = rt.block_on(viewer->next());
    if (!m.ok()) break;
    if (std::holds_alternative<msg::Pong>(*m)) ++pongs;
  }
  EXPECT_EQ(pongs, 0u) << "the disconnect came before every queued ping";
  EXPECT_EQ(viewer_close_cause().reason, "host disconnected");
  EXPECT_TRUE(wait_status<HostSessionEnded>());
  ASSERT_TRUE(wait_state([&](const HostState&) { return flood->finished.load(); }));
  EXPECT_LT(flood->written.load(), pings) << "the host stopped reading, so the viewer could not send it all";
}

TEST_F(HostSessionTest, ViewerThatStopsReadingIsDisconnectedOnceTooMuchWaitsForIt) {
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  ASSERT_TRUE(clipboard->write_text(std::string(1'000'000, 'c')).ok());
  start_host();
  (void)join();
  // Each answer is a megabyte; the viewer reads none of them.
  constexpr size_t kRequests = (kMaxPendingControlBytes >> 20) + 12;
  for (uint64_t id = 1; id <= kRequests; ++id) {
    if (!rt.block_on(viewer->write(msg::GetClipboard{id})).ok()) break;  // already disconnected
  }
  EXPECT_EQ(viewer_close_cause().reason, "host disconnected");
  EXPECT_TRUE(wait_status<HostSessionEnded>());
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

// What stops a long text part way: a host command, or the viewer leaving.
struct TypingStopCase {
  const char* name;
  Actor actor;
  std::optional<HostCommand> command;  // none: the viewer closes its connection, or freezes the AI
  std::string reason;                  // why the audit says the rest was dropped
  bool freeze = false;                 // the viewer sends release_all (the helper's Freeze AI)
};
void PrintTo(const TypingStopCase& c, std::ostream* os) { *os << c.name; }

struct TypingStopTest : HostSessionTest, ::testing::WithParamInterface<TypingStopCase> {};

// Behind a text that takes ten seconds to type, each stop lands within one slice of typing (a few
// milliseconds here): the audit tells how much was typed, and nothing is typed after the stop.
TEST_P(TypingStopTest, StopsTheRestOfALongTextWithinASlice) {
  const TypingStopCase& c = GetParam();
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  slow_typed = std::make_shared<std::atomic<size_t>>(0);
  start_host();
  (void)join();
  constexpr size_t kChars = 500'000;
  write(msg::TypeText{std::string(kChars, 'x'), c.actor});
  ASSERT_TRUE(wait_state([&](const HostState&) { return *slow_typed > 0; }));  // typing has begun

  const size_t before = *slow_typed;
  if (c.command) {
    send_host_command(host->commands, *c.command);
  } else if (c.freeze) {
    write(msg::ReleaseAll{});
  } else {
    viewer->connection->close(0, "viewer left");
  }
  auto dropped = [](const HostState& s) {
    return !s.recent_audit.empty() && s.recent_audit.back().summary.find("the rest was dropped") != std::string::npos;
  };
  ASSERT_TRUE(wait_state(dropped)) << "typed " << *slow_typed << " of " << kChars;
  const size_t typed = *slow_typed;
  const AuditEntry entry = snapshot().recent_audit.back();
  EXPECT_EQ(entry.summary, typing_dropped_summary(typed, kChars, c.reason));
  EXPECT_TRUE(entry.blocked);
  if (c.command) {
    EXPECT_LE(typed - before, kTypingSliceChars) << "more was typed than the one slice started meanwhile";
  } else {
    // The message travels to the host first; generous, yet far from the ten seconds of the whole text.
    EXPECT_LT(typed - before, kChars / 4);
  }

  // The stops that let go of held input do so after the last typed slice.
  const std::vector<SyntheticInputEvent> events_now = events->snapshot();
  auto release = std::find(events_now.begin(), events_now.end(), SyntheticInputEvent(synthetic_event::ReleaseAll{}));
  EXPECT_TRUE(std::none_of(release, events_now.end(), [](const SyntheticInputEvent& e) {
    return std::holds_alternative<synthetic_event::TypeText>(e);
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, TypingStopTest,
    ::testing::Values(
        TypingStopCase{"EmergencyStop", Actor::human("Bo"), CmdEmergencyStop{},
                       "Remote control not granted (current mode: View only)"},
        TypingStopCase{"PrivacyPause", Actor::human("Bo"), CmdSetPrivacyPaused{true}, "Screen is paused for privacy"},
        TypingStopCase{"PermissionToGuide", Actor::human("Bo"), CmdSetPermission{PermissionLevel::kGuide},
                       "Remote control not granted (current mode: Guide)"},
        TypingStopCase{"AiPause", Actor::ai("claude"), CmdSetAiPaused{true}, "AI actions are paused by the host"},
        TypingStopCase{"Disconnect", Actor::human("Bo"), CmdDisconnect{}, "the session ended"},
        TypingStopCase{"HostStop", Actor::ai("claude"), CmdStop{}, "the session ended"},
        TypingStopCase{"ViewerLeaves", Actor::human("Bo"), std::nullopt, "the session ended"},
        TypingStopCase{"HelperFreezesAi", Actor::ai("claude"), std::nullopt, "the helper froze the AI", true}),
    [](const ::testing::TestParamInfo<TypingStopCase>& info) { return std::string(info.param.name); });

// Behind a long text the viewer's next messages wait for it and keep their order; the helper's Freeze AI
// (a release_all among them) stops the rest of an AI agent's text, and not the rest of the helper's own.
TEST_F(HostSessionTest, FreezeBehindATextStopsOnlyAnAiTextAndKeepsTheMessagesInOrder) {
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  slow_typed = std::make_shared<std::atomic<size_t>>(0);
  start_host();
  (void)join();
  for (const Actor& actor : {Actor::human("Bo"), Actor::ai("claude")}) {
    SCOPED_TRACE(actor.is_ai() ? "AI text" : "helper's text");
    // 0.4 s of typing for the helper's text, which runs to its end; 4 s for the agent's, which must not.
    const size_t chars = actor.is_ai() ? 200'000 : 20'000;
    const size_t first_event = events->snapshot().size();
    const size_t first_audit = snapshot().recent_audit.size();
    write(msg::TypeText{std::string(chars, 'y'), actor});
    write(msg::Click{MouseBtn::kLeft, 0.1, 0.1, false, actor});
    write(msg::ReleaseAll{});
    write(msg::Click{MouseBtn::kRight, 0.2, 0.2, false, actor});
    ASSERT_TRUE(wait_state([&](const HostState& s) {
      return s.recent_audit.size() == first_audit + 3 && s.recent_audit.back().summary == "Clicked (20%, 20%)";
    }));
    const std::deque<AuditEntry> audit = snapshot().recent_audit;
    ASSERT_GE(audit.size(), 3u);
    const AuditEntry& typing = audit[audit.size() - 3];
    if (actor.is_ai()) {
      EXPECT_EQ(typing.summary, typing_dropped_summary(*slow_typed - 20'000, chars, "the helper froze the AI"));
      EXPECT_TRUE(typing.blocked);
      EXPECT_LT(*slow_typed - 20'000, chars / 4);
    } else {
      EXPECT_EQ(typing.summary, "Typed 20000 chars");
    }
    EXPECT_EQ(audit[audit.size() - 2].summary, "Clicked (10%, 10%)");

    // What reached the backend after the text, in order.
    std::vector<std::string> after;
    const std::vector<SyntheticInputEvent> all = events->snapshot();
    for (size_t i = first_event; i < all.size(); ++i) {
      if (std::holds_alternative<synthetic_event::TypeText>(all[i])) continue;
      if (const auto* click = std::get_if<synthetic_event::Click>(&all[i])) {
        after.push_back(click->button == MouseBtn::kLeft ? "left click" : "right click");
      } else if (std::holds_alternative<synthetic_event::ReleaseAll>(all[i])) {
        after.push_back("release all");
      } else {
        after.push_back("other");
      }
    }
    EXPECT_THAT(after, ElementsAre("left click", "release all", "right click"));
  }
}

}  // namespace
}  // namespace brv
