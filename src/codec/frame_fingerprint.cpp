#include "codec/frame_fingerprint.h"

#include <cstring>
#include <vector>

#include "base/blake3.h"

namespace brv {
namespace {

constexpr size_t kSampleStride = 64;  // bytes: every 16th RGBA pixel
constexpr size_t kSampleBytes = 4;

void put_le32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

uint64_t frame_fingerprint(const VideoFrame& frame) {
  // The samples are gathered into one buffer and hashed in one go: the digest is the same as feeding
  // them four bytes at a time, and much faster.
  const size_t len = frame.rgba.size();
  const size_t samples = len >= kSampleBytes ? (len - kSampleBytes) / kSampleStride + 1 : 0;
  std::vector<uint8_t> input(8 + samples * kSampleBytes);
  put_le32(input.data(), frame.width);
  put_le32(input.data() + 4, frame.height);
  uint8_t* dst = input.data() + 8;
  const uint8_t* src = frame.rgba.data();
  for (size_t k = 0; k < samples; ++k) std::memcpy(dst + k * kSampleBytes, src + k * kSampleStride, kSampleBytes);

  const Blake3::Digest digest = Blake3::hash(input);
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | digest[static_cast<size_t>(i)];
  return value;
}

}  // namespace brv
