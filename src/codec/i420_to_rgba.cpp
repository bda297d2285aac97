#include <cstring>

#include "codec/color_convert.h"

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

using RowFn = void (*)(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
                       uint8_t* out);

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

void row_scalar(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
                uint8_t* out) {
  row_scalar_from(y_row, u_row, v_row, 0, width, out);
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

#define BRV_AVX2 __attribute__((target("avx2")))

// One channel's eight float lanes as clamped bytes in the low byte of each 32-bit lane, shifted.
BRV_AVX2 inline __m256i channel_lanes(__m256 v, int shift) {
  const __m256i i = _mm256_cvttps_epi32(v);
  const __m256i c = _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), _mm256_set1_epi32(255));
  return _mm256_slli_epi32(c, shift);
}

// Eight pixels per step, one pixel per 32-bit lane, so no lane ever crosses another.
BRV_AVX2 void row_avx2(const uint8_t* y_row, const uint8_t* u_row, const uint8_t* v_row, uint32_t width,
                       uint8_t* out) {
  const __m256 ky = _mm256_set1_ps(kY), krv = _mm256_set1_ps(kRv), kgu = _mm256_set1_ps(kGu);
  const __m256 kgv = _mm256_set1_ps(kGv), kbu = _mm256_set1_ps(kBu);
  const __m256i k16 = _mm256_set1_epi32(16), k128 = _mm256_set1_epi32(128);
  const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  uint32_t x = 0;
  for (; x + 8 <= width; x += 8) {
    const __m128i yb = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(y_row + x));
    uint32_t u4, v4;
    std::memcpy(&u4, u_row + x / 2, 4);
    std::memcpy(&v4, v_row + x / 2, 4);
    const __m128i ub = _mm_cvtsi32_si128(static_cast<int>(u4));
    const __m128i vb = _mm_cvtsi32_si128(static_cast<int>(v4));
    const __m256 yp = _mm256_mul_ps(ky, _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(yb), k16)));
    const __m256 u = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(ub, ub)), k128));
    const __m256 v = _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_unpacklo_epi8(vb, vb)), k128));
    const __m256 r = _mm256_add_ps(yp, _mm256_mul_ps(krv, v));
    const __m256 g = _mm256_sub_ps(_mm256_sub_ps(yp, _mm256_mul_ps(kgu, u)), _mm256_mul_ps(kgv, v));
    const __m256 b = _mm256_add_ps(yp, _mm256_mul_ps(kbu, u));
    const __m256i px = _mm256_or_si256(_mm256_or_si256(channel_lanes(r, 0), channel_lanes(g, 8)),
                                       _mm256_or_si256(channel_lanes(b, 16), alpha));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * size_t{x}), px);
  }
  row_scalar_from(y_row, u_row, v_row, x, width, out);
}

#endif  // BRV_X86

RowFn kernel_fn(I420Kernel kernel) {
  switch (kernel) {
#if BRV_X86
    case I420Kernel::kSse2: return &row_sse2;
    case I420Kernel::kAvx2: return &row_avx2;
#endif
    default: return &row_scalar;
  }
}

I420Kernel best_kernel() {
#if BRV_X86
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? I420Kernel::kAvx2 : I420Kernel::kSse2;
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
#endif
    default: return false;
  }
}

std::vector<uint8_t> i420_to_rgba_with(const I420View& image, I420Kernel kernel) {
  const RowFn row = kernel_fn(kernel);
  const size_t row_bytes = size_t{image.width} * 4;
  std::vector<uint8_t> out(row_bytes * image.height);
  for (uint32_t y = 0; y < image.height; ++y) {
    row(image.y + y * image.y_stride, image.u + (y / 2) * image.uv_stride,
        image.v + (y / 2) * image.uv_stride, image.width, out.data() + y * row_bytes);
  }
  return out;
}

std::vector<uint8_t> i420_to_rgba(const I420View& image) { return i420_to_rgba_with(image, best_kernel()); }

}  // namespace brv
