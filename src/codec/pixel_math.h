// Saturating float-to-integer steps shared by the frame utilities and the colour conversions.
// A plain cast is undefined for NaN and out-of-range values; these clamp first (NaN gives 0).
#pragma once

#include <cstdint>

namespace brv {

// Clamped to 0..255, then truncated toward zero.
inline uint8_t clamp_to_byte(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// Clamped to 0..4294967295, then truncated toward zero.
inline uint32_t clamp_to_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(v);
}

}  // namespace brv
