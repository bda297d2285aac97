#include "codec/frame_scale.h"

#include <cstring>
#include <utility>
#include <vector>

#include "codec/pixel_math.h"

namespace brv {
namespace {

constexpr uint32_t kMinSide = 16;

// The side times the factor in double precision, cut to even and at least 16. The product can fall
// just below a whole number: 2148 at 1920/2148 gives 1919.999..., hence 1918.
uint32_t scaled_side(uint32_t side, double factor) {
  const uint32_t even = clamp_to_u32(static_cast<double>(side) * factor) & ~1u;
  return even < kMinSide ? kMinSide : even;
}

struct TargetSize {
  uint32_t width, height;
};

TargetSize target_size(const VideoFrame& frame, uint32_t max_width) {
  const double factor =
      frame.width > max_width ? static_cast<double>(max_width) / static_cast<double>(frame.width) : 1.0;
  return {scaled_side(frame.width, factor), scaled_side(frame.height, factor)};
}

// Writes every byte of `out`, so a reused buffer keeps nothing of its previous picture.
void resample_into(const VideoFrame& frame, uint32_t nw, uint32_t nh, VideoFrame& out) {
  out.width = nw;
  out.height = nh;
  out.captured_us = frame.captured_us;
  const size_t out_row = size_t{nw} * 4;
  out.rgba.resize(out_row * nh);
  if (frame.width == 0 || frame.height == 0) {
    // Nothing to sample: opaque black keeps the frame valid for the encoder.
    for (size_t i = 0; i < out.rgba.size(); i += 4) {
      out.rgba[i] = out.rgba[i + 1] = out.rgba[i + 2] = 0;
      out.rgba[i + 3] = 255;
    }
    return;
  }

  std::vector<size_t> src_offset(nw);
  for (uint32_t x = 0; x < nw; ++x) {
    src_offset[x] = static_cast<size_t>((uint64_t{x} * frame.width) / nw) * 4;
  }
  const size_t src_row = size_t{frame.width} * 4;
  for (uint32_t y = 0; y < nh; ++y) {
    const uint64_t sy = (uint64_t{y} * frame.height) / nh;
    const uint8_t* src = frame.rgba.data() + sy * src_row;
    uint8_t* dst = out.rgba.data() + y * out_row;
    for (uint32_t x = 0; x < nw; ++x) std::memcpy(dst + 4 * size_t{x}, src + src_offset[x], 4);
  }
}

VideoFrame resample(const VideoFrame& frame, uint32_t nw, uint32_t nh) {
  VideoFrame out;
  resample_into(frame, nw, nh, out);
  return out;
}

}  // namespace

bool scale_to_max_width_into(const VideoFrame& frame, uint32_t max_width, VideoFrame& out) {
  const TargetSize t = target_size(frame, max_width);
  if (t.width == frame.width && t.height == frame.height) return false;
  resample_into(frame, t.width, t.height, out);
  return true;
}

VideoFrame scale_to_max_width(const VideoFrame& frame, uint32_t max_width) {
  const TargetSize t = target_size(frame, max_width);
  if (t.width == frame.width && t.height == frame.height) return frame;
  return resample(frame, t.width, t.height);
}

VideoFrame scale_to_max_width(VideoFrame&& frame, uint32_t max_width) {
  const TargetSize t = target_size(frame, max_width);
  if (t.width == frame.width && t.height == frame.height) return std::move(frame);
  return resample(frame, t.width, t.height);
}

}  // namespace brv
