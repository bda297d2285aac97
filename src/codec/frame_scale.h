// Nearest-neighbour reduction of a capture to the session's maximum width.
#pragma once

#include <cstdint>

#include "codec/video_frame.h"

namespace brv {

// The result's sides are even and at least 16, its width at most max(max_width, 16); captured_us is
// kept. A frame with a zero side becomes an opaque black frame of the target size.
VideoFrame scale_to_max_width(const VideoFrame& frame, uint32_t max_width);
// The same, handing back the frame itself (no copy) when it already has the target size.
VideoFrame scale_to_max_width(VideoFrame&& frame, uint32_t max_width);

}  // namespace brv
