// The size rules of the widgets, kept apart from the drawing so they can be checked without a toolkit.
#pragma once

#include <cstddef>

namespace brv::ui {

struct ButtonGeometry {
  float width = 0;
  float radius = 0;
  bool operator==(const ButtonGeometry&) const = default;
};

// A positive minimum width is the width, even when the text is wider; otherwise text + 26, at least 58.
// Radius 7 up to 28 high, 8 above.
ButtonGeometry button_geometry(float min_width, float text_width, float height);

// Top and bottom margin of a framed text field: floor(max(height - 18, 6) / 2).
float text_field_vertical_margin(float height);
// The edit's width inside a framed field: the width available before the frame, minus 24, at least 40.
float text_field_inner_width(float available);

// What a segmented control returns: the clicked option's value when it is not the current one, else
// the option count. `clicked` < 0 means nothing was clicked.
int segmented_result(int clicked_value, int current_value, int option_count);

// Option size: label + 20 wide, control height - 6 high.
float segmented_option_width(float label_width);

// Status pill: text + 30 wide, 24 high.
float pill_width(float text_width);

// The horizontal inset of the gradient inside a rounded button: min(radius * 0.45, width * 0.25).
float gradient_inset(float radius, float width);

// Whether a top highlight line is drawn across [left + inset, right - inset].
bool top_highlight_visible(float left, float right, float inset);
// Whether a vertical gradient over w x h paints anything.
bool gradient_visible(float width, float height);

// The top of a one-line label centred in a box of `box_height` (a button's), on a whole pixel as the
// toolkit puts text; `line_height` is the font's line height.
float centred_label_top(float box_top, float box_height, float line_height);
// The top at which a text whose font rises `text_ascent` above its baseline shares the baseline of a
// label at `label_top` rising `label_ascent` (the toolkit's ascents are whole pixels).
float baseline_aligned_top(float label_top, float label_ascent, float text_ascent);

// Height of the glow at the top of the panel: min(0.42 h, 260).
float panel_glow_height(float height);

}  // namespace brv::ui
