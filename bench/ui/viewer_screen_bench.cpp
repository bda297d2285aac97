// Prints name=value lines (medians, milliseconds):
//   viewer_frame_ms          one frame of the viewing screen (build, render, present) while a 1920 x 1080
//                            remote picture changes 24 times a second; the window drawn continuously
//   viewer_upload_frame_ms   the same, over the frames that uploaded a new picture into the texture
//   viewer_click_latency_ms  from a pointer button press sent to the X server (XTest, as xdotool does)
//                            over the picture until a host in this process has the press in its
//                            recording input backend (window, viewer session, QUIC on loopback, host)
// Goals: 8 ms per frame, 20 ms per click. The process pins itself to two cores and asks Mesa's llvmpipe
// for two threads, as on a small machine; it starts a private Xvfb when DISPLAY is not set. Build it
// in a Release tree.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#undef Status  // Xlib's macro; brv::Status below

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "a11y/synthetic_ui_tree.h"
#include "capture/synthetic_display.h"
#include "host/host_start.h"
#include "input/synthetic_input_backend.h"
#include "runtime/runtime.h"
#include "ui/gui_window.h"
#include "ui/testing/fake_sessions.h"
#include "window_bench.h"
#include "x11/xvfb_fixture.h"

namespace {

using namespace brv;
using namespace brv::ui;
using Ms = std::chrono::duration<double, std::milli>;
using SteadyTime = std::chrono::steady_clock;

using bench::median_of_runs;

// A 1920 x 1080 desktop-like picture whose content shifts with `n`.
std::shared_ptr<const VideoFrame> desktop_frame(uint32_t n) {
  auto f = std::make_shared<VideoFrame>();
  f->width = 1920;
  f->height = 1080;
  f->rgba.resize(size_t{1920} * 1080 * 4);
  for (uint32_t y = 0; y < 1080; ++y) {
    uint8_t* row = f->rgba.data() + size_t{y} * 1920 * 4;
    for (uint32_t x = 0; x < 1920; ++x) {
      row[x * 4 + 0] = static_cast<uint8_t>(x + n * 7);
      row[x * 4 + 1] = static_cast<uint8_t>(y + n * 3);
      row[x * 4 + 2] = static_cast<uint8_t>((x ^ y) + n);
      row[x * 4 + 3] = 255;
    }
  }
  f->captured_us = 1000 + n;
  return f;
}

struct FrameTimes {
  double all = -1;
  double uploads = -1;
};

FrameTimes viewer_frames(const std::shared_ptr<Runtime>& runtime) {
  ui::testing::FakeSessions sessions;
  LaunchOptions launch;
  launch.relay = RelayChoice::Disabled();
  launch.join_code = "BRIV-bench";
  // Two pictures prepared beforehand; each change gets a new capture time (a copy is cheap next to
  // the upload: the window only compares the time).
  const std::shared_ptr<const VideoFrame> pictures[] = {desktop_frame(0), desktop_frame(1)};
  uint32_t shown = 0;
  const auto next_picture = [&] {
    auto f = std::make_shared<VideoFrame>(*pictures[shown % 2]);
    f->captured_us = 1000 + shown++;
    sessions.viewer->frame = std::move(f);
  };
  WindowHooks hooks;
  hooks.sessions = &sessions;
  hooks.continuous = true;
  hooks.max_frames = 400;
  hooks.on_start = [&](App&) {
    sessions.viewer->status.phase = ViewerConnected{};
    sessions.viewer->status.host_label = "Bench host";
    sessions.viewer->status.permission = PermissionLevel::kControl;
    sessions.viewer->status.ai_mode = AiMode::kSupervised;
    next_picture();
  };
  std::vector<double> all, uploads;
  auto last_change = SteadyTime::now();
  bool changed = true;  // the frame about to be drawn uploads
  hooks.on_frame = [&](const PresentedFrame& f) {
    if (f.index >= 20) {
      all.push_back(Ms(f.time).count());
      if (changed) uploads.push_back(Ms(f.time).count());
    }
    changed = false;
    if (SteadyTime::now() - last_change >= std::chrono::microseconds(1'000'000 / 24)) {
      last_change = SteadyTime::now();
      next_picture();
      changed = true;
    }
  };
  if (!run_window(runtime, launch, hooks).ok()) return {};
  return FrameTimes{median_of_runs(all), median_of_runs(uploads)};
}

// Presses and releases the left button at (x, y) of the screen `clicks` times, each press timed until
// the host's backend has it.
double click_latency(const std::shared_ptr<Runtime>& runtime) {
  HostConfig config = default_stream_settings();
  config.host_label = "Bench host";
  config.relay = RelayChoice::Disabled();
  config.auto_accept = true;
  config.auto_accept_permission = PermissionLevel::kControl;
  auto input = std::make_unique<SyntheticInputBackend>();
  const std::shared_ptr<SyntheticEventLog> log = input->events();
  HostEnvironment env;
  env.blocking_pool = &runtime->blocking_pool();
  env.bind.bind_address = "127.0.0.1";
  auto start = host_start(config, std::make_unique<SyntheticDisplay>(1280, 720), std::move(input),
                          make_synthetic_ui_tree_provider(false, [] { return now_us(); }), env);
  Result<HostHandles> host = runtime->block_on(std::move(start));
  if (!host) {
    std::fprintf(stderr, "host: %s\n", host.error().joined().c_str());
    return -1;
  }
  const auto presses = [&] {
    size_t n = 0;
    for (const SyntheticInputEvent& e : log->snapshot()) {
      if (const auto* b = std::get_if<synthetic_event::MouseButton>(&e); b != nullptr && b->down) ++n;
    }
    return n;
  };

  std::vector<double> latencies;
  std::atomic<bool> done = false;
  std::thread clicker([&] {
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) return;
    // Until the picture is up, a press lands nowhere; the first press that reaches the host starts
    // the measured series. The window opens at the screen's top-left corner (no window manager).
    const int x = 480, y = 330;
    const auto press_once = [&]() -> double {
      const size_t before = presses();
      const auto t0 = SteadyTime::now();
      XTestFakeButtonEvent(dpy, 1, True, CurrentTime);
      XFlush(dpy);
      double ms = -1;
      while (SteadyTime::now() - t0 < std::chrono::seconds(2)) {
        if (presses() > before) {
          ms = Ms(SteadyTime::now() - t0).count();
          break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      XTestFakeButtonEvent(dpy, 1, False, CurrentTime);
      XFlush(dpy);
      std::this_thread::sleep_for(std::chrono::milliseconds(60));
      return ms;
    };
    XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
    XFlush(dpy);
    const auto deadline = SteadyTime::now() + std::chrono::seconds(60);
    while (!done && SteadyTime::now() < deadline && press_once() < 0) {
      XTestFakeMotionEvent(dpy, -1, x + 1, y, CurrentTime);
      XTestFakeMotionEvent(dpy, -1, x, y, CurrentTime);
      XFlush(dpy);
    }
    for (int i = 0; i < 60 && !done; ++i) {
      const double ms = press_once();
      if (ms >= 0) latencies.push_back(ms);
    }
    XCloseDisplay(dpy);
    done = true;
  });

  LaunchOptions launch;
  launch.relay = RelayChoice::Disabled();
  launch.join_code = host_state_snapshot(host->state).invite;
  WindowHooks hooks;
  hooks.keep_running = [&] { return !done.load(); };
  const Status window = run_window(runtime, launch, hooks);  // the real sessions, on this thread
  done = true;
  clicker.join();
  send_host_command(host->commands, CmdStop{});
  runtime->block_on(host->finished.wait());
  if (!window.ok()) {
    std::fprintf(stderr, "window: %s\n", window.error().joined().c_str());
    return -1;
  }
  std::fprintf(stderr, "clicks measured: %zu\n", latencies.size());
  return median_of_runs(latencies);
}

}  // namespace

int main() {
  std::unique_ptr<brv::testing::XvfbServer> xvfb;
  if (!brv::bench::small_machine_display(xvfb)) return 1;
  auto runtime = Runtime::create(RuntimeOptions{2, 2});
  const FrameTimes frames = viewer_frames(runtime);
  std::printf("viewer_frame_ms=%.2f\n", frames.all);
  std::printf("viewer_upload_frame_ms=%.2f\n", frames.uploads);
  std::printf("viewer_click_latency_ms=%.2f\n", click_latency(runtime));
  return 0;
}
