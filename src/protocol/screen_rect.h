// ScreenRect: the rectangle of the shared display in desktop pixels. Capture sources report it; input
// injection maps normalised coordinates into it.
#pragma once

#include <cstdint>

namespace brv {

struct ScreenRect {
  int32_t x = 0;        // left edge; negative for displays left of the primary one
  int32_t y = 0;        // top edge
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const ScreenRect&) const = default;
};

}  // namespace brv
