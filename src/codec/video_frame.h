// VideoFrame: the one raw picture type: captures, decoded frames, the viewer's latest frame, screenshots.
#pragma once

#include <cstdint>
#include <vector>

namespace brv {

struct VideoFrame {
  // Rows top to bottom, 4 bytes per pixel in the order R, G, B, A, no padding between rows.
  // Invariant: rgba.size() == width * height * 4.
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t captured_us = 0;  // now_us() when the picture was taken
  bool operator==(const VideoFrame&) const = default;
};

}  // namespace brv
