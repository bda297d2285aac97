// Local AI bridge figures, medians in milliseconds (name=value lines):
//   bridge_status_roundtrip_median_ms   in process: bridge_request (file read, connect, line out, reply
//                                       in) for the status tool, to a listener on loopback
//   bridge_click_roundtrip_median_ms    the same for a click in Autonomous mode (queued to the host)
//   bridge_status_quiet_median_ms       status round trips in blocks that alternate between none and
//   bridge_status_idle100_median_ms     100 idle connections held open beside them (local clients
//   bridge_status_idle100_ratio         that never send); the ratio of the two medians (goal <= 1.5)
//   spawn_true_median_ms                anchor: spawning /bin/true and reaping it
//   ai_status_process_median_ms         `brivantale ai status` from spawn to exit, against a headless
//   ai_click_process_median_ms          viewer joined to a synthetic headless host; and `ai click`
//   ai_status_process_idle100_median_ms `ai status` again with 100 idle connections held open at the
//   ai_status_process_idle100_ratio     viewer's bridge, and its ratio to ai_status_process_median_ms
//   ai_status_flood_answered            `ai status` while local clients open 1,000 connections a second
//   ai_status_flood_median_ms           that each send a line with a wrong token and stay open for 2 s:
//   ai_status_flood_ratio               how many calls were answered ("N/M", goal all), the median of
//   flood_connections_per_s             those answered, its ratio to ai_status_process_median_ms (goal
//                                       <= 2) and the rate the flood reached
// The viewer runs under a limit of 1,024 descriptors (its bridge then takes at most 256 connections).
// Run it on the release build: build/rel/bench/bridge/bridge_bench [RUNS]
#include <signal.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/bridge_listener.h"
#include "bench_timing.h"
#include "net/client_flood.h"
#include "net/loopback_sockets.h"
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
using brv::testing::RawClient;
using brv::testing::SpawnOptions;
using brv::testing::TestProcess;

// Held open beside the timed round trips.
constexpr int kIdleConnections = 100;
// The flood of wrong-token clients: connections a second, and how long each stays open.
constexpr int kFloodPerSecond = 1000;
constexpr auto kFloodHold = std::chrono::seconds(2);

uint16_t port_of(const std::string& addr) {
  return static_cast<uint16_t>(std::stoi(addr.substr(addr.rfind(':') + 1)));
}

// Connections that are made and never send, as idle local clients hold them.
std::vector<std::unique_ptr<RawClient>> open_idle(uint16_t port) {
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kIdleConnections; ++i) idle.push_back(std::make_unique<RawClient>(port));
  return idle;
}

void print_ratio(const char* name, double beside_idle, double quiet) {
  std::printf("%s=%.2f\n", name, beside_idle > 0 && quiet > 0 ? beside_idle / quiet : -1.0);
}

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

  // Blocks alternate so that the machine's drift falls on both sets alike. The figures are steady
  // states: the first round trip beside new idle connections waits behind their accepts and is left
  // out, and the bridge is given a moment to end them before the next quiet block, whose first round
  // trip is left out too.
  std::vector<double> quiet;
  std::vector<double> beside_idle;
  bool failed = false;
  for (int block = 0; block < 10 && !failed; ++block) {
    {
      auto idle = open_idle(port_of(bridge->addr()));
      failed = round_trip(brv::ai_tool::Status{}) < 0;
      for (int i = 0; i < runs; ++i) beside_idle.push_back(round_trip(brv::ai_tool::Status{}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    failed = failed || round_trip(brv::ai_tool::Status{}) < 0;  // left out as well, for symmetry
    for (int i = 0; i < runs; ++i) quiet.push_back(round_trip(brv::ai_tool::Status{}));
  }
  auto median_or_failed = [&](const std::vector<double>& samples) {
    const bool any_failed = std::any_of(samples.begin(), samples.end(), [](double ms) { return ms < 0; });
    return failed || any_failed ? -1.0 : brv::bench::median(samples);
  };
  const double quiet_ms = median_or_failed(quiet);
  const double idle_ms = median_or_failed(beside_idle);
  std::printf("bridge_status_quiet_median_ms=%.3f\n", quiet_ms);
  std::printf("bridge_status_idle100_median_ms=%.3f\n", idle_ms);
  print_ratio("bridge_status_idle100_ratio", idle_ms, quiet_ms);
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
  viewer_options.argv = {"/bin/sh", "-c", "ulimit -n 1024 && exec \"$0\" \"$@\"", BRV_BRIVANTALE_EXE, "--lan-only",
                         "join", invite, "--headless", "--ai-mode", "auto"};
  viewer_options.env.emplace_back("BRIVANTALE_BRIDGE_FILE", file.string());
  auto viewer = TestProcess::Spawn(std::move(viewer_options));
  if (!viewer.ok() || !(*viewer)->wait_for_stderr("headless viewer active", std::chrono::seconds(20))) return;
  // Connected once a click goes through.
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (run_to_exit({BRV_BRIVANTALE_EXE, "ai", "click", "1", "1"}, file) < 0 && Clock::now() < until) {
  }
  std::printf("spawn_true_median_ms=%.2f\n", median_ms(runs, [&] { return run_to_exit({"/bin/true"}, file); }));
  const double status_ms = median_ms(runs, [&] { return run_to_exit({BRV_BRIVANTALE_EXE, "ai", "status"}, file); });
  std::printf("ai_status_process_median_ms=%.2f\n", status_ms);
  {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto discovery = brv::bridge_discovery_from_json(text);
    auto idle = open_idle(discovery.ok() ? port_of(discovery->addr) : 0);
    (void)run_to_exit({BRV_BRIVANTALE_EXE, "ai", "status"}, file);  // behind the idle connections' accepts
    const double idle_ms = median_ms(runs, [&] { return run_to_exit({BRV_BRIVANTALE_EXE, "ai", "status"}, file); });
    std::printf("ai_status_process_idle100_median_ms=%.2f\n", idle_ms);
    print_ratio("ai_status_process_idle100_ratio", idle_ms, status_ms);
  }
  {
    std::ifstream in(file);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    auto discovery = brv::bridge_discovery_from_json(text);
    std::vector<double> answered;
    const std::string wrong =
        "{\"token\":\"" + std::string(52, 'A') + "\",\"request\":{\"tool\":\"status\"}}\n";
    brv::testing::ClientFlood flood({.port = discovery.ok() ? port_of(discovery->addr) : uint16_t{0},
                                     .line = wrong,
                                     .held = static_cast<size_t>(kFloodPerSecond * kFloodHold.count()),
                                     .per_second = kFloodPerSecond,
                                     .after_each = {}});
    std::this_thread::sleep_for(kFloodHold);  // until the flood holds its full number open
    for (int i = 0; i < runs; ++i) {
      const double ms = run_to_exit({BRV_BRIVANTALE_EXE, "ai", "status"}, file);
      if (ms >= 0) answered.push_back(ms);
    }
    const double rate = flood.stop();
    const double flood_ms = answered.empty() ? -1.0 : brv::bench::median(answered);
    std::printf("ai_status_flood_answered=%zu/%d\n", answered.size(), runs);
    std::printf("ai_status_flood_median_ms=%.2f\n", flood_ms);
    print_ratio("ai_status_flood_ratio", flood_ms, status_ms);
    std::printf("flood_connections_per_s=%.0f\n", rate);
  }
  std::printf("ai_click_process_median_ms=%.2f\n",
              median_ms(runs, [&] { return run_to_exit({BRV_BRIVANTALE_EXE, "ai", "click", "10", "10"}, file); }));
  (*viewer)->send_signal(SIGINT);
  (*viewer)->wait(std::chrono::seconds(10));
  (*host)->send_signal(SIGINT);
  (*host)->wait(std::chrono::seconds(10));
}

}  // namespace

int main(int argc, char** argv) {
  // The flood holds thousands of connections open.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  lim.rlim_cur = lim.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &lim);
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
