// Renders the window's screens in fixed states, from fake sessions, in both themes, to PNG files: a
// review aid, so people can look at every screen without setting up sessions. Starts a private Xvfb
// when DISPLAY is not set. Usage: ui_gallery OUTPUT_FOLDER
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "ui/gui_window.h"
#include "ui/session_actions.h"
#include "ui/testing/fake_sessions.h"
#include "capture/synthetic_display.h"
#include "viewer/ai_screenshot.h"
#include "x11/xvfb_fixture.h"

namespace brv::ui {
namespace {

struct State {
  const char* name;
  std::function<void(testing::FakeSessions&, LaunchOptions&)> setup;  // before the app exists
  std::function<void(App&, testing::FakeSessions&)> start;            // after, before the first frame
};

// The viewing screen connected to the synthetic display, with Full control, an annotation, the AI's
// cursor and an action waiting for approval.
void show_canvas(App&, testing::FakeSessions& s) {
  ViewerStatus& v = s.viewer->status;
  v.phase = ViewerConnected{};
  v.host_label = "Dana's laptop";
  v.path = ConnectionPathInfo{true, false, 4, "Direct P2P · 4 ms"};
  v.permission = PermissionLevel::kControl;
  v.ai_mode = AiMode::kSupervised;
  Annotation a;
  a.x = 0.06;
  a.y = 0.16;
  a.w = 0.19;
  a.h = 0.1;
  a.label = "Save button";
  a.actor = Actor::ai("claude");
  v.annotations.push_back(ViewerAnnotation{a, {}});
  v.ai_cursor = AiCursor{"claude", {}, 0.55, 0.45};
  v.pending_actions.push_back(PendingAiActionInfo{NormalizedPoint{0.55, 0.45}, "claude", "Click at (704, 324)", 1});
  SyntheticDisplay display(1280, 720);
  Result<VideoFrame> frame = display.capture_frame();
  if (frame) s.viewer->frame = std::make_shared<VideoFrame>(std::move(*frame));
}

const std::vector<State>& states() {
  static const std::vector<State> all = {
      {"home", nullptr, nullptr},
      {"home_error", nullptr,
       [](App& app, testing::FakeSessions&) {
         app.status_error = "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.";
         app.code_input = "482 917";
       }},
      {"home_settings", nullptr, [](App& app, testing::FakeSessions&) { app.settings_open = true; }},
      {"hosting_waiting", [](testing::FakeSessions&, LaunchOptions& l) { l.start_hosting = l.synthetic = true; },
       nullptr},
      {"hosting_emergency_stop", [](testing::FakeSessions&, LaunchOptions& l) { l.start_hosting = l.synthetic = true; },
       [](App& app, testing::FakeSessions&) { push_toast(app, "Emergency stop: View only & AI paused"); }},
      {"viewer_connecting", [](testing::FakeSessions&, LaunchOptions& l) { l.join_code = "BRIV-GALLERY"; }, nullptr},
      {"viewer_check_code", [](testing::FakeSessions&, LaunchOptions& l) { l.join_code = "BRIV-GALLERY"; },
       [](App&, testing::FakeSessions& s) { s.viewer->status.phase = ViewerAwaitingApproval{"K7Q2", "Dana's laptop"}; }},
      {"viewer_canvas", [](testing::FakeSessions&, LaunchOptions& l) { l.join_code = "BRIV-GALLERY"; }, show_canvas},
  };
  return all;
}

int render(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  auto runtime = Runtime::create(RuntimeOptions{1, 1});
  int failures = 0;
  for (const State& state : states()) {
    for (ThemeId theme : {ThemeId::kDark, ThemeId::kLight}) {
      testing::FakeSessions sessions;
      LaunchOptions launch;
      launch.relay = RelayChoice::Disabled();
      launch.theme = theme;
      launch.name = "Alex";
      if (state.setup) state.setup(sessions, launch);
      WindowHooks hooks;
      hooks.sessions = &sessions;
      hooks.max_frames = 4;  // auto-sized areas settle on their second frame
      hooks.continuous = true;
      hooks.on_start = [&](App& app) {
        if (state.start) state.start(app, sessions);
      };
      const std::string file = (out / (std::string(state.name) + (theme == ThemeId::kDark ? "_dark" : "_light") + ".png")).string();
      hooks.capture = [&](uint64_t index) { return index + 1 == hooks.max_frames; };
      hooks.on_frame = [&](const PresentedFrame& frame) {
        if (frame.rgba.empty()) return;
        Result<Bytes> png = encode_png_rgba(
            RgbaView{frame.rgba.data(), static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height)});
        if (!png) return;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                    static_cast<std::streamsize>(png->size()));
      };
      Status s = run_window(runtime, launch, hooks);
      if (!s.ok() || !std::filesystem::exists(file)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), s.ok() ? "no picture" : s.error().joined().c_str());
        ++failures;
      } else {
        std::printf("%s\n", file.c_str());
      }
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace brv::ui

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_gallery OUTPUT_FOLDER\n");
    return 2;
  }
  std::unique_ptr<brv::testing::XvfbServer> xvfb;
  if (std::getenv("DISPLAY") == nullptr) {
    auto started = brv::testing::XvfbServer::Start();
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().joined().c_str());
      return 1;
    }
    xvfb = std::move(*started);
  }
  return brv::ui::render(argv[1]);
}
