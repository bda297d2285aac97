/*
 * Turns a theme's palette into ImGui's style and reports drawn widgets to the recorder. Styling
 * starts from ImGui's defaults, lays its stock light or dark colours over them, then overrides
 * chosen entries from the palette. Recording reads ImGui's current item and window, so it depends
 * on what was drawn just before.
 */
#include "ui/theme.h"

#include <imgui.h>

namespace brv::ui {

namespace {

ImVec4 vec(Premul c) {
  // ImGui blends with straight alpha, so premultiplied channels would darken translucent colours
  // twice.
  const Straight s = to_straight(c);
  return ImVec4(s.r / 255.0f, s.g / 255.0f, s.b / 255.0f, s.a / 255.0f);
}

}  // namespace

void apply_theme(ImGuiStyle& style, ThemeId theme) {
  const Palette& p = palette_for(theme);
  // This also drops any scaling applied to the sizes, so scale after this call.
  style = ImGuiStyle();
  if (theme == ThemeId::kLight) {
    ImGui::StyleColorsLight(&style);
  } else {
    ImGui::StyleColorsDark(&style);
  }
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = vec(p.text);
  c[ImGuiCol_TextDisabled] = vec(p.text_faint);  // the hint of text fields
  c[ImGuiCol_WindowBg] = vec(p.raised);
  c[ImGuiCol_PopupBg] = vec(p.raised);
  c[ImGuiCol_TitleBg] = vec(p.raised);
  c[ImGuiCol_TitleBgActive] = vec(p.raised);
  c[ImGuiCol_TitleBgCollapsed] = vec(p.raised);
  c[ImGuiCol_Border] = vec(p.border_strong);
  c[ImGuiCol_FrameBg] = vec(p.input);
  c[ImGuiCol_FrameBgHovered] = vec(p.raised);
  c[ImGuiCol_FrameBgActive] = vec(p.raised);
  c[ImGuiCol_Button] = vec(p.input);
  c[ImGuiCol_ButtonHovered] = vec(p.raised);
  c[ImGuiCol_ButtonActive] = vec(p.raised);
  // The same selection colour serves both themes.
  c[ImGuiCol_TextSelectedBg] = vec(kSelection);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  style.FrameRounding = 8;
  style.WindowRounding = 12;
  style.ChildRounding = 0;
  style.PopupRounding = 8;
  style.FrameBorderSize = 1;
  style.WindowBorderSize = 1;
  style.ItemSpacing = ImVec2(8, 8);
  style.FramePadding = ImVec2(12, 6);
}

void Ui::record(const char* id, std::string_view text, WidgetKind kind) const {
  if (recorder == nullptr) return;
  // Call this before submitting another item, or that item's rectangle is recorded instead.
  const ImVec2 a = ImGui::GetItemRectMin();
  const ImVec2 b = ImGui::GetItemRectMax();
  // The clip rectangle shows how much of the item is visible when scrolled partly out.
  const ImVec2 c0 = ImGui::GetWindowDrawList()->GetClipRectMin();
  const ImVec2 c1 = ImGui::GetWindowDrawList()->GetClipRectMax();
  recorder->add(WidgetRecord{id, std::string(text), WidgetRect{a.x, a.y, b.x, b.y}, kind, WidgetRect{c0.x, c0.y, c1.x, c1.y}});
}

}  // namespace brv::ui
