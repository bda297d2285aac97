// Where the items of the viewer's top bar go, from widths alone (no toolkit): the window's width, the
// title's and each item's widest. Whatever changes during a session (the permission, the path and its
// round-trip time, the host's AI pause, the AI mode) is measured at its widest by the caller, so none of
// it can change the number of rows or move an item.
#pragma once

namespace brv::ui {

// Widths in logical pixels; each changing item at its widest.
struct ViewerTopBarWidths {
  float spacing = 8;   // between items
  float title = 0;     // the whole title
  float chip = 0;      // the permission chip with its widest text
  float path = 0;      // the path pill with its widest label (either kind of path, the longest time)
  float selector = 0;  // the AI mode selector
  float paused = 0;    // the "AI paused" pill
  float freeze = 0;    // "Freeze AI"
  float mcp = 0;
  float leave = 0;
  float theme = 28;    // the theme switch
};

// One item's place: x from the bar's left edge, the top of its row from the bar's top, and the width
// it may take. Rows are kViewerTopBarRowHeight high; items are centred in them.
struct BarSlot {
  float x = 0;
  float top = 0;
  float width = 0;
};

inline constexpr float kViewerTopBarRowHeight = 30;
inline constexpr float kViewerTopBarLogo = 20;

// One row when every item fits with the whole title. Otherwise two, each aligned to the bar's left and
// right edges: the session's row (logo, title, chip and path on the left; "Leave" and the theme switch
// on the right) over the AI row (the mode selector and "AI paused" on the left; "Freeze AI" and "MCP"
// on the right). The title then takes what its row leaves (`title.width` below its whole width means
// it is shortened).
struct ViewerTopBarLayout {
  int rows = 1;
  float height = kViewerTopBarRowHeight;
  BarSlot logo, title, chip, path, selector, paused, freeze, mcp, leave, theme;
};

ViewerTopBarLayout layout_viewer_top_bar(const ViewerTopBarWidths& w, float bar_width);

}  // namespace brv::ui
