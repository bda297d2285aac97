#include "ui/viewer_top_bar_layout.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace brv::ui {

namespace {

// The extra space before the mode selector when it shares the row of the session's items.
constexpr float kBeforeSelector = 6;

// Places the items leftwards from `right`, `spacing` apart, the first at `right`.
void right_to_left(float right, float top, float spacing, std::initializer_list<std::pair<BarSlot*, float>> items) {
  for (const auto& [slot, width] : items) {
    *slot = BarSlot{right - width, top, width};
    right = slot->x - spacing;
  }
}

// The logo, the title (`title_width` of it), the chip and the path, from the bar's left edge.
void session_items(ViewerTopBarLayout& l, const ViewerTopBarWidths& w, float title_width) {
  l.logo = BarSlot{0, 0, kViewerTopBarLogo};
  l.title = BarSlot{kViewerTopBarLogo + w.spacing, 0, title_width};
  l.chip = BarSlot{l.title.x + title_width + w.spacing, 0, w.chip};
  l.path = BarSlot{l.chip.x + w.chip + w.spacing, 0, w.path};
}

}  // namespace

ViewerTopBarLayout layout_viewer_top_bar(const ViewerTopBarWidths& w, float bar_width) {
  const float s = w.spacing;
  ViewerTopBarLayout l;
  session_items(l, w, w.title);
  l.selector = BarSlot{l.path.x + w.path + s + kBeforeSelector, 0, w.selector};
  l.paused = BarSlot{l.selector.x + w.selector + s, 0, w.paused};
  right_to_left(bar_width, 0, s, {{&l.theme, w.theme}, {&l.leave, w.leave}, {&l.mcp, w.mcp}, {&l.freeze, w.freeze}});
  if (l.paused.x + w.paused + s <= l.freeze.x) return l;

  // Two rows. The session's row keeps what it leaves to the title; the title is shortened to that.
  l.rows = 2;
  l.height = 2 * kViewerTopBarRowHeight + s;
  right_to_left(bar_width, 0, s, {{&l.theme, w.theme}, {&l.leave, w.leave}});
  const float after_title = s + w.chip + s + w.path + s;
  session_items(l, w, std::clamp(l.leave.x - after_title - (kViewerTopBarLogo + s), 0.0f, w.title));
  const float top = kViewerTopBarRowHeight + s;
  l.selector = BarSlot{0, top, w.selector};
  l.paused = BarSlot{w.selector + s, top, w.paused};
  right_to_left(bar_width, top, s, {{&l.mcp, w.mcp}, {&l.freeze, w.freeze}});
  return l;
}

}  // namespace brv::ui
