// Binding the session's peer-to-peer endpoint for the host and the viewer in each relay mode, the
// session protocol's ALPN identifier, and the ticket text of a bound endpoint.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "p2p/endpoint.h"
#include "runtime/clock.h"
#include "transport/relay_choice.h"

namespace brv {

// The one application protocol of a session: host endpoints accept only it, viewers offer it.
inline constexpr std::string_view ALPN = "brivantale/1";

// How long a host waits for its relay connection before it goes on regardless.
inline constexpr std::chrono::seconds kHostOnlineWait{4};

struct BindOptions {
  // An IP address to bind; none binds the wildcard addresses.
  std::optional<std::string> bind_address;
  // The clock of the host's online wait.
  const Clock* clock = &SteadyClock::instance();
  // How long a connection may hear nothing before it ends; none keeps the endpoint's default (tests
  // shorten it to lose a connection to the network in a moment).
  std::optional<std::chrono::milliseconds> idle_timeout{};
};

// Binds a host endpoint that accepts only ALPN; outside LAN-only mode waits up to kHostOnlineWait for
// the relay, silently going on when it does not come.
asio::awaitable<Result<p2p::Endpoint>> bind_host_endpoint(RelayChoice relay, BindOptions options = {});
// Binds a viewer endpoint that accepts no connection and does not wait.
asio::awaitable<Result<p2p::Endpoint>> bind_viewer_endpoint(RelayChoice relay, BindOptions options = {});

// The ticket text of the endpoint's address as known now.
std::string endpoint_ticket(const p2p::Endpoint& endpoint);

}  // namespace brv
