// Control-stream frames: a 32-bit big-endian body length (1 to 4,194,304) followed by that many bytes
// of compact JSON, with nothing before the first frame or between frames. This file is the pure byte
// layer: building a frame around a body and cutting a byte stream back into bodies. The message layer
// is framing_codec.h, the async stream layer framing_io.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"

namespace brv {

inline constexpr uint32_t kMaxControlMessageSize = 4'194'304;  // largest body, both directions
inline constexpr size_t kControlFrameHeaderSize = 4;

// The one check a writer makes: a body over the limit fails with kind kTooLarge ("control message
// exceeds max size") and nothing is produced.
Result<Bytes> make_control_frame(std::string_view body);

// "invalid control message size {N}" unless 1 <= n <= kMaxControlMessageSize.
Status check_control_frame_length(uint32_t n);

// Cuts a byte stream into frame bodies. Bytes fed in are kept until their frame is complete, so a frame
// that arrives in any number of pieces, across any number of waits, is never lost. An invalid length
// fails the decoder for good: the stream is no longer aligned on frames.
class ControlFrameDecoder {
 public:
  void feed(ByteSpan data);

  // The next whole body, nullopt while more bytes are needed, or the length error.
  Result<std::optional<Bytes>> next();

  // How many more bytes complete the current header or body (at least 1). A reader that must not take
  // bytes past the current frame asks for exactly this many.
  size_t wanted() const;

  // Bytes of a frame have arrived but not the whole frame.
  bool in_frame() const { return buffered() > 0; }

  // The error for a stream that ended now: "unexpected end of file" when it ended before a whole
  // length (at a frame boundary too: a control stream never ends cleanly), "early eof" inside a body.
  Error end_of_stream_error() const;

 private:
  size_t buffered() const { return buf_.size() - pos_; }

  Bytes buf_;
  size_t pos_ = 0;  // start of the unconsumed bytes in buf_
  std::optional<Error> failed_;
};

}  // namespace brv
