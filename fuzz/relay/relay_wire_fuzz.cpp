// The relay's readers of untrusted bytes: the HTTP head reader and the stream frame reader, each fed
// in pieces whose size comes from the input's first byte, and the UDP path messages. What they read
// must be what was sent: frames written back give the bytes they were cut from, a head and the bytes
// after it give the input, and a path message survives being written and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "p2p/relay/http_head.h"
#include "p2p/path_messages.h"
#include "p2p/relay/relay_frames.h"

namespace {

using brv::Bytes;
using brv::ByteSpan;

void check(bool ok) {
  if (!ok) std::abort();
}

void read_head(ByteSpan in, size_t piece) {
  brv::relay::HttpHeadReader reader;
  for (size_t pos = 0; pos < in.size();) {
    const size_t n = std::min(piece, in.size() - pos);
    auto done = reader.feed(in.subspan(pos, n));
    pos += n;
    if (!done.ok()) {
      check(pos > brv::relay::kMaxHttpHead);
      return;
    }
    if (!done.value()) continue;
    brv::relay::HttpHead h = reader.take();
    check(h.head.size() <= brv::relay::kMaxHttpHead && h.head.ends_with("\r\n\r\n"));
    check(h.head.find("\r\n\r\n") == h.head.size() - 4);
    check(h.head.size() + h.rest.size() == pos);
    check(std::memcmp(h.head.data(), in.data(), h.head.size()) == 0);
    check(h.rest.empty() || std::memcmp(h.rest.data(), in.data() + h.head.size(), h.rest.size()) == 0);
    (void)brv::relay::is_upgrade_request(h.head);
    (void)brv::relay::is_upgrade_response(h.head);
    (void)brv::relay::is_too_many_response(h.head);
    return;
  }
}

void read_frames(ByteSpan in, size_t piece) {
  brv::relay::FrameReader reader;
  Bytes written;
  for (size_t pos = 0; pos < in.size();) {
    const size_t n = std::min(piece, in.size() - pos);
    reader.feed(in.subspan(pos, n));
    pos += n;
    for (;;) {
      auto f = reader.next();
      if (!f.ok()) return;  // the stream is refused from here on
      if (!f.value()) break;
      const brv::relay::Frame& frame = *f.value();
      check(frame.payload.size() <= brv::relay::kMaxFramePayload);
      Bytes again = brv::relay::encode_frame(frame.type, frame.payload);
      check(written.size() + again.size() <= pos);
      check(std::memcmp(again.data(), in.data() + written.size(), again.size()) == 0);
      written.insert(written.end(), again.begin(), again.end());
      auto pkt = brv::relay::decode_packet_payload(frame.payload);
      if (pkt.ok()) {
        check(brv::relay::encode_packet_frame(frame.type, pkt.value().peer, pkt.value().datagram) == again);
      }
    }
  }
}

void read_path_message(ByteSpan in) {
  auto m = brv::p2p::decode_path_message(in);
  if (!m.ok()) return;
  check(brv::p2p::is_path_message(in));
  Bytes b = brv::p2p::encode_path_message(m.value());
  auto again = brv::p2p::decode_path_message(b);
  check(again.ok() && again.value() == m.value());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 97;
  ByteSpan in(data + 1, size - 1);
  read_head(in, piece);
  read_frames(in, piece);
  read_path_message(in);
  return 0;
}
