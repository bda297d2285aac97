// How a pixel travels as a normalised coordinate. Pixel p of a display s pixels wide covers [p / s, (p + 1) / s);
// the viewer sends a pixel's centre and the host takes the pixel that a coordinate falls in
// (`normalized_to_pixel`), so every pixel, the last one included, maps back to itself.
#pragma once

#include <cstdint>

namespace brv {

// The centre of pixel `pixel` on an axis of `size` pixels (a size of 0 counts as 1), not clamped.
// A fractional pixel is a position between centres.
inline double pixel_to_normalized(double pixel, uint32_t size) {
  return (pixel + 0.5) / static_cast<double>(size == 0 ? 1 : size);
}

}  // namespace brv
