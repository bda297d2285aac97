// BLAKE3 in its plain (unkeyed) hash mode, portable C++. Incremental: update() any number of times, then
// finalize() for the 32-byte digest or finalize_xof() for output of any length (the 32-byte digest is
// its prefix). Used by the check code and by the frame fingerprint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base/bytes.h"

namespace brv {

class Blake3 {
 public:
  static constexpr size_t kOutLen = 32;
  using Digest = std::array<uint8_t, kOutLen>;

  Blake3();

  void update(ByteSpan data);
  // Does not change the hasher: more input may follow and finalize again.
  Digest finalize() const;
  void finalize_xof(std::span<uint8_t> out) const;

  static Digest hash(ByteSpan data);

 private:
  static constexpr size_t kBlockLen = 64;
  static constexpr size_t kChunkLen = 1024;
  static constexpr size_t kMaxDepth = 54;  // enough for 2^64 bytes of input

  struct ChunkState {
    std::array<uint32_t, 8> cv;
    uint64_t counter = 0;
    std::array<uint8_t, kBlockLen> block{};
    uint8_t block_len = 0;
    uint8_t blocks_compressed = 0;

    size_t len() const { return kBlockLen * blocks_compressed + block_len; }
  };

  void push_chunk_cv(std::array<uint32_t, 8> cv, uint64_t total_chunks);

  ChunkState chunk_;
  std::array<std::array<uint32_t, 8>, kMaxDepth> cv_stack_{};
  size_t cv_stack_len_ = 0;
};

}  // namespace brv
