// Which clients of the relay count as one address for its per-address limits. Pure.
#pragma once

#include <string>

#include <asio/ip/address.hpp>

namespace brv::relay {

// An IPv4 address counts on its own, also when it arrives IPv4-mapped on a dual-stack socket. An
// IPv6 address counts by its /64 prefix: a single host or site commonly holds the whole /64 and can
// take as many addresses from it as it likes. The key is the IPv4 address, or the prefix followed by
// "/64" ("2001:db8:0:1::/64"); the scope of a link-local address is left out.
std::string client_address_key(const asio::ip::address& ip);

}  // namespace brv::relay
