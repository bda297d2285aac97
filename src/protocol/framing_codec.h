// The message layer of control frames: a ControlMessage to a whole frame and a frame body back to a
// ControlMessage. Pure (no I/O), shared by the stream reader and writer and by the fuzz target.
#pragma once

#include "base/bytes.h"
#include "base/result.h"
#include "protocol/control_message.h"

namespace brv {

// Compact JSON behind its 4-byte length; kind kTooLarge ("control message exceeds max size") when the
// body would pass the limit.
Result<Bytes> encode_control_frame(const ControlMessage& msg);

// "failed to deserialize control message" over the JSON reader's error.
Result<ControlMessage> decode_control_body(ByteSpan body);

}  // namespace brv
