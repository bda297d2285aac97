// Invite codes rewritten for loopback tests: the host's ticket keeps its id and relay, and only its
// direct addresses change, so a viewer dials exactly the addresses a test chooses.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "p2p/socket_addr.h"

namespace brv::testing {

// The invite with its direct addresses replaced by `direct` (none: only the relay can carry the dial).
std::string invite_with_direct(const std::string& invite, const std::vector<p2p::SocketAddr>& direct);

// The invite's direct addresses.
std::vector<p2p::SocketAddr> invite_direct(const std::string& invite);

// The invite with each IPv4 direct address moved to 127.0.0.1 (same port) and IPv6 ones dropped, so a
// test never dials an interface address.
std::string invite_on_loopback(const std::string& invite);

}  // namespace brv::testing
