// The runtime of the p2p tests: an io_context on three threads, and ways to run a coroutine on it from
// the test's thread.
#pragma once

#include <future>
#include <optional>
#include <thread>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace brv::p2p {

class P2pRuntimeTest : public ::testing::Test {
 protected:
  P2pRuntimeTest() : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < 3; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~P2pRuntimeTest() override {
    // Endpoints and connections finish their closing on their own; then run() returns.
    work_.reset();
    for (auto& t : threads_) t.join();
  }

  // Runs `a` on the runtime and blocks this thread until it is done.
  template <class T>
  T run(asio::awaitable<T> a) {
    return *spawn(std::move(a)).get();
  }
  void run(asio::awaitable<void> a) { asio::co_spawn(io_, std::move(a), asio::use_future).get(); }
  // Its result wrapped, as a future needs a default value.
  template <class T>
  std::future<std::optional<T>> spawn(asio::awaitable<T> a) {
    return asio::co_spawn(io_, wrap(std::move(a)), asio::use_future);
  }
  template <class T>
  static asio::awaitable<std::optional<T>> wrap(asio::awaitable<T> a) {
    co_return co_await std::move(a);
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

}  // namespace brv::p2p
