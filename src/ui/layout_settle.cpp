/*
 * Tells the frame loop whether to draw again, by copying the layout of each active ImGui window
 * after a frame and comparing that copy with the one kept from the previous call.
 */
#include "ui/layout_settle.h"

#include <algorithm>

#include <imgui_internal.h>

namespace brv::ui {
namespace {

bool same(ImVec2 a, ImVec2 b) { return a.x == b.x && a.y == b.y; }

// Floats are compared exactly, so even a sub-pixel shift counts as movement. A field added to
// WindowLayout must be added here too, or its changes go unnoticed.
bool same(const LayoutSettle::WindowLayout& a, const LayoutSettle::WindowLayout& b) {
  return a.id == b.id && same(a.pos, b.pos) && same(a.size, b.size) && same(a.content, b.content) &&
         same(a.measured, b.measured) && same(a.scroll, b.scroll) && same(a.scroll_target, b.scroll_target) &&
         a.scrollbar_x == b.scrollbar_x && a.scrollbar_y == b.scrollbar_y && a.hidden == b.hidden &&
         a.hidden_frames == b.hidden_frames && a.auto_fit_frames == b.auto_fit_frames;
}

std::vector<LayoutSettle::WindowLayout> current_layout() {
  std::vector<LayoutSettle::WindowLayout> layout;
  for (const ImGuiWindow* w : ImGui::GetCurrentContext()->Windows) {
    if (!w->Active) continue;  // not drawn this frame
    layout.push_back({
        .id = w->ID,
        .pos = w->Pos,
        .size = w->Size,
        .content = w->ContentSize,
        // What this frame measured: the next frame's content size, hence its scroll bar and scroll range.
        .measured = ImVec2(w->DC.CursorMaxPos.x - w->DC.CursorStartPos.x,
                           w->DC.CursorMaxPos.y - w->DC.CursorStartPos.y),
        .scroll = w->Scroll,
        .scroll_target = w->ScrollTarget,
        .scrollbar_x = w->ScrollbarX,
        .scrollbar_y = w->ScrollbarY,
        .hidden = w->Hidden,
        .hidden_frames = w->HiddenFramesCannotSkipItems + w->HiddenFramesCanSkipItems + w->HiddenFramesForRenderOnly,
        .auto_fit_frames = w->AutoFitFramesX + w->AutoFitFramesY,
    });
  }
  return layout;
}

}  // namespace

bool LayoutSettle::moved() {
  std::vector<WindowLayout> now = current_layout();
  const auto same_window = [](const WindowLayout& a, const WindowLayout& b) { return same(a, b); };
  // Windows are matched by position in the list, so a reordering counts as a change. So does a
  // different number of windows, as on a first call with last_ still empty.
  const bool changed = !std::equal(now.begin(), now.end(), last_.begin(), last_.end(), same_window);
  last_ = std::move(now);
  in_a_row_ = changed ? in_a_row_ + 1 : 0;
  // With the limit at 8, changed frames 1 to 8 return true and the ninth returns false; only an
  // unchanged frame resets the count.
  return changed && in_a_row_ <= kMaxFramesInARow;
}

}  // namespace brv::ui
