/*
 * Carries control messages over byte streams. ControlStreamReader asks its decoder for a finished
 * body before each read, so frames already buffered are returned without touching the stream. The
 * one-shot read functions make a fresh exact-mode reader per call, while run_control_reader keeps
 * one buffered reader for the whole stream.
 */
#include "protocol/framing_io.h"

#include <array>
#include <utility>
#include <vector>

#include "protocol/framing_codec.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

constexpr size_t kReadChunk = 64 * 1024;

asio::awaitable<std::optional<Result<ControlMessage>>> read_one_boxed(ByteReader& stream) {
  Result<ControlMessage> r = co_await read_control_message(stream);
  co_return std::optional<Result<ControlMessage>>(std::move(r));
}

}  // namespace

asio::awaitable<Result<Bytes>> ControlStreamReader::next_body() {
  if (failed_) co_return *failed_;
  for (;;) {
    Result<std::optional<Bytes>> ready = decoder_.next();
    if (!ready.ok()) {
      failed_ = ready.error();
      co_return std::move(ready).error();
    }
    if (*ready) co_return std::move(**ready);

    // Exact mode asks for the 4 header bytes, then, for a length of 10, for those 10. The size is
    // at least 1 in both modes, so a read of 0 bytes means the end of the stream and not an empty
    // buffer.
    chunk_.resize(mode_ == Mode::kExact ? decoder_.wanted() : kReadChunk);
    Result<size_t> n = co_await stream_.read_some(chunk_);
    if (!n.ok()) {
      failed_ = n.error();
      co_return std::move(n).error();
    }
    if (*n == 0) {
      failed_ = decoder_.end_of_stream_error();
      co_return *failed_;
    }
    decoder_.feed(ByteSpan(chunk_.data(), *n));
  }
}

asio::awaitable<Result<ControlMessage>> ControlStreamReader::next() {
  BRV_CO_TRY(Bytes body, co_await next_body());
  // A body that fails to decode does not set failed_: its frame is already consumed, so the next
  // call starts at the following frame.
  co_return decode_control_body(body);
}

asio::awaitable<Status> write_control_body(ByteWriter& stream, std::string_view body) {
  BRV_CO_TRY(Bytes frame, make_control_frame(body));
  co_return co_await stream.write_all(frame);
}

asio::awaitable<Status> write_control_message(ByteWriter& stream, const ControlMessage& msg) {
  BRV_CO_TRY(Bytes frame, encode_control_frame(msg));
  co_return co_await stream.write_all(frame);
}

asio::awaitable<Result<ControlMessage>> read_control_message(ByteReader& stream) {
  ControlStreamReader reader(stream, ControlStreamReader::Mode::kExact);
  co_return co_await reader.next();
}

asio::awaitable<Result<std::optional<ControlMessage>>> read_control_message_timeout(
    ByteReader& stream, Clock::duration limit, const Clock& clock) {
  // Boxed so that a reader error of kind kTimeout (from the stream) is not taken for the elapsed limit.
  Result<std::optional<Result<ControlMessage>>> r =
      co_await with_timeout(read_one_boxed(stream), limit, clock);
  if (!r.ok()) {
    // Only the elapsed limit arrives here as kTimeout, and it becomes a success without a message.
    if (r.error().is(ErrorKind::kTimeout)) co_return std::optional<ControlMessage>();
    co_return std::move(r).error();
  }
  Result<ControlMessage>& inner = **r;
  if (!inner.ok()) co_return std::move(inner).error();
  co_return std::optional<ControlMessage>(std::move(inner).value());
}

asio::awaitable<void> run_control_reader(std::shared_ptr<ByteReader> stream, ControlInbox::Sender inbox) {
  ControlStreamReader reader(*stream);
  for (;;) {
    Result<ControlMessage> msg = co_await reader.next();
    const bool ended = !msg.ok();
    // The send comes before the test of `ended`, so the final error is handed on too. While the
    // inbox is full this wait holds up the next read. A body that does not decode also ends the
    // task.
    if (!co_await inbox.send(std::move(msg)) || ended) co_return;
  }
}

}  // namespace brv
