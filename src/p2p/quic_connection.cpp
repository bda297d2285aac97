// QuicConnection, core: creation, connection ids, the packet path (reading, batching and sending),
// timers and the closing period. TLS set-up, streams and paths live in quic_connection_{tls,streams,paths}.cpp.
#include "p2p/quic_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "p2p/endpoint_core.h"
#include "p2p/identity.h"
#include "p2p/quic_connection_internal.h"

namespace brv::p2p {
namespace {

constexpr uint64_t kStreamWindow = 4 << 20;
constexpr uint64_t kConnWindow = 16 << 20;
constexpr uint64_t kMaxStreamsBidi = 16;
constexpr uint64_t kMaxStreamsUni = 128;
constexpr size_t kMaxBurst = 64;
constexpr int kMaxCloseResends = 16;

std::string cid_key(const ngtcp2_cid& cid) {
  return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

void random_bytes(uint8_t* dest, size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

}  // namespace

// ngtcp2 calls back into plain functions; these forward to the connection.
struct Callbacks {
  static QuicConnection* self(void* user) { return static_cast<QuicConnection*>(user); }
  static int recv_stream_data(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t, const uint8_t* data,
                              size_t len, void* user, void*) {
    return self(user)->on_recv_stream_data(flags, sid, data, len);
  }
  static int acked(ngtcp2_conn*, int64_t sid, uint64_t off, uint64_t len, void* user, void*) {
    return self(user)->on_acked(sid, off, len);
  }
  static int stream_open(ngtcp2_conn*, int64_t sid, void* user) { return self(user)->on_stream_open(sid); }
  static int stream_close(ngtcp2_conn*, uint32_t flags, int64_t sid, uint64_t code, void* user, void*) {
    return self(user)->on_stream_close(flags, sid, code);
  }
  static int stream_reset(ngtcp2_conn*, int64_t sid, uint64_t, uint64_t code, void* user, void*) {
    return self(user)->on_stream_reset(sid, code);
  }
  static int stop_sending(ngtcp2_conn*, int64_t sid, uint64_t code, void* user, void*) {
    return self(user)->on_stop_sending(sid, code);
  }
  static int extend_stream_data(ngtcp2_conn*, int64_t sid, uint64_t, void* user, void*) {
    return self(user)->on_extend_stream_data(sid);
  }
  static int extend_streams(ngtcp2_conn*, uint64_t, void* user) {
    self(user)->serve_opens();
    return 0;
  }
  static int handshake_completed(ngtcp2_conn* conn, void* user) {
    // The listener's handshake is confirmed when it completes; the dialler waits for HANDSHAKE_DONE.
    if (self(user)->server_) return self(user)->on_handshake_done();
    (void)conn;
    return 0;
  }
  static int handshake_confirmed(ngtcp2_conn*, void* user) {
    if (self(user)->server_) return 0;
    return self(user)->on_handshake_done();
  }
  static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, uint8_t* token, size_t len, void* user) {
    return self(user)->on_new_cid(cid, token, len);
  }
  static int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user) {
    return self(user)->on_remove_cid(cid);
  }
};

QuicConnection::QuicConnection(const std::shared_ptr<EndpointCore>& ep)
    : ep_(ep),
      strand_(ep->strand()),
      identity_(ep->identity_ptr()),
      reset_secret_(ep->reset_secret()),
      keep_alive_(ep->config().keep_alive),
      idle_timeout_(ep->config().idle_timeout),
      probe_timer_(strand_),
      timer_(strand_) {
  // A fixed virtual path: ngtcp2 never sees which real path a packet used.
  vlocal_.sin6_family = AF_INET6;
  vlocal_.sin6_port = htons(1);
  vremote_.sin6_family = AF_INET6;
  vremote_.sin6_port = htons(2);
  vpath_.local = {reinterpret_cast<ngtcp2_sockaddr*>(&vlocal_), sizeof vlocal_};
  vpath_.remote = {reinterpret_cast<ngtcp2_sockaddr*>(&vremote_), sizeof vremote_};
  tx_buf_.resize(NGTCP2_MAX_UDP_PAYLOAD_SIZE * 2);
}

QuicConnection::~QuicConnection() {
  if (conn_) ngtcp2_conn_del(conn_);
  if (tls_) gnutls_deinit(tls_);
}

namespace {

void fill_callbacks(ngtcp2_callbacks& cb, bool server) {
  std::memset(&cb, 0, sizeof cb);
  if (server) {
    cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
  } else {
    cb.client_initial = ngtcp2_crypto_client_initial_cb;
    cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
  }
  cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
  cb.encrypt = ngtcp2_crypto_encrypt_cb;
  cb.decrypt = ngtcp2_crypto_decrypt_cb;
  cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
  cb.update_key = ngtcp2_crypto_update_key_cb;
  cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
  cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
  cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
  cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
  cb.rand = rand_cb;
  cb.get_new_connection_id = Callbacks::new_cid;
  cb.remove_connection_id = Callbacks::remove_cid;
  cb.recv_stream_data = Callbacks::recv_stream_data;
  cb.acked_stream_data_offset = Callbacks::acked;
  cb.stream_open = Callbacks::stream_open;
  cb.stream_close = Callbacks::stream_close;
  cb.stream_reset = Callbacks::stream_reset;
  cb.stream_stop_sending = Callbacks::stop_sending;
  cb.extend_max_stream_data = Callbacks::extend_stream_data;
  cb.extend_max_local_streams_bidi = Callbacks::extend_streams;
  cb.extend_max_local_streams_uni = Callbacks::extend_streams;
  cb.handshake_completed = Callbacks::handshake_completed;
  cb.handshake_confirmed = Callbacks::handshake_confirmed;
}

void fill_settings(ngtcp2_settings& s, ngtcp2_transport_params& p, const EndpointConfig& cfg) {
  ngtcp2_settings_default(&s);
  s.initial_ts = now_ns();
  s.handshake_timeout = static_cast<ngtcp2_duration>(cfg.handshake_timeout.count()) * NGTCP2_MILLISECONDS;
  s.max_window = kConnWindow;
  s.max_stream_window = kStreamWindow;
  // Fewer acknowledgements at high packet rates; the ack delay still bounds how late one comes.
  s.ack_thresh = 8;
  ngtcp2_transport_params_default(&p);
  p.initial_max_data = kConnWindow;
  p.initial_max_stream_data_bidi_local = kStreamWindow;
  p.initial_max_stream_data_bidi_remote = kStreamWindow;
  p.initial_max_stream_data_uni = kStreamWindow;
  p.initial_max_streams_bidi = kMaxStreamsBidi;
  p.initial_max_streams_uni = kMaxStreamsUni;
  p.max_idle_timeout = static_cast<ngtcp2_duration>(cfg.idle_timeout.count()) * NGTCP2_MILLISECONDS;
}

}  // namespace

void QuicConnection::mark_dirty() {
  if (auto ep = ep_.lock()) ep->mark_dirty(this);
}

void QuicConnection::retire() {
  if (auto ep = ep_.lock()) ep->retire(shared_from_this());
}

Result<QuicConnection::Ptr> QuicConnection::make_client(std::shared_ptr<EndpointCore> ep, const EndpointId& expected,
                                                        const std::string& alpn,
                                                        const std::vector<PathRemote>& candidates) {
  Ptr self(new QuicConnection(ep));
  self->expected_id_ = expected;
  for (const PathRemote& r : candidates) {
    std::optional<PathId> id = self->paths_.add(r);
    if (!id) break;
    if (const auto* a = std::get_if<SocketAddr>(&r)) {
      self->prober_.add_candidate(*id, *a, std::chrono::steady_clock::now());
    }
  }
  BRV_CHECK(self->init_tls(false, alpn, *ep));
  ngtcp2_cid dcid, scid;
  dcid.datalen = kCidLen;
  scid.datalen = kCidLen;
  random_bytes(dcid.data, kCidLen);
  random_bytes(scid.data, kCidLen);
  ngtcp2_callbacks cb;
  fill_callbacks(cb, false);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, ep->config());
  int rv = ngtcp2_conn_client_new(&self->conn_, &dcid, &scid, &self->vpath_, NGTCP2_PROTO_VER_V1, &cb, &settings,
                                  &params, nullptr, self.get());
  if (rv != 0) return Error(fmt::format("creating the connection: {}", ngtcp2_strerror(rv)), ErrorKind::kIo);
  ngtcp2_conn_set_tls_native_handle(self->conn_, self->tls_);
  self->add_cid(scid);
  self->update_snapshot();
  return self;
}

Result<QuicConnection::Ptr> QuicConnection::make_server(std::shared_ptr<EndpointCore> ep, const ngtcp2_pkt_hd& hd,
                                                        const PathRemote& from) {
  Ptr self(new QuicConnection(ep));
  self->server_ = true;
  const PathId first = *self->paths_.add(from);  // the set is empty
  self->paths_.select(first);
  if (const auto* a = std::get_if<SocketAddr>(&from)) {
    self->prober_.add_candidate(first, *a, std::chrono::steady_clock::now());
  }
  BRV_CHECK(self->init_tls(true, "", *ep));
  ngtcp2_cid scid;
  scid.datalen = kCidLen;
  random_bytes(scid.data, kCidLen);
  ngtcp2_callbacks cb;
  fill_callbacks(cb, true);
  ngtcp2_settings settings;
  ngtcp2_transport_params params;
  fill_settings(settings, params, ep->config());
  settings.token = hd.token;
  settings.tokenlen = hd.tokenlen;
  params.original_dcid = hd.dcid;
  params.original_dcid_present = 1;
  // Stateless reset tokens need not be secret beyond the endpoint's lifetime.
  params.stateless_reset_token_present = 0;
  int rv = ngtcp2_conn_server_new(&self->conn_, &hd.scid, &scid, &self->vpath_, hd.version, &cb, &settings, &params,
                                  nullptr, self.get());
  if (rv != 0) return Error(fmt::format("creating the connection: {}", ngtcp2_strerror(rv)), ErrorKind::kIo);
  ngtcp2_conn_set_tls_native_handle(self->conn_, self->tls_);
  self->add_cid(scid);
  self->cids_.push_back(cid_key(hd.dcid));
  self->update_snapshot();
  return self;
}

void QuicConnection::add_cid(const ngtcp2_cid& cid) { cids_.push_back(cid_key(cid)); }

int QuicConnection::on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t len) {
  cid->datalen = len;
  random_bytes(cid->data, len);
  if (ngtcp2_crypto_generate_stateless_reset_token(token, reset_secret_.data(), reset_secret_.size(), cid) != 0) {
    return NGTCP2_ERR_CALLBACK_FAILURE;
  }
  std::string key = cid_key(*cid);
  cids_.push_back(key);
  if (auto ep = ep_.lock()) ep->register_cid(key, shared_from_this());
  return 0;
}

int QuicConnection::on_remove_cid(const ngtcp2_cid* cid) {
  std::string key = cid_key(*cid);
  std::erase(cids_, key);
  if (auto ep = ep_.lock()) ep->unregister_cid(key);
  return 0;
}

void QuicConnection::close(uint64_t code, std::string reason) {
  expect_strand();
  if (finished_) return;
  close_reason_ = std::move(reason);
  if (close_reason_.size() > 1024) close_reason_.resize(1024);
  ngtcp2_ccerr err;
  ngtcp2_ccerr_default(&err);
  ngtcp2_ccerr_set_application_error(&err, code, reinterpret_cast<const uint8_t*>(close_reason_.data()),
                                     close_reason_.size());
  enter_closing(err, CloseCause{CloseCause::Kind::kApplication, false, code, close_reason_});
}

void QuicConnection::shutdown(bool notify_peer) {
  expect_strand();
  if (finished_) return;
  if (notify_peer) {
    ngtcp2_ccerr err;
    ngtcp2_ccerr_default(&err);
    ngtcp2_ccerr_set_application_error(&err, 0, nullptr, 0);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, tx_buf_.data(), tx_buf_.size(), &err,
                                                        conn_now());
    if (n > 0) transmit({tx_buf_.data(), static_cast<size_t>(n)});
  }
  terminate(CloseCause{CloseCause::Kind::kEndpointClosed, false, 0, {}});
}

// ---- packets -------------------------------------------------------------------------------------

void QuicConnection::on_datagram(const PathRemote& from, std::span<const uint8_t> data) {
  expect_strand();
  if (finished_) {
    // Closing period: answer with our close, but only the 1st, 2nd, 4th, 8th... packet that arrives
    // and a bounded number of times: two ends that close at once would otherwise answer each other's
    // close packet for packet. Draining: stay silent.
    if (!draining_ && !close_packet_.empty()) {
      ++closing_received_;
      const bool answer = (closing_received_ & (closing_received_ - 1)) == 0;
      if (answer && close_resends_ < kMaxCloseResends) {
        ++close_resends_;
        transmit(close_packet_);
      }
    }
    return;
  }
  std::optional<PathId> path = paths_.find(from);
  const int64_t awaiting_since = awaiting_since_.load(std::memory_order_relaxed);
  const bool silence_ends = awaiting_since != 0 && static_cast<int64_t>(now_ns()) - awaiting_since >=
                                                       std::chrono::nanoseconds(kSilentAfter).count();
  ngtcp2_pkt_info pi{};
  const uint64_t delivered_before = delivered_;
  int rv = ngtcp2_conn_read_pkt(conn_, &vpath_, &pi, data.data(), data.size(), conn_now());
  if (rv != 0) {
    switch (rv) {
      case NGTCP2_ERR_DRAINING: {
        draining_ = true;
        const ngtcp2_ccerr* e = ngtcp2_conn_get_ccerr(conn_);
        CloseCause cause{e->type == NGTCP2_CCERR_TYPE_APPLICATION ? CloseCause::Kind::kApplication
                                                                  : CloseCause::Kind::kTransport,
                         true, e->error_code, std::string(reinterpret_cast<const char*>(e->reason), e->reasonlen)};
        terminate(std::move(cause));
        return;
      }
      case NGTCP2_ERR_DROP_CONN:
        draining_ = true;
        terminate(CloseCause{CloseCause::Kind::kTransport, false, 0, "connection dropped"});
        return;
      case NGTCP2_ERR_CRYPTO: {
        ngtcp2_ccerr err;
        ngtcp2_ccerr_default(&err);
        uint8_t alert = ngtcp2_conn_get_tls_alert(conn_);
        ngtcp2_ccerr_set_tls_alert(&err, alert, nullptr, 0);
        std::string why = expected_id_ && alert == GNUTLS_A_BAD_CERTIFICATE
                              ? "peer's key does not match the dialled endpoint id"
                              : "TLS handshake failed";
        enter_closing(err, CloseCause{CloseCause::Kind::kTransport, false, 0x100u + alert, why});
        return;
      }
      default:
        fail_with_liberr(rv);
        return;
    }
  }
  if (!path) {
    // An authenticated packet from an address we never dialled: note it as a candidate, not selected.
    path = paths_.add(from);
    if (const auto* a = std::get_if<SocketAddr>(&from)) add_direct_candidate(*a);
  }
  if (path) paths_.on_authenticated_receive(*path);
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  update_capacity(info, delivered_before);
  note_awaiting(now_ns(), true, info.bytes_in_flight);
  if (silence_ends) probe_after_silence();
  if (!probe_armed_) arm_probe();
  mark_dirty();
}

void QuicConnection::transmit(std::span<const uint8_t> pkt) {
  auto ep = ep_.lock();
  if (!ep) return;
  const EndpointId* peer = relay_peer_ ? &*relay_peer_ : nullptr;
  for (const PathSet::Path* p : paths_.send_targets()) ep->transmit(p->remote, pkt, peer);
}

void QuicConnection::transmit_batch() {
  if (batch_.empty()) return;
  if (auto ep = ep_.lock()) {
    const EndpointId* peer = relay_peer_ ? &*relay_peer_ : nullptr;
    for (const PathSet::Path* p : paths_.send_targets()) ep->transmit_batch(p->remote, batch_, peer);
  }
  batch_.clear();
}

void QuicConnection::flush() {
  expect_strand();
  if (finished_ || in_flush_) return;
  in_flush_ = true;
  auto readable = std::move(readable_);
  readable_.clear();
  for (int64_t sid : readable) {
    if (Stream* st = find(sid)) {
      st->readable = false;
      serve_reader(*st);
      maybe_erase(sid);
    }
  }
  if (finished_) {
    in_flush_ = false;
    return;
  }
  size_t max_udp = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  if (tx_buf_.size() < max_udp) tx_buf_.resize(max_udp);
  size_t burst = std::clamp<size_t>(ngtcp2_conn_get_send_quantum(conn_) / max_udp, 1, kMaxBurst);
  // Packets of one flush leave together in one system call, from the endpoint's buffer.
  auto ep = ep_.lock();
  if (!ep) {
    in_flush_ = false;
    return;
  }
  uint8_t* const batch_buf = ep->send_buffer(burst * max_udp);
  // Streams that hit the connection's flow-control limit get another turn once credit is back.
  if (!blocked_.empty() && ngtcp2_conn_get_max_data_left(conn_) > 0) {
    for (int64_t sid : blocked_) {
      if (Stream* s = find(sid)) {
        s->blocked = false;
        queue_send(*s);
      }
    }
    blocked_.clear();
  }
  ngtcp2_tstamp ts = conn_now();
  for (int pass = 0; pass < 2; ++pass) {
    std::optional<size_t> packets = write_burst(batch_buf, burst, max_udp, ts);
    if (!packets) return;
    // A full burst may have more behind it: the next goes when pacing allows (see arm_timer).
    if (*packets == burst) break;
    // Nothing more to send now. An expiry that is already due, mostly the pacing slot of what was
    // just sent or a delayed acknowledgement, is run here: waiting for it costs a trip through the
    // kernel's timer or the strand's queue per flush. Handling it may queue more, hence one more pass.
    ts = conn_now();
    if (pass > 0 || ngtcp2_conn_get_expiry(conn_) > ts) break;
    if (!handle_expiry(ts)) {
      in_flush_ = false;
      return;
    }
  }
  in_flush_ = false;
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  note_waiting(info.bytes_in_flight);
  note_awaiting(now_ns(), false, info.bytes_in_flight);
  update_snapshot(info);
  arm_timer();
}

std::optional<size_t> QuicConnection::write_burst(uint8_t* batch_buf, size_t burst, size_t max_udp,
                                                  ngtcp2_tstamp ts) {
  batch_.clear();
  size_t packets = 0;
  ngtcp2_vec vec[16];
  while (packets < burst) {
    Stream* s = next_to_send();
    int64_t sid = s ? s->id : -1;
    size_t nvec = 0;
    uint32_t flags = NGTCP2_WRITE_STREAM_FLAG_MORE;
    if (s) {
      uint64_t off = s->chunks_base;
      for (Bytes& chunk : s->chunks) {
        uint64_t end = off + chunk.size();
        if (end > s->sent && nvec < 16) {
          size_t skip = static_cast<size_t>(s->sent > off ? s->sent - off : 0);
          vec[nvec++] = {chunk.data() + skip, chunk.size() - skip};
        }
        off = end;
      }
      if (s->fin_queued && nvec < 16) flags |= NGTCP2_WRITE_STREAM_FLAG_FIN;
    }
    ngtcp2_ssize ndatalen = -1;
    ngtcp2_pkt_info pi;
    uint8_t* slot = batch_buf + packets * max_udp;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, nullptr, &pi, slot, max_udp, &ndatalen, flags, sid, vec, nvec, ts);
    if (s && ndatalen >= 0) {
      s->announced = true;
      s->sent += static_cast<uint64_t>(ndatalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->queued) s->fin_sent = true;
      complete_sent(*s);
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED)) {
        unqueue_front(*s);
        s->blocked = true;
        blocked_.push_back(s->id);
        continue;
      }
      if (s && (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        unqueue_front(*s);
        continue;
      }
      transmit_batch();
      in_flush_ = false;
      fail_with_liberr(static_cast<int>(n));
      return std::nullopt;
    }
    if (n == 0) break;
    batch_.emplace_back(slot, static_cast<size_t>(n));
    ++packets;
  }
  transmit_batch();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  return packets;
}

void QuicConnection::arm_timer() {
  if (finished_) return;
  uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX) return;
  if (expiry <= conn_now()) {
    // Already due, mostly because pacing lets the next burst go at once: a kernel timer would add its
    // whole round trip (a few hundred microseconds here) to every burst, so the strand runs it next.
    if (expiry_posted_) return;
    expiry_posted_ = true;
    asio::post(strand_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) {
        self->expiry_posted_ = false;
        self->on_expiry();
      }
    });
    return;
  }
  if (expiry >= armed_expiry_) return;
  armed_expiry_ = expiry;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry - clock_ahead_)));
  timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) {
      self->armed_expiry_ = UINT64_MAX;
      self->on_expiry();
    }
  });
}

void QuicConnection::on_expiry() {
  if (finished_) return;
  ngtcp2_tstamp now = conn_now();
  if (ngtcp2_conn_get_expiry(conn_) <= now && !handle_expiry(now)) return;
  flush();
}

void QuicConnection::note_awaiting(ngtcp2_tstamp now, bool heard, uint64_t bytes_in_flight) {
  int64_t since = awaiting_since_.load(std::memory_order_relaxed);
  if (bytes_in_flight == 0) {
    since = 0;
  } else if (heard || since == 0) {
    since = static_cast<int64_t>(now);
  }
  awaiting_since_.store(since, std::memory_order_relaxed);
}

void QuicConnection::note_waiting(uint64_t bytes_in_flight) {
  // Data waits when the path's limit, not the sender, holds it back: the streams' data that did not go
  // out in this flush, or what the application holds back until its data in flight is acknowledged
  // (with nothing in flight, there is nothing it waits for: it has nothing to send).
  const bool waiting =
      (held_back_ && bytes_in_flight > 0) || next_to_send(/*any=*/true) != nullptr || !blocked_.empty();
  if (!waiting) {
    busy_since_.reset();
  } else if (!busy_since_) {
    busy_since_ = std::chrono::nanoseconds(now_ns());
  }
}

void QuicConnection::hold_back(bool held) {
  expect_strand();
  held_back_ = held;
  if (finished_) return;
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  note_waiting(info.bytes_in_flight);
}

void QuicConnection::update_capacity(const ngtcp2_conn_info& info, uint64_t delivered_before) {
  if (delivered_ == delivered_before) return;  // no stream data acknowledged: no new sample
  const std::chrono::nanoseconds now(now_ns());
  const uint64_t packet = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  capacity_.set_packet_size(packet);
  if (info.latest_rtt != 0) capacity_.on_rtt(now, std::chrono::nanoseconds(info.latest_rtt), info.bytes_in_flight);
  capacity_.on_delivered(now, delivered_, busy_since_);
  const std::chrono::nanoseconds ack_delay = peer_ack_delay();
  background_limit_ = capacity_.in_flight_limit(ack_delay, kAckAllowancePackets * packet).value_or(UINT64_MAX);
  capacity_.note_limit(ack_delay, kAckAllowancePackets * packet);
}

std::chrono::nanoseconds QuicConnection::peer_ack_delay() const {
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  return std::chrono::nanoseconds(remote ? remote->max_ack_delay : NGTCP2_DEFAULT_MAX_ACK_DELAY);
}

ngtcp2_tstamp QuicConnection::conn_now() const { return now_ns() + clock_ahead_; }

void QuicConnection::probe_after_silence() {
  ngtcp2_conn_info before;
  ngtcp2_conn_get_conn_info(conn_, &before);
  if (before.bytes_in_flight == 0) return;  // what the packet acknowledged was all that waited
  // A packet that asks for an answer ends the back-off: its answer declares what the outage swallowed
  // lost, to be sent again. With room in the congestion window a PING can go at once: the keep-alive
  // is made due now for one flush. The clock stays put, so no packet in flight has its round trip
  // stretched (after the outage the next round trip sample may become the whole estimate).
  bool sent = false;
  if (before.bytes_in_flight < before.cwnd) {
    ngtcp2_conn_set_keep_alive_timeout(conn_, 1);
    if (!handle_expiry(conn_now())) return;
    flush();
    sent = in_flight_grew(before.bytes_in_flight);
  }
  if (!sent && !finished_) {
    // A full window lets only the probe time-out's packet out. The connection's clock moves forward
    // to its next timer, by less than the idle limit, which the packet just heard has restarted: a
    // step never reaches it. The keep-alive, which the full window holds back too, is off meanwhile,
    // so that the clock does not step to it.
    const std::chrono::nanoseconds idle = idle_limit();
    const auto max_step =
        static_cast<ngtcp2_tstamp>(std::max<std::chrono::nanoseconds>(idle / 2, idle - kSilentAfter).count());
    ngtcp2_conn_set_keep_alive_timeout(conn_, 0);
    step_to_probe(before.bytes_in_flight, max_step);
  }
  if (!finished_) ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive_timeout());
}

void QuicConnection::step_to_probe(uint64_t bytes_in_flight, ngtcp2_tstamp max_step) {
  // Round by round: a delayed acknowledgement may come before the probe.
  for (int round = 0; round < 8 && !finished_; ++round) {
    ngtcp2_tstamp now = conn_now();
    const ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(conn_);
    if (expiry == UINT64_MAX) return;
    if (expiry > now) {
      if (expiry - now > max_step) return;
      clock_ahead_ += expiry - now;
      now = expiry;
      // The armed timer is due at the steady time of the old clock, too late now: arm it anew.
      armed_expiry_ = UINT64_MAX;
      timer_.cancel();
    }
    if (!handle_expiry(now)) return;
    flush();
    if (in_flight_grew(bytes_in_flight)) return;
  }
}

bool QuicConnection::in_flight_grew(uint64_t bytes_in_flight) const {
  ngtcp2_conn_info now;
  ngtcp2_conn_get_conn_info(conn_, &now);
  return now.bytes_in_flight > bytes_in_flight;
}

ngtcp2_duration QuicConnection::keep_alive_timeout() const {
  // Zero turns ngtcp2's keep-alive off.
  return static_cast<ngtcp2_duration>(keep_alive_.count()) * NGTCP2_MILLISECONDS;
}

std::chrono::nanoseconds QuicConnection::idle_limit() const {
  std::chrono::nanoseconds limit = idle_timeout_;
  const ngtcp2_transport_params* remote = ngtcp2_conn_get_remote_transport_params(conn_);
  if (remote && remote->max_idle_timeout != 0) {
    limit = std::min(limit, std::chrono::nanoseconds(remote->max_idle_timeout));
  }
  return limit;
}

bool QuicConnection::handle_expiry(ngtcp2_tstamp now) {
  int rv = ngtcp2_conn_handle_expiry(conn_, now);
  if (rv == 0) return true;
  if (rv == NGTCP2_ERR_IDLE_CLOSE) {
    draining_ = true;
    terminate(CloseCause{CloseCause::Kind::kIdleTimeout, false, 0, {}});
  } else if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
    draining_ = true;
    terminate(CloseCause{CloseCause::Kind::kHandshakeTimeout, false, 0, {}});
  } else {
    fail_with_liberr(rv);
  }
  return false;
}

void QuicConnection::fail_with_liberr(int rv) {
  ngtcp2_ccerr err;
  ngtcp2_ccerr_default(&err);
  ngtcp2_ccerr_set_liberr(&err, rv, nullptr, 0);
  enter_closing(err, CloseCause{CloseCause::Kind::kTransport, false, err.error_code, ngtcp2_strerror(rv)});
}

void QuicConnection::enter_closing(const ngtcp2_ccerr& err, CloseCause cause) {
  if (finished_) return;
  ngtcp2_pkt_info pi;
  ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, tx_buf_.data(), tx_buf_.size(), &err,
                                                      conn_now());
  if (n > 0) {
    close_packet_.assign(tx_buf_.begin(), tx_buf_.begin() + n);
    transmit(close_packet_);
  }
  terminate(std::move(cause));
}

void QuicConnection::terminate(CloseCause cause) {
  if (finished_) return;
  finished_ = true;
  awaiting_since_.store(0, std::memory_order_relaxed);
  cause_ = cause;
  {
    std::lock_guard lock(snap_mu_);
    snap_cause_ = cause;
  }
  auto est = std::move(established_waiters_);
  for (auto& w : est) w->finish(handshake_error(cause_));
  serve_opens();
  serve_accepts();
  std::vector<int64_t> ids;
  for (auto& [sid, s] : streams_) ids.push_back(sid);
  for (int64_t sid : ids) {
    Stream* s = find(sid);
    s->ngtcp2_closed = true;
    complete_writes(*s);
    complete_acks(*s, closed_error(cause_));
    serve_reader(*s);
    maybe_erase(sid);
  }
  auto closed = std::move(closed_waiters_);
  for (auto& w : closed) w->finish(cause);
  timer_.cancel();
  probe_timer_.cancel();
  // Keep answering stray packets with our close for three probe timeouts, then forget the connection.
  ngtcp2_duration pto = ngtcp2_conn_get_pto(conn_);
  auto linger = std::chrono::nanoseconds(std::min<uint64_t>(3 * pto, NGTCP2_SECONDS));
  auto t = std::make_shared<asio::steady_timer>(strand_, linger);
  t->async_wait([t, self = shared_from_this()](std::error_code) { self->retire(); });
}

int QuicConnection::on_handshake_done() {
  established_ = true;
  // Without the key the connection still works; only pings cannot prove new paths.
  if (auto key = PathTagKey::from_session(tls_); key.ok()) path_key_ = key.value();
  ngtcp2_conn_set_keep_alive_timeout(conn_, keep_alive_timeout());
  auto est = std::move(established_waiters_);
  for (auto& w : est) w->finish(ok_status());
  serve_opens();
  return 0;
}

}  // namespace brv::p2p
