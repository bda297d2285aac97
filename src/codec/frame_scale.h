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
// For a caller that keeps both buffers across frames (the capture thread): when the frame needs
// scaling, writes the result into `out`, reusing its buffer, and gives true; when it already has the
// target size, gives false and leaves `out` alone, the frame itself being the result.
bool scale_to_max_width_into(const VideoFrame& frame, uint32_t max_width, VideoFrame& out);

}  // namespace brv
