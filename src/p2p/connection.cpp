/*
 * Turns calls on stream and connection handles into work on the connection's strand, where
 * QuicConnection does it. Calls that wait for a result go through run_op, which first ends the
 * streams dropped so far and gathers outgoing data into one batch; finish, close and hold_back are
 * posted and return at once. The handles share one ConnectionShared, which collects dropped
 * streams under a mutex. Operations capture the QuicConnection and not the shared part, so a
 * pending wait does not by itself keep the connection open.
 */
#include "p2p/connection.h"

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "p2p/endpoint_core.h"
#include "p2p/quic_connection.h"
#include "p2p/strand_op.h"

namespace brv::p2p {

// Shared by every handle of one connection; the last one closes it.
struct ConnectionShared {
  QuicConnection::Ptr conn;
  Strand strand;
  ConnectionShared(QuicConnection::Ptr c, Strand s) : conn(std::move(c)), strand(std::move(s)) {}
  // May run on any thread, so the close is posted. The lambda owns `conn` and the list it took,
  // because this object is gone by the time it runs.
  ~ConnectionShared() {
    // Streams released last still end before the close.
    asio::post(strand, [c = conn, released = take_released()] {
      for (const Released& r : released) r.apply(*c);
      c->close(0, "");
    });
  }

  // A stream handle that went away. Any thread. Released streams are handed to the strand in
  // batches: by the next operation on the connection, or by one queued drain for many.
  void release(const std::shared_ptr<ConnectionShared>& self, int64_t id, bool send) {
    bool post = false;
    {
      std::lock_guard lock(mu);
      released.push_back({id, send});
      // Only a release that finds no drain queued posts one: three streams dropped before it runs
      // cost one post and form a batch of three.
      post = !drain_queued;
      drain_queued = true;
    }
    if (post) {
      // Holding `self` keeps the shared part, and so the connection, open until the drain has run.
      asio::post(strand, [self] {
        std::optional<EndpointCore::SendBatch> sends;
        if (auto ep = self->conn->endpoint()) sends.emplace(*ep);
        self->apply_released(/*from_drain=*/true);
      });
    }
  }
  // Strand, inside the endpoint's send batch. Ends what was released so far.
  void apply_released(bool from_drain) {
    std::vector<Released> batch;
    {
      std::lock_guard lock(mu);
      // An operation that empties the list leaves the flag set, because the posted drain is still
      // on its way; that drain then clears it, finds nothing and returns.
      if (from_drain) drain_queued = false;
      if (released.empty()) return;
      // Swapped out so that the calls into QuicConnection run without the mutex, which other
      // threads need to drop their streams.
      batch.swap(released);
    }
    for (const Released& r : batch) r.apply(*conn);
  }

 private:
  struct Released {
    int64_t id;
    bool send;
    void apply(QuicConnection& c) const {
      if (send) {
        c.release_send(id);
      } else {
        c.release_recv(id);
      }
    }
  };
  std::vector<Released> take_released() {
    std::lock_guard lock(mu);
    return std::exchange(released, {});
  }

  std::mutex mu;
  std::vector<Released> released;
  bool drain_queued = false;
};

namespace {
using Bytes = std::vector<uint8_t>;

// Runs `op` on the connection's strand; streams released before it end first, and whatever it
// queues to send leaves in one flush before its caller resumes.
template <class T, class Op>
asio::awaitable<T> run_op(const std::shared_ptr<ConnectionShared>& shared, Op op) {
  // A pending operation must not keep the handles' shared part alive: its end closes the connection.
  auto start = [conn = shared->conn, weak = std::weak_ptr<ConnectionShared>(shared),
                op = std::move(op)](CompletionPtr<T> c) mutable {
    // Declared first so that it is destroyed last, after the releases and `op` have queued their
    // data.
    std::optional<EndpointCore::SendBatch> sends;
    if (auto ep = conn->endpoint()) sends.emplace(*ep);
    // The lock yields null when the last handle went while this operation was queued; the
    // destructor then deals with the released streams.
    if (auto s = weak.lock()) s->apply_released(/*from_drain=*/false);
    op(std::move(c));
  };
  return run_on_strand<T>(shared->strand, std::move(start));
}

}  // namespace

// ---- SendStream ------------------------------------------------------------------------------------

SendStream& SendStream::operator=(SendStream&& o) noexcept {
  // Without this test a self-move would release the very stream it should keep. Otherwise the
  // stream held before is released first, as on destruction.
  if (this != &o) {
    release();
    c_ = std::move(o.c_);
    id_ = o.id_;
  }
  return *this;
}

SendStream::~SendStream() { release(); }

// Leaves the handle empty, so a second call, or the destructor of a moved-from handle, does
// nothing.
void SendStream::release() {
  if (!c_) return;
  c_->release(c_, id_, /*send=*/true);
  c_.reset();
}

asio::awaitable<Status> SendStream::write_all(std::span<const uint8_t> data) {
  if (!c_) co_return Error("stream is gone", ErrorKind::kClosed);
  // The copy is made when the coroutine runs, not when it is created, so `data` must stay valid
  // until then; the strand works on the copy.
  auto op = [conn = c_->conn, id = id_, bytes = Bytes(data.begin(), data.end())](CompletionPtr<Status> c) mutable {
    conn->write(id, std::move(bytes), std::move(c));
  };
  co_return co_await run_op<Status>(c_, std::move(op));
}

void SendStream::finish() {
  if (!c_) return;
  asio::post(c_->strand, [c = c_->conn, id = id_] { c->finish(id); });
}

asio::awaitable<Status> SendStream::finish_and_wait_acked(std::chrono::milliseconds bound) {
  if (!c_) co_return Error("stream is gone", ErrorKind::kClosed);
  auto op = [conn = c_->conn, id = id_, bound](CompletionPtr<Status> c) {
    // Both calls run in one strand step, so the stream's end is requested before the wait begins
    // and no other operation comes between them.
    conn->finish(id);
    conn->wait_acked(id, bound, std::move(c));
  };
  co_return co_await run_op<Status>(c_, std::move(op));
}

asio::awaitable<Status> SendStream::wait_sent(uint64_t unsent, std::chrono::milliseconds bound) {
  if (!c_) co_return Error("stream is gone", ErrorKind::kClosed);
  auto op = [conn = c_->conn, id = id_, unsent, bound](CompletionPtr<Status> c) {
    conn->wait_sent(id, unsent, bound, std::move(c));
  };
  co_return co_await run_op<Status>(c_, std::move(op));
}

// ---- RecvStream ------------------------------------------------------------------------------------

RecvStream& RecvStream::operator=(RecvStream&& o) noexcept {
  if (this != &o) {
    release();
    c_ = std::move(o.c_);
    id_ = o.id_;
  }
  return *this;
}

RecvStream::~RecvStream() { release(); }

void RecvStream::release() {
  if (!c_) return;
  c_->release(c_, id_, /*send=*/false);
  c_.reset();
}

asio::awaitable<Result<size_t>> RecvStream::read_some(std::span<uint8_t> buf) {
  if (!c_) co_return Error("stream is gone", ErrorKind::kClosed);
  // An empty buffer returns 0 without asking the connection, so this 0 does not mean that the peer
  // finished the stream.
  if (buf.empty()) co_return size_t{0};
  // The strand copies straight into `buf`: this frame, and so the buffer, waits for the result.
  auto op = [conn = c_->conn, id = id_, buf](CompletionPtr<Result<size_t>> c) {
    conn->read_into(id, buf, std::move(c));
  };
  co_return co_await run_op<Result<size_t>>(c_, std::move(op));
}

asio::awaitable<Result<std::vector<uint8_t>>> RecvStream::read_to_end(size_t limit) {
  if (!c_) co_return Error("stream is gone", ErrorKind::kClosed);
  auto op = [conn = c_->conn, id = id_, limit](CompletionPtr<Result<Bytes>> c) {
    conn->read_to_end(id, limit, std::move(c));
  };
  Result<Bytes> all = co_await run_op<Result<Bytes>>(c_, std::move(op));
  // Releasing empties the handle, so later reads report "stream is gone"; after other errors the
  // handle stays as it was.
  if (!all.ok() && all.error().is(ErrorKind::kTooLarge)) release();  // stops the peer's sending
  co_return all;
}

// ---- Connection ------------------------------------------------------------------------------------

Connection::Connection(std::shared_ptr<QuicConnection> conn) {
  // `conn` must not be null. A Connection built here gets a shared part of its own; copies of it
  // share that part.
  Strand strand = conn->endpoint_strand();
  c_ = std::make_shared<ConnectionShared>(std::move(conn), std::move(strand));
}

EndpointId Connection::remote_id() const { return c_->conn->remote_id(); }

asio::awaitable<Result<BiStream>> Connection::open_bi() const {
  // The first flag asks for both directions, the second for background sending, which only
  // open_uni offers.
  auto op = [conn = c_->conn](CompletionPtr<Result<int64_t>> c) { conn->open_stream(true, false, std::move(c)); };
  Result<int64_t> id = co_await run_op<Result<int64_t>>(c_, std::move(op));
  if (!id.ok()) co_return std::move(id).error();
  // Each half holds `c_`, so the streams keep the connection open after the Connection object is
  // gone, and each half is released on its own.
  co_return BiStream{SendStream(c_, *id), RecvStream(c_, *id)};
}

asio::awaitable<Result<BiStream>> Connection::accept_bi() const {
  auto op = [conn = c_->conn](CompletionPtr<Result<int64_t>> c) { conn->accept_stream(true, std::move(c)); };
  Result<int64_t> id = co_await run_op<Result<int64_t>>(c_, std::move(op));
  if (!id.ok()) co_return std::move(id).error();
  co_return BiStream{SendStream(c_, *id), RecvStream(c_, *id)};
}

asio::awaitable<Result<SendStream>> Connection::open_uni(SendPriority priority) const {
  const bool background = priority == SendPriority::kBackground;
  auto op = [conn = c_->conn, background](CompletionPtr<Result<int64_t>> c) {
    conn->open_stream(false, background, std::move(c));
  };
  Result<int64_t> id = co_await run_op<Result<int64_t>>(c_, std::move(op));
  if (!id.ok()) co_return std::move(id).error();
  co_return SendStream(c_, *id);
}

asio::awaitable<Result<RecvStream>> Connection::accept_uni() const {
  auto op = [conn = c_->conn](CompletionPtr<Result<int64_t>> c) { conn->accept_stream(false, std::move(c)); };
  Result<int64_t> id = co_await run_op<Result<int64_t>>(c_, std::move(op));
  if (!id.ok()) co_return std::move(id).error();
  co_return RecvStream(c_, *id);
}

void Connection::close(uint64_t code, std::string_view reason) const {
  // The reason is copied because the caller's view may end before the strand gets to it.
  asio::post(c_->strand, [conn = c_->conn, code, r = std::string(reason)]() mutable { conn->close(code, std::move(r)); });
}

asio::awaitable<CloseCause> Connection::closed() const {
  auto op = [conn = c_->conn](CompletionPtr<CloseCause> c) { conn->wait_closed(std::move(c)); };
  co_return co_await run_op<CloseCause>(c_, std::move(op));
}

asio::awaitable<std::optional<double>> Connection::path_rate() const {
  // Completes at once: the hop is there to read the value on the strand, not to wait for a
  // measure.
  auto op = [conn = c_->conn](CompletionPtr<std::optional<double>> c) { c->finish(conn->path_rate()); };
  co_return co_await run_op<std::optional<double>>(c_, std::move(op));
}

asio::awaitable<std::optional<uint64_t>> Connection::path_holds() const {
  auto op = [conn = c_->conn](CompletionPtr<std::optional<uint64_t>> c) { c->finish(conn->path_holds()); };
  co_return co_await run_op<std::optional<uint64_t>>(c_, std::move(op));
}

void Connection::hold_back(bool held) const {
  asio::post(c_->strand, [conn = c_->conn, held] { conn->hold_back(held); });
}

// This and the two getters below run on the calling thread without a hop to the strand, so the
// QuicConnection methods they use must stay callable from there.
std::optional<CloseCause> Connection::close_cause() const { return c_->conn->close_cause(); }

PathSnapshot Connection::paths() const { return c_->conn->path_snapshot(); }

size_t Connection::stream_count() const { return c_->conn->stream_count(); }

}  // namespace brv::p2p
