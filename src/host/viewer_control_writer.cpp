/*
 * Two coroutines joined by a frame queue and a byte count: one encodes control messages and adds
 * their sizes, the other writes the frames and subtracts them, so the count covers queued frames
 * and the one being written.
 */
#include "host/viewer_control_writer.h"

#include <utility>

#include <fmt/format.h>

#include "base/log.h"
#include "protocol/framing_codec.h"

namespace brv {

asio::awaitable<void> encode_control_messages(ControlOutbox::Receiver outbox, ControlFrameQueue::Sender frames,
                                              std::shared_ptr<PendingControlBytes> pending, size_t limit,
                                              p2p::Connection connection) {
  for (;;) {
    std::optional<ControlMessage> msg = co_await outbox.recv();
    if (!msg) break;
    Result<Bytes> frame = encode_control_frame(*msg);
    if (!frame.ok()) {
      log_warn("brivantale::host", "dropped outgoing control message: " + frame.error().joined());
      continue;
    }
    // fetch_add returns the count before the addition, so the size is added again to include this
    // frame. Counting comes before queueing, or the writer could subtract first and wrap the
    // unsigned count.
    const size_t waiting = pending->bytes.fetch_add(frame->size()) + frame->size();
    if (waiting > limit) {
      log_warn("brivantale::host",
               fmt::format("disconnecting the viewer: {} bytes of control messages wait for it (limit {}); "
                           "it is not reading its control stream",
                           waiting, limit));
      connection.close(0, "host disconnected");
      break;
    }
    if (!frames.send(std::move(*frame))) break;  // the writer is gone
  }
  // Reached from every way out of the loop, so the writer's recv can end once the queue is
  // drained.
  frames.close();
}

asio::awaitable<void> write_control_frames(std::shared_ptr<ByteWriter> stream, ControlFrameQueue::Receiver frames,
                                           std::shared_ptr<PendingControlBytes> pending) {
  for (;;) {
    std::optional<Bytes> frame = co_await frames.recv();
    if (!frame) co_return;
    Status written = co_await stream->write_all(*frame);
    if (!written.ok()) co_return;
    pending->bytes.fetch_sub(frame->size());
  }
}

}  // namespace brv
