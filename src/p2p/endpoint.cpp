/*
 * Gives callers a copyable handle to an EndpointCore and runs each waiting call as an operation on
 * the core's strand, handing the result back to the caller. bind creates the core; accept and
 * connect then yield QuicConnections, which become Connection handles, an incoming one only after
 * Incoming::connection has waited for its handshake.
 */
#include "p2p/endpoint.h"

#include <asio/post.hpp>

#include "p2p/endpoint_core.h"
#include "p2p/quic_connection.h"
#include "p2p/strand_op.h"

namespace brv::p2p {

// Shared by the copies of one Endpoint. The destructor posts the shutdown and does not wait; the
// lambda's copy of `core` keeps the core alive until it runs.
struct Endpoint::Handle {
  explicit Handle(std::shared_ptr<EndpointCore> c) : core(std::move(c)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    asio::post(core->strand(), [c = core] { c->shutdown(); });
  }
  std::shared_ptr<EndpointCore> core;
};

Result<Endpoint> Endpoint::bind(asio::any_io_executor ex, EndpointConfig config) {
  BRV_TRY(auto core, EndpointCore::bind(std::move(ex), std::move(config)));
  return Endpoint(std::make_shared<Handle>(std::move(core)));
}

const EndpointId& Endpoint::id() const { return h_->core->identity().id(); }

EndpointAddr Endpoint::addr() const { return h_->core->addr(); }

asio::awaitable<std::optional<Incoming>> Endpoint::accept() const {
  using Out = QuicConnection::Ptr;
  // Holds the core and not the Handle, so a waiting accept does not put off the shutdown.
  auto op = [core = h_->core](CompletionPtr<Out> c) { core->accept(std::move(c)); };
  Out conn = co_await run_on_strand<Out>(h_->core->strand(), std::move(op));
  if (!conn) co_return std::nullopt;
  co_return Incoming(std::move(conn));
}

asio::awaitable<Result<Connection>> Endpoint::connect(EndpointAddr to, std::string alpn) const {
  using Out = Result<QuicConnection::Ptr>;
  auto op = [core = h_->core, to = std::move(to), alpn = std::move(alpn)](CompletionPtr<Out> c) mutable {
    core->connect(std::move(to), std::move(alpn), std::move(c));
  };
  Out conn = co_await run_on_strand<Out>(h_->core->strand(), std::move(op));
  if (!conn.ok()) co_return std::move(conn).error();
  co_return Connection(std::move(conn).value());
}

asio::awaitable<Status> Endpoint::online() const {
  auto op = [core = h_->core](CompletionPtr<Status> c) { core->wait_online(std::move(c)); };
  co_return co_await run_on_strand<Status>(h_->core->strand(), std::move(op));
}

asio::awaitable<void> Endpoint::close() const {
  auto op = [core = h_->core](CompletionPtr<Status> c) { core->close(std::move(c)); };
  Status st = co_await run_on_strand<Status>(h_->core->strand(), std::move(op));
  (void)st;
}

asio::awaitable<Result<Connection>> Incoming::connection() {
  auto op = [conn = conn_](CompletionPtr<Status> c) { conn->wait_established(std::move(c)); };
  Status st = co_await run_on_strand<Status>(conn_->endpoint_strand(), std::move(op));
  if (!st.ok()) co_return std::move(st).error();
  // Each call makes a Connection with its own shared part, and the last handle of either one
  // closes the connection under the other: call this once.
  co_return Connection(conn_);
}

}  // namespace brv::p2p
