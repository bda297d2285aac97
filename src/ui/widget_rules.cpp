/*
 * Turns measured text and given heights into widget sizes and positions. Each function is plain
 * arithmetic on its arguments, with no state and no toolkit call, so the drawing code can ask for
 * a size before it lays anything out.
 */
#include "ui/widget_rules.h"

#include <algorithm>
#include <cmath>

namespace brv::ui {

ButtonGeometry button_geometry(float min_width, float text_width, float height) {
  ButtonGeometry g;
  g.width = min_width > 0 ? min_width : std::max(text_width + 26.0f, 58.0f);
  g.radius = height <= 28.0f ? 7.0f : 8.0f;
  return g;
}

float text_field_vertical_margin(float height) { return std::floor(std::max(height - 18.0f, 6.0f) / 2.0f); }

float text_field_inner_width(float available) { return std::max(available - 24.0f, 40.0f); }

// With three options and 1 current, a click on 2 gives 2, while a click on 1 or no click gives 3.
int segmented_result(int clicked_value, int current_value, int option_count) {
  if (clicked_value < 0 || clicked_value == current_value) return option_count;
  return clicked_value;
}

float segmented_option_width(float label_width) { return label_width + 20.0f; }

float pill_width(float text_width) { return text_width + 30.0f; }

// At radius 8 the width limit takes over below 14.4.
float gradient_inset(float radius, float width) { return std::min(radius * 0.45f, width * 0.25f); }

bool top_highlight_visible(float left, float right, float inset) { return right - inset > left + inset; }

bool gradient_visible(float width, float height) { return width > 0.5f && height > 0.5f; }

float panel_glow_height(float height) { return std::min(0.42f * height, 260.0f); }

float centred_label_top(float box_top, float box_height, float line_height) {
  return std::floor(box_top + (box_height - line_height) / 2);
}

float baseline_aligned_top(float label_top, float label_ascent, float text_ascent) {
  return label_top + label_ascent - text_ascent;
}

}  // namespace brv::ui
