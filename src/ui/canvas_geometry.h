// Where the remote picture and its overlays go on the canvas: pure arithmetic, checked without a
// toolkit. Logical pixels.
#pragma once

#include <cstdint>
#include <vector>

namespace brv::ui {

struct CanvasRect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const CanvasRect&) const = default;
};

// The picture of a tw x th texture in `canvas`: fitted into the canvas shrunk by 6 on every side,
// scaled up or down, centred.
CanvasRect fit_picture(const CanvasRect& canvas, uint32_t tw, uint32_t th);

// The parts of `canvas` outside `picture` (top, bottom, then left and right beside the picture),
// without empty ones: painting only these keeps every pixel of the canvas drawn once.
std::vector<CanvasRect> letterbox_bands(const CanvasRect& canvas, const CanvasRect& picture);

// A point in canvas coordinates as fractions of the picture (not clamped).
struct Normalized {
  double x = 0, y = 0;
};
Normalized normalize_in_picture(const CanvasRect& picture, double px, double py);

// The top of an annotation's tag: 28 above the box, but never above the picture's top + 4.
double annotation_tag_top(double box_top, double picture_top);

}  // namespace brv::ui
