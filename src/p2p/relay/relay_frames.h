// The relay's framing on its TCP (or TLS) stream, after the HTTP upgrade: one type byte, a 32-bit
// big-endian payload length, the payload. Frames larger than kMaxFramePayload are refused before any
// of their payload is buffered. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/endpoint_id.h"

namespace brv::relay {

inline constexpr size_t kFrameHeader = 5;
// Largest datagram the relay forwards; the endpoint's receive slots hold 4096 bytes.
inline constexpr size_t kMaxDatagram = 4096;
inline constexpr size_t kMaxFramePayload = 32 + kMaxDatagram;
inline constexpr size_t kChallengeLen = 32;
inline constexpr size_t kSignatureLen = 64;
inline constexpr uint8_t kProtocolVersion = 1;

enum class FrameType : uint8_t {
  kServerHello = 1,  // server → client: version, challenge
  kClientAuth = 2,   // client → server: endpoint id, signature over the challenge
  kAuthOk = 3,       // server → client: empty
  kSendPacket = 4,   // client → server: destination id, datagram
  kRecvPacket = 5,   // server → client: source id, datagram
  kPeerGone = 6,     // server → client: the destination id is not connected
  kKeepAlive = 7,    // either way: empty
  kRefused = 8,      // server → client: a short reason, then the server closes
};

struct Frame {
  FrameType type = FrameType::kKeepAlive;
  Bytes payload;
};

Bytes encode_frame(FrameType type, ByteSpan payload);
// A packet frame: a peer id followed by the datagram.
Bytes encode_packet_frame(FrameType type, const p2p::EndpointId& peer, ByteSpan datagram);

struct PacketView {
  p2p::EndpointId peer;
  ByteSpan datagram;
};
Result<PacketView> decode_packet_payload(ByteSpan payload);

// Cuts frames out of a byte stream. Bytes arrive in any pieces; a frame is returned once whole.
class FrameReader {
 public:
  void feed(ByteSpan bytes);
  // The next complete frame, none while one is incomplete, or an error for an unknown type or a
  // length over the limit (the stream is then unusable).
  Result<std::optional<Frame>> next();

 private:
  Bytes buf_;
  size_t pos_ = 0;
};

// The text a client signs to prove it holds its endpoint key.
Bytes auth_message(std::span<const uint8_t, kChallengeLen> challenge);

}  // namespace brv::relay
