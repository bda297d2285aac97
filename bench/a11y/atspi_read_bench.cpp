// Prints name=value lines: milliseconds per read of the focused element through the AT-SPI reader.
//   atspi_focused_read_p50_ms   median of 50 reads (after one that starts the reader)
//   atspi_focused_read_max_ms   the slowest of them
//   atspi_password_focused      whether the reads saw a focused password field (1) or not (0)
// Needs a session bus with an accessible application: see the CMake file.
#include <cstdio>
#include <vector>

#include "bench_timing.h"

#if defined(BRV_HAVE_ATSPI)
#include "a11y/linux/atspi_reader.h"
#endif

int main(int, char**) {
#if defined(BRV_HAVE_ATSPI)
  brv::AtspiReader reader(brv::AtspiReaderOptions{});
  bool password = reader.read(1280, 720).password_field_focused;
  std::vector<double> ms;
  for (int i = 0; i < 50; ++i) {
    ms.push_back(brv::bench::time_ms([&] { password = reader.read(1280, 720).password_field_focused && password; }));
  }
  double max = 0;
  for (double m : ms) max = m > max ? m : max;
  std::printf("atspi_focused_read_p50_ms=%.3f\n", brv::bench::median(ms));
  std::printf("atspi_focused_read_max_ms=%.3f\n", max);
  std::printf("atspi_password_focused=%d\n", password ? 1 : 0);
  return 0;
#else
  std::fprintf(stderr, "built without the AT-SPI reader\n");
  return 77;
#endif
}
