/*
 * Moves outgoing messages through two stages joined by a frame queue: the encoder counts each
 * frame's bytes in and queues it, and the writer counts them off once they are written. The shared
 * counter tells the encoder how far the stream has fallen behind. Closing the frame queue lets the
 * writer finish what was accepted and then return.
 */
#include "protocol/control_writer_io.h"

#include <optional>
#include <utility>

#include "base/log.h"
#include "protocol/framing_codec.h"

namespace brv {
namespace {

asio::awaitable<void> write_frames_task(std::shared_ptr<ByteWriter> stream, ControlFrameQueue::Receiver frames,
                                        std::shared_ptr<PendingControlBytes> pending) {
  (void)co_await write_control_frames(std::move(stream), std::move(frames), std::move(pending));
}

}  // namespace

asio::awaitable<void> encode_control_messages(ControlOutbox::Receiver outbox, ControlFrameQueue::Sender frames,
                                              std::shared_ptr<PendingControlBytes> pending,
                                              ControlBacklogLimit limit) {
  for (;;) {
    std::optional<ControlMessage> msg = co_await outbox.recv();
    if (!msg) break;
    Result<Bytes> frame = encode_control_frame(*msg);
    if (!frame.ok()) {
      log_warn("brivantale::protocol", "dropped outgoing control message: " + frame.error().joined());
      continue;
    }
    // Counted before the send, or the writer could subtract the frame first and wrap the unsigned
    // counter. fetch_add returns the old value, so the size is added again to get the new total.
    // With a limit of 200 and 100-byte frames, the second gives 200 and passes; a third with
    // nothing written yet gives 300 and overflows.
    const size_t waiting = pending->bytes.fetch_add(frame->size()) + frame->size();
    if (waiting > limit.max_bytes) {
      if (limit.on_overflow) limit.on_overflow(waiting);
      break;
    }
    if (!frames.send(std::move(*frame))) break;  // the writer is gone
  }
  frames.close();
}

asio::awaitable<Status> write_control_frames(std::shared_ptr<ByteWriter> stream, ControlFrameQueue::Receiver frames,
                                             std::shared_ptr<PendingControlBytes> pending) {
  for (;;) {
    std::optional<Bytes> frame = co_await frames.recv();
    if (!frame) co_return ok_status();
    Status written = co_await stream->write_all(*frame);
    if (!written.ok()) co_return written;
    // Counted off only after the write, so a frame the stream is still taking counts as waiting.
    pending->bytes.fetch_sub(frame->size());
  }
}

QueuedControlWriter::QueuedControlWriter(asio::any_io_executor executor, std::shared_ptr<ByteWriter> stream,
                                         ControlOutbox::Receiver outbox, ControlBacklogLimit limit)
    : QueuedControlWriter(executor, std::move(stream), std::move(outbox), std::move(limit),
                          ControlFrameQueue::create(executor), std::make_shared<PendingControlBytes>()) {}

// Receives the queue already made, so that each task can take its own end. encoder_ is declared
// and so initialised first: it copies `pending`, and only writer_ may move it.
QueuedControlWriter::QueuedControlWriter(const asio::any_io_executor& executor, std::shared_ptr<ByteWriter> stream,
                                         ControlOutbox::Receiver outbox, ControlBacklogLimit limit,
                                         std::pair<ControlFrameQueue::Sender, ControlFrameQueue::Receiver> frames,
                                         std::shared_ptr<PendingControlBytes> pending)
    : encoder_(executor, encode_control_messages(std::move(outbox), std::move(frames.first), pending, std::move(limit))),
      writer_(executor, write_frames_task(std::move(stream), std::move(frames.second), std::move(pending))) {}

void QueuedControlWriter::abort() const {
  writer_.abort();
  encoder_.abort();
}

}  // namespace brv
