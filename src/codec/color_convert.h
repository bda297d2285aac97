// BT.601 limited-range conversions between RGBA and I420, bit-exact to the reference formulas:
// RGBA to I420 with each 2 x 2 block's mean colour for U and V, results truncated, never rounded;
// I420 to RGBA in single precision, evaluated left to right.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace brv {

// Three planes in one buffer: Y (width x height, stride width), then U and V (each width/2 x height/2,
// stride width/2). Width and height must be even; rgba holds width x height x 4 bytes.
std::vector<uint8_t> rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height);
// The same into `out`, resized to fit; a buffer kept across frames of one size is not reallocated.
void rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out);

struct I420View {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  size_t y_stride = 0;
  size_t uv_stride = 0;  // U and V share one stride, as the decoder gives them
  uint32_t width = 0;
  uint32_t height = 0;
};

// Pixel (x, y) takes U and V from (x/2, y/2). Gives width x height x 4 bytes, alpha 255.
std::vector<uint8_t> i420_to_rgba(const I420View& image);
// The same into `out`, resized to exactly width x height x 4 bytes; a buffer of the right size is
// overwritten in place without being cleared first.
void i420_to_rgba(const I420View& image, std::vector<uint8_t>& out);

// The row kernels behind both conversions; every one gives the same bytes. The widest one the
// processor runs well is chosen at run time; tests run each available one.
enum class I420Kernel { kScalar, kSse2, kAvx2, kAvx512 };
bool i420_kernel_available(I420Kernel kernel);
std::vector<uint8_t> i420_to_rgba_with(const I420View& image, I420Kernel kernel);
void i420_to_rgba_with(const I420View& image, I420Kernel kernel, std::vector<uint8_t>& out);
// RGBA to I420 has a scalar, an AVX2 and an AVX-512 kernel.
bool rgba_to_i420_kernel_available(I420Kernel kernel);
void rgba_to_i420_with(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                       I420Kernel kernel);

}  // namespace brv
