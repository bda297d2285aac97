/*
 * Recycles a single pixel buffer: the deleter set in share() feeds give(), and take() moves the
 * spare out.
 */
#include "codec/frame_buffer_pool.h"

#include <utility>

namespace brv {

std::vector<uint8_t> FrameBufferPool::take() {
  std::lock_guard lock(mu_);
  return std::exchange(spare_, {});
}

void FrameBufferPool::give(std::vector<uint8_t> buffer) {
  // Declared before the lock because locals are destroyed in reverse order.
  std::vector<uint8_t> replaced;  // freed outside the lock
  std::lock_guard lock(mu_);
  replaced = std::exchange(spare_, std::move(buffer));
}

std::shared_ptr<const VideoFrame> FrameBufferPool::share(const std::shared_ptr<FrameBufferPool>& pool,
                                                          VideoFrame frame) {
  auto owned = std::make_unique<VideoFrame>(std::move(frame));
  // Capturing `pool` by value keeps it alive until the frame is gone.
  return std::shared_ptr<VideoFrame>(owned.release(), [pool](VideoFrame* f) {
    std::unique_ptr<VideoFrame> last(f);
    pool->give(std::move(last->rgba));
  });
}

}  // namespace brv
