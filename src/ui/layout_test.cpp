// The screens' layout, read from the widget record: every screen at the window's minimum size
// (680 x 460) and at its first size (960 x 620), in both themes, can be seen whole (scrolled where it
// scrolls) with no text drawn over another; the error banner's text shares the baseline of "Dismiss";
// nothing in the viewer's top bar moves nor changes its rows through a session, and a title too long
// for it is shortened; the MCP configuration can be read to the end of its longest line.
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

// ---- the viewer's top bar

bool same(const WidgetRect& a, const WidgetRect& b) { return contains(a, b, 0) && contains(b, a, 0); }

// What changes during a session, one state of it.
struct BarState {
  const char* name;
  PermissionLevel permission = PermissionLevel::kControl;
  bool ai_paused = false;
  AiMode mode = AiMode::kCopilot;
  ConnectionPathInfo path;
};

ConnectionPathInfo direct(uint32_t ms) { return ConnectionPathInfo{true, false, ms, "Direct P2P · " + std::to_string(ms) + " ms"}; }
ConnectionPathInfo relayed(uint32_t ms) {
  return ConnectionPathInfo{false, true, ms, "Encrypted Relay · " + std::to_string(ms) + " ms"};
}

// Each thing that changes, from one state to the next, and some at once.
const BarState kBarStates[] = {
    {"start", PermissionLevel::kControl, false, AiMode::kCopilot, direct(1)},
    {"no path yet", PermissionLevel::kControl, false, AiMode::kCopilot, ConnectionPathInfo{}},
    {"no round trip yet", PermissionLevel::kControl, false, AiMode::kCopilot,
     ConnectionPathInfo{false, false, std::nullopt, "Connecting..."}},
    {"27 ms", PermissionLevel::kControl, false, AiMode::kCopilot, direct(27)},
    {"9999 ms", PermissionLevel::kControl, false, AiMode::kCopilot, direct(9999)},
    {"relayed", PermissionLevel::kControl, false, AiMode::kCopilot, relayed(9999)},
    {"guide", PermissionLevel::kGuide, false, AiMode::kCopilot, direct(27)},
    {"view only", PermissionLevel::kViewOnly, false, AiMode::kCopilot, direct(27)},
    {"paused", PermissionLevel::kControl, true, AiMode::kCopilot, direct(27)},
    {"off", PermissionLevel::kControl, false, AiMode::kOff, direct(27)},
    {"supervised", PermissionLevel::kControl, false, AiMode::kSupervised, direct(27)},
    {"auto, paused, relayed", PermissionLevel::kViewOnly, true, AiMode::kAutonomous, relayed(345)},
};

// A widget's key across states: the changing items by id (their text changes), the rest by id and text.
std::string bar_key(const WidgetRecord& r) {
  if (r.id == "##permission_chip" || r.id == "##path_pill") return r.id;
  return r.id + " " + r.text;
}

std::string rect_text(const WidgetRect& r) {
  char out[80];
  std::snprintf(out, sizeof(out), "[%.1f %.1f %.1f %.1f]", r.x0, r.y0, r.x1, r.y1);
  return out;
}

const std::string kLongLabel = "Accounting workstation on the third floor, next to the printer by the window, rack 7";

// Host labels as people name computers, and as long and as wide as a host may send.
const std::string kBarLabels[] = {
    "",                     // "Remote session"
    "PC",
    "My computer",          // the host's default
    "alice-laptop",
    "Accounting PC 3",
    "Reception desk PC 12",  // 20 characters
    "Dana's workstation at the front desk",
    kLongLabel,
    std::string(100, 'W'),
    "Ørjan's Überbook — ÆØÅ ñ ß ü é ç ÿ Ł ő ž",
    "会議室のパソコン 📎 Σύστημα Привет",
    "line one\nline two\ttab",
};

TEST(Layout, ViewerTopBarStandsStillThroughTheSession) {
  // The first and minimum sizes, a large one, and widths on either side of where typical labels go
  // from two rows to one (1013 and 1014 for "My computer").
  const ImVec2 sizes[] = {kMinimumSize, kFirstSize, {1280, 800}, {1013, 620}, {1014, 620}, {1040, 700}};
  for (const ImVec2 size : sizes) {
    for (const std::string& label : kBarLabels) {
      SCOPED_TRACE(size_name(size) + " \"" + label + "\"");
      AppHarness h(joining(), "alice", size);
      viewer_canvas(h, AiMode::kCopilot, false, label);
      h.sessions.viewer->status.pending_actions.clear();
      std::map<std::string, WidgetRect> first;
      for (const BarState& state : kBarStates) {
        SCOPED_TRACE(state.name);
        ViewerStatus& v = h.sessions.viewer->status;
        v.permission = state.permission;
        v.ai_paused = state.ai_paused;
        v.ai_mode = state.mode;
        v.path = state.path;
        h.frame();
        h.frame();
        const WidgetRecorder& record = h.ui.recorder;
        for (const std::string& p : testing::layout_problems(record, size.x, size.y)) ADD_FAILURE() << p;
        const WidgetRecord* canvas = record.find_id("##remote_canvas");
        ASSERT_NE(canvas, nullptr) << record.dump();
        const WidgetRect window{0, 0, size.x, size.y};
        for (const WidgetRecord& r : record.records()) {
          EXPECT_TRUE(contains(window, r.rect)) << describe(r) << " reaches out of the window";
          if (r.rect.y1 > canvas->rect.y0) continue;  // below the bar
          const std::string key = bar_key(r);
          const auto [seen, added] = first.emplace(key, r.rect);
          if (added) continue;
          // The path pill keeps its start; its width is its label's.
          const WidgetRect& was = seen->second;
          const bool still = key == "##path_pill" ? was.x0 == r.rect.x0 && was.y0 == r.rect.y0 : same(was, r.rect);
          EXPECT_TRUE(still) << key << " moved from " << rect_text(was) << " to " << rect_text(r.rect);
        }
        // The picture below the bar neither: the bar's height stands.
        EXPECT_TRUE(same(first.emplace("##remote_canvas", canvas->rect).first->second, canvas->rect))
            << "the picture moved to " << rect_text(canvas->rect);
      }
    }
  }
}

// The bar's rows at the sizes people use: the session's row over the AI row where one row cannot hold
// every item at its widest, each aligned to the bar's edges.
TEST(Layout, ViewerTopBarRowsAndTheirAlignment) {
  const struct {
    ImVec2 size;
    std::string label;
    int rows;
  } cases[] = {
      {kMinimumSize, "PC", 2},           {kFirstSize, "PC", 1},           {kFirstSize, "My computer", 2},
      {{1280, 800}, "My computer", 1},   {{1280, 800}, "alice-laptop", 1}, {{1280, 800}, "Accounting PC 3", 1},
      {{1280, 800}, kLongLabel, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(size_name(c.size) + " " + c.label);
    AppHarness h(joining(), "alice", c.size);
    viewer_canvas(h, AiMode::kSupervised, true, c.label);
    h.frame();
    h.frame();
    const WidgetRecorder& r = h.ui.recorder;
    const WidgetRecord* selector = r.find_text("Off");
    const WidgetRecord* leave = r.find_id("##leave");
    const WidgetRecord* mcp = r.find_id("##mcp");
    const WidgetRecord* theme = r.find_id("##theme_toggle");
    const WidgetRecord* chip = r.find_id("##permission_chip");
    ASSERT_TRUE(selector && leave && mcp && theme && chip) << r.dump();
    EXPECT_EQ(selector->rect.y0 > leave->rect.y1 ? 2 : 1, c.rows);
    EXPECT_NEAR(leave->rect.cy(), chip->rect.cy(), 0.5);  // items centred in their row
    if (c.rows == 2) {
      // Row 2 starts at the logo's left edge and ends at the theme switch's right edge.
      EXPECT_EQ(selector->rect.x0 - 3, 14);  // the segments lie 3 px inside the selector's frame
      EXPECT_EQ(mcp->rect.x1, theme->rect.x1);
      EXPECT_EQ(mcp->rect.cy(), selector->rect.cy());
    }
  }
}

TEST(Layout, ViewerTopBarTitleThatCannotFitIsShortenedAndReadsWholeOnHover) {
  AppHarness h(joining(), "alice", kMinimumSize);
  viewer_canvas(h, AiMode::kCopilot, false, kLongLabel);
  h.frame();
  h.frame();
  const WidgetRecord* title = nullptr;
  for (const WidgetRecord& r : h.ui.recorder.records()) {
    if (r.kind == WidgetKind::kLabel && r.text.size() > 3 && r.text.ends_with("…")) title = &r;
  }
  ASSERT_NE(title, nullptr) << h.ui.recorder.dump();
  const std::string start = title->text.substr(0, title->text.size() - std::string("…").size());
  EXPECT_EQ(kLongLabel.rfind(start, 0), 0u) << title->text;
  EXPECT_GT(start.size(), 10u) << "the title keeps what fits";
  EXPECT_FALSE(start.ends_with(' ')) << title->text;
  EXPECT_EQ(h.ui.recorder.find_id("##title_tooltip"), nullptr);
  h.ui.set_mouse(title->rect.cx(), title->rect.cy());
  h.frame();
  h.frame();
  const WidgetRecord* tip = h.ui.recorder.find_id("##title_tooltip");
  ASSERT_NE(tip, nullptr) << h.ui.recorder.dump();
  EXPECT_EQ(tip->text, kLongLabel);
  // Wrapped, in the window.
  EXPECT_TRUE(contains(WidgetRect{0, 0, kMinimumSize.x, kMinimumSize.y}, tip->rect)) << describe(*tip);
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
