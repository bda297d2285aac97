// How an endpoint is bound: which protocols it accepts, which relays it may use, where it binds, and
// its connection timers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/relay_url.h"

namespace brv::p2p {

enum class RelayMode {
  kDefault,   // the built-in relay list
  kCustom,    // only `relays`
  kDisabled,  // no relay at all, even one named in a ticket
};

// The built-in relay list. No public relay exists yet, so the default names a host under the reserved
// .invalid domain: an endpoint in the default mode behaves like one whose relay is unreachable.
inline constexpr const char* kDefaultRelayUrl = "https://relay.brivantale.invalid";

struct EndpointConfig {
  // Application protocols accepted on incoming connections; empty accepts no connection at all.
  std::vector<std::string> alpns;
  RelayMode relay_mode = RelayMode::kDefault;
  std::vector<RelayUrl> relays;
  // An IP address to bind to; bound to one address the endpoint advertises only that address. Without
  // it the endpoint binds the IPv4 and (where present) IPv6 wildcard addresses.
  std::optional<std::string> bind_address;
  std::chrono::milliseconds handshake_timeout{10'000};
  std::chrono::milliseconds idle_timeout{30'000};
  std::chrono::milliseconds keep_alive{5'000};
  // Incoming connections waiting for accept(); more are dropped until one is taken.
  size_t accept_backlog = 16;
};

}  // namespace brv::p2p
