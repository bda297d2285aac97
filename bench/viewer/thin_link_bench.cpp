// A session over a rate-limited path: a host sharing a busy screen (the benchmarks' desktop scene with a
// video playing in one corner, so every frame carries a similar load) streams H.264 at 24 fps to a
// viewer in the same process, through a pacing UDP proxy on
// 127.0.0.1 (a bounded queue of 1 MiB, like a home router's, tail drop beyond it). One session passes
// three links in turn:
//   unlimited  the anchor: the proxy forwards at once; the stream's own rate is measured here;
//   full       the path paced to the stream's rate;
//   third      the path paced to a third of it.
// For each it prints, as name=value lines:
// - frame_age_<link>_{median,p95}_ms: the age of each newly shown frame (from the start of its
//   capture to the moment the viewer has it decoded, on the one clock both sides share);
// - shown_age_<link>_p95_ms: the age of the picture on show, sampled every millisecond (what the
//   helper looks at between frames);
// - click_rtt_<link>_{median,p95}_ms: a click sent to the host until its audit entry reaches the viewer;
// - decoded_<link>_per_s and, for the anchor, stream_rate_kbit_s.
// Targets on the third: frame age p95 at most 1000 ms and click round trip p95 at most 300 ms; on the
// full path the figures stay near the anchor's.
//
//   thin_link_bench [seconds per link]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "bench_session.h"
#include "invite/invite_rewrite.h"
#include "net/udp_proxy.h"
#include "runtime/runtime.h"
#include "scene_capture_source.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The desktop scene with a region of fresh noise on every capture, as a playing video would be: the
// encoder spends about the same on every frame instead of a burst at each change of the layout.
class BusyScreen final : public CaptureSource {
 public:
  explicit BusyScreen(const bench::SceneConfig& scene) : scene_(scene, 48) {}
  Result<VideoFrame> capture_frame() override {
    VideoFrame frame;
    BRV_CHECK(capture_into(frame));
    return frame;
  }
  Status capture_into(VideoFrame& frame) override {
    BRV_CHECK(scene_.capture_into(frame));
    for (uint32_t y = 0; y < kVideoHeight && y < frame.height; ++y) {
      uint8_t* row = frame.rgba.data() + (size_t{y} * frame.width) * 4;
      for (uint32_t x = 0; x < kVideoWidth && x < frame.width; ++x) {
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 7;
        noise_ ^= noise_ << 17;
        std::memcpy(row + size_t{x} * 4, &noise_, 3);
      }
    }
    return {};
  }
  std::vector<MonitorInfo> monitors() const override { return scene_.monitors(); }
  ScreenRect target_rect() const override { return scene_.target_rect(); }

 private:
  static constexpr uint32_t kVideoWidth = 192, kVideoHeight = 108;
  bench::SceneCaptureSource scene_;
  uint64_t noise_ = 0x9e3779b97f4a7c15ull;
};

struct LinkFigures {
  std::vector<double> frame_age_ms, shown_age_ms, click_rtt_ms;
  uint64_t decoded = 0;
  uint64_t bytes = 0;
  double seconds = 0;
};

// Watches the session for `seconds`: every new frame's age, the age on show every millisecond, and a
// click every 250 ms (the next one only after the previous one's answer, at most 10 s later).
LinkFigures measure(const ViewerSession& s, const testing::UdpProxy& proxy, int seconds) {
  LinkFigures f;
  const uint64_t decoded0 = session_status_snapshot(s).frames_received;
  const uint64_t bytes0 = proxy.stats().forwarded_bytes;
  std::shared_ptr<const VideoFrame> last = viewer_latest_frame(s);
  const auto start = Steady::now();
  const auto until = start + std::chrono::seconds(seconds);
  auto next_click = start;
  std::optional<std::pair<Steady::time_point, std::pair<size_t, uint64_t>>> click;  // sent at, audit before
  int clicks = 0;
  while (Steady::now() < until) {
    std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
    const uint64_t now = now_us();
    if (frame && frame->captured_us <= now) {
      const double age = static_cast<double>(now - frame->captured_us) / 1000.0;
      f.shown_age_ms.push_back(age);
      if (frame != last) f.frame_age_ms.push_back(age);
    }
    last = std::move(frame);
    const auto t = Steady::now();
    if (click && bench::audit_mark(s) != click->second) {
      f.click_rtt_ms.push_back(bench::ms_between(click->first, t));
      click.reset();
      next_click = t + 250ms;
    } else if (click && t - click->first > 10s) {
      f.click_rtt_ms.push_back(bench::ms_between(click->first, t));  // counted as 10 s: no answer
      click.reset();
    }
    if (!click && t >= next_click) {
      click.emplace(t, bench::audit_mark(s));
      const double x = 0.1 + 0.05 * (clicks++ % 16);
      viewer_send_control(s, msg::Click{MouseBtn::kLeft, x, 0.5, false, Actor::human("bench")});
    }
    std::this_thread::sleep_for(1ms);
  }
  f.seconds = bench::ms_between(start, Steady::now()) / 1000.0;
  f.decoded = session_status_snapshot(s).frames_received - decoded0;
  f.bytes = proxy.stats().forwarded_bytes - bytes0;
  return f;
}

void print(const std::string& link, const LinkFigures& f) {
  fmt::print("frame_age_{}_median_ms={:.1f}\n", link, bench::percentile(f.frame_age_ms, 0.5));
  fmt::print("frame_age_{}_p95_ms={:.1f}\n", link, bench::percentile(f.frame_age_ms, 0.95));
  fmt::print("shown_age_{}_p95_ms={:.1f}\n", link, bench::percentile(f.shown_age_ms, 0.95));
  fmt::print("click_rtt_{}_median_ms={:.1f}\n", link, bench::percentile(f.click_rtt_ms, 0.5));
  fmt::print("click_rtt_{}_p95_ms={:.1f}\n", link, bench::percentile(f.click_rtt_ms, 0.95));
  fmt::print("clicks_{}={}\n", link, f.click_rtt_ms.size());
  fmt::print("decoded_{}_per_s={:.1f}\n", link, static_cast<double>(f.decoded) / f.seconds);
  std::fflush(stdout);
}

bool run(Runtime& rt, int seconds) {
  HostConfig config = bench::bench_host_config();
  config.auto_accept = true;  // with control, so that clicks reach the host and come back audited
  config.auto_accept_permission = PermissionLevel::kControl;
  bench::SceneConfig scene;
  scene.width = 1280;
  scene.height = 720;
  std::optional<HostHandles> host = bench::start_bench_host(rt, std::move(config), std::make_unique<BusyScreen>(scene));
  if (!host) return false;
  const std::string invite = host_state_snapshot(host->state).invite;
  const std::vector<p2p::SocketAddr> direct = testing::invite_direct(invite);
  if (direct.empty()) return false;
  testing::UdpProxy proxy("127.0.0.1", direct[0].port);
  const std::string via_proxy =
      testing::invite_with_direct(invite, {p2p::SocketAddr::v4_addr({127, 0, 0, 1}, proxy.port())});

  ViewerConnectOptions options;
  options.bind.bind_address = "127.0.0.1";
  std::optional<ViewerSession> viewer = bench::connect_bench_viewer(rt, via_proxy, RelayChoice::Disabled(), options);
  if (!viewer) return false;
  const ViewerSession& s = *viewer;

  constexpr size_t kRouterQueue = 1 << 20;
  const LinkFigures open = measure(s, proxy, seconds);
  const auto stream_rate = static_cast<uint64_t>(static_cast<double>(open.bytes) / open.seconds);
  fmt::print("stream_rate_kbit_s={:.0f}\n", static_cast<double>(stream_rate) * 8 / 1000);
  print("unlimited", open);

  proxy.set_rate(stream_rate, kRouterQueue);
  (void)measure(s, proxy, 2);  // settling
  print("full", measure(s, proxy, seconds));

  proxy.set_rate(stream_rate / 3, kRouterQueue);
  (void)measure(s, proxy, 3);  // settling: what was under way at the change drains
  print("third", measure(s, proxy, seconds));
  fmt::print("proxy_dropped_queue={}\n", proxy.stats().dropped_queue);
  std::fflush(stdout);

  proxy.set_rate(0);
  bench::end_bench_session(*host, s);
  return true;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  brv::Runtime rt;
  return brv::run(rt, seconds) ? 0 : 1;
}
