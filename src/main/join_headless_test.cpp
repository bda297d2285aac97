// The headless viewer and the `ai` client as users meet them: a headless host, headless viewers and
// `brivantale ai ...` processes on loopback, each viewer with a discovery file of its own. One host and
// one connected viewer serve the whole suite; viewers that must stay connecting dial a UDP port that
// never answers.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "invite/invite_rewrite.h"
#include "net/loopback_sockets.h"
#include "test_process.h"
#include "wait/eventually.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::SpawnOptions;
using testing::TestProcess;

constexpr const char* kBanner =
    "Brivantale 6 headless viewer active. Local AI bridge ready (`brivantale mcp` / `brivantale ai status`).\n";

using testing::eventually;
using testing::RawClient;
using testing::SilentUdpPort;

// The invite with its direct addresses replaced by one loopback address: the host's own port, or a
// port where nothing answers.
std::string invite_to(const std::string& invite, uint16_t port) {
  return testing::invite_with_direct(invite, {p2p::SocketAddr::v4_addr({127, 0, 0, 1}, port)});
}

uint16_t host_port(const std::string& invite) {
  for (const p2p::SocketAddr& a : testing::invite_direct(invite)) {
    if (!a.v6) return a.port;
  }
  return 0;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

std::unique_ptr<TestProcess> spawn(std::vector<std::string> args, const fs::path& bridge_file,
                                   const fs::path& program = BRV_BRIVANTALE_EXE) {
  SpawnOptions options;
  args.insert(args.begin(), program.string());
  options.argv = std::move(args);
  options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file.string());
  options.env.emplace_back("DISPLAY", std::nullopt);  // the same clipboard (none) wherever the tests run
  auto spawned = TestProcess::Spawn(std::move(options));
  if (!spawned.ok()) {
    ADD_FAILURE() << spawned.error().joined();
    return nullptr;
  }
  return std::move(spawned).value();
}

// Ctrl+C (or another signal) and the exit status (-1 for anything but a normal exit); both streams
// are read to the end.
int interrupt(TestProcess& p, int signal = SIGINT) {
  p.send_signal(signal);
  const auto status = p.wait(15s);
  p.read_to_end(5s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

int exit_code(TestProcess& p, std::chrono::milliseconds limit = 20s) {
  const auto status = p.wait(limit);
  p.read_to_end(5s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

ProcessResult ai(std::vector<std::string> args, const fs::path& bridge_file,
                 const fs::path& program = BRV_BRIVANTALE_EXE) {
  SpawnOptions options;
  args.insert(args.begin(), "ai");
  args.insert(args.begin(), program.string());
  options.argv = std::move(args);
  options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file.string());
  Result<ProcessResult> r = testing::run_process(std::move(options), {}, 60s);
  if (!r.ok()) {
    ADD_FAILURE() << r.error().joined();
    return {};
  }
  return std::move(r).value();
}

nlohmann::json json_of(const ProcessResult& r) {
  nlohmann::json j = nlohmann::json::parse(r.out, nullptr, /*allow_exceptions=*/false);
  EXPECT_FALSE(j.is_discarded()) << "exit " << r.exit_code << ": " << r.out << r.err;
  if (j.is_discarded()) j = nlohmann::json::object();
  return j;
}

// A local process that binds a port a viewer held and takes every connection made to it, counting
// them and closing each at once (so a client that dials gets an answer of sorts instead of hanging).
class PortSquatter {
 public:
  explicit PortSquatter(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    if (listening_) {
      taker_ = std::thread([this] {
        for (;;) {
          const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
          if (c < 0) return;  // the shutdown below, or a failure: either ends the count
          ++taken_;
          ::close(c);
        }
      });
    }
  }
  ~PortSquatter() {
    ::shutdown(fd_, SHUT_RDWR);  // wakes the blocked accept
    if (taker_.joinable()) taker_.join();
    ::close(fd_);
  }
  bool listening() const { return listening_; }
  int taken() const { return taken_.load(); }

 private:
  int fd_;
  bool listening_ = false;
  std::atomic<int> taken_{0};
  std::thread taker_;
};

class HeadlessViewer : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "brv-join-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = new fs::path(tmpl);
    host_ = spawn({"--lan-only", "host", "--synthetic", "--auto-accept", "--permission", "control"}, *dir_ / "unused");
    ASSERT_TRUE(host_->wait_for_stdout("Press Ctrl+C to stop sharing.", 20s)) << host_->stderr_text();
    const std::string out = host_->stdout_text();
    const size_t at = out.find("CODE: ");
    invite_ = new std::string(out.substr(at + 6, out.find('\n', at) - at - 6));
    viewer_ = spawn({"--lan-only", "join", invite_to(*invite_, host_port(*invite_)), "--headless", "--ai-mode", "auto"},
                    shared_file());
    ASSERT_TRUE(viewer_->wait_for_stderr(kBanner, 20s)) << viewer_->stderr_text();
    ASSERT_TRUE(eventually([] {
      ProcessResult r = ai({"status"}, shared_file());
      nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
      return !j.is_discarded() && j["data"]["connected"] == true && j["data"]["frames_received"] > 0;
    }));
  }
  static void TearDownTestSuite() {
    viewer_.reset();
    host_.reset();
    std::error_code ec;
    fs::remove_all(*dir_, ec);
    delete dir_;
    delete invite_;
  }

  static fs::path shared_file() { return *dir_ / "shared" / "bridge.json"; }

  // A headless viewer that stays connecting (its host never answers) until Ctrl+C.
  std::unique_ptr<TestProcess> connecting_viewer(const fs::path& file, const std::string& mode = "auto",
                                                 const fs::path& program = BRV_BRIVANTALE_EXE) {
    auto v = spawn({"--lan-only", "join", invite_to(*invite_, silent_.port()), "--headless", "--ai-mode", mode}, file,
                   program);
    EXPECT_TRUE(v->wait_for_stderr(kBanner, 20s)) << v->stderr_text();
    return v;
  }

  static fs::path* dir_;
  static std::string* invite_;
  static std::unique_ptr<TestProcess> host_;
  static std::unique_ptr<TestProcess> viewer_;
  SilentUdpPort silent_;
};

fs::path* HeadlessViewer::dir_ = nullptr;
std::string* HeadlessViewer::invite_ = nullptr;
std::unique_ptr<TestProcess> HeadlessViewer::host_;
std::unique_ptr<TestProcess> HeadlessViewer::viewer_;

TEST_F(HeadlessViewer, AiCommands) {
  struct stat st {};
  ASSERT_EQ(::stat(shared_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ProcessResult status = ai({"status"}, shared_file());
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_EQ(status.err, "");
  EXPECT_EQ(status.out.rfind("{\n  \"ok\": true,\n  \"message\": \"Connected=true | ", 0), 0u) << status.out;
  EXPECT_EQ(status.out.back(), '\n');
  EXPECT_EQ(json_of(status)["data"]["permission"], "control");

  // Screenshots: the file's PNG header gives the size the record names.
  struct Shot {
    std::vector<std::string> args;
    uint32_t width, height;
  };
  const Shot shots[] = {
      {{}, 1280, 720},
      {{"--crop-x", "100", "--crop-y", "50", "--crop-w", "200", "--crop-h", "120"}, 200, 120},
      {{"--max-width", "320"}, 320, 180},
  };
  for (const Shot& s : shots) {
    const fs::path png = *dir_ / "shot.png";
    std::vector<std::string> args = {"shot", png.string()};
    args.insert(args.end(), s.args.begin(), s.args.end());
    ProcessResult r = ai(args, shared_file());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    nlohmann::json j = json_of(r);
    EXPECT_EQ(r.out.rfind("{\n  \"data\": {", 0), 0u) << r.out;
    EXPECT_EQ(j["path"], png.string());
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["data"]["width"], s.width);
    EXPECT_EQ(r.out.find("image_png_base64"), std::string::npos);
    const std::string bytes = read_file(png);
    ASSERT_GE(bytes.size(), 24u);
    EXPECT_EQ(bytes.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(bytes.substr(12, 4), "IHDR");
    auto be32 = [&](size_t at) {
      return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
             (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
    };
    EXPECT_EQ(be32(16), s.width);
    EXPECT_EQ(be32(20), s.height);
  }
  // Into a folder that does not exist: the system's message, nothing on standard output.
  ProcessResult lost = ai({"shot", (*dir_ / "absent" / "x.png").string()}, shared_file());
  EXPECT_EQ(lost.exit_code, 1);
  EXPECT_EQ(lost.out, "");
  EXPECT_EQ(lost.err, "Error: No such file or directory\n");

  struct Act {
    std::vector<std::string> args;
    std::string out;
    std::string audit;  // the host's audit entry, when it writes one
  };
  const Act acts[] = {
      {{"click", "0.5", "0.25", "--normalized"}, "{\n  \"ok\": true,\n  \"message\": \"Executed: Click at (0, 0)\"\n}\n",
       "Clicked (50%, 25%)"},
      {{"type", "hello"}, "{\n  \"ok\": true,\n  \"message\": \"Sent text (Type 5 characters)\"\n}\n",
       "Typed 5 chars"},
  };
  for (const Act& a : acts) {
    ProcessResult r = ai(a.args, shared_file());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, a.out);
    if (a.audit.empty()) continue;
    EXPECT_TRUE(eventually([&] {
      nlohmann::json j = json_of(ai({"status"}, shared_file()));
      for (const auto& e : j["data"]["recent_audit"]) {
        // The AI actor that caused it carries the client's agent name.
        if (e.is_object() && e.value("summary", std::string()) == a.audit &&
            e.dump().find("\"agent\":\"CLI\"") != std::string::npos) {
          return true;
        }
      }
      return false;
    })) << a.audit;
  }
  // The synthetic host has no display, so no clipboard: reading answers, and a write answers with
  // the host's failure.
  ProcessResult read = ai({"clipboard"}, shared_file());
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(json_of(read)["ok"], true);
  ProcessResult write = ai({"clipboard", "copied"}, shared_file());
  EXPECT_EQ(write.exit_code, 1);
  EXPECT_EQ(write.out, "{\n  \"ok\": false,\n  \"message\": \"Clipboard failed: DISPLAY is not set\"\n}\n");
  EXPECT_EQ(write.err, "");
  // A refusal is printed and exits 1.
  ProcessResult refused = ai({"press", "ctrl+bogus"}, shared_file());
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.out, "{\n  \"ok\": false,\n  \"message\": \"unknown key 'bogus'\"\n}\n");
  EXPECT_EQ(refused.err, "");
}

TEST_F(HeadlessViewer, HostileBridgeClients) {
  nlohmann::json discovery = nlohmann::json::parse(read_file(shared_file()));
  const std::string addr = discovery["addr"];
  const std::string token = discovery["token"];
  const uint16_t port = static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
  auto envelope = [](const std::string& t) { return "{\"token\":\"" + t + "\",\"request\":{\"tool\":\"status\"}}\n"; };
  std::string changed = token;
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  std::string lower = token;
  for (char& c : lower) c = static_cast<char>(std::tolower(c));
  const std::string unauthorized = "{\"ok\":false,\"message\":\"Unauthorized local bridge token\"}\n";

  RawClient silent(port);  // holds its connection open through all of the below
  ASSERT_TRUE(silent.connected());
  struct Case {
    std::string sent;
    std::string reply_prefix;  // empty: no reply
  };
  const std::string good = envelope(token);
  const Case cases[] = {
      {envelope(changed), unauthorized},
      {envelope(lower), unauthorized},
      {envelope(token.substr(0, 51)), unauthorized},
      {"\n", "{\"ok\":false,\"message\":\"Invalid bridge request: "},
      {good.substr(0, good.size() - 1), "{\"ok\":true,"},
      {good + good, "{\"ok\":true,"},
      {"{\"token\":\"" + token + "\"," + std::string(17 << 20, 'x'),
       "{\"ok\":false,\"message\":\"Invalid bridge request: request line exceeds 16777216 bytes\"}\n"},
      {std::string(17 << 20, 'x'), unauthorized},
      {"", ""},
  };
  for (const Case& c : cases) {
    RawClient client(port);
    ASSERT_TRUE(client.connected());
    client.send(c.sent);
    client.finish_sending();
    const std::string reply = client.read_to_end();
    EXPECT_EQ(reply.rfind(c.reply_prefix, 0), 0u) << reply.substr(0, 200);
    EXPECT_EQ(std::count(reply.begin(), reply.end(), '\n'), c.reply_prefix.empty() ? 0 : 1) << reply.substr(0, 200);
  }
  std::vector<std::unique_ptr<RawClient>> many;
  for (int i = 0; i < 200; ++i) {
    many.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(many.back()->connected());
    ASSERT_TRUE(many.back()->send(good));
  }
  int answered = 0;
  for (auto& c : many) answered += c->read_to_end().rfind("{\"ok\":true,", 0) == 0;
  EXPECT_EQ(answered, 200);

  ProcessResult click = ai({"click", "10", "10"}, shared_file());
  EXPECT_EQ(click.exit_code, 0) << click.err;
  EXPECT_EQ(json_of(ai({"status"}, shared_file()))["data"]["connected"], true);
}

TEST_F(HeadlessViewer, ClientRefusesUntrustedDiscoveryFiles) {
  const fs::path fifo = *dir_ / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path shared = *dir_ / "group-writable.json";
  { std::ofstream(shared) << read_file(shared_file()); }
  ::chmod(shared.c_str(), 0660);
  const fs::path remote = *dir_ / "remote.json";
  { std::ofstream(remote) << "{\"addr\":\"192.0.2.1:80\",\"token\":\"T\",\"pid\":1}"; }
  ::chmod(remote.c_str(), 0600);
  auto missing = [](const fs::path& p) {
    return "Error: No active Brivantale viewer session found (expected " + p.string() +
           "). Connect to a remote screen first.\n\nCaused by:\n    ";
  };
  struct Case {
    fs::path file;
    std::string err;
  };
  const Case cases[] = {
      {fifo, missing(fifo) + "not a regular file\n"},
      {shared, missing(shared) + "writable by group or others\n"},
      {remote, "Error: failed to connect to Brivantale AI bridge at 192.0.2.1:80\n\nCaused by:\n    "
               "refusing non-loopback bridge address 192.0.2.1:80\n"},
      {*dir_ / "none.json", missing(*dir_ / "none.json") + "No such file or directory\n"},
  };
  for (const Case& c : cases) {
    ProcessResult r = ai({"status"}, c.file);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(HeadlessViewer, StartErrorsExitOneWithoutBanner) {
  struct Case {
    std::vector<std::string> args;
    std::string err_prefix;
  };
  const Case cases[] = {
      {{"--lan-only", "join", "482917", "--headless"},
       "Error: 6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode."},
      {{"--lan-only", "join", "  ", "--headless"},
       "Error: Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite."},
      {{"--lan-only", "join", "BRIV-AAAA", "--headless"}, "Error: "},
  };
  for (const Case& c : cases) {
    const fs::path file = *dir_ / "start-error" / "bridge.json";
    auto v = spawn(c.args, file);
    EXPECT_EQ(exit_code(*v), 1);
    EXPECT_EQ(v->stdout_text(), "");
    EXPECT_EQ(v->stderr_text().rfind(c.err_prefix, 0), 0u) << v->stderr_text();
    EXPECT_EQ(v->stderr_text().find("headless viewer active"), std::string::npos);
    EXPECT_FALSE(fs::exists(file));
  }
}

TEST_F(HeadlessViewer, CtrlCWhileConnecting) {
  // Each viewer stays connecting (its host never answers) for the few seconds this takes.
  const fs::path file = *dir_ / "connecting" / "bridge.json";
  auto own = connecting_viewer(file, "off");
  EXPECT_EQ(interrupt(*own), 0);
  EXPECT_EQ(own->stdout_text(), "");
  EXPECT_EQ(own->stderr_text(), kBanner);
  EXPECT_FALSE(fs::exists(file));

  // A later viewer replaced the file: an earlier viewer's exit leaves it in place.
  auto earlier = connecting_viewer(file);
  const std::string later = "{\n  \"addr\": \"127.0.0.1:9\",\n  \"token\": \"LATER\",\n  \"pid\": 1\n}";
  {
    const fs::path temp = *dir_ / "connecting" / "later.tmp";
    std::ofstream(temp) << later;
    fs::rename(temp, file);
  }
  EXPECT_EQ(interrupt(*earlier), 0);
  EXPECT_EQ(earlier->stderr_text(), kBanner);
  EXPECT_EQ(read_file(file), later);
}

// A service manager stopping the viewer, or its terminal closing, ends it as Ctrl+C does.
TEST_F(HeadlessViewer, TermAndHangupLeaveLikeCtrlC) {
  const int signals[] = {SIGTERM, SIGHUP};
  std::vector<std::pair<fs::path, std::unique_ptr<TestProcess>>> viewers;
  for (int sig : signals) {
    const fs::path file = *dir_ / ("signal-" + std::to_string(sig)) / "bridge.json";
    viewers.emplace_back(file, connecting_viewer(file));
    ASSERT_TRUE(fs::exists(file));
  }
  for (size_t i = 0; i < viewers.size(); ++i) {
    auto& [file, viewer] = viewers[i];
    EXPECT_EQ(interrupt(*viewer, signals[i]), 0) << strsignal(signals[i]);
    EXPECT_EQ(viewer->stdout_text(), "");
    EXPECT_EQ(viewer->stderr_text(), kBanner);
    EXPECT_FALSE(fs::exists(file)) << strsignal(signals[i]);
  }
}

// A viewer killed outright leaves its file; a local process that binds the freed port must get
// neither the token nor the typed text, and the client answers as when no viewer runs.
TEST_F(HeadlessViewer, FileOfAKilledViewerIsNoSession) {
  const fs::path file = *dir_ / "killed" / "bridge.json";
  auto viewer = connecting_viewer(file);
  const nlohmann::json discovery = nlohmann::json::parse(read_file(file));
  EXPECT_EQ(discovery["pid"], viewer->pid());
  const std::string addr = discovery["addr"];
  viewer->send_signal(SIGKILL);
  ASSERT_TRUE(viewer->wait(15s));
  ASSERT_TRUE(fs::exists(file));

  PortSquatter squatter(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  ASSERT_TRUE(squatter.listening());
  ProcessResult typed = ai({"type", "secret"}, file);
  EXPECT_EQ(typed.exit_code, 1);
  EXPECT_EQ(typed.out, "");
  EXPECT_EQ(typed.err, "Error: No active Brivantale viewer session: the session file " + file.string() +
                           " is stale (its viewer is gone).\n\nCaused by:\n    viewer process " +
                           std::to_string(viewer->pid()) + " no longer runs\n");
  EXPECT_EQ(squatter.taken(), 0);
}

// The agent's MCP entry may name another copy or build of the program than the one the viewer runs
// from: every copy finds the live viewer. And a file whose pid now belongs to a later process of this
// user, the program itself included, is stale: its port is not dialled.
TEST_F(HeadlessViewer, AnyCopyOfTheProgramFindsTheViewerAndNoLaterProcessIsTakenForIt) {
  const fs::path folder = *dir_ / "copy";
  fs::create_directories(folder);
  const fs::path copy = folder / "brivantale";
  fs::copy_file(BRV_BRIVANTALE_EXE, copy);
  fs::permissions(copy, fs::perms::owner_all);

  // The copy asks the viewer that runs the original program...
  ProcessResult from_copy = ai({"status"}, shared_file(), copy);
  EXPECT_EQ(from_copy.exit_code, 0) << from_copy.err;
  EXPECT_EQ(json_of(from_copy)["data"]["connected"], true);
  // ... and the original asks a viewer that runs the copy.
  const fs::path file = folder / "bridge.json";
  auto viewer = connecting_viewer(file, "auto", copy);
  ProcessResult from_original = ai({"status"}, file);
  EXPECT_EQ(from_original.exit_code, 0) << from_original.err;
  EXPECT_EQ(json_of(from_original)["ok"], true);

  EXPECT_EQ(interrupt(*viewer), 0);

  // Another viewer of the copy is killed (before serving anything, so that its port is free at once);
  // its file is left, dated before a later viewer of the same copy started and took the pid, and
  // someone binds the freed port.
  const fs::path killed_file = folder / "killed.json";
  auto killed = connecting_viewer(killed_file, "auto", copy);
  const nlohmann::json discovery = nlohmann::json::parse(read_file(killed_file));
  const std::string addr = discovery["addr"];
  killed->send_signal(SIGKILL);
  ASSERT_TRUE(killed->wait(15s));
  PortSquatter squatter(static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1))));
  ASSERT_TRUE(squatter.listening());
  auto later = connecting_viewer(folder / "later.json", "auto", copy);
  const fs::path reused = folder / "reused.json";
  {
    std::ofstream(reused) << nlohmann::json{{"addr", addr}, {"token", discovery["token"]}, {"pid", later->pid()}}.dump(2);
  }
  ::chmod(reused.c_str(), 0600);
  const auto dated = std::chrono::system_clock::now() - 30s;
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(dated.time_since_epoch()).count();
  const timespec times[2] = {{0, UTIME_OMIT}, {since_epoch / 1'000'000'000, since_epoch % 1'000'000'000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, reused.c_str(), times, 0), 0);
  for (const fs::path& program : {fs::path(BRV_BRIVANTALE_EXE), copy}) {
    ProcessResult typed = ai({"type", "hunter2"}, reused, program);
    EXPECT_EQ(typed.exit_code, 1);
    EXPECT_EQ(typed.out, "");
    EXPECT_EQ(typed.err, "Error: No active Brivantale viewer session: the session file " + reused.string() +
                             " is stale (its viewer is gone).\n\nCaused by:\n    process " +
                             std::to_string(later->pid()) +
                             " started after the file was written, so it is not the viewer that wrote it\n");
  }
  EXPECT_EQ(squatter.taken(), 0);
  EXPECT_EQ(interrupt(*later), 0);
}

// An upgrade or a rebuild replaces the program's file while a viewer runs: the program now at that
// path still reaches the viewer, whose own file is gone.
TEST_F(HeadlessViewer, AViewerWhoseProgramFileWasReplacedStillCounts) {
  const fs::path folder = *dir_ / "replaced";
  fs::create_directories(folder);
  const fs::path program = folder / "brivantale";
  fs::copy_file(BRV_BRIVANTALE_EXE, program);
  const fs::path file = folder / "bridge.json";
  auto viewer = connecting_viewer(file, "auto", program);
  const fs::path next = folder / "next";
  std::error_code linked;
  fs::create_hard_link(BRV_BRIVANTALE_EXE, next, linked);
  if (linked) fs::copy_file(BRV_BRIVANTALE_EXE, next);
  fs::rename(next, program);

  ProcessResult status = ai({"status"}, file, program);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_EQ(json_of(status)["ok"], true);
  EXPECT_EQ(interrupt(*viewer), 0);
}

TEST_F(HeadlessViewer, UnreachableHostEndsTheSession) {
  const fs::path file = *dir_ / "unreachable" / "bridge.json";
  auto v = connecting_viewer(file);
  EXPECT_EQ(exit_code(*v, 30s), 0);
  EXPECT_EQ(v->stdout_text(), "");
  const std::string err = v->stderr_text();
  EXPECT_EQ(err.rfind(std::string(kBanner) + "Session ended: Connection failed: ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(HeadlessViewer, AwaitingApprovalCtrlCAndHostLeaving) {
  // A host without --auto-accept holds each viewer for approval.
  auto start_host = [&] {
    auto host = spawn({"--lan-only", "host", "--synthetic"}, *dir_ / "unused");
    EXPECT_TRUE(host->wait_for_stdout("Press Ctrl+C to stop sharing.", 20s)) << host->stderr_text();
    const std::string out = host->stdout_text();
    const size_t at = out.find("CODE: ");
    const std::string invite = out.substr(at + 6, out.find('\n', at) - at - 6);
    return std::make_pair(std::move(host), invite_to(invite, host_port(invite)));
  };
  auto awaiting = [&](const std::string& invite, const fs::path& file) {
    auto v = spawn({"--lan-only", "join", invite, "--headless"}, file);
    EXPECT_TRUE(v->wait_for_stderr(kBanner, 20s)) << v->stderr_text();
    // The check code shows once the host holds the viewer for approval.
    EXPECT_TRUE(eventually([&] {
      nlohmann::json j = nlohmann::json::parse(ai({"status"}, file).out, nullptr, false);
      return !j.is_discarded() && !j["data"]["sas_code"].get<std::string>().empty();
    }, 60s));
    return v;
  };
  auto [first_host, first_invite] = start_host();
  const fs::path first_file = *dir_ / "awaiting1" / "bridge.json";
  auto first = awaiting(first_invite, first_file);
  EXPECT_EQ(interrupt(*first), 0);
  EXPECT_EQ(first->stderr_text(), kBanner);
  EXPECT_FALSE(fs::exists(first_file));

  auto [second_host, second_invite] = start_host();
  const fs::path second_file = *dir_ / "awaiting2" / "bridge.json";
  auto second = awaiting(second_invite, second_file);
  EXPECT_EQ(interrupt(*second_host), 0);
  EXPECT_EQ(exit_code(*second), 0);
  EXPECT_EQ(second->stdout_text(), "");
  EXPECT_EQ(second->stderr_text(), std::string(kBanner) + "Session ended: Host closed\n");
  EXPECT_FALSE(fs::exists(second_file));
}

// Last: ends the suite's connected viewer.
TEST_F(HeadlessViewer, CtrlCWhileConnected) {
  ASSERT_TRUE(fs::exists(shared_file()));
  EXPECT_EQ(interrupt(*viewer_), 0);
  EXPECT_EQ(viewer_->stdout_text(), "");
  EXPECT_EQ(viewer_->stderr_text(), kBanner);
  EXPECT_FALSE(fs::exists(shared_file()));
}

}  // namespace
}  // namespace brv
