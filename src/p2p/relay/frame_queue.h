// The frames waiting to go out on one relay stream, in order, and the loop that writes them. Queuing
// a frame wakes the writer through the runtime's queue; the counts let the owner bound what a slow
// stream may hold. Both ends belong to one strand: the owner's.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "p2p/relay/stream_channel.h"
#include "runtime/queue.h"

namespace brv::relay {

class FrameQueue {
 public:
  // `ex` hosts the writer's wake-ups.
  explicit FrameQueue(const asio::any_io_executor& ex);

  // Queues `frame` behind the others; dropped once the queue is closed.
  void push(Bytes frame);
  // Frames and bytes queued and not yet handed to a write.
  size_t frames() const { return frames_; }
  size_t bytes() const { return bytes_; }
  // Drops what waits and ends the writer after its current write.
  void close();

  // Writes the queued frames to `ch`, as many per write as fit in `batch_max` bytes (a larger frame
  // goes alone), until close() or a failed write.
  asio::awaitable<void> write_to(StreamChannel& ch, size_t batch_max);

 private:
  FrameQueue(std::pair<UnboundedQueue<Bytes>::Sender, UnboundedQueue<Bytes>::Receiver> q);
  // Takes one frame off the queue; a frame held back from a full batch comes first.
  std::optional<Bytes> take_ready();
  void count_out(const Bytes& frame);

  UnboundedQueue<Bytes>::Sender tx_;
  UnboundedQueue<Bytes>::Receiver rx_;
  std::optional<Bytes> held_;
  size_t frames_ = 0;
  size_t bytes_ = 0;
  bool closed_ = false;
};

}  // namespace brv::relay
