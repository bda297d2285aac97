// EndpointAddr: where an endpoint can be reached (its id, its home relay, its direct addresses), and
// the ticket text that carries it: "endpoint" followed by lower-case unpadded base32 of a versioned,
// bounded binary form. Pure; also built into the fuzz targets.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "p2p/endpoint_id.h"
#include "p2p/relay_url.h"
#include "p2p/socket_addr.h"

namespace brv::p2p {

inline constexpr size_t kMaxTicketAddrs = 16;

struct EndpointAddr {
  EndpointId id;
  std::optional<RelayUrl> relay;
  std::vector<SocketAddr> direct;

  bool operator==(const EndpointAddr&) const = default;
};

// Binary form: version 1, the 32-byte id, a relay flag with a 16-bit length and the URL, an address
// count, then per address the family (4 or 6), the address bytes and a 16-bit port. Big-endian.
std::vector<uint8_t> encode_endpoint_addr(const EndpointAddr& addr);
Result<EndpointAddr> decode_endpoint_addr(std::span<const uint8_t> bytes);

std::string format_ticket(const EndpointAddr& addr);
// The kind word must be exactly "endpoint"; the base32 part may be in either letter case. No
// trimming here: callers decide about surrounding white space.
Result<EndpointAddr> parse_ticket(std::string_view text);

}  // namespace brv::p2p
