/*
 * Checks the video sender's pacing arithmetic against worked tables: how much of a frame may be
 * unsent when the next is requested, and how many may be unacknowledged.
 */
#include "host/video_sender.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

using namespace std::chrono_literals;

TEST(NextFrameAtUnsentTest, TheRestIsWhatTheLinkCarriesWhileTheNextFrameIsMade) {
  struct Case {
    const char* name;
    uint64_t frame;
    std::optional<double> rate;
    std::chrono::nanoseconds make;
    uint64_t unsent;
  };
  // 150,000 bytes per second over 100 ms gives 150,000 * 1.5 * 0.1 = 22,500, within the clamp of
  // 15,000 to 60,000; 10 ms gives 2,250, raised to 15,000.
  const Case cases[] = {
      {"no rate measured yet: half", 60'000, std::nullopt, 100ms, 30'000},
      {"a thin link and a slow encoder: what it carries meanwhile", 60'000, 150'000, 100ms, 22'500},
      {"a fast encoder: at least a quarter", 60'000, 150'000, 10ms, 15'000},
      {"making one takes longer than sending one: ask at once", 60'000, 500'000, 100ms, 60'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An unknown rate must stay nullopt: passed on as 0 it would be clamped to a quarter of the
    // frame, not half.
    const std::optional<uint64_t> while_made =
        c.rate ? std::optional<uint64_t>(carried_while_made(c.rate, c.make)) : std::nullopt;
    EXPECT_EQ(next_frame_at_unsent(c.frame, while_made), c.unsent);
  }
}

TEST(FramesInFlightCapTest, AsManyAsThePathHoldsAndCarriesWhileOneIsMadeAndOneMoreAtLeastTwo) {
  struct Case {
    const char* name;
    std::optional<uint64_t> holds;
    uint64_t while_made;
    uint64_t frame;
    size_t cap;
  };
  // 17,000 + 96,000 bytes fill two frames of 64,000 when rounded up, and one more makes 3.
  const Case cases[] = {
      {"not measured yet", std::nullopt, 0, 20'000, 2},
      {"a thin path holds less than a frame", 4'000, 4'000, 20'000, 2},
      {"a path thinner than one small frame", 20, 0, 60, 2},
      {"making a frame takes as long as sending one", 17'000, 96'000, 64'000, 3},
      {"a long path holds six frames", 120'000, 0, 20'000, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frames_in_flight_cap(c.holds, c.while_made, c.frame), c.cap);
  }
}

}  // namespace
}  // namespace brv
