// Loopback figures of the peer-to-peer layer between a host and a viewer that each have a runtime of the
// program's own size (one worker per logical CPU, as the executable runs it; BRV_BENCH_WORKERS overrides
// it): two runtimes in one process, as the two peers are two processes. Prints name=value lines:
//   workers                  worker threads of each peer's runtime
//   handshake_median_ms      dial to confirmed handshake on 127.0.0.1, median of 50, timed in the
//                            dialling task on the runtime
//   udp_gso_gro_mb_per_s     the first anchor, run just before the stream: 1 GiB of datagrams between
//                            two plain sockets on 127.0.0.1, sent and received with the offloads and the
//                            batch shape the QUIC path uses (see kQuicFlush), flow-controlled; bytes
//                            received over the time from the first send to the last arrival
//   udp_gso_gro_lost_bytes   what that anchor sent and never received (0 unless its receiver was overrun)
//   udp_gso, udp_gro         1 when the kernel granted that anchor the offload (else it ran without)
//   tcp_1mib_writes_mb_per_s the second anchor: 1 GiB over one TCP connection on 127.0.0.1 in 1 MiB
//                            writes, read into a 1 MiB buffer
//   one_stream_mb_per_s      one unidirectional stream of 256 MiB, host to viewer
//   one_stream_over_udp_gso_gro, one_stream_over_tcp   the stream's rate divided by each anchor's rate
//   one_stream_cpu_s         CPU time the process (both peers) used during that stream (user and system)
//   one_stream_context_switches   context switches of the process during it (mostly workers waking up)
//   streams_per_s_20kib      100,000 unidirectional streams of 20 KiB in one connection
//   rss_mib_after_{10k,50k,100k}_streams   resident memory along that run (flat = no growth)
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "loopback_anchors.h"
#include "p2p/endpoint.h"
#include "runtime/runtime.h"

namespace {

using namespace brv;
using namespace brv::p2p;
using Clock = std::chrono::steady_clock;
constexpr const char* kAlpn = "brivantale/1";

double rss_mib() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * 4096.0 / (1024.0 * 1024.0);
}

// CPU time and context switches of the whole process so far.
struct Usage {
  double cpu_s = 0;
  long switches = 0;
  static Usage now() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return {secs(u.ru_utime) + secs(u.ru_stime), u.ru_nvcsw + u.ru_nivcsw};
  }
};

template <class T>
asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

// One peer's runtime: the same scheduler settings the executable runs with.
struct Peer {
  Runtime rt;

  explicit Peer(unsigned workers) : rt(RuntimeOptions{.workers = workers, .blocking_threads = 1}) {}
  template <class T>
  std::future<std::optional<T>> spawn(asio::awaitable<T> a) {
    return asio::co_spawn(rt.executor(), wrap(std::move(a)), asio::use_future);
  }
  Endpoint bind(std::vector<std::string> alpns) {
    EndpointConfig cfg;
    cfg.alpns = std::move(alpns);
    cfg.relay_mode = RelayMode::kDisabled;
    cfg.bind_address = "127.0.0.1";
    return Endpoint::bind(rt.executor(), std::move(cfg)).value();
  }
};

asio::awaitable<Result<Connection>> accept_one(Endpoint host) {
  for (;;) {
    auto in = co_await host.accept();
    if (!in) co_return Error("endpoint closed");
    auto c = co_await in->connection();
    if (c.ok()) co_return c;
  }
}

// The host and the viewer of the bench, each on a runtime of its own.
struct Peers {
  Peer host;
  Peer viewer;
};

std::pair<Connection, Connection> connect(Peers& p, Endpoint& host, Endpoint& viewer) {
  auto accepted = p.host.spawn(accept_one(host));
  auto dialled = p.viewer.spawn(viewer.connect(host.addr(), kAlpn));
  Result<Connection> v = std::move(*dialled.get());
  Result<Connection> h = std::move(*accepted.get());
  return {std::move(h).value(), std::move(v).value()};
}

// The listener's side of `count` dials: accepts each and lets it go.
asio::awaitable<Status> accept_all(Endpoint host, int count) {
  for (int i = 0; i < count; ++i) BRV_CO_CHECK(co_await accept_one(host));
  co_return ok_status();
}

// Dials `count` connections one after another from a task on the runtime, as a viewer dials, and
// returns each dial's time from the call to the confirmed handshake. The clock runs inside the
// dialling task, so it holds no hand-over to or from a thread outside the runtime.
asio::awaitable<Result<std::vector<double>>> dial_times(Endpoint viewer, EndpointAddr host, int count) {
  std::vector<double> ms;
  for (int i = 0; i < count; ++i) {
    auto t0 = Clock::now();
    Result<Connection> v = co_await viewer.connect(host, kAlpn);
    auto t1 = Clock::now();
    if (!v.ok()) co_return std::move(v).error();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    v->close(0, "done");
  }
  co_return ms;
}

double handshake_median_ms(Peers& p) {
  Endpoint host = p.host.bind({kAlpn});
  Endpoint viewer = p.viewer.bind({});
  constexpr int kDials = 51;
  auto accepted = p.host.spawn(accept_all(host, kDials));
  Result<std::vector<double>> times = std::move(*p.viewer.spawn(dial_times(viewer, host.addr(), kDials)).get());
  Status st = std::move(*accepted.get());
  if (!times.ok() || !st.ok()) return -1;
  std::vector<double> ms(times->begin() + 1, times->end());  // the first is warm-up
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

asio::awaitable<Status> send_streams(Connection c, size_t count, size_t size) {
  std::vector<uint8_t> data(size, 0x5a);
  for (size_t i = 0; i < count; ++i) {
    auto s = co_await c.open_uni();
    if (!s.ok()) co_return std::move(s).error();
    BRV_CO_CHECK(co_await s->write_all(data));
  }
  co_return ok_status();
}

asio::awaitable<Result<std::vector<double>>> receive_streams(Connection c, size_t count, size_t size) {
  std::vector<double> rss;
  for (size_t i = 0; i < count; ++i) {
    auto s = co_await c.accept_uni();
    if (!s.ok()) co_return std::move(s).error();
    auto data = co_await s->read_to_end(kMaxStreamRead);
    if (!data.ok()) co_return std::move(data).error();
    if (data->size() != size) co_return Error("short stream");
    if (i + 1 == 10'000 || i + 1 == 50'000 || i + 1 == 100'000) rss.push_back(rss_mib());
  }
  co_return rss;
}

asio::awaitable<Status> send_one(Connection c, size_t total) {
  auto s = co_await c.open_uni();
  if (!s.ok()) co_return std::move(s).error();
  std::vector<uint8_t> chunk(256 * 1024, 0xa5);
  for (size_t sent = 0; sent < total; sent += chunk.size()) BRV_CO_CHECK(co_await s->write_all(chunk));
  s->finish();
  co_return ok_status();
}

asio::awaitable<Result<size_t>> receive_one(Connection c) {
  auto s = co_await c.accept_uni();
  if (!s.ok()) co_return std::move(s).error();
  std::vector<uint8_t> buf(256 * 1024);
  size_t total = 0;
  for (;;) {
    auto n = co_await s->read_some(buf);
    if (!n.ok()) co_return std::move(n).error();
    if (*n == 0) co_return total;
    total += *n;
  }
}

// How the QUIC path's one stream reaches the kernel on this loopback, as its sendmmsg calls show (ngtcp2
// 1.11): each flush is one GSO message of 45 packets of 1,444 bytes, the size path-MTU discovery reaches
// under ngtcp2's 1,452-byte ceiling; 45 is the burst a 64 KiB send quantum allows and also the most
// udp_send_batch puts in one 65,000-byte GSO message. The UDP anchor hands the same flushes to the same
// batching code. Check them again when the layer's packet size or burst changes.
constexpr bench::UdpSendShape kQuicFlush{.segment_bytes = 1444, .segments = 45};
// The TCP anchor's writes (and reads).
constexpr size_t kTcpWrite = 1 << 20;
// What each anchor moves: four times the stream's bytes, as the kernel alone moves them several times
// faster, so that its run lasts about as long as the stream's and a scheduling hiccup weighs as little.
constexpr size_t kAnchorTotal = 1u << 30;

}  // namespace

int main(int argc, char** argv) {
  // An optional argument runs one part: handshake, throughput or streams.
  std::string only = argc > 1 ? argv[1] : "";
  auto want = [&](const char* part) { return only.empty() || only == part; };
  // Runtime worker threads: one per logical CPU, as the program's runtime; BRV_BENCH_WORKERS overrides.
  const char* env = std::getenv("BRV_BENCH_WORKERS");
  const unsigned workers =
      env ? static_cast<unsigned>(std::max(1, std::atoi(env))) : std::max(1u, std::thread::hardware_concurrency());
  Peers p{Peer(workers), Peer(workers)};
  fmt::print("workers={}\n", workers);
  if (want("handshake")) {
    fmt::print("handshake_median_ms={:.3f}\n", handshake_median_ms(p));
    std::fflush(stdout);
  }

  if (want("throughput")) {
    constexpr size_t kTotal = 256u << 20;
    const bench::AnchorResult udp = bench::udp_offload_anchor(kAnchorTotal, kQuicFlush);
    fmt::print("udp_gso_gro_mb_per_s={:.1f}\n", udp.mb_per_s);
    fmt::print("udp_gso_gro_lost_bytes={}\n", udp.lost_bytes);
    fmt::print("udp_gso={:d}\nudp_gro={:d}\n", udp.gso, udp.gro);
    const bench::AnchorResult tcp = bench::tcp_anchor(kAnchorTotal, kTcpWrite);
    fmt::print("tcp_1mib_writes_mb_per_s={:.1f}\n", tcp.mb_per_s);
    std::fflush(stdout);
    Endpoint host = p.host.bind({kAlpn});
    Endpoint viewer = p.viewer.bind({});
    auto [h, v] = connect(p, host, viewer);
    const Usage u0 = Usage::now();
    auto t0 = Clock::now();
    auto sent = p.host.spawn(send_one(h, kTotal));
    Result<size_t> got = std::move(*p.viewer.spawn(receive_one(v)).get());
    auto secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const Usage u1 = Usage::now();
    Status st = std::move(*sent.get());
    if (!got.ok() || !st.ok() || *got != kTotal) {
      fmt::print(stderr, "throughput run failed\n");
      return 1;
    }
    const double quic = static_cast<double>(kTotal) / 1e6 / secs;
    fmt::print("one_stream_mb_per_s={:.1f}\n", quic);
    // A failed anchor (-1) gives no ratio: -1 rather than a negative quotient.
    auto over = [&](double anchor) { return anchor > 0 ? quic / anchor : -1.0; };
    fmt::print("one_stream_over_udp_gso_gro={:.3f}\n", over(udp.mb_per_s));
    fmt::print("one_stream_over_tcp={:.3f}\n", over(tcp.mb_per_s));
    fmt::print("one_stream_cpu_s={:.2f}\n", u1.cpu_s - u0.cpu_s);
    fmt::print("one_stream_context_switches={}\n", u1.switches - u0.switches);
    std::fflush(stdout);
  }

  if (want("streams")) {
    Endpoint host = p.host.bind({kAlpn});
    Endpoint viewer = p.viewer.bind({});
    auto [h, v] = connect(p, host, viewer);
    constexpr size_t kCount = 100'000;
    constexpr size_t kSize = 20 * 1024;
    double rss_start = rss_mib();
    auto t0 = Clock::now();
    auto sent = p.host.spawn(send_streams(h, kCount, kSize));
    auto got = std::move(*p.viewer.spawn(receive_streams(v, kCount, kSize)).get());
    auto secs = std::chrono::duration<double>(Clock::now() - t0).count();
    Status st = std::move(*sent.get());
    if (!got.ok() || !st.ok()) {
      fmt::print(stderr, "stream run failed: {}\n", got.ok() ? st.error().joined() : got.error().joined());
      return 1;
    }
    fmt::print("streams_per_s_20kib={:.0f}\n", kCount / secs);
    fmt::print("rss_mib_at_start={:.1f}\n", rss_start);
    fmt::print("rss_mib_after_10k_streams={:.1f}\n", (*got)[0]);
    fmt::print("rss_mib_after_50k_streams={:.1f}\n", (*got)[1]);
    fmt::print("rss_mib_after_100k_streams={:.1f}\n", (*got)[2]);
    // The host forgets its last stream when the viewer's final acknowledgement reaches it on the other
    // runtime: give that a moment (bounded) before counting what is left.
    const auto settle = Clock::now() + std::chrono::seconds(2);
    while (v.stream_count() + h.stream_count() > 0 && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    fmt::print("live_streams_after_run={}\n", v.stream_count() + h.stream_count());
  }
  return 0;
}
