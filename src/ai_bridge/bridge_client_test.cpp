// The bridge client against a scripted listener on loopback, the discovery file's checks on both the
// reading and the writing side, and the discovery path rules.
#include "ai_bridge/bridge_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>

#include "ai_bridge/bridge_discovery_file.h"
#include "ai_bridge/bridge_discovery_path.h"
#include "runtime/runtime.h"

// Records are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr const char* kToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";

// A folder of its own per test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "brv-bridge-XXXXXX").string();
    EXPECT_NE(::mkdtemp(tmpl.data()), nullptr);
    path_ = tmpl;
  }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string discovery_text(const std::string& addr, const std::string& token = kToken,
                           uint32_t pid = static_cast<uint32_t>(::getpid())) {
  return bridge_discovery_to_json(BridgeDiscovery{addr, token, pid});
}

// A child of this test that the discovery file can name: one that has ended (reaped, so its pid names
// no process, or a zombie whose sockets are closed already), one that runs as another user, one of
// this user that runs another program, or one that runs this very program (a fork). Killed and reaped
// when it goes away; every wait on it is bounded.
enum class ChildKind { kReaped, kZombie, kOtherUser, kOtherProgram, kThisProgram };

class TestChild {
 public:
  explicit TestChild(ChildKind kind) {
    constexpr uid_t kNobody = 65534;
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe2";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls from here.
      if (kind == ChildKind::kOtherUser) {
        ::alarm(60);  // ends by itself should the test die first
        if (::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 ||
            ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0) {
          ::_exit(1);
        }
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
      }
      if (kind == ChildKind::kThisProgram) {
        ::alarm(60);
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
        for (;;) ::pause();
      }
      if (kind == ChildKind::kOtherProgram) {
        // The pipe closes on exec: the parent then knows the child runs the other program.
        ::execl("/bin/sleep", "sleep", "60", static_cast<char*>(nullptr));
        const char c = 1;
        (void)!::write(ready[1], &c, 1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    if (kind == ChildKind::kOtherUser || kind == ChildKind::kOtherProgram || kind == ChildKind::kThisProgram) {
      pollfd p{ready[0], POLLIN, 0};
      char c = 0;
      const bool woke = ::poll(&p, 1, 10'000) == 1;
      const ssize_t n = woke ? ::read(ready[0], &c, 1) : -1;
      running_ = kind == ChildKind::kOtherProgram ? n == 0 : n == 1;
      if (kind == ChildKind::kOtherProgram) {
        EXPECT_TRUE(running_) << "/bin/sleep did not start";
      }
    } else {
      // The pidfd turns readable when the child has exited; it is then a zombie until reaped.
      const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
      pollfd p{pidfd, POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 10'000), 1);
      ::close(pidfd);
      if (kind == ChildKind::kReaped) reap();
    }
    ::close(ready[0]);
  }
  ~TestChild() {
    if (pid_ <= 0 || reaped_) return;
    ::kill(pid_, SIGKILL);
    reap();
  }
  TestChild(const TestChild&) = delete;
  TestChild& operator=(const TestChild&) = delete;

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // For kOtherUser: false when this process may not change user (not run as root). For kOtherProgram:
  // whether the exec succeeded.
  bool running() const { return running_; }

 private:
  void reap() {
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

  pid_t pid_ = -1;
  bool running_ = false;
  bool reaped_ = false;
};

// A process of another user: a child made "nobody" when this test runs as root, else init when it is
// not ours; nothing when neither can be had.
std::optional<uint32_t> other_user_process(const TestChild& child) {
  if (child.running()) return child.pid();
  struct stat st {};
  if (::stat("/proc/1", &st) == 0 && st.st_uid != ::geteuid()) return 1;
  return std::nullopt;
}

std::chrono::nanoseconds wall_now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
}

// Dates the file back, as if it had been written that long ago.
void written_ago(const fs::path& p, std::chrono::seconds ago) {
  const auto at = wall_now() - ago;
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(at.count() / 1'000'000'000), static_cast<long>(at.count() % 1'000'000'000)}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// What the scripted listener does with its one connection.
struct Script {
  std::string reply;          // written after the request line has arrived
  bool read_request = true;   // false: close at once without reading
};

class BridgeClientTest : public ::testing::Test {
 protected:
  Runtime rt{RuntimeOptions{2, 1}};
  TempFolder dir;
  fs::path file = dir.path() / "bridge.json";
  asio::ip::tcp::acceptor acceptor{rt.io(), asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::string addr = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());

  void write_discovery(const std::string& text) { ASSERT_TRUE(write_bridge_discovery(file, text).ok()); }

  // Serves one connection by the script; the future holds the request line it read.
  std::future<std::string> serve_once(Script script) {
    auto promise = std::make_shared<std::promise<std::string>>();
    auto fut = promise->get_future();
    auto task = [](asio::ip::tcp::acceptor& acc, Script s,
                   std::shared_ptr<std::promise<std::string>> p) -> asio::awaitable<void> {
      asio::ip::tcp::socket sock = co_await acc.async_accept(asio::use_awaitable);
      std::string line;
      if (s.read_request) {
        size_t n = co_await asio::async_read_until(sock, asio::dynamic_buffer(line), '\n', asio::use_awaitable);
        line.resize(n);
        co_await asio::async_write(sock, asio::buffer(s.reply), asio::use_awaitable);
      }
      sock.shutdown(asio::ip::tcp::socket::shutdown_send);
      p->set_value(line);
    };
    asio::co_spawn(rt.make_strand(), task(acceptor, std::move(script), promise), asio::detached);
    return fut;
  }

  Result<AiToolResponse> request(AiToolRequest r = ai_tool::Status{}, BridgeClientLimits limits = {}) {
    return rt.block_on(bridge_request_via(file, std::move(r), limits));
  }
};

std::string missing_session(const fs::path& p) {
  return "No active Brivantale viewer session found (expected " + p.string() + "). Connect to a remote screen first.";
}

TEST_F(BridgeClientTest, SendsOneEnvelopeLineAndReadsTheReply) {
  write_discovery(discovery_text(addr));
  struct Case {
    std::string reply;
    AiToolResponse expected;
  };
  const Case cases[] = {
      {"{\"ok\":true}\n", AiToolResponse{.ok = true}},
      // A last line without its line feed, then the close, still counts.
      {"{\"ok\":true,\"message\":\"Scrolled\"}", AiToolResponse{.ok = true, .message = "Scrolled"}},
      // Refusals are answers, not failures; bytes after the line are ignored.
      {"{\"ok\":false,\"message\":\"Unauthorized local bridge token\"}\ntrailing",
       AiToolResponse{.ok = false, .message = "Unauthorized local bridge token"}},
  };
  const ai_tool::Click click{.x = 0.5, .y = 0.25, .normalized = true, .agent = "CLI"};
  for (const Case& c : cases) {
    auto line = serve_once({c.reply});
    Result<AiToolResponse> r = request(click);
    ASSERT_TRUE(r.ok()) << r.error().joined();
    EXPECT_EQ(*r, c.expected) << c.reply;
    ASSERT_EQ(line.wait_for(seconds(10)), std::future_status::ready);
    EXPECT_EQ(line.get(), bridge_envelope_to_json(BridgeEnvelope{kToken, click}) + "\n");
  }
}

TEST_F(BridgeClientTest, FailuresOfTheConnection) {
  write_discovery(discovery_text(addr));
  struct Case {
    Script script;
    BridgeClientLimits limits;
    std::vector<std::string> chain;
  };
  const Case cases[] = {
      {{"", false}, {}, {"Brivantale AI bridge closed connection"}},
      {{std::string(100, 'x'), true}, {64}, {"Brivantale AI bridge reply exceeds 64 bytes"}},
      {{"not json\n", true}, {}, {ai_tool_response_from_json("not json\n").error().message()}},
      {{"{\"ok\":\"\xff\"}\n", true}, {}, {"stream did not contain valid UTF-8"}},
  };
  for (const Case& c : cases) {
    auto served = serve_once(c.script);
    Result<AiToolResponse> r = request(ai_tool::Status{}, c.limits);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().chain(), c.chain);
    ASSERT_EQ(served.wait_for(seconds(10)), std::future_status::ready);
  }
}

TEST_F(BridgeClientTest, ConnectFailuresNameTheAddress) {
  // A port nobody listens on: close the acceptor first.
  acceptor.close();
  struct Case {
    std::string addr;
    std::string cause;
  };
  const Case cases[] = {
      {addr, "Connection refused"},
      {"10.0.0.1:80", "refusing non-loopback bridge address 10.0.0.1:80"},
      {"localhost:80", "refusing non-loopback bridge address localhost:80"},
      {"[::2]:80", "refusing non-loopback bridge address [::2]:80"},
      {"127.0.0.1:99999", "refusing non-loopback bridge address 127.0.0.1:99999"},
      {"127.0.0.1", "refusing non-loopback bridge address 127.0.0.1"},
  };
  for (const Case& c : cases) {
    write_discovery(discovery_text(c.addr));
    Result<AiToolResponse> r = request();
    ASSERT_FALSE(r.ok()) << c.addr;
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"failed to connect to Brivantale AI bridge at " + c.addr, c.cause}));
  }
}

// The file of a viewer that was killed: whoever binds its freed port must get neither the token nor
// the request, whatever process now holds the viewer's pid (this very program included). The trap on
// the port counts every connection it gets and closes it at once.
TEST_F(BridgeClientTest, ViewerGoneIsNoSessionAndItsPortIsNotDialled) {
  auto dialled = std::make_shared<std::atomic<int>>(0);
  auto trap = [](asio::ip::tcp::acceptor& acc, std::shared_ptr<std::atomic<int>> count) -> asio::awaitable<void> {
    for (;;) {
      auto [ec, sock] = co_await acc.async_accept(asio::experimental::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      ++*count;
    }
  };
  asio::co_spawn(rt.make_strand(), trap(acceptor, dialled), asio::detached);

  TestChild reaped(ChildKind::kReaped);
  TestChild zombie(ChildKind::kZombie);
  TestChild nobody(ChildKind::kOtherUser);
  TestChild sleeper(ChildKind::kOtherProgram);
  TestChild twin(ChildKind::kThisProgram);
  auto later = [](uint32_t pid) {
    return "process " + std::to_string(pid) + " started after the file was written, so it is not the viewer that wrote it";
  };
  struct Case {
    uint32_t pid;
    std::string cause;
  };
  std::vector<Case> cases = {
      {reaped.pid(), "viewer process " + std::to_string(reaped.pid()) + " no longer runs"},
      {zombie.pid(), "viewer process " + std::to_string(zombie.pid()) + " no longer runs"},
      {sleeper.pid(), later(sleeper.pid())},
      {twin.pid(), later(twin.pid())},
  };
  const std::optional<uint32_t> other = other_user_process(nobody);
  if (other) cases.push_back({*other, "viewer process " + std::to_string(*other) + " belongs to another user"});
  for (const Case& c : cases) {
    write_discovery(discovery_text(addr, kToken, c.pid));
    // Written before the live children started, as by a viewer that died before its pid was reused.
    written_ago(file, seconds(30));
    Result<AiToolResponse> r = request(ai_tool::TypeText{.text = "secret"});
    ASSERT_FALSE(r.ok()) << c.cause;
    EXPECT_EQ(r.error().chain(),
              (std::vector<std::string>{"No active Brivantale viewer session: the session file " + file.string() +
                                            " is stale (its viewer is gone).",
                                        c.cause}));
    EXPECT_EQ(dialled->load(), 0) << c.cause;
  }
  // The same processes named by a file written after they started are viewers, whatever they run:
  // the trap sees each client that dials (and is closed on, or reset).
  int expected = 0;
  for (uint32_t pid : {static_cast<uint32_t>(::getpid()), sleeper.pid(), twin.pid()}) {
    write_discovery(discovery_text(addr, kToken, pid));
    EXPECT_FALSE(request().ok());
    EXPECT_EQ(dialled->load(), ++expected) << pid;
  }
  if (!other) GTEST_SKIP() << "no process of another user to name (not run as root)";
}

TEST_F(BridgeClientTest, DiscoveryFileRefusals) {
  const fs::path fifo = dir.path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path shared = dir.path() / "shared.json";
  { std::ofstream(shared) << discovery_text(addr); }
  ::chmod(shared.c_str(), 0620);
  const fs::path big = dir.path() / "big.json";
  ASSERT_TRUE(write_bridge_discovery(big, std::string(kMaxBridgeDiscoveryBytes + 1, ' ')).ok());
  const fs::path folder = dir.path();
  const fs::path bad_utf8 = dir.path() / "utf8.json";
  ASSERT_TRUE(write_bridge_discovery(bad_utf8, "{\"addr\":\"\xc0\"}").ok());
  struct Case {
    fs::path path;
    std::string cause;
  };
  const Case cases[] = {
      {dir.path() / "absent.json", "No such file or directory"},
      {fifo, "not a regular file"},
      {folder, "not a regular file"},
      {shared, "writable by group or others"},
      {big, "larger than 65536 bytes"},
      {bad_utf8, "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    Result<AiToolResponse> r = rt.block_on(bridge_request_via(c.path, ai_tool::Status{}));
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().chain(), (std::vector<std::string>{missing_session(c.path), c.cause}));
  }
}

TEST_F(BridgeClientTest, MalformedDiscoveryGivesTheReadersMessageAlone) {
  write_discovery("{\n  \"addr\": \"" + addr + "\",\n  \"pid\": 1\n}");
  Result<AiToolResponse> r = request();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().chain(), std::vector<std::string>{"missing field `token` at line 4 column 1"});
}

TEST_F(BridgeClientTest, EnvironmentNamesTheFileOnEveryCall) {
  const fs::path other = dir.path() / "other.json";
  ASSERT_EQ(::setenv(kBridgeFileEnvVar, other.c_str(), 1), 0);
  Result<AiToolResponse> missing = rt.block_on(bridge_request(ai_tool::Status{}));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), missing_session(other));
  ASSERT_TRUE(write_bridge_discovery(other, discovery_text(addr)).ok());
  auto served = serve_once({"{\"ok\":true}\n"});
  Result<AiToolResponse> found = rt.block_on(bridge_request(ai_tool::Status{}));
  ::unsetenv(kBridgeFileEnvVar);
  ASSERT_TRUE(found.ok()) << found.error().joined();
  EXPECT_TRUE(found->ok);
}

// ---- The viewer process the file names ----

TEST(BridgeViewerProcessTest, OnlyALiveProcessOfThisUserThatStartedBeforeTheFileCounts) {
  TestChild reaped(ChildKind::kReaped);
  TestChild zombie(ChildKind::kZombie);
  TestChild nobody(ChildKind::kOtherUser);
  const auto before_sleeper = wall_now();
  TestChild sleeper(ChildKind::kOtherProgram);
  const auto now = wall_now();
  auto gone = [](uint32_t pid) { return "viewer process " + std::to_string(pid) + " no longer runs"; };
  struct Case {
    uint32_t pid;
    std::chrono::nanoseconds written;
    std::string error;  // empty: accepted
  };
  std::vector<Case> cases = {
      {static_cast<uint32_t>(::getpid()), now, ""},
      {reaped.pid(), now, gone(reaped.pid())},
      {zombie.pid(), now, gone(zombie.pid())},
      {0, now, gone(0)},
      {4294967295u, now, gone(4294967295u)},
      // Another program, started before the file: a copy or another build of the viewer.
      {sleeper.pid(), now, ""},
      {sleeper.pid(), before_sleeper - seconds(1),
       "process " + std::to_string(sleeper.pid()) +
           " started after the file was written, so it is not the viewer that wrote it"},
  };
  const std::optional<uint32_t> other = other_user_process(nobody);
  if (other) cases.push_back({*other, now, "viewer process " + std::to_string(*other) + " belongs to another user"});
  for (const Case& c : cases) {
    Status st = check_bridge_viewer_process(c.pid, c.written);
    EXPECT_EQ(st.ok() ? "" : st.error().message(), c.error) << c.pid;
  }
  if (!other) GTEST_SKIP() << "no process of another user to name (not run as root)";
}

// The kernel gives a start in whole ticks, truncated: the start computed from them counts, so a
// process is "after" the file only once its computed start has passed the file's time.
TEST(BridgeViewerProcessTest, StartInTicksAgainstTheFilesTime) {
  using std::chrono::nanoseconds;
  const nanoseconds boot = seconds(1'700'000'000);
  struct Case {
    uint64_t ticks;
    long hz;
    nanoseconds written;
    bool after;
  };
  const Case cases[] = {
      {500, 100, boot + seconds(5), false},                        // the same instant
      {500, 100, boot + seconds(5) - nanoseconds(1), true},        // a nanosecond later
      {500, 100, boot + seconds(5) + nanoseconds(9'999'999), false},
      {501, 100, boot + seconds(5) + nanoseconds(9'999'999), true},
      {1001, 1000, boot + nanoseconds(1'000'999'999), true},         // other tick rates
      {100'000'000'000, 100, boot + seconds(999'999'999), true},     // decades of uptime: no overflow
      {100'000'000'000, 100, boot + seconds(1'000'000'000), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(process_start_after(c.ticks, c.hz, boot, c.written), c.after) << c.ticks << " " << c.written.count();
  }
}

// ---- Writing and removing the file ----

TEST(BridgeDiscoveryFileTest, WritesOwnerOnlyInPrivateFolders) {
  TempFolder dir;
  const fs::path path = dir.path() / "a" / "b" / "bridge.json";
  ASSERT_TRUE(write_bridge_discovery(path, "first").ok());
  ASSERT_TRUE(write_bridge_discovery(path, "second").ok());
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b"), 0700u);
  EXPECT_EQ(read_bridge_discovery_text(path).value(), "second");
  // Only the file itself is left: no temp files beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST(BridgeDiscoveryFileTest, ReplacesALinkInsteadOfWritingThroughIt) {
  TempFolder dir;
  const fs::path victim = dir.path() / "victim";
  { std::ofstream(victim) << "keep"; }
  const fs::path path = dir.path() / "bridge.json";
  fs::create_symlink(victim, path);
  ASSERT_TRUE(write_bridge_discovery(path, "new").ok());
  EXPECT_FALSE(fs::is_symlink(path));
  std::ifstream in(victim);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "keep");
}

TEST(BridgeDiscoveryFileTest, SharedFolderMustBeOursAndPrivate) {
  TempFolder dir;
  const fs::path real = dir.path() / "real";
  fs::create_directory(real);
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directory(elsewhere);
  const fs::path link = dir.path() / "link";
  fs::create_symlink(elsewhere, link);
  const fs::path open_folder = dir.path() / "open";
  fs::create_directory(open_folder);
  ::chmod(open_folder.c_str(), 0777);
  struct Case {
    fs::path folder;
    std::string why;  // empty: accepted
  };
  const Case cases[] = {
      {real, ""},
      {dir.path() / "fresh", ""},
      {link, "it is a symbolic link"},
      {open_folder, "others may write to it"},
  };
  for (const Case& c : cases) {
    Status st = write_bridge_discovery(c.folder / "bridge.json", "x", {.shared_folder = true});
    if (c.why.empty()) {
      EXPECT_TRUE(st.ok()) << c.folder << ": " << st.error().joined();
    } else {
      ASSERT_FALSE(st.ok()) << c.folder;
      EXPECT_EQ(st.error().message(), "refusing bridge folder " + c.folder.string() + ": " + c.why);
      EXPECT_FALSE(fs::exists(c.folder / "bridge.json"));
    }
  }
}

TEST(BridgeDiscoveryFileTest, RemovesOnlyItsOwnFile) {
  TempFolder dir;
  const fs::path path = dir.path() / "bridge.json";
  ASSERT_TRUE(write_bridge_discovery(path, discovery_text("127.0.0.1:1", "LATER")).ok());
  remove_bridge_discovery_if_ours(path, "EARLIER");
  EXPECT_TRUE(fs::exists(path));
  remove_bridge_discovery_if_ours(path, "LATER");
  EXPECT_FALSE(fs::exists(path));
  remove_bridge_discovery_if_ours(path, "LATER");  // already gone: no failure
}

TEST(BridgeDiscoveryFileTest, ReadersNeverSeeAHalfWrittenFile) {
  TempFolder dir;
  const fs::path path = dir.path() / "bridge.json";
  const std::string a = discovery_text("127.0.0.1:1", std::string(20000, 'A'));
  const std::string b = discovery_text("127.0.0.1:2", std::string(30000, 'B'));
  ASSERT_TRUE(write_bridge_discovery(path, a).ok());
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(write_bridge_discovery(path, i % 2 ? a : b).ok());
    done = true;
  });
  int reads = 0;
  while (!done || reads < 10) {
    Result<std::string> text = read_bridge_discovery_text(path);
    ASSERT_TRUE(text.ok()) << text.error().joined();
    ASSERT_TRUE(*text == a || *text == b) << "torn read of " << text->size() << " bytes";
    ++reads;
  }
  writer.join();
}

// ---- The path rules ----

TEST(BridgeDiscoveryPathTest, Rules) {
  struct Case {
    const char* name;
    BridgePathInputs in;
    std::string expected;
    bool temp_fallback;
  };
  const Case cases[] = {
      {"variable verbatim", {.bridge_file = " /x/my file ", .xdg_runtime_dir = "/run/u", .home = "/h"},
       " /x/my file ", false},
      {"blank variable ignored", {.bridge_file = " \t\u3000", .xdg_runtime_dir = "/run/u", .home = "/h"},
       "/run/u/brivantale/bridge.json", false},
      {"invalid UTF-8 ignored", {.bridge_file = "\xff", .xdg_runtime_dir = "/run/u", .home = "/h"},
       "/run/u/brivantale/bridge.json", false},
      {"relative runtime folder ignored", {.xdg_runtime_dir = "run", .xdg_data_home = "/d", .home = "/h"},
       "/d/brivantale/bridge.json", false},
      {"systemd folder when the variable is unset", {.home = "/h", .run_user_dir = "/run/user/7"},
       "/run/user/7/brivantale/bridge.json", false},
      {"data folder", {.home = "/h"}, "/h/.local/share/brivantale/bridge.json", false},
      {"relative data home ignored", {.xdg_data_home = "d", .home = "/h"},
       "/h/.local/share/brivantale/bridge.json", false},
      {"no home: temp folder", {.xdg_runtime_dir = "/run/u", .tmpdir = "/t"}, "/t/brivantale/bridge.json", true},
      {"no home, no TMPDIR", {}, "/tmp/brivantale/bridge.json", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bridge_discovery_path_for(c.in).string(), c.expected) << c.name;
    EXPECT_EQ(bridge_path_is_temp_fallback(c.in), c.temp_fallback) << c.name;
  }
}

}  // namespace
}  // namespace brv
