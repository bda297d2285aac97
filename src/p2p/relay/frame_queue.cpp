/*
 * Batches queued frames into stream writes for one writer coroutine. push() counts a frame in, and
 * write_to() counts it out as it joins a batch; a frame held back for the next batch stays
 * counted.
 */
#include "p2p/relay/frame_queue.h"

#include <utility>

namespace brv::relay {
FrameQueue::FrameQueue(const asio::any_io_executor& ex) : FrameQueue(UnboundedQueue<Bytes>::create(ex)) {}

FrameQueue::FrameQueue(std::pair<UnboundedQueue<Bytes>::Sender, UnboundedQueue<Bytes>::Receiver> q)
    : tx_(std::move(q.first)), rx_(std::move(q.second)) {}

void FrameQueue::push(Bytes frame) {
  if (closed_) return;
  frames_ += 1;
  bytes_ += frame.size();
  tx_.send(std::move(frame));
}

void FrameQueue::close() {
  if (closed_) return;
  closed_ = true;
  tx_.close();
  held_.reset();
  while (rx_.try_recv()) {
  }
  frames_ = 0;
  bytes_ = 0;
}

void FrameQueue::count_out(const Bytes& frame) {
  frames_ -= 1;
  bytes_ -= frame.size();
}

std::optional<Bytes> FrameQueue::take_ready() {
  if (held_) return std::exchange(held_, std::nullopt);
  return rx_.try_recv();
}

asio::awaitable<void> FrameQueue::write_to(StreamChannel& ch, size_t batch_max) {
  Bytes batch;
  while (!closed_) {
    std::optional<Bytes> first = take_ready();
    if (!first) first = co_await rx_.recv();
    // close() may have run during the wait and zeroed the counts; counting out a frame now would
    // wrap them.
    if (!first || closed_) break;
    count_out(*first);
    batch.assign(first->begin(), first->end());
    // Frames queued meanwhile share the write; the first that does not fit leads the next one.
    while (std::optional<Bytes> more = take_ready()) {
      // With batch_max 40, frames of 10 and 20 bytes join, and one of 50 is held because 30 + 50
      // exceeds 40.
      if (batch.size() + more->size() > batch_max) {
        held_ = std::move(more);
        break;
      }
      count_out(*more);
      batch.insert(batch.end(), more->begin(), more->end());
    }
    Status written = co_await ch.write_all(batch);
    if (!written.ok()) break;
  }
}

}  // namespace brv::relay
