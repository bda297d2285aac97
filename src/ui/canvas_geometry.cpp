/*
 * Places a texture on the canvas as a centred rectangle and derives from such a rectangle the
 * uncovered bands, relative pointer positions and tag heights. The functions share no state, so a
 * result of fit_picture can be passed straight to the others.
 */
#include "ui/canvas_geometry.h"

#include <algorithm>
#include <cmath>

namespace brv::ui {

CanvasRect fit_picture(const CanvasRect& canvas, uint32_t tw, uint32_t th) {
  const CanvasRect inner{canvas.x + 6, canvas.y + 6, canvas.w - 12, canvas.h - 12};
  const double sx = inner.w / std::max<double>(tw, 1);
  const double sy = inner.h / std::max<double>(th, 1);
  // A NaN on one axis is dropped in favour of the other, since std::min could return it. A 212 by
  // 112 canvas leaves 200 by 100; a 400 by 100 texture gives 0.5 and 1, so it is drawn 200 by 50.
  double scale = std::isnan(sx) ? sy : std::isnan(sy) ? sx : std::min(sx, sy);
  const double w = tw * scale;
  const double h = th * scale;
  return CanvasRect{inner.x + (inner.w - w) / 2, inner.y + (inner.h - h) / 2, w, h};
}

std::vector<CanvasRect> letterbox_bands(const CanvasRect& canvas, const CanvasRect& picture) {
  const double left = std::clamp(picture.x, canvas.x, canvas.x + canvas.w);
  // Using left as the lower bound keeps the width from going negative when the picture lies beside
  // the canvas.
  const double right = std::clamp(picture.x + picture.w, left, canvas.x + canvas.w);
  const double top = std::clamp(picture.y, canvas.y, canvas.y + canvas.h);
  const double bottom = std::clamp(picture.y + picture.h, top, canvas.y + canvas.h);
  const CanvasRect bands[] = {
      {canvas.x, canvas.y, canvas.w, top - canvas.y},
      {canvas.x, bottom, canvas.w, canvas.y + canvas.h - bottom},
      {canvas.x, top, left - canvas.x, bottom - top},
      {right, top, canvas.x + canvas.w - right, bottom - top},
  };
  std::vector<CanvasRect> out;
  for (const CanvasRect& b : bands) {
    if (b.w > 0 && b.h > 0) out.push_back(b);
  }
  return out;
}

Normalized normalize_in_picture(const CanvasRect& picture, double px, double py) {
  return Normalized{(px - picture.x) / picture.w, (py - picture.y) / picture.h};
}

double annotation_tag_top(double box_top, double picture_top) {
  const double above = box_top - 28;
  // Needs its own test because std::max would return a NaN first argument.
  if (std::isnan(above)) return picture_top + 4;
  return std::max(above, picture_top + 4);
}

}  // namespace brv::ui
