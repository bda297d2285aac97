// A cheap 64-bit digest of a frame, used to skip frames that did not change. It samples one pixel in
// sixteen, so a change that touches no sampled pixel goes unnoticed; it is not a picture comparison.
#pragma once

#include <cstdint>

#include "codec/video_frame.h"

namespace brv {

// BLAKE3 over the width and height (each 4 bytes little-endian) and every 16th pixel in flat pixel
// order from the first; the first 8 digest bytes read little-endian. captured_us takes no part.
uint64_t frame_fingerprint(const VideoFrame& frame);

}  // namespace brv
