// The home screen: the top bar, the headline, the error line and the two cards.
#include <algorithm>

#include <imgui.h>

#include "base/text.h"
#include "ui/screens.h"
#include "ui/session_actions.h"
#include "ui/widget_rules.h"
#include "ui/widgets.h"

namespace brv::ui {

// Lays the row out from its right edge leftwards: theme toggle, status pill, then name button.
// Each width has to be known before the item is drawn, because the item's left edge is found from
// it.
void draw_home_top_bar(App& app, const Frame& f, float width) {
  const Palette& p = f.ui.pal();
  const float row_h = 32;
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  draw_title_block(f, origin.y, row_h, 24, "Brivantale", 14.5f);

  RightToLeft row(origin.x + width);
  place_in_row(row.next(28, 4), origin.y, row_h, 28);
  if (theme_toggle_button(f.ui, "##theme_toggle", app.theme).clicked) {
    // Flips between exactly two themes: dark becomes light, and whatever is not dark becomes dark.
    set_theme(app, app.theme == ThemeId::kDark ? ThemeId::kLight : ThemeId::kDark);
  }
  const char* pill = "P2P · Encrypted";
  place_in_row(row.next(pill_width(text_width(f.ui, Face::kSemibold, 11.5f, pill)), 4), origin.y, row_h, 24);
  status_pill(f.ui, "##p2p_pill", p.success, pill);
  // The minimum width of 0, the height of 28 and the 12-px font must stay the same as in the
  // button call below. Otherwise the slot and the drawn button differ in width and the row's
  // right-hand spacing is off.
  const float name_w = button_geometry(0, text_width(f.ui, Face::kSemibold, 12, app.display_name), 28).width;
  place_in_row(row.next(name_w), origin.y, row_h, 28);
  const Response name = styled_button(f.ui, "##name_button", app.display_name, ButtonKind::kGhost, 0, 28, 12);
  if (name.hovered) ImGui::SetTooltip("This name is shown to the other side when you connect");
  if (name.clicked) app.settings_open = true;
  // Keep the container as tall as the row.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, origin.y));
  ImGui::Dummy(ImVec2(1, row_h));
}

namespace {

// app.status_error must hold a value, as it is dereferenced without a check here; draw_home_body
// makes that check. The text is drawn first, wrapped short of the button, and the button is then
// placed back at the top of the row.
void draw_error_banner(App& app, const Frame& f, float width) {
  const Palette& p = f.ui.pal();
  ImFont* text_font = f.ui.font(Face::kSemibold, 12.5f);
  ImFont* button_font = f.ui.font(Face::kSemibold, 11.5f);
  constexpr float kButtonHeight = 24;
  const float dismiss_w = button_geometry(0, text_width(f.ui, Face::kSemibold, 11.5f, "Dismiss"), kButtonHeight).width;
  framed(FrameStyle{p.danger_tint, p.danger, 10, 14, 10}, width, 0, [&](float inner) {
    const ImVec2 top = ImGui::GetCursorScreenPos();
    // "Dismiss" stands at the row's right end; the text's first line shares the baseline of its label.
    const float label_top = centred_label_top(top.y, kButtonHeight, button_font->FontSize);
    ImGui::SetCursorScreenPos(ImVec2(top.x, baseline_aligned_top(label_top, button_font->Ascent, text_font->Ascent)));
    // The wrap position is measured in window coordinates, not screen coordinates, hence
    // GetCursorPosX although the cursor was just set in screen space. The 12 is the space kept
    // between text and button.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner - dismiss_w - 12);
    ImGui::PushFont(text_font);
    ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_im(p.danger_text)));
    // Drawn unformatted, so a percent sign in the message is shown as it is.
    ImGui::TextUnformatted(app.status_error->c_str());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    f.ui.record("##status_error", *app.status_error, WidgetKind::kLabel);
    // Has to be read before the button is drawn, because it refers to the last item, which is
    // still the text here.
    const float text_bottom = ImGui::GetItemRectMax().y;
    ImGui::SetCursorScreenPos(ImVec2(top.x + inner - dismiss_w, top.y));
    if (styled_button(f.ui, "##dismiss_button", "Dismiss", ButtonKind::kGhost, 0, kButtonHeight, 11.5f).clicked) {
      // The message was drawn and recorded above, so clearing it here leaves no later use of it in
      // this frame's banner.
      app.status_error.reset();
    }
    // The row is as tall as the button or the wrapped text, whichever is taller.
    ImGui::SetCursorScreenPos(top);
    // With the 24-px button, text ending 18 px below the top gives a row of 24, and wrapped text
    // ending 40 px below gives 40.
    ImGui::Dummy(ImVec2(inner, std::max(text_bottom, top.y + kButtonHeight) - top.y));
  });
}

void draw_share_card(App& app, const Frame& f, float width) {
  const Palette& p = f.ui.pal();
  card_frame(f.ui, "##share_card", width, 262, 24, [&](float inner) {
    feature_icon(f.ui, p.accent_text, false);
    gap(14);
    text_label(f.ui, Face::kSemibold, 18, p.text, "Share my screen");
    gap(5);
    text_label(f.ui, Face::kRegular, 13, p.text_muted, "Create a one-time code. You approve every step.");
    gap(66);
    if (styled_button(f.ui, "##start_sharing", "Start sharing", ButtonKind::kPrimary, inner, 42, 13.5f).clicked) {
      // This runs in the middle of drawing the card and may change app.state, so code after it
      // must not assume the app is still on the home screen. draw_home_body checks that before it
      // draws the second card.
      start_sharing(app);
    }
    gap(12);
    text_label(f.ui, Face::kRegular, 11.5f, p.text_faint, "No account · Ends when you close this window");
  });
}

// Enter in the field and a click on Connect both only set a flag, so joining starts at most once
// per frame and only after the card is completely drawn.
void draw_help_card(App& app, const Frame& f, float width) {
  const Palette& p = f.ui.pal();
  bool join = false;
  card_frame(f.ui, "##help_card", width, 262, 24, [&](float inner) {
    feature_icon(f.ui, p.success, true);
    gap(14);
    text_label(f.ui, Face::kSemibold, 18, p.text, "Help someone");
    gap(5);
    text_label(f.ui, Face::kRegular, 13, p.text_muted, "Enter their 6-digit code to view or debug with AI.");
    gap(10);
    const TextInputResponse field =
        styled_text_input(f.ui, "##join_code", app.code_input, "482 917  or  BRIV-...", 38, true);
    // Enter ends the edit; Tab or a click elsewhere also ends it but does not join.
    if (field.deactivated && key_pressed(f.events, kKeyEnter)) join = true;
    gap(10);
    // A blank code changes only the look of the button; a click still goes on to start_joining.
    const ButtonKind kind = is_blank(app.code_input) ? ButtonKind::kSecondary : ButtonKind::kPrimary;
    if (styled_button(f.ui, "##connect", "Connect", kind, inner, 42, 13.5f).clicked) join = true;
    gap(12);
    text_label(f.ui, Face::kRegular, 11.5f, p.text_faint, "MCP & CLI bridge ready for Claude, Codex, Tarquen");
  });
  if (join) start_joining(app);
}

}  // namespace

// Centres a block of at most 760 px. With 1000 px available the block starts 120 px in; in a
// narrower window it fills the whole width.
void draw_home_body(App& app, const Frame& f, float top_space) {
  const Palette& p = f.ui.pal();
  const float avail = ImGui::GetContentRegionAvail().x;
  const float left = ImGui::GetCursorPosX();
  const float width = std::min(avail, 760.0f);
  gap(top_space);
  // Works from the left edge saved at the start, so each label is centred independently of where
  // the last one ended. Text wider than the area starts at the left edge instead of at a negative
  // offset.
  const auto centred_label = [&](Face face, float size, Premul colour, const char* text) {
    ImGui::SetCursorPosX(left + std::max((avail - text_width(f.ui, face, size, text)) / 2, 0.0f));
    text_label(f.ui, face, size, colour, text);
  };
  centred_label(Face::kSemibold, 28, p.text, "Instant remote support");
  gap(6);
  centred_label(Face::kRegular, 14, p.text_muted, "Peer-to-peer screen sharing with built-in AI debugging.");
  gap(28);
  const float x = left + std::max((avail - width) / 2, 0.0f);
  if (app.status_error) {
    ImGui::SetCursorPosX(x);
    draw_error_banner(app, f, width);
    gap(16);
  }
  // Two equal columns with 18 px between them: a width of 760 gives 371 each, and the second
  // starts 389 px after the first.
  const float column = (width - 18) / 2;
  ImGui::SetCursorPosX(x);
  // Saved because drawing the first card moves the cursor below it; the second card goes back to
  // this height to stand beside it.
  const float top = ImGui::GetCursorPosY();
  draw_share_card(app, f, column);
  if (!std::holds_alternative<AppHome>(app.state)) return;  // sharing started this frame
  ImGui::SetCursorPos(ImVec2(x + column + 18, top));
  draw_help_card(app, f, column);
}

}  // namespace brv::ui
