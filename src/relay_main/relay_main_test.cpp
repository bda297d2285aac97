// The brivantale-relay executable: its help text, a run on loopback that a relay client uses and
// SIGTERM ends cleanly, and a run that keeps serving through descriptor exhaustion.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "p2p/relay/relay_test_support.h"

namespace brv {
namespace {

// The executable as a child process, its standard output and error read through pipes. Every wait
// is bounded, so a hung relay fails the test in seconds; a child still running at the end is killed.
class RelayProcess {
 public:
  // `max_files`: the child's descriptor limit (soft and hard), or 0 to inherit the test's.
  explicit RelayProcess(std::vector<std::string> args, rlim_t max_files = 0) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    args.insert(args.begin(), BRV_RELAY_EXE);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      // Only async-signal-safe calls until exec.
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      if (max_files != 0) {
        rlimit lim{max_files, max_files};
        ::setrlimit(RLIMIT_NOFILE, &lim);
      }
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    fds_[0] = out[0];
    fds_[1] = err[0];
  }
  ~RelayProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool started() const { return pid_ > 0; }

  // Reads standard output (0) or error (1) until it holds `text` or ends; the text read so far.
  const std::string& read_until(int which, std::string_view text, std::chrono::seconds guard = std::chrono::seconds(10)) {
    std::string& got = text_[which];
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (got.find(text) == std::string::npos && fds_[which] >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fds_[which], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buf[4096];
      ssize_t n = ::read(fds_[which], buf, sizeof buf);
      if (n <= 0) {
        ::close(fds_[which]);
        fds_[which] = -1;
        break;
      }
      got.append(buf, static_cast<size_t>(n));
    }
    return got;
  }
  // The port from the line "listening on ... port N (...)", or 0.
  unsigned port() {
    const std::string& out = read_until(0, ")\n");
    unsigned port = 0;
    size_t at = out.find(" port ");
    if (at != std::string::npos) std::sscanf(out.c_str() + at, " port %u", &port);
    return port;
  }
  // Sends `sig` (none: just waits) and waits for the exit; the status as waitpid reports it, or none
  // when the child is still running after the guard.
  std::optional<int> finish(int sig = 0, std::chrono::seconds guard = std::chrono::seconds(10)) {
    if (pid_ <= 0) return std::nullopt;
    if (sig != 0 && !status_) ::kill(pid_, sig);
    const auto deadline = std::chrono::steady_clock::now() + guard;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      if (::waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = st;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int fds_[2] = {-1, -1};
  std::string text_[2];
  std::optional<int> status_;
};

bool exited_cleanly(std::optional<int> status) { return status && WIFEXITED(*status) && WEXITSTATUS(*status) == 0; }

TEST(RelayMain, HelpSaysHowToRunIt) {
  RelayProcess relay({"--help"});
  ASSERT_TRUE(relay.started());
  const std::string& text = relay.read_until(0, "--relay https://HOST");
  EXPECT_TRUE(exited_cleanly(relay.finish()));
  EXPECT_NE(text.find("brivantale-relay --cert FILE --key FILE"), std::string::npos) << text;
  EXPECT_NE(text.find("--relay https://HOST"), std::string::npos);
}

TEST(RelayMain, ServesOnLoopbackUntilTerminated) {
  RelayProcess relay({"--listen", "127.0.0.1", "--port", "0"});
  ASSERT_TRUE(relay.started());
  unsigned port = relay.port();
  ASSERT_NE(port, 0u) << relay.read_until(0, "");
  {
    Runtime rt({.workers = 2, .blocking_threads = 1});
    ManualClock clock;
    std::string url = "http://127.0.0.1:" + std::to_string(port);
    relay::testing::RecordingClient a(rt, url, clock), b(rt, url, clock);
    ASSERT_TRUE(a.wait_online()) << a.last_error();
    ASSERT_TRUE(b.wait_online()) << b.last_error();
    ASSERT_TRUE(a.send(b.id(), "via the executable"));
    EXPECT_EQ(b.next_packet().second, "via the executable");
  }
  EXPECT_TRUE(exited_cleanly(relay.finish(SIGTERM)));
}

TEST(RelayMain, KeepsServingWhenOutOfDescriptors) {
  // 40 descriptors cannot hold the relay's own plus 60 idle handshakes from as many addresses (each
  // within its address's limits and all within the shared one), so accepting fails with "too many
  // open files".
  RelayProcess relay({"--listen", "127.0.0.1", "--port", "0"}, 40);
  ASSERT_TRUE(relay.started());
  unsigned port = relay.port();
  ASSERT_NE(port, 0u) << relay.read_until(1, "");
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  Runtime rt({.workers = 2, .blocking_threads = 1});
  ManualClock clock;
  {
    // A relay that has served a client (the sanitizers check each type's first use by opening a
    // pipe, which fails once descriptors run out).
    relay::testing::RecordingClient warm_up(rt, url, clock);
    ASSERT_TRUE(warm_up.wait_online()) << warm_up.last_error();
  }
  asio::io_context io;
  std::vector<asio::ip::tcp::socket> flood;
  for (int i = 0; i < 60; ++i) {
    asio::ip::tcp::socket sock(io);
    sock.open(asio::ip::tcp::v4());
    sock.bind({asio::ip::make_address("127.0.0." + std::to_string(2 + i)), 0});
    sock.connect({asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)});
    flood.push_back(std::move(sock));
  }
  const std::string& err = relay.read_until(1, "accepting connections failed");
  ASSERT_NE(err.find("accepting connections failed"), std::string::npos) << err;
  {
    relay::testing::RecordingClient a(rt, url, clock);
    // It waits in the backlog until the flood goes away and frees descriptors.
    flood.clear();
    EXPECT_TRUE(a.wait_online()) << a.last_error() << relay.read_until(1, "\n\n", std::chrono::seconds(1));
  }
  EXPECT_TRUE(exited_cleanly(relay.finish(SIGTERM))) << relay.read_until(1, "\n\n", std::chrono::seconds(1));
}

}  // namespace
}  // namespace brv
