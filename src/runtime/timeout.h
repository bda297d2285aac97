// Bounded waits and a race between two operations, for coroutines on any executor.
//
//   Result<Reply> r = co_await with_timeout(rx.recv(), std::chrono::seconds(60), clock);
//   if (!r && r.error().is(ErrorKind::kTimeout)) ...
//
// g++ 12: pass awaitables made by a plain function call (as above); bind a capturing lambda or an
// aggregate to a named local before it appears in a co_await expression.
#pragma once

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/strand.hpp>
#include <asio/experimental/deferred.hpp>
#include <asio/experimental/parallel_group.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"
#include "runtime/clock.h"

namespace brv {

namespace runtime_internal {

template <class T>
struct ResultOf {
  using type = Result<T>;
};
template <class T>
struct ResultOf<Result<T>> {
  using type = Result<T>;
};

// What an awaitable<T> yields, held so that types without a default constructor (Result<T>) can travel
// through asio's co_spawn completion, which default-constructs its value on failure.
template <class T>
using Slot = std::conditional_t<std::is_void_v<T>, bool, std::optional<T>>;

template <class T>
asio::awaitable<Slot<T>> into_slot(asio::awaitable<T> op) {
  if constexpr (std::is_void_v<T>) {
    co_await std::move(op);
    co_return true;
  } else {
    co_return Slot<T>(co_await std::move(op));
  }
}

template <class T>
using RaceValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <class T>
RaceValue<T> take_slot(Slot<T>& slot) {
  if constexpr (std::is_void_v<T>) {
    return std::monostate{};
  } else {
    return std::move(*slot);
  }
}

// Both sides of a race run on one new strand over the caller's executor: a side's cancellation is
// then never signalled while that side is itself starting a wait, even on a multi-thread executor.
inline asio::any_io_executor race_executor(const asio::any_io_executor& caller) {
  return asio::make_strand(caller);
}

template <class T>
bool slot_filled(const Slot<T>& slot) {
  if constexpr (std::is_void_v<T>) {
    return slot;
  } else {
    return slot.has_value();
  }
}

}  // namespace runtime_internal

// Runs `a` and `b` concurrently; the first to finish wins, the other is cancelled, and the winner's
// value comes back (void becomes std::monostate). The runtime's receives (queue, one-shot, cell,
// pipe) take nothing when cancelled. The race is biased: when both sides completed with a value
// before the cancellation took hold, `a`'s value is returned and `b`'s is lost, so put the side whose
// value must not be lost first (a receive before a sleep or a shutdown wait). An exception from the
// winner is rethrown.
template <class A, class B>
asio::awaitable<std::variant<runtime_internal::RaceValue<A>, runtime_internal::RaceValue<B>>> race(
    asio::awaitable<A> a, asio::awaitable<B> b) {
  using Out = std::variant<runtime_internal::RaceValue<A>, runtime_internal::RaceValue<B>>;
  auto ex = runtime_internal::race_executor(co_await asio::this_coro::executor);
  auto slot_a = runtime_internal::into_slot(std::move(a));
  auto slot_b = runtime_internal::into_slot(std::move(b));
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(slot_a), asio::experimental::deferred),
      asio::co_spawn(ex, std::move(slot_b), asio::experimental::deferred));
  auto [order, ea, ra, eb, rb] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (runtime_internal::slot_filled<A>(ra)) {
    co_return Out(std::in_place_index<0>, runtime_internal::take_slot<A>(ra));
  }
  if (runtime_internal::slot_filled<B>(rb)) {
    co_return Out(std::in_place_index<1>, runtime_internal::take_slot<B>(rb));
  }
  // Neither has a value: the first to finish failed for real (the other was cancelled after it).
  std::rethrow_exception(order[0] == 0 ? ea : eb);
}

// Waits for `op` at most `limit` on `clock`. A value that `op` produced is never dropped for a
// time-out, even when the deadline passed at the same moment; otherwise `op` is cancelled and the
// result is an Error of kind kTimeout ("timed out"). `op` yielding Result<T> gives Result<T>, T gives
// Result<T>, void gives Status. An exception from `op` is rethrown. `clock` must outlive the wait.
template <class T>
asio::awaitable<typename runtime_internal::ResultOf<T>::type> with_timeout(
    asio::awaitable<T> op, Clock::duration limit, const Clock& clock = SteadyClock::instance()) {
  using Out = typename runtime_internal::ResultOf<T>::type;
  auto ex = runtime_internal::race_executor(co_await asio::this_coro::executor);
  auto slot = runtime_internal::into_slot(std::move(op));
  auto sleeper = clock.sleep_for(limit);
  auto group = asio::experimental::make_parallel_group(
      asio::co_spawn(ex, std::move(slot), asio::experimental::deferred),
      asio::co_spawn(ex, std::move(sleeper), asio::experimental::deferred));
  auto [order, e_op, r_op, e_sleep] =
      co_await group.async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (runtime_internal::slot_filled<T>(r_op)) {
    if constexpr (std::is_void_v<T>) {
      co_return Out();
    } else {
      co_return Out(std::move(*r_op));
    }
  }
  if (order[0] == 0 && e_op) std::rethrow_exception(e_op);
  (void)e_sleep;
  co_return Error("timed out", ErrorKind::kTimeout);
}

}  // namespace brv
