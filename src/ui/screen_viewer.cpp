// The viewing screen: the top bar and a body by session phase.
#include <algorithm>

#include <imgui.h>

#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

void draw_viewer_top_bar(App& app, const Frame& f, const ViewerStatus& status, float width) {
  const float row_h = 30;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  draw_title_block(f, origin.y, row_h, 20, status.host_label.empty() ? "Remote session" : status.host_label.c_str(),
                   13);
  RightToLeft row(origin.x + width);
  place_in_row(row.next(28, 6), origin.y, row_h, 28);
  if (theme_toggle_button(f.ui, "##theme_toggle", app.theme).clicked) {
    set_theme(app, app.theme == ThemeId::kDark ? ThemeId::kLight : ThemeId::kDark);
  }
  const float leave_w = button_geometry(0, text_width(f.ui, Face::kSemibold, 12, "Leave"), 30).width;
  place_in_row(row.next(leave_w), origin.y, row_h, 30);
  const bool leave = styled_button(f.ui, "##leave", "Leave", ButtonKind::kDanger, 0, 30, 12).clicked;
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, row_h));
  if (leave) leave_session(app);
}

void draw_viewer_body(App& app, const Frame& f, const ViewerStatus& status) {
  // A refusal and an end share the "Session ended" card; only the text under its title differs.
  const std::string* end_text = nullptr;
  if (const auto* rejected = std::get_if<ViewerRejected>(&status.phase)) end_text = &rejected->reason;
  if (const auto* ended = std::get_if<ViewerEnded>(&status.phase)) end_text = &ended->message;
  if (end_text != nullptr) {
    if (draw_viewer_ended_card(f, *end_text)) leave_session(app);
    return;
  }
  const Palette& p = f.ui.pal();
  std::string line;
  Premul colour = p.text_muted;
  float size = 16;
  Face face = Face::kRegular;
  if (std::holds_alternative<ViewerConnecting>(status.phase)) {
    line = "Connecting peer-to-peer...";
  } else if (const auto* waiting = std::get_if<ViewerAwaitingApproval>(&status.phase)) {
    line = "Waiting for " + waiting->host_label;
    face = Face::kSemibold;
    size = 19;
    colour = p.text;
  } else if (std::holds_alternative<ViewerConnected>(status.phase)) {
    line = "Waiting for first frame...";
    size = 15;
    colour = p.text_faint;
  } else if (const auto* rejected = std::get_if<ViewerRejected>(&status.phase)) {
    line = "Session ended: " + rejected->reason;
  } else if (const auto* ended = std::get_if<ViewerEnded>(&status.phase)) {
    line = "Session ended: " + ended->message;
  }
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImFont* font = f.ui.font(face, size);
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + std::max((avail.x - text_width(f.ui, face, size, line)) / 2, 0.0f),
                             start.y + std::max((avail.y - font->FontSize) / 2, 0.0f)));
  text_label(f.ui, face, size, colour, line);
}

}  // namespace brv::ui
