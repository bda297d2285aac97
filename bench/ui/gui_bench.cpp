// Prints name=value lines (medians, milliseconds):
//   spawn_true_median_ms           anchor: spawning /bin/true and reaping it, pinned the same way
//   gl_window_floor_first_frame_ms anchor: the same for a bare window with the same GL context that only
//                                  clears (the window system, the GL driver's load, the context)
//   gui_process_first_frame_ms     `brivantale --lan-only` from spawn until its first frame is on the
//                                  screen (the executable and its libraries, the runtime, the window,
//                                  its GL context, the fonts and the first frame)
//   gui_startup_to_first_frame_ms  in process, from opening the window (window system, GL context, fonts
//                                  baked into the atlas, the app) until the first frame has been presented
//   gui_home_frame_ms              one frame of the home screen: build, render, present
//   gui_hosting_frame_ms           the same on the sharing screen (fake host, synthetic display flags)
// Goals: 400 ms to the first frame, 8 ms per frame. The process pins itself to two cores and asks
// Mesa's llvmpipe for two threads, as on a small machine; it starts a private Xvfb when DISPLAY is not
// set. Build it in a Release tree.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "process_timing.h"
#include "test_process.h"
#include "ui/gui_window.h"
#include "ui/testing/fake_sessions.h"
#include "window_bench.h"
#include "x11/xvfb_fixture.h"

// Last: Xlib defines macros (Status, None) that clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using namespace brv;
using namespace brv::ui;
using Ms = std::chrono::duration<double, std::milli>;

using bench::median_of_runs;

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
  return median_of_runs(times);
}

// The pixel near the top left corner of the screen, where the window appears.
unsigned long corner_pixel(Display* dpy) {
  XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 2, 2, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  XDestroyImage(image);
  return pixel;
}

// Spawn to exit of /bin/true, the floor of any process here.
double spawn_true_ms() {
  brv::testing::SpawnOptions options;
  options.argv = {"/bin/true"};
  return brv::bench::spawn_to_exit_ms(std::move(options), brv::bench::ExitRequirement::kAnyExit);
}

// From spawning `argv` until its window's first frame shows on the screen: the window has no
// background of its own, so the corner keeps the screen's pixel until the first frame paints over it
// (never pure black). Polled every half millisecond.
double process_first_frame_ms(Display* dpy, std::vector<std::string> argv) {
  const unsigned long before = corner_pixel(dpy);
  const auto start = std::chrono::steady_clock::now();
  brv::testing::SpawnOptions options;
  options.argv = std::move(argv);
  auto child = brv::testing::TestProcess::Spawn(std::move(options));
  if (!child.ok()) return -1;
  double ms = -1;
  while (Ms(std::chrono::steady_clock::now() - start).count() < 20000) {
    const unsigned long now = corner_pixel(dpy);
    if (now != before && now != 0) {
      ms = Ms(std::chrono::steady_clock::now() - start).count();
      break;
    }
    usleep(500);
  }
  (*child)->send_signal(SIGKILL);
  (*child)->wait(std::chrono::seconds(10));
  // The screen shows its own pixel again once the window is gone.
  for (int i = 0; i < 2000 && corner_pixel(dpy) != before; ++i) usleep(500);
  return ms;
}

}  // namespace

int main() {
  std::unique_ptr<brv::testing::XvfbServer> xvfb;
  if (!brv::bench::small_machine_display(xvfb)) return 1;
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "cannot open the X display\n");
    return 1;
  }
  std::vector<double> trues;
  std::vector<double> floors;
  std::vector<double> processes;
  for (int i = 0; i < 7; ++i) {
    trues.push_back(spawn_true_ms());
    floors.push_back(process_first_frame_ms(dpy, {BRV_GL_FLOOR_EXE}));
    processes.push_back(process_first_frame_ms(dpy, {BRV_BRIVANTALE_EXE, "--lan-only"}));
  }
  XCloseDisplay(dpy);
  std::printf("spawn_true_median_ms=%.2f\n", median_of_runs(trues));
  std::printf("gl_window_floor_first_frame_ms=%.1f\n", median_of_runs(floors));
  std::printf("gui_process_first_frame_ms=%.1f\n", median_of_runs(processes));

  auto runtime = Runtime::create(RuntimeOptions{2, 2});
  std::vector<double> startups;
  for (int i = 0; i < 5; ++i) startups.push_back(startup_ms(runtime));
  std::printf("gui_startup_to_first_frame_ms=%.1f\n", median_of_runs(startups));
  std::printf("gui_home_frame_ms=%.2f\n", frame_ms(runtime, false));
  std::printf("gui_hosting_frame_ms=%.2f\n", frame_ms(runtime, true));
  return 0;
}
