// Control-stream framing over the abstract byte streams (QUIC streams in sessions, memory pipes in
// tests). Each stream direction has one writer and one reader at a time.
//
// Reading keeps every byte it took: a frame that has begun to arrive is always read to its end. A
// session therefore reads its control stream in one task of its own (run_control_reader), which hands
// whole messages on through a queue, so that its other waits (commands, ticks) never cut a frame.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/control_message.h"
#include "protocol/framing.h"
#include "runtime/bounded_queue.h"
#include "runtime/byte_stream.h"
#include "runtime/clock.h"
#include "runtime/queue.h"

namespace brv {

// The receive side of one control stream with the bytes of a frame still being assembled.
class ControlStreamReader {
 public:
  enum class Mode {
    kExact,     // never takes a byte past the current frame; the stream stays usable by others
    kBuffered,  // reads in larger pieces and keeps what follows the frame for the next call
  };

  // `stream` must outlive the reader; runs on the caller's executor.
  explicit ControlStreamReader(ByteReader& stream, Mode mode = Mode::kBuffered)
      : stream_(stream), mode_(mode) {}

  // The next frame's body. Errors: "unexpected end of file" (the stream ended outside a body), "early
  // eof" (inside one), "invalid control message size {N}", or the stream's own error. Cancelling the
  // wait (a time-out) keeps the bytes already taken, provided the stream's read_some takes nothing
  // when it is cancelled; the next call continues the same frame.
  asio::awaitable<Result<Bytes>> next_body();

  // The next message; a body that is not a valid message fails with "failed to deserialize control
  // message" over the reader's error.
  asio::awaitable<Result<ControlMessage>> next();

 private:
  ByteReader& stream_;
  Mode mode_;
  ControlFrameDecoder decoder_;
  Bytes chunk_;  // reused read buffer
  std::optional<Error> failed_;
};

// Serialises `msg` and writes its frame in one piece. A message whose body would exceed the limit
// fails with kind kTooLarge ("control message exceeds max size") and nothing is written; stream errors
// are passed on (the stream is then unusable).
asio::awaitable<Status> write_control_message(ByteWriter& stream, const ControlMessage& msg);
asio::awaitable<Status> write_control_body(ByteWriter& stream, std::string_view body);

// Reads exactly one frame and nothing past it.
asio::awaitable<Result<ControlMessage>> read_control_message(ByteReader& stream);

// read_control_message under a time limit on `clock`: the message, the reader's error, or nullopt when
// the limit passed first. After nullopt the stream may be mid-frame and must not be read again.
asio::awaitable<Result<std::optional<ControlMessage>>> read_control_message_timeout(
    ByteReader& stream, Clock::duration limit, const Clock& clock = SteadyClock::instance());

using ControlInbox = BoundedQueue<Result<ControlMessage>>;
using ControlOutbox = UnboundedQueue<ControlMessage>;

// How many whole messages a control reader may hold ahead of the session loop. Beyond them it stops
// reading, so the transport's flow control holds back a peer that sends faster than it is served.
inline constexpr size_t kControlReadAhead = 4;

// The one reader task of a control stream: reads messages until the stream fails or ends and sends
// each on `inbox` (made with kControlReadAhead), waiting while the inbox is full; the error that ends
// the stream is sent last, then the task returns. It also returns once the inbox's receiver is gone.
// Runs on the spawning executor.
asio::awaitable<void> run_control_reader(std::shared_ptr<ByteReader> stream, ControlInbox::Sender inbox);

}  // namespace brv
