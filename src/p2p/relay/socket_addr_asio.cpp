/*
 * Converts addresses by copying their bytes in network order, with IPv4 in the first four bytes of
 * ip and the v6 flag telling the two forms apart.
 */
#include "p2p/relay/socket_addr_asio.h"

#include <algorithm>

namespace brv::relay {

p2p::SocketAddr to_socket_addr(const asio::ip::address& ip, uint16_t port) {
  asio::ip::address addr = ip;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) addr = asio::ip::make_address_v4(asio::ip::v4_mapped, addr.to_v6());
  p2p::SocketAddr s;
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

asio::ip::udp::endpoint to_udp_endpoint(const p2p::SocketAddr& a) {
  if (a.v6) {
    asio::ip::address_v6::bytes_type b;
    std::copy(a.ip.begin(), a.ip.end(), b.begin());
    return {asio::ip::address_v6(b), a.port};
  }
  asio::ip::address_v4::bytes_type b;
  std::copy(a.ip.begin(), a.ip.begin() + 4, b.begin());
  return {asio::ip::address_v4(b), a.port};
}

}  // namespace brv::relay
