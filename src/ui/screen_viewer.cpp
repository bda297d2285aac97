// The viewing screen's panels: the top bar, the connecting and waiting labels, the check-code card and
// the AI approval card, and the body by session phase. Everything the peer or an agent sent (host
// label, check code, agent name, description) is drawn as text, never used as an id or a format.
#include <algorithm>
#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>

#include "ai_bridge/mcp_config.h"
#include "base/utf8.h"
#include "ui/paint.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

namespace {

constexpr SegmentOption kAiModes[] = {
    {static_cast<int>(AiMode::kOff), "Off"},
    {static_cast<int>(AiMode::kCopilot), "Copilot"},
    {static_cast<int>(AiMode::kSupervised), "Supervised"},
    {static_cast<int>(AiMode::kAutonomous), "Auto"},
};

float small_button_width(const Ui& ui, std::string_view text) {
  return button_geometry(0, text_width(ui, Face::kSemibold, 12, text), 30).width;
}

// The path pill's label at its widest: its round-trip time, the part that changes, at the 9999 ms it
// is capped at.
std::string widest_path_label(const ConnectionPathInfo& path) {
  std::string label = path.label;
  if (!path.rtt_ms) return label;
  const std::string ms = std::to_string(*path.rtt_ms);
  if (const size_t at = label.rfind(ms); at != std::string::npos) label.replace(at, ms.size(), "9999");
  return label;
}

// The permission chip: the granted level in a rounded frame.
void permission_chip(const Frame& f, float x, float row_top, float row_h, PermissionLevel level) {
  const Palette& p = f.ui.pal();
  const char* text = permission_display_name(level);
  ImFont* font = f.ui.font(Face::kSemibold, 11.5f);
  place_in_row(x, row_top, row_h, font->FontSize + 8);
  framed(FrameStyle{p.input, p.border, 16, 9, 4}, text_width(f.ui, Face::kSemibold, 11.5f, text) + 18, 0,
         [&](float) { text_label(f.ui, Face::kSemibold, 11.5f, p.text_muted, text); });
}

}  // namespace

void centered_label(const Frame& f, Face face, float size, Premul colour, std::string_view text) {
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  ImFont* font = f.ui.font(face, size);
  const ImVec2 start = ImGui::GetCursorPos();
  ImGui::SetCursorPos(ImVec2(start.x + std::max((avail.x - text_width(f.ui, face, size, text)) / 2, 0.0f),
                             start.y + std::max((avail.y - font->FontSize) / 2, 0.0f)));
  text_label(f.ui, face, size, colour, text);
}

void draw_connecting_label(const Frame& f) {
  centered_label(f, Face::kRegular, 16, f.ui.pal().text_muted, "Connecting peer-to-peer...");
}

void draw_waiting_label(const Frame& f) {
  centered_label(f, Face::kRegular, 15, f.ui.pal().text_faint, "Waiting for first frame...");
}

bool draw_viewer_top_bar(App& app, const Frame& f, const ViewerStatus& status, ViewerLink& session, float width) {
  const Palette& p = f.ui.pal();
  const float row_h = 30;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const std::string_view title = status.host_label.empty() ? std::string_view("Remote session") : status.host_label;
  const char* permission = permission_display_name(status.permission);
  const char* paused = "AI paused";

  // Measured first. The host's AI pause and "Freeze AI" come and go, and the path's round-trip time
  // changes: whether the bar takes one row or two counts the places of the first two whether they are
  // shown or not, and the path at its widest, so that none of them moves anything when it changes.
  const float title_w = text_width(f.ui, Face::kSemibold, 13, title);
  const float path_w = status.path.label.empty() ? 0 : pill_width(text_width(f.ui, Face::kSemibold, 11.5f, status.path.label));
  const float widest_path_w =
      status.path.label.empty() ? 0 : pill_width(text_width(f.ui, Face::kSemibold, 11.5f, widest_path_label(status.path)));
  const float chip_w = text_width(f.ui, Face::kSemibold, 11.5f, permission) + 18;
  const float head_w = 20 + spacing + title_w + spacing + (path_w > 0 ? widest_path_w + spacing : 0) + chip_w;
  const float selector_w = segmented_control_width(f.ui, kAiModes, 11.5f);
  const float paused_w = pill_width(text_width(f.ui, Face::kSemibold, 11.5f, paused));
  const float tools_w = selector_w + spacing + paused_w;
  const float right_w = 28 + spacing + small_button_width(f.ui, "Leave") + spacing + small_button_width(f.ui, "MCP") +
                        spacing + small_button_width(f.ui, "Freeze AI");
  // Too narrow for one row (the window's minimum size, a long host label): the AI mode selector and
  // the pause pill take a second row below the first.
  const bool one_row = head_w + spacing + 6 + tools_w + spacing + right_w <= width;

  float x = origin.x;
  draw_logo_mark(ImGui::GetWindowDrawList(), p, ImVec2(x + 10, origin.y + row_h / 2), 20);
  x += 20 + spacing;
  place_in_row(x, origin.y, row_h, f.ui.font(Face::kSemibold, 13)->FontSize);
  text_label(f.ui, Face::kSemibold, 13, p.text, title);
  x += title_w + spacing;
  if (path_w > 0) {
    place_in_row(x, origin.y, row_h, 24);
    status_pill(f.ui, "##path_pill", status.path.is_direct ? p.success : p.accent, status.path.label);
    x += path_w + spacing;
  }
  permission_chip(f, x, origin.y, row_h, status.permission);
  x += chip_w + spacing;

  const float tools_top = one_row ? origin.y : origin.y + row_h + spacing;
  x = one_row ? x + 6 : origin.x;
  place_in_row(x, tools_top, row_h, 30);
  const int mode = segmented_control(f.ui, "##ai_mode", kAiModes, static_cast<int>(status.ai_mode), 30, 11.5f);
  if (mode < static_cast<int>(std::size(kAiModes))) session.set_ai_mode(static_cast<AiMode>(mode));
  // After the selector, so that nothing else moves when it comes and goes.
  if (status.ai_paused) {
    place_in_row(x + selector_w + spacing, tools_top, row_h, 24);
    status_pill(f.ui, "##ai_paused_pill", p.danger, paused);
  }

  RightToLeft row(origin.x + width);
  place_in_row(row.next(28, spacing), origin.y, row_h, 28);
  if (theme_toggle_button(f.ui, "##theme_toggle", app.theme).clicked) {
    set_theme(app, app.theme == ThemeId::kDark ? ThemeId::kLight : ThemeId::kDark);
  }
  place_in_row(row.next(small_button_width(f.ui, "Leave"), spacing), origin.y, row_h, 30);
  const bool leave = styled_button(f.ui, "##leave", "Leave", ButtonKind::kDanger, 0, 30, 12).clicked;
  place_in_row(row.next(small_button_width(f.ui, "MCP"), spacing), origin.y, row_h, 30);
  const Response mcp = styled_button(f.ui, "##mcp", "MCP", ButtonKind::kSecondary, 0, 30, 12);
  if (mcp.hovered) ImGui::SetTooltip("Copy MCP config for Claude Code, Codex, or Tarquen");
  if (mcp.clicked) {
    const std::string config = mcp_config_json();
    ImGui::SetClipboardText(config.c_str());
    push_toast(app, "Copied MCP server config");
  }
  if (status.ai_mode == AiMode::kSupervised || status.ai_mode == AiMode::kAutonomous) {
    place_in_row(row.next(small_button_width(f.ui, "Freeze AI"), spacing), origin.y, row_h, 30);
    if (styled_button(f.ui, "##freeze_ai", "Freeze AI", ButtonKind::kWarning, 0, 30, 12).clicked) {
      session.freeze_ai();
      push_toast(app, "AI frozen");
    }
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, one_row ? row_h : 2 * row_h + spacing));
  return leave;
}

void draw_check_code_card(const Frame& f, const std::string& host_label, const std::string& check_code) {
  const Palette& p = f.ui.pal();
  gap(90);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 480.0f);
  center_block(width);
  card_frame(f.ui, "##check_code_card", width, 190, 28, [&](float inner) {
    const auto centred = [&](Face face, float size, Premul colour, std::string_view text) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((inner - text_width(f.ui, face, size, text)) / 2, 0.0f));
      text_label(f.ui, face, size, colour, text);
    };
    const float left = ImGui::GetCursorScreenPos().x;  // the group's left edge: every new line starts here
    centred(Face::kSemibold, 19, p.text, "Waiting for " + host_label);
    gap(6);
    centred(Face::kRegular, 13, p.text_muted, "Confirm this check code matches on their screen:");
    gap(18);
    // Centred as if the code had four characters, whatever its length.
    const float lead = std::round(std::max((inner - 238) * 0.5f, 0.0f) * 32) / 32;
    const ImVec2 row(left + lead, ImGui::GetCursorScreenPos().y);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* mono = f.ui.font(Face::kMono, 25);
    float bx = row.x;
    for (size_t i = 0; i < check_code.size();) {
      const Utf8Unit unit = utf8_decode_at(check_code, i);
      const std::string_view ch(check_code.data() + i, unit.len);
      i += unit.len;
      const ImVec2 min(bx, row.y), max(bx + 52, row.y + 58);
      dl->AddRectFilled(min, max, to_im(p.input), 10);
      paint_inner_border(dl, min, max, 10, p.accent);
      const ImVec2 size = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, ch.data(), ch.data() + ch.size());
      dl->AddText(mono, mono->FontSize, ImVec2(std::floor(bx + (52 - size.x) / 2), std::floor(row.y + (58 - size.y) / 2)),
                  to_im(p.accent_text), ch.data(), ch.data() + ch.size());
      bx += 52 + 10;
    }
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(std::max(bx - 10 - row.x, 1.0f), 58));
    f.ui.record("##check_code", check_code, WidgetKind::kLabel);
  });
}

void draw_approval_card(const Frame& f, const PendingAiActionInfo& action, ViewerLink& session) {
  const Palette& p = f.ui.pal();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  const float pill_w = pill_width(text_width(f.ui, Face::kSemibold, 11.5f, action.agent));
  const float desc_w = text_width(f.ui, Face::kSemibold, 13, action.description);
  const float approve_w = small_button_width(f.ui, "Approve (Space)");
  const float reject_w = small_button_width(f.ui, "Reject (Esc)");
  const float inner = pill_w + spacing + desc_w + spacing + 10 + approve_w + spacing + reject_w;
  bool approve = false;
  bool reject = false;
  framed(FrameStyle{p.raised, p.warning, 12, 16, 12}, inner + 32, 0, [&](float) {
    const ImVec2 o = ImGui::GetCursorScreenPos();
    const float row_h = 30;
    float x = o.x;
    place_in_row(x, o.y, row_h, 24);
    status_pill(f.ui, "##agent_pill", p.warning, action.agent);
    x += pill_w + spacing;
    place_in_row(x, o.y, row_h, f.ui.font(Face::kSemibold, 13)->FontSize);
    text_label(f.ui, Face::kSemibold, 13, p.text, action.description);
    x += desc_w + spacing + 10;
    place_in_row(x, o.y, row_h, 30);
    approve = styled_button(f.ui, "##approve", "Approve (Space)", ButtonKind::kSuccess, 0, 30, 12).clicked;
    x += approve_w + spacing;
    place_in_row(x, o.y, row_h, 30);
    reject = styled_button(f.ui, "##reject", "Reject (Esc)", ButtonKind::kSecondary, 0, 30, 12).clicked;
    ImGui::SetCursorScreenPos(o);
    ImGui::Dummy(ImVec2(inner, row_h));
  });
  paint_top_highlight(ImGui::GetWindowDrawList(), ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), 10, p.highlight);
  if (approve) session.approve(action.id);
  if (reject) session.reject(action.id);
}

void draw_viewer_body(App& app, const Frame& f, AppViewer& viewer, const ViewerStatus& status) {
  // A refusal and an end share the "Session ended" card; only the text under its title differs.
  const std::string* end_text = nullptr;
  if (const auto* rejected = std::get_if<ViewerRejected>(&status.phase)) end_text = &rejected->reason;
  if (const auto* ended = std::get_if<ViewerEnded>(&status.phase)) end_text = &ended->message;
  if (end_text != nullptr) {
    if (draw_viewer_ended_card(f, *end_text)) leave_session(app);
    return;
  }
  if (std::holds_alternative<ViewerConnecting>(status.phase)) {
    draw_connecting_label(f);
  } else if (const auto* waiting = std::get_if<ViewerAwaitingApproval>(&status.phase)) {
    draw_check_code_card(f, waiting->host_label, waiting->sas_code);
  } else if (std::holds_alternative<ViewerConnected>(status.phase)) {
    draw_remote_canvas(app, f, viewer, status);
  }
}

}  // namespace brv::ui
