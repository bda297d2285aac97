// The host's writer of one session's control stream. Messages queued by the session and the dispatcher
// are encoded as soon as they are queued and kept as frames until the stream takes them, so what waits
// for a viewer is counted in bytes: a viewer that stops reading its control stream (the transport's
// flow control then stops our writes) is disconnected once more than a bound waits, instead of growing
// the host's memory without end.
//
// Threading: two tasks, spawned by the session on its executor; each is aborted by the session's
// teardown. The byte count is shared through an atomic.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "p2p/connection.h"
#include "protocol/framing_io.h"
#include "runtime/byte_stream.h"
#include "runtime/queue.h"

namespace brv {

// Bytes of encoded control messages that may wait for the viewer: room for several of the largest
// answers (accessibility trees, clipboard texts) beyond what the transport itself buffers.
inline constexpr size_t kMaxPendingControlBytes = 16u << 20;

using ControlFrameQueue = UnboundedQueue<Bytes>;

struct PendingControlBytes {
  std::atomic<size_t> bytes{0};
};

// Takes each message from `outbox` at once, encodes it and queues its frame on `frames`. A message too
// large for a frame is dropped with a warning. When more than `limit` bytes wait, logs why and closes
// `connection` ("host disconnected"), which ends the session. Ends when the outbox closes (closing
// `frames` after the last frame) or on the overflow.
asio::awaitable<void> encode_control_messages(ControlOutbox::Receiver outbox, ControlFrameQueue::Sender frames,
                                              std::shared_ptr<PendingControlBytes> pending, size_t limit,
                                              p2p::Connection connection);

// Writes each frame in order and counts it off `pending` once the stream took it. Ends when `frames`
// is closed and drained, or at the first write error (the stream is then unusable; the session ends
// through its reader or its teardown).
asio::awaitable<void> write_control_frames(std::shared_ptr<ByteWriter> stream, ControlFrameQueue::Receiver frames,
                                           std::shared_ptr<PendingControlBytes> pending);

}  // namespace brv
