// What the viewer benchmarks share: the host's settings (24 fps H.264, LAN-only on 127.0.0.1), its start
// on a given capture source, the end of a session, and percentiles of samples.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "a11y/synthetic_ui_tree.h"
#include "base/clock.h"
#include "clipboard/clipboard.h"
#include "host/host_start.h"
#include "input/synthetic_input_backend.h"
#include "runtime/runtime.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv::bench {

// The front-ends' rate and a desktop stream's bitrate, LAN-only.
inline HostConfig bench_host_config() {
  HostConfig config;
  config.host_label = "bench";
  config.relay = RelayChoice::Disabled();
  config.max_width = 1920;
  config.fps = 24;
  config.bitrate = 4'000'000;
  config.codec = VideoCodecKind::kH264;
  return config;
}

// Starts a host on 127.0.0.1 sharing `source`; none (and a line on stderr) when it cannot start.
inline std::optional<HostHandles> start_bench_host(Runtime& rt, HostConfig config,
                                                   std::unique_ptr<CaptureSource> source) {
  HostEnvironment env;
  env.blocking_pool = &rt.blocking_pool();
  env.clipboard = std::make_shared<MemoryClipboard>();
  env.bind.bind_address = "127.0.0.1";
  auto start = host_start(std::move(config), std::move(source), std::make_unique<SyntheticInputBackend>(),
                          make_synthetic_ui_tree_provider(false, [] { return now_us(); }), std::move(env));
  Result<HostHandles> host = rt.block_on(std::move(start));
  if (!host.ok()) {
    std::fprintf(stderr, "host_start: %s\n", host.error().joined().c_str());
    return std::nullopt;
  }
  return std::move(*host);
}

// Connects a viewer named "bench" (AI off) to `invite` and waits (bounded) until it has shown its first
// ten frames; none (and a line on stderr) when it cannot.
inline std::optional<ViewerSession> connect_bench_viewer(Runtime& rt, const std::string& invite, RelayChoice relay,
                                                        ViewerConnectOptions options) {
  auto connect = viewer_connect(invite, "bench", std::move(relay), false, AiMode::kOff, std::move(options));
  Result<ViewerSession> viewer = rt.block_on(std::move(connect));
  if (!viewer.ok()) {
    std::fprintf(stderr, "viewer_connect: %s\n", viewer.error().joined().c_str());
    return std::nullopt;
  }
  if (!testing::eventually([&] { return session_status_snapshot(*viewer).frames_received >= 10; })) {
    std::fprintf(stderr, "no frames\n");
    return std::nullopt;
  }
  return std::move(*viewer);
}

// The viewer leaves, the host stops; waits (bounded) until neither has a task left.
inline void end_bench_session(const HostHandles& host, const ViewerSession& viewer) {
  using namespace std::chrono_literals;
  viewer_disconnect(viewer);
  send_host_command(host.commands, CmdStop{});
  testing::eventually([&] { return host_state_snapshot(host.state).status.index() == 5 && host.state.use_count() == 1; });
  testing::eventually([watch = viewer.watch()] { return watch.use_count() == 1; });
}

// Milliseconds from `t0` to `t1`.
inline double ms_between(std::chrono::steady_clock::time_point t0, std::chrono::steady_clock::time_point t1) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// The audit as far as the viewer knows it: a new entry changes the count or, once the ring is full,
// the newest entry.
inline std::pair<size_t, uint64_t> audit_mark(const ViewerSession& s) {
  const ViewerStatus st = session_status_snapshot(s);
  return {st.recent_audit.size(), st.recent_audit.empty() ? 0 : st.recent_audit.back().ts_us};
}

// The sample at fraction `p` (0..1) of the sorted samples, nearest rank; -1 for none.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  const size_t i = std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5));
  return v[i];
}

}  // namespace brv::bench
