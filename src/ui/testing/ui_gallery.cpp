// Renders the window's screens in fixed states, from fake sessions, in both themes, to PNG files: a
// review aid, so people can look at every screen without setting up sessions. With --check it also
// checks each picture for its key texts (the widget record) and the colours at a few points, and
// exits 1 when one is missing; no picture is compared with a stored one. All states are drawn in one
// window, one after the other. Starts a private Xvfb when DISPLAY is not set.
// Usage: ui_gallery [--check] OUTPUT_FOLDER
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/synthetic_display.h"
#include "runtime/runtime.h"
#include "ui/gui_window.h"
#include "ui/session_actions.h"
#include "ui/testing/fake_sessions.h"
#include "viewer/ai_screenshot.h"
#include "x11/xvfb_fixture.h"

namespace brv::ui {
namespace {

using testing::FakeSessions;

// A colour check at one point: `where` names a widget by its text or id (its rectangle's top left plus
// the offset), or is empty for a point of the window. The pixel must be the palette role (within a
// small tolerance) or, without a role, satisfy `test`.
struct Probe {
  const char* where;
  float dx, dy;
  Premul Palette::*role = nullptr;
  bool (*test)(Straight) = nullptr;
  const char* what = "";
};

bool reddish(Straight c) { return c.r > c.g + 8 && c.r > c.b + 8; }
bool greenish(Straight c) { return c.g > c.r + 8 && c.g > c.b; }

struct State {
  const char* name;
  std::function<void(FakeSessions&, LaunchOptions&)> setup;  // before the app exists
  std::function<void(App&, FakeSessions&)> start;            // after, before the first frame
  std::vector<std::string> texts;                            // drawn, as text or as a widget's id
  std::vector<Probe> probes;
};

void hosting(FakeSessions&, LaunchOptions& l) { l.start_hosting = l.synthetic = true; }
void hosting_with_codes(FakeSessions& s, LaunchOptions& l) {
  hosting(s, l);
  l.relay = RelayChoice::Default();
}
void host_status(FakeSessions& s, HostStatus status) { s.host->state.status = std::move(status); }

// The viewing screen connected to the synthetic display, with Full control, an annotation, the AI's
// cursor and an action waiting for approval.
void show_canvas(App&, FakeSessions& s) {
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

void joining(FakeSessions&, LaunchOptions& l) { l.join_code = "BRIV-GALLERY"; }

const Probe kPanel{"", 4, 580, &Palette::panel, nullptr, "panel"};
const Probe kTopBar{"", 400, 3, &Palette::surface, nullptr, "top bar"};
const Probe kStopSharing{"##stop_sharing", 6, 15, nullptr, reddish, "Stop sharing (Danger)"};

const std::vector<State>& states() {
  static const std::vector<State> all = {
      {"home", nullptr, nullptr,
       {"Instant remote support", "Share my screen", "Help someone", "Start sharing", "Connect", "P2P · Encrypted",
        "AI / MCP setup", "Brivantale 6"},
       {kPanel, kTopBar}},
      {"home_error", nullptr,
       [](App& app, FakeSessions&) {
         app.status_error = "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.";
         app.code_input = "482 917";
       },
       {"6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.", "Dismiss", "482 917"},
       {kPanel}},
      {"home_settings", nullptr, [](App& app, FakeSessions&) { app.settings_open = true; }, {"settings_window"}, {}},
      {"hosting_invite", hosting, nullptr,
       {"Sharing my screen", "Waiting for helper", "Send this one-time invite", "Copy session invite", "Stop sharing"},
       {kPanel, kTopBar, kStopSharing}},
      {"hosting_creating", hosting_with_codes, nullptr, {"Creating your 6-digit code...", "Copy offline invite now"}, {kPanel}},
      {"hosting_code", hosting_with_codes,
       [](App& app, FakeSessions& s) {
         app.short_code->set(ShortCodeSlot{ShortCodeSlot::Ready{testing::fake_room(s.clock(), "482917", 272)}});
       },
       {"Read this code over the phone", "482917", "Valid for 4:32 · Single use · P2P encrypted", "Copy 6-digit code",
        "New code"},
       {kPanel}},
      {"hosting_approval", hosting,
       [](App&, FakeSessions& s) { host_status(s, HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"}); },
       {"Approval needed", "Tester wants to connect", "Confirm these 4 characters match on their screen:", "K7QZ",
        "Allow view only", "Allow control", "Decline"},
       {kPanel, kTopBar, {"##check_box", 6, 30, &Palette::input, nullptr, "check-code box"},
        {"##allow_control", 5, 20, nullptr, greenish, "Allow control (Success)"}}},
      {"hosting_connected", hosting, [](App&, FakeSessions& s) { testing::connect_fake_host(*s.host); },
       {"Direct (UDP) · 3 ms", "AI · claude needs your hand", "Please type your password", "Done", "Skip",
        "Connected to Tester", "· a1b2c3d4e5", "Disconnect", "Full control", "Pause screen", "Resume AI", "Activity",
        "Drag refused: View only", "Click (200, 120)"},
       {kPanel, kStopSharing,
        {"##ai_pause", 5, 17, nullptr, reddish, "Resume AI (Danger)"},
        {"AI · claude", 11.5f, 12, &Palette::accent, nullptr, "an AI entry's dot (the newest, first)"},
        {"Tester", 11.5f, 12, &Palette::danger, nullptr, "a refused entry's dot"}}},
      {"hosting_closed", hosting, [](App&, FakeSessions& s) { host_status(s, HostEnded{"Host capture failed"}); },
       {"Host capture failed", "Back to home"},
       {kPanel}},
      {"hosting_emergency_stop", hosting,
       [](App& app, FakeSessions&) { push_toast(app, "Emergency stop: View only & AI paused"); },
       {"Emergency stop: View only & AI paused"},
       {kPanel}},
      {"viewer_connecting", joining, nullptr, {"Brivantale 6"}, {}},
      {"viewer_check_code", joining,
       [](App&, FakeSessions& s) { s.viewer->status.phase = ViewerAwaitingApproval{"K7Q2", "Dana's laptop"}; },
       {"K7Q2", "Leave", "Brivantale 6"}, {}},
      {"viewer_canvas", joining, show_canvas, {"##remote_canvas", "Supervised", "Leave"}, {}},
      {"viewer_declined", joining,
       [](App&, FakeSessions& s) { s.viewer->status.phase = ViewerRejected{"Declined by host"}; },
       {"Session ended", "Declined by host", "Back to home"},
       {}},
  };
  return all;
}

// One picture to draw: a state in a theme.
struct Scene {
  const State* state;
  ThemeId theme;
  std::string file;
};

// The widget a state names: the first showing that text, else the first with that id.
const WidgetRecord* named_widget(const WidgetRecorder& record, std::string_view name) {
  const WidgetRecord* w = record.find_text(name);
  return w != nullptr ? w : record.find_id(name);
}

// What the checks found wrong with a picture, one line each.
std::vector<std::string> check(const Scene& scene, const PresentedFrame& frame, const WidgetRecorder& record) {
  std::vector<std::string> problems;
  for (const std::string& text : scene.state->texts) {
    if (named_widget(record, text) == nullptr) problems.push_back("no \"" + text + "\"");
  }
  const Palette& palette = palette_for(scene.theme);
  for (const Probe& probe : scene.state->probes) {
    float x = probe.dx, y = probe.dy;
    if (*probe.where != '\0') {
      const WidgetRecord* w = named_widget(record, probe.where);
      if (w == nullptr) {
        problems.push_back(std::string("no widget \"") + probe.where + "\" to probe");
        continue;
      }
      x += w->rect.x0;
      y += w->rect.y0;
    }
    const int px = static_cast<int>(x), py = static_cast<int>(y);
    if (px < 0 || py < 0 || px >= frame.width || py >= frame.height) {
      problems.push_back(std::string(probe.what) + ": outside the picture");
      continue;
    }
    const uint8_t* p = &frame.rgba[(static_cast<size_t>(py) * static_cast<size_t>(frame.width) + static_cast<size_t>(px)) * 4];
    const Straight got{p[0], p[1], p[2], 255};
    bool ok = false;
    if (probe.role != nullptr) {
      // Opaque roles only: what the screen shows is the colour itself.
      const Premul want = palette.*probe.role;
      ok = std::abs(got.r - want.r) <= 6 && std::abs(got.g - want.g) <= 6 && std::abs(got.b - want.b) <= 6;
    } else {
      ok = probe.test(got);
    }
    if (!ok) {
      char line[160];
      std::snprintf(line, sizeof(line), "%s at (%d, %d): got (%d, %d, %d)", probe.what, px, py, got.r, got.g, got.b);
      problems.push_back(line);
    }
  }
  return problems;
}

// Frames drawn of each scene; the last is captured (auto-sized areas settle on their second frame).
constexpr uint64_t kFramesPerScene = 4;

int render(const std::filesystem::path& out, bool checking) {
  std::filesystem::create_directories(out);
  std::vector<Scene> scenes;
  for (const State& state : states()) {
    for (ThemeId theme : {ThemeId::kDark, ThemeId::kLight}) {
      const std::string file = std::string(state.name) + (theme == ThemeId::kDark ? "_dark" : "_light") + ".png";
      scenes.push_back(Scene{&state, theme, (out / file).string()});
    }
  }
  // Each scene's sessions live until the window closes (an app holds on to its sessions).
  std::vector<std::unique_ptr<FakeSessions>> sessions;
  const auto prepare = [&](const Scene& scene) {
    sessions.push_back(std::make_unique<FakeSessions>());
    LaunchOptions launch;
    launch.relay = RelayChoice::Disabled();
    launch.theme = scene.theme;
    launch.name = "Alex";
    if (scene.state->setup) scene.state->setup(*sessions.back(), launch);
    return launch;
  };

  auto runtime = Runtime::create(RuntimeOptions{1, 1});
  int failures = 0;
  size_t current = 0;
  WidgetRecorder record;
  WindowHooks hooks;
  LaunchOptions first = prepare(scenes[0]);
  hooks.sessions = sessions.back().get();
  hooks.recorder = &record;
  hooks.max_frames = kFramesPerScene * scenes.size();
  hooks.continuous = true;
  hooks.on_start = [&](App& app) {
    if (scenes[0].state->start) scenes[0].state->start(app, *sessions.back());
  };
  hooks.capture = [&](uint64_t index) { return index % kFramesPerScene == kFramesPerScene - 1; };
  hooks.replace_app = [&](const PresentedFrame& frame, std::unique_ptr<App>& app, const AppMaker& make) {
    if (frame.rgba.empty()) return;
    const Scene& scene = scenes[current];
    Result<Bytes> png = encode_png_rgba(
        RgbaView{frame.rgba.data(), static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height)});
    if (png) {
      std::ofstream(scene.file, std::ios::binary)
          .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
      std::printf("%s\n", scene.file.c_str());
    } else {
      std::fprintf(stderr, "%s: %s\n", scene.file.c_str(), png.error().joined().c_str());
      ++failures;
    }
    if (checking) {
      for (const std::string& problem : check(scene, frame, record)) {
        std::fprintf(stderr, "%s: %s\n", scene.file.c_str(), problem.c_str());
        ++failures;
      }
    }
    if (++current == scenes.size()) return;
    app.reset();
    LaunchOptions launch = prepare(scenes[current]);
    app = make(*sessions.back(), std::move(launch));
    if (scenes[current].state->start) scenes[current].state->start(*app, *sessions.back());
  };
  Status s = run_window(runtime, std::move(first), hooks);
  if (!s.ok()) {
    std::fprintf(stderr, "%s\n", s.error().joined().c_str());
    return 1;
  }
  if (current != scenes.size()) {
    std::fprintf(stderr, "only %zu of %zu pictures drawn\n", current, scenes.size());
    return 1;
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace brv::ui

int main(int argc, char** argv) {
  const bool checking = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (argc != 2 && !checking) {
    std::fprintf(stderr, "usage: ui_gallery [--check] OUTPUT_FOLDER\n");
    return 2;
  }
  std::unique_ptr<brv::testing::XvfbServer> xvfb;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    auto started = brv::testing::XvfbServer::Start();
    if (!started) {
      std::fprintf(stderr, "%s\n", started.error().joined().c_str());
      return 1;
    }
    xvfb = std::move(*started);
  }
  return brv::ui::render(argv[argc - 1], checking);
}
