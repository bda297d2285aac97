/*
 * Checks the expiry arithmetic with a clock moved by hand, so the boundaries are tested to the
 * nanosecond without waiting.
 */
#include "rendezvous/published_room.h"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

namespace brv {
namespace {

using namespace std::chrono_literals;

TEST(PublishedRoomTest, TimeLeftCountsWholeSecondsDownToZero) {
  ManualClock clock;
  const MonotonicTime read_at = clock.now();
  PublishedRoom room;
  room.expires_at = room_expiry(read_at, 301);
  EXPECT_EQ(room.expires_at, read_at + 301s);

  EXPECT_EQ(short_code_time_left(room, clock), 301u);
  clock.advance(1500ms);
  // 301 s less 1.5 s leaves 299.5 s, which is rounded down.
  EXPECT_EQ(short_code_time_left(room, clock), 299u);
  clock.set(read_at + 301s - 1ns);
  // One nanosecond before expiry no whole second is left, yet the room is still live: a count of 0
  // does not by itself mean expired.
  EXPECT_EQ(short_code_time_left(room, clock), 0u);
  EXPECT_FALSE(short_code_is_expired(room, clock));
  // Expiry is inclusive: at the instant itself the room is gone.
  clock.advance(1ns);
  EXPECT_TRUE(short_code_is_expired(room, clock));
  EXPECT_EQ(short_code_time_left(room, clock), 0u);
  clock.advance(1h);
  EXPECT_EQ(short_code_time_left(room, clock), 0u);
}

TEST(PublishedRoomTest, HugeExpiryStaysAtTheEndOfTheClock) {
  ManualClock clock;
  const MonotonicTime read_at = clock.now();
  const uint64_t huge = std::numeric_limits<uint64_t>::max();
  PublishedRoom room;
  room.expires_at = room_expiry(read_at, huge);
  EXPECT_EQ(room.expires_at, MonotonicTime::max());
  EXPECT_FALSE(short_code_is_expired(room, clock));
  // Only a lower bound of about a hundred years, because the exact figure depends on the clock's
  // reading and tick length.
  EXPECT_GT(short_code_time_left(room, clock), 100ull * 365 * 24 * 3600);

  // The largest value that still fits is kept exactly.
  const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(MonotonicTime::max() - read_at);
  // The cast drops the part of a second, so this count is the last that fits and one more second
  // passes the maximum.
  EXPECT_EQ(room_expiry(read_at, headroom.count()), read_at + headroom);
  EXPECT_EQ(room_expiry(read_at, headroom.count() + 1), MonotonicTime::max());
}

}  // namespace
}  // namespace brv
