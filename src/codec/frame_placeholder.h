// The picture sent in place of the screen while the host pauses for privacy: a dark vertical gradient
// with an outlined box in the middle.
#pragma once

#include <cstdint>

#include "codec/video_frame.h"

namespace brv {

// Never smaller than 640 x 360; odd sides are rounded down to even. Stamped with now_us().
VideoFrame privacy_placeholder_frame(uint32_t width, uint32_t height);
// The same picture stamped with the given capture time.
VideoFrame privacy_placeholder_frame(uint32_t width, uint32_t height, uint64_t captured_us);

}  // namespace brv
