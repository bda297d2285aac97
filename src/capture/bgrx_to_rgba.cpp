#include "capture/bgrx_to_rgba.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace brv {
namespace {

// Little-endian word of B, G, R, X: swap the bytes of red and blue, keep green, set alpha.
inline uint32_t swap_pixel(uint32_t v) {
  return ((v >> 16) & 0xffu) | (v & 0xff00u) | ((v & 0xffu) << 16) | 0xff000000u;
}

void row_scalar(const uint8_t* src, uint32_t begin, uint32_t width, uint8_t* dst) {
  for (uint32_t x = begin; x < width; ++x) {
    uint32_t v;
    std::memcpy(&v, src + 4 * size_t{x}, 4);
    const uint32_t rgba = swap_pixel(v);
    std::memcpy(dst + 4 * size_t{x}, &rgba, 4);
  }
}

#if defined(__SSE2__)
// The same word arithmetic on sixteen pixels per step (SSE2 is part of every x86-64 processor). The
// conversion is bound by memory, so wider vectors would not be faster.
void row_sse2(const uint8_t* src, uint32_t width, uint8_t* dst) {
  const __m128i green = _mm_set1_epi32(0x0000ff00);
  const __m128i low = _mm_set1_epi32(0x000000ff);
  const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xff000000u));
  const auto convert = [&](__m128i v) {
    const __m128i red = _mm_and_si128(_mm_srli_epi32(v, 16), low);
    const __m128i blue = _mm_slli_epi32(_mm_and_si128(v, low), 16);
    return _mm_or_si128(_mm_or_si128(red, blue), _mm_or_si128(_mm_and_si128(v, green), alpha));
  };
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const auto* in = reinterpret_cast<const __m128i*>(src + 4 * size_t{x});
    auto* out = reinterpret_cast<__m128i*>(dst + 4 * size_t{x});
    const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
    const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
    _mm_storeu_si128(out, convert(a));
    _mm_storeu_si128(out + 1, convert(b));
    _mm_storeu_si128(out + 2, convert(c));
    _mm_storeu_si128(out + 3, convert(d));
  }
  for (; x + 4 <= width; x += 4) {
    const auto* in = reinterpret_cast<const __m128i*>(src + 4 * size_t{x});
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * size_t{x}), convert(_mm_loadu_si128(in)));
  }
  row_scalar(src, x, width, dst);
}
#endif

}  // namespace

void bgrx_to_rgba_scalar(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height, uint8_t* dst) {
  for (uint32_t y = 0; y < height; ++y) row_scalar(src + y * src_stride, 0, width, dst + y * (4 * size_t{width}));
}

void bgrx_to_rgba(const uint8_t* src, size_t src_stride, uint32_t width, uint32_t height, uint8_t* dst) {
#if defined(__SSE2__)
  for (uint32_t y = 0; y < height; ++y) row_sse2(src + y * src_stride, width, dst + y * (4 * size_t{width}));
#else
  bgrx_to_rgba_scalar(src, src_stride, width, height, dst);
#endif
}

}  // namespace brv
