/*
 * Builds an endpoint configuration from the relay mode, the side and the options, then binds it.
 * Host and viewer share this path and differ in the ALPN list and in the wording of errors. The
 * host alone goes on to wait for its relay, after the bind has succeeded and with a limit measured
 * on the clock from the options.
 */
#include "transport/peer_endpoint.h"

#include <asio/this_coro.hpp>

#include "runtime/timeout.h"

namespace brv {
namespace {

enum class Side { kHost, kViewer };

const char* bind_context(RelayChoice::Kind kind, Side side) {
  bool host = side == Side::kHost;
  switch (kind) {
    case RelayChoice::Kind::kDefault:
      return host ? "failed to bind P2P host endpoint" : "failed to bind P2P viewer endpoint";
    case RelayChoice::Kind::kCustom:
      return host ? "failed to bind P2P host endpoint with custom relay"
                  : "failed to bind P2P viewer endpoint with custom relay";
    case RelayChoice::Kind::kDisabled:
      return host ? "failed to bind LAN-only host endpoint" : "failed to bind LAN-only viewer endpoint";
  }
  // Reached only by a value outside the enumeration; with no default label above, a compiler can
  // still warn about an unhandled mode.
  return "failed to bind P2P endpoint";
}

Result<p2p::Endpoint> bind_endpoint(const asio::any_io_executor& ex, const RelayChoice& relay, Side side,
                                    const BindOptions& options) {
  p2p::EndpointConfig cfg;
  switch (relay.kind()) {
    case RelayChoice::Kind::kDefault:
      cfg.relay_mode = p2p::RelayMode::kDefault;
      break;
    case RelayChoice::Kind::kCustom: {
      // A malformed URL returns here, before any bind, so its error carries this message and not
      // the one from bind_context.
      BRV_TRY(p2p::RelayUrl url, p2p::RelayUrl::parse(relay.url()).context("invalid custom relay URL"));
      cfg.relay_mode = p2p::RelayMode::kCustom;
      cfg.relays.push_back(std::move(url));
      break;
    }
    case RelayChoice::Kind::kDisabled:
      cfg.relay_mode = p2p::RelayMode::kDisabled;
      break;
  }
  // A viewer leaves the list empty and names the protocol when it connects.
  if (side == Side::kHost) cfg.alpns.emplace_back(ALPN);
  cfg.bind_address = options.bind_address;
  // When unset, the value already in the configuration stays.
  if (options.idle_timeout) cfg.idle_timeout = *options.idle_timeout;
  return p2p::Endpoint::bind(ex, std::move(cfg)).context(bind_context(relay.kind(), side));
}

}  // namespace

asio::awaitable<Result<p2p::Endpoint>> bind_host_endpoint(RelayChoice relay, BindOptions options) {
  auto ex = co_await asio::this_coro::executor;
  // A failed bind returns at once, so the wait below runs only for a bound endpoint.
  BRV_CO_TRY(p2p::Endpoint endpoint, bind_endpoint(ex, relay, Side::kHost, options));
  // Without relays there is nothing to wait for, and a LAN-only host starts immediately.
  if (relay.kind() != RelayChoice::Kind::kDisabled) {
    // Online or not after the wait, the host goes on the same way.
    Status online = co_await with_timeout(endpoint.online(), kHostOnlineWait, *options.clock);
    (void)online;
  }
  co_return endpoint;
}

asio::awaitable<Result<p2p::Endpoint>> bind_viewer_endpoint(RelayChoice relay, BindOptions options) {
  auto ex = co_await asio::this_coro::executor;
  // relay and options are by-value parameters, so they live in the coroutine frame until the bind
  // has run.
  co_return bind_endpoint(ex, relay, Side::kViewer, options);
}

std::string endpoint_ticket(const p2p::Endpoint& endpoint) { return p2p::format_ticket(endpoint.addr()); }

}  // namespace brv
