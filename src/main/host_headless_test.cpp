// `brivantale host` as a child process: its lines on standard output, a viewer made with the viewer
// library joining from the printed code (directly and through a relay), the short code with a fake
// service, and Ctrl+C.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_code_service.h"
#include "x11/xvfb_fixture.h"
#include "invite/invite_rewrite.h"
#include "net/udp_proxy.h"
#include "runtime/runtime.h"
#include "test_process.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"
#include "codec/video_frame.h"
#include "base/utf8.h"
#include "input/os_input_backend.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::FakeCodeService;
using testing::FakeReply;
using testing::SpawnOptions;
using testing::TestProcess;

using testing::eventually;

// A running `brivantale ... host ...` and the lines it printed up to "Press Ctrl+C to stop sharing.".
struct HostProcess {
  std::unique_ptr<TestProcess> process;
  std::vector<std::string> lines;

  std::string code() const {
    for (const std::string& l : lines) {
      if (l.rfind("CODE: ", 0) == 0) return l.substr(6);
    }
    return {};
  }
};

HostProcess start_host(std::vector<std::string> args, SpawnOptions options = {}) {
  args.insert(args.begin(), BRV_BRIVANTALE_EXE);
  options.argv = std::move(args);
  HostProcess host;
  auto spawned = TestProcess::Spawn(std::move(options));
  if (!spawned.ok()) {
    ADD_FAILURE() << spawned.error().joined();
    return host;
  }
  host.process = std::move(spawned).value();
  while (auto line = host.process->read_stdout_line(60s)) {
    host.lines.push_back(*line);
    if (*line == "Press Ctrl+C to stop sharing.") return host;
  }
  ADD_FAILURE() << "no ready lines; stderr: " << host.process->stderr_text();
  return host;
}

// Stops the host with Ctrl+C and returns its exit code (-1 for anything but a normal exit).
int interrupt(HostProcess& host) {
  host.process->send_signal(SIGINT);
  const auto status = host.process->wait(30s);
  host.process->read_to_end(10s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

// The invite with its direct addresses moved to the loopback address (same ports), so the test never
// dials an interface address; with `relay_only` none are kept and only the relay can carry the dial.
std::string loopback_invite(const std::string& invite, bool relay_only = false) {
  return relay_only ? testing::invite_with_direct(invite, {}) : testing::invite_on_loopback(invite);
}

bool has_audit(const ViewerSession& s, const std::string& summary) {
  for (const AuditEntry& e : session_status_snapshot(s).recent_audit) {
    if (e.summary == summary) return true;
  }
  return false;
}

SpawnOptions with_env(std::string name, std::string value) {
  SpawnOptions options;
  options.env.emplace_back(std::move(name), std::move(value));
  return options;
}

FakeReply reply(int status, std::string body = {}) {
  FakeReply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

class HeadlessHost : public ::testing::Test {
 protected:
  // A viewer joins with the printed code, receives frames, and its click comes back as the host's
  // audit entry; Ctrl+C then ends the host with status 0 and the viewer's session with it.
  void join_click_and_stop(HostProcess& host, const std::string& invite, RelayChoice relay,
                           const std::string& expected_label) {
    auto connect = viewer_connect(invite, "Helga", relay, false, AiMode::kSupervised);
    Result<ViewerSession> s = rt_.block_on(std::move(connect));
    ASSERT_TRUE(s.ok()) << s.error().joined();
    started_.push_back(s->watch());
    ASSERT_TRUE(eventually([&] { return session_status_snapshot(*s).frames_received >= 1; }))
        << host.process->stderr_text();
    auto frame = viewer_latest_frame(*s);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    viewer_send_control(*s, msg::Click{MouseBtn::kLeft, 0.5, 0.5, false, Actor::human("Helga")});
    EXPECT_TRUE(eventually([&] { return has_audit(*s, "Clicked (50%, 50%)"); }));
    EXPECT_EQ(session_status_snapshot(*s).host_label, expected_label);

    EXPECT_EQ(interrupt(host), 0) << host.process->stderr_text();
    EXPECT_TRUE(eventually([&] { return viewer_phase_is_final(session_status_snapshot(*s).phase); }));
    viewer_disconnect(*s);
  }

  // The viewer sessions' tasks end (and free what they hold) before the runtime goes.
  void TearDown() override {
    for (const auto& state : started_) EXPECT_TRUE(eventually([&] { return state.expired(); }));
  }

  Runtime rt_{RuntimeOptions{.workers = 2, .blocking_threads = 2}};
  std::vector<std::weak_ptr<const void>> started_;
};

TEST_F(HeadlessHost, LanOnlySyntheticHostServesAViewer) {
  HostProcess host =
      start_host({"--lan-only", "host", "--synthetic", "--name", "", "--auto-accept", "--permission", "control"});
  ASSERT_EQ(host.lines.size(), 3u);
  EXPECT_EQ(host.lines[0], "Brivantale 6 hosting ready.");
  EXPECT_EQ(host.code().rfind("BRIV-", 0), 0u);
  join_click_and_stop(host, loopback_invite(host.code()), RelayChoice::Disabled(), "");
  EXPECT_EQ(host.process->stderr_text(), "");
}

// A viewer whose link to the host is cut: the host's idle time-out (the viewer's short one, which the
// two agree on) ends the session, and the host's log says the viewer's connection was lost.
TEST_F(HeadlessHost, LogsAViewerLostToTheNetwork) {
  HostProcess host = start_host({"--lan-only", "host", "--synthetic", "--auto-accept"});
  const std::vector<p2p::SocketAddr> direct = testing::invite_direct(loopback_invite(host.code()));
  ASSERT_FALSE(direct.empty());
  testing::UdpProxy link("127.0.0.1", direct.front().port);
  ViewerConnectOptions options;
  options.bind.bind_address = "127.0.0.1";
  options.bind.idle_timeout = 1500ms;
  const std::string invite =
      testing::invite_with_direct(host.code(), {p2p::SocketAddr::v4_addr({127, 0, 0, 1}, link.port())});
  auto connect = viewer_connect(invite, "Helga", RelayChoice::Disabled(), false, AiMode::kSupervised, options);
  Result<ViewerSession> s = rt_.block_on(std::move(connect));
  ASSERT_TRUE(s.ok()) << s.error().joined();
  started_.push_back(s->watch());
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(*s).frames_received >= 1; }))
      << host.process->stderr_text();
  link.set_cut(true);
  EXPECT_TRUE(host.process->wait_for_stderr("the connection to viewer Helga (", 30s)) << host.process->stderr_text();
  EXPECT_TRUE(host.process->wait_for_stderr(") was lost", 5s)) << host.process->stderr_text();
  EXPECT_TRUE(eventually([&] { return viewer_phase_is_final(session_status_snapshot(*s).phase); }));
  EXPECT_EQ(session_status_snapshot(*s).phase, ViewerPhase(ViewerEnded{kConnectionLostText}));
  viewer_disconnect(*s);
  EXPECT_EQ(interrupt(host), 0) << host.process->stderr_text();
}

// The relay server as a child process on 127.0.0.1; its URL once it listens.
struct RelayProcess {
  std::unique_ptr<TestProcess> process;
  std::string url;
};

RelayProcess start_relay() {
  RelayProcess relay;
  SpawnOptions options;
  options.argv = {BRV_RELAY_EXE, "--listen", "127.0.0.1", "--port", "0"};
  auto spawned = TestProcess::Spawn(std::move(options));
  if (!spawned.ok()) {
    ADD_FAILURE() << spawned.error().joined();
    return relay;
  }
  relay.process = std::move(spawned).value();
  auto line = relay.process->read_stdout_line(10s);
  unsigned port = 0;
  if (!line || std::sscanf(line->c_str(), "listening on 127.0.0.1 port %u", &port) != 1) {
    ADD_FAILURE() << "relay did not start: " << relay.process->stderr_text();
    return relay;
  }
  relay.url = "http://127.0.0.1:" + std::to_string(port);
  return relay;
}

TEST_F(HeadlessHost, CustomRelayCarriesTheSession) {
  RelayProcess relay = start_relay();
  ASSERT_FALSE(relay.url.empty());
  SpawnOptions options = with_env("BRIVANTALE_CODE_URL", "off");
  options.env.emplace_back("USER", "Ada");
  HostProcess host = start_host({"--relay", relay.url, "host", "--synthetic", "--auto-accept", "--permission", "control"},
                                std::move(options));
  ASSERT_EQ(host.lines.size(), 3u);
  join_click_and_stop(host, loopback_invite(host.code(), /*relay_only=*/true), RelayChoice::Custom(relay.url),
                      "Ada's computer");
}

TEST_F(HeadlessHost, ShortCodeIsPrintedEscapedAndWithdrawnOnCtrlC) {
  RelayProcess relay = start_relay();
  ASSERT_FALSE(relay.url.empty());
  FakeCodeService service;
  service.reply_with(
      reply(200, R"({"code":"482917","formatted":"482 917\u001b[2J","expires_in":300,"delete_token":"tok-1"})"));
  HostProcess host = start_host({"--relay", relay.url, "host", "--synthetic"},
                                with_env("BRIVANTALE_CODE_URL", service.base_url()));
  ASSERT_EQ(host.lines.size(), 4u);
  EXPECT_EQ(host.lines[0], "Brivantale 6 hosting ready.");
  EXPECT_EQ(host.lines[1], "PHONE CODE (5 min): 482 917\\u{1b}[2J");
  EXPECT_EQ(host.lines[2], "CODE: " + host.code());
  EXPECT_EQ(host.lines[3], "Press Ctrl+C to stop sharing.");
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].method, "POST");
  EXPECT_NE(service.requests()[0].body.find(host.code()), std::string::npos);

  service.reply_with(reply(204));
  EXPECT_EQ(interrupt(host), 0) << host.process->stderr_text();
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].method, "DELETE");
  EXPECT_EQ(requests[1].target, "/v1/rooms/482917");
  EXPECT_EQ(requests[1].header("x-delete-token"), "tok-1");
  EXPECT_EQ(host.process->stderr_text(), "");
}

// After the first Ctrl+C the host no longer catches the signal: a second one during the room's
// withdrawal ends the process the default way.
TEST_F(HeadlessHost, SecondCtrlCKillsTheHost) {
  RelayProcess relay = start_relay();
  ASSERT_FALSE(relay.url.empty());
  FakeCodeService service;
  service.reply_with(reply(200, R"({"code":"111222","formatted":"111 222","expires_in":300,"delete_token":"t"})"));
  HostProcess host = start_host({"--relay", relay.url, "host", "--synthetic"},
                                with_env("BRIVANTALE_CODE_URL", service.base_url()));
  ASSERT_EQ(host.lines.size(), 4u);
  FakeReply hang = reply(200);
  hang.hold = FakeReply::Hold::kBeforeHead;
  service.reply_with(hang);
  host.process->send_signal(SIGINT);
  ASSERT_TRUE(eventually([&] { return service.requests().size() == 2; }));
  host.process->send_signal(SIGINT);
  const auto status = host.process->wait(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT);
}

// A room without a delete token is left to expire: Ctrl+C sends no deletion.
TEST_F(HeadlessHost, RoomWithoutTokenIsNotDeleted) {
  RelayProcess relay = start_relay();
  ASSERT_FALSE(relay.url.empty());
  FakeCodeService service;
  service.reply_with(reply(200, R"({"code":"333444","formatted":"333 444","expires_in":300,"delete_token":""})"));
  HostProcess host = start_host({"--relay", relay.url, "host", "--synthetic"},
                                with_env("BRIVANTALE_CODE_URL", service.base_url()));
  ASSERT_EQ(host.lines.size(), 4u);
  EXPECT_EQ(host.lines[1], "PHONE CODE (5 min): 333 444");
  EXPECT_EQ(interrupt(host), 0);
  EXPECT_EQ(service.requests().size(), 1u);
}

TEST_F(HeadlessHost, ShortCodeFailuresAreSilent) {
  RelayProcess relay = start_relay();
  ASSERT_FALSE(relay.url.empty());
  std::string down_url;
  {
    FakeCodeService gone;
    down_url = gone.base_url();
  }
  FakeCodeService failing;
  failing.reply_with(reply(500, R"({"error":"boom"})"));
  for (const std::string& base : {down_url, failing.base_url()}) {
    HostProcess host = start_host({"--relay", relay.url, "host", "--synthetic"}, with_env("BRIVANTALE_CODE_URL", base));
    ASSERT_EQ(host.lines.size(), 3u) << base;
    EXPECT_EQ(interrupt(host), 0);
    EXPECT_EQ(host.process->stderr_text(), "") << base;
    EXPECT_EQ(host.process->stdout_text().find("PHONE CODE"), std::string::npos);
  }
  EXPECT_EQ(failing.requests().size(), 1u) << "no delete without a room";
}

// The pixel at (x, y) as 0xRRGGBB.
uint32_t rgb_at(const VideoFrame& f, uint32_t x, uint32_t y) {
  const size_t i = (size_t{y} * f.width + x) * 4;
  return (uint32_t{f.rgba[i]} << 16) | (uint32_t{f.rgba[i + 1]} << 8) | f.rgba[i + 2];
}

// A private Xvfb that DISPLAY points at (for the host children too) while it lives; DISPLAY is as it
// was afterwards.
struct PrivateDisplay {
  PrivateDisplay() : was_set(std::getenv("DISPLAY") != nullptr), saved(was_set ? std::getenv("DISPLAY") : "") {
    auto started = testing::XvfbServer::Start();
    if (started.ok()) server = std::move(started).value();
  }
  ~PrivateDisplay() {
    server.reset();
    if (was_set) {
      setenv("DISPLAY", saved.c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  bool was_set;
  std::string saved;
  std::unique_ptr<testing::XvfbServer> server;  // null when Xvfb could not start
};

// Without --synthetic the host shares the X screen: a lossless viewer sees what an X client drew, and
// its click reaches an X client.
TEST_F(HeadlessHost, LiveDesktopOnXvfb) {
  PrivateDisplay display;
  if (!display.server) GTEST_SKIP() << "Xvfb is not available";

  auto painter = testing::StartTestClient({"draw"});
  ASSERT_TRUE(painter.ok()) << painter.error().joined();
  HostProcess host = start_host({"--lan-only", "host", "--lossless", "--auto-accept", "--permission", "control"});
  ASSERT_EQ(host.lines.size(), 3u);
  auto connect = viewer_connect(loopback_invite(host.code()), "Helga", RelayChoice::Disabled(), true, AiMode::kSupervised);
  Result<ViewerSession> s = rt_.block_on(std::move(connect));
  ASSERT_TRUE(s.ok()) << s.error().joined();
  started_.push_back(s->watch());
  ASSERT_TRUE(eventually([&] { return viewer_latest_frame(*s) != nullptr; })) << host.process->stderr_text();
  const VideoFrame frame = *viewer_latest_frame(*s);
  ASSERT_EQ(frame.width, 1920u);
  ASSERT_EQ(frame.height, 1080u);
  EXPECT_EQ(rgb_at(frame, 50, 25), 0xff0000u);
  EXPECT_EQ(rgb_at(frame, 150, 25), 0x00ff00u);
  EXPECT_EQ(rgb_at(frame, 250, 25), 0x0000ffu);
  EXPECT_EQ(rgb_at(frame, 1910, 1075), 0x123456u);
  EXPECT_EQ(rgb_at(frame, 900, 600), 0x102030u);

  auto listener = testing::StartTestClient({"events"});
  ASSERT_TRUE(listener.ok()) << listener.error().joined();
  viewer_send_control(*s, msg::Click{MouseBtn::kLeft, 0.5, 0.5, false, Actor::human("Helga")});
  bool pressed = false;
  while (auto line = listener->read_line()) {
    if (*line == "button_press 1 960 540") {
      pressed = true;
      break;
    }
  }
  EXPECT_TRUE(pressed);
  EXPECT_EQ(interrupt(host), 0) << host.process->stderr_text();
  viewer_disconnect(*s);
}

// Stopping the host (Ctrl+C, SIGTERM) while it types characters that no key produces gives every spare
// keycode back before the process ends, so a later session can still type such characters.
TEST_F(HeadlessHost, StopInTheMiddleOfATextGivesTheSpareKeycodesBack) {
  PrivateDisplay display;
  if (!display.server) GTEST_SKIP() << "Xvfb is not available";
  auto keyboard = testing::StartTestClient({"events"});
  ASSERT_TRUE(keyboard.ok()) << keyboard.error().joined();
  const int spares = testing::EmptyKeycodeCount();
  ASSERT_GT(spares, 0);
  std::string text;  // 20,000 distinct CJK characters: minutes of typing
  for (char32_t c = 0x4E00; c < 0x4E00 + 20'000; ++c) append_utf8(text, c);

  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    HostProcess host = start_host({"--lan-only", "host", "--auto-accept", "--permission", "control"});
    ASSERT_EQ(host.lines.size(), 3u);
    auto connect = viewer_connect(loopback_invite(host.code()), "Helga", RelayChoice::Disabled(), false,
                                  AiMode::kSupervised);
    Result<ViewerSession> s = rt_.block_on(std::move(connect));
    ASSERT_TRUE(s.ok()) << s.error().joined();
    started_.push_back(s->watch());
    ASSERT_TRUE(eventually([&] { return session_status_snapshot(*s).frames_received >= 1; }))
        << host.process->stderr_text();
    viewer_send_control(*s, msg::TypeText{text, Actor::human("Helga")});
    // The typing is under way once the keyboard client reads a character from a spare keycode.
    bool typing = false;
    while (auto line = keyboard->read_line()) {
      if (line->rfind("key_press 1004e", 0) == 0) {
        typing = true;
        break;
      }
    }
    ASSERT_TRUE(typing);
    host.process->send_signal(signal);
    const auto status = host.process->wait(30s);
    ASSERT_TRUE(status && WIFEXITED(*status)) << host.process->stderr_text();
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_EQ(testing::EmptyKeycodeCount(), spares);
    viewer_disconnect(*s);
  }

  // The next session types a character outside the keymap.
  auto backend = OsInputBackend::Create();
  ASSERT_TRUE(backend.ok()) << backend.error().joined();
  ASSERT_TRUE((*backend)->type_text("\xC3\xA9\xE4\xB8\xAD").ok());  // é 中
  std::vector<std::string> last_two;
  while (auto line = keyboard->read_line()) {
    if (line->rfind("key_press", 0) != 0) continue;
    last_two.push_back(*line);
    if (last_two.size() > 2) last_two.erase(last_two.begin());
    if (*line == "key_press 1004e2d" && last_two.front() == "key_press e9") break;
  }
  EXPECT_EQ(last_two, (std::vector<std::string>{"key_press e9", "key_press 1004e2d"}));
}

}  // namespace
}  // namespace brv
