/*
 * Turns an address into a limit key by unwrapping IPv4-mapped ones and zeroing the last eight
 * bytes of other IPv6 ones.
 */
#include "p2p/relay/client_address_key.h"

#include <algorithm>

namespace brv::relay {

std::string client_address_key(const asio::ip::address& ip) {
  if (ip.is_v4()) return ip.to_v4().to_string();
  const asio::ip::address_v6 v6 = ip.to_v6();
  // Tested before the /64 cut, which would give every mapped address the same key, "::/64".
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).to_string();
  asio::ip::address_v6::bytes_type bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), uint8_t{0});
  return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace brv::relay
