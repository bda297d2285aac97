/*
 * Walks the system's interface list once and copies each wanted address, with its family's port,
 * into a list without repeats.
 */
#include "p2p/local_addresses.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <cstring>

namespace brv::p2p {

std::vector<SocketAddr> local_interface_addresses(bool v4, uint16_t port4, bool v6, uint16_t port6) {
  std::vector<SocketAddr> out;
  ifaddrs* list = nullptr;
  // Failure looks to the caller like a machine with no usable address.
  if (getifaddrs(&list) != 0) return out;
  for (ifaddrs* i = list; i; i = i->ifa_next) {
    // An interface may have no address, so the null test must precede reading sa_family.
    if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
    SocketAddr a;
    if (i->ifa_addr->sa_family == AF_INET && v4) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      std::memcpy(a.ip.data(), &sin->sin_addr, 4);
      a.port = port4;
    } else if (i->ifa_addr->sa_family == AF_INET6 && v6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LINKLOCAL(&sin6->sin6_addr) || IN6_IS_ADDR_LOOPBACK(&sin6->sin6_addr)) continue;
      a.v6 = true;
      std::memcpy(a.ip.data(), &sin6->sin6_addr, 16);
      a.port = port6;
    } else {
      continue;
    }
    bool seen = false;
    for (const SocketAddr& b : out) seen = seen || b == a;
    if (!seen) out.push_back(a);
  }
  freeifaddrs(list);
  return out;
}

}  // namespace brv::p2p
