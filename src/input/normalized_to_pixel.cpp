#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "input/input_backend.h"

namespace brv {

namespace {

int32_t saturate_i32(double v) {
  if (std::isnan(v)) return 0;
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(v);
}

// Older viewers send a pixel's left edge p / size, which the division may leave a hair below p; a
// millionth of a pixel of slack keeps them on p and moves nothing else visibly.
constexpr double kEdgeSlack = 1e-6;

// The pixel that v falls in: pixel p covers [p / size, (p + 1) / size), and 1.0 is the last pixel.
int32_t axis_to_pixel(double v, int32_t origin, uint32_t size) {
  if (!std::isnan(v)) v = v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v);
  const double last = size == 0 ? 0.0 : static_cast<double>(size - 1);
  const double scaled = std::min(std::floor(v * static_cast<double>(size) + kEdgeSlack), last);
  const int64_t offset = saturate_i32(scaled);
  return saturate_i32(static_cast<double>(offset + origin));
}

}  // namespace

PixelPos normalized_to_pixel(double x, double y, const ScreenRect& rect) {
  return PixelPos{axis_to_pixel(x, rect.x, rect.width), axis_to_pixel(y, rect.y, rect.height)};
}

}  // namespace brv
