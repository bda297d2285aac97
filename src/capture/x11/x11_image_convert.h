// Turns an XImage (any ZPixmap layout with true-colour masks) into an RGBA VideoFrame.
#pragma once

#include "base/result.h"
#include "codec/video_frame.h"

struct _XImage;  // Xlib's XImage

namespace brv {

Result<VideoFrame> convert_ximage_to_frame(const _XImage& image);
// The same into `frame`, reusing its buffer when the size stays the same; captured_us is left alone.
Status convert_ximage_into(const _XImage& image, VideoFrame& frame);

}  // namespace brv
