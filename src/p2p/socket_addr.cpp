/*
 * Builds, classifies and prints addresses kept as bytes in network order, with v6 deciding whether
 * 4 or 16 of them count.
 */
#include "p2p/socket_addr.h"

#include <fmt/format.h>

namespace brv::p2p {

SocketAddr SocketAddr::v4_addr(std::array<uint8_t, 4> a, uint16_t port) {
  SocketAddr s;
  for (size_t i = 0; i < 4; ++i) s.ip[i] = a[i];
  s.port = port;
  return s;
}

bool SocketAddr::is_loopback() const {
  if (!v6) return ip[0] == 127;
  for (size_t i = 0; i < 15; ++i) {
    if (ip[i] != 0) return false;
  }
  return ip[15] == 1;
}

std::string SocketAddr::to_string() const {
  if (!v6) return fmt::format("{}.{}.{}.{}:{}", ip[0], ip[1], ip[2], ip[3], port);
  std::string s = "[";
  for (size_t i = 0; i < 16; i += 2) {
    if (i) s += ':';
    // Two bytes form one group, high byte first: 0x20 and 0x01 print as 2001.
    s += fmt::format("{:x}", (ip[i] << 8) | ip[i + 1]);
  }
  return s + fmt::format("]:{}", port);
}

}  // namespace brv::p2p
