// QuicConnection, streams: per-stream send and receive buffers, flow-control credit, the stream
// operations of the application and the stream events ngtcp2 reports.
#include "p2p/quic_connection.h"

#include <algorithm>
#include <memory>

#include <asio/steady_timer.hpp>
#include <fmt/format.h>

#include "p2p/quic_connection_internal.h"

namespace brv::p2p {

// Returns null for an id without state. The map holds each Stream by unique_ptr, so the pointer
// survives insertions of other streams and ends with maybe_erase().
QuicConnection::Stream* QuicConnection::find(int64_t sid) {
  auto it = streams_.find(sid);
  return it == streams_.end() ? nullptr : it->second.get();
}

// Creates the state on first use, so a caller that must not bring an erased stream back uses
// find() instead. In a QUIC stream id, bit 0x2 marks a unidirectional stream: ids 2 and 3 are, 0
// and 1 are not.
QuicConnection::Stream& QuicConnection::stream(int64_t sid) {
  auto& slot = streams_[sid];
  if (!slot) {
    slot = std::make_unique<Stream>();
    slot->id = sid;
    stream_count_.store(streams_.size(), std::memory_order_relaxed);
    bool local = ngtcp2_conn_is_local_stream(conn_, sid);
    bool uni = (sid & 0x2) != 0;
    // A direction that does not exist on this end counts as released from the start.
    if (uni && local) slot->recv_released = true;
    if (uni && !local) slot->send_released = true;
  }
  return *slot;
}

// The state goes only when ngtcp2 has closed the stream, the application has released both
// directions and nobody waits on it. Callers do this as their last step, because their Stream
// pointer may dangle afterwards.
void QuicConnection::maybe_erase(int64_t sid) {
  Stream* s = find(sid);
  if (s && s->ngtcp2_closed && s->send_released && s->recv_released && !s->reader && !s->into_reader &&
      s->write_waiters.empty() && s->ack_waiters.empty() && s->sent_waiters.empty()) {
    streams_.erase(sid);
    stream_count_.store(streams_.size(), std::memory_order_relaxed);
    return_stream_credit(sid);
  }
}

// Streams opened on this end used the peer's credit, so there is nothing to give back for them.
void QuicConnection::return_stream_credit(int64_t sid) {
  // Credit goes back once a peer's stream is finished on both ends (ngtcp2 and the application), so
  // one stream per frame runs forever while unaccepted streams stay bounded by the credit.
  if (finished_ || ngtcp2_conn_is_local_stream(conn_, sid)) return;
  if (sid & 0x2) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  else ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  mark_dirty();
}

// in_send_queue keeps a stream from being listed twice. A blocked stream stays out until
// on_extend_stream_data() clears the flag and queues it again.
void QuicConnection::queue_send(Stream& s) {
  if (!s.in_send_queue && !s.blocked) {
    s.in_send_queue = true;
    (s.background ? background_queue_ : send_queue_).push_back(s.id);
  }
}

// Returns the next stream with something to send but leaves it at the front of its queue;
// unqueue_front() takes it off. Background streams get a turn only when no normal stream has work
// and, unless `any` is set or there is no limit, while the bytes in flight are below
// background_limit_. Entries with nothing left to send are dropped on the way.
QuicConnection::Stream* QuicConnection::next_to_send(bool any) {
  for (std::deque<int64_t>* queue : {&send_queue_, &background_queue_}) {
    if (queue == &background_queue_ && !any && background_limit_ != UINT64_MAX && !queue->empty()) {
      ngtcp2_conn_info info;
      ngtcp2_conn_get_conn_info(conn_, &info);
      if (info.bytes_in_flight >= background_limit_) return nullptr;
    }
    while (!queue->empty()) {
      Stream* s = find(queue->front());
      // Besides unsent bytes, an end not yet sent or a missing announcement counts as work,
      // although neither carries data.
      if (s && !s->send_error && (s->sent < s->queued || (s->fin_queued && !s->fin_sent) || !s->announced)) return s;
      if (s) s->in_send_queue = false;
      queue->pop_front();
    }
  }
  return nullptr;
}

// Pops without looking at the id, so `s` must be the stream at the front of its queue, as
// next_to_send() returns it.
void QuicConnection::unqueue_front(Stream& s) {
  s.in_send_queue = false;
  (s.background ? background_queue_ : send_queue_).pop_front();
}

// Releases all writers together once the unacknowledged bytes fit the window of 1,048,576. With
// 1,500,000 queued and 400,000 acknowledged, 1,100,000 remain and they wait; at 500,000
// acknowledged, 1,000,000 remain and they go on. A send error or the end of the connection
// releases them too, and the error wins over room.
void QuicConnection::complete_writes(Stream& s) {
  if (s.write_waiters.empty()) return;
  bool room = s.queued - s.acked <= kSendWindow;
  if (!room && !s.send_error && !finished_) return;
  // The list is emptied before anyone is told, so a waiter added during the loop cannot disturb
  // it.
  auto waiters = std::move(s.write_waiters);
  s.write_waiters.clear();
  for (auto& w : waiters) {
    if (s.send_error) w->finish(*s.send_error);
    else if (finished_ && !room) w->finish(closed_error(cause_));
    else w->finish(ok_status());
  }
}

// With 1000 bytes queued, 900 sent and the end queued, 101 are left: a waiter for at most 100
// still waits, and one more byte sent completes it. The min() keeps the unsigned subtraction from
// wrapping.
void QuicConnection::complete_sent(Stream& s) {
  if (s.sent_waiters.empty()) return;
  // The stream's end counts as one byte until it has gone out.
  const uint64_t left = s.queued - std::min(s.sent, s.queued) + (s.fin_queued && !s.fin_sent ? 1 : 0);
  std::optional<Error> err = s.send_error;
  if (!err && finished_) err = closed_error(cause_);
  if (!err && s.ngtcp2_closed) err = Error("stream closed", ErrorKind::kClosed);
  // A waiter that is already done, for example by its time bound, is just removed. Reaching the
  // threshold is tested before the error, so data that did go out counts as sent even on a stream
  // that failed later.
  std::erase_if(s.sent_waiters, [&](Stream::SentWaiter& w) {
    if (w.c->done()) return true;
    if (left <= w.unsent) {
      w.c->finish(ok_status());
    } else if (err) {
      w.c->finish(*err);
    } else {
      return false;
    }
    return true;
  });
}

// Also settles the sent waiters, so callers need not do both. Full acknowledgement is success even
// when `err` is given; without either, the ack waiters stay.
void QuicConnection::complete_acks(Stream& s, std::optional<Error> err) {
  complete_sent(s);
  bool all = s.fin_sent && s.acked >= s.queued;
  if (!all && !err) return;
  auto waiters = std::move(s.ack_waiters);
  s.ack_waiters.clear();
  for (auto& w : waiters) {
    if (all) w->finish(ok_status());
    else w->finish(*err);
  }
}

QuicConnection::Bytes QuicConnection::take(Stream& s, size_t max) {
  Bytes out;
  if (s.rbuffered == 0 || max == 0) return out;
  // A read takes as much as it may: one packet's worth per read would cost a strand round trip for
  // every packet.
  if (s.rfront == 0 && s.rbuf.front().size() == std::min<uint64_t>(max, s.rbuffered)) {
    // The front chunk is exactly what this read returns, so it moves out without a copy. With
    // 20,000 bytes buffered as 16,384 and 3,616 and a larger `max`, the sizes differ and the other
    // branch joins the chunks.
    out = std::move(s.rbuf.front());
    s.rbuf.pop_front();
  } else {
    out.reserve(std::min<uint64_t>(max, s.rbuffered));
    while (!s.rbuf.empty() && out.size() < max) {
      Bytes& front = s.rbuf.front();
      size_t n = std::min(max - out.size(), front.size() - s.rfront);
      out.insert(out.end(), front.begin() + static_cast<ptrdiff_t>(s.rfront),
                 front.begin() + static_cast<ptrdiff_t>(s.rfront + n));
      s.rfront += n;
      if (s.rfront == front.size()) {
        s.rbuf.pop_front();
        s.rfront = 0;
      }
    }
  }
  s.rbuffered -= out.size();
  // Credit follows consumption: a slow reader holds the peer back, which bounds what is buffered
  // here.
  credit_taken(s, out.size());
  return out;
}

// rfront marks how far the front chunk has been read. From one chunk of 16,384 bytes, a 10,000
// byte buffer leaves rfront at 10,000; the next read starts there, takes the other 6,384 and drops
// the chunk.
size_t QuicConnection::take_into(Stream& s, std::span<uint8_t> into) {
  size_t n = 0;
  while (!s.rbuf.empty() && n < into.size()) {
    Bytes& front = s.rbuf.front();
    const size_t part = std::min(into.size() - n, front.size() - s.rfront);
    std::copy_n(front.begin() + static_cast<ptrdiff_t>(s.rfront), part, into.begin() + static_cast<ptrdiff_t>(n));
    n += part;
    s.rfront += part;
    if (s.rfront == front.size()) {
      s.rbuf.pop_front();
      s.rfront = 0;
    }
  }
  s.rbuffered -= n;
  credit_taken(s, n);
  return n;
}

// With credited_ahead at 3000, taking 5000 bytes grants only 2000 and brings credited_ahead to 0.
// Granting the full amount would count the same bytes twice.
void QuicConnection::credit_taken(Stream& s, uint64_t n) {
  // Bytes put back by an abandoned whole-stream read were credited when first taken.
  uint64_t already = std::min<uint64_t>(n, s.credited_ahead);
  s.credited_ahead -= already;
  uint64_t credit = n - already;
  if (!finished_ && credit) {
    // QUIC limits each stream and the connection as a whole, so both windows have to move.
    ngtcp2_conn_extend_max_stream_offset(conn_, s.id, credit);
    ngtcp2_conn_extend_max_offset(conn_, credit);
    mark_dirty();
  }
}

// Runs before a reader is served or a new one accepted, so a caller that gave up neither receives
// bytes nor keeps the stream occupied.
void QuicConnection::drop_stale_reader(Stream& s) {
  if (s.into_reader && s.into_reader->done()) {
    // Its caller stopped waiting: the buffer may be gone, nothing more is written into it.
    s.into_reader.reset();
    s.into = {};
  }
  if (!s.reader || !s.reader->done()) return;
  s.reader.reset();
  if (s.whole.empty()) return;
  // The caller stopped waiting for the whole stream: what was gathered goes back, nothing is lost.
  if (s.rfront) {
    // rfront always refers to the front chunk. The part already read must go before another chunk
    // is put in front, or the offset would skip bytes of that one.
    s.rbuf.front().erase(s.rbuf.front().begin(), s.rbuf.front().begin() + static_cast<ptrdiff_t>(s.rfront));
    s.rfront = 0;
  }
  s.rbuffered += s.whole.size();
  s.credited_ahead += s.whole.size();
  s.rbuf.push_front(std::move(s.whole));
  s.whole = Bytes();
}

// The order of the tests decides the result: a reset wins over buffered data, and a closed
// connection fails the read only if the stream's end had not arrived. If none applies, the reader
// stays and `whole` keeps what was gathered for the next call.
void QuicConnection::serve_reader(Stream& s) {
  drop_stale_reader(s);
  if (s.into_reader) return serve_into_reader(s);
  if (!s.reader) return;
  if (s.reset_code) {
    s.whole = Bytes();
    auto r = std::move(s.reader);
    r->finish(Error(fmt::format("stream reset by peer (code {})", *s.reset_code), ErrorKind::kClosed));
    return;
  }
  // Gather on the strand so a whole stream crosses to the caller once.
  while (s.rbuffered > 0 && s.whole.size() <= s.read_max) {
    // Asks for one byte past the limit to tell a full stream from one that is too long: with
    // read_max at 1000, 1000 bytes and the end succeed, while a 1001st byte gives kTooLarge.
    Bytes more = take(s, s.read_max + 1 - s.whole.size());
    if (s.whole.empty()) {
      s.whole = std::move(more);
    } else {
      s.whole.insert(s.whole.end(), more.begin(), more.end());
    }
  }
  if (s.whole.size() > s.read_max) {
    s.whole = Bytes();
    auto r = std::move(s.reader);
    r->finish(Error(fmt::format("stream is longer than {} bytes", s.read_max), ErrorKind::kTooLarge));
  } else if (s.rbuffered == 0 && s.fin_received) {
    auto r = std::move(s.reader);
    r->finish(std::exchange(s.whole, Bytes()));
  } else if (s.rbuffered == 0 && finished_) {
    s.whole = Bytes();
    auto r = std::move(s.reader);
    r->finish(closed_error(cause_));
  }
}

// Completes with whatever is buffered and does not wait to fill `into`. Zero bytes is the answer
// once the end has arrived and the buffer is empty; a closed connection is reported only after the
// buffered bytes are read.
void QuicConnection::serve_into_reader(Stream& s) {
  std::optional<Result<size_t>> outcome;
  if (s.reset_code) {
    outcome = Error(fmt::format("stream reset by peer (code {})", *s.reset_code), ErrorKind::kClosed);
  } else if (s.rbuffered > 0) {
    outcome = take_into(s, s.into);
  } else if (s.fin_received) {
    outcome = size_t{0};
  } else if (finished_) {
    outcome = closed_error(cause_);
  }
  if (!outcome) return;
  // The reader is detached before it is told, so the stream is already free for the next read.
  auto r = std::move(s.into_reader);
  s.into = {};
  r->finish(std::move(*outcome));
}

// Pairs the oldest waiter with the oldest incoming stream. Waiters that are done go first, so no
// stream is handed to a caller that left. After the connection has finished, streams that had
// arrived are still given out; only the waiters beyond them fail.
void QuicConnection::serve_accepts() {
  auto serve = [&](std::deque<int64_t>& ids, std::deque<CompletionPtr<Result<int64_t>>>& waiters) {
    while (!waiters.empty()) {
      if (waiters.front()->done()) {
        waiters.pop_front();
        continue;
      }
      if (ids.empty()) {
        if (!finished_) break;
        waiters.front()->finish(closed_error(cause_));
        waiters.pop_front();
        continue;
      }
      waiters.front()->finish(ids.front());
      waiters.pop_front();
      ids.pop_front();
    }
  };
  serve(incoming_bidi_, accept_bidi_);
  serve(incoming_uni_, accept_uni_);
}

// Each waiter leaves the queue with a stream or an error, except when the peer's stream limit is
// reached: it then keeps its place for a later call. The two kinds have separate limits, so
// blocked bidirectional opens do not hold up unidirectional ones.
void QuicConnection::serve_opens() {
  auto serve = [&](bool bidi, std::deque<OpenWaiter>& waiters) {
    while (!waiters.empty()) {
      if (waiters.front().c->done()) {
        waiters.pop_front();
        continue;
      }
      if (finished_) {
        waiters.front().c->finish(closed_error(cause_));
        waiters.pop_front();
        continue;
      }
      int64_t sid = -1;
      int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr)
                    : ngtcp2_conn_open_uni_stream(conn_, &sid, nullptr);
      if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;  // waits for MAX_STREAMS credit
      if (rv != 0) {
        waiters.front().c->finish(Error(fmt::format("cannot open a stream: {}", ngtcp2_strerror(rv)), ErrorKind::kIo));
        waiters.pop_front();
        continue;
      }
      Stream& opened = stream(sid);
      // Set before queue_send(), which picks the queue by this flag.
      opened.background = waiters.front().background;
      // A new bidirectional stream is announced with an empty frame, so the peer's accept sees it
      // before any data is written.
      if (bidi) {
        opened.announced = false;
        queue_send(opened);
        mark_dirty();
      }
      waiters.front().c->finish(sid);
      waiters.pop_front();
    }
  };
  serve(true, open_bidi_);
  serve(false, open_uni_);
}

// ---- application operations -----------------------------------------------------------------------

void QuicConnection::wait_established(CompletionPtr<Status> c) {
  expect_strand();
  // Tested before finished_, so a connection that was established and has since closed still
  // answers with success.
  if (established_) return c->finish(ok_status());
  if (finished_) return c->finish(handshake_error(cause_));
  established_waiters_.push_back(std::move(c));
}

void QuicConnection::open_stream(bool bidi, bool background, CompletionPtr<Result<int64_t>> c) {
  expect_strand();
  (bidi ? open_bidi_ : open_uni_).push_back({std::move(c), background});
  // Before the handshake completes, the request only waits in its queue.
  if (established_ || finished_) serve_opens();
}

void QuicConnection::accept_stream(bool bidi, CompletionPtr<Result<int64_t>> c) {
  expect_strand();
  (bidi ? accept_bidi_ : accept_uni_).push_back(std::move(c));
  serve_accepts();
}

// Takes the data whole, whatever its size; the window only delays the completion. An empty write
// queues nothing but still waits for room.
void QuicConnection::write(int64_t sid, Bytes data, CompletionPtr<Status> c) {
  expect_strand();
  Stream* s = find(sid);
  if (finished_ || !s) return c->finish(closed_error(cause_));
  if (s->send_error) return c->finish(*s->send_error);
  if (s->fin_queued) return c->finish(Error("stream already finished", ErrorKind::kInvalidInput));
  if (!data.empty()) {
    s->queued += data.size();
    s->chunks.push_back(std::move(data));
    queue_send(*s);
    mark_dirty();
  }
  s->write_waiters.push_back(std::move(c));
  // Completes at once if the window has room, the usual case for small writes.
  complete_writes(*s);
}

// Only marks the end, which goes out after the bytes already queued; write() refuses more from
// here on. A second call does nothing.
void QuicConnection::finish(int64_t sid) {
  expect_strand();
  Stream* s = find(sid);
  if (finished_ || !s || s->fin_queued || s->send_error) return;
  s->fin_queued = true;
  queue_send(*s);
  mark_dirty();
}

CompletionPtr<Status> QuicConnection::bounded_waiter(CompletionPtr<Status> c, std::chrono::milliseconds bound,
                                                     const char* timeout_text) {
  // The bound's timer goes away with the wait, so it never keeps the runtime busy.
  auto timer = std::make_shared<asio::steady_timer>(strand_, bound);
  auto waiter = std::make_shared<Completion<Status>>([c = std::move(c), timer](Status st) {
    timer->cancel();
    c->finish(std::move(st));
  });
  // The waiter owns the timer, so the timer's handler may hold it only weakly; a strong pointer
  // would tie the two together until the bound ran out.
  std::weak_ptr<Completion<Status>> weak = waiter;
  timer->async_wait([weak, timeout_text](std::error_code ec) {
    if (ec) return;
    if (auto w = weak.lock()) w->finish(Error(timeout_text, ErrorKind::kTimeout));
  });
  return waiter;
}

// Cases already decided are answered before a timer is made. An id without state counts as
// acknowledged.
void QuicConnection::wait_acked(int64_t sid, std::chrono::milliseconds bound, CompletionPtr<Status> c) {
  expect_strand();
  Stream* s = find(sid);
  if (!s) return c->finish(ok_status());
  if (s->send_error) return c->finish(*s->send_error);
  if (finished_) return c->finish(closed_error(cause_));
  if (s->fin_sent && s->acked >= s->queued) return c->finish(ok_status());
  s->ack_waiters.push_back(bounded_waiter(std::move(c), bound, "peer did not acknowledge the data in time"));
}

void QuicConnection::wait_sent(int64_t sid, uint64_t unsent, std::chrono::milliseconds bound, CompletionPtr<Status> c) {
  expect_strand();
  Stream* s = find(sid);
  if (!s) return c->finish(ok_status());
  s->sent_waiters.push_back({unsent, bounded_waiter(std::move(c), bound, "the data did not go out in time")});
  // The waiter is added first and judged here, so complete_sent() alone decides for data already
  // sent, errors and a closed connection.
  complete_sent(*s);
}

// Allows one reader at a time, of either kind; a second gets kInvalidInput while the first still
// waits.
Result<QuicConnection::Stream*> QuicConnection::stream_for_reader(int64_t sid) {
  Stream* s = find(sid);
  if (!s) return closed_error(cause_);
  drop_stale_reader(*s);
  if (s->reader || s->into_reader) return Error("stream already has a reader", ErrorKind::kInvalidInput);
  return s;
}

void QuicConnection::read_to_end(int64_t sid, size_t max, CompletionPtr<Result<Bytes>> c) {
  expect_strand();
  Result<Stream*> found = stream_for_reader(sid);
  if (!found.ok()) return c->finish(std::move(found).error());
  Stream* s = *found;
  s->reader = std::move(c);
  s->read_max = max;
  // Serves at once, because the data or the stream's end may have arrived before the reader.
  serve_reader(*s);
}

void QuicConnection::read_into(int64_t sid, std::span<uint8_t> into, CompletionPtr<Result<size_t>> c) {
  expect_strand();
  Result<Stream*> found = stream_for_reader(sid);
  if (!found.ok()) return c->finish(std::move(found).error());
  Stream* s = *found;
  s->into_reader = std::move(c);
  s->into = into;
  serve_into_reader(*s);
}

// The flag is set first so that maybe_erase() can see it. If the end still has to go out and be
// acknowledged, the state stays until on_stream_close() erases it.
void QuicConnection::release_send(int64_t sid) {
  expect_strand();
  Stream* s = find(sid);
  if (!s) return;
  s->send_released = true;
  // A dropped sender ends its stream cleanly, like finish().
  finish(sid);
  maybe_erase(sid);
}

void QuicConnection::release_recv(int64_t sid) {
  expect_strand();
  Stream* s = find(sid);
  if (!s) return;
  s->recv_released = true;
  if (!finished_) {
    if (s->rbuffered) ngtcp2_conn_extend_max_offset(conn_, s->rbuffered);
    // Asks the peer to stop only while more data could come: after its end or a reset there is
    // nothing left to stop.
    if (!s->ngtcp2_closed && !s->fin_received && !s->reset_code) {
      ngtcp2_conn_shutdown_stream_read(conn_, 0, sid, 0);
    }
    mark_dirty();
  }
  s->rbuf.clear();
  s->rbuffered = 0;
  s->whole = Bytes();
  maybe_erase(sid);
}

std::optional<double> QuicConnection::path_rate() const {
  expect_strand();
  return capacity_.rate();
}

std::optional<uint64_t> QuicConnection::path_holds() const {
  expect_strand();
  if (finished_) return std::nullopt;
  return capacity_.holds(peer_ack_delay());
}

void QuicConnection::wait_closed(CompletionPtr<CloseCause> c) {
  expect_strand();
  if (cause_) return c->finish(*cause_);
  closed_waiters_.push_back(std::move(c));
}

// ---- stream events from ngtcp2 --------------------------------------------------------------------

int QuicConnection::on_recv_stream_data(uint32_t flags, int64_t sid, const uint8_t* data, size_t len) {
  Stream& s = stream(sid);
  if (s.recv_released) {
    // Nobody reads this stream any more: give the credit straight back.
    ngtcp2_conn_extend_max_offset(conn_, len);
    ngtcp2_conn_extend_max_stream_offset(conn_, sid, len);
  } else if (len) {
    // Packets fill shared chunks: an allocation per packet would dominate a fast stream.
    if (s.rbuf.empty() || s.rbuf.back().capacity() - s.rbuf.back().size() < len) {
      // With 1200 byte packets, a chunk of 16,384 takes 13 of them, 15,600 bytes; the 784 left are
      // too few for the next, which starts a new chunk. Appending thus stays within the reserved
      // capacity.
      s.rbuf.emplace_back().reserve(std::max(len, kReceiveChunk));
    }
    s.rbuf.back().insert(s.rbuf.back().end(), data, data + len);
    s.rbuffered += len;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.fin_received = true;
  // Readers are served once the whole batch of datagrams is in, so one read takes many packets.
  if ((s.reader || s.into_reader) && !s.readable) {
    s.readable = true;
    readable_.push_back(sid);
    mark_dirty();
  }
  return 0;
}

// Frees a chunk only when all of it is acknowledged, since ngtcp2 may still send from it again.
// With chunks of 1000 and 500 bytes and 1200 acknowledged, the first goes, chunks_base becomes
// 1000 and the second stays.
int QuicConnection::on_acked(int64_t sid, uint64_t offset, uint64_t len) {
  delivered_ += len;
  Stream* s = find(sid);
  if (!s) return 0;
  s->acked = std::max(s->acked, offset + len);
  while (!s->chunks.empty() && s->chunks_base + s->chunks.front().size() <= s->acked) {
    s->chunks_base += s->chunks.front().size();
    s->chunks.pop_front();
  }
  complete_writes(*s);
  complete_acks(*s, std::nullopt);
  return 0;
}

// Streams of this end are skipped, as serve_opens() sets them up. For a peer's stream the state
// must exist before its id can reach an accepting caller.
int QuicConnection::on_stream_open(int64_t sid) {
  if (ngtcp2_conn_is_local_stream(conn_, sid)) return 0;
  stream(sid);
  ((sid & 0x2) ? incoming_uni_ : incoming_bidi_).push_back(sid);
  serve_accepts();
  return 0;
}

// Settles everything that can no longer happen: writers, ack waiters and readers get their result
// before maybe_erase() tests whether anyone still waits. Without state here, maybe_erase() would
// not return the credit, so it is returned directly.
int QuicConnection::on_stream_close(uint32_t, int64_t sid, uint64_t) {
  Stream* s = find(sid);
  if (!s) {
    return_stream_credit(sid);
    return 0;
  }
  s->ngtcp2_closed = true;
  if (s->in_send_queue) std::erase(s->background ? background_queue_ : send_queue_, sid);
  s->in_send_queue = false;
  if (!s->fin_sent || s->acked < s->queued) {
    // No error is recorded for a released sender, or for a peer's unidirectional stream, which has
    // no send side here.
    if (!s->send_error && !s->send_released && !(sid & 0x2 && !ngtcp2_conn_is_local_stream(conn_, sid))) {
      s->send_error = Error("stream closed before all data was acknowledged", ErrorKind::kClosed);
    }
  }
  complete_writes(*s);
  complete_acks(*s, s->send_error ? std::optional<Error>(*s->send_error) : std::nullopt);
  // The end can no longer arrive, so a missing one is treated as a reset with code 0; otherwise a
  // whole-stream reader would wait for good.
  if (!s->fin_received && !s->reset_code) s->reset_code = 0;
  serve_reader(*s);
  maybe_erase(sid);
  return 0;
}

// Buffered bytes are not delivered after this, because both kinds of reader test reset_code before
// the buffer.
int QuicConnection::on_stream_reset(int64_t sid, uint64_t code) {
  if (Stream* s = find(sid)) {
    s->reset_code = code;
    serve_reader(*s);
  }
  return 0;
}

// The recorded error fails present waiters and later writes, and makes next_to_send() pass over
// the stream.
int QuicConnection::on_stop_sending(int64_t sid, uint64_t code) {
  if (Stream* s = find(sid)) {
    s->send_error = Error(fmt::format("peer stopped reading the stream (code {})", code), ErrorKind::kClosed);
    complete_writes(*s);
    complete_acks(*s, *s->send_error);
  }
  return 0;
}

int QuicConnection::on_extend_stream_data(int64_t sid) {
  if (Stream* s = find(sid)) {
    if (s->blocked) {
      // Cleared before queue_send(), which ignores blocked streams.
      s->blocked = false;
      std::erase(blocked_, sid);
      queue_send(*s);
    }
  }
  return 0;
}

}  // namespace brv::p2p
