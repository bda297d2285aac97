// The sharing screen: the top bar, and a body by host status.
#include <algorithm>

#include <imgui.h>

#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

namespace {

struct PillLook {
  std::string text;
  Premul dot;
};

PillLook host_pill(const Palette& p, const HostState& s) {
  if (std::holds_alternative<HostAwaitingApproval>(s.status)) return {"Approval needed", p.warning};
  if (std::holds_alternative<HostConnected>(s.status)) {
    return {s.path.label.empty() ? std::string("Connected") : s.path.label, p.success};
  }
  return {"Waiting for helper", p.accent_text};
}

}  // namespace

void draw_hosting_top_bar(App& app, const Frame& f, const HostState& snapshot, float width) {
  const float row_h = 32;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  draw_title_block(f, origin.y, row_h, 24, "Sharing my screen", 14.5f);
  RightToLeft row(origin.x + width);
  place_in_row(row.next(28, 6), origin.y, row_h, 28);
  if (theme_toggle_button(f.ui, "##theme_toggle", app.theme).clicked) {
    set_theme(app, app.theme == ThemeId::kDark ? ThemeId::kLight : ThemeId::kDark);
  }
  place_in_row(row.next(114, 6), origin.y, row_h, 30);
  const bool stop = styled_button(f.ui, "##stop_sharing", "Stop sharing", ButtonKind::kDanger, 114, 30, 12.5f).clicked;
  const PillLook pill = host_pill(f.ui.pal(), snapshot);
  place_in_row(row.next(pill_width(text_width(f.ui, Face::kSemibold, 11.5f, pill.text))), origin.y, row_h, 24);
  status_pill(f.ui, "##host_pill", pill.dot, pill.text);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, row_h));
  if (stop) leave_session(app);
}

void draw_hosting_body(App& app, const Frame& f, const HostState& snapshot) {
  if (std::holds_alternative<HostStopped>(snapshot.status)) {
    leave_session(app);
    return;
  }
  if (std::holds_alternative<HostWaiting>(snapshot.status) || std::holds_alternative<HostSessionEnded>(snapshot.status)) {
    draw_share_panel(app, f, snapshot.invite);
    return;
  }
  // The approval card, connected view and closing card are drawn here as the screen grows; until
  // then a plain status line.
  const Palette& p = f.ui.pal();
  const float h = ImGui::GetContentRegionAvail().y;
  gap(std::max((h - 320) * 0.4f, 28.0f));
  const char* line = "Waiting for helper";
  if (std::holds_alternative<HostAwaitingApproval>(snapshot.status)) line = "Approval needed";
  if (std::holds_alternative<HostConnected>(snapshot.status)) line = "Connected";
  if (const auto* ended = std::get_if<HostEnded>(&snapshot.status)) line = ended->message.c_str();
  center_block(text_width(f.ui, Face::kSemibold, 16, line));
  text_label(f.ui, Face::kSemibold, 16, p.text, line);
}

}  // namespace brv::ui
