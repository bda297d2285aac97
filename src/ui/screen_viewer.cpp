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
#include "transport/connection_path.h"
#include "ui/session_actions.h"
#include "ui/viewer_top_bar_layout.h"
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

float pill_text_width(const Ui& ui, std::string_view text) { return text_width(ui, Face::kSemibold, 11.5f, text); }

constexpr PermissionLevel kPermissions[] = {PermissionLevel::kViewOnly, PermissionLevel::kGuide, PermissionLevel::kControl};
constexpr const char* kAiPaused = "AI paused";
constexpr const char* kEllipsis = "\u2026";

// The path pill's label at its widest: each label a connection can give at the largest round-trip
// time, and this one with its time at that cap too (whatever its wording).
float widest_path_pill(const Ui& ui, const ConnectionPathInfo& path) {
  std::string label = path.label;
  if (path.rtt_ms) {
    const std::string ms = std::to_string(*path.rtt_ms);
    if (const size_t at = label.rfind(ms); at != std::string::npos) label.replace(at, ms.size(), "9999");
  }
  float widest = pill_text_width(ui, label);
  for (const std::string& l : connection_path_labels_at_cap()) widest = std::max(widest, pill_text_width(ui, l));
  return pill_width(widest);
}

float permission_chip_width(const Ui& ui) {
  float widest = 0;
  for (const PermissionLevel level : kPermissions) widest = std::max(widest, pill_text_width(ui, permission_display_name(level)));
  return widest + 18;
}

// The widths the bar is laid out from: what the window, the host's label and the fonts decide, nothing
// that changes during the session.
ViewerTopBarWidths top_bar_widths(const Ui& ui, std::string_view title, const ConnectionPathInfo& path) {
  ViewerTopBarWidths w;
  w.spacing = ImGui::GetStyle().ItemSpacing.x;
  w.title = text_width(ui, Face::kSemibold, 13, title);
  w.chip = permission_chip_width(ui);
  w.path = widest_path_pill(ui, path);
  w.selector = segmented_control_width(ui, kAiModes, 11.5f);
  w.paused = pill_width(pill_text_width(ui, kAiPaused));
  w.freeze = small_button_width(ui, "Freeze AI");
  w.mcp = small_button_width(ui, "MCP");
  w.leave = small_button_width(ui, "Leave");
  return w;
}

// The host's label on one line: a line break or other control character sent by the host would
// otherwise break the title over the row below it.
std::string one_line(std::string_view text) {
  std::string out(text);
  std::replace_if(out.begin(), out.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }, ' ');
  return out;
}

// `text` as it fits in `max_width`: whole, or its longest start (whole characters) followed by "…".
// Measured character by character (the toolkit has no kerning), so a long label costs one pass.
std::string fit_to_width(const Ui& ui, Face face, float size, std::string_view text, float max_width) {
  if (text_width(ui, face, size, text) <= max_width) return std::string(text);
  const float room = max_width - text_width(ui, face, size, kEllipsis);
  if (room < 0) return {};
  size_t fits = 0;  // bytes of the longest start that fits
  float used = 0;
  while (fits < text.size()) {
    const size_t len = utf8_decode_at(text, fits).len;
    used += text_width(ui, face, size, text.substr(fits, len));
    if (used > room) break;
    fits += len;
  }
  while (fits > 0 && text[fits - 1] == ' ') --fits;  // "third…", not "third …"
  return std::string(text.substr(0, fits)) + kEllipsis;
}

// The permission chip: the granted level centred in a rounded frame as wide as the widest level, so
// that a change of level moves nothing.
void permission_chip(const Frame& f, ImVec2 min, float width, PermissionLevel level) {
  const Palette& p = f.ui.pal();
  const char* text = permission_display_name(level);
  ImFont* font = f.ui.font(Face::kSemibold, 11.5f);
  const ImVec2 max(min.x + width, min.y + font->FontSize + 8);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(width, max.y - min.y));
  f.ui.record("##permission_chip", text, WidgetKind::kLabel);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(min, max, to_im(p.input), 16);
  paint_inner_border(dl, min, max, 16, p.border);
  const float text_x = std::floor(min.x + (width - pill_text_width(f.ui, text)) / 2);
  dl->AddText(font, font->FontSize, ImVec2(text_x, min.y + 4), to_im(p.text_muted), text);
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
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const std::string title = status.host_label.empty() ? "Remote session" : one_line(status.host_label);
  const ViewerTopBarLayout l = layout_viewer_top_bar(top_bar_widths(f.ui, title, status.path), width);
  // Each item centred in its row at its slot.
  const auto place = [&](const BarSlot& slot, float item_h) {
    place_in_row(origin.x + slot.x, origin.y + slot.top, kViewerTopBarRowHeight, item_h);
  };

  draw_logo_mark(ImGui::GetWindowDrawList(), p,
                 ImVec2(origin.x + l.logo.x + kViewerTopBarLogo / 2, origin.y + l.logo.top + kViewerTopBarRowHeight / 2),
                 kViewerTopBarLogo);
  place(l.title, f.ui.font(Face::kSemibold, 13)->FontSize);
  const std::string shown = fit_to_width(f.ui, Face::kSemibold, 13, title, l.title.width);
  text_label(f.ui, Face::kSemibold, 13, p.text, shown);
  if (shown != title && ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(ImGui::GetFontSize() * 32);  // a very long label wraps rather than leaving the window
    ImGui::TextUnformatted(title.data(), title.data() + title.size());
    ImGui::PopTextWrapPos();
    f.ui.record("##title_tooltip", title, WidgetKind::kLabel);
    ImGui::EndTooltip();
  }
  place(l.chip, f.ui.font(Face::kSemibold, 11.5f)->FontSize + 8);
  permission_chip(f, ImGui::GetCursorScreenPos(), l.chip.width, status.permission);
  if (!status.path.label.empty()) {
    place(l.path, 24);
    status_pill(f.ui, "##path_pill", status.path.is_direct ? p.success : p.accent, status.path.label);
  }

  place(l.selector, 30);
  const int mode = segmented_control(f.ui, "##ai_mode", kAiModes, static_cast<int>(status.ai_mode), 30, 11.5f);
  if (mode < static_cast<int>(std::size(kAiModes))) session.set_ai_mode(static_cast<AiMode>(mode));
  if (status.ai_paused) {
    place(l.paused, 24);
    status_pill(f.ui, "##ai_paused_pill", p.danger, kAiPaused);
  }

  place(l.theme, 28);
  if (theme_toggle_button(f.ui, "##theme_toggle", app.theme).clicked) {
    set_theme(app, app.theme == ThemeId::kDark ? ThemeId::kLight : ThemeId::kDark);
  }
  place(l.leave, 30);
  const bool leave = styled_button(f.ui, "##leave", "Leave", ButtonKind::kDanger, 0, 30, 12).clicked;
  place(l.mcp, 30);
  const Response mcp = styled_button(f.ui, "##mcp", "MCP", ButtonKind::kSecondary, 0, 30, 12);
  if (mcp.hovered) ImGui::SetTooltip("Copy MCP config for Claude Code, Codex, or Tarquen");
  if (mcp.clicked) {
    const std::string config = mcp_config_json();
    ImGui::SetClipboardText(config.c_str());
    push_toast(app, "Copied MCP server config");
  }
  if (status.ai_mode == AiMode::kSupervised || status.ai_mode == AiMode::kAutonomous) {
    place(l.freeze, 30);
    if (styled_button(f.ui, "##freeze_ai", "Freeze AI", ButtonKind::kWarning, 0, 30, 12).clicked) {
      session.freeze_ai();
      push_toast(app, "AI frozen");
    }
  }
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, l.height));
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
