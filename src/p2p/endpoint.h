// A peer-to-peer QUIC endpoint: a fresh Ed25519 identity, UDP sockets, incoming and outgoing
// connections with mutual key authentication. Handles are cheap to copy; when the last one goes, the
// endpoint shuts down without waiting (connections get a close with code 0).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include "base/result.h"
#include "p2p/connection.h"
#include "p2p/endpoint_addr.h"
#include "p2p/endpoint_config.h"

namespace brv::p2p {

class EndpointCore;
class QuicConnection;

// An incoming connection attempt; its handshake may still be running.
class Incoming {
 public:
  explicit Incoming(std::shared_ptr<QuicConnection> conn) : conn_(std::move(conn)) {}
  // The connection once its handshake is confirmed, or why it failed.
  asio::awaitable<Result<Connection>> connection();

 private:
  std::shared_ptr<QuicConnection> conn_;
};

class Endpoint {
 public:
  // Generates the identity and binds the sockets; runs its I/O on `ex`.
  static Result<Endpoint> bind(asio::any_io_executor ex, EndpointConfig config);

  const EndpointId& id() const;
  // Id, home relay and direct addresses as known now. Never waits.
  EndpointAddr addr() const;

  // The next incoming connection attempt; none once the endpoint is closed.
  asio::awaitable<std::optional<Incoming>> accept() const;
  // Dials `to`, offering `alpn`; completes when the handshake is confirmed.
  asio::awaitable<Result<Connection>> connect(EndpointAddr to, std::string alpn) const;
  // Completes once the endpoint's home relay connection is up; never in LAN-only mode.
  asio::awaitable<Status> online() const;
  // Closes every connection (code 0), waits for their closing (bounded); accept() then yields none.
  asio::awaitable<void> close() const;

 private:
  struct Handle;
  explicit Endpoint(std::shared_ptr<Handle> h) : h_(std::move(h)) {}
  std::shared_ptr<Handle> h_;
};

}  // namespace brv::p2p
