#include "codec/frame_buffer_pool.h"

#include <gtest/gtest.h>

#include <thread>

namespace brv {
namespace {

VideoFrame frame_of(uint8_t fill) { return VideoFrame{std::vector<uint8_t>(64 * 4, fill), 8, 8, 5}; }

TEST(FrameBufferPoolTest, ABufferComesBackOnlyAfterTheLastReaderLetsGo) {
  auto pool = std::make_shared<FrameBufferPool>();
  std::shared_ptr<const VideoFrame> published = FrameBufferPool::share(pool, frame_of(9));
  const uint8_t* pixels = published->rgba.data();
  std::shared_ptr<const VideoFrame> reader = published;  // e.g. the window drawing it
  published.reset();
  EXPECT_TRUE(pool->take().empty()) << "a frame someone still holds must not be handed out";

  std::thread([r = std::move(reader)]() mutable { r.reset(); }).join();  // the last user, on its thread
  std::vector<uint8_t> back = pool->take();
  EXPECT_EQ(back.data(), pixels);
  EXPECT_EQ(back.size(), 64u * 4);
  EXPECT_TRUE(pool->take().empty()) << "taken once";
}

TEST(FrameBufferPoolTest, KeepsTheNewestBufferAndOutlivesNothing) {
  auto pool = std::make_shared<FrameBufferPool>();
  auto a = FrameBufferPool::share(pool, frame_of(1));
  auto b = FrameBufferPool::share(pool, frame_of(2));
  const uint8_t* b_pixels = b->rgba.data();
  a.reset();
  b.reset();
  EXPECT_EQ(pool->take().data(), b_pixels);
  // A frame may outlive the receiver that made it: the pool lives as long as its frames.
  auto late = FrameBufferPool::share(pool, frame_of(3));
  pool.reset();
  EXPECT_EQ(late->rgba[0], 3);
}

}  // namespace
}  // namespace brv
