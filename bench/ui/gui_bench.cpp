// Prints name=value lines (medians, milliseconds):
//   gui_startup_to_first_frame_ms  from opening the window (window system, GL context, fonts baked into
//                                  the atlas, the app) until the first frame has been presented
//   gui_home_frame_ms              one frame of the home screen: build, render, present
//   gui_hosting_frame_ms           the same on the sharing screen (fake host, synthetic display flags)
// Goals: 400 ms to the first frame, 8 ms per frame. The process pins itself to two cores and asks
// Mesa's llvmpipe for two threads, as on a small machine; it starts a private Xvfb when DISPLAY is not
// set. Build it in a Release tree.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "runtime/runtime.h"
#include "ui/gui_window.h"
#include "ui/testing/fake_sessions.h"
#include "window_bench.h"
#include "x11/xvfb_fixture.h"

namespace {

using namespace brv;
using namespace brv::ui;
using Ms = std::chrono::duration<double, std::milli>;

using bench::median;

double startup_ms(const std::shared_ptr<Runtime>& runtime) {
  ui::testing::FakeSessions sessions;
  LaunchOptions launch;
  launch.relay = RelayChoice::Disabled();
  WindowHooks hooks;
  hooks.sessions = &sessions;
  hooks.max_frames = 1;
  double first = -1;
  const auto opened = std::chrono::steady_clock::now();
  hooks.on_frame = [&](const PresentedFrame&) { first = Ms(std::chrono::steady_clock::now() - opened).count(); };
  if (!run_window(runtime, launch, hooks).ok()) return -1;
  return first;
}

double frame_ms(const std::shared_ptr<Runtime>& runtime, bool hosting) {
  ui::testing::FakeSessions sessions;
  LaunchOptions launch;
  launch.relay = RelayChoice::Disabled();
  launch.start_hosting = hosting;
  launch.synthetic = hosting;
  WindowHooks hooks;
  hooks.sessions = &sessions;
  hooks.continuous = true;
  hooks.max_frames = 240;
  std::vector<double> times;
  hooks.on_frame = [&](const PresentedFrame& f) {
    if (f.index >= 20) times.push_back(Ms(f.time).count());  // after the atlas upload and warm-up
  };
  if (!run_window(runtime, launch, hooks).ok()) return -1;
  return median(times);
}

}  // namespace

int main() {
  std::unique_ptr<brv::testing::XvfbServer> xvfb;
  if (!brv::bench::small_machine_display(xvfb)) return 1;
  auto runtime = Runtime::create(RuntimeOptions{2, 2});
  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) startups.push_back(startup_ms(runtime));
  std::printf("gui_startup_to_first_frame_ms=%.1f\n", median(startups));
  std::printf("gui_home_frame_ms=%.2f\n", frame_ms(runtime, false));
  std::printf("gui_hosting_frame_ms=%.2f\n", frame_ms(runtime, true));
  return 0;
}
