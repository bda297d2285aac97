// Local AI bridge figures, medians in milliseconds (name=value lines):
//   bridge_status_roundtrip_median_ms   in process: bridge_request (file read, connect, line out, reply
//                                       in) for the status tool, to a listener on loopback
//   bridge_click_roundtrip_median_ms    the same for a click in Autonomous mode (queued to the host)
//   spawn_true_median_ms                anchor: spawning /bin/true and reaping it
//   ai_status_process_median_ms         `brivantale ai status` from spawn to exit, against a headless
//   ai_click_process_median_ms          viewer joined to a synthetic headless host; and `ai click`
// Run it on the release build: build/rel/bench/bridge/bridge_bench [RUNS]
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/bridge_listener.h"
#include "bench_timing.h"
#include "process_timing.h"
#include "runtime/runtime.h"
#include "test_process.h"
#include "viewer/viewer_session.h"

namespace {

namespace fs = std::filesystem;
using brv::bench::Clock;
using brv::bench::ExitRequirement;
using brv::bench::median_ms;
using brv::bench::ms_since;
using brv::bench::spawn_to_exit_ms;
using brv::testing::SpawnOptions;
using brv::testing::TestProcess;

double run_to_exit(std::vector<std::string> argv, const fs::path& bridge_file) {
  SpawnOptions options;
  options.argv = std::move(argv);
  options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", bridge_file.string());
  return spawn_to_exit_ms(std::move(options), ExitRequirement::kExitZero);
}

void in_process(int runs, const fs::path& dir) {
  brv::Runtime rt(brv::RuntimeOptions{2, 2});
  brv::NewViewerSession made = brv::make_viewer_session(rt.executor(), "Desk", brv::AiMode::kAutonomous);
  made.session.update_state([](brv::ViewerState& s) {
    s.phase = brv::ViewerConnected{};
    s.permission = brv::PermissionLevel::kControl;
    s.width = 1920;
    s.height = 1080;
  });
  const fs::path file = dir / "in-process.json";
  brv::AiBridgeOptions options;
  options.discovery_path = file;
  auto bridge = rt.block_on(brv::start_ai_bridge_listener(made.session, options));
  if (!bridge.ok()) {
    std::fprintf(stderr, "bridge: %s\n", bridge.error().joined().c_str());
    return;
  }
  auto round_trip = [&](brv::AiToolRequest request) {
    const auto start = Clock::now();
    auto r = rt.block_on(brv::bridge_request_via(file, std::move(request)));
    if (!r.ok() || !r->ok) return -1.0;
    const double ms = ms_since(start);
    while (made.ends.control_rx.try_recv()) {
    }
    return ms;
  };
  std::printf("bridge_status_roundtrip_median_ms=%.3f\n",
              median_ms(runs * 10, [&] { return round_trip(brv::ai_tool::Status{}); }));
  brv::ai_tool::Click click;
  click.x = 0.5;
  click.y = 0.5;
  click.normalized = true;
  std::printf("bridge_click_roundtrip_median_ms=%.3f\n", median_ms(runs * 10, [&] { return round_trip(click); }));
}

void whole_process(int runs, const fs::path& dir) {
  SpawnOptions host_options;
  host_options.argv = {BRV_BRIVANTALE_EXE, "--lan-only", "host", "--synthetic", "--auto-accept", "--permission", "control"};
  auto host = TestProcess::Spawn(std::move(host_options));
  if (!host.ok() || !(*host)->wait_for_stdout("Press Ctrl+C", std::chrono::seconds(20))) return;
  const std::string out = (*host)->stdout_text();
  const size_t at = out.find("CODE: ");
  const std::string invite = out.substr(at + 6, out.find('\n', at) - at - 6);
  const fs::path file = dir / "viewer.json";
  SpawnOptions viewer_options;
  viewer_options.argv = {BRV_BRIVANTALE_EXE, "--lan-only", "join", invite, "--headless", "--ai-mode", "auto"};
  viewer_options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", file.string());
  auto viewer = TestProcess::Spawn(std::move(viewer_options));
  if (!viewer.ok() || !(*viewer)->wait_for_stderr("headless viewer active", std::chrono::seconds(20))) return;
  // Connected once a click goes through.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (run_to_exit({BRV_BRIVANTALE_EXE, "ai", "click", "1", "1"}, file) < 0 && Clock::now() < until) {
  }
  std::printf("spawn_true_median_ms=%.2f\n", median_ms(runs, [&] { return run_to_exit({"/bin/true"}, file); }));
  std::printf("ai_status_process_median_ms=%.2f\n",
              median_ms(runs, [&] { return run_to_exit({BRV_BRIVANTALE_EXE, "ai", "status"}, file); }));
  std::printf("ai_click_process_median_ms=%.2f\n",
              median_ms(runs, [&] { return run_to_exit({BRV_BRIVANTALE_EXE, "ai", "click", "10", "10"}, file); }));
  (*viewer)->send_signal(SIGINT);
  (*viewer)->wait(std::chrono::seconds(10));
  (*host)->send_signal(SIGINT);
  (*host)->wait(std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::string tmpl = (fs::temp_directory_path() / "brv-bridge-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path dir = tmpl;
  in_process(runs, dir);
  whole_process(runs, dir);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return 0;
}
