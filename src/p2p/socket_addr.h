// SocketAddr: an IPv4 or IPv6 address with a port, as carried in tickets and path lists. Pure: no
// socket headers, so ticket parsing builds anywhere.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace brv::p2p {

struct SocketAddr {
  bool v6 = false;
  // IPv4 uses the first 4 bytes; the rest stay zero.
  std::array<uint8_t, 16> ip{};
  uint16_t port = 0;

  static SocketAddr v4_addr(std::array<uint8_t, 4> a, uint16_t port);
  bool is_loopback() const;
  // "1.2.3.4:5" or "[::1]:5".
  std::string to_string() const;
  auto operator<=>(const SocketAddr&) const = default;
};

}  // namespace brv::p2p
