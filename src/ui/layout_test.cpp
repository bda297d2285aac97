// The screens' layout, read from the widget record: every screen at the window's minimum size
// (680 x 460) and at its first size (960 x 620), in both themes, can be seen whole (scrolled where it
// scrolls) with no text drawn over another; the error banner's text shares the baseline of "Dismiss";
// nothing in the viewer's top bar moves when the host's AI pause or "Freeze AI" comes and goes; the
// MCP configuration can be read to the end of its longest line.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include <imgui.h>

#include "ai_bridge/mcp_config.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/testing/app_harness.h"
#include "ui/testing/layout_checks.h"
#include "ui/widget_rules.h"

namespace brv::ui {
namespace {

using testing::AppHarness;
using testing::describe;

const ImVec2 kMinimumSize(680, 460);
const ImVec2 kFirstSize(960, 620);

std::string size_name(ImVec2 size) { return std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)); }

LaunchOptions home() { return {}; }
LaunchOptions hosting(RelayChoice relay) { return testing::hosting_launch(std::move(relay)); }
LaunchOptions lan_hosting() { return hosting(RelayChoice::Disabled()); }
LaunchOptions joining() {
  LaunchOptions l;
  l.join_code = "BRIV-abc";
  return l;
}

void host_status(AppHarness& h, HostStatus status) { h.sessions.host->state.status = std::move(status); }

std::shared_ptr<const VideoFrame> picture() {
  auto f = std::make_shared<VideoFrame>();
  f->width = 1280;
  f->height = 720;
  f->rgba.assign(size_t{1280} * 720 * 4, 0x80);
  f->captured_us = 1;
  return f;
}

// Connected with Full control to a host whose path, pause and waiting action are all shown.
void viewer_canvas(AppHarness& h, AiMode mode = AiMode::kSupervised, bool ai_paused = true,
                   std::string host_label = "Dana's laptop", uint32_t rtt_ms = 4) {
  ViewerStatus& v = h.sessions.viewer->status;
  v.phase = ViewerConnected{};
  v.host_label = std::move(host_label);
  v.path = ConnectionPathInfo{true, false, rtt_ms, "Direct P2P · " + std::to_string(rtt_ms) + " ms"};
  v.permission = PermissionLevel::kControl;
  v.ai_mode = mode;
  v.ai_paused = ai_paused;
  v.pending_actions.push_back(PendingAiActionInfo{NormalizedPoint{0.55, 0.45}, "claude", "Click at (704, 324)", 1});
  h.sessions.viewer->frame = picture();
}

struct Screen {
  const char* name;
  std::function<LaunchOptions()> launch;
  std::function<void(AppHarness&)> setup;  // after the app exists, before its frames
};

const Screen kScreens[] = {
    {"home", home, nullptr},
    {"home_error", home,
     [](AppHarness& h) {
       h.app->status_error = "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode.";
     }},
    {"hosting_invite", lan_hosting, nullptr},
    {"hosting_creating", [] { return hosting(RelayChoice::Default()); }, nullptr},
    {"hosting_code", [] { return hosting(RelayChoice::Default()); },
     [](AppHarness& h) {
       h.app->short_code->set(ShortCodeSlot{ShortCodeSlot::Ready{testing::fake_room(h.sessions.clock(), "482917", 272)}});
     }},
    {"hosting_approval", lan_hosting,
     [](AppHarness& h) { host_status(h, HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"}); }},
    {"hosting_connected", lan_hosting, [](AppHarness& h) { testing::connect_fake_host(*h.sessions.host); }},
    {"hosting_closed", lan_hosting, [](AppHarness& h) { host_status(h, HostEnded{"Host capture failed"}); }},
    {"viewer_connecting", joining, nullptr},
    {"viewer_check_code", joining,
     [](AppHarness& h) { h.sessions.viewer->status.phase = ViewerAwaitingApproval{"K7Q2", "Dana's laptop"}; }},
    {"viewer_canvas", joining, [](AppHarness& h) { viewer_canvas(h); }},
    {"viewer_declined", joining,
     [](AppHarness& h) { h.sessions.viewer->status.phase = ViewerRejected{"Declined by host"}; }},
};

TEST(Layout, EveryScreenFitsFromTheMinimumSizeUp) {
  for (const Screen& screen : kScreens) {
    for (const ImVec2 size : {kMinimumSize, kFirstSize}) {
      for (const ThemeId theme : {ThemeId::kDark, ThemeId::kLight}) {
        SCOPED_TRACE(std::string(screen.name) + " " + size_name(size) + (theme == ThemeId::kDark ? " dark" : " light"));
        LaunchOptions launch = screen.launch();
        launch.theme = theme;
        AppHarness h(std::move(launch), "alice", size);
        if (screen.setup) screen.setup(h);
        for (int i = 0; i < 3; ++i) h.frame();  // a scroll bar comes on the frame after the overflow
        const WidgetRecorder top = h.ui.recorder;
        // The wheel over the body, until its scroll area has reached the end.
        h.ui.set_mouse(size.x / 2, size.y * 0.6f);
        for (int i = 0; i < 20; ++i) h.frame({WheelEvent{0, -1}});
        h.frame();
        const WidgetRecorder& end = h.ui.recorder;
        for (const WidgetRecorder* record : {&top, &end}) {
          for (const std::string& p : testing::layout_problems(*record, size.x, size.y)) ADD_FAILURE() << p;
        }
        for (const std::string& p : testing::unreachable(top, end, size.x, size.y)) ADD_FAILURE() << p;
      }
    }
  }
}

TEST(Layout, ErrorBannerTextSharesTheBaselineOfDismiss) {
  const FontBook& fonts = testing::HeadlessUi::fonts();
  ImFont* text_font = fonts.get(Face::kSemibold, 12.5f);
  ImFont* button_font = fonts.get(Face::kSemibold, 11.5f);
  const std::pair<ImVec2, const char*> cases[] = {
      {kFirstSize, "Could not connect: invalid P2P endpoint ticket"},
      // Wrapped at the minimum size: the first line keeps the baseline.
      {kMinimumSize, "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode. Or ask them "
                     "for the invite."},
  };
  for (const auto& [size, error] : cases) {
    SCOPED_TRACE(size_name(size));
    AppHarness h({}, "alice", size);
    h.app->status_error = error;
    h.frame();
    const WidgetRecord* text = h.ui.recorder.find_id("##status_error");
    const WidgetRecord* dismiss = h.ui.recorder.find_id("##dismiss_button");
    ASSERT_TRUE(text != nullptr && dismiss != nullptr) << h.ui.recorder.dump();
    // Where "Dismiss" draws its label: centred in the button, on a whole pixel.
    const float dismiss_baseline =
        centred_label_top(dismiss->rect.y0, dismiss->rect.height(), button_font->FontSize) + button_font->Ascent;
    EXPECT_EQ(std::floor(text->rect.y0) + text_font->Ascent, dismiss_baseline)
        << describe(*text) << " / " << describe(*dismiss);
    EXPECT_LT(text->rect.x1, dismiss->rect.x0) << describe(*text) << " / " << describe(*dismiss);
  }
}

// Every widget's rectangle by id and text, for a viewer in the given state.
std::map<std::string, WidgetRect> viewer_rects(ImVec2 size, AiMode mode, bool paused, const std::string& host_label,
                                               uint32_t rtt_ms) {
  AppHarness h(joining(), "alice", size);
  viewer_canvas(h, mode, paused, host_label, rtt_ms);
  h.frame();
  h.frame();
  std::map<std::string, WidgetRect> rects;
  for (const WidgetRecord& r : h.ui.recorder.records()) rects[r.id + " " + r.text] = r.rect;
  return rects;
}

bool same(const WidgetRect& a, const WidgetRect& b) { return contains(a, b, 0) && contains(b, a, 0); }

// Host labels that give one row at the first size, two rows, and one near the edge between them.
const char* const kHostLabels[] = {"PC", "Workbench", "Dana's laptop"};

TEST(Layout, ViewerTopBarKeepsItsPlacesWhenThePauseOrFreezeComesAndGoes) {
  for (const ImVec2 size : {kMinimumSize, kFirstSize}) {
    for (const char* label : kHostLabels) {
      SCOPED_TRACE(size_name(size) + " " + label);
      std::vector<std::map<std::string, WidgetRect>> states;
      for (const AiMode mode : {AiMode::kCopilot, AiMode::kSupervised}) {
        for (const bool paused : {false, true}) {
          states.push_back(viewer_rects(size, mode, paused, label, 4));
          EXPECT_EQ(states.back().count("##ai_paused_pill AI paused"), paused ? 1u : 0u);
          EXPECT_EQ(states.back().count("##freeze_ai Freeze AI"), mode == AiMode::kSupervised ? 1u : 0u);
        }
      }
      for (size_t s = 1; s < states.size(); ++s) {
        for (const auto& [key, rect] : states[s]) {
          const auto in_first = states[0].find(key);
          if (in_first == states[0].end()) continue;  // the pill or "Freeze AI" itself
          EXPECT_TRUE(same(rect, in_first->second)) << key << " moved in state " << s;
        }
      }
    }
  }
}

TEST(Layout, ViewerTopBarKeepsItsRowsWhileThePathsTimeChanges) {
  for (const ImVec2 size : {kMinimumSize, kFirstSize}) {
    for (const char* label : kHostLabels) {
      SCOPED_TRACE(size_name(size) + " " + label);
      const WidgetRect canvas = viewer_rects(size, AiMode::kCopilot, false, label, 4)["##remote_canvas "];
      for (const uint32_t rtt : {12u, 345u, 9999u}) {
        EXPECT_TRUE(same(viewer_rects(size, AiMode::kCopilot, false, label, rtt)["##remote_canvas "], canvas)) << rtt;
      }
    }
  }
}

// The widgets of the settings window: drawn last, after its own record.
WidgetRecorder settings_widgets(const WidgetRecorder& all) {
  WidgetRecorder out;
  bool inside = false;
  for (const WidgetRecord& r : all.records()) {
    if (inside) out.add(r);
    inside = inside || r.id == "settings_window";
  }
  return out;
}

TEST(Layout, SettingsWindowCanBeReadAndUsedAtEverySize) {
  for (const ImVec2 size : {kMinimumSize, kFirstSize}) {
    SCOPED_TRACE(size_name(size));
    AppHarness h({}, "alice", size);
    h.app->settings_open = true;
    for (int i = 0; i < 3; ++i) h.frame();
    const WidgetRecorder top = settings_widgets(h.ui.recorder);
    ASSERT_NE(top.find_text("Copy MCP config"), nullptr) << h.ui.recorder.dump();
    h.ui.set_mouse(size.x / 2, size.y / 2 - 60);  // over the form, above the configuration box
    for (int i = 0; i < 20; ++i) h.frame({WheelEvent{0, -1}});
    h.frame();
    const WidgetRecorder end = settings_widgets(h.ui.recorder);
    for (const WidgetRecorder* record : {&top, &end}) {
      for (const std::string& p : testing::layout_problems(*record, size.x, size.y)) ADD_FAILURE() << p;
    }
    for (const std::string& p : testing::unreachable(top, end, size.x, size.y)) {
      if (p.find("##mcp_config ") == std::string::npos) ADD_FAILURE() << p;  // the box scrolls sideways itself
    }
  }
}

TEST(Layout, McpConfigurationCanBeReadToTheEndOfItsLongestLine) {
  const std::string path = "/home/someone/projects/remote-support/" + std::string(60, 'x') + "/build/brivantale";
  const std::string config = mcp_config_json_for(path);
  testing::HeadlessUi ui(kMinimumSize);
  const Frame f{Ui{&dark_palette(), &testing::HeadlessUi::fonts(), &ui.recorder}, {}, Clock::time_point{}};
  const auto draw = [&](std::vector<InputEvent> events) {
    ui.frame(events, [&](std::span<const InputEvent>) {
      ui.recorder.clear();
      ImGui::SetNextWindowPos(ImVec2(20, 20));
      ImGui::Begin("settings", nullptr, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
      draw_mcp_config_box(f, config);
      ImGui::End();
    });
  };
  for (int i = 0; i < 3; ++i) draw({});
  const WidgetRecord* box = ui.recorder.find_id("##mcp_config");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text, config);  // the text unchanged: no line broken
  ImFont* mono = testing::HeadlessUi::fonts().get(Face::kMono, 11.5f);
  const float longest = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, config.c_str()).x;
  ASSERT_GT(longest, box->clip.width()) << "the path must be longer than the box to show anything";
  EXPECT_GE(box->rect.width(), longest) << describe(*box);
  EXPECT_GE(box->rect.x0, box->clip.x0) << describe(*box);  // the start is in view
  // The area's scroll bar runs along its bottom, below what it shows: its grab, dragged to the right,
  // brings the end of the longest line into view.
  const float bar_y = box->clip.y1 + ImGui::GetStyle().ScrollbarSize / 2;
  ui.set_mouse(box->clip.x0 + 10, bar_y);
  draw({});
  draw({ButtonEvent{0, true}});
  for (float x = box->clip.x0 + 50; x < box->clip.x1 + 50; x += 40) {
    ui.set_mouse(x, bar_y);
    draw({});
  }
  draw({ButtonEvent{0, false}});
  box = ui.recorder.find_id("##mcp_config");
  ASSERT_NE(box, nullptr);
  EXPECT_LE(box->rect.x1, box->clip.x1 + 1) << describe(*box);
  // All ten lines stay in view above the scroll bar.
  EXPECT_LE(box->rect.y1, box->clip.y1 + 1) << describe(*box);
}

}  // namespace
}  // namespace brv::ui
