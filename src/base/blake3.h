// BLAKE3 in its plain (unkeyed) hash mode. Incremental: update() any number of times, then finalize()
// for the 32-byte digest or finalize_xof() for output of any length (the 32-byte digest is its prefix).
// Used by the check code and by the frame fingerprint.
//
// Whole 1 KiB chunks are hashed several at a time (8 with AVX2, 4 with SSE4.1, chosen at run time from
// what the CPU supports), and so are the parent nodes above them; a portable path serves other CPUs.
// Every path gives the same digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/bytes.h"

namespace brv {

class Blake3 {
 public:
  static constexpr size_t kOutLen = 32;
  using Digest = std::array<uint8_t, kOutLen>;

  Blake3() = default;

  void update(ByteSpan data);
  // Does not change the hasher: more input may follow and finalize again.
  Digest finalize() const;
  void finalize_xof(std::span<uint8_t> out) const;

  static Digest hash(ByteSpan data);

 private:
  static constexpr size_t kChunkLen = 1024;
  static constexpr size_t kMaxDepth = 54;  // enough for 2^64 bytes of input

  // Adds the chaining values of `count` consecutive chunks, the first being chunk number chunk_counter_,
  // to the tree. `cvs` (32 bytes each) and `scratch` (as large) are both overwritten.
  void add_chunk_cvs(uint8_t* cvs, uint8_t* scratch, size_t count);

  // The chunk being filled, as raw bytes: it is hashed only once input beyond it arrives (then it is not
  // the last chunk) or, as the root or the last leaf, by finalize.
  std::array<uint8_t, kChunkLen> chunk_{};
  size_t chunk_len_ = 0;
  uint64_t chunk_counter_ = 0;
  // Chaining values of the complete subtrees left of the current chunk, largest first: one for each set
  // bit of chunk_counter_.
  std::array<std::array<uint32_t, 8>, kMaxDepth> cv_stack_{};
  size_t cv_stack_len_ = 0;
};

// The implementations of the many-chunk hashing. Tests and benchmarks run each one this CPU supports.
enum class Blake3Backend : uint8_t { kPortable, kSse41, kAvx2 };

// The backends this CPU can run, kPortable first, the one hashers use by default last.
std::span<const Blake3Backend> blake3_backends();
std::string_view blake3_backend_name(Blake3Backend backend);

// While it lives, every hasher in the process uses `backend` (when this CPU can run it; otherwise the
// default). Meant for tests and benchmarks, one at a time.
class ForceBlake3Backend {
 public:
  explicit ForceBlake3Backend(Blake3Backend backend);
  ~ForceBlake3Backend();
  ForceBlake3Backend(const ForceBlake3Backend&) = delete;
  ForceBlake3Backend& operator=(const ForceBlake3Backend&) = delete;

 private:
  int previous_;
};

}  // namespace brv
