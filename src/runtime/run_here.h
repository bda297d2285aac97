// Runs one task to completion on the calling thread, on an event loop of its own.
//
// For short sequential work (one request, one reply) that gains nothing from the runtime's workers:
// every step of the task resumes on the thread that waits for it, so no step is handed to another
// thread and woken there. The task's sockets and timers live on that loop and must not outlive the
// call. The runtime, if any, is untouched and keeps running whatever else it has.
#pragma once

#include <exception>
#include <optional>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

namespace brv {

// Returns the task's value; an exception escaping the task is rethrown here. Any thread that is not
// running another asio loop.
template <class T>
T run_here(asio::awaitable<T> task) {
  asio::io_context loop(1);  // run by this thread alone: what it posts itself skips the shared queue
  std::optional<T> value;
  std::exception_ptr failure;
  auto wrapped = [](asio::awaitable<T> t) -> asio::awaitable<std::optional<T>> {
    co_return std::optional<T>(co_await std::move(t));
  };
  asio::co_spawn(loop, wrapped(std::move(task)), [&](std::exception_ptr e, std::optional<T> result) {
    failure = e;
    value = std::move(result);
  });
  loop.run();
  if (failure) std::rethrow_exception(failure);
  // The loop only runs out of work once the task has ended: asio keeps work on it for every
  // operation the task awaits, whichever executor runs that operation.
  return std::move(*value);
}

}  // namespace brv
