// Conversions between SocketAddr and asio's address and UDP endpoint types. Header-only, so the pure
// address library stays free of asio for the builds that leave it out.
#pragma once

#include <algorithm>
#include <cstdint>

#include <asio/ip/address.hpp>
#include <asio/ip/udp.hpp>

#include "p2p/socket_addr.h"

namespace brv::p2p {

// An IPv4-mapped IPv6 address becomes the IPv4 address it carries.
inline SocketAddr to_socket_addr(const asio::ip::address& ip, uint16_t port) {
  asio::ip::address addr = ip;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  SocketAddr s;
  if (addr.is_v6()) {
    s.v6 = true;
    auto b = addr.to_v6().to_bytes();
    std::copy(b.begin(), b.end(), s.ip.begin());
  } else {
    auto b = addr.to_v4().to_bytes();
    std::copy(b.begin(), b.end(), s.ip.begin());
  }
  s.port = port;
  return s;
}

inline SocketAddr to_socket_addr(const asio::ip::udp::endpoint& e) { return to_socket_addr(e.address(), e.port()); }

inline asio::ip::udp::endpoint to_udp_endpoint(const SocketAddr& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    return {asio::ip::address_v6(b), a.port};
  }
  asio::ip::address_v4::bytes_type b;
  std::copy(a.ip.begin(), a.ip.begin() + 4, b.begin());
  return {asio::ip::address_v4(b), a.port};
}

}  // namespace brv::p2p
