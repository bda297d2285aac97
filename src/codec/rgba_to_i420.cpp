#include "codec/color_convert.h"

#include <bit>
#include <cstring>

namespace brv {
namespace {

static_assert(std::endian::native == std::endian::little, "pixels are read as little-endian words");

// Pixels are read as 32-bit words (R in the low byte) where that vectorises better than byte loads.
inline uint32_t load_pixel(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint32_t red(uint32_t px) { return px & 0xFF; }
inline uint32_t green(uint32_t px) { return (px >> 8) & 0xFF; }
inline uint32_t blue(uint32_t px) { return (px >> 16) & 0xFF; }

// Y = 16 + (66 R + 129 G + 25 B) / 256 truncated. Every step is exact in single precision, so the
// integer form below gives the same bytes; the sum stays below 65536 and the result within 16..235,
// so 16-bit lanes suffice and no clamp is needed.
void luma_row(const uint8_t* rgba, uint32_t width, uint8_t* y_out) {
  for (uint32_t x = 0; x < width; ++x) {
    const uint8_t* p = rgba + 4 * size_t{x};
    y_out[x] = static_cast<uint8_t>(static_cast<uint16_t>(4096 + 66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8);
  }
}

// U = 128 + (-38 R + -74 G + 112 B) / 256 and V = 128 + (112 R - 94 G - 18 B) / 256 over the block's
// mean colour, truncated. With sums of four pixels in place of means the numerators below are exact
// multiples of 1/1024, always positive and never above 255 * 1024, so the shift truncates like the
// float form and no clamp is needed.
void chroma_row(const uint8_t* row0, const uint8_t* row1, uint32_t half_width, uint8_t* u_out,
                uint8_t* v_out) {
  for (uint32_t x = 0; x < half_width; ++x) {
    const size_t off = 8 * size_t{x};
    const uint32_t a = load_pixel(row0 + off), b = load_pixel(row0 + off + 4);
    const uint32_t c = load_pixel(row1 + off), d = load_pixel(row1 + off + 4);
    const int32_t r = static_cast<int32_t>(red(a) + red(b) + red(c) + red(d));
    const int32_t g = static_cast<int32_t>(green(a) + green(b) + green(c) + green(d));
    const int32_t bl = static_cast<int32_t>(blue(a) + blue(b) + blue(c) + blue(d));
    u_out[x] = static_cast<uint8_t>((131072 - 38 * r - 74 * g + 112 * bl) >> 10);
    v_out[x] = static_cast<uint8_t>((131072 + 112 * r - 94 * g - 18 * bl) >> 10);
  }
}

}  // namespace

void rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  const size_t y_size = size_t{width} * height;
  const size_t half_w = width / 2;
  const size_t c_size = half_w * (height / 2);
  out.resize(y_size + 2 * c_size);
  uint8_t* y_plane = out.data();
  uint8_t* u_plane = y_plane + y_size;
  uint8_t* v_plane = u_plane + c_size;
  const size_t row_bytes = size_t{width} * 4;
  for (uint32_t y = 0; y + 1 < height; y += 2) {
    const uint8_t* row0 = rgba + y * row_bytes;
    const uint8_t* row1 = row0 + row_bytes;
    luma_row(row0, width, y_plane + size_t{y} * width);
    luma_row(row1, width, y_plane + size_t{y + 1} * width);
    chroma_row(row0, row1, static_cast<uint32_t>(half_w), u_plane + (y / 2) * half_w,
               v_plane + (y / 2) * half_w);
  }
}

std::vector<uint8_t> rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  rgba_to_i420(rgba, width, height, out);
  return out;
}

}  // namespace brv
