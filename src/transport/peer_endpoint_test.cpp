// Binding in each relay mode on 127.0.0.1, with the host's online wait driven by a manual clock.
#include "transport/peer_endpoint.h"

#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "runtime/runtime.h"
#include "transport/connection_path_io.h"
#include "transport/endpoint_ticket.h"

namespace brv {
namespace {

// Keeps the tests on 127.0.0.1. The idle timeout stays unset.
BindOptions loopback(const Clock* clock = &SteadyClock::instance()) { return BindOptions{"127.0.0.1", clock}; }

class PeerEndpointTest : public ::testing::Test {
 protected:
  Runtime rt_;
};

// The factory accepts any text, so the error has to come from the bind, and with the same message
// on both sides.
TEST_F(PeerEndpointTest, BadCustomRelayUrlFailsAtBindTime) {
  for (bool host : {true, false}) {
    auto r = rt_.block_on(host ? bind_host_endpoint(RelayChoice::Custom("not a url"), loopback())
                               : bind_viewer_endpoint(RelayChoice::Custom("not a url"), loopback()));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "invalid custom relay URL");
  }
}

// Three modes times two sides give six messages. The custom URL here is well formed, so the
// failure comes from the bind and not from the URL check.
TEST_F(PeerEndpointTest, BindFailuresCarryTheModeAndSideContext) {
  struct Case {
    RelayChoice relay;
    bool host;
    const char* context;
  } cases[] = {
      {RelayChoice::Default(), true, "failed to bind P2P host endpoint"},
      {RelayChoice::Default(), false, "failed to bind P2P viewer endpoint"},
      {RelayChoice::Custom("https://relay.example.invalid"), true, "failed to bind P2P host endpoint with custom relay"},
      {RelayChoice::Custom("https://relay.example.invalid"), false, "failed to bind P2P viewer endpoint with custom relay"},
      {RelayChoice::Disabled(), true, "failed to bind LAN-only host endpoint"},
      {RelayChoice::Disabled(), false, "failed to bind LAN-only viewer endpoint"},
  };
  // 192.0.2.1 (TEST-NET-1) is not ours: binding it fails without sending anything.
  for (const Case& c : cases) {
    BindOptions opts{"192.0.2.1", &SteadyClock::instance()};
    auto r = rt_.block_on(c.host ? bind_host_endpoint(c.relay, opts) : bind_viewer_endpoint(c.relay, opts));
    ASSERT_FALSE(r.ok()) << c.context;
    EXPECT_EQ(r.error().message(), c.context);
    // The cause reported by the bind must still be there below the context.
    EXPECT_GE(r.error().chain().size(), 2u);
  }
}

// Covers both modes that use relays; the limit is checked to the millisecond without four real
// seconds passing.
TEST_F(PeerEndpointTest, HostWaitsForTheRelayAtMostFourSecondsThenGoesOn) {
  for (RelayChoice relay : {RelayChoice::Default(), RelayChoice::Custom("http://127.0.0.1:9")}) {
    ManualClock clock;
    // block_on holds the test's thread until the bind is done, so the clock has to be moved from a
    // second one.
    std::thread advancer([&] {
      // Advancing before the host sleeps would be lost: its limit would then count from the later
      // time and never be reached.
      ASSERT_TRUE(clock.wait_for_sleepers(1));
      clock.advance(std::chrono::milliseconds(3999));
      EXPECT_EQ(clock.sleepers(), 1u);  // still waiting just before the limit
      clock.advance(std::chrono::milliseconds(1));
    });
    auto r = rt_.block_on(bind_host_endpoint(relay, loopback(&clock)));
    // Joined before the assertion, because a failed ASSERT returns and destroying a joinable
    // thread ends the process.
    advancer.join();
    ASSERT_TRUE(r.ok()) << r.error().joined();
  }
}

TEST_F(PeerEndpointTest, LanOnlyHostDoesNotWait) {
  ManualClock clock;
  // No thread moves this clock, so a host that did wait would hang here.
  auto r = rt_.block_on(bind_host_endpoint(RelayChoice::Disabled(), loopback(&clock)));
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_EQ(clock.sleepers(), 0u);
}

// Binds twice with equal settings: the identity must belong to the endpoint and not to its
// configuration.
TEST_F(PeerEndpointTest, TwoBindsGiveTwoIdsAndTicketsThatParseBack) {
  auto a = rt_.block_on(bind_host_endpoint(RelayChoice::Disabled(), loopback()));
  auto b = rt_.block_on(bind_host_endpoint(RelayChoice::Disabled(), loopback()));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->id(), b->id());
  std::string ta = endpoint_ticket(*a);
  EXPECT_NE(ta, endpoint_ticket(*b));
  auto addr = parse_endpoint_ticket(ta);
  ASSERT_TRUE(addr.ok());
  EXPECT_EQ(addr->id, a->id());
  // Bound to loopback, the endpoint advertises exactly that address.
  ASSERT_EQ(addr->direct.size(), 1u);
  EXPECT_TRUE(addr->direct[0].is_loopback());
  // LAN-only mode leaves the ticket without a relay.
  EXPECT_FALSE(addr->relay.has_value());
}

// Runs the whole way from ticket text to a live connection, then describes the path from both
// ends.
TEST_F(PeerEndpointTest, ViewerDialsHostByTicketAndSeesADirectPath) {
  auto host = rt_.block_on(bind_host_endpoint(RelayChoice::Disabled(), loopback()));
  auto viewer = rt_.block_on(bind_viewer_endpoint(RelayChoice::Disabled(), loopback()));
  ASSERT_TRUE(host.ok() && viewer.ok());
  auto addr = parse_endpoint_ticket(endpoint_ticket(*host));
  ASSERT_TRUE(addr.ok());
  // The endpoint is a parameter and not a capture: parameters are stored in the coroutine frame,
  // captures stay in the lambda object.
  auto accept = [](p2p::Endpoint h) -> asio::awaitable<Result<p2p::Connection>> {
    auto in = co_await h.accept();
    // An empty result from accept means no connection came, and it is turned into an error for the
    // assertion below.
    if (!in) co_return Error("closed");
    co_return co_await in->connection();
  };
  auto task = accept(*host);
  // Both ends must run at once, so accepting gets its own thread. The async policy matters: a
  // deferred task would start only at get(), after the connect that needs it.
  auto accepted = std::async(std::launch::async, [&] { return rt_.block_on(std::move(task)); });
  auto conn = rt_.block_on(viewer->connect(*addr, std::string(ALPN)));
  ASSERT_TRUE(conn.ok()) << conn.error().joined();
  auto hc = accepted.get();
  ASSERT_TRUE(hc.ok()) << hc.error().joined();
  ConnectionPathInfo info = connection_path_info(*conn);
  EXPECT_TRUE(info.is_direct);
  ASSERT_TRUE(info.rtt_ms.has_value());
  // The loopback time varies from run to run, so the expected label is built from the measured
  // value.
  EXPECT_EQ(info.label, fmt::format("Direct P2P \u00b7 {} ms", *info.rtt_ms));
  EXPECT_TRUE(connection_path_info(*hc).is_direct);
}

}  // namespace
}  // namespace brv
