// Prints name=value lines, all on 127.0.0.1 with a relay server in the same process:
//   direct_setup_median_ms   dial to confirmed connection over a direct path, median of 10
//   relay_setup_median_ms    the same with the host's direct addresses left out of the ticket, so
//                            the handshake runs through the relay, median of 10
//   relay_to_direct_median_ms  from the start of that dial until the viewer's selected path is
//                            direct (hole punching found it), median of 9
//   relay_mb_per_s           one 8 MiB unidirectional stream through the relay
// and, where network namespaces can be made (root), with host and viewer behind two NATs and the
// relay between them, median of 5 each:
//   nat_relay_setup_median_ms    dial to connected when the NATs cannot be punched (random ports)
//   nat_punched_direct_median_ms dial until the viewer's path is direct through port-keeping NATs
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "netns.h"
#include "p2p/relay/relay_server.h"
#include "relay_session.h"

namespace {

using namespace brv;
using namespace brv::testing;
using Ms = std::chrono::duration<double, std::milli>;

asio::awaitable<Result<std::shared_ptr<relay::RelayServer>>> start_relay(asio::any_io_executor ex,
                                                                          relay::RelayServerConfig cfg) {
  co_return relay::RelayServer::start(std::move(ex), std::move(cfg));
}

// One dial across the NAT topology; returns {set-up ms, ms from the dial until direct or -1}.
std::pair<double, double> nat_dial(NatKind kind) {
  NatTopology net(kind, kind);
  if (!net.ok()) return {-1, -1};
  auto relay_rt = runtime_in_netns(net.pub(), 1);
  auto host_rt = runtime_in_netns(net.a());
  auto viewer_rt = runtime_in_netns(net.b());
  relay::RelayServerConfig cfg;
  cfg.listen_address = "198.51.100.1";
  auto server = relay_rt->block_on(start_relay(relay_rt->executor(), cfg));
  if (!server.ok()) return {-1, -1};
  PairOptions o;
  o.host_relay = o.viewer_relay = RelayChoice::Custom(fmt::format("http://198.51.100.1:{}", server.value()->port()));
  std::pair<double, double> out{-1, -1};
  {
    auto p = connect_pair(*host_rt, *viewer_rt, o);
    if (p.ok()) {
      auto dial = std::chrono::steady_clock::now() - p->connect_time;
      out.first = Ms(p->connect_time).count();
      if (kind == NatKind::kPortPreserving && wait_label(*p->viewer_conn, "Direct P2P · ", std::chrono::seconds(15))) {
        out.second = Ms(std::chrono::steady_clock::now() - dial).count();
      }
    }
  }
  server.value()->stop();
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main() {
  Runtime relay_rt({.workers = 1, .blocking_threads = 1});
  Runtime host_rt({.workers = 2, .blocking_threads = 1});
  Runtime viewer_rt({.workers = 2, .blocking_threads = 1});
  auto server = relay::RelayServer::start(relay_rt.executor(), {});
  if (!server.ok()) {
    fmt::print(stderr, "relay: {}\n", server.error().joined());
    return 1;
  }
  std::string url = fmt::format("http://127.0.0.1:{}", server.value()->port());
  constexpr int kRuns = 10;

  std::vector<double> direct, relayed, upgrade;
  for (int i = 0; i < kRuns; ++i) {
    PairOptions o;
    o.bind_address = "127.0.0.1";
    auto p = connect_pair(host_rt, viewer_rt, o);
    if (!p.ok()) {
      fmt::print(stderr, "direct: {}\n", p.error().joined());
      return 1;
    }
    direct.push_back(Ms(p->connect_time).count());
  }
  double mbps = 0;
  for (int i = 0; i < kRuns; ++i) {
    PairOptions o;
    o.bind_address = "127.0.0.1";
    o.host_relay = o.viewer_relay = RelayChoice::Custom(url);
    o.edit_ticket = [](p2p::EndpointAddr& a) { a.direct.clear(); };
    auto p = connect_pair(host_rt, viewer_rt, o);
    if (!p.ok()) {
      fmt::print(stderr, "relay: {}\n", p.error().joined());
      return 1;
    }
    auto dial = std::chrono::steady_clock::now() - p->connect_time;
    relayed.push_back(Ms(p->connect_time).count());
    if (i == 0) {
      // Measured before the upgrade, while the relay carries the stream.
      auto t0 = std::chrono::steady_clock::now();
      constexpr size_t kSize = 8u << 20;
      Status st = transfer(viewer_rt, *p->viewer_conn, host_rt, *p->host_conn, kSize);
      double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      if (st.ok()) mbps = kSize / s / 1e6;
      continue;
    }
    if (wait_label(*p->viewer_conn, "Direct P2P · ", std::chrono::seconds(15))) {
      upgrade.push_back(Ms(std::chrono::steady_clock::now() - dial).count());
    }
  }
  fmt::print("direct_setup_median_ms={:.2f}\n", median(direct));
  fmt::print("relay_setup_median_ms={:.2f}\n", median(relayed));
  fmt::print("relay_to_direct_median_ms={:.1f}\n", median(upgrade));
  fmt::print("relay_mb_per_s={:.1f}\n", mbps);
  server.value()->stop();
  if (!netns_unavailable_reason().empty()) return 0;
  std::vector<double> nat_relay, nat_direct;
  for (int i = 0; i < 5; ++i) {
    auto r = nat_dial(NatKind::kRandomPorts);
    if (r.first >= 0) nat_relay.push_back(r.first);
    auto d = nat_dial(NatKind::kPortPreserving);
    if (d.second >= 0) nat_direct.push_back(d.second);
  }
  fmt::print("nat_relay_setup_median_ms={:.2f}\n", median(nat_relay));
  fmt::print("nat_punched_direct_median_ms={:.1f}\n", median(nat_direct));
  return 0;
}
