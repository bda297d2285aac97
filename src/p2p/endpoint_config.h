// How an endpoint is bound: which protocols it accepts, which relays it may use, where it binds, and
// its connection timers.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/relay_url.h"

namespace brv::p2p {

// The home relay, where the endpoint can be reached. Outside kDisabled a dial also goes through the
// relay that the dialled address names, since that is where the peer is reached.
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
  // Which home relay the endpoint uses: the built-in list, only `relays`, or none.
  RelayMode relay_mode = RelayMode::kDefault;
  // The relays of kCustom mode; the first one becomes the home relay.
  std::vector<RelayUrl> relays;
  // An IP address to bind to; bound to one address the endpoint advertises only that address. Without
  // it the endpoint binds the IPv4 and (where present) IPv6 wildcard addresses.
  std::optional<std::string> bind_address;
  // A connection whose handshake has not completed within this time fails with "handshake timed out".
  std::chrono::milliseconds handshake_timeout{10'000};
  // A connection that hears nothing from its peer for this long ends (offered to the peer, which may
  // ask for less).
  std::chrono::milliseconds idle_timeout{30'000};
  // An established connection that has sent nothing for this long sends a ping, so a quiet session
  // outlives the idle timeout and keeps NAT bindings open. In an outage it is the beat that probes the
  // path: QUIC's own probes back off, doubling, and would leave a path that came back unused for
  // many seconds (past the idle timeout after a long outage); the first ping it answers sets loss
  // recovery going again.
  std::chrono::milliseconds keep_alive{1'000};
  // A home relay stream from which nothing has arrived for this long is sent an echo; silent as long
  // again, it is replaced by a new connection (one stalled by an outage may not recover for minutes).
  std::chrono::milliseconds relay_silence{3'000};
  // Incoming connections waiting for accept(); more are dropped until one is taken.
  size_t accept_backlog = 16;
};

}  // namespace brv::p2p
