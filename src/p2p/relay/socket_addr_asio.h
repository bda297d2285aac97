// Conversions between SocketAddr and asio's UDP and TCP endpoint types.
#pragma once

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "p2p/socket_addr.h"

namespace brv::relay {

p2p::SocketAddr to_socket_addr(const asio::ip::address& ip, uint16_t port);
asio::ip::udp::endpoint to_udp_endpoint(const p2p::SocketAddr& a);

}  // namespace brv::relay
