// Feeds arbitrary bytes to the control-frame decoder in pieces whose sizes come from the input, reads
// every whole body as a control message, and checks that writing is stable: a message written, read
// back and written again gives the same bytes. (A read message need not read back: a 32-bit float
// field may overflow to an infinity, which is written as null and then refused, by design.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "protocol/framing.h"
#include "protocol/framing_codec.h"

namespace {

void check_round_trip(const brv::ControlMessage& msg) {
  auto frame = brv::encode_control_frame(msg);
  if (!frame.ok()) {
    if (!frame.error().is(brv::ErrorKind::kTooLarge)) std::abort();
    return;
  }
  brv::ControlFrameDecoder d;
  d.feed(*frame);
  auto body = d.next();
  if (!body.ok() || !*body) std::abort();
  auto again = brv::decode_control_body(**body);
  if (!again.ok()) return;
  auto frame2 = brv::encode_control_frame(*again);
  if (!frame2.ok() || *frame2 != *frame) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  brv::ControlFrameDecoder decoder;
  for (size_t pos = 1; pos < size;) {
    if (decoder.wanted() == 0) std::abort();
    const size_t n = piece < size - pos ? piece : size - pos;
    decoder.feed(brv::ByteSpan(data + pos, n));
    pos += n;
    for (;;) {
      auto body = decoder.next();
      if (!body.ok()) return 0;  // a bad length ends the stream
      if (!*body) break;
      auto msg = brv::decode_control_body(**body);
      if (msg.ok()) check_round_trip(*msg);
    }
  }
  (void)decoder.end_of_stream_error();
  return 0;
}
