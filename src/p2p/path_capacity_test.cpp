#include "p2p/path_capacity.h"

#include <gtest/gtest.h>

namespace brv::p2p {
namespace {

using namespace std::chrono_literals;
using Nanos = std::chrono::nanoseconds;

// Acknowledgements at `rate` bytes per second every 5 ms, from `from` for `length`, each with a round
// trip of `rtt` and `in_flight` bytes in flight; the sender busy since `busy_since` (none: it had
// nothing waiting). Returns the time reached.
Nanos deliver(PathCapacity& c, uint64_t& total, Nanos from, Nanos length, double rate, Nanos rtt,
              std::optional<Nanos> busy_since, uint64_t in_flight = 0) {
  constexpr Nanos kStep = 5ms;
  Nanos t = from;
  for (; t < from + length; t += kStep) {
    total += static_cast<uint64_t>(rate * static_cast<double>(kStep.count()) / 1e9);
    c.on_rtt(t, rtt, in_flight);
    c.on_delivered(t, total, busy_since);
  }
  return t;
}

TEST(PathCapacityTest, NothingIsKnownBeforeAnIntervalOfAcknowledgements) {
  PathCapacity c;
  EXPECT_FALSE(c.in_flight_limit(25ms, 0));
  c.on_rtt(10s, 20ms, 0);
  c.on_delivered(10s, 1000, 0s);
  c.on_delivered(10s + 10ms, 200'000, 0s);  // a batch of acknowledgements within a few milliseconds
  EXPECT_FALSE(c.rate()) << "a rate over less than the shortest interval is no rate";
  EXPECT_FALSE(c.in_flight_limit(25ms, 0));
}

TEST(PathCapacityTest, TheLimitIsTheRateOverTheRoundTripWithTheGainAndTheAllowance) {
  struct Case {
    const char* name;
    double rate;  // bytes per second
    Nanos rtt;
  };
  const Case cases[] = {
      {"thin, short", 150'000, 1ms},
      {"thin, long", 150'000, 200ms},
      {"fast, long", 5'000'000, 200ms},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PathCapacity c;
    uint64_t total = 0;
    deliver(c, total, 10s, 1s, k.rate, k.rtt, 9s);
    ASSERT_TRUE(c.rate());
    EXPECT_NEAR(*c.rate(), k.rate, k.rate * 0.05);
    const double seconds = std::chrono::duration<double>(k.rtt + 25ms).count();
    const double expected = k.rate * seconds * 1.25 + 12'000;
    ASSERT_TRUE(c.in_flight_limit(25ms, 12'000));
    EXPECT_NEAR(static_cast<double>(*c.in_flight_limit(25ms, 12'000)), expected, expected * 0.05);
  }
}

TEST(PathCapacityTest, ASenderLimitedRateHoldsAtLeastAFewHundredMillisecondsOfIt) {
  // A light stream on a short path: its rate is its own, and the rate over the round trip is a
  // fraction of a frame, too little to keep sending through a stall of a path that repairs its loss
  // below. Until a sample shows the path as the limit, the path holds what the rate sends in
  // kSenderLimitedHold; once one does, only what the rate and the round trip say.
  constexpr double kRate = 10'000;
  const double floor = kRate * std::chrono::duration<double>(PathCapacity::kSenderLimitedHold).count();
  const double measured = kRate * std::chrono::duration<double>(2ms + 25ms).count() * 1.25;
  struct Case {
    const char* name;
    std::optional<Nanos> busy_since;
    bool sender_limited;
  };
  const Case cases[] = {
      {"the sender had nothing waiting", std::nullopt, true},
      {"the sender kept data waiting, or was held back for acknowledgements", 9s, false},
      {"the sender's data waited less than an interval and a round trip", 10s + 960ms, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    PathCapacity c;
    uint64_t total = 0;
    deliver(c, total, 10s, 1s, kRate, 2ms, k.busy_since);
    ASSERT_TRUE(c.rate());
    EXPECT_EQ(c.sender_limited(), k.sender_limited);
    ASSERT_TRUE(c.holds(25ms));
    EXPECT_NEAR(static_cast<double>(*c.holds(25ms)), k.sender_limited ? floor : measured, 0.1 * floor);
    EXPECT_NEAR(static_cast<double>(*c.in_flight_limit(25ms, 2'400)), 2'400 + (k.sender_limited ? floor : measured),
                0.1 * floor);
  }
}

TEST(PathCapacityTest, TheSenderLimitedFloorGoesWithAPathLimitedSampleAndComesBackAfterTheWindow) {
  constexpr double kRate = 10'000;
  PathCapacity c;
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, kRate, 2ms, std::nullopt);
  ASSERT_TRUE(c.sender_limited());
  // The path turns thinner than the stream: the sender's data waits (in the connection, or held back
  // by its own cap for acknowledgements), and the first sample that shows it ends the floor.
  const Nanos busy = t;
  for (const Nanos until = t + 500ms; c.sender_limited() && t < until;) {
    t = deliver(c, total, t, 5ms, kRate / 3, 2ms, busy);
  }
  EXPECT_FALSE(c.sender_limited());
  EXPECT_LT(*c.holds(25ms), 1'000u);
  EXPECT_LE(t - busy, 100ms) << "the floor outlived the first path-limited interval";
  // A thin path's acknowledgements may come further apart than the interval a rate takes: they still
  // show the path as the limit.
  for (int i = 0; i < 10; ++i) {
    t += 150ms;
    total += 500;
    c.on_rtt(t, 2ms, 500);
    c.on_delivered(t, total, busy);
    EXPECT_FALSE(c.sender_limited()) << i;
  }
  // The sender has less to send again (the path recovered): after the window, the floor is back.
  t = deliver(c, total, t, 300ms, kRate, 2ms, std::nullopt);
  EXPECT_TRUE(c.sender_limited());
}

TEST(PathCapacityTest, AnIdleSenderKeepsTheRateAndABusyOneLowersItAfterTheWindow) {
  // The window is ten round trips: 2 s on a 200 ms path.
  PathCapacity c;
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 400'000, 200ms, 9s);
  // The sender has less to send: slower acknowledgements say nothing about the path.
  t = deliver(c, total, t, 1500ms, 50'000, 200ms, std::nullopt);
  ASSERT_TRUE(c.rate());
  EXPECT_NEAR(*c.rate(), 400'000, 20'000);
  // The path slows while the sender keeps data waiting: the old rate lasts its window, then goes.
  const Nanos busy = t;
  t = deliver(c, total, t, 300ms, 100'000, 200ms, busy);
  EXPECT_NEAR(*c.rate(), 400'000, 20'000) << "within the window";
  deliver(c, total, t, 2s, 100'000, 200ms, busy);
  EXPECT_NEAR(*c.rate(), 100'000, 5'000);
}

TEST(PathCapacityTest, AQueueBeyondWhatTheLimitExplainsRestartsTheRate) {
  // A short path that carried 2 MB/s becomes thin while the sender keeps data waiting: the rate held
  // lets a queue build that the limit does not explain. The rate restarts from the latest sample, and
  // a probe drains the queue.
  PathCapacity c;
  c.set_packet_size(1'500);
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 2'000'000, 1ms, 9s);
  c.note_limit(25ms, 6'000);
  for (const Nanos until = t + 2s; !c.probing() && t < until;) t = deliver(c, total, t, 5ms, 150'000, 400ms, 9s, 200'000);
  ASSERT_TRUE(c.probing());
  EXPECT_NEAR(*c.rate(), 150'000, 10'000);
  EXPECT_EQ(c.round_trip(), 1ms);
  EXPECT_EQ(c.in_flight_limit(25ms, 6'000), 4u * 1'500);
}

TEST(PathCapacityTest, AnOldRateGoesAfterItsWindowWhateverFollows) {
  PathCapacity c;
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 400'000, 10ms, 9s);
  // The sender never keeps data waiting again (a limit from the old rate lets all of it through).
  deliver(c, total, t, 3s, 100'000, 10ms, std::nullopt);
  EXPECT_NEAR(*c.rate(), 100'000, 5'000);
}

TEST(PathCapacityTest, AFasterRateCountsWhetherTheSenderWasBusyOrNot) {
  PathCapacity c;
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 100'000, 10ms, std::nullopt);
  deliver(c, total, t, 500ms, 300'000, 10ms, std::nullopt);
  EXPECT_NEAR(*c.rate(), 300'000, 15'000);
}

TEST(PathCapacityTest, AcknowledgementsAfterAPauseGiveNoRate) {
  // An outage with data waiting: the acknowledgements that end it span the outage, which is no
  // measure of the path's rate. The rate before it stays, within its window or past it.
  for (const Nanos outage : {Nanos(1500ms), Nanos(3s)}) {
    SCOPED_TRACE(outage.count());
    PathCapacity c;
    uint64_t total = 0;
    Nanos t = deliver(c, total, 10s, 1s, 400'000, 200ms, 9s) + outage;
    total += 10'000;
    c.on_rtt(t, 200ms, 0);
    c.on_delivered(t, total, 9s);
    ASSERT_TRUE(c.rate());
    EXPECT_NEAR(*c.rate(), 400'000, 20'000);
  }
}

TEST(PathCapacityTest, TheQueueTheLimitAllowsDoesNotRaiseTheRoundTrip) {
  PathCapacity c;
  c.set_packet_size(1'500);
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 150'000, 10ms, 9s);
  const uint64_t limit = *c.in_flight_limit(25ms, 15'000);
  c.note_limit(25ms, 15'000);
  // The path's queue holds what the limit lets in beyond the round trip: every sample is longer, for
  // longer than the round trip's expiry. Taking those as the round trip would raise the limit and
  // the queue with it, again and again.
  const Nanos queued = 10ms + Nanos(static_cast<int64_t>(static_cast<double>(limit) / 150'000 * 1e9)) - 40ms;
  t = deliver(c, total, t, 9s, 150'000, queued, 9s);
  EXPECT_EQ(c.round_trip(), 10ms);
  EXPECT_FALSE(c.probing());
  // Past the expiry a probe drains the queue: few packets in flight, then the shortest sample counts.
  for (const Nanos until = t + 2s; !c.probing() && t < until;) t = deliver(c, total, t, 5ms, 150'000, queued, 9s);
  ASSERT_TRUE(c.probing());
  EXPECT_EQ(c.in_flight_limit(25ms, 15'000), 4u * 1'500);
  // Samples while much is still in flight are the old queue's: the probe waits for it to drain.
  t = deliver(c, total, t, 400ms, 150'000, queued, 9s, 20'000);
  EXPECT_TRUE(c.probing());
  deliver(c, total, t, 300ms, 150'000, 10ms, 9s, 3'000);
  EXPECT_FALSE(c.probing());
  EXPECT_EQ(c.round_trip(), 10ms);
  EXPECT_EQ(c.in_flight_limit(25ms, 15'000), limit);
}

TEST(PathCapacityTest, ALongerPathIsTakenAfterAProbe) {
  PathCapacity c;
  uint64_t total = 0;
  Nanos t = deliver(c, total, 10s, 1s, 500'000, 2ms, std::nullopt);
  EXPECT_EQ(c.round_trip(), 2ms);
  c.note_limit(25ms, 15'000);
  // A longer path (a switch to a relay, another route): samples longer than the limit's queue
  // explains start a probe within a second, whose samples then set the round trip.
  for (const Nanos until = t + 1s; !c.probing() && t < until;) t = deliver(c, total, t, 5ms, 500'000, 200ms, std::nullopt);
  ASSERT_TRUE(c.probing());
  deliver(c, total, t, 500ms, 500'000, 200ms, std::nullopt);
  EXPECT_FALSE(c.probing());
  EXPECT_EQ(c.round_trip(), 200ms);
}

}  // namespace
}  // namespace brv::p2p
