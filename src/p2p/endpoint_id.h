// EndpointId: an endpoint's 32-byte Ed25519 public key, which is also its address on the network.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string>

namespace brv::p2p {

struct EndpointId {
  std::array<uint8_t, 32> bytes{};

  // 64 lower-case hex digits.
  std::string to_hex() const;
  auto operator<=>(const EndpointId&) const = default;
};

}  // namespace brv::p2p
