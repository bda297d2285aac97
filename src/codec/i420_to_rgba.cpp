#include <cstring>

#include "codec/color_convert.h"
#include "codec/simd_support.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRV_X86 1
#endif

namespace brv {
namespace {

// R = Y' + 1.5960267 (V - 128), G = Y' - 0.39176223 (U - 128) - 0.81296754 (V - 128),
// B = Y' + 2.017232 (U - 128) with Y' = 1.1643835 (Y - 16), in single precision, left to right.
constexpr float kY = 1.1643835f;
constexpr float kRv = 1.5960267f;
constexpr float kGu = 0.39176223f;
constexpr float kGv = 0.81296754f;
constexpr float kBu = 2.017232f;

// Every input is a byte, so each channel lies within about -280..540 before clamping and converts to
// int32 without overflow. Truncating first and clamping the integer gives the same byte as clamping
// the float first; the vector kernels rely on this too.
inline uint8_t to_channel(float v) {
  const int32_t i = static_cast<int32_t>(v);
  return static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
}

// Converts the rows y0 and y1 (y1 null for a last odd row), which share one chroma row.
using RowPairFn = void (*)(const uint8_t* y0, const uint8_t* y1, const uint8_t* u_row, const uint8_t* v_row,
                           uint32_t width, uint8_t* out0, uint8_t* out1);

// Pixels [begin, width) of one row, one at a time: the reference form, also used for row tails.
void row_scalar_from(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t begin,
                     uint32_t width, uint8_t* out) {
  for (uint32_t x = begin; x < width; ++x) {
    const float yp = kY * static_cast<float>(static_cast<int>(y_row[x]) - 16);
    const float u = static_cast<float>(static_cast<int>(u_row[x / 2]) - 128);
    const float v = static_cast<float>(static_cast<int>(v_row[x / 2]) - 128);
    uint8_t* p = out + 4 * size_t{x};
    p[0] = to_channel(yp + kRv * v);
    p[1] = to_channel(yp - kGu * u - kGv * v);
    p[2] = to_channel(yp + kBu * u);
    p[3] = 255;
  }
}

void rows_scalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* u_row, const uint8_t* v_row,
                 uint32_t width, uint8_t* out0, uint8_t* out1) {
  row_scalar_from(y0, u_row, v_row, 0, width, out0);
  if (y1) row_scalar_from(y1, u_row, v_row, 0, width, out1);
}

#if BRV_X86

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

// Eight pixels per step. The truncating conversion and the two saturating packs give exactly the
// clamp-and-truncate bytes.
void row_sse2(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
              uint8_t* out) {
  const __m128 ky = _mm_set1_ps(kY), krv = _mm_set1_ps(kRv), kgu = _mm_set1_ps(kGu);
  const __m128 kgv = _mm_set1_ps(kGv), kbu = _mm_set1_ps(kBu);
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
  row_scalar_from(y_row, u_row, v_row, x, width, out);
}

void rows_sse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u_row, const uint8_t* v_row,
               uint32_t width, uint8_t* out0, uint8_t* out1) {
  row_sse2(y0, u_row, v_row, width, out0);
  if (y1) row_sse2(y1, u_row, v_row, width, out1);
}

#define BRV_AVX2 __attribute__((target("avx2")))

// Y' for eight pixels.
BRV_AVX2 inline __m256 luma_avx2(const uint8_t* y) {
  const __m128i yb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y));
  return _mm256_mul_ps(_mm256_set1_ps(kY),
                       _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(yb), _mm256_set1_epi32(16))));
}

// Four chroma bytes, each repeated for its two pixels, minus 128.
BRV_AVX2 inline __m256 chroma_avx2(const uint8_t* c) {
  uint32_t four;
  std::memcpy(&four, c, 4);
  const __m128i b = _mm_cvtsi32_si128(static_cast<int>(four));
  return _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(b, b)), _mm256_set1_epi32(128)));
}

// Eight pixels from their Y' and the products of their chroma. Truncating conversions, then two
// saturating packs (the clamp) leave each 128-bit half as R0-3 G0-3 B0-3 A0-3, which one byte shuffle
// turns into four RGBA pixels in order.
BRV_AVX2 inline void store8_avx2(__m256 yp, __m256 rv, __m256 gu, __m256 gv, __m256 bu, uint8_t* out) {
  const __m256i r = _mm256_cvttps_epi32(_mm256_add_ps(yp, rv));
  const __m256i g = _mm256_cvttps_epi32(_mm256_sub_ps(_mm256_sub_ps(yp, gu), gv));
  const __m256i b = _mm256_cvttps_epi32(_mm256_add_ps(yp, bu));
  const __m256i rg = _mm256_packs_epi32(r, g);
  const __m256i ba = _mm256_packs_epi32(b, _mm256_set1_epi32(255));
  const __m256i planar = _mm256_packus_epi16(rg, ba);
  const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15,
                                         0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_shuffle_epi8(planar, order));
}

// Two rows that share their chroma row, eight pixels of each per step; the chroma products are
// computed once for both.
BRV_AVX2 void rows_avx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* u_row, const uint8_t* v_row,
                        uint32_t width, uint8_t* out0, uint8_t* out1) {
  const __m256 krv = _mm256_set1_ps(kRv), kgu = _mm256_set1_ps(kGu), kgv = _mm256_set1_ps(kGv);
  const __m256 kbu = _mm256_set1_ps(kBu);
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m256 u = chroma_avx2(u_row + x / 2), v = chroma_avx2(v_row + x / 2);
    const __m256 rv = _mm256_mul_ps(krv, v), gu = _mm256_mul_ps(kgu, u);
    const __m256 gv = _mm256_mul_ps(kgv, v), bu = _mm256_mul_ps(kbu, u);
    store8_avx2(luma_avx2(y0 + x), rv, gu, gv, bu, out0 + 4 * size_t{x});
    if (y1) store8_avx2(luma_avx2(y1 + x), rv, gu, gv, bu, out1 + 4 * size_t{x});
  }
  row_scalar_from(y0, u_row, v_row, x, width, out0);
  if (y1) row_scalar_from(y1, u_row, v_row, x, width, out1);
}

// g++ 12's AVX-512 headers build some intrinsics on a deliberately undefined vector and then warn
// that it may be used uninitialised (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define BRV_AVX512 __attribute__((target("avx512f,avx512bw")))

// Y' for sixteen pixels.
BRV_AVX512 inline __m512 luma_avx512(const uint8_t* y) {
  const __m128i yb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  return _mm512_mul_ps(_mm512_set1_ps(kY),
                       _mm512_cvtepi32_ps(_mm512_sub_epi32(_mm512_cvtepu8_epi32(yb), _mm512_set1_epi32(16))));
}

// Eight chroma bytes, each repeated for its two pixels, minus 128.
BRV_AVX512 inline __m512 chroma_avx512(const uint8_t* c) {
  const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(c));
  return _mm512_cvtepi32_ps(
      _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_unpacklo_epi8(b, b)), _mm512_set1_epi32(128)));
}

// Sixteen pixels, as store8_avx2 does eight: the packs work within each 128-bit lane, so every lane
// ends as four RGBA pixels in order.
BRV_AVX512 inline void store16_avx512(__m512 yp, __m512 rv, __m512 gu, __m512 gv, __m512 bu, uint8_t* out) {
  const __m512i r = _mm512_cvttps_epi32(_mm512_add_ps(yp, rv));
  const __m512i g = _mm512_cvttps_epi32(_mm512_sub_ps(_mm512_sub_ps(yp, gu), gv));
  const __m512i b = _mm512_cvttps_epi32(_mm512_add_ps(yp, bu));
  const __m512i rg = _mm512_packs_epi32(r, g);
  const __m512i ba = _mm512_packs_epi32(b, _mm512_set1_epi32(255));
  const __m512i planar = _mm512_packus_epi16(rg, ba);
  const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
  _mm512_storeu_si512(out, _mm512_shuffle_epi8(planar, order));
}

// rows_avx2 with sixteen pixels per step; the last fewer than sixteen go through the AVX2 form.
BRV_AVX512 void rows_avx512(const uint8_t* y0, const uint8_t* y1, const uint8_t* u_row, const uint8_t* v_row,
                            uint32_t width, uint8_t* out0, uint8_t* out1) {
  const __m512 krv = _mm512_set1_ps(kRv), kgu = _mm512_set1_ps(kGu), kgv = _mm512_set1_ps(kGv);
  const __m512 kbu = _mm512_set1_ps(kBu);
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m512 u = chroma_avx512(u_row + x / 2), v = chroma_avx512(v_row + x / 2);
    const __m512 rv = _mm512_mul_ps(krv, v), gu = _mm512_mul_ps(kgu, u);
    const __m512 gv = _mm512_mul_ps(kgv, v), bu = _mm512_mul_ps(kbu, u);
    store16_avx512(luma_avx512(y0 + x), rv, gu, gv, bu, out0 + 4 * size_t{x});
    if (y1) store16_avx512(luma_avx512(y1 + x), rv, gu, gv, bu, out1 + 4 * size_t{x});
  }
  rows_avx2(y0 + x, y1 ? y1 + x : nullptr, u_row + x / 2, v_row + x / 2, width - x, out0 + 4 * size_t{x},
            y1 ? out1 + 4 * size_t{x} : nullptr);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // BRV_X86

RowPairFn kernel_fn(I420Kernel kernel) {
  switch (kernel) {
#if BRV_X86
    case I420Kernel::kSse2: return &rows_sse2;
    case I420Kernel::kAvx2: return &rows_avx2;
    case I420Kernel::kAvx512: return &rows_avx512;
#endif
    default: return &rows_scalar;
  }
}

I420Kernel best_kernel() {
#if BRV_X86
  static const I420Kernel best = avx512_kernels_worthwhile()       ? I420Kernel::kAvx512
                                 : __builtin_cpu_supports("avx2") ? I420Kernel::kAvx2
                                                                  : I420Kernel::kSse2;
  return best;
#else
  return I420Kernel::kScalar;
#endif
}

}  // namespace

bool i420_kernel_available(I420Kernel kernel) {
  switch (kernel) {
    case I420Kernel::kScalar: return true;
#if BRV_X86
    case I420Kernel::kSse2: return true;
    case I420Kernel::kAvx2: return __builtin_cpu_supports("avx2");
    case I420Kernel::kAvx512: return avx512_kernels_supported();
#endif
    default: return false;
  }
}

void i420_to_rgba_with(const I420View& image, I420Kernel kernel, std::vector<uint8_t>& out) {
  const RowPairFn rows = kernel_fn(kernel);
  const size_t row_bytes = size_t{image.width} * 4;
  out.resize(row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; y += 2) {
    const bool pair = y + 1 < image.height;
    const uint8_t* y0 = image.y + y * image.y_stride;
    uint8_t* out0 = out.data() + y * row_bytes;
    rows(y0, pair ? y0 + image.y_stride : nullptr, image.u + (y / 2) * image.uv_stride,
         image.v + (y / 2) * image.uv_stride, image.width, out0, pair ? out0 + row_bytes : nullptr);
  }
}

std::vector<uint8_t> i420_to_rgba_with(const I420View& image, I420Kernel kernel) {
  std::vector<uint8_t> out;
  i420_to_rgba_with(image, kernel, out);
  return out;
}

std::vector<uint8_t> i420_to_rgba(const I420View& image) { return i420_to_rgba_with(image, best_kernel()); }

void i420_to_rgba(const I420View& image, std::vector<uint8_t>& out) { i420_to_rgba_with(image, best_kernel(), out); }

}  // namespace brv
