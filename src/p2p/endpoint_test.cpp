// Loopback tests of endpoints, connections and streams. Every endpoint binds 127.0.0.1.
#include "p2p/endpoint.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/udp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/use_future.hpp>
#include <asio/executor_work_guard.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "p2p/p2p_test_runtime.h"
#include "p2p/path_messages.h"
#include "p2p/socket_addr_asio.h"
#include "runtime/clock.h"
#include "runtime/timeout.h"
#include "net/udp_proxy.h"
#include "wait/eventually.h"

namespace brv::p2p {
namespace {

constexpr const char* kAlpn = "brivantale/1";

asio::awaitable<void> finished_at_once() { co_return; }

class P2pTest : public P2pRuntimeTest {
 protected:
  Endpoint bind(std::vector<std::string> alpns) {
    EndpointConfig cfg;
    cfg.alpns = std::move(alpns);
    cfg.relay_mode = RelayMode::kDisabled;
    cfg.bind_address = "127.0.0.1";
    auto ep = Endpoint::bind(io_.get_executor(), std::move(cfg));
    EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error().joined());
    return std::move(ep).value();
  }

  // The host's address with its direct path replaced by the proxy in front of it.
  static EndpointAddr through(const testing::UdpProxy& proxy, EndpointAddr host) {
    host.direct = {SocketAddr::v4_addr({127, 0, 0, 1}, proxy.port())};
    return host;
  }

  // Host accepts one connection while the viewer dials it.
  std::pair<Result<Connection>, Result<Connection>> connect_pair(Endpoint& host, Endpoint& viewer,
                                                                 EndpointAddr to, std::string alpn) {
    // Like the host's accept loop: attempts whose handshake failed are skipped.
    auto accept = [](Endpoint h) -> asio::awaitable<Result<Connection>> {
      for (;;) {
        auto in = co_await h.accept();
        if (!in) co_return Error("endpoint closed");
        auto c = co_await in->connection();
        if (c.ok()) co_return c;
      }
    };
    auto fut = spawn(accept(host));
    Result<Connection> v = run(viewer.connect(std::move(to), std::move(alpn)));
    if (!v.ok()) {
      host.addr();
      return {Error("not accepted"), std::move(v)};
    }
    return {*fut.get(), std::move(v)};
  }
};

TEST_F(P2pTest, ConnectsAndCarriesDataBothWays) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  EXPECT_NE(host.id(), viewer.id());
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(v.ok()) << v.error().joined();
  ASSERT_TRUE(h.ok()) << h.error().joined();
  EXPECT_EQ(v->remote_id(), host.id());
  EXPECT_EQ(h->remote_id(), viewer.id());

  auto exchange = [](Connection hc, Connection vc) -> asio::awaitable<std::string> {
    auto bi = co_await vc.open_bi();
    if (!bi.ok()) co_return "open_bi: " + bi.error().joined();
    // The peer sees the new stream before anything is written on it.
    auto in = co_await hc.accept_bi();
    if (!in.ok()) co_return "accept_bi: " + in.error().joined();
    std::string hello = "hello host";
    auto w = co_await bi->send.write_all({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()});
    if (!w.ok()) co_return "write: " + w.error().joined();
    std::vector<uint8_t> buf(hello.size());
    size_t got = 0;
    while (got < buf.size()) {
      auto n = co_await in->recv.read_some(std::span(buf).subspan(got));
      if (!n.ok() || *n == 0) co_return "read";
      got += *n;
    }
    std::string reply = std::string(buf.begin(), buf.end()) + " / hello viewer";
    co_await in->send.write_all({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
    in->send.finish();
    bi->send.finish();
    auto all = co_await bi->recv.read_to_end(1024);
    if (!all.ok()) co_return "read_to_end: " + all.error().joined();
    co_return std::string(all->begin(), all->end());
  };
  EXPECT_EQ(run(exchange(*h, *v)), "hello host / hello viewer");
  auto p = v->paths();
  ASSERT_EQ(p.paths.size(), 1u);
  ASSERT_TRUE(p.selected.has_value());
  EXPECT_TRUE(std::holds_alternative<SocketAddr>(p.paths[0].remote));
  EXPECT_GT(p.paths[0].rtt.count(), 0);
}

TEST_F(P2pTest, ForgedPathPingsAddNoPaths) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  const size_t before = h->paths().paths.size();
  // Pings that name the viewer, from many addresses, untagged or with a made-up tag. Each one is
  // answered, so its pong shows the host has handled it.
  const asio::ip::udp::endpoint to = to_udp_endpoint(host.addr().direct.at(0));
  asio::io_context io;
  size_t answered = 0;
  for (int i = 0; i < 100; ++i) {
    asio::ip::udp::socket sock(io, {asio::ip::make_address(fmt::format("127.0.{}.1", 1 + i)), 0});
    PathPing ping{random_txid(), viewer.id(), {}};
    if (i % 2 == 1) ping.tag = PathTag{7, 7, 7};
    sock.send_to(asio::buffer(encode_path_message(ping)), to);
    std::array<uint8_t, 256> buf;
    sock.async_receive(asio::buffer(buf), [&](std::error_code ec, size_t) { answered += ec ? 0 : 1; });
    io.restart();
    io.run_for(std::chrono::seconds(5));
  }
  EXPECT_EQ(answered, 100u);
  EXPECT_EQ(h->paths().paths.size(), before);
  // The connection carries on as before.
  auto ping_pong = [](Connection hc, Connection vc) -> asio::awaitable<std::string> {
    auto bi = co_await vc.open_bi();
    if (!bi.ok()) co_return "open_bi";
    auto in = co_await hc.accept_bi();
    if (!in.ok()) co_return "accept_bi";
    const uint8_t byte = 42;
    co_await bi->send.write_all({&byte, 1});
    bi->send.finish();
    auto got = co_await in->recv.read_to_end(16);
    co_return got.ok() && got->size() == 1 ? "ok" : "read";
  };
  EXPECT_EQ(run(ping_pong(*h, *v)), "ok");
}

TEST_F(P2pTest, RefusesWrongIdWrongProtocolNoProtocolAndViewerEndpoints) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer_side = bind({});  // accepts nothing
  Endpoint dialler = bind({});
  EndpointAddr wrong_id = host.addr();
  wrong_id.id.bytes[0] ^= 1;
  struct Case {
    const char* name;
    EndpointAddr to;
    std::string alpn;
  } cases[] = {
      {"wrong id", wrong_id, kAlpn},
      {"wrong protocol", host.addr(), "other/1"},
      {"no protocol", host.addr(), ""},
      {"viewer endpoint", viewer_side.addr(), kAlpn},
  };
  for (const Case& c : cases) {
    Result<Connection> r = run(dialler.connect(c.to, c.alpn));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message().rfind("handshake failed: ", 0), 0u) << r.error().joined();
  }
  // Still serving: a proper dial goes through afterwards.
  auto [h, v] = connect_pair(host, dialler, host.addr(), kAlpn);
  EXPECT_TRUE(h.ok() && v.ok());
}

TEST_F(P2pTest, CloseReasonsReachThePeer) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  struct Case {
    bool host_closes;
    const char* reason;
  } cases[] = {{true, "host disconnected"}, {true, "host shutdown"}, {false, "viewer left"}};
  for (const Case& c : cases) {
    auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
    ASSERT_TRUE(h.ok() && v.ok());
    const Connection& closer = c.host_closes ? *h : *v;
    const Connection& peer = c.host_closes ? *v : *h;
    closer.close(0, c.reason);
    CloseCause cause = run(peer.closed());
    EXPECT_EQ(cause.kind, CloseCause::Kind::kApplication) << c.reason;
    EXPECT_TRUE(cause.by_peer);
    EXPECT_EQ(cause.code, 0u);
    EXPECT_EQ(cause.reason, c.reason);
    // Stream calls on a closed connection fail instead of waiting.
    EXPECT_FALSE(run(peer.accept_uni()).ok());
    EXPECT_FALSE(run(closer.open_uni()).ok());
  }
}

// A UDP relay between one viewer and the host that counts the datagrams it passes on. While held, it
// keeps them back and passes them on when released.
class CountingRelay {
 public:
  explicit CountingRelay(const SocketAddr& host)
      : sock_(io_, asio::ip::udp::endpoint(asio::ip::address_v4::loopback(), 0)), host_(to_udp_endpoint(host)) {
    // A bounded receive, so the relay's thread sees the stop.
    timeval tick{0, 20'000};
    ::setsockopt(sock_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tick, sizeof tick);
    thread_ = std::thread([this] { run(); });
  }
  ~CountingRelay() {
    stop_ = true;
    thread_.join();
  }
  SocketAddr addr() const { return to_socket_addr(sock_.local_endpoint()); }
  // Counting starts afresh here.
  void hold() {
    std::lock_guard lock(mu_);
    holding_ = true;
    passed_ = 0;
  }
  void release() {
    std::lock_guard lock(mu_);
    holding_ = false;
  }
  size_t passed() const {
    std::lock_guard lock(mu_);
    return passed_ + held_.size();
  }

 private:
  void run() {
    std::vector<uint8_t> buf(2048);
    while (!stop_) {
      std::vector<std::pair<asio::ip::udp::endpoint, std::vector<uint8_t>>> out;
      asio::ip::udp::endpoint from;
      socklen_t len = static_cast<socklen_t>(from.capacity());
      // A plain call: asio's own waits without end, past the socket's receive time-out.
      const ssize_t got = ::recvfrom(sock_.native_handle(), buf.data(), buf.size(), 0, from.data(), &len);
      const bool ok = got >= 0;
      if (ok) from.resize(len);
      const size_t n = ok ? static_cast<size_t>(got) : 0;
      std::error_code ec;
      {
        std::lock_guard lock(mu_);
        if (ok) {
          if (from != host_) viewer_ = from;
          if (from != host_ || viewer_) held_.emplace_back(from == host_ ? *viewer_ : host_, std::vector<uint8_t>(buf.begin(), buf.begin() + n));
        }
        if (!holding_) {
          passed_ += held_.size();
          out.swap(held_);
        }
      }
      for (const auto& [to, bytes] : out) sock_.send_to(asio::buffer(bytes), to, 0, ec);
    }
  }

  asio::io_context io_;
  asio::ip::udp::socket sock_;
  const asio::ip::udp::endpoint host_;
  std::optional<asio::ip::udp::endpoint> viewer_;
  mutable std::mutex mu_;
  bool holding_ = false;
  size_t passed_ = 0;
  std::vector<std::pair<asio::ip::udp::endpoint, std::vector<uint8_t>>> held_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Both ends close before either hears the other: each then gets the other's close in its closing
// period. They answer a few times, not packet for packet until a bound runs out.
TEST_F(P2pTest, EndsClosingAtOnceExchangeFewClosePackets) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  CountingRelay relay(host.addr().direct.front());
  EndpointAddr via = host.addr();
  via.direct = {relay.addr()};
  auto [h, v] = connect_pair(host, viewer, via, kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  relay.hold();
  h->close(0, "host shutdown");
  v->close(0, "viewer left");
  ASSERT_TRUE(testing::eventually([&] { return h->close_cause() && v->close_cause(); }, std::chrono::seconds(10)));
  relay.release();
  // An endpoint's close returns once its connections ended their closing period (or a bound passed).
  run(host.close());
  run(viewer.close());
  // The two closes, a few answers, and whatever was in flight when the relay began to hold; answering
  // packet for packet until the bound of 16 answers a side would pass well over 30.
  EXPECT_GE(relay.passed(), 2u);
  EXPECT_LE(relay.passed(), 20u);
}

// One small stream per "frame", far beyond the peer's stream credit: every stream arrives in order,
// opening never fails on the limit, and neither side keeps state for finished streams.
TEST_F(P2pTest, HundredThousandUniStreamsWithFlatState) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  constexpr uint32_t kStreams = 100'000;
  auto send = [](Connection c) -> asio::awaitable<Status> {
    for (uint32_t i = 0; i < kStreams; ++i) {
      auto s = co_await c.open_uni();
      if (!s.ok()) co_return std::move(s).error();
      uint8_t b[4] = {uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
      BRV_CO_CHECK(co_await s->write_all(b));
    }
    co_return ok_status();
  };
  auto receive = [](Connection c) -> asio::awaitable<Result<size_t>> {
    size_t max_live = 0;
    for (uint32_t i = 0; i < kStreams; ++i) {
      auto s = co_await c.accept_uni();
      if (!s.ok()) co_return std::move(s).error();
      auto data = co_await s->read_to_end(kMaxStreamRead);
      if (!data.ok()) co_return std::move(data).error();
      uint32_t got = (uint32_t((*data)[0]) << 24) | (uint32_t((*data)[1]) << 16) | (uint32_t((*data)[2]) << 8) | (*data)[3];
      if (data->size() != 4 || got != i) co_return Error(fmt::format("stream {} carried {}", i, got));
      max_live = std::max(max_live, c.stream_count());
    }
    co_return max_live;
  };
  auto sent = spawn(send(*h));
  Result<size_t> max_live = run(receive(*v));
  ASSERT_TRUE(max_live.ok()) << max_live.error().joined();
  Status st = *sent.get();
  ASSERT_TRUE(st.ok()) << st.error().joined();
  EXPECT_LE(*max_live, 140u);
  EXPECT_LE(h->stream_count(), 200u);
}

TEST_F(P2pTest, LargeStreamsAckWaitAndReadLimit) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  auto send = [](Connection c, size_t n) -> asio::awaitable<Status> {
    auto s = co_await c.open_uni();
    if (!s.ok()) co_return std::move(s).error();
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 31);
    BRV_CO_CHECK(co_await s->write_all(data));
    co_return co_await s->finish_and_wait_acked(std::chrono::seconds(30));
  };
  auto too_long = spawn(send(*h, kMaxStreamRead + 1));
  auto first = run(v->accept_uni());
  ASSERT_TRUE(first.ok());
  auto r = run(first->read_to_end(kMaxStreamRead));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().is(ErrorKind::kTooLarge));
  (void)too_long.get();  // the sender learns the stream was stopped or acknowledged; either is fine
  auto exact = spawn(send(*h, kMaxStreamRead));
  auto second = run(v->accept_uni());
  ASSERT_TRUE(second.ok());
  auto all = run(second->read_to_end(kMaxStreamRead));
  ASSERT_TRUE(all.ok()) << all.error().joined();
  ASSERT_EQ(all->size(), kMaxStreamRead);
  EXPECT_EQ((*all)[12345], static_cast<uint8_t>(12345 * 31));
  Status acked = *exact.get();
  EXPECT_TRUE(acked.ok()) << acked.error().joined();
}

TEST_F(P2pTest, BackgroundStreamsLetAMessageWrittenAfterThemGoFirst) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  // A paced link, so that the bulk data takes a while to cross.
  testing::UdpProxy proxy("127.0.0.1", host.addr().direct.at(0).port);
  auto [h, v] = connect_pair(host, viewer, through(proxy, host.addr()), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  proxy.set_rate(2 << 20, 4 << 20);

  constexpr size_t kBulk = 1 << 20;
  // The viewer's control stream; the host writes a frame's worth in the background, then answers on it.
  auto host_side = [](Connection c) -> asio::awaitable<Status> {
    BRV_CO_TRY(BiStream control, co_await c.accept_bi());
    BRV_CO_TRY(SendStream bulk, co_await c.open_uni(SendPriority::kBackground));
    const std::vector<uint8_t> frame(kBulk, 7);
    BRV_CO_CHECK(co_await bulk.write_all(frame));
    const std::vector<uint8_t> answer = {'o', 'k'};
    BRV_CO_CHECK(co_await control.send.write_all(answer));
    co_return co_await bulk.finish_and_wait_acked(std::chrono::seconds(30));
  };
  auto viewer_side = [](Connection c, const testing::UdpProxy& link) -> asio::awaitable<Result<uint64_t>> {
    BRV_CO_TRY(BiStream control, co_await c.open_bi());
    const std::vector<uint8_t> hello = {'h', 'i'};
    BRV_CO_CHECK(co_await control.send.write_all(hello));
    std::vector<uint8_t> answer(2);
    BRV_CO_TRY(size_t n, co_await control.recv.read_some(answer));
    if (n == 0) co_return Error("control stream ended");
    co_return link.stats().forwarded_bytes;  // what had crossed when the answer came
  };
  auto host_done = spawn(host_side(*h));
  Result<uint64_t> crossed = run(viewer_side(*v, proxy));
  ASSERT_TRUE(crossed.ok()) << crossed.error().joined();
  EXPECT_LT(*crossed, kBulk / 2) << "the answer waited behind the bulk data";
  Status acked = *host_done.get();
  EXPECT_TRUE(acked.ok()) << acked.error().joined();
}

// Bulk data in the background of a thin link stays within what the path carries: the rest waits in
// the connection, so a message written later waits behind little of it in the path's queue (a home
// router's deep one here), not behind everything the congestion window would let into it.
TEST_F(P2pTest, BackgroundStreamsKeepThePathsQueueShort) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  testing::UdpProxy proxy("127.0.0.1", host.addr().direct.at(0).port);
  auto [h, v] = connect_pair(host, viewer, through(proxy, host.addr()), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  constexpr uint64_t kRate = 512 << 10;
  proxy.set_rate(kRate, 4 << 20);

  // The host writes 2 MiB of frames at once, then answers each question on the control stream.
  auto host_side = [](Connection c) -> asio::awaitable<Status> {
    BRV_CO_TRY(BiStream control, co_await c.accept_bi());
    std::vector<SendStream> frames;
    const std::vector<uint8_t> frame(64 << 10, 7);
    for (int i = 0; i < 32; ++i) {
      BRV_CO_TRY(SendStream s, co_await c.open_uni(SendPriority::kBackground));
      BRV_CO_CHECK(co_await s.write_all(frame));
      s.finish();
      frames.push_back(std::move(s));
    }
    std::vector<uint8_t> question(1);
    for (;;) {
      BRV_CO_TRY(size_t n, co_await control.recv.read_some(question));
      if (n == 0) co_return ok_status();
      BRV_CO_CHECK(co_await control.send.write_all(question));
    }
  };
  // Once a second's worth has crossed (the sender's estimates have settled), the viewer asks three
  // times; each time, what crosses towards it between the question and the answer is what queued
  // ahead of the answer.
  auto viewer_side = [](Connection c, const testing::UdpProxy& link) -> asio::awaitable<Result<uint64_t>> {
    BRV_CO_TRY(BiStream control, co_await c.open_bi());
    asio::steady_timer timer(co_await asio::this_coro::executor);
    uint64_t worst = 0;
    for (int i = 0; i < 3; ++i) {
      for (int polls = 0; link.stats().to_client_bytes < kRate * (i + 2) / 2; ++polls) {
        if (polls > 3000) co_return Error("the bulk data does not cross");
        timer.expires_after(std::chrono::milliseconds(5));
        co_await timer.async_wait(asio::use_awaitable);
      }
      const uint64_t before = link.stats().to_client_bytes;
      std::vector<uint8_t> question = {'?'};
      BRV_CO_CHECK(co_await control.send.write_all(question));
      BRV_CO_TRY(size_t n, co_await control.recv.read_some(question));
      if (n == 0) co_return Error("control stream ended");
      worst = std::max(worst, link.stats().to_client_bytes - before);
    }
    control.send.finish();
    co_return worst;
  };
  auto host_done = spawn(host_side(*h));
  Result<uint64_t> queued = run(viewer_side(*v, proxy));
  ASSERT_TRUE(queued.ok()) << queued.error().joined();
  // A window's worth: the peer's delayed acknowledgements (25 ms, ten packets) and the gain.
  EXPECT_LT(*queued, 48u << 10) << "the answer waited behind bulk data queued in the path";
  Status done = *host_done.get();
  EXPECT_TRUE(done.ok()) << done.error().joined();
}

TEST_F(P2pTest, ReadTakesEverythingBufferedAtOnce) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  static constexpr size_t kSize = 200 * 1024;  // well over a hundred packets
  auto scenario = [](Connection hc, Connection vc) -> asio::awaitable<std::string> {
    auto s = co_await hc.open_uni();
    if (!s.ok()) co_return "open";
    std::vector<uint8_t> data(kSize);
    for (size_t i = 0; i < kSize; ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
    if (!(co_await s->write_all(data)).ok()) co_return "write";
    // Acknowledged means the peer's connection holds every byte before anyone reads.
    if (!(co_await s->finish_and_wait_acked(std::chrono::seconds(30))).ok()) co_return "ack";
    auto in = co_await vc.accept_uni();
    if (!in.ok()) co_return "accept";
    std::vector<uint8_t> buf(4 * kSize);
    auto n = co_await in->read_some(buf);
    if (!n.ok()) co_return n.error().joined();
    if (*n != kSize) co_return fmt::format("one read took {} of {} bytes", *n, kSize);
    if (!std::equal(data.begin(), data.end(), buf.begin())) co_return "bytes differ";
    auto end = co_await in->read_some(buf);
    if (!end.ok() || *end != 0) co_return "no clean end";
    co_return "";
  };
  EXPECT_EQ(run(scenario(*h, *v)), "");
}

TEST_F(P2pTest, CancelledReadLosesNothing) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  ManualClock manual;
  std::thread advancer([&] {
    if (manual.wait_for_sleepers(1)) manual.advance(std::chrono::seconds(10));
  });
  auto scenario = [](Connection hc, Connection vc, const Clock* clock) -> asio::awaitable<std::string> {
    auto bi = co_await vc.open_bi();
    if (!bi.ok()) co_return "open";
    uint8_t hi = 'x';
    co_await bi->send.write_all({&hi, 1});  // announces the stream
    auto in = co_await hc.accept_bi();
    if (!in.ok()) co_return "accept";
    uint8_t one[1];
    co_await in->recv.read_some(one);
    // A read that times out before data arrives takes nothing.
    std::array<uint8_t, 16> buf{};
    auto read = in->recv.read_some(buf);
    auto other = finished_at_once();
    auto raced = co_await race(std::move(read), std::move(other));
    if (raced.index() != 1) co_return "the read won without data";
    // A bounded read that runs out of time reports a time-out and takes nothing either.
    auto bounded = in->recv.read_some(buf);
    auto timed = co_await with_timeout(std::move(bounded), std::chrono::seconds(10), *clock);
    if (timed.ok() || !timed.error().is(ErrorKind::kTimeout)) co_return "bounded read did not time out";
    std::string text = "after";
    co_await bi->send.write_all({reinterpret_cast<const uint8_t*>(text.data()), text.size()});
    bi->send.finish();
    auto rest = co_await in->recv.read_to_end(64);
    if (!rest.ok()) co_return rest.error().joined();
    co_return std::string(rest->begin(), rest->end());
  };
  EXPECT_EQ(run(scenario(*h, *v, &manual)), "after");
  advancer.join();
}

TEST_F(P2pTest, EndpointCloseEndsAcceptAndConnections) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(h.ok() && v.ok());
  run(host.close());
  EXPECT_FALSE(run(host.accept()).has_value());
  CloseCause cause = run(v->closed());
  EXPECT_TRUE(cause.by_peer);
  EXPECT_EQ(cause.kind, CloseCause::Kind::kApplication);
}

}  // namespace
}  // namespace brv::p2p
