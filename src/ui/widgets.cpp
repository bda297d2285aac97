/*
 * Paints buttons, pills, cards and fields on the window's draw list, while the toolkit supplies
 * layout, hit testing and text editing. The usual path is to measure the text, submit an invisible
 * item of that size, read its hover and press state, record it for tests, and then paint over its
 * rectangle. The order matters, because the toolkit's item queries refer to the last submitted
 * item. Containers work the other way round: they run the caller's contents first and paint the
 * background beneath once the height is known. No widget state is kept here between frames.
 */
#include "ui/widgets.h"

#include <algorithm>
#include <cmath>

#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "ui/paint.h"
#include "ui/widget_rules.h"

namespace brv::ui {

namespace {

constexpr int kEscapeKey = 256;  // GLFW_KEY_ESCAPE, the index the key map uses

struct KindColours {
  Premul top, bottom, border, highlight, text;
};

// Ghost leaves both switches by break and shares the return at the end, since its colours come
// from the palette in either theme. The other kinds return from their own case, so a new kind
// needs one in each switch or it will look like a ghost.
KindColours kind_colours(const Palette& p, ButtonKind kind, bool hovered) {
  const bool h = hovered;
  if (p.is_dark) {
    switch (kind) {
      case ButtonKind::kPrimary:
        return {opaque(h ? 0xFFFFFF : 0xF5F6F8), opaque(h ? 0xECEEF2 : 0xE2E5EB), {64, 64, 64, 64},
                {200, 200, 200, 200}, opaque(0x0B0C0E)};
      case ButtonKind::kSecondary:
        return {opaque(h ? 0x22242B : 0x1A1C22), opaque(h ? 0x1B1D24 : 0x15171C),
                h ? Premul{40, 40, 40, 40} : Premul{24, 24, 24, 24}, {30, 30, 30, 30}, p.text};
      case ButtonKind::kSuccess:
        return {opaque(h ? 0x143328 : 0x102820), opaque(h ? 0x102A21 : 0x0D211B), {15, 60, 43, 72},
                {16, 34, 27, 38}, p.success_text};
      case ButtonKind::kDanger:
        return {opaque(h ? 0x34171C : 0x271317), opaque(h ? 0x2A1216 : 0x1F0F12),
                h ? Premul{95, 43, 43, 98} : Premul{64, 29, 29, 66}, {34, 22, 22, 34}, p.danger_text};
      case ButtonKind::kWarning:
        return {opaque(h ? 0x332511 : 0x281D0E), opaque(h ? 0x291E0E : 0x20170B), {69, 45, 3, 72},
                {34, 28, 10, 34}, p.warning_text};
      case ButtonKind::kGhost:
        break;
    }
  } else {
    switch (kind) {
      case ButtonKind::kPrimary:
        return {opaque(h ? 0x282C35 : 0x1B1E26), opaque(h ? 0x171920 : 0x0E1015), opaque(0x090B0F),
                {44, 44, 44, 44}, opaque(0xFFFFFF)};
      case ButtonKind::kSecondary:
        return {opaque(0xFFFFFF), opaque(h ? 0xEEF0F4 : 0xF5F6F8), h ? Premul{3, 4, 8, 48} : Premul{2, 3, 5, 32},
                opaque(0xFFFFFF), p.text};
      case ButtonKind::kSuccess:
        // In the light theme success and warning look the same hovered or not; the hand cursor is
        // what changes.
        return {opaque(0xECFDF5), opaque(0xD1FAE5), {5, 62, 43, 85}, opaque(0xFFFFFF), p.success_text};
      case ButtonKind::kDanger:
        return {opaque(0xFEF2F2), opaque(h ? 0xFECACA : 0xFEE2E2), {60, 10, 10, 69}, opaque(0xFFFFFF),
                p.danger_text};
      case ButtonKind::kWarning:
        return {opaque(0xFFFBEB), opaque(0xFEF3C7), {61, 34, 2, 72}, opaque(0xFFFFFF), p.warning_text};
      case ButtonKind::kGhost:
        break;
    }
  }
  // Ghost: flat `input` with a `border` when hovered, text only otherwise.
  return {p.input, p.input, p.border, {0, 0, 0, 0}, h ? p.text : p.text_muted};
}

Premul shadow_colour(const Palette& p) { return p.is_dark ? Premul{0, 0, 0, 88} : Premul{1, 2, 4, 22}; }

// The end pointer is passed along because a string_view need not end in a zero. The left edge is
// rounded down to a whole pixel: a 45 wide text in a box from 0 to 100 starts at 27, not 27.5.
void draw_text_centered(ImDrawList* dl, ImFont* font, ImVec2 min, ImVec2 max, Premul colour, std::string_view text) {
  const ImVec2 size = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
  const ImVec2 pos(std::floor(min.x + (max.x - min.x - size.x) / 2), centred_label_top(min.y, max.y - min.y, size.y));
  dl->AddText(font, font->FontSize, pos, to_im(colour), text.data(), text.data() + text.size());
}

void hand_on_hover(bool hovered) {
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
}

}  // namespace

float text_width(const Ui& ui, Face face, float size, std::string_view text) {
  ImFont* font = ui.font(face, size);
  return font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size()).x;
}

Response styled_button(const Ui& ui, const char* id, std::string_view text, ButtonKind kind, float min_width,
                       float height, float font_size) {
  const Palette& p = ui.pal();
  const ButtonGeometry g = button_geometry(min_width, text_width(ui, Face::kSemibold, font_size, text), height);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(g.width, height));
  Response r{clicked, ImGui::IsItemHovered(), ImGui::IsItemActive()};
  ui.record(id, text, WidgetKind::kButton);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 min = ImGui::GetItemRectMin();
  ImVec2 max = ImGui::GetItemRectMax();
  const bool pressed = r.held;
  // Only the painted copy of the rectangle sinks by half a pixel; the clickable area and the
  // layout stay where they are.
  if (pressed) {
    min.y += 0.5f;
    max.y += 0.5f;
  }
  const KindColours c = kind_colours(p, kind, r.hovered);
  const bool idle_ghost = kind == ButtonKind::kGhost && !r.hovered;
  if (!idle_ghost) {
    // Painted first and one pixel lower, so that the fill covers all but its bottom edge. A
    // pressed button drops it and so looks pushed in.
    if (!pressed) dl->AddRectFilled(ImVec2(min.x, min.y + 1), ImVec2(max.x, max.y + 1), to_im(shadow_colour(p)), g.radius);
    if (kind == ButtonKind::kGhost) {
      dl->AddRectFilled(min, max, to_im(c.top), g.radius);
    } else {
      paint_gradient_rect(dl, min, max, g.radius, c.top, c.bottom);
    }
    paint_inner_border(dl, min, max, g.radius, c.border);
    if (!pressed && kind != ButtonKind::kGhost) paint_top_highlight(dl, min, max, 8, c.highlight);
  }
  draw_text_centered(dl, ui.font(Face::kSemibold, font_size), min, max, c.text, text);
  hand_on_hover(r.hovered);
  return r;
}

// The height follows from the contents: they are laid out and measured first, then the frame is
// painted behind them. With margin 3 and a minimum inner height of 26, contents up to 26 high give
// a frame 32 high, and taller ones make it grow.
void framed(const FrameStyle& style, float width, float min_inner_height,
            const std::function<void(float inner_width)>& contents) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float inner_width = std::max(width - 2 * style.margin_x, 0.0f);
  // A splitter of its own, so frames can nest (a box inside a card): the background goes into channel
  // 0 once the contents, drawn into channel 1, have been measured.
  ImDrawListSplitter splitter;
  splitter.Split(dl, 2);
  splitter.SetCurrentChannel(dl, 1);
  ImGui::SetCursorScreenPos(ImVec2(start.x + style.margin_x, start.y + style.margin_y));
  // The group makes later lines of the contents start at the left margin and lets the toolkit
  // report all of them as one rectangle.
  ImGui::BeginGroup();
  // styled_text_input takes its width from here through CalcItemWidth.
  ImGui::PushItemWidth(inner_width);
  contents(inner_width);
  ImGui::PopItemWidth();
  ImGui::EndGroup();
  float content_bottom = ImGui::GetItemRectMax().y;
  content_bottom = std::max(content_bottom, start.y + style.margin_y + min_inner_height);
  const ImVec2 min = start;
  const ImVec2 max(start.x + width, content_bottom + style.margin_y);
  // Merging puts channel 0 before channel 1, so what is painted now ends up under the contents.
  splitter.SetCurrentChannel(dl, 0);
  dl->AddRectFilled(min, max, to_im(style.fill), style.radius);
  paint_inner_border(dl, min, max, style.radius, style.border);
  splitter.Merge(dl);
  // Reserve the whole frame in the layout.
  ImGui::SetCursorScreenPos(min);
  // This also makes the whole frame the last item, which card_frame depends on when it asks for
  // the rectangle after framed returns.
  ImGui::Dummy(ImVec2(max.x - min.x, max.y - min.y));
}

void card_frame(const Ui& ui, const char* id, float width, float min_height, float margin,
                const std::function<void(float inner_width)>& contents) {
  const Palette& p = ui.pal();
  ImGui::PushID(id);
  framed(FrameStyle{p.card, p.border, 12, margin, margin}, width, min_height, [&](float inner) {
    // Text never reaches past the card's edge: in a narrow window its lines wrap at the inner width.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + inner);
    contents(inner);
    ImGui::PopTextWrapPos();
  });
  ImGui::PopID();
  ui.record(id, "", WidgetKind::kCard);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  if (p.is_dark) {
    paint_top_highlight(dl, min, max, 12, p.highlight);
  } else {
    dl->AddLine(ImVec2(min.x + 10, max.y + 0.8f), ImVec2(max.x - 10, max.y + 0.8f), to_im(Premul{1, 2, 3, 20}), 1.0f);
  }
}

// The width allows 20 before the text for the dot and 10 after it: a text 60 wide gives a pill 90
// wide. Clicks are ignored, so the response can only tell of hovering.
Response status_pill(const Ui& ui, const char* id, Premul dot, std::string_view text) {
  const Palette& p = ui.pal();
  const float w = pill_width(text_width(ui, Face::kSemibold, 11.5f, text));
  ImGui::PushID(id);
  ImGui::InvisibleButton("##pill", ImVec2(w, 24), ImGuiButtonFlags_None);
  ImGui::PopID();
  Response r{false, ImGui::IsItemHovered(), false};
  ui.record(id, text, WidgetKind::kPill);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  dl->AddRectFilled(min, max, to_im(p.pill_fill), 12);
  paint_inner_border(dl, min, max, 12, p.border);
  const ImVec2 c(min.x + 11.5f, (min.y + max.y) / 2);
  dl->AddCircleFilled(c, 4.6f, with_alpha(to_straight(dot), 56), 16);
  dl->AddCircleFilled(c, 2.8f, to_im(dot), 12);
  ImFont* font = ui.font(Face::kSemibold, 11.5f);
  dl->AddText(font, font->FontSize, ImVec2(min.x + 20, std::floor(c.y - font->FontSize / 2)), to_im(p.pill_text),
              text.data(), text.data() + text.size());
  return r;
}

void feature_icon(const Ui& ui, Premul accent, bool pointer) {
  const Palette& p = ui.pal();
  ImGui::Dummy(ImVec2(36, 36));
  ui.record("##feature_icon", pointer ? "help" : "share", WidgetKind::kIcon);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  if (p.is_dark) {
    paint_gradient_rect(dl, min, max, 9, opaque(0x1C1E26), opaque(0x14161C));
  } else {
    paint_gradient_rect(dl, min, max, 9, opaque(0xFFFFFF), opaque(0xF3F5F8));
  }
  paint_inner_border(dl, min, max, 9, p.border_strong);
  paint_top_highlight(dl, min, max, 6, p.highlight);
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  const uint32_t text = to_im(p.text);
  const uint32_t acc = to_im(accent);
  // A screen on a stand with an upward arrow; the other branch draws a mouse pointer with a dot
  // beside it. All offsets are from the centre c.
  if (!pointer) {
    dl->AddRect(ImVec2(c.x - 8.5f, c.y - 7.75f), ImVec2(c.x + 8.5f, c.y + 3.75f), text, 2, 0, 1.5f);
    dl->AddLine(ImVec2(c.x - 4, c.y + 7), ImVec2(c.x + 4, c.y + 7), text, 1.5f);
    dl->AddLine(ImVec2(c.x, c.y + 4), ImVec2(c.x, c.y + 7), text, 1.5f);
    const ImVec2 arrow[] = {{c.x - 2.8f, c.y - 1.2f}, {c.x, c.y - 4}, {c.x + 2.8f, c.y - 1.2f}};
    dl->AddPolyline(arrow, 3, acc, ImDrawFlags_None, 1.5f);
  } else {
    const ImVec2 outline[] = {{c.x - 5.5f, c.y - 6.5f}, {c.x - 5.5f, c.y + 6}, {c.x - 1.2f, c.y + 2.2f}, {c.x + 4.2f, c.y + 2.6f}};
    dl->AddPolyline(outline, 4, text, ImDrawFlags_Closed, 1.5f);
    dl->AddCircleFilled(ImVec2(c.x + 5.5f, c.y - 5), 2.4f, acc, 12);
  }
}

// The frame is painted here and the toolkit's own is made transparent, with its padding set to
// zero so that the text starts exactly 12 inside the frame.
TextInputResponse styled_text_input(const Ui& ui, const char* id, std::string& text, const char* hint, float height,
                                    bool monospace) {
  const Palette& p = ui.pal();
  // The width the surrounding layout gives (a card's inner width, a form's width).
  const float avail = ImGui::CalcItemWidth();
  // With 300 available the edit gets 276 and the frame, 24 wider, fills the 300. Below 64 the edit
  // stays at 40, so the frame is 64 wide and passes the available width.
  const float inner = text_field_inner_width(avail);
  const float margin_y = text_field_vertical_margin(height);
  ImFont* font = monospace ? ui.font(Face::kMono, 13) : ui.font(Face::kRegular, 13.5f);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 max(min.x + inner + 24, min.y + height);
  dl->AddRectFilled(min, max, to_im(p.input), 8);
  paint_inner_border(dl, min, max, 8, p.border);

  // The toolkit reverts a field's text when Esc is pressed in it; leaving the field first keeps the
  // text exactly as typed.
  const ImGuiID gid = ImGui::GetID(id);
  if (ImGui::GetActiveID() == gid && ImGui::IsKeyPressed(kEscapeKey, false)) ImGui::ClearActiveID();

  ImGui::SetCursorScreenPos(ImVec2(min.x + 12, std::floor(min.y + (height - font->FontSize) / 2)));
  ImGui::PushFont(font);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameBorderSize, 0.0f);
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ImVec4(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, ImVec4(0, 0, 0, 0));
  ImGui::SetNextItemWidth(inner);
  TextInputResponse r;
  r.changed = ImGui::InputTextWithHint(id, hint, &text);
  // These two ask about the edit itself, so they have to come before the Dummy below replaces it
  // as the last item.
  r.active = ImGui::IsItemActive();
  r.deactivated = ImGui::IsItemDeactivated();
  ImGui::PopStyleColor(3);
  ImGui::PopStyleVar(2);
  ImGui::PopFont();
  (void)margin_y;  // the field is centred vertically; the margins follow from the height
  ui.record(id, text, WidgetKind::kTextInput);
  if (r.active) dl->AddRect(min, max, to_im(p.accent), 8, 0, 1.5f);
  ImGui::SetCursorScreenPos(min);
  ImGui::Dummy(ImVec2(max.x - min.x, height));
  return r;
}

// Each gap is 2 and the frame adds 3 on either side: labels 40 and 60 wide give 60 + 80 + 2 + 6 =
// 148. With no options the count is unsigned, so subtracting 1 would wrap; the check keeps it at 0
// and the width at 6.
float segmented_control_width(const Ui& ui, std::span<const SegmentOption> options, float font_size) {
  float row_width = 0;
  for (const SegmentOption& o : options) row_width += segmented_option_width(text_width(ui, Face::kSemibold, font_size, o.label));
  row_width += 2.0f * static_cast<float>(options.empty() ? 0 : options.size() - 1);
  return row_width + 6;
}

// Nothing is stored here: the caller passes the current value and gets back the new one, or the
// option count when there is no change. Option values must therefore be neither negative nor equal
// to the count, or a click on them would look like no change.
int segmented_control(const Ui& ui, const char* id, std::span<const SegmentOption> options, int current, float height,
                      float font_size) {
  const Palette& p = ui.pal();
  int clicked = -1;
  ImGui::PushID(id);
  framed(FrameStyle{p.input, p.border, 9, 3, 3}, segmented_control_width(ui, options, font_size), height - 6, [&](float) {
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 0));
    ImFont* font = ui.font(Face::kSemibold, font_size);
    for (size_t i = 0; i < options.size(); ++i) {
      const SegmentOption& o = options[i];
      if (i > 0) ImGui::SameLine();
      // Each option uses the same "##option" label, so the index is what keeps their ids apart.
      ImGui::PushID(static_cast<int>(i));
      const float w = segmented_option_width(text_width(ui, Face::kSemibold, font_size, o.label));
      if (ImGui::InvisibleButton("##option", ImVec2(w, height - 6))) clicked = o.value;
      ImGui::PopID();
      const bool hovered = ImGui::IsItemHovered();
      const bool selected = o.value == current;
      // All options share the control's id in the record; a test tells them apart by label.
      ui.record(id, o.label, WidgetKind::kSegment);
      ImDrawList* dl = ImGui::GetWindowDrawList();
      const ImVec2 min = ImGui::GetItemRectMin();
      const ImVec2 max = ImGui::GetItemRectMax();
      if (selected) {
        if (p.is_dark) {
          paint_gradient_rect(dl, min, max, 6, opaque(0x23252E), opaque(0x1B1D25));
        } else {
          paint_gradient_rect(dl, min, max, 6, opaque(0xFFFFFF), opaque(0xFAFBFC));
        }
        paint_inner_border(dl, min, max, 6, p.border_strong);
        paint_top_highlight(dl, min, max, 6, p.highlight);
      } else if (hovered) {
        dl->AddRectFilled(min, max, to_im(p.is_dark ? Premul{10, 10, 10, 10} : Premul{1, 1, 2, 10}), 6);
      }
      draw_text_centered(dl, font, min, max, selected || hovered ? p.text : p.text_faint, o.label);
      hand_on_hover(hovered);
    }
    ImGui::PopStyleVar();
  });
  ImGui::PopID();
  return segmented_result(clicked, current, static_cast<int>(options.size()));
}

// Takes its colours from the palette of the given theme rather than from ui. The icon stands for
// the theme a click leads to, a sun while dark and a moon while light, but the switching is left
// to the caller.
Response theme_toggle_button(const Ui& ui, const char* id, ThemeId theme) {
  const Palette& own = palette_for(theme);
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(28, 28));
  Response r{clicked, ImGui::IsItemHovered(), ImGui::IsItemActive()};
  ui.record(id, theme == ThemeId::kDark ? "sun" : "moon", WidgetKind::kToggle);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetItemRectMin();
  const ImVec2 max = ImGui::GetItemRectMax();
  const ImVec2 c((min.x + max.x) / 2, (min.y + max.y) / 2);
  if (r.hovered) {
    dl->AddRectFilled(min, max, to_im(own.input), 7);
    paint_inner_border(dl, min, max, 7, own.border);
  }
  const uint32_t icon = to_im(r.hovered ? own.text : own.text_muted);
  if (theme == ThemeId::kDark) {
    dl->AddCircle(c, 3.6f, icon, 16, 1.4f);
    for (int k = 0; k < 8; ++k) {
      const float a = static_cast<float>(k) * 3.14159265f / 4;
      const ImVec2 d(std::cos(a), std::sin(a));
      dl->AddLine(ImVec2(c.x + d.x * 5.6f, c.y + d.y * 5.6f), ImVec2(c.x + d.x * 7.2f, c.y + d.y * 7.2f), icon, 1.4f);
    }
    if (r.hovered) ImGui::SetTooltip("Switch to light theme");
  } else {
    dl->AddCircleFilled(c, 5.4f, icon, 20);
    // Cuts the crescent by covering part of the disc, which works only if the colour equals what
    // lies behind; that is why it changes on hover, when the button has a fill.
    dl->AddCircleFilled(ImVec2(c.x + 2.6f, c.y - 2), 4.6f, to_im(opaque(r.hovered ? 0xF1F3F6 : 0xFFFFFF)), 20);
    if (r.hovered) ImGui::SetTooltip("Switch to dark theme");
  }
  hand_on_hover(r.hovered);
  return r;
}

// A real toolkit text item, so it wraps at the position card_frame pushes. It is recorded without
// an id, so tests find it by its text.
void text_label(const Ui& ui, Face face, float size, Premul colour, std::string_view text) {
  ImGui::PushFont(ui.font(face, size));
  ImGui::PushStyleColor(ImGuiCol_Text, ImGui::ColorConvertU32ToFloat4(to_im(colour)));
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopStyleColor();
  ImGui::PopFont();
  ui.record("", text, WidgetKind::kLabel);
}

Response link_label(const Ui& ui, const char* id, Face face, float size, Premul colour, std::string_view text) {
  ImFont* font = ui.font(face, size);
  const ImVec2 sz = font->CalcTextSizeA(font->FontSize, FLT_MAX, 0, text.data(), text.data() + text.size());
  // The toolkit does not accept an item of zero width, which an empty text would give.
  const bool clicked = ImGui::InvisibleButton(id, ImVec2(std::max(sz.x, 1.0f), sz.y));
  Response r{clicked, ImGui::IsItemHovered(), ImGui::IsItemActive()};
  ui.record(id, text, WidgetKind::kLink);
  ImGui::GetWindowDrawList()->AddText(font, font->FontSize, ImGui::GetItemRectMin(), to_im(colour), text.data(),
                                      text.data() + text.size());
  hand_on_hover(r.hovered);
  return r;
}

void gap(float n) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + n); }

// A block 300 wide in 400 moves right by 50; one wider than the space stays at the left instead of
// going negative.
void center_block(float width) {
  const float avail = ImGui::GetContentRegionAvail().x;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max((avail - width) / 2, 0.0f));
}

}  // namespace brv::ui
