// The queued writer of one control stream, shared by host and viewer. Messages queued on the session's
// outbox are encoded as soon as they are queued and kept as frames until the stream takes them, so
// what waits for the peer is counted in bytes: with a limit, a peer that stops reading (the transport's
// flow control then stops our writes) is dropped once more than the limit waits, instead of growing our
// memory without end.
//
// Threading: two tasks (an encoder and a frame writer) on the executor given to QueuedControlWriter;
// the byte count is shared through an atomic. Queued messages not yet written when the writer is
// aborted are not written.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/framing_io.h"
#include "runtime/abortable_task.h"
#include "runtime/byte_stream.h"
#include "runtime/queue.h"

namespace brv {

using ControlFrameQueue = UnboundedQueue<Bytes>;

// Bytes of encoded frames queued and not yet taken by the stream.
struct PendingControlBytes {
  std::atomic<size_t> bytes{0};
};

// What may wait for the peer before the writer gives up on it.
struct ControlBacklogLimit {
  // Encoded bytes that may wait; one more frame beyond them is an overflow. Unlimited by default.
  size_t max_bytes = SIZE_MAX;
  // Runs once, on the encoder's executor, with the bytes that would wait, when the limit is passed;
  // the encoder then ends (closing the frame queue). It typically closes the connection.
  std::function<void(size_t waiting)> on_overflow;
};

// Takes each message from `outbox` at once, encodes it and queues its frame on `frames`. A message too
// large for a frame is dropped with a warning and the encoder goes on. Ends when the outbox closes
// (closing `frames` after the last frame), when the writer is gone, or on an overflow of `limit`.
asio::awaitable<void> encode_control_messages(ControlOutbox::Receiver outbox, ControlFrameQueue::Sender frames,
                                              std::shared_ptr<PendingControlBytes> pending,
                                              ControlBacklogLimit limit);

// Writes each frame in order and counts it off `pending` once the stream took it. Ends with success
// when `frames` is closed and drained, or with the first write error (the stream is then unusable; the
// session ends through its reader or its teardown).
asio::awaitable<Status> write_control_frames(std::shared_ptr<ByteWriter> stream, ControlFrameQueue::Receiver frames,
                                             std::shared_ptr<PendingControlBytes> pending);

// Starts the encoder and the frame writer of one control stream on `executor`.
class QueuedControlWriter {
 public:
  QueuedControlWriter(asio::any_io_executor executor, std::shared_ptr<ByteWriter> stream,
                      ControlOutbox::Receiver outbox, ControlBacklogLimit limit = {});

  // Stops both tasks; what is still queued is not written. Any thread.
  void abort() const;

 private:
  QueuedControlWriter(const asio::any_io_executor& executor, std::shared_ptr<ByteWriter> stream,
                      ControlOutbox::Receiver outbox, ControlBacklogLimit limit,
                      std::pair<ControlFrameQueue::Sender, ControlFrameQueue::Receiver> frames,
                      std::shared_ptr<PendingControlBytes> pending);

  AbortableTask encoder_;
  AbortableTask writer_;
};

}  // namespace brv
