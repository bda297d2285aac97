/*
 * Joins JSON conversion to framing: encoding adds the length header and passes on a size error,
 * while decoding expects a body without its header.
 */
#include "protocol/framing_codec.h"

#include <string_view>

#include "protocol/framing.h"

namespace brv {

Result<Bytes> encode_control_frame(const ControlMessage& msg) {
  return make_control_frame(control_message_to_json(msg));
}

Result<ControlMessage> decode_control_body(ByteSpan body) {
  const std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
  return control_message_from_json(text).context("failed to deserialize control message");
}

}  // namespace brv
