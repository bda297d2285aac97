// A tiny self-contained test runner for the Windows backends' executable (no GoogleTest for mingw):
// WIN_TEST(name) { ... } registers a case; WIN_EXPECT / WIN_ASSERT record failures with their line.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace brv::wintest {

// Each WIN_TEST defines a static Register object that adds the case to registry() before main
// starts. run_all then zeroes the shared failure count, runs a body and passes the case if the
// count is still zero. The check macros raise that count through report, which takes no lock, so
// checks belong on the thread that runs the cases.
struct Case {
  const char* name;
  std::function<void()> body;
};

// A local static is built on first use, so registration works whatever order the source files'
// static objects are initialised in.
inline std::vector<Case>& registry() {
  static std::vector<Case> cases;
  return cases;
}

inline int& failures_in_case() {
  static int n = 0;
  return n;
}

struct Register {
  Register(const char* name, std::function<void()> body) { registry().push_back({name, std::move(body)}); }
};

inline void report(const char* file, int line, const std::string& what) {
  std::printf("  FAILED %s:%d: %s\n", file, line, what.c_str());
  std::fflush(stdout);
  ++failures_in_case();
}

// Runs every case whose name contains filter (all when empty); prints "N passed, N failed".
inline int run_all(const std::string& filter) {
  int passed = 0, failed = 0;
  for (const Case& c : registry()) {
    if (!filter.empty() && std::string(c.name).find(filter) == std::string::npos) continue;
    std::printf("[ RUN  ] %s\n", c.name);
    std::fflush(stdout);
    failures_in_case() = 0;
    c.body();
    if (failures_in_case() == 0) {
      ++passed;
      std::printf("[  OK  ] %s\n", c.name);
    } else {
      ++failed;
      std::printf("[ FAIL ] %s\n", c.name);
    }
    std::fflush(stdout);
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  // A filter that matches no case also returns 1, so a mistyped name does not pass for success.
  return failed == 0 && passed > 0 ? 0 : 1;
}

}  // namespace brv::wintest

// The function is declared first because the Register object needs its address before the body,
// which follows the macro.
#define WIN_TEST(name)                                                          \
  static void win_test_##name();                                                \
  static ::brv::wintest::Register win_test_reg_##name(#name, win_test_##name); \
  static void win_test_##name()

#define WIN_EXPECT(cond)                                                         \
  do {                                                                           \
    if (!(cond)) ::brv::wintest::report(__FILE__, __LINE__, "expected " #cond); \
  } while (0)

#define WIN_EXPECT_EQ(a, b)                                                                    \
  do {                                                                                         \
    if (!((a) == (b))) ::brv::wintest::report(__FILE__, __LINE__, "expected " #a " == " #b); \
  } while (0)

// The return leaves just the enclosing function, which must return void; inside a lambda the case
// itself would go on.
#define WIN_ASSERT(cond)                                                         \
  do {                                                                           \
    if (!(cond)) {                                                               \
      ::brv::wintest::report(__FILE__, __LINE__, "required " #cond);            \
      return;                                                                    \
    }                                                                            \
  } while (0)
