// Proof that a path ping comes from the connection's peer. Anyone can send a ping naming any
// endpoint id, so a ping's source becomes a candidate path only when it carries a tag keyed by a
// secret that both ends export from their TLS session once the handshake is done.
#pragma once

#include <array>
#include <cstdint>

#include <gnutls/gnutls.h>

#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/path_messages.h"

namespace brv::p2p {

class PathTagKey {
 public:
  // Exported from a session whose handshake is complete; the same on both ends.
  static Result<PathTagKey> from_session(gnutls_session_t session);

  PathTag tag(const TxId& tx, const EndpointId& sender) const;
  // Compares in constant time.
  bool verify(const PathPing& ping) const;

 private:
  std::array<uint8_t, 32> key_{};
};

}  // namespace brv::p2p
