// The cards that end a session: the host's closing card and the viewer's "Session ended" card, each
// with "Back to home". Neither leaves on its own; the caller leaves when the button was clicked.
#include <algorithm>

#include <imgui.h>

#include "ui/screens.h"
#include "ui/widgets.h"

namespace brv::ui {

void centred_text(const Frame& f, float left, float width, Face face, float size, Premul colour,
                  std::string_view text) {
  const float w = text_width(f.ui, face, size, text);
  if (w <= width) {
    ImGui::SetCursorPosX(left + (width - w) / 2);
    text_label(f.ui, face, size, colour, text);
    return;
  }
  // Too long for one line (a long name or message): wrapped at the column's edges.
  ImGui::SetCursorPosX(left);
  ImGui::PushTextWrapPos(left + width);
  text_label(f.ui, face, size, colour, text);
  ImGui::PopTextWrapPos();
}

namespace {

// A centred button in the column starting at `left`.
bool centred_button(const Frame& f, float left, float width, const char* id, const char* text, float min_width,
                    float height, float font_size) {
  ImGui::SetCursorPosX(left + std::max((width - min_width) / 2, 0.0f));
  return styled_button(f.ui, id, text, ButtonKind::kSecondary, min_width, height, font_size).clicked;
}

}  // namespace

bool draw_host_ended_card(const Frame& f, std::string_view text) {
  const Palette& p = f.ui.pal();
  gap(80);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 480.0f);
  center_block(width);
  bool back = false;
  card_frame(f.ui, "##host_ended_card", width, 140, 24, [&](float inner) {
    const float left = ImGui::GetCursorPosX();
    centred_text(f, left, inner, Face::kSemibold, 13.5f, p.danger_text, text);
    gap(16);
    back = centred_button(f, left, inner, "##back_home", "Back to home", 140, 34, 12.5f);
  });
  return back;
}

bool draw_viewer_ended_card(const Frame& f, std::string_view text) {
  const Palette& p = f.ui.pal();
  gap(90);
  const float width = std::min(ImGui::GetContentRegionAvail().x, 440.0f);
  center_block(width);
  bool back = false;
  card_frame(f.ui, "##viewer_ended_card", width, 150, 26, [&](float inner) {
    const float left = ImGui::GetCursorPosX();
    centred_text(f, left, inner, Face::kSemibold, 18, p.text, "Session ended");
    gap(8);
    centred_text(f, left, inner, Face::kRegular, 13, p.text_muted, text);
    gap(18);
    back = centred_button(f, left, inner, "##back_home", "Back to home", 150, 36, 13);
  });
  return back;
}

}  // namespace brv::ui
