// Prints name=value lines:
//   png_<content>_l<level>_<filter>_ms / _kb   encoding time (median) and size of a 1920x1080 frame
//   rt_status_ms, rt_click_ms, rt_screenshot_full_ms, rt_screenshot_1280_ms   executor call to answer
//   rt_clipboard_set_ms                         executor call to answer, which waits for the host's
//                                               write (rt_click_ms: an action answered once queued)
//   click_lands_ms                              executor call until the host's backend recorded it
// Usage: ai_bench [rounds]   (default 30)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "a11y/synthetic_ui_tree.h"
#include "base/clock.h"
#include "bench_timing.h"
#include "capture/synthetic_display.h"
#include "clipboard/clipboard.h"
#include "host/host_start.h"
#include "input/synthetic_input_backend.h"
#include "runtime/runtime.h"
#include "screen_scene.h"
#include "viewer/ai_screenshot.h"
#include "viewer/ai_tool_executor.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using bench::median;
using bench::ms_since;
using bench::time_ms;

// Being noreturn, it lets callers use a Result's value straight after their check: the failed
// branch cannot fall through. It aborts, so no destructors run and the runtime, host and viewer
// are not shut down in order.
[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "ai_bench: %s\n", what);
  std::abort();
}

// Polled finely: a click's landing time is measured through it.
bool eventually(const std::function<bool()>& pred) {
  // Gives up after 20 seconds and returns false. The 200 microsecond poll step bounds the
  // precision of click_lands_ms: a landing can be noticed about 0.2 ms late.
  return testing::eventually(pred, std::chrono::seconds(20), std::chrono::microseconds(200));
}

// Times each of the 30 pairs of level and filter on the same frame, so differences between the
// figures come from the settings and not from the picture.
void png_settings(const char* content, const VideoFrame& frame, int rounds) {
  struct Filter {
    const char* name;
    int mask;
  };
  const Filter filters[] = {{"none", PNG_FILTER_NONE}, {"sub", PNG_FILTER_SUB}, {"up", PNG_FILTER_UP},
                            {"paeth", PNG_FILTER_PAETH}, {"all", PNG_ALL_FILTERS}};
  // The view points into the frame's own pixels, so the frame must stay alive and unchanged while
  // it is encoded.
  const RgbaView view{frame.rgba.data(), frame.width, frame.height};
  for (int level : {0, 1, 2, 3, 6, 9}) {
    for (const Filter& f : filters) {
      std::vector<double> t;
      size_t bytes = 0;
      // Levels 6 and 9 get fewer runs: with 30 rounds they take 6 each and the lower levels 16.
      // With the minimum of 3 rounds the counts are 3 and 2.
      const int n = level >= 6 ? std::max(3, rounds / 5) : rounds / 2 + 1;
      for (int i = 0; i < n; ++i) {
        t.push_back(time_ms([&] { bytes = encode_png_rgba(view, PngSettings{level, f.mask}).value().size(); }));
      }
      // The size is that of the last run, and the division drops the remainder, so 2047 bytes
      // print as 1 kb.
      std::printf("png_%s_l%d_%s_ms=%.2f\npng_%s_l%d_%s_kb=%zu\n", content, level, f.name, median(t), content, level,
                  f.name, bytes / 1024);
    }
  }
}

void resize_cost(const VideoFrame& frame, int rounds) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    t.push_back(time_ms([&] { (void)resize_triangle(frame.rgba.data(), frame.width, frame.height, 1280, 720); }));
  }
  std::printf("resize_1920_to_1280_ms=%.2f\n", median(t));
}

// Holds the runtime by reference, so the Runtime must outlive it; round_trips declares the runtime
// first for that reason.
struct Loopback {
  Runtime& rt;
  std::shared_ptr<SyntheticEventLog> events;
  HostHandles host;
  ViewerSession viewer;
};

Loopback open_loopback(Runtime& rt) {
  HostConfig config;
  config.host_label = "Bench desk";
  config.relay = RelayChoice::Disabled();
  config.fps = 5;
  auto input = std::make_unique<SyntheticInputBackend>();
  // Taken before the backend is moved into the host, since this shared log is the only way left to
  // see which clicks arrived.
  auto events = input->events();
  HostEnvironment env;
  env.blocking_pool = &rt.blocking_pool();
  env.clipboard = std::make_shared<MemoryClipboard>();
  env.bind.bind_address = "127.0.0.1";
  auto start = host_start(std::move(config), std::make_unique<SyntheticDisplay>(1920, 1080), std::move(input),
                          make_synthetic_ui_tree_provider(false, [] { return now_us(); }), std::move(env));
  Result<HostHandles> started = rt.block_on(std::move(start));
  if (!started.ok()) die(started.error().joined().c_str());
  HostHandles host = std::move(*started);
  ViewerConnectOptions options;
  options.bind.bind_address = "127.0.0.1";
  const std::string invite = host_state_snapshot(host.state).invite;
  auto connect = viewer_connect(invite, "Bench", RelayChoice::Disabled(), false, AiMode::kAutonomous, options);
  Result<ViewerSession> connected = rt.block_on(std::move(connect));
  if (!connected.ok()) die(connected.error().joined().c_str());
  ViewerSession viewer = std::move(*connected);
  // The approval must wait until the viewer's request has reached this phase; sent earlier, there
  // might be nothing to approve.
  if (!eventually([&] { return session_status_snapshot(viewer).phase.index() == 1; })) die("no approval card");
  send_host_command(host.commands, CmdApprove{PermissionLevel::kControl});
  // Waits for a first frame so that the screenshot calls have a picture to work on.
  if (!eventually([&] { return viewer_latest_frame(viewer) != nullptr; })) die("no frame");
  return Loopback{rt, events, std::move(host), std::move(viewer)};
}

void round_trips(int rounds) {
  Runtime rt;
  Loopback lb = open_loopback(rt);
  AiToolOptions options;
  options.blocking_pool = &rt.blocking_pool();
  // Blocks until the executor answers and ends the run on an error, so a failed call cannot slip
  // in as a fast sample.
  auto call = [&](AiToolRequest r) {
    Result<AiToolOutput> out = rt.block_on(viewer_execute_ai_tool(lb.viewer, std::move(r), options));
    if (!out.ok()) {
      die(out.error().joined().c_str());
    }
  };
  // Counts by adding one for each Click event in a copy of the whole log, so other events do not
  // disturb the count.
  auto clicks = [&] {
    size_t n = 0;
    for (const auto& e : lb.events->snapshot()) n += std::holds_alternative<synthetic_event::Click>(e);
    return n;
  };
  std::vector<double> status, click, lands, full, reduced, clipboard_set;
  for (int i = 0; i < rounds; ++i) {
    status.push_back(time_ms([&] { call(ai_tool::Status{}); }));
    // Read before the click is sent; read afterwards it could already include the new click, and
    // the wait below would time out.
    const size_t before = clicks();
    // Started before the call, so the landing time covers the executor's answer as well as the
    // wait for the host's backend.
    const auto t0 = std::chrono::steady_clock::now();
    click.push_back(time_ms([&] {
      ai_tool::Click c;
      c.x = 100 + i;
      c.y = 100;
      call(c);
    }));
    if (!eventually([&] { return clicks() > before; })) die("the click never landed");
    lands.push_back(ms_since(t0));
    clipboard_set.push_back(time_ms([&] {
      ai_tool::SetClipboard w;
      // The text differs each round, so every write changes the clipboard's content.
      w.text = "bench " + std::to_string(i);
      call(w);
    }));
    full.push_back(time_ms([&] { call(ai_tool::Screenshot{}); }));
    reduced.push_back(time_ms([&] {
      ai_tool::Screenshot s;
      s.max_width = 1280;
      call(s);
    }));
  }
  std::printf("rt_status_ms=%.3f\nrt_click_ms=%.3f\nclick_lands_ms=%.3f\nrt_clipboard_set_ms=%.3f\n"
              "rt_screenshot_full_ms=%.2f\nrt_screenshot_1280_ms=%.2f\n",
              median(status), median(click), median(lands), median(clipboard_set), median(full), median(reduced));
  viewer_disconnect(lb.viewer);
  send_host_command(lb.host.commands, CmdStop{});
  eventually([&] { return host_state_snapshot(lb.host.state).status.index() == 5; });
  // Waits until this handle is the host state's last owner, so that the host's tasks have let go
  // of it before the runtime is destroyed. Neither wait's result is checked: after 20 seconds the
  // teardown goes on regardless.
  eventually([&] { return lb.host.state.use_count() == 1; });
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 3, as is any smaller count.
  const int rounds = argc > 1 ? std::max(3, std::atoi(argv[1])) : 30;
  brv::bench::SceneConfig scene;
  brv::png_settings("desktop", brv::bench::render_scene_frame(scene, 10), rounds);
  brv::SyntheticDisplay display(1920, 1080);
  brv::png_settings("synthetic", display.capture_frame().value(), rounds);
  brv::resize_cost(brv::bench::render_scene_frame(scene, 10), rounds);
  brv::round_trips(rounds);
  return 0;
}
