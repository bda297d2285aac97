// Prints name=value lines:
//   handshake_median_ms      dial to confirmed handshake on 127.0.0.1, median of 50
//   one_stream_mb_per_s      one unidirectional stream of 256 MiB
//   streams_per_s_20kib      100,000 unidirectional streams of 20 KiB in one connection
//   rss_mib_after_{10k,50k,100k}_streams   resident memory along that run (flat = no growth)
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
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

#include "p2p/endpoint.h"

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

template <class T>
asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
  co_return co_await std::move(a);
}

struct Bench {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> threads;

  explicit Bench(int workers) {
    for (int i = 0; i < workers; ++i) threads.emplace_back([this] { io.run(); });
  }
  ~Bench() {
    work.reset();
    for (auto& t : threads) t.join();
  }
  template <class T>
  std::future<std::optional<T>> spawn(asio::awaitable<T> a) {
    return asio::co_spawn(io, wrap(std::move(a)), asio::use_future);
  }
  Endpoint bind(std::vector<std::string> alpns) {
    EndpointConfig cfg;
    cfg.alpns = std::move(alpns);
    cfg.relay_mode = RelayMode::kDisabled;
    cfg.bind_address = "127.0.0.1";
    return Endpoint::bind(io.get_executor(), std::move(cfg)).value();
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

std::pair<Connection, Connection> connect(Bench& b, Endpoint& host, Endpoint& viewer) {
  auto accepted = b.spawn(accept_one(host));
  auto dialled = b.spawn(viewer.connect(host.addr(), kAlpn));
  Result<Connection> v = std::move(*dialled.get());
  Result<Connection> h = std::move(*accepted.get());
  return {std::move(h).value(), std::move(v).value()};
}

double handshake_median_ms(Bench& b) {
  Endpoint host = b.bind({kAlpn});
  Endpoint viewer = b.bind({});
  std::vector<double> ms;
  for (int i = 0; i < 51; ++i) {
    auto accepted = b.spawn(accept_one(host));
    auto t0 = Clock::now();
    Result<Connection> v = std::move(*b.spawn(viewer.connect(host.addr(), kAlpn)).get());
    auto t1 = Clock::now();
    Result<Connection> h = std::move(*accepted.get());
    if (!v.ok() || !h.ok()) return -1;
    if (i > 0) ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());  // first is warm-up
    v->close(0, "done");
  }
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

}  // namespace

int main(int argc, char** argv) {
  // An optional argument runs one part: handshake, throughput or streams.
  std::string only = argc > 1 ? argv[1] : "";
  auto want = [&](const char* part) { return only.empty() || only == part; };
  // Runtime worker threads; BRV_BENCH_WORKERS overrides the default of 4.
  const char* env = std::getenv("BRV_BENCH_WORKERS");
  int workers = env ? std::max(1, std::atoi(env)) : 4;
  Bench b(workers);
  fmt::print("workers={}\n", workers);
  if (want("handshake")) {
    fmt::print("handshake_median_ms={:.3f}\n", handshake_median_ms(b));
    std::fflush(stdout);
  }

  if (want("throughput")) {
    Endpoint host = b.bind({kAlpn});
    Endpoint viewer = b.bind({});
    auto [h, v] = connect(b, host, viewer);
    constexpr size_t kTotal = 256u << 20;
    auto t0 = Clock::now();
    auto sent = b.spawn(send_one(h, kTotal));
    Result<size_t> got = std::move(*b.spawn(receive_one(v)).get());
    auto secs = std::chrono::duration<double>(Clock::now() - t0).count();
    Status st = std::move(*sent.get());
    if (!got.ok() || !st.ok() || *got != kTotal) {
      fmt::print(stderr, "throughput run failed\n");
      return 1;
    }
    fmt::print("one_stream_mb_per_s={:.1f}\n", static_cast<double>(kTotal) / 1e6 / secs);
    std::fflush(stdout);
  }

  if (want("streams")) {
    Endpoint host = b.bind({kAlpn});
    Endpoint viewer = b.bind({});
    auto [h, v] = connect(b, host, viewer);
    constexpr size_t kCount = 100'000;
    constexpr size_t kSize = 20 * 1024;
    double rss_start = rss_mib();
    auto t0 = Clock::now();
    auto sent = b.spawn(send_streams(h, kCount, kSize));
    auto got = std::move(*b.spawn(receive_streams(v, kCount, kSize)).get());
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
    fmt::print("live_streams_after_run={}\n", v.stream_count() + h.stream_count());
  }
  return 0;
}
