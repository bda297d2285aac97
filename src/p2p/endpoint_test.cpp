// Loopback tests of endpoints, connections and streams. Every endpoint binds 127.0.0.1.
#include "p2p/endpoint.h"

#include <future>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

namespace brv::p2p {
namespace {

constexpr const char* kAlpn = "brivantale/1";

class P2pTest : public ::testing::Test {
 protected:
  P2pTest() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~P2pTest() override {
    // Endpoints and connections finish their closing on their own; then run() returns.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Runs `a` on the runtime and blocks this thread until it is done.
  template <class T>
  T run(asio::awaitable<T> a) {
    return *spawn(std::move(a)).get();
  }
  template <class T>
  std::future<std::optional<T>> spawn(asio::awaitable<T> a) {
    return asio::co_spawn(io_, wrap(std::move(a)), asio::use_future);
  }
  template <class T>
  static asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
    co_return co_await std::move(a);
  }

  Endpoint bind(std::vector<std::string> alpns) {
    EndpointConfig cfg;
    cfg.alpns = std::move(alpns);
    cfg.relay_mode = RelayMode::kDisabled;
    cfg.bind_address = "127.0.0.1";
    auto ep = Endpoint::bind(io_.get_executor(), std::move(cfg));
    EXPECT_TRUE(ep.ok()) << (ep.ok() ? "" : ep.error().joined());
    return std::move(ep).value();
  }

  // Host accepts one connection while the viewer dials it.
  std::pair<Result<Connection>, Result<Connection>> connect_pair(Endpoint& host, Endpoint& viewer,
                                                                 EndpointAddr to, std::string alpn) {
    auto accept = [](Endpoint h) -> asio::awaitable<Result<Connection>> {
      auto in = co_await h.accept();
      if (!in) co_return Error("endpoint closed");
      co_return co_await in->connection();
    };
    auto fut = spawn(accept(host));
    Result<Connection> v = run(viewer.connect(std::move(to), std::move(alpn)));
    if (!v.ok()) {
      host.addr();
      return {Error("not accepted"), std::move(v)};
    }
    return {*fut.get(), std::move(v)};
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

TEST_F(P2pTest, ConnectsAndCarriesDataBothWays) {
  Endpoint host = bind({kAlpn});
  Endpoint viewer = bind({});
  EXPECT_NE(host.id(), viewer.id());
  auto [h, v] = connect_pair(host, viewer, host.addr(), kAlpn);
  ASSERT_TRUE(v.ok()) << v.error().joined();
  ASSERT_TRUE(h.ok()) << h.error().joined();
  EXPECT_EQ(v->remote_id(), host.id());
  EXPECT_EQ(h->remote_id(), viewer.id());

  auto exchange = [](Connection hc, Connection vc) -> asio::awaitable<std::string> {
    auto bi = co_await vc.open_bi();
    if (!bi.ok()) co_return "open_bi: " + bi.error().joined();
    std::string hello = "hello host";
    auto w = co_await bi->send.write_all({reinterpret_cast<const uint8_t*>(hello.data()), hello.size()});
    if (!w.ok()) co_return "write: " + w.error().joined();
    auto in = co_await hc.accept_bi();
    if (!in.ok()) co_return "accept_bi: " + in.error().joined();
    std::vector<uint8_t> buf(hello.size());
    size_t got = 0;
    while (got < buf.size()) {
      auto n = co_await in->recv.read_some(std::span(buf).subspan(got));
      if (!n.ok() || *n == 0) co_return "read";
      got += *n;
    }
    std::string reply = std::string(buf.begin(), buf.end()) + " / hello viewer";
    co_await in->send.write_all({reinterpret_cast<const uint8_t*>(reply.data()), reply.size()});
    in->send.finish();
    bi->send.finish();
    auto all = co_await bi->recv.read_to_end(1024);
    if (!all.ok()) co_return "read_to_end: " + all.error().joined();
    co_return std::string(all->begin(), all->end());
  };
  EXPECT_EQ(run(exchange(*h, *v)), "hello host / hello viewer");
  auto p = v->paths();
  ASSERT_EQ(p.paths.size(), 1u);
  ASSERT_TRUE(p.selected.has_value());
  EXPECT_TRUE(std::holds_alternative<SocketAddr>(p.paths[0].remote));
  EXPECT_GT(p.paths[0].rtt.count(), 0);
}

}  // namespace
}  // namespace brv::p2p
