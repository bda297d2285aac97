// Connecting a viewer: the invite is checked and the endpoint bound at once; dialling, the handshake
// and the session itself run in the detached session task, whose outcome is the session's phase.
#pragma once

#include <string>

#include <asio/awaitable.hpp>

#include "base/result.h"
#include "p2p/endpoint.h"
#include "p2p/endpoint_addr.h"
#include "runtime/clock.h"
#include "transport/peer_endpoint.h"
#include "transport/relay_choice.h"
#include "viewer/viewer_session.h"
#include "viewer/viewer_session.h"

namespace brv {

// How a running session ends when the network lost the connection (the host fell silent until the
// idle time-out), as opposed to "Host ended the session" when the host closed it.
inline constexpr const char* kConnectionLostText = "Connection to the host was lost";

struct ViewerConnectOptions {
  // The endpoint's bind address (tests bind 127.0.0.1).
  BindOptions bind;
  // The monotonic clock of the session: the 1-second tick, expiries, the AI cursor, time-outs.
  const Clock* clock = &SteadyClock::instance();
};

// Parses the invite and its ticket, binds a fresh endpoint, builds the session in Connecting and starts
// the session task; returns before anything is sent to the host. Errors are the invite's, the ticket's
// ("invalid P2P endpoint ticket") and the binding's, each with its context chain.
asio::awaitable<Result<ViewerSession>> viewer_connect(std::string invite_code, std::string helper_name,
                                                      RelayChoice relay, bool prefer_lossless, AiMode ai_mode,
                                                      ViewerConnectOptions options = {});

// Everything the session task owns.
struct ViewerTaskArgs {
  p2p::Endpoint endpoint;
  p2p::EndpointAddr host;
  std::string secret_b32;
  std::string helper_name;
  bool prefer_lossless = false;
  ViewerSessionEnds ends;
  ViewerSessionParts shares;
  const Clock* clock = &SteadyClock::instance();
};

// The session task: dial, control stream, hello, the host's decision, then after the welcome the
// control writer, the video receiver and the session loop until the helper leaves or the host goes.
// Runs detached on its own strand; never fails (failures become the phase).
asio::awaitable<void> viewer_connect_session(ViewerTaskArgs args);

}  // namespace brv
