// The proxy's own behaviour, with plain sockets on both sides: what passes, what is dropped and why.
#include "net/udp_proxy.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "wait/eventually.h"

namespace brv::testing {
namespace {

// A UDP socket on 127.0.0.1 whose reads give up after 10 seconds (a hang guard only).
class Peer {
 public:
  // Binds to port 0 so the system picks a free port, then reads the choice back for the tests to
  // pass to the proxy.
  Peer() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a = addr(0);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    timeval limit{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Peer() { ::close(fd_); }
  uint16_t port() const { return port_; }

  void send_to(uint16_t port, const std::string& s) {
    sockaddr_in a = addr(port);
    ::sendto(fd_, s.data(), s.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // The next datagram and the port it came from; empty when none came within the limit.
  std::pair<std::string, uint16_t> receive() {
    char buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    // A timeout yields an empty string and port 0, so the caller's comparison with the expected
    // text fails instead of the test hanging.
    if (n < 0) return {};
    return {std::string(buf, n), ntohs(from.sin_port)};
  }

 private:
  static sockaddr_in addr(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
  }
  int fd_;
  uint16_t port_ = 0;
};

TEST(UdpProxyTest, ForwardsBothWaysAndRepliesReachTheClient) {
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  client.send_to(proxy.port(), "ping");
  auto [got, from] = server.receive();
  EXPECT_EQ(got, "ping");
  EXPECT_NE(from, client.port());  // the server sees the proxy, not the client
  // The reply goes to the proxy's upstream-side port, learned from the received datagram; the
  // proxy sends it on from the port the client first addressed.
  server.send_to(from, "pong");
  auto [reply, reply_from] = client.receive();
  EXPECT_EQ(reply, "pong");
  EXPECT_EQ(reply_from, proxy.port());
}

TEST(UdpProxyTest, CutDropsEverythingUntilRestored) {
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  proxy.set_cut(true);
  for (int i = 0; i < 5; ++i) client.send_to(proxy.port(), "lost");
  // All five must be counted before the cut ends. One still unread in the proxy's socket would be
  // admitted after the restore and arrive ahead of "after".
  ASSERT_TRUE(eventually([&] { return proxy.stats().dropped_cut == 5; }));
  proxy.set_cut(false);
  client.send_to(proxy.port(), "after");
  EXPECT_EQ(server.receive().first, "after");  // nothing of the cut arrives first
  EXPECT_EQ(proxy.stats().forwarded, 1u);
}

TEST(UdpProxyTest, LossDropsAboutTheShareAsked) {
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  proxy.set_loss_percent(30);
  constexpr int kSent = 1000;
  for (int i = 0; i < kSent; ++i) client.send_to(proxy.port(), "x");
  // Each datagram ends up either forwarded or lost, so the sum reaches 1000 once the proxy has
  // handled them all. The server need not read, as forwarding is counted at the send.
  ASSERT_TRUE(eventually([&] {
    auto s = proxy.stats();
    return s.forwarded + s.dropped_loss == kSent;
  }));
  // 30 percent of 1000 is 300, with a standard deviation of about 14.5, so a margin of 60 is
  // roughly four deviations.
  EXPECT_NEAR(static_cast<double>(proxy.stats().dropped_loss), 300, 60);
}

TEST(UdpProxyTest, PacedQueueDropsTheTailAndFlushesWhenPacingStops) {
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  // A second per datagram: while the burst arrives at most the first leaves; the queue holds ten more.
  proxy.set_rate(1000, 10'000);
  const std::string dgram(1000, 'p');
  constexpr int kSent = 50;
  for (int i = 0; i < kSent; ++i) client.send_to(proxy.port(), dgram);
  // The 10 stands for the datagrams that may still sit in the full queue: 1 forwarded, 39 dropped
  // and 10 waiting make 50.
  ASSERT_TRUE(eventually([&] {
    auto s = proxy.stats();
    return s.forwarded + s.dropped_queue + 10 >= kSent;
  }));
  // 50 less 10 queued leaves 40; the bound of 38 allows for up to two having left while the burst
  // came in.
  EXPECT_GE(proxy.stats().dropped_queue, 38u);
  proxy.set_rate(0);
  // The drop count is final here, because the queue limit is not applied at rate 0. With 39 drops,
  // 11 datagrams must arrive.
  const uint64_t passed = kSent - proxy.stats().dropped_queue;
  for (uint64_t i = 0; i < passed; ++i) EXPECT_EQ(server.receive().first, dgram) << i;
  EXPECT_EQ(proxy.stats().forwarded, passed);
}

TEST(UdpProxyTest, DelayHoldsBothDirectionsInOrderAndCountsWhatReachesTheClient) {
  using Steady = std::chrono::steady_clock;
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  constexpr auto kOneWay = std::chrono::milliseconds(100);
  proxy.set_delay(kOneWay);
  // Taken before the first send, so the time measured includes the whole delay of every datagram.
  // Only a lower bound is checked, as a busy machine may deliver later.
  const auto sent = Steady::now();
  for (const char* s : {"a", "b", "c"}) client.send_to(proxy.port(), s);
  uint16_t from = 0;
  for (const char* s : {"a", "b", "c"}) {
    auto [got, port] = server.receive();
    EXPECT_EQ(got, s);
    from = port;
  }
  EXPECT_GE(Steady::now() - sent, kOneWay);
  const auto replied = Steady::now();
  server.send_to(from, "reply");
  EXPECT_EQ(client.receive().first, "reply");
  EXPECT_GE(Steady::now() - replied, kOneWay);
  // "reply" is 5 bytes; the three single letters sent upstream bring the total to 8.
  EXPECT_EQ(proxy.stats().to_client_bytes, 5u);
  EXPECT_EQ(proxy.stats().forwarded_bytes, 8u);
}

TEST(UdpProxyTest, HeldDatagramsLeaveInOrderOnceReleased) {
  Peer client, server;
  UdpProxy proxy("127.0.0.1", server.port());
  proxy.set_held(true);
  for (const char* s : {"a", "b", "c"}) client.send_to(proxy.port(), s);
  // Waiting for all three to be taken in gives the next check its meaning: a forwarded count of 0
  // could otherwise just mean the proxy had not read them yet.
  ASSERT_TRUE(eventually([&] { return proxy.stats().taken_while_held == 3; }));
  EXPECT_EQ(proxy.stats().forwarded, 0u) << "a held datagram left";
  proxy.set_held(false);
  for (const char* s : {"a", "b", "c"}) EXPECT_EQ(server.receive().first, s);
  EXPECT_EQ(proxy.stats().forwarded, 3u);
}

}  // namespace
}  // namespace brv::testing
