#include "base/blake3.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define BRV_BLAKE3_X86 1
#include <immintrin.h>
// The vector paths are compiled for their instruction sets function by function, so the rest of the
// program keeps the baseline ISA; they run only once the CPU has been seen to support them.
#define BRV_TARGET_SSE41 __attribute__((target("sse4.1")))
#define BRV_TARGET_AVX2 __attribute__((target("avx2")))
#endif

namespace brv {
namespace {

using Words8 = std::array<uint32_t, 8>;
using Words16 = std::array<uint32_t, 16>;

constexpr size_t kBlockLen = 64;
constexpr size_t kChunkLen = 1024;
constexpr size_t kCvLen = 32;
// Whole chunks hashed per batch in update(); their chaining values take 2 KiB.
constexpr size_t kBatchChunks = 64;

constexpr Words8 kIv = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                        0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
// Message word order of each of the 7 rounds: the permutation {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5,
// 9, 14, 15, 8} applied round after round, written out so no round copies the block.
constexpr uint8_t kSchedule[7][16] = {
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
    {2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8},
    {3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1},
    {10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6},
    {12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4},
    {9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7},
    {11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13}};

constexpr uint32_t kChunkStart = 1u << 0;
constexpr uint32_t kChunkEnd = 1u << 1;
constexpr uint32_t kParent = 1u << 2;
constexpr uint32_t kRoot = 1u << 3;

// ---- Portable compression -------------------------------------------------------------------------

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline void g(Words16& s, int a, int b, int c, int d, uint32_t mx, uint32_t my) {
  s[a] = s[a] + s[b] + mx;
  s[d] = rotr(s[d] ^ s[a], 16);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 12);
  s[a] = s[a] + s[b] + my;
  s[d] = rotr(s[d] ^ s[a], 8);
  s[c] = s[c] + s[d];
  s[b] = rotr(s[b] ^ s[c], 7);
}

// The full 16-word output of the compression function.
Words16 compress(const Words8& cv, const Words16& block, uint64_t counter, uint32_t block_len,
                 uint32_t flags) {
  Words16 s = {cv[0], cv[1], cv[2], cv[3], cv[4], cv[5], cv[6], cv[7],
               kIv[0], kIv[1], kIv[2], kIv[3], static_cast<uint32_t>(counter),
               static_cast<uint32_t>(counter >> 32), block_len, flags};
  for (const uint8_t* m : kSchedule) {
    g(s, 0, 4, 8, 12, block[m[0]], block[m[1]]);
    g(s, 1, 5, 9, 13, block[m[2]], block[m[3]]);
    g(s, 2, 6, 10, 14, block[m[4]], block[m[5]]);
    g(s, 3, 7, 11, 15, block[m[6]], block[m[7]]);
    g(s, 0, 5, 10, 15, block[m[8]], block[m[9]]);
    g(s, 1, 6, 11, 12, block[m[10]], block[m[11]]);
    g(s, 2, 7, 8, 13, block[m[12]], block[m[13]]);
    g(s, 3, 4, 9, 14, block[m[14]], block[m[15]]);
  }
  for (int i = 0; i < 8; ++i) {
    s[i] ^= s[i + 8];
    s[i + 8] ^= cv[i];
  }
  return s;
}

Words8 first8(const Words16& w) { return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]}; }

uint32_t load_le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void store_le32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

Words16 load_block(const uint8_t* p) {
  Words16 w;
  for (size_t i = 0; i < 16; ++i) w[i] = load_le32(p + 4 * i);
  return w;
}

// Chaining values travel between the hashing paths as 32 bytes, little-endian like the input.
Words8 load_cv(const uint8_t* p) {
  Words8 w;
  for (size_t i = 0; i < 8; ++i) w[i] = load_le32(p + 4 * i);
  return w;
}

void store_cv(uint8_t* p, const Words8& w) {
  for (size_t i = 0; i < 8; ++i) store_le32(p + 4 * i, w[i]);
}

// A node whose compression is deferred, so that the root can be compressed with the ROOT flag and
// any output length.
struct Output {
  Words8 cv;
  Words16 block;
  uint64_t counter;
  uint32_t block_len;
  uint32_t flags;

  Words8 chaining_value() const { return first8(compress(cv, block, counter, block_len, flags)); }

  void root_bytes(std::span<uint8_t> out) const {
    uint64_t block_counter = 0;
    size_t pos = 0;
    while (pos < out.size()) {
      const Words16 w = compress(cv, block, block_counter++, block_len, flags | kRoot);
      for (int i = 0; i < 16 && pos < out.size(); ++i) {
        for (int byte = 0; byte < 4 && pos < out.size(); ++byte) {
          out[pos++] = static_cast<uint8_t>(w[i] >> (8 * byte));
        }
      }
    }
  }
};

Output parent_output(const Words8& left, const Words8& right) {
  Words16 block;
  std::copy(left.begin(), left.end(), block.begin());
  std::copy(right.begin(), right.end(), block.begin() + 8);
  return Output{kIv, block, 0, 64, kParent};
}

// ---- Many inputs at once ---------------------------------------------------------------------------

// What is done to each of many inputs of equal length: its `blocks` 64-byte blocks are compressed in a
// chain starting from the IV, the first with flags | flags_start, the last with flags | flags_end.
// Input i of a call uses the call's counter + i for chunks, the call's counter for parents.
struct ManyJob {
  size_t blocks;
  bool step_counter;
  uint32_t flags;
  uint32_t flags_start;
  uint32_t flags_end;

  uint32_t block_flags(size_t b) const {
    return flags | (b == 0 ? flags_start : 0) | (b + 1 == blocks ? flags_end : 0);
  }
  uint64_t counter_of(uint64_t counter, size_t i) const { return counter + (step_counter ? i : 0); }
};

constexpr ManyJob kChunkJob{kChunkLen / kBlockLen, true, 0, kChunkStart, kChunkEnd};
constexpr ManyJob kParentJob{1, false, kParent, 0, 0};

// Each hash_many_* writes the chaining value of inputs[i] to out + 32 * i.
void hash_many_portable(const uint8_t* const* inputs, size_t count, const ManyJob& job,
                        uint64_t counter, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    Words8 cv = kIv;
    for (size_t b = 0; b < job.blocks; ++b) {
      cv = first8(compress(cv, load_block(inputs[i] + b * kBlockLen), job.counter_of(counter, i),
                           kBlockLen, job.block_flags(b)));
    }
    store_cv(out + i * kCvLen, cv);
  }
}

#ifdef BRV_BLAKE3_X86

// The vector paths keep one input per lane: word w of the state or of the message block is one vector
// holding word w of every input. Blocks are loaded as rows (one input's consecutive words) and
// transposed into that layout; the chaining values are transposed back at the end.

// -- SSE4.1, 4 lanes --

BRV_TARGET_SSE41 inline __m128i rotr16_x4(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
BRV_TARGET_SSE41 inline __m128i rotr12_x4(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 12), _mm_slli_epi32(x, 20));
}
BRV_TARGET_SSE41 inline __m128i rotr8_x4(__m128i x) {
  return _mm_shuffle_epi8(x, _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
BRV_TARGET_SSE41 inline __m128i rotr7_x4(__m128i x) {
  return _mm_or_si128(_mm_srli_epi32(x, 7), _mm_slli_epi32(x, 25));
}

BRV_TARGET_SSE41 inline void g_x4(__m128i* v, int a, int b, int c, int d, __m128i mx, __m128i my) {
  v[a] = _mm_add_epi32(_mm_add_epi32(v[a], v[b]), mx);
  v[d] = rotr16_x4(_mm_xor_si128(v[d], v[a]));
  v[c] = _mm_add_epi32(v[c], v[d]);
  v[b] = rotr12_x4(_mm_xor_si128(v[b], v[c]));
  v[a] = _mm_add_epi32(_mm_add_epi32(v[a], v[b]), my);
  v[d] = rotr8_x4(_mm_xor_si128(v[d], v[a]));
  v[c] = _mm_add_epi32(v[c], v[d]);
  v[b] = rotr7_x4(_mm_xor_si128(v[b], v[c]));
}

// One round, its message order fixed at compile time so that the state can stay in registers.
template <size_t r>
BRV_TARGET_SSE41 inline void round_x4(__m128i* v, const __m128i* m) {
  constexpr const uint8_t* s = kSchedule[r];
  g_x4(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g_x4(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g_x4(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g_x4(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g_x4(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g_x4(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g_x4(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g_x4(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

BRV_TARGET_SSE41 inline void rounds_x4(__m128i* v, const __m128i* m) {
  round_x4<0>(v, m);
  round_x4<1>(v, m);
  round_x4<2>(v, m);
  round_x4<3>(v, m);
  round_x4<4>(v, m);
  round_x4<5>(v, m);
  round_x4<6>(v, m);
}

// Rows r[0..3] become columns: afterwards r[i] holds what was word i of each row.
BRV_TARGET_SSE41 inline void transpose_x4(__m128i* r) {
  const __m128i t0 = _mm_unpacklo_epi32(r[0], r[1]);
  const __m128i t1 = _mm_unpackhi_epi32(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi32(r[2], r[3]);
  const __m128i t3 = _mm_unpackhi_epi32(r[2], r[3]);
  r[0] = _mm_unpacklo_epi64(t0, t2);
  r[1] = _mm_unpackhi_epi64(t0, t2);
  r[2] = _mm_unpacklo_epi64(t1, t3);
  r[3] = _mm_unpackhi_epi64(t1, t3);
}

BRV_TARGET_SSE41 inline __m128i splat_x4(uint32_t x) { return _mm_set1_epi32(static_cast<int>(x)); }

// Four inputs, one per lane; writes 4 chaining values to out.
BRV_TARGET_SSE41 void hash4_sse41(const uint8_t* const* in, const ManyJob& job, uint64_t counter,
                                  uint8_t* out) {
  uint32_t lo[4], hi[4];
  for (size_t j = 0; j < 4; ++j) {
    const uint64_t c = job.counter_of(counter, j);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m128i counter_lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lo));
  const __m128i counter_hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hi));

  __m128i h[8];
  for (size_t i = 0; i < 8; ++i) h[i] = splat_x4(kIv[i]);
  for (size_t b = 0; b < job.blocks; ++b) {
    __m128i m[16];
    for (size_t q = 0; q < 4; ++q) {
      for (size_t j = 0; j < 4; ++j) {
        m[4 * q + j] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[j] + b * kBlockLen + 16 * q));
      }
      transpose_x4(m + 4 * q);
    }
    __m128i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     splat_x4(kIv[0]), splat_x4(kIv[1]), splat_x4(kIv[2]), splat_x4(kIv[3]),
                     counter_lo, counter_hi, splat_x4(kBlockLen), splat_x4(job.block_flags(b))};
    rounds_x4(v, m);
    for (size_t i = 0; i < 8; ++i) h[i] = _mm_xor_si128(v[i], v[i + 8]);
  }
  transpose_x4(h);
  transpose_x4(h + 4);
  for (size_t j = 0; j < 4; ++j) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * kCvLen), h[j]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * kCvLen + 16), h[4 + j]);
  }
}

// -- AVX2, 8 lanes --

BRV_TARGET_AVX2 inline __m256i rotr16_x8(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13,
                                                 2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13));
}
BRV_TARGET_AVX2 inline __m256i rotr12_x8(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 12), _mm256_slli_epi32(x, 20));
}
BRV_TARGET_AVX2 inline __m256i rotr8_x8(__m256i x) {
  return _mm256_shuffle_epi8(x, _mm256_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12,
                                                 1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12));
}
BRV_TARGET_AVX2 inline __m256i rotr7_x8(__m256i x) {
  return _mm256_or_si256(_mm256_srli_epi32(x, 7), _mm256_slli_epi32(x, 25));
}

BRV_TARGET_AVX2 inline void g_x8(__m256i* v, int a, int b, int c, int d, __m256i mx, __m256i my) {
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), mx);
  v[d] = rotr16_x8(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rotr12_x8(_mm256_xor_si256(v[b], v[c]));
  v[a] = _mm256_add_epi32(_mm256_add_epi32(v[a], v[b]), my);
  v[d] = rotr8_x8(_mm256_xor_si256(v[d], v[a]));
  v[c] = _mm256_add_epi32(v[c], v[d]);
  v[b] = rotr7_x8(_mm256_xor_si256(v[b], v[c]));
}

// One round, its message order fixed at compile time so that the state can stay in registers.
template <size_t r>
BRV_TARGET_AVX2 inline void round_x8(__m256i* v, const __m256i* m) {
  constexpr const uint8_t* s = kSchedule[r];
  g_x8(v, 0, 4, 8, 12, m[s[0]], m[s[1]]);
  g_x8(v, 1, 5, 9, 13, m[s[2]], m[s[3]]);
  g_x8(v, 2, 6, 10, 14, m[s[4]], m[s[5]]);
  g_x8(v, 3, 7, 11, 15, m[s[6]], m[s[7]]);
  g_x8(v, 0, 5, 10, 15, m[s[8]], m[s[9]]);
  g_x8(v, 1, 6, 11, 12, m[s[10]], m[s[11]]);
  g_x8(v, 2, 7, 8, 13, m[s[12]], m[s[13]]);
  g_x8(v, 3, 4, 9, 14, m[s[14]], m[s[15]]);
}

BRV_TARGET_AVX2 inline void rounds_x8(__m256i* v, const __m256i* m) {
  round_x8<0>(v, m);
  round_x8<1>(v, m);
  round_x8<2>(v, m);
  round_x8<3>(v, m);
  round_x8<4>(v, m);
  round_x8<5>(v, m);
  round_x8<6>(v, m);
}

// Rows r[0..7] become columns: afterwards r[i] holds what was word i of each row.
BRV_TARGET_AVX2 inline void transpose_x8(__m256i* r) {
  // Pairs of rows interleaved, then quads: each 128-bit half then holds one word of four rows, the
  // low half from words 0..3, the high half from words 4..7.
  const __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]);
  const __m256i t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  const __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]);
  const __m256i t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  const __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]);
  const __m256i t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  const __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]);
  const __m256i t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  const __m256i q0 = _mm256_unpacklo_epi64(t0, t2);  // word 0 | word 4 of rows 0..3
  const __m256i q1 = _mm256_unpackhi_epi64(t0, t2);  // word 1 | word 5
  const __m256i q2 = _mm256_unpacklo_epi64(t1, t3);  // word 2 | word 6
  const __m256i q3 = _mm256_unpackhi_epi64(t1, t3);  // word 3 | word 7
  const __m256i q4 = _mm256_unpacklo_epi64(t4, t6);  // the same for rows 4..7
  const __m256i q5 = _mm256_unpackhi_epi64(t4, t6);
  const __m256i q6 = _mm256_unpacklo_epi64(t5, t7);
  const __m256i q7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(q0, q4, 0x20);
  r[1] = _mm256_permute2x128_si256(q1, q5, 0x20);
  r[2] = _mm256_permute2x128_si256(q2, q6, 0x20);
  r[3] = _mm256_permute2x128_si256(q3, q7, 0x20);
  r[4] = _mm256_permute2x128_si256(q0, q4, 0x31);
  r[5] = _mm256_permute2x128_si256(q1, q5, 0x31);
  r[6] = _mm256_permute2x128_si256(q2, q6, 0x31);
  r[7] = _mm256_permute2x128_si256(q3, q7, 0x31);
}

BRV_TARGET_AVX2 inline __m256i splat_x8(uint32_t x) { return _mm256_set1_epi32(static_cast<int>(x)); }

// Eight inputs, one per lane; writes 8 chaining values to out.
BRV_TARGET_AVX2 void hash8_avx2(const uint8_t* const* in, const ManyJob& job, uint64_t counter,
                                uint8_t* out) {
  uint32_t lo[8], hi[8];
  for (size_t j = 0; j < 8; ++j) {
    const uint64_t c = job.counter_of(counter, j);
    lo[j] = static_cast<uint32_t>(c);
    hi[j] = static_cast<uint32_t>(c >> 32);
  }
  const __m256i counter_lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lo));
  const __m256i counter_hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(hi));

  __m256i h[8];
  for (size_t i = 0; i < 8; ++i) h[i] = splat_x8(kIv[i]);
  for (size_t b = 0; b < job.blocks; ++b) {
    __m256i m[16];
    for (size_t half = 0; half < 2; ++half) {
      for (size_t j = 0; j < 8; ++j) {
        m[8 * half + j] =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in[j] + b * kBlockLen + 32 * half));
      }
      transpose_x8(m + 8 * half);
    }
    __m256i v[16] = {h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7],
                     splat_x8(kIv[0]), splat_x8(kIv[1]), splat_x8(kIv[2]), splat_x8(kIv[3]),
                     counter_lo, counter_hi, splat_x8(kBlockLen), splat_x8(job.block_flags(b))};
    rounds_x8(v, m);
    for (size_t i = 0; i < 8; ++i) h[i] = _mm256_xor_si256(v[i], v[i + 8]);
  }
  transpose_x8(h);
  for (size_t j = 0; j < 8; ++j) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j * kCvLen), h[j]);
}

// Runs a `width`-lane kernel over `count` < `width` inputs: the spare lanes repeat the last input and
// their results are dropped.
template <size_t width>
void hash_short_group(void (*kernel)(const uint8_t* const*, const ManyJob&, uint64_t, uint8_t*),
                  const uint8_t* const* inputs, size_t count, const ManyJob& job, uint64_t counter,
                  uint8_t* out) {
  const uint8_t* lanes[width];
  for (size_t j = 0; j < width; ++j) lanes[j] = inputs[std::min(j, count - 1)];
  uint8_t cvs[width * kCvLen];
  kernel(lanes, job, counter, cvs);
  std::memcpy(out, cvs, count * kCvLen);
}

void hash_many_sse41(const uint8_t* const* inputs, size_t count, const ManyJob& job, uint64_t counter,
                     uint8_t* out) {
  size_t i = 0;
  for (; count - i >= 4; i += 4) {
    hash4_sse41(inputs + i, job, job.counter_of(counter, i), out + i * kCvLen);
  }
  const size_t rest = count - i;
  if (rest >= 2) {
    hash_short_group<4>(hash4_sse41, inputs + i, rest, job, job.counter_of(counter, i), out + i * kCvLen);
  } else if (rest == 1) {
    hash_many_portable(inputs + i, 1, job, job.counter_of(counter, i), out + i * kCvLen);
  }
}

void hash_many_avx2(const uint8_t* const* inputs, size_t count, const ManyJob& job, uint64_t counter,
                    uint8_t* out) {
  size_t i = 0;
  for (; count - i >= 8; i += 8) {
    hash8_avx2(inputs + i, job, job.counter_of(counter, i), out + i * kCvLen);
  }
  const size_t rest = count - i;
  if (rest > 4) {
    hash_short_group<8>(hash8_avx2, inputs + i, rest, job, job.counter_of(counter, i), out + i * kCvLen);
  } else if (rest > 0) {
    hash_many_sse41(inputs + i, rest, job, job.counter_of(counter, i), out + i * kCvLen);
  }
}

#endif  // BRV_BLAKE3_X86

// ---- Selection -------------------------------------------------------------------------------------

struct BackendList {
  std::array<Blake3Backend, 3> items{};
  size_t size = 0;
};

BackendList detect_backends() {
  BackendList list;
  list.items[list.size++] = Blake3Backend::kPortable;
#ifdef BRV_BLAKE3_X86
  __builtin_cpu_init();
  const bool sse41 = __builtin_cpu_supports("sse4.1");
  if (sse41) list.items[list.size++] = Blake3Backend::kSse41;
  // The AVX2 path hands its odd remainders to the SSE4.1 one.
  if (sse41 && __builtin_cpu_supports("avx2")) list.items[list.size++] = Blake3Backend::kAvx2;
#endif
  return list;
}

const BackendList& backends() {
  static const BackendList list = detect_backends();
  return list;
}

bool supported(Blake3Backend backend) {
  const BackendList& list = backends();
  return std::find(list.items.begin(), list.items.begin() + list.size, backend) !=
         list.items.begin() + list.size;
}

// -1: the best this CPU supports; otherwise a Blake3Backend forced by ForceBlake3Backend.
std::atomic<int> forced_backend{-1};

Blake3Backend active_backend() {
  const int forced = forced_backend.load(std::memory_order_relaxed);
  if (forced >= 0) return static_cast<Blake3Backend>(forced);
  const BackendList& list = backends();
  return list.items[list.size - 1];
}

void hash_many(const uint8_t* const* inputs, size_t count, const ManyJob& job, uint64_t counter,
               uint8_t* out) {
  if (count == 0) return;
  switch (active_backend()) {
#ifdef BRV_BLAKE3_X86
    case Blake3Backend::kAvx2:
      return hash_many_avx2(inputs, count, job, counter, out);
    case Blake3Backend::kSse41:
      return hash_many_sse41(inputs, count, job, counter, out);
#endif
    default:
      break;
  }
  hash_many_portable(inputs, count, job, counter, out);
}

}  // namespace

// ---- The hasher ------------------------------------------------------------------------------------

void Blake3::add_chunk_cvs(uint8_t* cvs, uint8_t* scratch, size_t count) {
  // The new nodes are merged a level at a time, `count` of them numbered from `first` on that level.
  // One with an odd number has its left sibling on top of the stack; the rest pair up with their right
  // neighbours, all pairs in one batch; a last one with an even number waits for its right sibling.
  // Those waiting go on the stack once the levels above are done, so that it stays largest first.
  std::array<Words8, kMaxDepth> waiting;
  size_t waiting_len = 0;
  const uint8_t* pairs[kBatchChunks / 2];
  uint64_t first = chunk_counter_;
  while (count > 0) {
    size_t made = 0;
    size_t pos = 0;
    if (first & 1) {
      const Words8 left = cv_stack_[--cv_stack_len_];
      store_cv(scratch, parent_output(left, load_cv(cvs)).chaining_value());
      made = pos = 1;
    }
    const size_t pair_count = (count - pos) / 2;
    for (size_t i = 0; i < pair_count; ++i) pairs[i] = cvs + (pos + 2 * i) * kCvLen;
    hash_many(pairs, pair_count, kParentJob, 0, scratch + made * kCvLen);
    if ((count - pos) % 2 == 1) waiting[waiting_len++] = load_cv(cvs + (count - 1) * kCvLen);
    count = made + pair_count;
    first >>= 1;
    std::swap(cvs, scratch);
  }
  while (waiting_len > 0) cv_stack_[cv_stack_len_++] = waiting[--waiting_len];
}

void Blake3::update(ByteSpan data) {
  const uint8_t* p = data.data();
  size_t len = data.size();
  if (chunk_len_ > 0) {
    const size_t take = std::min(kChunkLen - chunk_len_, len);
    if (take > 0) std::memcpy(chunk_.data() + chunk_len_, p, take);
    chunk_len_ += take;
    p += take;
    len -= take;
    if (len == 0) return;
  }
  // The buffered chunk is empty or complete, and more input follows. Complete chunks that are not the
  // last are hashed in batches, the buffered one first; the chunk with the last byte is kept.
  alignas(32) uint8_t cvs[kBatchChunks * kCvLen];
  alignas(32) uint8_t scratch[kBatchChunks * kCvLen];
  const uint8_t* chunks[kBatchChunks];
  for (;;) {
    size_t n = 0;
    if (chunk_len_ == kChunkLen) chunks[n++] = chunk_.data();
    for (; n < kBatchChunks && len > kChunkLen; ++n) {
      chunks[n] = p;
      p += kChunkLen;
      len -= kChunkLen;
    }
    if (n == 0) break;
    hash_many(chunks, n, kChunkJob, chunk_counter_, cvs);
    chunk_len_ = 0;
    add_chunk_cvs(cvs, scratch, n);
    chunk_counter_ += n;
  }
  if (len > 0) std::memcpy(chunk_.data(), p, len);
  chunk_len_ = len;
}

void Blake3::finalize_xof(std::span<uint8_t> out) const {
  // The buffered chunk is the last: all its blocks but the last are chained here, the last is
  // compressed as the root or on the way to its parent.
  const size_t blocks = chunk_len_ == 0 ? 1 : (chunk_len_ + kBlockLen - 1) / kBlockLen;
  Words8 cv = kIv;
  for (size_t b = 0; b + 1 < blocks; ++b) {
    cv = first8(compress(cv, load_block(chunk_.data() + b * kBlockLen), chunk_counter_, kBlockLen,
                         b == 0 ? kChunkStart : 0));
  }
  const size_t last_len = chunk_len_ - (blocks - 1) * kBlockLen;
  std::array<uint8_t, kBlockLen> last{};
  if (last_len > 0) std::memcpy(last.data(), chunk_.data() + (blocks - 1) * kBlockLen, last_len);
  Output node{cv, load_block(last.data()), chunk_counter_, static_cast<uint32_t>(last_len),
              (blocks == 1 ? kChunkStart : 0) | kChunkEnd};
  for (size_t i = cv_stack_len_; i > 0; --i) {
    node = parent_output(cv_stack_[i - 1], node.chaining_value());
  }
  node.root_bytes(out);
}

Blake3::Digest Blake3::finalize() const {
  Digest d;
  finalize_xof(d);
  return d;
}

Blake3::Digest Blake3::hash(ByteSpan data) {
  Blake3 h;
  h.update(data);
  return h.finalize();
}

std::span<const Blake3Backend> blake3_backends() {
  const BackendList& list = backends();
  return std::span<const Blake3Backend>(list.items.data(), list.size);
}

std::string_view blake3_backend_name(Blake3Backend backend) {
  switch (backend) {
    case Blake3Backend::kPortable:
      return "portable";
    case Blake3Backend::kSse41:
      return "sse41";
    case Blake3Backend::kAvx2:
      return "avx2";
  }
  return "unknown";
}

ForceBlake3Backend::ForceBlake3Backend(Blake3Backend backend)
    : previous_(forced_backend.load(std::memory_order_relaxed)) {
  forced_backend.store(supported(backend) ? static_cast<int>(backend) : -1, std::memory_order_relaxed);
}

ForceBlake3Backend::~ForceBlake3Backend() { forced_backend.store(previous_, std::memory_order_relaxed); }

}  // namespace brv
