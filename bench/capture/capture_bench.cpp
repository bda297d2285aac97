// Prints name=value lines: milliseconds per captured frame.
//   x11_shm_capture_ms_1080p       MIT-SHM capture of a 1920x1080 display, RGBA conversion included
//   x11_shm_capture_p50_ms_1080p   its median frame (less sensitive to a busy machine)
//   x11_getimage_capture_ms_1080p  the same through plain XGetImage (the fallback)
//   synthetic_frame_ms_720p        one frame of the synthetic display at 1280x720
// Uses DISPLAY when it names a 1920x1080 screen; otherwise starts a private Xvfb.
#include <algorithm>
#include <chrono>
#include <numeric>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "capture/monitor_capture_source.h"
#include "capture/synthetic_display.h"
#include "capture/x11/screen_capture_facility_x11.h"
#include "x11/xvfb_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Timing {
  double mean_ms = -1;
  double p50_ms = -1;
};

template <class F>
Timing time_calls(int warmup, int runs, F&& f) {
  for (int i = 0; i < warmup; ++i) f();
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  Timing t;
  t.mean_ms = std::accumulate(ms.begin(), ms.end(), 0.0) / runs;
  std::nth_element(ms.begin(), ms.begin() + runs / 2, ms.end());
  t.p50_ms = ms[size_t(runs / 2)];
  return t;
}

Timing x11_capture(bool shm, int runs) {
  auto facility = brv::CreateX11ScreenCaptureFacility(brv::X11CaptureOptions{shm});
  if (!facility.ok()) return {};
  auto source = brv::list_monitors_with(std::move(facility).value(), 0);
  if (!source.ok()) return {};
  bool failed = false;
  const Timing t = time_calls(3, runs, [&] { failed = failed || !(*source)->capture_frame().ok(); });
  return failed ? Timing{} : t;
}

}  // namespace

int main() {
  std::unique_ptr<brv::testing::XvfbServer> server;
  if (std::getenv("DISPLAY") == nullptr || std::getenv("BRV_BENCH_OWN_XVFB") != nullptr) {
    auto started = brv::testing::XvfbServer::Start();
    if (!started.ok()) {
      std::fprintf(stderr, "no X server: %s\n", started.error().joined().c_str());
      return 1;
    }
    server = std::move(started).value();
  }
  const Timing shm = x11_capture(true, 200);
  std::printf("x11_shm_capture_ms_1080p=%.3f\n", shm.mean_ms);
  std::printf("x11_shm_capture_p50_ms_1080p=%.3f\n", shm.p50_ms);
  std::printf("x11_getimage_capture_ms_1080p=%.3f\n", x11_capture(false, 10).mean_ms);
  brv::SyntheticDisplay synthetic(1280, 720);
  std::printf("synthetic_frame_ms_720p=%.3f\n",
              time_calls(3, 100, [&] { (void)synthetic.capture_frame(); }).mean_ms);
  return 0;
}
