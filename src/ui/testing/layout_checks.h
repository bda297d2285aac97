// Layout checks on one frame's widget record, shared by the headless tests and those of the real
// window: text drawn over text, what a card holds reaching past its edge, and widgets that cannot be
// seen even with their scroll area scrolled to its end.
#pragma once

#include <string>
#include <vector>

#include "ui/widget_record.h"

namespace brv::ui::testing {

// Frames that hold other widgets (cards, the remote picture): checked as containers, not for overlap.
bool is_container(const WidgetRecord& r);

// The widget's id, text, rectangle and visible area, for failure messages.
std::string describe(const WidgetRecord& r);

// What is wrong in one frame of a window `width` x `height`, one line each: two widgets whose visible
// parts meet (one item recorded twice, with one rectangle, counts once), or a widget of a card (in the
// card's own window or scroll area) reaching past the card's edge.
std::vector<std::string> layout_problems(const WidgetRecorder& record, float width, float height);

// Whether the whole of `r` is on the screen (to a pixel: the toolkit clips on whole pixels).
bool fully_visible(const WidgetRecord& r, float width, float height);

// The widgets that can be seen whole neither in `top` (a frame at the top of its scroll areas) nor in
// `end` (the next frame of the same screen scrolled to the end), one line each; a line also when the
// two frames do not hold the same widgets.
std::vector<std::string> unreachable(const WidgetRecorder& top, const WidgetRecorder& end, float width, float height);

}  // namespace brv::ui::testing
