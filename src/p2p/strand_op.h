// Runs an operation on an endpoint's strand and resumes the caller on its own executor with the result.
// The operation may finish at once or keep the Completion and finish it later from the strand. A caller
// that stops waiting (per-operation cancellation) makes the strand end a still-pending operation the
// way asio's own operations end, with asio::system_error(operation_aborted); an operation that already
// took data has finished and cannot be cancelled, so nothing taken is ever dropped on the floor.
//
// Handing a result over costs no trip through the runtime's queue where it can be avoided: results
// finished while a DeliveryBatch is open resume their callers when the batch closes, on the same
// thread whenever the caller's executor allows it (a queued handler wakes another worker).
#pragma once

#include <exception>
#include <functional>
#include <system_error>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/defer.hpp>
#include <asio/dispatch.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "base/result.h"
#include "p2p/close_cause.h"

namespace brv::p2p {

using Strand = asio::strand<asio::any_io_executor>;

// Stops the process when the caller is not running on `strand`, in debug builds and in the sanitizer
// builds (which define BRV_STRAND_CHECKS); state a strand owns must never be touched elsewhere.
void expect_on_strand(const Strand& strand);

// Collects the resumptions of callers whose operations finished while it is open, and resumes them
// when it closes: at a point of the strand's work where caller code may run (after an operation's
// start, after a receive batch and its sends), never in the middle of packet processing. Closing
// resumes each caller with asio::dispatch, so it continues on this thread when its executor allows
// (the plain runtime executor, or its own strand when that is free); a few nested resumptions deep,
// the rest go through the queue instead, which bounds the stack. Batches nest; one thread only.
class DeliveryBatch {
 public:
  // Takes `inline_ok`: false when the resumption must go through the caller's queue.
  using Resume = std::function<void(bool inline_ok)>;

  DeliveryBatch();
  // Anything still held (an exception left the scope before close()) goes through the queue.
  ~DeliveryBatch();
  DeliveryBatch(const DeliveryBatch&) = delete;
  DeliveryBatch& operator=(const DeliveryBatch&) = delete;

  // Resumes the held callers; afterwards the batch holds nothing more.
  void close();
  // Holds `resume` in the innermost batch open on this thread; false when none is.
  static bool hold(Resume&& resume);

 private:
  void release(bool may_inline);

  DeliveryBatch* outer_;
  bool open_ = true;
  std::vector<Resume> held_;
};

// The value an operation yields when it cannot finish: the error itself for Result types.
template <class T>
struct FailureOf {
  static T make(Error e) { return T(std::move(e)); }
};
template <class U>
struct FailureOf<std::optional<U>> {
  static std::optional<U> make(Error) { return std::nullopt; }
};
template <class U>
struct FailureOf<std::shared_ptr<U>> {
  static std::shared_ptr<U> make(Error) { return nullptr; }
};
template <>
struct FailureOf<CloseCause> {
  static CloseCause make(Error) { return CloseCause{CloseCause::Kind::kEndpointClosed, false, 0, {}}; }
};

// Finishes one waiting caller exactly once. Lives on the strand; `done()` tells a stored completion
// that was cancelled (or finished) from one still waiting.
template <class T>
class Completion {
 public:
  using Deliver = std::function<void(std::exception_ptr, T)>;
  explicit Completion(Deliver deliver) : deliver_(std::move(deliver)) {}
  // For completions that only the strand itself waits on.
  explicit Completion(std::function<void(T)> deliver)
      : deliver_([d = std::move(deliver)](std::exception_ptr, T value) { d(std::move(value)); }) {}
  ~Completion() {
    if (!done_) deliver_(nullptr, FailureOf<T>::make(Error("endpoint shut down", ErrorKind::kClosed)));
  }
  bool done() const { return done_; }
  void finish(T value) {
    if (done_) return;
    done_ = true;
    deliver_(nullptr, std::move(value));
  }
  // The caller stopped waiting: like any cancelled asio operation it ends with operation_aborted
  // (an asio::system_error in the coroutine), which time-out and race helpers expect.
  void cancel() {
    if (done_) return;
    done_ = true;
    deliver_(std::make_exception_ptr(std::system_error(asio::error::operation_aborted)),
             FailureOf<T>::make(Error("operation cancelled", ErrorKind::kCancelled)));
  }

 private:
  Deliver deliver_;
  bool done_ = false;
};

template <class T>
using CompletionPtr = std::shared_ptr<Completion<T>>;

// `start(CompletionPtr<T>)` runs on `strand`.
template <class T, class Start>
asio::awaitable<T> run_on_strand(Strand strand, Start start) {
  auto init = [strand, start = std::move(start)](auto handler) mutable {
    using Handler = decltype(handler);
    auto slot = asio::get_associated_cancellation_slot(handler);
    auto ex = asio::get_associated_executor(handler, strand.get_inner_executor());
    auto h = std::make_shared<Handler>(std::move(handler));
    typename Completion<T>::Deliver deliver = [h, ex](std::exception_ptr e, T value) {
      auto resume = [h, e, v = std::move(value)]() mutable { (*h)(e, std::move(v)); };
      // The value moves into the resumption once: a read's whole result is not copied on its way.
      DeliveryBatch::Resume r = [ex, resume = std::move(resume)](bool inline_ok) mutable {
        if (inline_ok) {
          asio::dispatch(ex, std::move(resume));
        } else {
          asio::defer(ex, std::move(resume));
        }
      };
      // Outside a batch (cancellation, shutdown, posted work) the caller is resumed from the queue.
      if (!DeliveryBatch::hold(std::move(r))) r(false);
    };
    auto c = std::make_shared<Completion<T>>(std::move(deliver));
    if (slot.is_connected()) {
      std::weak_ptr<Completion<T>> weak = c;
      slot.assign([weak, strand](asio::cancellation_type) {
        asio::post(strand, [weak] {
          if (auto c = weak.lock()) c->cancel();
        });
      });
    }
    // dispatch: when the strand is free the operation runs at once on the caller's thread, and one
    // that finishes at once resumes its caller right there, with no hand-over to another worker.
    asio::dispatch(strand, [c, start = std::move(start)]() mutable {
      DeliveryBatch batch;
      start(c);
      c.reset();
      batch.close();
    });
  };
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(std::exception_ptr, T)>(
      std::move(init), asio::use_awaitable);
}

}  // namespace brv::p2p
