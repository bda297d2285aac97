// A session over a rate-limited and a long path: a host sharing a busy screen (the benchmarks' desktop
// scene with a video playing in one corner, so every frame carries a similar load) streams H.264 at
// 24 fps to a viewer in the same process, through a pacing UDP proxy on 127.0.0.1 (a bounded queue of
// 1 MiB, like a home router's, tail drop beyond it; a fixed delay each way for a long path). Two
// scenes: "busy" (a small video) and "large" (a video six times its area, so frames several times
// larger). Each scene passes five links in turn:
//   unlimited     the anchor: the proxy forwards at once; the stream's own rate is measured here;
//   full          the path paced to the stream's rate;
//   third         the path paced to a third of it;
//   rtt200        unlimited, 200 ms round trip;
//   third_rtt200  a third of the rate, 200 ms round trip.
// For each it prints, as name=value lines (the large scene's names carry "large_" before the link):
// - frame_age_<link>_{median,p95}_ms: the age of each newly shown frame (from the start of its
//   capture to the moment the viewer has it decoded, on the one clock both sides share);
// - shown_age_<link>_p95_ms: the age of the picture on show, sampled every millisecond (what the
//   helper looks at between frames);
// - click_rtt_<link>_{median,p95}_ms: a click sent to the host until its audit entry reaches the viewer;
// - decoded_<link>_per_s, and decoded_<link>_of_unlimited_pct beside the anchor's;
// - link_use_<link>_pct on paced links: the bytes that reached the viewer against what the link carries;
// - frame_kbytes_<link>: the mean bytes per decoded frame;
// - for the anchor, stream_rate_kbit_s.
// Targets: full >= 95 % of the anchor's frame rate; third: link use >= 90 %, frame age p95 <= 1000 ms,
// click p95 <= 300 ms; rtt200 >= 95 % of the anchor's frame rate; third_rtt200: frame age p95 <=
// 1200 ms, click p95 <= 500 ms.
//
//   thin_link_bench [seconds per link] [scene: busy|large|both]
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
  BusyScreen(const bench::SceneConfig& scene, uint32_t video_width, uint32_t video_height)
      : scene_(scene, 48), video_width_(video_width), video_height_(video_height) {}
  Result<VideoFrame> capture_frame() override {
    VideoFrame frame;
    BRV_CHECK(capture_into(frame));
    return frame;
  }
  Status capture_into(VideoFrame& frame) override {
    BRV_CHECK(scene_.capture_into(frame));
    for (uint32_t y = 0; y < video_height_ && y < frame.height; ++y) {
      uint8_t* row = frame.rgba.data() + (size_t{y} * frame.width) * 4;
      for (uint32_t x = 0; x < video_width_ && x < frame.width; ++x) {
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
  bench::SceneCaptureSource scene_;
  uint32_t video_width_, video_height_;
  uint64_t noise_ = 0x9e3779b97f4a7c15ull;
};

struct LinkFigures {
  std::vector<double> frame_age_ms, shown_age_ms, click_rtt_ms;
  uint64_t decoded = 0;
  uint64_t bytes = 0;            // both directions
  uint64_t to_viewer_bytes = 0;  // what reached the viewer
  double seconds = 0;
};

// Watches the session for `seconds`: every new frame's age, the age on show every millisecond, and a
// click every 250 ms (the next one only after the previous one's answer, at most 10 s later).
LinkFigures measure(const ViewerSession& s, const testing::UdpProxy& proxy, int seconds) {
  LinkFigures f;
  const uint64_t decoded0 = session_status_snapshot(s).frames_received;
  const uint64_t bytes0 = proxy.stats().forwarded_bytes;
  const uint64_t to_viewer0 = proxy.stats().to_client_bytes;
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
  f.to_viewer_bytes = proxy.stats().to_client_bytes - to_viewer0;
  return f;
}

double per_s(const LinkFigures& f) { return static_cast<double>(f.decoded) / f.seconds; }

// `rate`: the link's bytes per second, 0 when unlimited; `anchor`: the unlimited short path's figures.
void print(const std::string& link, const LinkFigures& f, uint64_t rate, const LinkFigures* anchor) {
  fmt::print("frame_age_{}_median_ms={:.1f}\n", link, bench::percentile(f.frame_age_ms, 0.5));
  fmt::print("frame_age_{}_p95_ms={:.1f}\n", link, bench::percentile(f.frame_age_ms, 0.95));
  fmt::print("shown_age_{}_p95_ms={:.1f}\n", link, bench::percentile(f.shown_age_ms, 0.95));
  fmt::print("click_rtt_{}_median_ms={:.1f}\n", link, bench::percentile(f.click_rtt_ms, 0.5));
  fmt::print("click_rtt_{}_p95_ms={:.1f}\n", link, bench::percentile(f.click_rtt_ms, 0.95));
  fmt::print("clicks_{}={}\n", link, f.click_rtt_ms.size());
  fmt::print("decoded_{}_per_s={:.1f}\n", link, per_s(f));
  if (anchor && per_s(*anchor) > 0) {
    fmt::print("decoded_{}_of_unlimited_pct={:.1f}\n", link, 100 * per_s(f) / per_s(*anchor));
  }
  if (rate) {
    fmt::print("link_use_{}_pct={:.1f}\n", link,
               100 * static_cast<double>(f.to_viewer_bytes) / (static_cast<double>(rate) * f.seconds));
  }
  if (f.decoded) fmt::print("frame_kbytes_{}={:.1f}\n", link, static_cast<double>(f.to_viewer_bytes) / 1000 / f.decoded);
  std::fflush(stdout);
}

// One host session on the scene with a video of `video_w` x `video_h`; `prefix` goes before each link's name.
bool run(Runtime& rt, int seconds, const std::string& prefix, uint32_t video_w, uint32_t video_h) {
  HostConfig config = bench::bench_host_config();
  config.auto_accept = true;  // with control, so that clicks reach the host and come back audited
  config.auto_accept_permission = PermissionLevel::kControl;
  bench::SceneConfig scene;
  scene.width = 1280;
  scene.height = 720;
  std::optional<HostHandles> host =
      bench::start_bench_host(rt, std::move(config), std::make_unique<BusyScreen>(scene, video_w, video_h));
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
  constexpr auto kLongPathOneWay = std::chrono::milliseconds(100);
  const LinkFigures open = measure(s, proxy, seconds);
  const auto stream_rate = static_cast<uint64_t>(static_cast<double>(open.to_viewer_bytes) / open.seconds);
  fmt::print("{}stream_rate_kbit_s={:.0f}\n", prefix, static_cast<double>(stream_rate) * 8 / 1000);
  print(prefix + "unlimited", open, 0, nullptr);

  // Each link settles before it is measured: what was under way at the change drains.
  auto link = [&](const std::string& name, uint64_t rate, std::chrono::milliseconds one_way) {
    proxy.set_rate(rate, kRouterQueue);
    proxy.set_delay(one_way);
    (void)measure(s, proxy, 3);
    print(prefix + name, measure(s, proxy, seconds), rate, &open);
  };
  link("full", stream_rate, {});
  link("third", stream_rate / 3, {});
  link("rtt200", 0, kLongPathOneWay);
  link("third_rtt200", stream_rate / 3, kLongPathOneWay);
  fmt::print("{}proxy_dropped_queue={}\n", prefix, proxy.stats().dropped_queue);
  std::fflush(stdout);

  proxy.set_rate(0);
  proxy.set_delay({});
  bench::end_bench_session(*host, s);
  return true;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  const std::string scenes = argc > 2 ? argv[2] : "both";
  brv::Runtime rt;
  bool ok = true;
  if (scenes == "busy" || scenes == "both") ok = brv::run(rt, seconds, "", 192, 108) && ok;
  if (scenes == "large" || scenes == "both") ok = brv::run(rt, seconds, "large_", 480, 270) && ok;
  return ok ? 0 : 1;
}
