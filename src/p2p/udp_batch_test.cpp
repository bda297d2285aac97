// Batched UDP sends and receives on loopback, with and without segmentation offload on either side,
// and the fall-back when the kernel refuses an offloaded send.
#include "p2p/udp_batch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>

namespace brv::p2p {
namespace {

struct Socket {
  Socket() : fd(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(addr);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  }
  ~Socket() { ::close(fd); }
  int fd;
  sockaddr_in addr{};
};

// Datagrams whose first bytes number them: runs of equal sizes, a short end of a run, single ones and
// a run longer than one offloaded send may carry.
std::vector<std::vector<uint8_t>> sample_datagrams() {
  std::vector<size_t> sizes;
  for (int i = 0; i < 10; ++i) sizes.push_back(1200);
  sizes.push_back(500);
  sizes.push_back(1452);
  for (int i = 0; i < 3; ++i) sizes.push_back(900);
  sizes.push_back(1200);
  for (int i = 0; i < 70; ++i) sizes.push_back(1452);
  std::vector<std::vector<uint8_t>> out;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::vector<uint8_t> d(sizes[i], static_cast<uint8_t>(i * 7));
    d[0] = static_cast<uint8_t>(i);
    out.push_back(std::move(d));
  }
  return out;
}

// Everything that arrives within two seconds, or until `want` datagrams came.
std::vector<std::vector<uint8_t>> receive(int fd, UdpReceiver& rx, size_t want) {
  std::vector<std::vector<uint8_t>> got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (got.size() < want && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    rx.receive(fd, [&](const sockaddr_storage&, socklen_t, std::span<const uint8_t> d) {
      got.emplace_back(d.begin(), d.end());
    });
  }
  return got;
}

TEST(UdpBatchTest, EveryDatagramArrivesWholeAndInOrderWithOrWithoutOffload) {
  struct Case {
    const char* name;
    bool gso, gro, refuse_gso;
  };
  const Case cases[] = {
      {"plain batches", false, false, false},
      {"segmented sends, plain receives", true, false, false},
      {"segmented sends, coalesced receives", true, true, false},
      {"plain sends, coalesced receives", false, true, false},
      {"segmented sends refused by the kernel", true, true, true},
  };
  const std::vector<std::vector<uint8_t>> sent = sample_datagrams();
  std::vector<std::span<const uint8_t>> spans(sent.begin(), sent.end());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket tx, rx;
    const UdpOffload offered_tx = enable_udp_offload(tx.fd);
    const UdpOffload offered_rx = enable_udp_offload(rx.fd);
    if ((c.gso && !offered_tx.gso) || (c.gro && !offered_rx.gro)) {
      GTEST_SKIP() << "the kernel offers no UDP offload";
    }
    if (!c.gro) {
      const int off = 0;
      ASSERT_EQ(::setsockopt(rx.fd, IPPROTO_UDP, UDP_GRO, &off, sizeof(off)), 0);
    }
    if (c.refuse_gso) {
      // Sockets without transmit checksums may not segment: the kernel refuses such sends.
      const int on = 1;
      ASSERT_EQ(::setsockopt(tx.fd, SOL_SOCKET, SO_NO_CHECK, &on, sizeof(on)), 0);
    }
    UdpOffload tx_offload{c.gso, false};
    UdpReceiver receiver(c.gro);
    udp_send_batch(tx.fd, tx_offload, reinterpret_cast<const sockaddr*>(&rx.addr), sizeof(rx.addr), spans);
    EXPECT_EQ(tx_offload.gso, c.gso && !c.refuse_gso) << "a refusal turns segmentation off for the socket";
    const std::vector<std::vector<uint8_t>> got = receive(rx.fd, receiver, sent.size());
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) ASSERT_EQ(got[i], sent[i]) << "datagram " << i;
  }
}

}  // namespace
}  // namespace brv::p2p
