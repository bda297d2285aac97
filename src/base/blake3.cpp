#include "base/blake3.h"

#include <algorithm>
#include <cstring>

namespace brv {
namespace {

using Words8 = std::array<uint32_t, 8>;
using Words16 = std::array<uint32_t, 16>;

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

Words16 load_block(const uint8_t* p) {
  Words16 w;
  for (int i = 0; i < 16; ++i) {
    w[i] = uint32_t{p[4 * i]} | (uint32_t{p[4 * i + 1]} << 8) | (uint32_t{p[4 * i + 2]} << 16) |
           (uint32_t{p[4 * i + 3]} << 24);
  }
  return w;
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

}  // namespace

Blake3::Blake3() { chunk_.cv = kIv; }

void Blake3::push_chunk_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks) {
  // Each trailing zero bit of the chunk count closes one complete subtree.
  while ((total_chunks & 1) == 0) {
    cv = parent_output(cv_stack_[--cv_stack_len_], cv).chaining_value();
    total_chunks >>= 1;
  }
  cv_stack_[cv_stack_len_++] = cv;
}

void Blake3::update(ByteSpan data) {
  while (!data.empty()) {
    if (chunk_.len() == kChunkLen) {
      // The chunk is complete and more input follows, so it is not the root.
      const Output out{chunk_.cv, load_block(chunk_.block.data()), chunk_.counter, kBlockLen,
                       (chunk_.blocks_compressed == 0 ? kChunkStart : 0) | kChunkEnd};
      const uint64_t total = chunk_.counter + 1;
      push_chunk_cv(out.chaining_value(), total);
      chunk_ = ChunkState{};
      chunk_.cv = kIv;
      chunk_.counter = total;
    }
    if (chunk_.block_len == kBlockLen) {
      // The buffered block is full and more input follows: compress it as a non-final block.
      const uint32_t flags = chunk_.blocks_compressed == 0 ? kChunkStart : 0;
      chunk_.cv = first8(compress(chunk_.cv, load_block(chunk_.block.data()), chunk_.counter,
                                  kBlockLen, flags));
      ++chunk_.blocks_compressed;
      chunk_.block_len = 0;
    }
    const size_t take = std::min(kBlockLen - chunk_.block_len, data.size());
    std::memcpy(chunk_.block.data() + chunk_.block_len, data.data(), take);
    chunk_.block_len = static_cast<uint8_t>(chunk_.block_len + take);
    data = data.subspan(take);
  }
}

void Blake3::finalize_xof(std::span<uint8_t> out) const {
  std::array<uint8_t, kBlockLen> last{};
  std::memcpy(last.data(), chunk_.block.data(), chunk_.block_len);
  Output node{chunk_.cv, load_block(last.data()), chunk_.counter, chunk_.block_len,
              (chunk_.blocks_compressed == 0 ? kChunkStart : 0) | kChunkEnd};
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

}  // namespace brv
