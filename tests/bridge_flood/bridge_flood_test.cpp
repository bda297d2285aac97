// The headless viewer's local bridge under floods of local clients, the way a hostile local user would
// send them: many idle connections under a low descriptor limit, and many long lines without a valid
// token. The built program runs as child processes: a synthetic headless host and a headless viewer of
// it per test, the viewer with a discovery file of its own.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai_bridge/ai_tool_response.h"
#include "invite/invite_rewrite.h"
#include "net/client_flood.h"
#include "net/loopback_sockets.h"
#include "test_process.h"
#include "wait/eventually.h"

namespace brv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::eventually;
using testing::ProcessResult;
using testing::RawClient;
using testing::SpawnOptions;
using testing::TestProcess;

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBanner = "headless viewer active";

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A memory figure of process `pid` in KiB from its status ("VmRSS:" resident now, "VmHWM:" the most
// it was ever resident), or -1 when it cannot be read.
long status_kib(pid_t pid, std::string_view field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field)) return std::stol(line.substr(field.size()));
  }
  return -1;
}

long rss_kib(pid_t pid) { return status_kib(pid, "VmRSS:"); }

// A local connection that is opened and never written to. Non-blocking, so a viewer whose queue is
// full cannot stall the test.
class IdleConnection {
 public:
  explicit IdleConnection(uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  IdleConnection(const IdleConnection&) = delete;
  IdleConnection& operator=(const IdleConnection&) = delete;
  bool opened() const { return fd_ >= 0; }

 private:
  int fd_;
};

class BridgeFlood : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The test holds far more connections than the viewer may have descriptors.
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }

  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "brv-flood-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }

  void TearDown() override {
    viewer_.reset();
    host_.reset();
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path bridge_file() const { return dir_ / "bridge.json"; }

  // Starts a synthetic headless host and a headless viewer of it, the viewer through the shell so
  // that a descriptor limit (`max_files`, 0 for none) holds from its first instruction; returns once
  // the viewer is connected.
  void start(int max_files = 0) {
    SpawnOptions host_options;
    host_options.argv = {BRV_BRIVANTALE_EXE, "--lan-only", "host", "--synthetic", "--auto-accept",
                         "--permission", "control"};
    host_options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", (dir_ / "host-unused.json").string());
    auto host = TestProcess::Spawn(std::move(host_options));
    ASSERT_TRUE(host.ok()) << host.error().joined();
    host_ = std::move(host).value();
    ASSERT_TRUE(host_->wait_for_stdout("Press Ctrl+C to stop sharing.", 20s)) << host_->stderr_text();
    const std::string out = host_->stdout_text();
    const size_t at = out.find("CODE: ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string invite = testing::invite_on_loopback(out.substr(at + 6, out.find('\n', at) - at - 6));

    SpawnOptions options;
    const std::string limit = max_files > 0 ? "ulimit -n " + std::to_string(max_files) + " && " : "";
    options.argv = {"/bin/sh", "-c", limit + "exec \"$0\" \"$@\"", BRV_BRIVANTALE_EXE, "--lan-only", "join",
                    invite, "--headless", "--ai-mode", "auto"};
    options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file().string());
    // Under AddressSanitizer freed memory is held back in a quarantine of up to 256 MiB, which the
    // viewer's decoded frames fill whatever the bridge does; without it resident memory is what the
    // program holds. (Ignored by other builds.)
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.env.emplace_back("ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") +
                                                 ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0");
    auto spawned = TestProcess::Spawn(std::move(options));
    ASSERT_TRUE(spawned.ok()) << spawned.error().joined();
    viewer_ = std::move(spawned).value();
    ASSERT_TRUE(viewer_->wait_for_stderr(kBanner, 20s)) << viewer_->stderr_text();
    // Connected, and past the first frames, whose decoding sets up most of what the viewer holds.
    ASSERT_TRUE(eventually([&] {
      ProcessResult r = ai_status(10s);
      nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
      return !j.is_discarded() && j["data"]["connected"] == true && j["data"]["frames_received"] >= 30;
    })) << viewer_->stderr_text();
    Result<BridgeDiscovery> d = bridge_discovery_from_json(read_file(bridge_file()));
    ASSERT_TRUE(d.ok()) << d.error().joined();
    port_ = static_cast<uint16_t>(std::stoi(d->addr.substr(d->addr.rfind(':') + 1)));
  }

  // `brivantale ai status` against this test's viewer; exit code -1 when it outlived `deadline`.
  ProcessResult ai_status(std::chrono::milliseconds deadline) {
    SpawnOptions options;
    options.argv = {BRV_BRIVANTALE_EXE, "ai", "status"};
    options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file().string());
    Result<ProcessResult> r = testing::run_process(std::move(options), {}, deadline);
    if (!r.ok()) {
      ADD_FAILURE() << r.error().joined();
      return {};
    }
    return std::move(r).value();
  }

  fs::path dir_;
  std::unique_ptr<TestProcess> host_;
  std::unique_ptr<TestProcess> viewer_;
  uint16_t port_ = 0;
};

// A viewer limited to 256 descriptors, with four times as many idle connections held open beside
// it, still answers `ai status`: its bridge neither stops accepting nor lets idle connections hold
// every place.
TEST_F(BridgeFlood, IdleConnectionsBeyondTheDescriptorLimit) {
  constexpr int kViewerFiles = 256;
  constexpr int kIdle = 4 * kViewerFiles;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < static_cast<rlim_t>(kIdle + 200)) {
    GTEST_SKIP() << "the test needs " << kIdle + 200 << " descriptors";
  }
  ASSERT_NO_FATAL_FAILURE(start(kViewerFiles));

  std::vector<std::unique_ptr<IdleConnection>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<IdleConnection>(port_));
    ASSERT_TRUE(idle.back()->opened());
  }
  // Bounded, so a hung bridge fails here instead of waiting forever; the reply waits behind the idle
  // connections queued before it, each accepted and closed in turn, which on a loaded machine with
  // sanitizers has taken more than five seconds.
  const auto start = Clock::now();
  ProcessResult status = ai_status(30s);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  EXPECT_NE(status.out.find("\"ok\": true"), std::string::npos) << status.out;
  std::cout << "ai status beside " << kIdle << " idle connections: " << took.count() << " ms\n";

  // And again once the test's connections are gone.
  idle.clear();
  ProcessResult after = ai_status(30s);
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

// 50 clients each sending a 16 MiB line with a wrong token: the viewer's resident memory stays within
// a few tens of MiB of where it started while they send, and comes back once they are done. Every
// client is refused as unauthorized before its line is read further. Then each form of the envelope
// alone, object and array, is refused for its token without being read whole: the most the viewer was
// ever resident grows by no more than a few buffers.
TEST_F(BridgeFlood, LongLinesWithoutAValidTokenShareOneBudget) {
  constexpr int kClients = 50;
  constexpr size_t kLine = 16 * 1024 * 1024;
  constexpr long kAllowedGrowthKib = 48 * 1024;
  constexpr long kAllowedAfterKib = 16 * 1024;
  const std::string unauthorized = "{\"ok\":false,\"message\":\"Unauthorized local bridge token\"}\n";
  ASSERT_NO_FATAL_FAILURE(start());
  const pid_t pid = viewer_->pid();
  const long before = rss_kib(pid);
  ASSERT_GT(before, 0);

  // Millions of tiny array elements: read whole, each would become a value of its own, many times the
  // line's size.
  auto line_of_zeros = [&](std::string head, std::string_view tail) {
    while (head.size() + 2 + tail.size() < kLine) head += "0,";
    head += tail;
    head.resize(kLine - 1, ' ');
    head.push_back('\n');
    return head;
  };
  const std::string line =
      line_of_zeros("{\"token\":\"" + std::string(52, 'A') + "\",\"request\":{\"pad\":[", "0],\"tool\":\"status\"}}");
  std::atomic<int> done{0};
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      RawClient c(port_);
      c.send(line);  // a refused line may be cut short
      replies[i] = c.read_to_end();
      done.fetch_add(1);
    });
  }
  long peak = before;
  while (done.load() < kClients) {
    peak = std::max(peak, rss_kib(pid));
    std::this_thread::sleep_for(2ms);  // a sampling interval, not a wait for anything
  }
  for (std::thread& t : clients) t.join();
  for (const std::string& r : replies) EXPECT_EQ(r, unauthorized) << r.substr(0, 200);
  long after = rss_kib(pid);
  EXPECT_TRUE(eventually([&] { return (after = rss_kib(pid)) - before < kAllowedAfterKib; }, 10s))
      << "RSS before " << before << " KiB, after " << after << " KiB";
  EXPECT_LT(peak - before, kAllowedGrowthKib) << "RSS before " << before << " KiB, peak " << peak << " KiB";
  std::cout << "viewer RSS " << before << " KiB before, at most " << peak << " KiB while " << kClients
            << " clients sent, " << after << " KiB after\n";

  const std::string array_line = line_of_zeros("[[", "0]]");
  for (const std::string* alone : {&line, &array_line}) {
    const long high_before = status_kib(pid, "VmHWM:");
    RawClient c(port_);
    c.send(*alone);
    EXPECT_EQ(c.read_to_end(), unauthorized) << alone->substr(0, 20);
    const long high_after = status_kib(pid, "VmHWM:");
    EXPECT_LT(high_after - std::max(high_before, after), kAllowedGrowthKib)
        << alone->substr(0, 20) << ": peak RSS " << high_before << " KiB before, " << high_after << " KiB after";
  }
}

// 12 clients with the right token, each sending a 16 MiB line without its line feed and staying open:
// they used to take the viewer up by their whole size (64 such lines: 94 MB to 1.1 GB). Now all lines
// in flight share one total of four such lines: the viewer's resident memory grows by no more than
// that and a few buffers, the clients past it are refused with a reply that names it, and an
// `ai status` meanwhile is answered.
TEST_F(BridgeFlood, TokenHoldersShareOneTotalForLinesInFlight) {
  constexpr int kClients = 12;
  constexpr size_t kLine = 16 * 1024 * 1024;
  constexpr long kAllowedGrowthKib = (64 + 40) * 1024;
  const std::string busy =
      "{\"ok\":false,\"message\":\"Local AI bridge busy: the request lines in flight hold all of its 67108864 bytes "
      "for lines; try again shortly\"}\n";
  ASSERT_NO_FATAL_FAILURE(start());
  Result<BridgeDiscovery> d = bridge_discovery_from_json(read_file(bridge_file()));
  ASSERT_TRUE(d.ok()) << d.error().joined();
  const pid_t pid = viewer_->pid();
  const long before = rss_kib(pid);
  ASSERT_GT(before, 0);

  std::string line = "{\"token\":\"" + d->token + "\",\"request\":{\"tool\":\"status\",\"pad\":\"";
  line.resize(kLine - 1, 'x');  // no line feed: the line stays in flight
  std::atomic<int> sent{0};
  std::promise<void> all_sent;
  std::shared_future<void> go = all_sent.get_future().share();
  std::vector<std::string> replies(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      RawClient c(port_);
      c.send(line);  // a refused line may be cut short
      sent.fetch_add(1);
      // Each stays open until all have sent, then ends its line and reads the reply.
      go.wait_for(60s);
      c.finish_sending();
      replies[i] = c.read_to_end();
    });
  }
  long peak = before;
  while (sent.load() < kClients) {
    peak = std::max(peak, rss_kib(pid));
    std::this_thread::sleep_for(2ms);  // a sampling interval, not a wait for anything
  }
  peak = std::max(peak, rss_kib(pid));
  ProcessResult status = ai_status(30s);
  EXPECT_EQ(status.exit_code, 0) << status.err;
  all_sent.set_value();
  for (std::thread& t : clients) t.join();
  const int refused = static_cast<int>(std::count(replies.begin(), replies.end(), busy));
  EXPECT_GE(refused, kClients - 4);
  EXPECT_LT(peak - before, kAllowedGrowthKib) << "RSS before " << before << " KiB, peak " << peak << " KiB";
  std::cout << "viewer RSS " << before << " KiB before, at most " << peak << " KiB while " << kClients
            << " token holders sent 16 MiB lines; " << refused << " refused at the total\n";
}

// Clients that each send a wrong token, read the refusal and stay open (the newest thousand of them),
// one after another as fast as the viewer answers, beside a viewer limited to 256 descriptors: its
// open descriptors stay within the bridge's cap and the few being closed, and every `ai status` made
// meanwhile is answered.
TEST_F(BridgeFlood, WrongTokenClientsNeitherPassTheCapNorPushOutTheAgent) {
  constexpr int kViewerFiles = 256;
  constexpr size_t kCap = kViewerFiles / 4;
  constexpr size_t kClosingAtOnce = 16;
  constexpr size_t kHeld = 1000;
  rlimit own{};
  ::getrlimit(RLIMIT_NOFILE, &own);
  if (own.rlim_cur < static_cast<rlim_t>(kHeld + 200)) {
    GTEST_SKIP() << "the test needs " << kHeld + 200 << " descriptors";
  }
  ASSERT_NO_FATAL_FAILURE(start(kViewerFiles));
  const fs::path fds = "/proc/" + std::to_string(viewer_->pid()) + "/fd";
  auto open_descriptors = [&] {
    std::error_code ec;
    size_t n = 0;
    for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  const size_t before = open_descriptors();

  const std::string wrong =
      "{\"token\":\"" + std::string(52, 'A') + "\",\"request\":{\"tool\":\"status\"}}\n";
  std::atomic<size_t> most{0};
  size_t made = 0;  // on the flood's thread
  testing::ClientFlood flood({.port = port_, .line = wrong, .held = kHeld, .after_each = [&] {
                                if (made++ % 16 == 0) most = std::max(most.load(), open_descriptors());
                              }});
  ASSERT_TRUE(eventually([&] { return flood.made() > 2 * kCap; }));
  int answered = 0;
  constexpr int kCalls = 10;
  for (int i = 0; i < kCalls; ++i) {
    ProcessResult status = ai_status(5s);
    answered += status.exit_code == 0 && status.out.find("\"ok\": true") != std::string::npos;
    EXPECT_EQ(status.exit_code, 0) << status.err;
  }
  flood.stop();
  EXPECT_EQ(answered, kCalls);
  EXPECT_LE(most.load(), before + kCap + kClosingAtOnce + 4) << before << " descriptors before the flood";
  std::cout << answered << " of " << kCalls << " `ai status` answered beside " << flood.made()
            << " wrong-token connections; viewer descriptors " << before << " before, at most " << most.load()
            << "\n";
}

}  // namespace
}  // namespace brv
