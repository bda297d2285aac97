#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/lazy_library.h"
#include "lazy/brv_lazy_curl.h"
#include "lazy/brv_lazy_glfw.h"
#include "lazy/brv_lazy_gnutls.h"
#include "lazy/brv_lazy_opengl.h"
#include "lazy/brv_lazy_test_absent.h"
#include "lazy/brv_lazy_test_libm.h"
#include "lazy/brv_lazy_test_zlib.h"
#include "lazy/brv_lazy_x11.h"
#include "lazy/brv_lazy_xext.h"
#include "lazy/brv_lazy_xrandr.h"
#include "lazy/brv_lazy_xtst.h"
#if BRV_HAVE_LAZY_ATSPI
#include "lazy/brv_lazy_atspi.h"
#endif

// Stubbed by the test's absent library: its real definition exists nowhere.
extern "C" int brv_absent_function(int);
extern "C" double fdim(double, double);
extern "C" double scalbn(double, int);

namespace brv {
namespace {

// Every listed function of every library the program binds late exists in the installed library.
TEST(LazyLibraryTest, EveryListedFunctionResolves) {
  const struct {
    const char* name;
    Status (*load)();
  } cases[] = {
      {"gnutls", load_gnutls_library}, {"glfw", load_glfw_library},     {"opengl", load_opengl_library},
      {"x11", load_x11_library},       {"xext", load_xext_library},     {"xrandr", load_xrandr_library},
      {"xtst", load_xtst_library},     {"curl", load_curl_library},
#if BRV_HAVE_LAZY_ATSPI
      {"atspi", load_atspi_library},
#endif
  };
  for (const auto& c : cases) {
    const Status status = c.load();
    EXPECT_TRUE(status.ok()) << c.name << ": " << (status.ok() ? "" : status.error().message());
  }
}

// The first calls, made at once from several threads before anything was loaded, bind the library
// once and each gets the real function's result for its own integer and pointer arguments.
TEST(LazyLibraryTest, FirstCallsFromManyThreadsReachTheRealFunctions) {
  constexpr int kThreads = 8;
  std::atomic<bool> go{false};
  std::vector<uLong> crcs(kThreads), adlers(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      const std::string text = "lazy " + std::to_string(t);
      const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
      crcs[t] = crc32(0, bytes, static_cast<uInt>(text.size()));
      adlers[t] = adler32(1, bytes, static_cast<uInt>(text.size()));
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    // Reference values from the second, already bound calls, and a fixed one for "lazy 0".
    const std::string text = "lazy " + std::to_string(t);
    const auto* bytes = reinterpret_cast<const Bytef*>(text.data());
    EXPECT_EQ(crcs[t], crc32(0, bytes, static_cast<uInt>(text.size()))) << t;
    EXPECT_EQ(adlers[t], adler32(1, bytes, static_cast<uInt>(text.size()))) << t;
  }
  EXPECT_EQ(adlers[0], 0x08360211u);  // Adler-32 of "lazy 0"
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
  EXPECT_TRUE(load_test_zlib().ok());
}

// Arguments in vector registers, and an integer beside them, survive the first call's resolver.
TEST(LazyLibraryTest, FirstCallKeepsVectorArguments) {
  volatile double a = 5.5, b = 2.25, c = 1.5;
  volatile int n = 4;
  EXPECT_EQ(fdim(a, b), 3.25);
  EXPECT_EQ(scalbn(c, n), 24.0);
  EXPECT_EQ(fdim(b, a), 0.0);
}

TEST(LazyLibraryTest, MissingLibraryIsAnErrorNamingIt) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Status status = load_test_absent();
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message().rfind("cannot load libbrv-absent.so.0: ", 0), 0u) << status.error().message();
  }
}

TEST(LazyLibraryTest, MissingFunctionIsAnErrorAndLeavesTheSlotsAlone) {
  const char* names[] = {"fdim", "brv_no_such_function"};
  void* first = reinterpret_cast<void*>(&names);
  void* slots[] = {first, first};
  const LazyLibraryTable table{"libm.so.6", names, slots, 2};
  LazyLibrary library(table);
  const Status status = library.load();
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "libm.so.6 has no brv_no_such_function");
  EXPECT_EQ(slots[0], first);
  EXPECT_EQ(slots[1], first);
}

// A stub reached without a load ahead of it, its library missing: the error on standard error and
// exit status 1, not a crash.
TEST(LazyLibraryDeathTest, StubOfMissingLibraryExitsWithTheError) {
  EXPECT_EXIT(brv_absent_function(1), ::testing::ExitedWithCode(1),
              "Error: cannot load libbrv-absent.so.0: ");
}

}  // namespace
}  // namespace brv
