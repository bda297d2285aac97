// Two hosts behind two NATs with the relay in the public middle, all inside network namespaces this
// test makes and removes: hole punching to a direct path (also for a viewer on other relays than the
// host's), a NAT that cannot be punched, a direct path cut mid-transfer, and packet loss. Skipped
// where namespaces cannot be made.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "netns.h"
#include "p2p/relay/relay_server.h"
#include "relay_session.h"
#include "transport/endpoint_ticket.h"

namespace brv::testing {
namespace {

using namespace std::chrono_literals;

asio::awaitable<Result<std::shared_ptr<relay::RelayServer>>> start_relay(asio::any_io_executor ex,
                                                                          relay::RelayServerConfig cfg) {
  co_return relay::RelayServer::start(std::move(ex), std::move(cfg));
}

class RelayNetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why = netns_unavailable_reason();
    if (!why.empty()) GTEST_SKIP() << "skipped: " << why;
  }

  // Builds the topology and a relay on the public side; host on a, viewer on b.
  void build(NatKind kind) {
    net_ = std::make_unique<NatTopology>(kind, kind);
    ASSERT_TRUE(net_->ok()) << net_->error();
    relay_rt_ = runtime_in_netns(net_->pub(), 1);
    host_rt_ = runtime_in_netns(net_->a());
    viewer_rt_ = runtime_in_netns(net_->b());
    ASSERT_TRUE(relay_rt_ && host_rt_ && viewer_rt_);
    relay::RelayServerConfig cfg;
    cfg.listen_address = "198.51.100.1";
    // Sockets belong to the namespace of the thread that opens them: start the server on a worker.
    auto s = relay_rt_->block_on(start_relay(relay_rt_->executor(), cfg));
    ASSERT_TRUE(s.ok()) << s.error().joined();
    server_ = s.value();
    url_ = fmt::format("http://198.51.100.1:{}", server_->port());
  }

  Result<ConnectedPair> connect(std::optional<RelayChoice> viewer_relay = std::nullopt) {
    PairOptions o;
    o.host_relay = RelayChoice::Custom(url_);
    o.viewer_relay = viewer_relay.value_or(o.host_relay);
    return connect_pair(*host_rt_, *viewer_rt_, o);
  }

  void TearDown() override {
    if (server_) server_->stop();
    server_.reset();
    pair_.reset();
    viewer_rt_.reset();
    host_rt_.reset();
    relay_rt_.reset();
    net_.reset();
  }

  std::unique_ptr<NatTopology> net_;
  std::unique_ptr<Runtime> relay_rt_, host_rt_, viewer_rt_;
  std::shared_ptr<relay::RelayServer> server_;
  std::optional<ConnectedPair> pair_;
  std::string url_;
};

TEST_F(RelayNetnsTest, LoopbackWithDirectPathsBlockedConnectsThroughTheRelay) {
  // One namespace with only its loopback: UDP between endpoints is dropped, the relay's TCP stream
  // and its UDP probe pass.
  net_ = std::make_unique<NatTopology>(NatKind::kPortPreserving, NatKind::kPortPreserving);
  ASSERT_TRUE(net_->ok()) << net_->error();
  relay_rt_ = runtime_in_netns(net_->a(), 1);
  host_rt_ = runtime_in_netns(net_->a());
  viewer_rt_ = runtime_in_netns(net_->a());
  relay::RelayServerConfig cfg;
  auto s = relay_rt_->block_on(start_relay(relay_rt_->executor(), cfg));
  ASSERT_TRUE(s.ok()) << s.error().joined();
  server_ = s.value();
  ASSERT_TRUE(net_->exec(net_->a(), fmt::format("iptables -A OUTPUT -o lo -p udp ! --dport {0} ! --sport {0} -j DROP",
                                                server_->port())));
  PairOptions o;
  o.host_relay = o.viewer_relay = RelayChoice::Custom(fmt::format("http://127.0.0.1:{}", server_->port()));
  o.bind_address = "127.0.0.1";
  auto pair = connect_pair(*host_rt_, *viewer_rt_, o);
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  EXPECT_TRUE(connection_path_info(*pair_->viewer_conn).label.starts_with("Encrypted Relay · "));
  Status st = transfer(*host_rt_, *pair_->host_conn, *viewer_rt_, *pair_->viewer_conn, 1 << 20);
  EXPECT_TRUE(st.ok()) << st.error().joined();
  EXPECT_TRUE(connection_path_info(*pair_->host_conn).label.starts_with("Encrypted Relay · "));
  EXPECT_TRUE(connection_path_info(*pair_->viewer_conn).label.starts_with("Encrypted Relay · "));
}

TEST_F(RelayNetnsTest, HolePunchingEndsOnADirectPath) {
  build(NatKind::kPortPreserving);
  auto pair = connect();
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  // The host's ticket carries the public address the relay saw.
  auto addr = parse_endpoint_ticket(pair_->ticket);
  ASSERT_TRUE(addr.ok());
  bool has_public = false;
  for (const auto& d : addr->direct) has_public |= d.to_string().starts_with("198.51.100.2:");
  EXPECT_TRUE(has_public) << pair_->ticket;
  EXPECT_TRUE(wait_label(*pair_->viewer_conn, "Direct P2P · ", 15s)) << connection_path_info(*pair_->viewer_conn).label;
  EXPECT_TRUE(wait_label(*pair_->host_conn, "Direct P2P · ", 15s)) << connection_path_info(*pair_->host_conn).label;
  EXPECT_TRUE(transfer(*viewer_rt_, *pair_->viewer_conn, *host_rt_, *pair_->host_conn, 1 << 20).ok());
}

// The helper did not type the host's relay: the invite's relay carries the dial and the hole punching.
TEST_F(RelayNetnsTest, ViewerOnTheBuiltInRelaysReachesTheHostThroughTheTicketsRelay) {
  build(NatKind::kPortPreserving);
  auto pair = connect(RelayChoice::Default());
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  EXPECT_EQ(server_->stats().authenticated, 2u);
  EXPECT_TRUE(wait_label(*pair_->viewer_conn, "Direct P2P · ", 15s)) << connection_path_info(*pair_->viewer_conn).label;
  EXPECT_TRUE(wait_label(*pair_->host_conn, "Direct P2P · ", 15s)) << connection_path_info(*pair_->host_conn).label;
  EXPECT_TRUE(transfer(*viewer_rt_, *pair_->viewer_conn, *host_rt_, *pair_->host_conn, 1 << 20).ok());
}

TEST_F(RelayNetnsTest, UnpunchableNatStaysOnTheRelayAndWorks) {
  build(NatKind::kRandomPorts);
  auto pair = connect();
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  Status st = transfer(*viewer_rt_, *pair_->viewer_conn, *host_rt_, *pair_->host_conn, 2 << 20);
  EXPECT_TRUE(st.ok()) << st.error().joined();
  EXPECT_TRUE(connection_path_info(*pair_->viewer_conn).label.starts_with("Encrypted Relay · "));
  EXPECT_TRUE(connection_path_info(*pair_->host_conn).label.starts_with("Encrypted Relay · "));
}

TEST_F(RelayNetnsTest, CuttingTheDirectPathFallsBackToTheRelayWithoutLosingData) {
  build(NatKind::kPortPreserving);
  auto pair = connect();
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  ASSERT_TRUE(wait_label(*pair_->viewer_conn, "Direct P2P · ", 15s));
  Status st = transfer(*viewer_rt_, *pair_->viewer_conn, *host_rt_, *pair_->host_conn, 8 << 20,
                       [&] { ASSERT_TRUE(net_->cut_direct(true)); });
  EXPECT_TRUE(st.ok()) << st.error().joined();
  EXPECT_TRUE(wait_label(*pair_->viewer_conn, "Encrypted Relay · ", 10s));
}

TEST_F(RelayNetnsTest, FivePercentLossDoesNotBreakATenMegabyteTransfer) {
  build(NatKind::kPortPreserving);
  ASSERT_TRUE(net_->add_loss(5));
  auto pair = connect();
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  pair_ = std::move(pair).value();
  Status st = transfer(*viewer_rt_, *pair_->viewer_conn, *host_rt_, *pair_->host_conn, 10 << 20);
  EXPECT_TRUE(st.ok()) << st.error().joined();
}

}  // namespace
}  // namespace brv::testing
