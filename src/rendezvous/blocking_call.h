// Runs a blocking function on the blocking pool and resumes the awaiting coroutine on its own executor,
// so no runtime worker ever waits on the network.
#pragma once

#include <type_traits>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/dispatch.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

namespace brv::rendezvous_detail {

template <class Fn>
asio::awaitable<std::invoke_result_t<Fn&>> call_on_pool(asio::any_io_executor pool, Fn fn) {
  using R = std::invoke_result_t<Fn&>;
  auto initiate = [pool, fn = std::move(fn)](auto handler) mutable {
    // The awaiting side's executor counts the pending resumption as outstanding work.
    auto home = asio::make_work_guard(asio::get_associated_executor(handler));
    asio::post(pool, [fn = std::move(fn), handler = std::move(handler), home = std::move(home)]() mutable {
      R result = fn();
      auto executor = home.get_executor();
      asio::dispatch(executor, [handler = std::move(handler), result = std::move(result)]() mutable {
        std::move(handler)(std::move(result));
      });
      home.reset();
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(R)>(std::move(initiate),
                                                                                   asio::use_awaitable);
}

}  // namespace brv::rendezvous_detail
