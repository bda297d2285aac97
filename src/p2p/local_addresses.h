// The addresses of this machine's network interfaces, for the direct addresses an endpoint advertises.
#pragma once

#include <vector>

#include "p2p/socket_addr.h"

namespace brv::p2p {

// Up interfaces, IPv4 and IPv6 as asked, with loopback and IPv6 link-local addresses left out; the
// port of each is `port4` or `port6`.
std::vector<SocketAddr> local_interface_addresses(bool v4, uint16_t port4, bool v6, uint16_t port6);

}  // namespace brv::p2p
