// Memory of a TLS relay (the brivantale-relay executable) while connections from many loopback
// addresses churn through its handshake slots, as an attacker holding them would: every connection
// runs its TLS handshake as far as the relay lets it, waits until the relay closes it to make room for
// newer ones and opens again at once. Meanwhile logins come in one after another. With --plain the
// relay serves plain HTTP and the churn holds plain connections (the anchor without TLS's cost); with
// --silent the churn's connections send nothing at all, which costs the relay least per connection
// and so turns its handshake table over fastest.
// Prints name=value lines (the mode first: relay_churn_tls=1 or 0):
//   relay_idle_rss_mb          the relay's resident memory after start, before any connection
//   relay_churn_peak_rss_mb    the highest resident memory seen (sampled every 20 ms) during the churn
//   relay_after_churn_rss_mb   resident memory once the churn has stopped and its connections closed
//   relay_churn_connections_per_s  connections the churn opened, per second (each one the relay
//                              accepts closes an older handshake to make room)
//   relay_churn_handshakes_per_s  of those, the ones whose TLS handshake completed before that
//   relay_churn_logins_ok      logins in at their first attempt, of those tried ("9/10")
//   relay_churn_login_median_ms   from a login's start until it is online
// Arguments: [--plain] [--silent] [seconds of churn, default 15] [addresses, default 1000] [connections per address,
// default 2] [relay executable, default the one built beside this].
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "bench_timing.h"
#include "p2p/relay/relay_test_support.h"
#include "p2p/relay/stream_channel.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "test_process.h"

namespace {

using namespace brv;
using namespace std::chrono_literals;

// Resident memory of `pid` in MB from /proc, or -1.
double rss_mb(pid_t pid) {
  std::ifstream in(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return -1;
}

struct ChurnCounts {
  std::atomic<uint64_t> connections{0};  // accepted by the relay's port
  std::atomic<uint64_t> handshakes{0};   // TLS handshakes completed before the relay closed them
};

// One connection slot of the churn: connects from its address, completes the TLS handshake (none
// without a trust file: plain), holds the connection until the relay closes it, and starts again,
// until stopped. Runs on its own strand.
class ChurnSlot : public std::enable_shared_from_this<ChurnSlot> {
 public:
  ChurnSlot(asio::any_io_executor ex, asio::ip::address from, asio::ip::tcp::endpoint relay, std::string trust,
            bool silent, ChurnCounts& counts)
      : strand_(asio::make_strand(ex)),
        from_(from),
        relay_(relay),
        trust_(std::move(trust)),
        silent_(silent),
        counts_(counts) {}

  void start() { asio::co_spawn(strand_, run(shared_from_this()), asio::detached); }
  void stop() {
    asio::post(strand_, [self = shared_from_this()] {
      self->stopped_ = true;
      if (self->ch_) self->ch_->close();
    });
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<ChurnSlot> self) {
    constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
    std::array<uint8_t, 256> buf;
    while (!self->stopped_) {
      asio::ip::tcp::socket sock(self->strand_);
      std::error_code ec;
      sock.open(asio::ip::tcp::v4(), ec);
      if (!ec) sock.bind({self->from_, 0}, ec);
      if (ec) break;
      auto [connect_ec] = co_await sock.async_connect(self->relay_, kTuple);
      if (connect_ec || self->stopped_) continue;
      self->counts_.connections.fetch_add(1, std::memory_order_relaxed);
      if (self->trust_.empty() || self->silent_) {
        self->ch_ = relay::make_plain_channel(std::move(sock));
      } else {
        auto ch = relay::make_tls_client_channel(std::move(sock), "localhost", self->trust_);
        if (!ch.ok()) break;
        self->ch_ = std::move(ch).value();
      }
      if ((co_await self->ch_->handshake()).ok()) {
        if (!self->trust_.empty() && !self->silent_) self->counts_.handshakes.fetch_add(1, std::memory_order_relaxed);
        while (!self->stopped_) {
          auto got = co_await self->ch_->read_some(buf);
          if (!got.ok() || got.value() == 0) break;
        }
      }
      self->ch_->close();
      self->ch_.reset();
    }
  }

  asio::strand<asio::any_io_executor> strand_;
  const asio::ip::address from_;
  const asio::ip::tcp::endpoint relay_;
  const std::string trust_;
  const bool silent_;  // sends nothing: no TLS handshake either
  ChurnCounts& counts_;
  std::unique_ptr<relay::StreamChannel> ch_;  // strand only
  bool stopped_ = false;                      // strand only
};

void raise_descriptor_limit() {
  rlimit lim{};
  if (::getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
    lim.rlim_cur = lim.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = true, silent = false;
  for (; argc > 1 && std::string_view(argv[1]).starts_with("--"); --argc, ++argv) {
    if (std::string_view(argv[1]) == "--plain") tls = false;
    if (std::string_view(argv[1]) == "--silent") silent = true;
  }
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const int addresses = argc > 2 ? std::clamp(std::atoi(argv[2]), 1, 60000) : 1000;
  const int per_address = argc > 3 ? std::max(1, std::atoi(argv[3])) : 2;
  const std::string relay_exe = argc > 4 ? argv[4] : BRV_RELAY_EXE;
  raise_descriptor_limit();
  ignore_sigpipe();  // the relay may close a connection while the churn writes its handshake

  relay::testing::TestCert cert;
  std::vector<std::string> relay_argv{relay_exe, "--listen", "127.0.0.1", "--port", "0"};
  if (tls) {
    for (const std::string& a : {std::string("--cert"), cert.cert.string(), std::string("--key"), cert.key.string()}) {
      relay_argv.push_back(a);
    }
  }
  auto relay = testing::TestProcess::Spawn({relay_argv, {{"BRIVANTALE_LOG", "error"}}});
  if (!relay.ok()) {
    fmt::print(stderr, "relay: {}\n", relay.error().joined());
    return 1;
  }
  std::optional<std::string> line = (*relay)->read_stdout_line(10s);
  unsigned port = 0;
  if (!line || std::sscanf(line->c_str(), "listening on 127.0.0.1 port %u", &port) != 1) {
    fmt::print(stderr, "relay did not start: {}\n", (*relay)->stderr_text());
    return 1;
  }
  const pid_t pid = (*relay)->pid();
  std::this_thread::sleep_for(200ms);  // settle before the idle figure
  const double idle = rss_mb(pid);

  Runtime churn_rt({.workers = 3, .blocking_threads = 1});
  ChurnCounts counts;
  std::vector<std::shared_ptr<ChurnSlot>> slots;
  const asio::ip::tcp::endpoint target(asio::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port));
  for (int a = 0; a < addresses; ++a) {
    // 127.0.0.2 onwards, skipping the login's 127.0.0.1.
    const uint32_t host = 0x7f000002u + static_cast<uint32_t>(a);
    for (int i = 0; i < per_address; ++i) {
      slots.push_back(std::make_shared<ChurnSlot>(churn_rt.executor(), asio::ip::address_v4(host), target,
                                                  tls ? cert.cert.string() : std::string(), silent, counts));
    }
  }
  const auto churn_start = bench::Clock::now();
  for (auto& s : slots) s->start();

  // Logins one after another through the churn, while the relay's memory is sampled.
  Runtime login_rt({.workers = 2, .blocking_threads = 1});
  const std::string url = fmt::format("{}://localhost:{}", tls ? "https" : "http", port);
  std::vector<double> login_ms;
  int tried = 0, first_try = 0;
  double peak = idle;
  std::atomic<bool> sampling{true};
  std::thread sampler([&] {
    while (sampling) {
      peak = std::max(peak, rss_mb(pid));
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(1s);  // the table is full and churning before the first login
  const auto churn_end = churn_start + std::chrono::seconds(seconds);
  while (bench::Clock::now() < churn_end) {
    const auto start = bench::Clock::now();
    relay::testing::RecordingClient login(login_rt, url, SteadyClock::instance(), nullptr,
                                          tls ? std::optional<std::string>(cert.cert.string()) : std::nullopt);
    ++tried;
    const bool online = login.wait_online(1);
    const std::string error = login.last_error();
    if (!error.empty()) fmt::print(stderr, "login {}: {}\n", tried, error);  // why its first try failed
    if (online && error.empty()) {
      ++first_try;
      login_ms.push_back(bench::ms_since(start));
    }
    std::this_thread::sleep_for(500ms);
  }
  const double churn_s = std::chrono::duration<double>(bench::Clock::now() - churn_start).count();
  const uint64_t connections = counts.connections.load(), handshakes = counts.handshakes.load();
  for (auto& s : slots) s->stop();
  slots.clear();
  std::this_thread::sleep_for(2s);  // the relay sees every churn connection close
  sampling = false;
  sampler.join();
  const double after = rss_mb(pid);

  fmt::print("relay_churn_tls={}\n", tls ? 1 : 0);
  fmt::print("relay_churn_silent={}\n", silent ? 1 : 0);
  fmt::print("relay_idle_rss_mb={:.1f}\n", idle);
  fmt::print("relay_churn_peak_rss_mb={:.1f}\n", peak);
  fmt::print("relay_after_churn_rss_mb={:.1f}\n", after);
  fmt::print("relay_churn_connections_per_s={:.0f}\n", static_cast<double>(connections) / churn_s);
  fmt::print("relay_churn_handshakes_per_s={:.0f}\n", static_cast<double>(handshakes) / churn_s);
  fmt::print("relay_churn_logins_ok={}/{}\n", first_try, tried);
  fmt::print("relay_churn_login_median_ms={:.1f}\n", bench::median(login_ms));
  (*relay)->send_signal(SIGTERM);
  (*relay)->wait(10s);
  return 0;
}
