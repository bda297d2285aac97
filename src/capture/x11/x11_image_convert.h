// Turns an XImage (any ZPixmap layout with true-colour masks) into an RGBA VideoFrame.
#pragma once

#include "base/result.h"
#include "codec/video_frame.h"

struct _XImage;  // Xlib's XImage

namespace brv {

Result<VideoFrame> convert_ximage_to_frame(const _XImage& image);

}  // namespace brv
