// FrameBufferPool: pixel buffers handed back by the last user of a shared frame, so that the next
// decoded picture is written into one instead of a freshly allocated (and page-faulted) buffer. A
// buffer comes back only when no one holds its frame any more, so a frame is never rewritten while a
// reader (the window, a screenshot) may still look at it.
//
// Threading: any thread; the last user of a frame may drop it anywhere.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "codec/video_frame.h"

namespace brv {

class FrameBufferPool {
 public:
  // A buffer given back earlier, or an empty one.
  std::vector<uint8_t> take();
  // Keeps `buffer` for the next take(); one buffer is kept (one frame is published at a time).
  void give(std::vector<uint8_t> buffer);

  // Shares `frame`; its pixel buffer returns to `pool` when the last reference goes.
  static std::shared_ptr<const VideoFrame> share(const std::shared_ptr<FrameBufferPool>& pool, VideoFrame frame);

 private:
  std::mutex mu_;
  std::vector<uint8_t> spare_;
};

}  // namespace brv
