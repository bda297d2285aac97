// The application record and the frame function: palette, repaint request, central panel, the two
// corner labels, the toast and the settings window.
#include "ui/app.h"

#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "host/host_config.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widgets.h"

namespace brv::ui {

namespace {

constexpr ImGuiWindowFlags kFloatingFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                            ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                            ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize;

// A floating area anchored to a corner of the window (pivot = the anchor's fraction) with an offset.
// Floating areas draw their own frames, so the toolkit's window background is off.
void begin_floating(const char* id, ImVec2 pivot, ImVec2 offset) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  const ImVec2 anchor(vp->Pos.x + vp->Size.x * pivot.x, vp->Pos.y + vp->Size.y * pivot.y);
  ImGui::SetNextWindowPos(ImVec2(anchor.x + offset.x, anchor.y + offset.y), ImGuiCond_Always, pivot);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  // As small as its contents: the toolkit's minimum window size (32 x 32) would lift a one-line label
  // off its anchor.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, ImVec2(1, 1));
  ImGui::Begin(id, nullptr, kFloatingFlags | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(3);
  // Drawing order is not display order (focus is): keep the floating parts above the panel.
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
}

// The corner labels: their offsets from the window's bottom corners and their text sizes.
const ImVec2 kMcpCornerOffset(14, -10);
constexpr float kMcpCornerSize = 11.5f;
const ImVec2 kVersionCornerOffset(-12, -9);
constexpr float kVersionCornerSize = 11;

void draw_mcp_corner(App& app, const Frame& f) {
  begin_floating("mcp_corner", ImVec2(0, 1), kMcpCornerOffset);
  if (link_label(f.ui, "##mcp_setup", Face::kRegular, kMcpCornerSize, f.ui.pal().text_faint, "AI / MCP setup").clicked) {
    app.settings_open = true;
  }
  ImGui::End();
}

void draw_version_corner(App& app, const Frame& f) {
  const Palette& p = f.ui.pal();
  const bool viewer = std::holds_alternative<AppViewer>(app.state);
  begin_floating("version_corner", ImVec2(1, 1), kVersionCornerOffset);
  Response r;
  if (viewer) {
    const Premul plate = p.is_dark ? Premul{12, 14, 18, 220} : Premul{230, 230, 230, 230};
    const float w = text_width(f.ui, Face::kRegular, kVersionCornerSize, kProductVersionLabel) + 16;
    framed(FrameStyle{plate, p.border, 6, 8, 3}, w, 0, [&](float) {
      r = link_label(f.ui, "##version", Face::kRegular, kVersionCornerSize, p.text_muted, kProductVersionLabel);
    });
  } else {
    r = link_label(f.ui, "##version", Face::kRegular, kVersionCornerSize, p.text_faint, kProductVersionLabel);
  }
  if (r.hovered) ImGui::SetTooltip("Settings & AI MCP setup");
  if (r.clicked) app.settings_open = !app.settings_open;
  ImGui::End();
}

void draw_toast(App& app, const Frame& f) {
  if (!app.toast) return;
  if (!toast_alive(*app.toast, f.now)) {
    app.toast.reset();
    return;
  }
  const Palette& p = f.ui.pal();
  begin_floating("status_toast", ImVec2(0.5f, 1), ImVec2(0, -16));
  const float w = text_width(f.ui, Face::kSemibold, 12, app.toast->text) + 28;
  framed(FrameStyle{p.raised, p.border_strong, 8, 14, 7}, w, 0,
         [&](float) { text_label(f.ui, Face::kSemibold, 12, p.text, app.toast->text); });
  f.ui.record("status_toast", app.toast->text, WidgetKind::kLabel);
  ImGui::End();
}

void draw_settings_window(App& app, const Frame& f) {
  if (!app.settings_open) return;
  bool open = true;
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y / 2), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 12));
  // The "###" part keeps the window's id apart from its title.
  const std::string title = std::string(kProductVersionLabel) + "###settings_window";
  ImGui::Begin(title.c_str(), &open,
               ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings);
  ImGui::PopStyleVar();
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
  f.ui.record("settings_window", kProductVersionLabel, WidgetKind::kCard);
  draw_settings_form(app, f);
  ImGui::End();
  app.settings_open = open;
}

}  // namespace

float corner_band_height(const Ui& ui) {
  const float mcp = -kMcpCornerOffset.y + ui.font(Face::kRegular, kMcpCornerSize)->FontSize;
  const float version = -kVersionCornerOffset.y + ui.font(Face::kRegular, kVersionCornerSize)->FontSize;
  return std::ceil(std::max(mcp, version)) + 4;
}

std::unique_ptr<App> create_app(SessionFacade& sessions, const FontBook& fonts, ImGuiStyle& style,
                                LaunchOptions launch, const char* user, const char* username) {
  auto app = std::make_unique<App>();
  app->sessions = &sessions;
  app->fonts = &fonts;
  app->style = &style;
  app->theme = launch.theme;
  apply_theme(style, app->theme);
  app->display_name = resolve_display_name(launch.name, user, username);
  app->code_input = launch.join_code.value_or("");
  app->host_label = default_host_label();
  // One second back, so that the first pointer move is forwarded at once.
  app->last_pointer_move = sessions.clock().now() - std::chrono::seconds(1);
  app->launch = std::move(launch);
  if (app->launch.start_hosting) {
    start_sharing(*app);
  } else if (app->launch.join_code) {
    start_joining(*app);
  }
  return app;
}

std::optional<Clock::duration> next_frame_wait(const App& app) {
  const std::optional<Clock::time_point> toast_expiry =
      app.toast ? std::optional<Clock::time_point>(app.toast->expires) : std::nullopt;
  return frame_wait(app.repaint_soon, toast_expiry, app.copied_until, app.now());
}

void push_toast(App& app, std::string text) { app.toast = Toast{std::move(text), app.now() + kToastLifetime}; }

void set_theme(App& app, ThemeId theme) {
  app.theme = theme;
  apply_theme(*app.style, theme);
}

Ui make_ui(const App& app, WidgetRecorder* recorder) {
  return Ui{&palette_for(app.theme), app.fonts, recorder};
}

void update_app(App& app, std::span<const InputEvent> events, WidgetRecorder* recorder) {
  if (recorder != nullptr) recorder->clear();
  const Frame f{make_ui(app, recorder), events, app.now()};
  app.repaint_soon =
      wants_periodic_repaint(std::holds_alternative<AppHome>(app.state), app.copied_until.has_value());
  draw_central_panel(app, f);
  if (std::holds_alternative<AppHome>(app.state)) draw_mcp_corner(app, f);
  draw_version_corner(app, f);
  draw_toast(app, f);
  draw_settings_window(app, f);
}

}  // namespace brv::ui
