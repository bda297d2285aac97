// The main thread gets at least 16 MiB of stack once the start-up reserves it.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "main/program.h"

namespace brv {
namespace {

// Uses about `depth` * 64 KiB of stack; the volatile buffer keeps each frame real.
__attribute__((noinline)) size_t recurse(size_t depth) {
  volatile char frame[64 << 10];
  std::memset(const_cast<char*>(frame), static_cast<int>(depth), sizeof frame);
  if (depth == 0) return frame[7];
  return recurse(depth - 1) + frame[depth % sizeof frame];
}

TEST(MainStack, MainThreadRecursesPastTwelveMebibytes) {
  // A forked child (gtest's death-test style "fast") keeps running on the main thread's stack.
  GTEST_FLAG_SET(death_test_style, "fast");
  EXPECT_EXIT(
      {
        // Start from the usual 8 MiB so the test shows the raise, whatever this shell allows.
        rlimit limit{};
        getrlimit(RLIMIT_STACK, &limit);
        limit.rlim_cur = rlim_t{8} << 20;
        setrlimit(RLIMIT_STACK, &limit);
        reserve_main_thread_stack();
        const size_t r = recurse(200);  // 12.5 MiB
        std::_Exit(r == 12345 ? 3 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace brv
