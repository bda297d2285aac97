/*
 * Adds filled, outlined and gradient shapes to an ImGui draw list, where later shapes cover
 * earlier ones. Gradients are written by hand as vertices and indices in paint_vertical_gradient,
 * and the other shapes use the toolkit's own calls. Premultiplied colours go through to_im first,
 * because the toolkit blends straight alpha.
 */
#include "ui/paint.h"

#include <algorithm>

#include <imgui_internal.h>

#include "ui/widget_rules.h"

namespace brv::ui {

void paint_top_highlight(ImDrawList* dl, ImVec2 min, ImVec2 max, float inset, Premul colour) {
  if (!top_highlight_visible(min.x, max.x, inset)) return;
  dl->AddLine(ImVec2(min.x + inset, min.y + 1), ImVec2(max.x - inset, min.y + 1), to_im(colour), 1.0f);
}

void paint_vertical_gradient(ImDrawList* dl, ImVec2 min, ImVec2 max, uint32_t top, uint32_t bottom) {
  if (!gradient_visible(max.x - min.x, max.y - min.y)) return;
  // Vertices 0..3: top-left, top-right, bottom-right, bottom-left; triangles (0,1,2) and (0,2,3).
  const ImVec2 uv = dl->_Data->TexUvWhitePixel;
  dl->PrimReserve(6, 4);
  // Read after PrimReserve, which may start a new vertex offset and reset the index, and before
  // PrimWriteVtx, which advances it.
  const ImDrawIdx base = static_cast<ImDrawIdx>(dl->_VtxCurrentIdx);
  dl->PrimWriteIdx(base);
  dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 1));
  dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  dl->PrimWriteIdx(base);
  dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 2));
  dl->PrimWriteIdx(static_cast<ImDrawIdx>(base + 3));
  dl->PrimWriteVtx(min, uv, top);
  dl->PrimWriteVtx(ImVec2(max.x, min.y), uv, top);
  dl->PrimWriteVtx(max, uv, bottom);
  dl->PrimWriteVtx(ImVec2(min.x, max.y), uv, bottom);
}

void paint_gradient_rect(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, Premul top, Premul bottom) {
  // The channels are added as int, so they cannot overflow, and halves round up: 38 and 23 give
  // 31.
  const Premul avg{static_cast<uint8_t>((top.r + bottom.r + 1) / 2), static_cast<uint8_t>((top.g + bottom.g + 1) / 2),
                   static_cast<uint8_t>((top.b + bottom.b + 1) / 2), static_cast<uint8_t>((top.a + bottom.a + 1) / 2)};
  dl->AddRectFilled(min, max, to_im(avg), radius);
  // The mesh has square corners, so it is drawn in from the sides and 1 px in from top and bottom;
  // the average colour shows in the rounded rim left around it.
  const float inset = gradient_inset(radius, max.x - min.x);
  paint_vertical_gradient(dl, ImVec2(min.x + inset, min.y + 1), ImVec2(max.x - inset, max.y - 1), to_im(top),
                          to_im(bottom));
}

void paint_panel_background(ImDrawList* dl, ImVec2 min, ImVec2 max, const Palette& p) {
  dl->AddRectFilled(min, max, to_im(p.panel));
  paint_panel_glow(dl, min, max, p);
}

void paint_panel_glow(ImDrawList* dl, ImVec2 min, ImVec2 max, const Palette& p) {
  // The dark glow {9, 9, 12, 16} becomes straight (143, 143, 191) at alpha 16.
  const Straight glow = to_straight(p.is_dark ? Premul{9, 9, 12, 16} : Premul{204, 204, 204, 204});
  const float h = panel_glow_height(max.y - min.y);
  // Fade to the glow's own colour at alpha 0: fading towards transparent black would darken it.
  paint_vertical_gradient(dl, min, ImVec2(max.x, min.y + h), to_im(glow), with_alpha(glow, 0));
}

void paint_inner_border(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, Premul colour, float width) {
  // Moving the corners in by half the width keeps the outer half of the stroke inside the
  // rectangle.
  const float h = width / 2;
  dl->AddRect(ImVec2(min.x + h, min.y + h), ImVec2(max.x - h, max.y - h), to_im(colour), radius, 0, width);
}

void draw_logo_mark(ImDrawList* dl, const Palette& p, ImVec2 centre, float size) {
  const float h = size / 2;
  const ImVec2 min(centre.x - h, centre.y - h);
  const ImVec2 max(centre.x + h, centre.y + h);
  if (p.is_dark) {
    paint_gradient_rect(dl, min, max, 6, opaque(0x232630), opaque(0x15171E));
  } else {
    paint_gradient_rect(dl, min, max, 6, opaque(0x1E212A), opaque(0x0E1015));
  }
  paint_inner_border(dl, min, max, 6, p.border_strong);
  // At a size of 8 the 4 px insets meet and the line would have no length.
  if (size > 8) {
    dl->AddLine(ImVec2(min.x + 4, min.y + 1), ImVec2(max.x - 4, min.y + 1), to_im(Premul{46, 46, 46, 46}), 1.0f);
  }
  const float i = size * 0.27f;
  // The mark's body is dark in both themes, so the light theme's dark text colour would not show
  // on it.
  const Premul stroke = p.is_dark ? p.text : opaque(0xFFFFFF);
  dl->AddRect(ImVec2(min.x + i, min.y + i), ImVec2(max.x - i, max.y - i), to_im(stroke), 2, 0, 1.5f);
  dl->AddCircleFilled(ImVec2(max.x - i - 2, max.y - i - 2), 2, to_im(p.success), 12);
}

}  // namespace brv::ui
