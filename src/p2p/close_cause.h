// Why a connection ended, as both ends can observe it.
#pragma once

#include <cstdint>
#include <string>

namespace brv::p2p {

struct CloseCause {
  enum class Kind {
    kApplication,       // an application close with code and reason (by us or the peer)
    kTransport,         // a QUIC or TLS error (by us or the peer)
    kIdleTimeout,
    kHandshakeTimeout,
    kEndpointClosed,    // our endpoint shut down
  };
  Kind kind = Kind::kApplication;
  bool by_peer = false;
  uint64_t code = 0;
  std::string reason;

  // For error messages, e.g. "closed by peer: 0 (viewer left)".
  std::string to_string() const;
  // The peer went silent for the idle time-out: the network lost the connection, nobody closed it.
  bool lost_to_network() const { return kind == Kind::kIdleTimeout; }
};

}  // namespace brv::p2p
