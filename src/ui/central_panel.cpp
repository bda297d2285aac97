// The central panel: one snapshot per frame, the screen by state, and the keyboard shortcuts of the
// sharing and viewing screens.
#include <algorithm>

#include <imgui.h>

#include "ui/paint.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widgets.h"

namespace brv::ui {

void top_bar_container(const Frame& f, float margin_x, float margin_y,
                       const std::function<void(float width)>& contents) {
  const Palette& p = f.ui.pal();
  const float width = ImGui::GetContentRegionAvail().x;
  framed(FrameStyle{p.surface, Premul{0, 0, 0, 0}, 0, margin_x, margin_y}, width, 0, contents);
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(min.x, max.y - 0.5f), ImVec2(max.x, max.y - 0.5f), to_im(p.border), 1.0f);
  // The body starts right below the line.
  ImGui::SetCursorScreenPos(ImVec2(min.x, max.y));
}

void place_in_row(float x, float row_top, float row_h, float item_h) {
  ImGui::SetCursorScreenPos(ImVec2(x, row_top + std::floor((row_h - item_h) / 2)));
}

void draw_title_block(const Frame& f, float row_top, float row_h, float logo_size, const char* title,
                      float title_size) {
  const float left = ImGui::GetCursorScreenPos().x;
  draw_logo_mark(ImGui::GetWindowDrawList(), f.ui.pal(), ImVec2(left + logo_size / 2, row_top + row_h / 2), logo_size);
  ImFont* font = f.ui.font(Face::kSemibold, title_size);
  place_in_row(left + logo_size + 4, row_top, row_h, font->FontSize);
  text_label(f.ui, Face::kSemibold, title_size, f.ui.pal().text, title);
}

void scrolling_body(const Frame& f, const char* id, const std::function<void(float area_height)>& body) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  // The body keeps a margin as wide as the scroll bar on both sides, and the scroll bar, when there is
  // one, stands in the right margin: the body is centred in the window and does not move sideways when
  // the bar comes or goes. The fixed content width also keeps the area from scrolling sideways.
  const float margin = ImGui::GetStyle().ScrollbarSize;
  ImGui::SetNextWindowContentSize(ImVec2(std::max(avail.x - margin, 1.0f), 0));
  ImGui::BeginChild(id, ImVec2(0, std::max(avail.y - corner_band_height(f.ui), 1.0f)), false, ImGuiWindowFlags_NoNav);
  ImGui::Indent(margin);
  body(avail.y);
  // Scrolled to its end, the last card keeps a margin above the area's edge.
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::Unindent(margin);
  ImGui::EndChild();
}

namespace {

constexpr ImGuiWindowFlags kPanelFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                         ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoNav;

void draw_home(App& app, const Frame& f) {
  top_bar_container(f, 18, 10, [&](float width) { draw_home_top_bar(app, f, width); });
  scrolling_body(f, "##home_body", [&](float h) { draw_home_body(app, f, std::max((h - 390) * 0.42f, 28.0f)); });
}

void draw_hosting(App& app, const Frame& f, AppHosting& hosting) {
  const HostState snapshot = hosting.host->snapshot();
  if (key_pressed(f.events, kKeyEscape) && double_escape(app.last_esc, f.now)) {
    hosting.host->send(CmdEmergencyStop{});
    push_toast(app, "Emergency stop: View only & AI paused");
  }
  top_bar_container(f, 18, 10, [&](float width) { draw_hosting_top_bar(app, f, snapshot, width); });
  // May leave the session (the host stopped).
  scrolling_body(f, "##hosting_body", [&](float h) { draw_hosting_body(app, f, snapshot, h); });
}

void draw_viewer(App& app, const Frame& f, AppViewer& viewer) {
  const ViewerStatus status = viewer.session->status();
  std::optional<uint64_t> first;
  if (!status.pending_actions.empty()) first = status.pending_actions.front().id;
  const ViewerKeyDecision d = decide_viewer_keys(first, status.ai_mode, key_pressed(f.events, kKeyEscape),
                                                 key_pressed(f.events, kKeySpace), ImGui::GetIO().WantTextInput);
  if (d.reject) viewer.session->reject(*d.reject);
  if (d.freeze) viewer.session->freeze_ai();
  if (d.approve) viewer.session->approve(*d.approve);
  if (d.toast != nullptr) push_toast(app, d.toast);
  bool leave = false;
  top_bar_container(f, 14, 8, [&](float width) { leave = draw_viewer_top_bar(app, f, status, *viewer.session, width); });
  draw_viewer_body(app, f, viewer, status);
  if (leave) leave_session(app);  // last: it ends the session the body still drew
}

}  // namespace

void draw_central_panel(App& app, const Frame& f) {
  const Palette& p = f.ui.pal();
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
  // The frame loop clears the window to the panel colour, so no screen paints the panel again (home and
  // hosting add only the glow over it): every full-window layer costs a software renderer a whole
  // frame's worth of pixels.
  ImGui::Begin("##central_panel", nullptr, kPanelFlags | ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(3);
  const ImVec2 min = ImGui::GetWindowPos();
  const ImVec2 max(min.x + ImGui::GetWindowWidth(), min.y + ImGui::GetWindowHeight());
  if (std::holds_alternative<AppHome>(app.state)) {
    paint_panel_glow(ImGui::GetWindowDrawList(), min, max, p);
    draw_home(app, f);
  } else if (auto* hosting = std::get_if<AppHosting>(&app.state)) {
    paint_panel_glow(ImGui::GetWindowDrawList(), min, max, p);
    draw_hosting(app, f, *hosting);
  } else if (auto* viewer = std::get_if<AppViewer>(&app.state)) {
    draw_viewer(app, f, *viewer);
  }
  ImGui::End();
}

}  // namespace brv::ui
