#include "codec/color_convert.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Every input is a byte, so each channel lies within about -280..540 before clamping and converts to
// int32 without overflow. Truncating first and clamping the integer gives the same byte as clamping
// the float first.
inline uint8_t to_channel(float v) {
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// Pixels [begin, width) of one row, one at a time: the reference form, used for row tails.
void rgba_row_scalar(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t begin,
                     uint32_t width, uint8_t* out) {
  for (uint32_t x = begin; x < width; ++x) {
    const float yp = 1.1643835f * static_cast<float>(static_cast<int>(y_row[x]) - 16);
    const float u = static_cast<float>(static_cast<int>(u_row[x / 2]) - 128);
    const float v = static_cast<float>(static_cast<int>(v_row[x / 2]) - 128);
    uint8_t* p = out + 4 * size_t{x};
    p[0] = to_channel(yp + 1.5960267f * v);
    p[1] = to_channel(yp - 0.39176223f * u - 0.81296754f * v);
    p[2] = to_channel(yp + 2.017232f * u);
    p[3] = 255;
  }
}

#if defined(__SSE2__)

// Eight int16 lanes, sign-extended into two float vectors.
inline void widen_to_float(__m128i v16, __m128& lo, __m128& hi) {
  lo = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(v16, v16), 16));
  hi = _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpackhi_epi16(v16, v16), 16));
}

// Four chroma bytes, each repeated for its two pixels, minus 128, as two float vectors.
inline void chroma_to_float(const uint8_t* c, __m128& lo, __m128& hi) {
  uint32_t four;
  std::memcpy(&four, c, 4);
  const __m128i b = _mm_cvtsi32_si128(static_cast<int>(four));
  const __m128i pairs = _mm_unpacklo_epi8(b, b);
  widen_to_float(_mm_sub_epi16(_mm_unpacklo_epi8(pairs, _mm_setzero_si128()), _mm_set1_epi16(128)), lo, hi);
}

// The same single-precision steps as rgba_row_scalar, four lanes at a time, eight pixels per step.
// The truncating conversion and the two saturating packs give exactly the clamp-and-truncate bytes.
void rgba_row(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
              uint8_t* out) {
  const __m128 ky = _mm_set1_ps(1.1643835f), krv = _mm_set1_ps(1.5960267f);
  const __m128 kgu = _mm_set1_ps(0.39176223f), kgv = _mm_set1_ps(0.81296754f);
  const __m128 kbu = _mm_set1_ps(2.017232f);
  const __m128i alpha = _mm_set1_epi8(static_cast<char>(0xFF));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i yb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y_row + x));
    __m128 y0, y1, u0, u1, v0, v1;
    widen_to_float(_mm_sub_epi16(_mm_unpacklo_epi8(yb, _mm_setzero_si128()), _mm_set1_epi16(16)), y0, y1);
    y0 = _mm_mul_ps(ky, y0);
    y1 = _mm_mul_ps(ky, y1);
    chroma_to_float(u_row + x / 2, u0, u1);
    chroma_to_float(v_row + x / 2, v0, v1);
    const __m128 r0 = _mm_add_ps(y0, _mm_mul_ps(krv, v0)), r1 = _mm_add_ps(y1, _mm_mul_ps(krv, v1));
    const __m128 g0 = _mm_sub_ps(_mm_sub_ps(y0, _mm_mul_ps(kgu, u0)), _mm_mul_ps(kgv, v0));
    const __m128 g1 = _mm_sub_ps(_mm_sub_ps(y1, _mm_mul_ps(kgu, u1)), _mm_mul_ps(kgv, v1));
    const __m128 b0 = _mm_add_ps(y0, _mm_mul_ps(kbu, u0)), b1 = _mm_add_ps(y1, _mm_mul_ps(kbu, u1));
    const __m128i r16 = _mm_packs_epi32(_mm_cvttps_epi32(r0), _mm_cvttps_epi32(r1));
    const __m128i g16 = _mm_packs_epi32(_mm_cvttps_epi32(g0), _mm_cvttps_epi32(g1));
    const __m128i b16 = _mm_packs_epi32(_mm_cvttps_epi32(b0), _mm_cvttps_epi32(b1));
    const __m128i rg = _mm_unpacklo_epi8(_mm_packus_epi16(r16, r16), _mm_packus_epi16(g16, g16));
    const __m128i ba = _mm_unpacklo_epi8(_mm_packus_epi16(b16, b16), alpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t{x}), _mm_unpacklo_epi16(rg, ba));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * size_t{x} + 16), _mm_unpackhi_epi16(rg, ba));
  }
  rgba_row_scalar(y_row, u_row, v_row, x, width, out);
}

#else

void rgba_row(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
              uint8_t* out) {
  rgba_row_scalar(y_row, u_row, v_row, 0, width, out);
}

#endif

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

std::vector<uint8_t> i420_to_rgba(const I420View& image) {
  const size_t row_bytes = size_t{image.width} * 4;
  std::vector<uint8_t> out(row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    rgba_row(image.y + y * image.y_stride, image.u + (y / 2) * image.uv_stride,
             image.v + (y / 2) * image.uv_stride, image.width, out.data() + y * row_bytes);
  }
  return out;
}

}  // namespace brv
