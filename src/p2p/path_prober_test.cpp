#include "p2p/path_prober.h"

#include <gtest/gtest.h>

namespace brv::p2p {
namespace {

using namespace std::chrono_literals;
using TP = PathProber::TimePoint;

const SocketAddr kA = SocketAddr::v4_addr({10, 0, 0, 1}, 1000);
const SocketAddr kB = SocketAddr::v4_addr({10, 0, 0, 2}, 2000);
constexpr p2p::PathId kRelay = 9;

TEST(PathProber, PongsCountOnlyFromTheProbedAddressWithTheirOwnId) {
  PathProber p;
  TP t0{};
  p.add_candidate(1, kA, t0);
  auto pings = p.due_pings(t0);
  ASSERT_EQ(pings.size(), 1u);
  EXPECT_EQ(pings[0].to, kA);
  TxId other = pings[0].tx;
  other[0] ^= 1;
  EXPECT_FALSE(p.on_pong(other, kA, t0 + 5ms));
  EXPECT_FALSE(p.on_pong(pings[0].tx, kB, t0 + 5ms));  // right id, wrong sender
  auto pong = p.on_pong(pings[0].tx, kA, t0 + 5ms);
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->path, 1u);
  EXPECT_EQ(pong->rtt, 5ms);
  EXPECT_FALSE(p.on_pong(pings[0].tx, kA, t0 + 6ms));  // a replay counts once
  EXPECT_TRUE(p.alive(1, t0 + 6ms));
}

TEST(PathProber, PingsFastUntilAnsweredThenSteadily) {
  PathProber p;
  TP t0{};
  p.add_candidate(1, kA, t0);
  ASSERT_EQ(p.due_pings(t0).size(), 1u);
  EXPECT_TRUE(p.due_pings(t0 + 100ms).empty());
  auto second = p.due_pings(t0 + PathProber::kFastInterval);
  ASSERT_EQ(second.size(), 1u);
  ASSERT_TRUE(p.on_pong(second[0].tx, kA, t0 + 210ms));
  EXPECT_EQ(*p.next_wake(), t0 + PathProber::kFastInterval + PathProber::kSteadyInterval);
  // Unanswered for the whole fast phase, a candidate drops to the steady beat.
  PathProber q;
  q.add_candidate(2, kB, t0);
  TP t = t0;
  while (t < t0 + PathProber::kFastPhase) {
    q.due_pings(t);
    t = *q.next_wake();
  }
  q.due_pings(t);
  EXPECT_EQ(*q.next_wake() - t, PathProber::kSteadyInterval);
}

TEST(PathProber, ChoosesLiveDirectOverRelayAndFallsBack) {
  PathProber p;
  TP t0{};
  EXPECT_EQ(p.choose(t0, kRelay, std::nullopt), kRelay);
  EXPECT_EQ(p.choose(t0, std::nullopt, 3), std::nullopt);  // nothing better known: keep the current path
  p.add_candidate(1, kA, t0);
  p.add_candidate(2, kB, t0);
  // A direct path that carries the handshake keeps its chance until it has had time to answer.
  EXPECT_EQ(p.choose(t0 + 1s, kRelay, 1), 1u);
  EXPECT_EQ(p.choose(t0 + PathProber::kDeadAfter, kRelay, 1), kRelay);
  auto pings = p.due_pings(t0);
  ASSERT_EQ(pings.size(), 2u);
  for (const auto& ping : pings) p.on_pong(ping.tx, ping.to, t0 + (ping.path == 1 ? 10ms : 9ms));
  // Near-equal paths: the current one stays; with no current, the faster wins.
  EXPECT_EQ(p.choose(t0 + 10ms, kRelay, 1), 1u);
  EXPECT_EQ(p.choose(t0 + 10ms, kRelay, kRelay), 2u);
  // A direct path silent for too long is dropped in favour of the relay.
  EXPECT_EQ(p.choose(t0 + 10ms + PathProber::kDeadAfter, kRelay, 1), kRelay);
}

TEST(PathProber, ClearlyFasterPathWinsAndCandidatesAreBounded) {
  PathProber p;
  TP t0{};
  p.add_candidate(1, kA, t0);
  p.add_candidate(2, kB, t0);
  for (const auto& ping : p.due_pings(t0)) p.on_pong(ping.tx, ping.to, t0 + (ping.path == 1 ? 40ms : 10ms));
  EXPECT_EQ(p.choose(t0 + 50ms, kRelay, 1), 2u);
  for (p2p::PathId id = 10; id < 100; ++id) p.add_candidate(id, kA, t0);
  size_t n = 0;
  for (p2p::PathId id = 0; id < 100; ++id) n += p.has_candidate(id);
  EXPECT_EQ(n, PathProber::kMaxCandidates);
}

}  // namespace
}  // namespace brv::p2p
