// Painting helpers: shapes added to a draw list inside a given rectangle. Main thread.
#pragma once

#include <imgui.h>

#include "ui/palette.h"

namespace brv::ui {

// A 1-px line from (left + inset, top + 1) to (right - inset, top + 1), when there is room for it.
void paint_top_highlight(ImDrawList* dl, ImVec2 min, ImVec2 max, float inset, Premul colour);
// A four-vertex mesh from the top colour to the bottom colour; nothing when 0.5 px or less either way.
// Colours are straight alpha (fades to transparent keep their RGB).
void paint_vertical_gradient(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t top, uint32_t bottom);
// A rounded rectangle in the average of two opaque colours, the gradient over its body.
void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, Premul top, Premul bottom);
// The panel fill and the glow across its top.
void paint_panel_background(ImDrawList* dl, ImVec2 min, ImVec2 max, const Palette& p);
// The glow alone, for an area already in the panel colour (the window is cleared to it each frame).
void paint_panel_glow(ImDrawList* dl, ImVec2 min, ImVec2 max, const Palette& p);
// The product mark: a square of side `size` centred on `centre`.
void draw_logo_mark(ImDrawList* dl, const Palette& p, ImVec2 centre, float size);
// A 1-px border inside the edge of a rounded rectangle.
void paint_inner_border(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, Premul colour, float width = 1.0f);

}  // namespace brv::ui
