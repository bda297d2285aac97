#include "codec/color_convert.h"
#include "codec/simd_support.h"

#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define BRV_X86 1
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
// so no clamp is needed.
void luma_from(const uint8_t* rgba, uint32_t begin, uint32_t width, uint8_t* y_out) {
  for (uint32_t x = begin; x < width; ++x) {
    const uint8_t* p = rgba + 4 * size_t{x};
    y_out[x] = static_cast<uint8_t>(static_cast<uint16_t>(4096 + 66 * p[0] + 129 * p[1] + 25 * p[2]) >> 8);
  }
}

// U = 128 + (-38 R + -74 G + 112 B) / 256 and V = 128 + (112 R - 94 G - 18 B) / 256 over the block's
// mean colour, truncated. With sums of four pixels in place of means the numerators below are exact
// multiples of 1/1024, always positive and never above 255 * 1024, so the shift truncates like the
// float form and no clamp is needed.
void chroma_from(const uint8_t* row0, const uint8_t* row1, uint32_t begin, uint32_t half_width,
                 uint8_t* u_out, uint8_t* v_out) {
  for (uint32_t x = begin; x < half_width; ++x) {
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

// Two pixel rows into their two luma rows and one chroma row; width is even.
using RowPairFn = void (*)(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1,
                           uint8_t* u, uint8_t* v);

void rows_scalar(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1, uint8_t* u,
                 uint8_t* v) {
  luma_from(row0, 0, width, y0);
  luma_from(row1, 0, width, y1);
  chroma_from(row0, row1, 0, width / 2, u, v);
}

#if BRV_X86

#define BRV_AVX2 __attribute__((target("avx2")))

// The same integer arithmetic as the scalar form, sixteen pixels of each row per step. Pixels are
// widened to 16-bit lanes (R G B A R G B A per 128 bits); one multiply-add per coefficient pair and a
// horizontal add give each pixel's (or each column pair's) sum in a 32-bit lane.

// 16-bit lanes of eight pixels in the order the unpacks leave them: lo holds pixels 0, 1 | 4, 5 and
// hi pixels 2, 3 | 6, 7 (per 128-bit half).
BRV_AVX2 inline void widen(__m256i px, __m256i& lo, __m256i& hi) {
  lo = _mm256_unpacklo_epi8(px, _mm256_setzero_si256());
  hi = _mm256_unpackhi_epi8(px, _mm256_setzero_si256());
}

// 66 R + 129 G + 25 B + 4096 for eight pixels, in pixel order 0-3 | 4-7.
BRV_AVX2 inline __m256i luma_sums(__m256i px) {
  const __m256i coef = _mm256_setr_epi16(66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0, 66, 129, 25, 0);
  __m256i lo, hi;
  widen(px, lo, hi);
  const __m256i sums = _mm256_hadd_epi32(_mm256_madd_epi16(lo, coef), _mm256_madd_epi16(hi, coef));
  return _mm256_add_epi32(sums, _mm256_set1_epi32(4096));
}

// Sixteen luma bytes from sixteen pixels.
BRV_AVX2 inline void luma16(const uint8_t* rgba, uint8_t* y_out) {
  const __m256i a = luma_sums(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba)));
  const __m256i b = luma_sums(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(rgba + 32)));
  // Pixels 0-3 8-11 | 4-7 12-15 as 16-bit lanes, put in order, then to bytes.
  const __m256i words = _mm256_permute4x64_epi64(
      _mm256_packs_epi32(_mm256_srli_epi32(a, 8), _mm256_srli_epi32(b, 8)), 0xD8);
  const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(words, words), 0xD8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y_out), _mm256_castsi256_si128(bytes));
}

// For eight pixels of each row: the block sums weighted by `coef`, one 32-bit lane per column of
// two pixels, in column order 0-3 | 4-7.
BRV_AVX2 inline __m256i column_sums(__m256i lo, __m256i hi, __m256i coef) {
  return _mm256_hadd_epi32(_mm256_madd_epi16(lo, coef), _mm256_madd_epi16(hi, coef));
}

// Eight U and eight V bytes from sixteen pixels of each of two rows.
BRV_AVX2 inline void chroma8(const uint8_t* row0, const uint8_t* row1, uint8_t* u_out, uint8_t* v_out) {
  const __m256i cu = _mm256_setr_epi16(-38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0, -38, -74, 112, 0);
  const __m256i cv = _mm256_setr_epi16(112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0, 112, -94, -18, 0);
  __m256i lo[2], hi[2];
  for (int half = 0; half < 2; ++half) {
    __m256i lo0, hi0, lo1, hi1;
    widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 32 * half)), lo0, hi0);
    widen(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 32 * half)), lo1, hi1);
    lo[half] = _mm256_add_epi16(lo0, lo1);  // each pixel column's two rows, at most 510
    hi[half] = _mm256_add_epi16(hi0, hi1);
  }
  // Adding neighbouring columns gives blocks 0 1 4 5 | 2 3 6 7.
  const __m256i bias = _mm256_set1_epi32(131072);
  const __m256i u = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_hadd_epi32(column_sums(lo[0], hi[0], cu), column_sums(lo[1], hi[1], cu)), bias), 10);
  const __m256i v = _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_hadd_epi32(column_sums(lo[0], hi[0], cv), column_sums(lo[1], hi[1], cv)), bias), 10);
  // Bytes U0 U1 U4 U5 V0 V1 V4 V5 | U2 U3 U6 U7 V2 V3 V6 V7 (twice per half), gathered into
  // U0 U1 U4 U5 U2 U3 U6 U7 V0 V1 V4 V5 V2 V3 V6 V7 and put in order by one byte shuffle.
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(u, v), _mm256_setzero_si256());
  const __m256i gathered = _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 0, 0, 0, 0));
  const __m128i order = _mm_setr_epi8(0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15);
  const __m128i uv = _mm_shuffle_epi8(_mm256_castsi256_si128(gathered), order);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(u_out), uv);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(v_out), _mm_unpackhi_epi64(uv, uv));
}

BRV_AVX2 void rows_avx2(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1,
                        uint8_t* u, uint8_t* v) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const size_t off = 4 * size_t{x};
    luma16(row0 + off, y0 + x);
    luma16(row1 + off, y1 + x);
    chroma8(row0 + off, row1 + off, u + x / 2, v + x / 2);
  }
  luma_from(row0, x, width, y0);
  luma_from(row1, x, width, y1);
  chroma_from(row0, row1, x / 2, width / 2, u, v);
}

// g++ 12's AVX-512 headers build some intrinsics on a deliberately undefined vector and then warn
// that it may be used uninitialised (fixed in g++ 13).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define BRV_AVX512 __attribute__((target("avx512f,avx512bw")))

// The same integer arithmetic again, sixteen pixels of each row per step, without widening: masking
// a pixel word (R G B A from the low byte) leaves R and B as the two 16-bit halves of a 32-bit lane,
// and shifting it first leaves G and A, so one multiply-add per pair gives each pixel's weighted sum.
struct PixelPairs {
  __m512i rb;  // R | B << 16 per pixel
  __m512i ga;  // G | A << 16 per pixel
};

BRV_AVX512 inline PixelPairs split_pairs(const uint8_t* rgba) {
  const __m512i px = _mm512_loadu_si512(rgba);
  const __m512i low_bytes = _mm512_set1_epi32(0x00FF00FF);
  return {_mm512_and_si512(px, low_bytes), _mm512_and_si512(_mm512_srli_epi32(px, 8), low_bytes)};
}

// (4096 + 66 R + 129 G + 25 B) >> 8 for sixteen pixels, stored as sixteen bytes.
BRV_AVX512 inline void luma16_avx512(const PixelPairs& p, uint8_t* y_out) {
  const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(p.rb, _mm512_set1_epi32(66 | (25 << 16))),
                                       _mm512_madd_epi16(p.ga, _mm512_set1_epi32(129)));
  const __m512i y = _mm512_srli_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(4096)), 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(y_out), _mm512_cvtepi32_epi8(y));
}

// (131072 + cr R + cg G + cb B) >> 10 over block sums held in the low 32 bits of each 64-bit lane,
// stored as eight bytes.
BRV_AVX512 inline void chroma8_avx512(__m512i rb_sums, __m512i ga_sums, int16_t cr, int16_t cg, int16_t cb,
                                      uint8_t* out) {
  const __m512i rb_coef = _mm512_set1_epi32(static_cast<uint16_t>(cr) | (static_cast<uint16_t>(cb) << 16));
  const __m512i ga_coef = _mm512_set1_epi32(static_cast<uint16_t>(cg));
  const __m512i sum = _mm512_add_epi32(_mm512_madd_epi16(rb_sums, rb_coef), _mm512_madd_epi16(ga_sums, ga_coef));
  const __m512i c = _mm512_srai_epi32(_mm512_add_epi32(sum, _mm512_set1_epi32(131072)), 10);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm512_cvtepi64_epi8(c));
}

BRV_AVX512 void rows_avx512(const uint8_t* row0, const uint8_t* row1, uint32_t width, uint8_t* y0, uint8_t* y1,
                            uint8_t* u, uint8_t* v) {
  uint32_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const size_t off = 4 * size_t{x};
    const PixelPairs a = split_pairs(row0 + off), b = split_pairs(row1 + off);
    luma16_avx512(a, y0 + x);
    luma16_avx512(b, y1 + x);
    // Each column's two rows (at most 510 per 16-bit half), then each pair of columns: the block
    // sums land in the low half of every 64-bit lane.
    const __m512i rb = _mm512_add_epi16(a.rb, b.rb), ga = _mm512_add_epi16(a.ga, b.ga);
    const __m512i rb_sums = _mm512_add_epi16(rb, _mm512_srli_epi64(rb, 32));
    const __m512i ga_sums = _mm512_add_epi16(ga, _mm512_srli_epi64(ga, 32));
    chroma8_avx512(rb_sums, ga_sums, -38, -74, 112, u + x / 2);
    chroma8_avx512(rb_sums, ga_sums, 112, -94, -18, v + x / 2);
  }
  luma_from(row0, x, width, y0);
  luma_from(row1, x, width, y1);
  chroma_from(row0, row1, x / 2, width / 2, u, v);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#endif  // BRV_X86

RowPairFn kernel_fn(I420Kernel kernel) {
#if BRV_X86
  if (kernel == I420Kernel::kAvx2) return &rows_avx2;
  if (kernel == I420Kernel::kAvx512) return &rows_avx512;
#endif
  (void)kernel;
  return &rows_scalar;
}

I420Kernel best_kernel() {
#if BRV_X86
  static const I420Kernel best = avx512_kernels_worthwhile()       ? I420Kernel::kAvx512
                                 : __builtin_cpu_supports("avx2") ? I420Kernel::kAvx2
                                                                  : I420Kernel::kScalar;
  return best;
#endif
  return I420Kernel::kScalar;
}

}  // namespace

bool rgba_to_i420_kernel_available(I420Kernel kernel) {
  switch (kernel) {
    case I420Kernel::kScalar: return true;
#if BRV_X86
    case I420Kernel::kAvx2: return __builtin_cpu_supports("avx2");
    case I420Kernel::kAvx512: return avx512_kernels_supported();
#endif
    default: return false;
  }
}

void rgba_to_i420_with(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out,
                       I420Kernel kernel) {
  const RowPairFn rows = kernel_fn(kernel);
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
    uint8_t* y0 = y_plane + size_t{y} * width;
    rows(row0, row0 + row_bytes, width, y0, y0 + width, u_plane + (y / 2) * half_w, v_plane + (y / 2) * half_w);
  }
}

void rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height, std::vector<uint8_t>& out) {
  rgba_to_i420_with(rgba, width, height, out, best_kernel());
}

std::vector<uint8_t> rgba_to_i420(const uint8_t* rgba, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  rgba_to_i420(rgba, width, height, out);
  return out;
}

}  // namespace brv
