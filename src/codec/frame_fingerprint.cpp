#include "codec/frame_fingerprint.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/blake3.h"

namespace brv {
namespace {

constexpr size_t kSampleStride = 64;  // bytes: every 16th RGBA pixel
constexpr size_t kSampleBytes = 4;
constexpr size_t kBatchSamples = 4096;  // gathered per hasher update: 16 KiB, stays in L1

void put_le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t frame_fingerprint(const VideoFrame& frame) {
  Blake3 hasher;
  uint8_t dims[8];
  put_le32(dims, frame.width);
  put_le32(dims + 4, frame.height);
  hasher.update(dims);

  // Samples are gathered in batches and hashed a batch at a time: the digest is the same as feeding
  // them four bytes at a time, and much faster.
  const size_t len = frame.rgba.size();
  const size_t samples = len >= kSampleBytes ? (len - kSampleBytes) / kSampleStride + 1 : 0;
  const uint8_t* src = frame.rgba.data();
  std::array<uint8_t, kBatchSamples * kSampleBytes> batch;
  for (size_t done = 0; done < samples;) {
    const size_t n = std::min(kBatchSamples, samples - done);
    for (size_t k = 0; k < n; ++k) {
      std::memcpy(batch.data() + k * kSampleBytes, src + (done + k) * kSampleStride, kSampleBytes);
    }
    hasher.update(ByteSpan(batch.data(), n * kSampleBytes));
    done += n;
  }

  const Blake3::Digest digest = hasher.finalize();
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<size_t>(i)];
  return value;
}

}  // namespace brv
