// Capture to decoded frame on loopback: a host sharing a desktop-like scene (text, window edges, a
// photo region, a moving pointer and typed glyphs; every capture differs from the one before) streams
// H.264 at 24 fps to a viewer in the same process (LAN-only, 127.0.0.1), on a runtime of the program's
// own size. For 1280x720 and 1920x1080 it prints, as name=value lines:
// - the time from the START of a frame's capture to its decoded frame on the viewer (median and 95th
//   percentile over the frames decoded in a few seconds);
// - how many captures, sent packets and decoded frames the window saw, per second, and the share of
//   captures that reached the viewer decoded (every pass of a changing screen should);
// - the time from host_start to the first decoded frame and from the approval to the first one.
//
//   viewer_bench [seconds per size]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "bench_session.h"
#include "runtime/runtime.h"
#include "scene_capture_source.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polled finely: the first frame's arrival is measured through it.
bool wait_for(const std::function<bool()>& pred) { return testing::eventually(pred, 20s, 100us); }

bool run_size(Runtime& rt, uint32_t width, uint32_t height, int seconds) {
  const std::string tag = fmt::format("{}p", height);
  bench::SceneConfig scene;
  scene.width = width;
  scene.height = height;
  auto source = std::make_unique<bench::SceneCaptureSource>(scene, 24);
  const std::shared_ptr<const std::atomic<uint64_t>> captures = source->capture_count();

  const auto t_start = Steady::now();
  std::optional<HostHandles> host = bench::start_bench_host(rt, bench::bench_host_config(), std::move(source));
  if (!host) return false;
  ViewerConnectOptions options;
  options.bind.bind_address = "127.0.0.1";
  auto connect = viewer_connect(host_state_snapshot(host->state).invite, "bench", RelayChoice::Disabled(), false,
                                AiMode::kOff, options);
  Result<ViewerSession> viewer = rt.block_on(std::move(connect));
  if (!viewer.ok()) {
    std::fprintf(stderr, "viewer_connect: %s\n", viewer.error().joined().c_str());
    return false;
  }
  const ViewerSession& s = *viewer;
  if (!wait_for([&] { return host_state_snapshot(host->state).status.index() == 2; })) return false;
  const auto t_approve = Steady::now();
  send_host_command(host->commands, CmdApprove{PermissionLevel::kViewOnly});
  if (!wait_for([&] { return viewer_latest_frame(s) != nullptr; })) {
    std::fprintf(stderr, "no decoded frame: the host sent %llu frames, the viewer received %llu\n",
                 static_cast<unsigned long long>(host_state_snapshot(host->state).frames_sent),
                 static_cast<unsigned long long>(session_status_snapshot(s).frames_received));
    return false;
  }
  const auto t_first = Steady::now();

  // Each newly published frame: its age since the start of its capture, on the one wall clock both
  // sides share.
  std::vector<double> latency_ms;
  std::shared_ptr<const VideoFrame> last = viewer_latest_frame(s);
  const uint64_t captures0 = captures->load();
  const uint64_t sent0 = host_state_snapshot(host->state).frames_sent;
  const uint64_t decoded0 = session_status_snapshot(s).frames_received;
  const auto t_window = Steady::now();
  const auto until = t_window + std::chrono::seconds(seconds);
  while (Steady::now() < until) {
    std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
    if (frame != last) {
      const uint64_t now = now_us();
      latency_ms.push_back(now >= frame->captured_us ? static_cast<double>(now - frame->captured_us) / 1000.0 : 0.0);
      last = std::move(frame);
    }
    std::this_thread::sleep_for(100us);
  }
  const double window_s = bench::ms_between(t_window, Steady::now()) / 1000.0;
  const uint64_t captured = captures->load() - captures0;
  const uint64_t sent = host_state_snapshot(host->state).frames_sent - sent0;
  const uint64_t decoded = session_status_snapshot(s).frames_received - decoded0;
  if (latency_ms.empty()) return false;

  fmt::print("g2g_{}_width={}\n", tag, last->width);
  fmt::print("g2g_{}_frames={}\n", tag, latency_ms.size());
  fmt::print("g2g_{}_median_ms={:.2f}\n", tag, bench::percentile(latency_ms, 0.5));
  fmt::print("g2g_{}_p95_ms={:.2f}\n", tag, bench::percentile(latency_ms, 0.95));
  fmt::print("captures_{}_per_s={:.1f}\n", tag, static_cast<double>(captured) / window_s);
  fmt::print("sent_{}_per_s={:.1f}\n", tag, static_cast<double>(sent) / window_s);
  fmt::print("decoded_{}_per_s={:.1f}\n", tag, static_cast<double>(decoded) / window_s);
  fmt::print("decoded_{}_share_of_captures={:.3f}\n", tag,
             captured ? static_cast<double>(decoded) / static_cast<double>(captured) : 0.0);
  fmt::print("first_frame_{}_after_host_start_ms={:.1f}\n", tag, bench::ms_between(t_start, t_first));
  fmt::print("first_frame_{}_after_approval_ms={:.1f}\n", tag, bench::ms_between(t_approve, t_first));
  std::fflush(stdout);

  bench::end_bench_session(*host, s);
  return true;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  brv::Runtime rt;
  bool ok = brv::run_size(rt, 1280, 720, seconds);
  ok = brv::run_size(rt, 1920, 1080, seconds) && ok;
  return ok ? 0 : 1;
}
