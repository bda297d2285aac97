// Result<T>: a value or an Error. Ours because libstdc++ 12's std::expected does not build under clang.
// Cheap to move; usable as a coroutine return value.
#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace brv {

template <class T>
class [[nodiscard]] Result {
 public:
  using value_type = T;

  // Building by index puts the value in alternative 0, the one ok() tests for.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(implicit)
  // Lets a function return anything T can be constructed from, such as a string literal for
  // Result<std::string>. The exclusions leave T, Error and Result to their own constructors;
  // without the last one, copying a non-const Result would prefer this template.
  template <class U, class = std::enable_if_t<std::is_constructible_v<T, U&&> &&
                                              !std::is_same_v<std::decay_t<U>, T> &&
                                              !std::is_same_v<std::decay_t<U>, Error> &&
                                              !std::is_same_v<std::decay_t<U>, Result>>>
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // With NDEBUG the assert is gone, and std::get throws std::bad_variant_access on an error.
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  // Moves the error out but leaves the index at 1, so ok() stays false afterwards.
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  // Copies the held value, since the Result is const here; only the fallback is moved.
  T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

  // Wraps the error (if any) under an outer context message.
  Result context(std::string outer) && {
    if (ok()) return std::move(*this);
    // The error returned by its context() converts back into a Result through the implicit Error
    // constructor.
    return std::get<1>(std::move(v_)).context(std::move(outer));
  }

 private:
  std::variant<T, Error> v_;
};

// A variant cannot hold void, so success is the absence of an error.
template <>
class [[nodiscard]] Result<void> {
 public:
  using value_type = void;

  // Makes "return {};" mean success in functions that return Status.
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}  // NOLINT(implicit)

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  void value() const { assert(ok()); }
  // Without the assert, dereferencing an empty optional is undefined, so test ok() first.
  const Error& error() const& { assert(!ok()); return *e_; }
  Error&& error() && { assert(!ok()); return std::move(*e_); }

  Result context(std::string outer) && {
    if (ok()) return {};
    return std::move(*e_).context(std::move(outer));
  }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace brv

#define BRV_CONCAT_INNER(a, b) a##b
// The extra level expands __LINE__ before ## pastes it; pasting directly would give the same
// literal name on every line.
#define BRV_CONCAT(a, b) BRV_CONCAT_INNER(a, b)

// BRV_TRY(auto x, expr);  — binds the value or returns the error from the enclosing function.
#define BRV_TRY(decl, expr) BRV_TRY_IMPL(BRV_CONCAT(brv_try_, __LINE__), decl, expr, return)
// BRV_CO_TRY(auto x, expr); — the same inside a coroutine.
#define BRV_CO_TRY(decl, expr) BRV_TRY_IMPL(BRV_CONCAT(brv_try_, __LINE__), decl, expr, co_return)
// Expands to several statements so that decl stays visible to the code after it, which also means
// it cannot be the body of an if without braces. The expression is evaluated once, and the moved
// Error converts to whatever Result type the enclosing function returns.
#define BRV_TRY_IMPL(tmp, decl, expr, ret) \
  auto tmp = (expr);                       \
  if (!tmp.ok()) ret std::move(tmp).error(); \
  decl = std::move(tmp).value()

// BRV_CHECK(expr); — for Status-returning expressions.
#define BRV_CHECK(expr)                                   \
  do {                                                    \
    auto brv_chk_ = (expr);                               \
    if (!brv_chk_.ok()) return std::move(brv_chk_).error(); \
  } while (0)
// A coroutine may not use a plain return. The do-while makes the macro one statement and gives
// brv_chk_ its own scope.
#define BRV_CO_CHECK(expr)                                   \
  do {                                                       \
    auto brv_chk_ = (expr);                                  \
    if (!brv_chk_.ok()) co_return std::move(brv_chk_).error(); \
  } while (0)
