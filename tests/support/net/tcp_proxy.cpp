/*
 * Relays each accepted connection to a fresh upstream connection, with all coroutines on one
 * io_context thread. The accept loop stamps a pair with the number of cuts so far, join connects
 * its upstream side, and two pumps then copy bytes, one per direction. Callers on other threads
 * influence this only through the two cut atomics, which the coroutines compare with the pair's
 * stamp. A pair from before a cut is parked with its sockets open, so its peers see silence
 * instead of a close.
 */
#include "net/tcp_proxy.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

namespace brv::testing {
namespace {

constexpr auto kTuple = asio::experimental::as_tuple(asio::use_awaitable);
constexpr auto kPoll = std::chrono::milliseconds(5);

}  // namespace

struct TcpProxy::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  asio::ip::tcp::endpoint upstream;
  std::atomic<bool> cut{false};
  // Bumped by every cut: a connection made before the latest cut began stays stalled.
  std::atomic<uint64_t> cuts{0};
  std::atomic<size_t> accepted{0};
  std::thread thread;

  struct Pair {
    explicit Pair(asio::io_context& io) : client(io), server(io) {}
    asio::ip::tcp::socket client, server;
    uint64_t born_after_cuts = 0;
  };

  // Both tests are needed. If a cut raises cuts from 0 to 1, a pair stamped 0 fails for good,
  // while one accepted during the cut is stamped 1 and is held back only by the flag.
  bool passes(const Pair& p) const { return !cut && cuts == p.born_after_cuts; }

  // Waits while nothing may pass; false once the pair is stalled for good.
  asio::awaitable<bool> wait_passable(const Pair& p) {
    asio::steady_timer t(io);
    while (!passes(p)) {
      if (cuts != p.born_after_cuts) co_return false;
      t.expires_after(kPoll);
      co_await t.async_wait(kTuple);
    }
    co_return true;
  }

  // Keeps the calling coroutine suspended, and with it the shared Pair it holds, so the sockets
  // stay open.
  asio::awaitable<void> stall_forever() {
    asio::steady_timer t(io);
    for (;;) {
      t.expires_after(std::chrono::hours(1));
      auto [ec] = co_await t.async_wait(kTuple);
      if (ec) co_return;
    }
  }

  asio::awaitable<void> pump(std::shared_ptr<Pair> p, asio::ip::tcp::socket& from, asio::ip::tcp::socket& to) {
    std::array<uint8_t, 16 * 1024> buf;
    for (;;) {
      if (!co_await wait_passable(*p)) co_return co_await stall_forever();
      // This read may have been pending since before a cut, so the check above does not cover its
      // result.
      auto [rec, n] = co_await from.async_read_some(asio::buffer(buf), kTuple);
      if (rec) break;
      if (!passes(*p)) co_return co_await stall_forever();  // in flight when the cable went
      auto [wec, m] = co_await asio::async_write(to, asio::buffer(buf.data(), n), kTuple);
      if (wec) break;
    }
    // Closing both sockets aborts the other pump's pending operation, so it ends too and drops its
    // share of the pair.
    std::error_code ec;
    p->client.close(ec);
    p->server.close(ec);
  }

  asio::awaitable<void> join(std::shared_ptr<Pair> p) {
    // A cut link lets no handshake through either; it completes once the link is back.
    if (!co_await wait_passable(*p)) co_return co_await stall_forever();
    auto [ec] = co_await p->server.async_connect(upstream, kTuple);
    if (ec) co_return;
    asio::co_spawn(io, pump(p, p->client, p->server), asio::detached);
    asio::co_spawn(io, pump(p, p->server, p->client), asio::detached);
  }

  asio::awaitable<void> accept_loop() {
    for (;;) {
      auto p = std::make_shared<Pair>(io);
      auto [ec] = co_await acceptor.async_accept(p->client, kTuple);
      if (ec) co_return;
      ++accepted;
      p->born_after_cuts = cuts;
      // Spawned, not awaited, so a join waiting out a cut does not hold up later accepts.
      asio::co_spawn(io, join(p), asio::detached);
    }
  }
};

TcpProxy::TcpProxy(const std::string& upstream_ip, uint16_t upstream_port, const std::string& listen_ip)
    : impl_(std::make_unique<Impl>()) {
  std::error_code ec;
  impl_->upstream = {asio::ip::make_address(upstream_ip, ec), upstream_port};
  asio::ip::tcp::endpoint listen{asio::ip::make_address(listen_ip, ec), 0};
  if (!ec) impl_->acceptor.open(listen.protocol(), ec);
  if (!ec) impl_->acceptor.bind(listen, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "TcpProxy: listening on %s failed: %s\n", listen_ip.c_str(), ec.message().c_str());
    std::abort();
  }
  // Queued before the thread starts, since run() returns at once when it has no work.
  asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
  impl_->thread = std::thread([this] { impl_->io.run(); });
}

TcpProxy::~TcpProxy() {
  impl_->io.stop();
  impl_->thread.join();
}

uint16_t TcpProxy::port() const { return impl_->acceptor.local_endpoint().port(); }

void TcpProxy::set_cut(bool cut) {
  // Only a change from off to on counts; a repeated set_cut(true) would otherwise strand pairs
  // accepted during this cut.
  if (cut && !impl_->cut) ++impl_->cuts;
  impl_->cut = cut;
}

size_t TcpProxy::accepted() const { return impl_->accepted; }

}  // namespace brv::testing
