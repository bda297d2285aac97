// The custom widgets every screen is built from. Each allocates its own space at the layout cursor and
// takes fixed ids: user text is only ever drawn, never used as a label or a format. Main thread.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <imgui.h>

#include "ui/theme.h"

namespace brv::ui {

enum class ButtonKind : uint8_t { kPrimary, kSecondary, kSuccess, kDanger, kWarning, kGhost };

struct Response {
  bool clicked = false;
  bool hovered = false;
  bool held = false;
};

// Width of `text` in a face and size.
float text_width(const Ui& ui, Face face, float size, std::string_view text);

// A gradient button; `min_width` <= 0 asks for the automatic width.
Response styled_button(const Ui& ui, const char* id, std::string_view text, ButtonKind kind, float min_width,
                       float height, float font_size);

// A card of `width` around `contents`, which receives the inner width and the minimum inner height.
// Text in it wraps at its inner width.
void card_frame(const Ui& ui, const char* id, float width, float min_height, float margin,
                const std::function<void(float inner_width)>& contents);

// A frame (fill, 1-px border, radius, margins) around `contents`, as wide as `width`.
struct FrameStyle {
  Premul fill;
  Premul border;
  float radius = 0;
  float margin_x = 0;
  float margin_y = 0;
};
void framed(const FrameStyle& style, float width, float min_inner_height,
            const std::function<void(float inner_width)>& contents);

// A badge with a coloured dot; hover only.
Response status_pill(const Ui& ui, const char* id, Premul dot, std::string_view text);

// A 36 x 36 icon tile: the share icon, or the help icon when `pointer` is set.
void feature_icon(const Ui& ui, Premul accent, bool pointer);

struct TextInputResponse {
  bool changed = false;
  bool active = false;       // has keyboard focus this frame
  bool deactivated = false;  // lost keyboard focus this frame
};
// A framed single-line field as wide as the layout's item width. Esc leaves the field without throwing
// the edit away: the text is kept exactly as typed.
TextInputResponse styled_text_input(const Ui& ui, const char* id, std::string& text, const char* hint, float height,
                                    bool monospace);

struct SegmentOption {
  int value;
  const char* label;
};
// The width a segmented control takes: its options, 2 px apart, in a frame with 3-px margins.
float segmented_control_width(const Ui& ui, std::span<const SegmentOption> options, float font_size);
// The clicked option's value when it was not current, else the option count.
int segmented_control(const Ui& ui, const char* id, std::span<const SegmentOption> options, int current,
                      float height, float font_size);

// The 28 x 28 sun (dark theme) or moon (light theme) switch.
Response theme_toggle_button(const Ui& ui, const char* id, ThemeId theme);

// A label at the cursor in a face, size and colour.
void text_label(const Ui& ui, Face face, float size, Premul colour, std::string_view text);
// A label that can be clicked, with the pointing hand on hover.
Response link_label(const Ui& ui, const char* id, Face face, float size, Premul colour, std::string_view text);

// ---- measure-and-place layout
// A plain vertical advance (the item spacing still applies around it).
void gap(float n);
// Moves the cursor so that a block of `width` is centred in the available width.
void center_block(float width);
// Places items from the right edge leftwards in one row: next(width) gives each item's left x.
class RightToLeft {
 public:
  explicit RightToLeft(float right) : x_(right) {}
  float next(float width, float gap_after = 0) {
    x_ -= width;
    const float left = x_;
    x_ -= gap_after;
    return left;
  }
  float x() const { return x_; }

 private:
  float x_;
};

}  // namespace brv::ui
