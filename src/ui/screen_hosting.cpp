// The sharing screen: the top bar, and a body by host status (share panel, approval card, connected
// view, closing card). Clicks are gathered while drawing and sent once the frame's drawing is done.
#include <algorithm>
#include <cmath>

#include <imgui.h>

#include "base/utf8.h"
#include "ui/paint.h"
#include "ui/hosting_screen.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

// Statuses other than awaiting approval and connected, ended ones included, fall through to the
// waiting text. An empty path label while connected is replaced by a plain word so that the pill
// is not blank.
HostPill host_pill(const Palette& p, const HostState& snapshot) {
  if (std::holds_alternative<HostAwaitingApproval>(snapshot.status)) return {"Approval needed", p.warning};
  if (std::holds_alternative<HostConnected>(snapshot.status)) {
    return {snapshot.path.label.empty() ? std::string("Connected") : snapshot.path.label, p.success};
  }
  return {"Waiting for helper", p.accent_text};
}

// Gives at most kActivityRows rows, taken from the back of the deque. The rows point into `audit`,
// so they may be used only while it exists and is unchanged.
std::vector<ActivityRow> activity_rows(const Palette& p, const std::deque<AuditEntry>& audit) {
  std::vector<ActivityRow> rows;
  const size_t n = std::min(audit.size(), kActivityRows);
  rows.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // Counts back from the end: with five entries, i = 0 reads index 4 and i = 1 reads index 3.
    const AuditEntry& e = audit[audit.size() - 1 - i];
    // Blocked is tested first, so a blocked action by an AI gets the danger colour and not the AI
    // accent.
    const Premul dot = e.blocked ? p.danger : e.actor.is_ai() ? p.accent : p.text_muted;
    rows.push_back(ActivityRow{e.actor.display_name(), dot, e.blocked ? p.danger_text : p.text, &e});
  }
  return rows;
}

// The enum's numeric values must match the ids in kPermissionOptions and the cases in
// permission_from_option, or the selector would highlight one level and send another.
int permission_option(PermissionLevel level) { return static_cast<int>(level); }

// A value without a case of its own becomes view only, so an unexpected number grants the least
// access.
PermissionLevel permission_from_option(int value) {
  switch (value) {
    case 1:
      return PermissionLevel::kGuide;
    case 2:
      return PermissionLevel::kControl;
    default:
      return PermissionLevel::kViewOnly;
  }
}

namespace {

// What the person clicked in this frame, acted on after drawing (leaving drops the host handle).
struct HostClicks {
  // Sent in the order they were added, once the body has been drawn.
  std::vector<HostCommand> commands;
  // Set by the closing card's button and acted on after the commands are sent.
  bool leave = false;
};

// The ids must stay below the number of options, because draw_controls_card reads a result equal
// to that number as "nothing picked".
constexpr SegmentOption kPermissionOptions[] = {
    {0, "View only"},
    {1, "Guide"},
    {2, "Full control"},
};

// A label whose top is placed so that its line is centred in a row.
void label_in_row(const Frame& f, float x, float row_top, float row_h, Face face, float size, Premul colour,
                  std::string_view text) {
  place_in_row(x, row_top, row_h, f.ui.font(face, size)->FontSize);
  text_label(f.ui, face, size, colour, text);
}

// Shows the check code and three answers. A click only queues a command in `clicks`;
// draw_hosting_body sends it, so the card itself needs no access to the host.
void draw_approval_card(const Frame& f, const HostAwaitingApproval& asking, float top_space, HostClicks& clicks) {
  const Palette& p = f.ui.pal();
  gap(top_space);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 540.0f);
  center_block(width);
  card_frame(f.ui, "##approval_card", width, 260, 28, [&](float inner) {
    const float left = ImGui::GetCursorPosX();
    centred_text(f, left, inner, Face::kSemibold, 21, p.text, asking.viewer_name + " wants to connect");
    gap(6);
    centred_text(f, left, inner, Face::kRegular, 13, p.text_muted, "Confirm these 4 characters match on their screen:");
    gap(20);

    // One box per character of the check code, the row placed as if it held four.
    ImGui::SetCursorPosX(left + std::max((inner - 246) / 2, 0.0f));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    ImFont* mono = f.ui.font(Face::kMono, 26);
    // Moves on by the decoded length of each character rather than by one byte, so a character of
    // several bytes gets a single box.
    for (size_t i = 0; i < asking.sas_code.size();) {
      const Utf8Unit unit = utf8_decode_at(asking.sas_code, i);
      std::string glyph;
      append_utf8(glyph, unit.scalar);
      // Must be tested before `i` moves on: zero marks the first box, which starts the row, while
      // later ones stay on the same line.
      if (i > 0) ImGui::SameLine(0, 10);
      i += unit.len;
      // The empty item reserves the box in the layout, and its rectangle then gives the painting
      // below its screen position. Four boxes of 54 and three gaps of 10 make the 246 used to
      // centre the row, so these numbers change together.
      ImGui::Dummy(ImVec2(54, 60));
      f.ui.record("##check_box", glyph, WidgetKind::kLabel);
      const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
      dl->AddRectFilled(a, b, to_im(p.input), 10);
      paint_inner_border(dl, a, b, 10, p.warning);
      const ImVec2 size = mono->CalcTextSizeA(mono->FontSize, FLT_MAX, 0, glyph.data(), glyph.data() + glyph.size());
      // Centres the glyph by its measured size and rounds down to whole pixels: a glyph 15 px wide
      // would start 19.5 px into the box and is put at 19 when the box is on a whole pixel.
      dl->AddText(mono, mono->FontSize, ImVec2(std::floor(a.x + (54 - size.x) / 2), std::floor(a.y + (60 - size.y) / 2)),
                  to_im(p.warning_text), glyph.data(), glyph.data() + glyph.size());
    }
    // Without a code there are no boxes, so this keeps the row's height and the buttons stay where
    // they would otherwise be.
    if (asking.sas_code.empty()) ImGui::Dummy(ImVec2(0, 60));
    f.ui.record("##check_code", asking.sas_code, WidgetKind::kLabel);
    gap(24);

    // 444 is the three button widths and two gaps: 178 + 10 + 150 + 10 + 96. A change to one of
    // them must be made here too.
    ImGui::SetCursorPosX(left + std::max((inner - 444) / 2, 0.0f));
    if (styled_button(f.ui, "##allow_view_only", "Allow view only", ButtonKind::kPrimary, 178, 40, 13).clicked) {
      clicks.commands.push_back(CmdApprove{PermissionLevel::kViewOnly});
    }
    ImGui::SameLine(0, 10);
    if (styled_button(f.ui, "##allow_control", "Allow control", ButtonKind::kSuccess, 150, 40, 13).clicked) {
      clicks.commands.push_back(CmdApprove{PermissionLevel::kControl});
    }
    ImGui::SameLine(0, 10);
    if (styled_button(f.ui, "##decline", "Decline", ButtonKind::kSecondary, 96, 40, 13).clicked) {
      clicks.commands.push_back(CmdDecline{"Declined by host"});
    }
  });
}

// The text is drawn first because its wrapped height decides the row height, in which both buttons
// are then centred. Either answer carries the prompt's id, with true for Done and false for Skip.
void draw_ask_user_card(const Frame& f, const PendingPrompt& prompt, float width, HostClicks& clicks) {
  const Palette& p = f.ui.pal();
  framed(FrameStyle{p.accent_tint, p.accent, 12, 18, 14}, width, 0, [&](float inner) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // Done, the gap and Skip: 156 px in all. Skip starts 156 px before the right edge and ends at
    // 92, which leaves 8 px before Done at 84.
    const float buttons_w = 84 + 8 + 64;
    ImGui::BeginGroup();
    // The lower limit of 40 px keeps a usable wrap column when the card is hardly wider than its
    // buttons.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(inner - buttons_w - 16, 40.0f));
    text_label(f.ui, Face::kSemibold, 12, p.accent_text, prompt.actor.display_name() + " needs your hand");
    text_label(f.ui, Face::kSemibold, 14.5f, p.text, prompt.message);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // Right after EndGroup the last item is the whole group, so this is the height of both labels
    // together. It is never less than the 32 px of a button.
    const float row_h = std::max(ImGui::GetItemRectSize().y, 32.0f);
    const float right = top.x + inner;
    place_in_row(right - 84, top.y, row_h, 32);
    if (styled_button(f.ui, "##prompt_done", "Done", ButtonKind::kSuccess, 84, 32, 12.5f).clicked) {
      clicks.commands.push_back(CmdAskUserReply{std::nullopt, prompt.id, true});
    }
    place_in_row(right - buttons_w, top.y, row_h, 32);
    if (styled_button(f.ui, "##prompt_skip", "Skip", ButtonKind::kGhost, 64, 32, 12.5f).clicked) {
      clicks.commands.push_back(CmdAskUserReply{std::nullopt, prompt.id, false});
    }
    ImGui::SetCursorScreenPos(top);
    ImGui::Dummy(ImVec2(inner, row_h));
  });
  f.ui.record("##ask_user_card", prompt.message, WidgetKind::kCard);
}

// Draws what the snapshot says and changes no state itself. A click queues a command, and the
// controls look different only once a later snapshot does.
void draw_controls_card(const Frame& f, const HostState& s, const HostConnected& who, float width,
                        HostClicks& clicks) {
  const Palette& p = f.ui.pal();
  card_frame(f.ui, "##controls_card", width, 150, 22, [&](float inner) {
    // "Connected to {name} · {peer}" with "Disconnect" at the right edge.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    const float row_h = 28;
    const std::string title = "Connected to " + who.viewer_name;
    label_in_row(f, row.x, row.y, row_h, Face::kSemibold, 16, p.text, title);
    // Measured with the same face and size as the title above; if they differ, the peer id
    // overlaps the title or drifts away from it.
    const float peer_x = row.x + text_width(f.ui, Face::kSemibold, 16, title) + 8;
    label_in_row(f, peer_x, row.y, row_h, Face::kMono, 12.5f, p.text_faint, "· " + who.peer_id);
    const float disconnect_w = button_geometry(0, text_width(f.ui, Face::kSemibold, 12, "Disconnect"), 28).width;
    place_in_row(row.x + inner - disconnect_w, row.y, row_h, 28);
    if (styled_button(f.ui, "##disconnect", "Disconnect", ButtonKind::kSecondary, 0, 28, 12).clicked) {
      clicks.commands.push_back(CmdDisconnect{});
    }
    ImGui::SetCursorScreenPos(row);
    // The items above were placed by hand, so the cursor goes back and one item of the full row
    // size is laid down for the next row to start beneath.
    ImGui::Dummy(ImVec2(inner, row_h));
    gap(16);

    // The permission selector, then the two pause buttons; their looks follow the snapshot.
    const int picked = segmented_control(f.ui, "##permission", kPermissionOptions, permission_option(s.permission),
                                         34, 12.5f);
    // The option count, one past the last id, means that no segment was picked in this frame.
    if (picked != static_cast<int>(std::size(kPermissionOptions))) {
      clicks.commands.push_back(CmdSetPermission{permission_from_option(picked)});
    }
    ImGui::SameLine(0, 10);
    if (styled_button(f.ui, "##privacy_pause", s.privacy_paused ? "Resume screen" : "Pause screen",
                      s.privacy_paused ? ButtonKind::kWarning : ButtonKind::kSecondary, 0, 34, 12.5f)
            .clicked) {
      // Sends the wanted state rather than a request to toggle, so a second click made before the
      // snapshot changes asks for the same thing again instead of undoing the first.
      clicks.commands.push_back(CmdSetPrivacyPaused{!s.privacy_paused});
    }
    ImGui::SameLine();
    if (styled_button(f.ui, "##ai_pause", s.ai_paused ? "Resume AI" : "Pause AI",
                      s.ai_paused ? ButtonKind::kDanger : ButtonKind::kSecondary, 0, 34, 12.5f)
            .clicked) {
      clicks.commands.push_back(CmdSetAiPaused{!s.ai_paused});
    }
    gap(10);
    text_label(f.ui, Face::kRegular, 11.5f, p.text_faint, "Press Esc twice anytime to drop back to View only.");
  });
}

// The rows are rebuilt on each call and point into the snapshot's audit list, which stays in place
// while the card is drawn.
void draw_activity_card(const Frame& f, const HostState& s, float width) {
  const Palette& p = f.ui.pal();
  card_frame(f.ui, "##activity_card", width, 180, 20, [&](float inner) {
    text_label(f.ui, Face::kSemibold, 13.5f, p.text_muted, "Activity");
    gap(8);
    const std::vector<ActivityRow> rows = activity_rows(p, s.recent_audit);
    if (rows.empty()) {
      text_label(f.ui, Face::kRegular, 12.5f, p.text_faint, "No actions yet.");
      // Leaves only the card's content callback. It also means there is at least one row below, so
      // the count of gaps, n - 1, cannot be negative.
      return;
    }
    // Rows of a 24-px pill and a 4-px gap, the item spacing between them; what does not fit scrolls.
    const float spacing = ImGui::GetStyle().ItemSpacing.y;
    const float n = static_cast<float>(rows.size());
    // With an item spacing of 4, three rows need 3 * 28 + 2 * 4 = 92 px and are shown whole; six
    // need 188, which is over the limit of 175, so the list scrolls.
    const float rows_h = n * (24 + 4) + (n - 1) * spacing;
    ImGui::BeginChild("##activity", ImVec2(inner, std::min(rows_h, 175.0f)), false);
    for (size_t i = 0; i < rows.size(); ++i) {
      const ActivityRow& r = rows[i];
      // Each pill uses the same id text, so the row index is pushed to keep the ids distinct.
      ImGui::PushID(static_cast<int>(i));
      const ImVec2 row = ImGui::GetCursorScreenPos();
      status_pill(f.ui, "##actor", r.dot, r.actor);
      const float summary_x = row.x + pill_width(text_width(f.ui, Face::kSemibold, 11.5f, r.actor)) + 8;
      label_in_row(f, summary_x, row.y, 24, Face::kRegular, 12.5f, r.summary_colour, r.entry->summary);
      // The summary label left the cursor to the right of the pill's start, so it is put back at
      // the row's left edge, just under the 24-px pill.
      ImGui::SetCursorScreenPos(ImVec2(row.x, row.y + 24));
      ImGui::Dummy(ImVec2(0, 4));
      ImGui::PopID();
    }
    ImGui::EndChild();
  });
}

// Stacks the cards in one centred column of at most 720 px; with 1000 px available it starts 140
// px in. The left edge is worked out once and set again before each card, because a finished card
// returns the cursor to the start of the line.
void draw_connected_view(const Frame& f, const HostState& s, const HostConnected& who, HostClicks& clicks) {
  gap(22);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 720.0f);
  const float left = ImGui::GetCursorPosX() + std::max((ImGui::GetContentRegionAvail().x - width) / 2, 0.0f);
  if (s.pending_prompt) {
    ImGui::SetCursorPosX(left);
    draw_ask_user_card(f, *s.pending_prompt, width, clicks);
    gap(14);
  }
  ImGui::SetCursorPosX(left);
  draw_controls_card(f, s, who, width, clicks);
  gap(14);
  ImGui::SetCursorPosX(left);
  draw_activity_card(f, s, width);
}

}  // namespace

// Must be drawn before draw_hosting_body, which checks whether this bar has already ended the
// session.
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
  // Only remembered here; the session is left on the last line, after the pill and the row have
  // been drawn from the snapshot.
  const bool stop = styled_button(f.ui, "##stop_sharing", "Stop sharing", ButtonKind::kDanger, 114, 30, 12.5f).clicked;
  const HostPill pill = host_pill(f.ui.pal(), snapshot);
  place_in_row(row.next(pill_width(text_width(f.ui, Face::kSemibold, 11.5f, pill.text))), origin.y, row_h, 24);
  status_pill(f.ui, "##host_pill", pill.dot, pill.text);
  ImGui::SetCursorScreenPos(origin);
  ImGui::Dummy(ImVec2(1, row_h));
  if (stop) leave_session(app);
}

// Picks one view from the host status. The approval, connected and ended views only fill `clicks`,
// while the share panel is given the app itself and returns early.
void draw_hosting_body(App& app, const Frame& f, const HostState& snapshot, float area_height) {
  if (!std::holds_alternative<AppHosting>(app.state)) return;  // "Stop sharing" in the top bar
  if (std::holds_alternative<HostStopped>(snapshot.status)) {
    // A stopped host has no view of its own: the session is left at once and no body is drawn in
    // this frame.
    leave_session(app);
    return;
  }
  // An ended helper session shows the same panel as waiting does, with the snapshot's invite.
  if (std::holds_alternative<HostWaiting>(snapshot.status) || std::holds_alternative<HostSessionEnded>(snapshot.status)) {
    draw_share_panel(app, f, snapshot.invite, area_height);
    return;
  }
  const float h = area_height;
  HostClicks clicks;
  if (const auto* asking = std::get_if<HostAwaitingApproval>(&snapshot.status)) {
    // Puts the card at two fifths of the space left beyond 320 px, but at least 32 px down: a
    // height of 720 gives 160, and heights of 400 or less give 32.
    draw_approval_card(f, *asking, std::max((h - 320) * 0.4f, 32.0f), clicks);
  } else if (const auto* who = std::get_if<HostConnected>(&snapshot.status)) {
    draw_connected_view(f, snapshot, *who, clicks);
  } else if (const auto* ended = std::get_if<HostEnded>(&snapshot.status)) {
    clicks.leave = draw_host_ended_card(f, ended->message);
  }
  // std::get throws if the app is not hosting. The check at the top rules that out, and the views
  // drawn since then were not given the app, so they could not change its state.
  HostLink& host = *std::get<AppHosting>(app.state).host;
  // Sending comes before leaving because leave_session drops the host that `host` refers to.
  for (HostCommand& command : clicks.commands) host.send(std::move(command));
  if (clicks.leave) leave_session(app);
}

}  // namespace brv::ui
