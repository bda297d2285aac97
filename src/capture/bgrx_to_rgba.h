// The screen's native 32-bit pixels (B, G, R, X in memory, as the X server and GDI hand them out)
// turned into the frames' RGBA with opaque alpha. Runs on every captured frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace brv {

// Converts `height` rows of `width` pixels; source rows are `src_stride` bytes apart, destination rows
// are packed (width x 4 bytes). The two buffers must not overlap.
void bgrx_to_rgba(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height, uint8_t* dst);

// One pixel at a time: the reference the vector form is tested against.
void bgrx_to_rgba_scalar(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height, uint8_t* dst);

}  // namespace brv
