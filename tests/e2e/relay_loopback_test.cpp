// Host and viewer endpoints with a relay server on 127.0.0.1: connecting through the relay alone,
// the move to a direct path without losing stream data, a viewer on other relays dialling through the
// ticket's relay, LAN-only mode ignoring a ticket's relay, and a relay that is down.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <thread>

#include "p2p/relay/relay_server.h"
#include "relay_session.h"
#include "transport/endpoint_ticket.h"

namespace brv::testing {
namespace {

using namespace std::chrono_literals;

class RelayLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    relay::RelayServerConfig cfg;
    auto s = relay::RelayServer::start(relay_rt_.executor(), cfg);
    ASSERT_TRUE(s.ok()) << s.error().joined();
    server_ = s.value();
    url_ = fmt::format("http://127.0.0.1:{}", server_->port());
  }
  void TearDown() override { server_->stop(); }

  Runtime relay_rt_{{.workers = 1, .blocking_threads = 1}};
  Runtime host_rt_{{.workers = 2, .blocking_threads = 1}};
  Runtime viewer_rt_{{.workers = 2, .blocking_threads = 1}};
  std::shared_ptr<relay::RelayServer> server_;
  std::string url_;
};

TEST_F(RelayLoopbackTest, ConnectsThroughTheRelayThenMovesToDirectWithoutLosingData) {
  PairOptions o;
  o.host_relay = o.viewer_relay = RelayChoice::Custom(url_);
  o.bind_address = "127.0.0.1";
  // The viewer learns no direct address of the host: only the relay can carry the handshake.
  o.edit_ticket = [&](p2p::EndpointAddr& a) {
    ASSERT_TRUE(a.relay.has_value());
    EXPECT_EQ(a.relay->str(), url_);
    a.direct.clear();
  };
  auto pair = connect_pair(host_rt_, viewer_rt_, o);
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  // The handshake went through the relay (on loopback the direct path is found within it).
  EXPECT_GT(server_->stats().forwarded, 0u);

  // Hole punching finds the direct path; a transfer running meanwhile loses nothing.
  Status moved = transfer(viewer_rt_, *pair->viewer_conn, host_rt_, *pair->host_conn, 4 << 20, [&] {
    EXPECT_TRUE(wait_label(*pair->viewer_conn, "Direct P2P · ", 10s)) << connection_path_info(*pair->viewer_conn).label;
  });
  EXPECT_TRUE(moved.ok()) << moved.error().joined();
  EXPECT_TRUE(wait_label(*pair->host_conn, "Direct P2P · ", 10s)) << connection_path_info(*pair->host_conn).label;
  auto info = connection_path_info(*pair->viewer_conn);
  EXPECT_TRUE(info.is_direct);
  EXPECT_EQ(pair->viewer_conn->paths().paths.size(), 2u);  // the relay stays as a fallback
}

// The invite names the host's relay; a viewer on the built-in relays (unreachable here) or on a relay
// of its own still reaches the host through the invite's relay, with no direct address to go by.
TEST_F(RelayLoopbackTest, ViewerDialsThroughTheRelayTheTicketNamesWhateverItsOwn) {
  relay::RelayServerConfig cfg;
  auto other = relay::RelayServer::start(relay_rt_.executor(), cfg);
  ASSERT_TRUE(other.ok()) << other.error().joined();
  const std::string other_url = fmt::format("http://127.0.0.1:{}", other.value()->port());
  struct Case {
    const char* name;
    RelayChoice viewer_relay;
  };
  const Case cases[] = {{"built-in relays", RelayChoice::Default()}, {"a relay of its own", RelayChoice::Custom(other_url)}};
  uint64_t authenticated = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairOptions o;
    o.host_relay = RelayChoice::Custom(url_);
    o.viewer_relay = c.viewer_relay;
    o.bind_address = "127.0.0.1";
    o.edit_ticket = [](p2p::EndpointAddr& a) { a.direct.clear(); };
    const uint64_t forwarded = server_->stats().forwarded;
    auto pair = connect_pair(host_rt_, viewer_rt_, o);
    ASSERT_TRUE(pair.ok()) << pair.error().joined();
    authenticated += 2;  // this host and this viewer
    EXPECT_EQ(server_->stats().authenticated, authenticated);
    EXPECT_GT(server_->stats().forwarded, forwarded);
    EXPECT_TRUE(transfer(viewer_rt_, *pair->viewer_conn, host_rt_, *pair->host_conn, 64 * 1024).ok());
  }
  EXPECT_EQ(other.value()->stats().forwarded, 0u);
  other.value()->stop();
}

TEST_F(RelayLoopbackTest, LanOnlyViewerNeverContactsTheTicketsRelay) {
  PairOptions o;
  o.host_relay = RelayChoice::Custom(url_);
  o.viewer_relay = RelayChoice::Disabled();
  o.bind_address = "127.0.0.1";
  o.edit_ticket = [](p2p::EndpointAddr& a) { a.direct.clear(); };
  auto pair = connect_pair(host_rt_, viewer_rt_, o);
  ASSERT_FALSE(pair.ok());
  EXPECT_EQ(server_->stats().authenticated, 1u);  // the host only
  EXPECT_EQ(server_->stats().forwarded, 0u);
}

TEST_F(RelayLoopbackTest, RelayDownStillLetsADirectPathConnect) {
  std::string dead = fmt::format("http://127.0.0.1:{}", server_->port());
  server_->stop();
  PairOptions o;
  o.host_relay = o.viewer_relay = RelayChoice::Custom(dead);
  o.bind_address = "127.0.0.1";
  ManualClock clock;
  o.clock = &clock;
  // The host's online wait runs out after 4 s and it goes on without a word.
  std::thread advancer([&] {
    ASSERT_TRUE(clock.wait_for_sleepers(1));
    clock.advance(kHostOnlineWait);
  });
  auto pair = connect_pair(host_rt_, viewer_rt_, o);
  advancer.join();
  ASSERT_TRUE(pair.ok()) << pair.error().joined();
  EXPECT_FALSE(p2p::parse_ticket(pair->ticket).value().relay.has_value());  // never online, so no home relay
  EXPECT_TRUE(connection_path_info(*pair->viewer_conn).label.starts_with("Direct P2P · "));
  EXPECT_TRUE(transfer(host_rt_, *pair->host_conn, viewer_rt_, *pair->viewer_conn, 64 * 1024).ok());
}

}  // namespace
}  // namespace brv::testing
