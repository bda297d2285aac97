// Connections through a network outage shorter than their idle limit: a proxy cuts the direct UDP path
// (or the host's relay stream) for a while and then lets traffic through again. The connection must
// live on and carry new data again, which it cannot when QUIC's doubling probe time-out is left to run
// past the idle limit, or when a relay stream that went silent is never replaced.
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "net/tcp_proxy.h"
#include "net/udp_proxy.h"
#include "p2p/endpoint.h"
#include "p2p/p2p_test_runtime.h"
#include "p2p/relay/relay_server.h"
#include "runtime/runtime.h"
#include "wait/eventually.h"

namespace brv::p2p {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kAlpn = "brivantale/1";

int64_t now_ns() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The host sends a small "frame" on a stream of its own every 20 ms, stamped with its send time; the
// viewer notes the newest stamp it has read. The tasks share their state, as they outlive the flow.
class FrameFlow {
 public:
  FrameFlow(asio::io_context& io, Connection host, Connection viewer) {
    asio::co_spawn(io, send(host, state_), asio::detached);
    asio::co_spawn(io, receive(viewer, state_), asio::detached);
  }
  ~FrameFlow() { state_->stop = true; }
  int64_t newest_stamp() const { return state_->newest.load(); }

 private:
  struct State {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> newest{0};
  };
  static asio::awaitable<void> send(Connection c, std::shared_ptr<State> state) {
    asio::steady_timer t(co_await asio::this_coro::executor);
    std::vector<uint8_t> frame(4000, 7);
    while (!state->stop) {
      auto s = co_await c.open_uni();
      if (!s.ok()) co_return;
      int64_t stamp = now_ns();
      std::memcpy(frame.data(), &stamp, sizeof stamp);
      if (!(co_await s->write_all(frame)).ok()) co_return;
      s->finish();
      t.expires_after(20ms);
      co_await t.async_wait(asio::use_awaitable);
    }
  }
  static asio::awaitable<void> receive(Connection c, std::shared_ptr<State> state) {
    while (!state->stop) {
      auto s = co_await c.accept_uni();
      if (!s.ok()) co_return;
      auto got = co_await s->read_to_end(1 << 16);
      if (!got.ok() || got->size() < sizeof(int64_t)) continue;
      int64_t stamp;
      std::memcpy(&stamp, got->data(), sizeof stamp);
      if (stamp > state->newest) state->newest = stamp;
    }
  }
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

class OutageTest : public P2pRuntimeTest {
 protected:
  // Short limits, so that an outage longer than QUIC's back-off allows fits a test of seconds. The
  // direct path's idle limit is tight (QUIC's own probes would come too late for it); a stalled relay
  // stream never recovers on its own, so the relayed case leaves room for a reconnection on a loaded
  // machine.
  static EndpointConfig config(bool host, std::string bind_address, std::optional<std::string> relay_url,
                               std::chrono::milliseconds idle_timeout = 3600ms) {
    EndpointConfig cfg;
    if (host) cfg.alpns = {kAlpn};
    cfg.bind_address = std::move(bind_address);
    cfg.relay_mode = RelayMode::kDisabled;
    if (relay_url) {
      cfg.relay_mode = RelayMode::kCustom;
      cfg.relays = {RelayUrl::parse(*relay_url).value()};
    }
    cfg.idle_timeout = idle_timeout;
    cfg.keep_alive = 100ms;
    cfg.relay_silence = 500ms;
    return cfg;
  }
  Endpoint bind(EndpointConfig cfg) {
    auto ep = Endpoint::bind(io_.get_executor(), std::move(cfg));
    EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error().joined());
    return std::move(ep).value();
  }

  std::optional<std::pair<Connection, Connection>> connect(Endpoint& host, Endpoint& viewer, EndpointAddr to) {
    auto accept = [](Endpoint h) -> asio::awaitable<Result<Connection>> {
      auto in = co_await h.accept();
      if (!in) co_return Error("endpoint closed");
      co_return co_await in->connection();
    };
    auto hf = spawn(accept(host));
    Result<Connection> v = *spawn(viewer.connect(std::move(to), kAlpn)).get();
    if (!v.ok()) {
      ADD_FAILURE() << v.error().joined();
      asio::co_spawn(io_, host.close(), asio::use_future).wait();
      return std::nullopt;
    }
    Result<Connection> h = *hf.get();
    if (!h.ok()) {
      ADD_FAILURE() << h.error().joined();
      return std::nullopt;
    }
    return std::pair{*h, *v};
  }

  // Frames flow; `cut` cuts the link for 3 s, far enough into QUIC's doubling back-off that its next
  // probe would come after the direct path's 3.6-second idle limit. During the cut each side's round trip stops
  // being the one measured before it; afterwards frames sent after the link's return arrive and
  // neither side has closed.
  void outlive_outage(Connection h, Connection v, const std::function<void(bool)>& cut) {
    FrameFlow flow(io_, h, v);
    ASSERT_TRUE(testing::eventually([&] { return flow.newest_stamp() != 0; }));
    auto selected_rtt = [](const Connection& c) {
      PathSnapshot s = c.paths();
      for (const PathEntry& e : s.paths) {
        if (s.selected && e.id == *s.selected) return e.rtt;
      }
      return std::chrono::nanoseconds(0);
    };
    ASSERT_LT(selected_rtt(v), std::chrono::seconds(1));
    const auto cut_at = Clock::now();
    cut(true);
    const bool silence_shown = testing::eventually(
        [&] { return selected_rtt(h) >= 1s && selected_rtt(v) >= 1s; }, 2s);
    std::this_thread::sleep_until(cut_at + 3s);
    cut(false);
    EXPECT_TRUE(silence_shown) << "host " << selected_rtt(h).count() << " ns, viewer " << selected_rtt(v).count()
                               << " ns";
    const int64_t back = now_ns();
    EXPECT_TRUE(testing::eventually([&] { return flow.newest_stamp() > back || v.close_cause(); }, 10s));
    EXPECT_FALSE(v.close_cause().has_value()) << v.close_cause()->to_string();
    EXPECT_FALSE(h.close_cause().has_value()) << h.close_cause()->to_string();
    EXPECT_TRUE(testing::eventually([&] { return selected_rtt(v) < 1s; }, 10s));
  }
};

TEST_F(OutageTest, DirectPathOutlivesAnOutageShorterThanTheIdleLimit) {
  Endpoint host = bind(config(true, "127.0.0.1", std::nullopt));
  Endpoint viewer = bind(config(false, "127.0.0.1", std::nullopt));
  testing::UdpProxy link("127.0.0.1", host.addr().direct.at(0).port);
  EndpointAddr via = host.addr();
  via.direct = {SocketAddr::v4_addr({127, 0, 0, 1}, link.port())};
  auto pair = connect(host, viewer, via);
  ASSERT_TRUE(pair);
  outlive_outage(pair->first, pair->second, [&](bool on) { link.set_cut(on); });
}

// The relay streams are cut and stay stalled after the cut, as a TCP connection in deep retransmission
// back-off does: each side notices the silence, connects to the relay anew, and the datagrams find
// their way again.
TEST_F(OutageTest, RelayedPathOutlivesAStalledRelayStream) {
  // The relay runs on its own runtime, whose end stops its timers.
  Runtime relay_rt({.workers = 1, .blocking_threads = 1});
  auto server = relay::RelayServer::start(relay_rt.executor(), {});
  ASSERT_TRUE(server.ok()) << server.error().joined();
  testing::TcpProxy link("127.0.0.1", (*server)->port());
  // Both reach the relay through the link (an endpoint holds one login per relay server). Different
  // address families leave the two no direct path: the relay is the only way.
  const std::string url = fmt::format("http://127.0.0.1:{}", link.port());
  Endpoint host = bind(config(true, "127.0.0.1", url, 8s));
  Endpoint viewer = bind(config(false, "::1", url, 8s));
  ASSERT_EQ(spawn(host.online()).wait_for(20s), std::future_status::ready);
  auto pair = connect(host, viewer, host.addr());
  ASSERT_TRUE(pair);
  ASSERT_TRUE(std::holds_alternative<RelayRemote>(pair->second.paths().paths.at(0).remote));
  outlive_outage(pair->first, pair->second, [&](bool on) { link.set_cut(on); });
  EXPECT_EQ(pair->second.paths().paths.size(), 1u);  // no direct path crept in
  EXPECT_GE(link.accepted(), 4u);                    // both connected to the relay anew
  (*server)->stop();
}

}  // namespace
}  // namespace brv::p2p
