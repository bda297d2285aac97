// The remote canvas: the host's picture as a texture fitted into the area below the top bar, the AI's
// annotations, cursor and waiting action drawn over it, the approval card, and the helper's input over
// the picture forwarded to the host.
#include <algorithm>
#include <cmath>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/canvas_geometry.h"
#include "ui/input_forwarding.h"
#include "ui/paint.h"
#include "ui/screens.h"
#include "ui/widgets.h"

namespace brv::ui {

namespace {

using msg::PointerMove;

// Colours of the overlays' tags, the same in both themes.
constexpr Premul kTagText = opaque(0xF4F5F7);
constexpr Premul kTagBody = opaque(0x0E1015);
constexpr Premul kTagShadow{0, 0, 0, 112};
constexpr Premul kTagBorder{36, 36, 36, 36};
constexpr Premul kAnnotationFill{9, 9, 21, 22};
constexpr Premul kAnnotationDot = opaque(0xA5B4FC);
constexpr Premul kCursorDot = opaque(0x34D399);

ImVec2 at(double x, double y) { return ImVec2(static_cast<float>(x), static_cast<float>(y)); }

// A stroke of `thickness` lying wholly outside the rectangle's edge (the toolkit strokes a path 0.5 px
// inside the given corners).
void stroke_outside(ImDrawList* dl, ImVec2 min, ImVec2 max, float radius, Premul colour, float thickness) {
  const float d = thickness / 2 + 0.5f;
  dl->AddRect(ImVec2(min.x - d, min.y - d), ImVec2(max.x + d, max.y + d), to_im(colour), radius, 0, thickness);
}

// A dark tag with a coloured dot and one line of text (annotations and the AI cursor).
struct TagStyle {
  float height, pad, dot_x, dot_radius, text_x, font_size;
  Premul dot;
};
void draw_tag(ImDrawList* dl, const Ui& ui, ImVec2 top_left, const TagStyle& s, std::string_view text) {
  ImFont* font = ui.font(Face::kSemibold, s.font_size);
  const float tw = text_width(ui, Face::kSemibold, s.font_size, text);
  const ImVec2 min = top_left;
  const ImVec2 max(min.x + tw + s.pad, min.y + s.height);
  dl->AddRectFilled(ImVec2(min.x, min.y + 2), ImVec2(max.x, max.y + 2), to_im(kTagShadow), 6);
  dl->AddRectFilled(min, max, to_im(kTagBody), 6);
  paint_inner_border(dl, min, max, 6, kTagBorder);
  const float mid = min.y + s.height / 2;
  dl->AddCircleFilled(ImVec2(min.x + s.dot_x, mid), s.dot_radius, to_im(s.dot), 12);
  if (!text.empty()) {
    dl->AddText(font, font->FontSize, ImVec2(min.x + s.text_x, std::floor(mid - font->FontSize / 2)), to_im(kTagText),
                text.data(), text.data() + text.size());
  }
}

void draw_annotations(ImDrawList* dl, const Frame& f, const CanvasRect& pic, const ViewerStatus& status) {
  const Palette& p = f.ui.pal();
  for (const ViewerAnnotation& va : status.annotations) {
    const Annotation& a = va.annotation;
    const ImVec2 min = at(pic.x + a.x * pic.w, pic.y + a.y * pic.h);
    const ImVec2 max(min.x + static_cast<float>(a.w * pic.w), min.y + static_cast<float>(a.h * pic.h));
    dl->AddRectFilled(min, max, to_im(kAnnotationFill), 7);
    stroke_outside(dl, min, max, 7, p.accent, 1.75f);
    const std::string tag = a.actor.display_name() + "  ·  " + a.label;
    const float top = static_cast<float>(annotation_tag_top(min.y, pic.y));
    draw_tag(dl, f.ui, ImVec2(min.x, top), TagStyle{22, 26, 10, 3, 18, 11.5f, kAnnotationDot}, tag);
  }
}

void draw_ai_cursor(ImDrawList* dl, const Frame& f, const CanvasRect& pic, const AiCursor& cursor) {
  const ImVec2 c = at(pic.x + cursor.x * pic.w, pic.y + cursor.y * pic.h);
  dl->AddCircleFilled(ImVec2(c.x, c.y + 1.5f), 8.5f, to_im(Premul{0, 0, 0, 96}), 24);
  dl->AddCircleFilled(c, 7, to_im(opaque(0xFFFFFF)), 24);
  dl->AddCircleFilled(c, 4.8f, to_im(f.ui.pal().accent), 20);
  draw_tag(dl, f.ui, ImVec2(c.x + 12, c.y - 10), TagStyle{20, 22, 9, 2.8f, 16, 11, kCursorDot}, cursor.label);
}

// The waiting action's target on the picture, and its approval card at the window's bottom centre.
void draw_waiting_action(ImDrawList* dl, const Frame& f, const CanvasRect& pic, const PendingAiActionInfo& action,
                         ViewerLink& session) {
  const Palette& p = f.ui.pal();
  if (action.target) {
    const ImVec2 c = at(pic.x + action.target->first * pic.w, pic.y + action.target->second * pic.h);
    dl->AddCircle(c, 16, to_im(p.warning), 32, 2.5f);
    dl->AddCircleFilled(c, 3.5f, to_im(p.warning), 12);
  }
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x / 2, vp->Pos.y + vp->Size.y - 24), ImGuiCond_Always,
                          ImVec2(0.5f, 1));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
  ImGui::Begin("supervised_ai_card", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                   ImGuiWindowFlags_NoNav | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                   ImGuiWindowFlags_NoBackground);
  ImGui::PopStyleVar(2);
  ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());  // above the panel, below the corners
  draw_approval_card(f, action, session);
  ImGui::End();
}

// Sends this frame's input to the host when the gate allows it; releases of what was pressed go out
// in any case.
void forward_input(App& app, const Frame& f, AppViewer& viewer, const ViewerStatus& status, const CanvasRect& pic,
                   bool hovered) {
  const bool gate = status.permission == PermissionLevel::kControl && status.pending_actions.empty();
  ForwardTarget target;
  target.keyboard = !ImGui::GetIO().WantTextInput;
  if (ImGui::IsMousePosValid()) {
    const ImVec2 m = ImGui::GetMousePos();
    const Normalized n = normalize_in_picture(pic, m.x, m.y);
    target.pointer = std::make_pair(n.x, n.y);
  }
  target.over_picture = gate && hovered && target.pointer.has_value();
  if (!target.over_picture && viewer.held.empty()) return;
  const Actor actor = Actor::human(app.display_name);
  if (target.over_picture && pointer_move_due(app.last_pointer_move, f.now)) {
    viewer.session->send_control(PointerMove{std::clamp(target.pointer->first, 0.0, 1.0),
                                             std::clamp(target.pointer->second, 0.0, 1.0), actor});
    app.last_pointer_move = f.now;
  }
  for (ControlMessage& m : forward_ui_input_events(f.events, target, actor, viewer.held)) {
    viewer.session->send_control(std::move(m));
  }
}

void upload_latest_frame(App& app, ViewerLink& session) {
  const std::shared_ptr<const VideoFrame> frame = session.latest_frame();
  if (frame == nullptr || frame->captured_us == app.last_frame_id) return;
  if (app.remote_texture != nullptr) {
    app.remote_texture->replace(*frame);
  } else if (app.textures != nullptr) {
    app.remote_texture = app.textures->create(*frame);
  } else {
    app.remote_texture = make_sizing_texture_factory()->create(*frame);
  }
  app.last_frame_id = frame->captured_us;
}

}  // namespace

void draw_remote_canvas(App& app, const Frame& f, AppViewer& viewer, const ViewerStatus& status) {
  upload_latest_frame(app, *viewer.session);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 min = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  const CanvasRect canvas{min.x, min.y, avail.x, avail.y};
  if (app.remote_texture == nullptr) {
    dl->AddRectFilled(min, ImVec2(min.x + avail.x, min.y + avail.y), to_im(f.ui.pal().canvas));
    draw_waiting_label(f);
    return;
  }
  const CanvasRect pic = fit_picture(canvas, app.remote_texture->width(), app.remote_texture->height());
  // The canvas colour only around the picture: painting it under the picture too would cost a software
  // renderer a second pass over most of the window.
  for (const CanvasRect& band : letterbox_bands(canvas, pic)) {
    dl->AddRectFilled(at(band.x, band.y), at(band.x + band.w, band.y + band.h), to_im(f.ui.pal().canvas));
  }
  const ImVec2 pmin = at(pic.x, pic.y);
  const ImVec2 pmax = at(pic.x + pic.w, pic.y + pic.h);
  app.remote_texture->draw(*dl, pmin, pmax);
  stroke_outside(dl, pmin, pmax, 2, f.ui.pal().border, 1);

  bool hovered = false;
  if (pic.w >= 1 && pic.h >= 1) {
    ImGui::SetCursorScreenPos(pmin);
    ImGui::InvisibleButton("remote_canvas", ImVec2(pmax.x - pmin.x, pmax.y - pmin.y),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                               ImGuiButtonFlags_MouseButtonMiddle);
    hovered = ImGui::IsItemHovered();
    f.ui.record("##remote_canvas", "", WidgetKind::kIcon);
  }
  forward_input(app, f, viewer, status, pic, hovered);

  draw_annotations(dl, f, pic, status);
  if (status.ai_cursor) draw_ai_cursor(dl, f, pic, *status.ai_cursor);
  if (!status.pending_actions.empty()) draw_waiting_action(dl, f, pic, status.pending_actions.front(), *viewer.session);
}

}  // namespace brv::ui
