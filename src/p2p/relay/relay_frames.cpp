/*
 * Builds and parses the relay's frames for client and server alike. The encoders lay out header
 * and payload in one buffer; on the receiving side feed() appends stream bytes, next() takes whole
 * frames out and decode_packet_payload() splits id from datagram. Size limits are enforced on
 * reading, not on encoding, so senders must keep to them.
 */
#include "p2p/relay/relay_frames.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace brv::relay {
namespace {

// Mirrors the values of FrameType; a new type must widen this range or next() refuses it.
bool known_type(uint8_t t) { return t >= 1 && t <= 8; }

}  // namespace

Bytes encode_frame(FrameType type, ByteSpan payload) {
  Bytes out(kFrameHeader + payload.size());
  out[0] = static_cast<uint8_t>(type);
  store_be32(out.data() + 1, static_cast<uint32_t>(payload.size()));
  if (!payload.empty()) std::memcpy(out.data() + kFrameHeader, payload.data(), payload.size());
  return out;
}

// Gives the same bytes as encode_frame() over id plus datagram, without building that payload
// first: 100 bytes of datagram make length 132 and 137 bytes in all.
Bytes encode_packet_frame(FrameType type, const p2p::EndpointId& peer, ByteSpan datagram) {
  Bytes out(kFrameHeader + 32 + datagram.size());
  out[0] = static_cast<uint8_t>(type);
  store_be32(out.data() + 1, static_cast<uint32_t>(32 + datagram.size()));
  std::memcpy(out.data() + kFrameHeader, peer.bytes.data(), 32);
  if (!datagram.empty()) std::memcpy(out.data() + kFrameHeader + 32, datagram.data(), datagram.size());
  return out;
}

// The id is copied, but the datagram is a view into payload. Exactly 32 bytes is valid and means
// an empty datagram.
Result<PacketView> decode_packet_payload(ByteSpan payload) {
  if (payload.size() < 32) return Error("relay packet frame too short", ErrorKind::kInvalidInput);
  if (payload.size() > 32 + kMaxDatagram) return Error("relay packet too large", ErrorKind::kTooLarge);
  PacketView v;
  std::memcpy(v.peer.bytes.data(), payload.data(), 32);
  v.datagram = payload.subspan(32);
  return v;
}

void FrameReader::feed(ByteSpan bytes) {
  // Drop what was consumed before growing, so the buffer stays near one frame in size.
  if (pos_ > 0 && pos_ == buf_.size()) {
    buf_.clear();
    pos_ = 0;
  } else if (pos_ > 64 * 1024) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ = 0;
  }
  buf_.insert(buf_.end(), bytes.begin(), bytes.end());
}

Result<std::optional<Frame>> FrameReader::next() {
  size_t avail = buf_.size() - pos_;
  if (avail < kFrameHeader) return std::optional<Frame>();
  const uint8_t* p = buf_.data() + pos_;
  // Errors leave pos_ where it is, so calling again reports the same error.
  if (!known_type(p[0])) return Error(fmt::format("unknown relay frame type {}", p[0]), ErrorKind::kInvalidInput);
  uint32_t len = load_be32(p + 1);
  if (len > kMaxFramePayload) {
    return Error(fmt::format("relay frame of {} bytes exceeds the limit", len), ErrorKind::kTooLarge);
  }
  if (avail < kFrameHeader + len) return std::optional<Frame>();
  Frame f;
  f.type = static_cast<FrameType>(p[0]);
  // Copied out, since a later feed() may move or reallocate buf_.
  f.payload.assign(p + kFrameHeader, p + kFrameHeader + len);
  pos_ += kFrameHeader + len;
  return std::optional<Frame>(std::move(f));
}

Bytes auth_message(std::span<const uint8_t, kChallengeLen> challenge) {
  // The fixed prefix ties a signature to this use; signer and checker must build identical bytes.
  static constexpr std::string_view kContext = "brivantale relay authentication v1";
  // Sized once and filled in place (growing it by insert trips a false -Warray-bounds in GCC 12).
  Bytes out(kContext.size() + challenge.size());
  std::copy(challenge.begin(), challenge.end(), std::copy(kContext.begin(), kContext.end(), out.begin()));
  return out;
}

}  // namespace brv::relay
