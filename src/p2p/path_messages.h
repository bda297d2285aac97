// Small control messages that share the endpoint's UDP port with QUIC and also travel inside relay
// packets: the relay's address probe and its reply, path pings and pongs, and "call me maybe" (the
// sender's direct addresses, so both sides start probing and punch through their NATs). They start
// with a zero byte, which no QUIC packet does (QUIC sets the fixed bit 0x40). Pure.
#pragma once

#include <array>
#include <cstdint>
#include <variant>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/socket_addr.h"

namespace brv::p2p {

using TxId = std::array<uint8_t, 12>;

// To the relay's UDP port: "which address do you see?" Padded so the reply is never larger.
struct AddrProbe {
  TxId tx{};
  bool operator==(const AddrProbe&) const = default;
};
struct AddrReply {
  TxId tx{};
  SocketAddr observed;
  bool operator==(const AddrReply&) const = default;
};
using PathTag = std::array<uint8_t, 16>;

// Between endpoints on a candidate path. The pong echoes the ping's id and says where the ping came
// from. Anyone can name any sender, so the ping carries a tag keyed by the connection's own secret
// once there is one (zero before): only a tagged ping makes its source a candidate path.
struct PathPing {
  TxId tx{};
  EndpointId sender;
  PathTag tag{};
  bool operator==(const PathPing&) const = default;
};
struct PathPong {
  TxId tx{};
  SocketAddr observed;
  bool operator==(const PathPong&) const = default;
};
// Through the relay: the sender's direct addresses (at most 16).
struct CallMeMaybe {
  std::vector<SocketAddr> addrs;
  bool operator==(const CallMeMaybe&) const = default;
};

using PathMessage = std::variant<AddrProbe, AddrReply, PathPing, PathPong, CallMeMaybe>;

inline constexpr size_t kMaxCallMeMaybeAddrs = 16;

// True when `datagram` starts like one of these messages (and so is not QUIC).
bool is_path_message(ByteSpan datagram);
Bytes encode_path_message(const PathMessage& m);
Result<PathMessage> decode_path_message(ByteSpan datagram);

TxId random_txid();

}  // namespace brv::p2p
