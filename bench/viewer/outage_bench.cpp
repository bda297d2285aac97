// A session through network outages: a host sharing the benchmarks' desktop scene (every capture
// differs) streams H.264 at 24 fps to a viewer in the same process, with the endpoints' own idle limit
// (30 s). The direct path runs through a UDP proxy on 127.0.0.1 that cuts it for a while and then lets
// it through again; with --relay the two have no direct path (one binds 127.0.0.1, the other ::1) and
// meet at a relay server in the process, which both reach through a TCP proxy that cuts their relay
// streams the same way (and leaves the streams that were open stalled for good, as a long outage can
// leave TCP). For each outage length it prints, as name=value lines:
// - survived_<s>s: 1 when the session is still running after the outage;
// - frame_resume_<s>s_ms: from the link's return until the viewer shows a frame captured after it;
// - click_resume_<s>s_ms: from the link's return until a click sent at that moment is audited back;
// - stale_frames_<s>s: frames shown after the return that were captured before it (a replay of the
//   outage).
// The goal: every outage shorter than the idle limit survived, frames and clicks back within 3 s, and
// no more than a frame or two of stale picture.
// With --steady N it cuts nothing and watches the stream for N seconds instead:
// - decoded_per_s: frames shown per second; worst_second_frames: the fewest shown in one second.
// With --relay-ip the relay's TCP proxy listens on that loopback address (127.0.0.1 by default), so
// that a packet filter can drop a share of the relay leg's packets alone (TCP then repairs the loss).
//
//   outage_bench [--relay] [--relay-ip ADDR] [--steady SECONDS] [outage seconds...]   (default: 5 10 20)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/clock.h"
#include "bench_session.h"
#include "invite/invite_rewrite.h"
#include "net/tcp_proxy.h"
#include "net/udp_proxy.h"
#include "p2p/relay/relay_server.h"
#include "runtime/runtime.h"
#include "scene_capture_source.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"
#include "wait/eventually.h"

namespace brv {
namespace {

using Steady = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Cuts the link for `seconds`, then watches (up to 20 s) for a fresh frame and the answer to a click
// sent at the link's return.
template <typename Link>
bool outage(const ViewerSession& s, Link& link, int seconds) {
  link.set_cut(true);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const auto mark = bench::audit_mark(s);
  const uint64_t back_us = now_us();
  const auto back = Steady::now();
  link.set_cut(false);
  viewer_send_control(s, msg::Click{MouseBtn::kLeft, 0.5, 0.5, false, Actor::human("bench")});
  std::optional<double> frame_ms, click_ms;
  int stale = 0;
  std::shared_ptr<const VideoFrame> last = viewer_latest_frame(s);
  while ((!frame_ms || !click_ms) && Steady::now() - back < 20s &&
         !viewer_phase_is_final(session_status_snapshot(s).phase)) {
    std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
    if (frame && frame != last) {
      if (frame->captured_us < back_us) {
        ++stale;
      } else if (!frame_ms) {
        frame_ms = bench::ms_between(back, Steady::now());
      }
    }
    last = std::move(frame);
    if (!click_ms && bench::audit_mark(s) != mark) click_ms = bench::ms_between(back, Steady::now());
    std::this_thread::sleep_for(1ms);
  }
  const bool survived = !viewer_phase_is_final(session_status_snapshot(s).phase);
  fmt::print("survived_{}s={}\n", seconds, survived ? 1 : 0);
  fmt::print("frame_resume_{}s_ms={:.0f}\n", seconds, frame_ms.value_or(-1));
  fmt::print("click_resume_{}s_ms={:.0f}\n", seconds, click_ms.value_or(-1));
  fmt::print("stale_frames_{}s={}\n", seconds, stale);
  std::fflush(stdout);
  return survived;
}

// Watches the stream for `seconds` without cutting anything: frames shown per second, overall and in
// the worst second.
void steady(const ViewerSession& s, int seconds) {
  std::vector<uint64_t> per_second;
  uint64_t last = session_status_snapshot(s).frames_received;
  const uint64_t first = last;
  const auto start = Steady::now();
  for (int i = 1; i <= seconds; ++i) {
    std::this_thread::sleep_until(start + std::chrono::seconds(i));
    const uint64_t now = session_status_snapshot(s).frames_received;
    per_second.push_back(now - last);
    last = now;
  }
  const double elapsed = bench::ms_between(start, Steady::now()) / 1000.0;
  fmt::print("decoded_per_s={:.1f}\n", static_cast<double>(last - first) / elapsed);
  fmt::print("worst_second_frames={}\n", *std::min_element(per_second.begin(), per_second.end()));
  std::fflush(stdout);
}

struct Options {
  bool relayed = false;
  std::string relay_ip = "127.0.0.1";
  int steady_seconds = 0;  // 0: outages instead
  std::vector<int> outages;
};

bool run(Runtime& rt, const Options& o) {
  const bool relayed = o.relayed;
  HostConfig config = bench::bench_host_config();
  config.auto_accept = true;  // with control, so that clicks reach the host and come back audited
  config.auto_accept_permission = PermissionLevel::kControl;
  std::shared_ptr<relay::RelayServer> server;
  std::optional<testing::TcpProxy> relay_link;
  if (relayed) {
    Result<std::shared_ptr<relay::RelayServer>> started = relay::RelayServer::start(rt.executor(), {});
    if (!started.ok()) {
      std::fprintf(stderr, "relay: %s\n", started.error().joined().c_str());
      return false;
    }
    server = *started;
    relay_link.emplace("127.0.0.1", server->port(), o.relay_ip);
    config.relay = RelayChoice::Custom(fmt::format("http://{}:{}", o.relay_ip, relay_link->port()));
  }
  const RelayChoice viewer_relay = config.relay;
  bench::SceneConfig scene;
  scene.width = 1280;
  scene.height = 720;
  std::optional<HostHandles> host =
      bench::start_bench_host(rt, std::move(config), std::make_unique<bench::SceneCaptureSource>(scene, 48));
  if (!host) return false;
  std::string invite = host_state_snapshot(host->state).invite;
  const std::vector<p2p::SocketAddr> direct = testing::invite_direct(invite);
  if (direct.empty()) return false;
  std::optional<testing::UdpProxy> direct_link;
  ViewerConnectOptions options;
  if (relayed) {
    options.bind.bind_address = "::1";
  } else {
    direct_link.emplace("127.0.0.1", direct[0].port);
    invite = testing::invite_with_direct(invite, {p2p::SocketAddr::v4_addr({127, 0, 0, 1}, direct_link->port())});
    options.bind.bind_address = "127.0.0.1";
  }
  std::optional<ViewerSession> viewer = bench::connect_bench_viewer(rt, invite, viewer_relay, options);
  if (!viewer) return false;
  const ViewerSession& s = *viewer;
  fmt::print("path={}\n", session_status_snapshot(s).path.label);
  bool all = true;
  if (o.steady_seconds > 0) {
    std::this_thread::sleep_for(2s);  // the stream settles
    steady(s, o.steady_seconds);
    all = !viewer_phase_is_final(session_status_snapshot(s).phase);
  }
  for (int seconds : o.steady_seconds > 0 ? std::vector<int>{} : o.outages) {
    std::this_thread::sleep_for(2s);  // the stream settles between outages
    if (!(relayed ? outage(s, *relay_link, seconds) : outage(s, *direct_link, seconds))) {
      all = false;
      break;
    }
  }
  bench::end_bench_session(*host, s);
  if (server) server->stop();
  return all;
}

}  // namespace
}  // namespace brv

int main(int argc, char** argv) {
  brv::Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--relay") {
      o.relayed = true;
    } else if (arg == "--relay-ip" && i + 1 < argc) {
      o.relay_ip = argv[++i];
    } else if (arg == "--steady" && i + 1 < argc) {
      o.steady_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      o.outages.push_back(std::max(1, std::atoi(argv[i])));
    }
  }
  if (o.outages.empty()) o.outages = {5, 10, 20};
  brv::Runtime rt;
  return brv::run(rt, o) ? 0 : 1;
}
