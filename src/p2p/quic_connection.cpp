#include "p2p/quic_connection.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "p2p/endpoint_core.h"
#include "p2p/identity.h"

namespace brv::p2p {
namespace {

// Buffered, not yet acknowledged bytes per stream before write_all waits.
constexpr uint64_t kSendWindow = 1 << 20;
constexpr uint64_t kStreamWindow = 4 << 20;
constexpr uint64_t kConnWindow = 16 << 20;
constexpr uint64_t kMaxStreamsBidi = 16;
constexpr uint64_t kMaxStreamsUni = 128;
constexpr size_t kMaxBurst = 64;
constexpr int kMaxCloseResends = 16;

constexpr char kPriority[] =
    "%DISABLE_TLS13_COMPAT_MODE:NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:"
    "+CHACHA20-POLY1305:-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1";

ngtcp2_tstamp now_ns() {
  return static_cast<ngtcp2_tstamp>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string cid_key(const ngtcp2_cid& cid) {
  return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

void random_bytes(uint8_t* dest, size_t len) { gnutls_rnd(GNUTLS_RND_RANDOM, dest, len); }

void rand_cb(uint8_t* dest, size_t len, const ngtcp2_rand_ctx*) { random_bytes(dest, len); }

ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);

Error closed_error(const std::optional<CloseCause>& cause) {
  return Error(cause ? "connection lost: " + cause->to_string() : "connection lost", ErrorKind::kClosed);
}

// Why a connection never got established, e.g. "handshake failed: closed by peer: TLS alert 120".
Error handshake_error(const std::optional<CloseCause>& cause) {
  if (cause && cause->kind == CloseCause::Kind::kHandshakeTimeout) {
    return Error("handshake timed out", ErrorKind::kTimeout);
  }
  return Error(cause ? "handshake failed: " + cause->to_string() : "handshake failed", ErrorKind::kRefused);
}

}  // namespace

struct QuicConnection::Stream {
  int64_t id = 0;
  bool ngtcp2_closed = false;
  bool send_released = false;
  bool recv_released = false;
  // Send side: chunks hold every byte from `chunks_base` (the oldest unacknowledged) on; ngtcp2 keeps
  // pointers into them until they are acknowledged.
  std::deque<Bytes> chunks;
  uint64_t chunks_base = 0;
  uint64_t queued = 0, sent = 0, acked = 0;
  bool fin_queued = false, fin_sent = false, blocked = false, in_send_queue = false;
  bool announced = true;  // false until a new local bidirectional stream's first frame went out
  std::optional<Error> send_error;
  std::vector<CompletionPtr<Status>> write_waiters;
  std::vector<CompletionPtr<Status>> ack_waiters;
  // Receive side.
  std::deque<Bytes> rbuf;
  size_t rfront = 0;
  uint64_t rbuffered = 0;
  bool fin_received = false;
  bool readable = false;  // listed in readable_
  std::optional<uint64_t> reset_code;
  CompletionPtr<Result<Bytes>> reader;
  size_t read_max = 0;
  bool read_whole = false;  // the reader wants the whole stream, at most read_max bytes
  Bytes whole;              // gathered so far for a whole-stream reader
  uint64_t credited_ahead = 0;
};

// ngtcp2 and GnuTLS call back into plain functions; these forward to the connection.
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
  static int verify(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    return static_cast<QuicConnection*>(ref->user_data)->verify_peer(session);
  }
  // A client that names no protocol is refused as well; GNUTLS_ALPN_MANDATORY alone lets it in.
  static int client_hello(gnutls_session_t session, unsigned, unsigned, unsigned, const gnutls_datum_t*) {
    gnutls_datum_t proto{};
    if (gnutls_alpn_get_selected_protocol(session, &proto) != 0) {
      gnutls_alert_send(session, GNUTLS_AL_FATAL, GNUTLS_A_NO_APPLICATION_PROTOCOL);
      return GNUTLS_E_NO_APPLICATION_PROTOCOL;
    }
    return 0;
  }
};

namespace {
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) { return static_cast<QuicConnection*>(ref->user_data)->native(); }
}  // namespace

QuicConnection::QuicConnection(const std::shared_ptr<EndpointCore>& ep)
    : ep_(ep),
      strand_(ep->strand()),
      identity_(ep->identity_ptr()),
      reset_secret_(ep->reset_secret()),
      keep_alive_(ep->config().keep_alive),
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

Status QuicConnection::init_tls(bool server, const std::string& alpn, const EndpointConfig& cfg) {
  int rv = gnutls_init(&tls_, server ? (GNUTLS_SERVER | GNUTLS_NO_END_OF_EARLY_DATA | GNUTLS_NO_AUTO_SEND_TICKET)
                                     : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA));
  if (rv < 0) return Error(fmt::format("creating a TLS session: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  if ((rv = gnutls_priority_set_direct(tls_, kPriority, nullptr)) < 0 ||
      (rv = server ? ngtcp2_crypto_gnutls_configure_server_session(tls_)
                   : ngtcp2_crypto_gnutls_configure_client_session(tls_)) < 0 ||
      (rv = gnutls_credentials_set(tls_, GNUTLS_CRD_CERTIFICATE, identity_->credentials())) < 0) {
    return Error(fmt::format("configuring the TLS session: {}", rv < 0 ? gnutls_strerror(rv) : "ngtcp2"),
                 ErrorKind::kIo);
  }
  gnutls_session_set_verify_function(tls_, Callbacks::verify);
  conn_ref_.get_conn = get_conn;
  conn_ref_.user_data = this;
  gnutls_session_set_ptr(tls_, &conn_ref_);
  std::vector<gnutls_datum_t> protos;
  if (server) {
    gnutls_certificate_server_set_request(tls_, GNUTLS_CERT_REQUIRE);
    for (const std::string& a : cfg.alpns) {
      protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(a.data())), static_cast<unsigned>(a.size())});
    }
    gnutls_handshake_set_hook_function(tls_, GNUTLS_HANDSHAKE_CLIENT_HELLO, GNUTLS_HOOK_POST, Callbacks::client_hello);
  } else if (!alpn.empty()) {
    protos.push_back({reinterpret_cast<unsigned char*>(const_cast<char*>(alpn.data())), static_cast<unsigned>(alpn.size())});
  }
  if (!protos.empty()) {
    rv = gnutls_alpn_set_protocols(tls_, protos.data(), static_cast<unsigned>(protos.size()),
                                   server ? GNUTLS_ALPN_MANDATORY : 0);
    if (rv < 0) return Error(fmt::format("setting ALPN: {}", gnutls_strerror(rv)), ErrorKind::kIo);
  }
  return ok_status();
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
  BRV_CHECK(self->init_tls(false, alpn, ep->config()));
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
  BRV_CHECK(self->init_tls(true, "", ep->config()));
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

int QuicConnection::verify_peer(gnutls_session_t session) {
  Result<EndpointId> id = peer_endpoint_id(session);
  if (!id.ok()) return -1;
  if (expected_id_ && *id != *expected_id_) return -1;
  remote_id_ = *id;
  return 0;
}

// ---- streams --------------------------------------------------------------------------------------

QuicConnection::Stream* QuicConnection::find(int64_t sid) {
  auto it = streams_.find(sid);
  return it == streams_.end() ? nullptr : it->second.get();
}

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

void QuicConnection::maybe_erase(int64_t sid) {
  Stream* s = find(sid);
  if (s && s->ngtcp2_closed && s->send_released && s->recv_released && !s->reader && s->write_waiters.empty() &&
      s->ack_waiters.empty()) {
    streams_.erase(sid);
    stream_count_.store(streams_.size(), std::memory_order_relaxed);
    return_stream_credit(sid);
  }
}

void QuicConnection::return_stream_credit(int64_t sid) {
  // Credit goes back once a peer's stream is finished on both ends (ngtcp2 and the application), so
  // one stream per frame runs forever while unaccepted streams stay bounded by the credit.
  if (finished_ || ngtcp2_conn_is_local_stream(conn_, sid)) return;
  if (sid & 0x2) ngtcp2_conn_extend_max_streams_uni(conn_, 1);
  else ngtcp2_conn_extend_max_streams_bidi(conn_, 1);
  mark_dirty();
}

void QuicConnection::queue_send(Stream& s) {
  if (!s.in_send_queue && !s.blocked) {
    s.in_send_queue = true;
    send_queue_.push_back(s.id);
  }
}

void QuicConnection::complete_writes(Stream& s) {
  if (s.write_waiters.empty()) return;
  bool room = s.queued - s.acked <= kSendWindow;
  if (!room && !s.send_error && !finished_) return;
  auto waiters = std::move(s.write_waiters);
  s.write_waiters.clear();
  for (auto& w : waiters) {
    if (s.send_error) w->finish(*s.send_error);
    else if (finished_ && !room) w->finish(closed_error(cause_));
    else w->finish(ok_status());
  }
}

void QuicConnection::complete_acks(Stream& s, std::optional<Error> err) {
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
  if (s.rfront == 0 && s.rbuf.front().size() <= max) {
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
  // Bytes put back by an abandoned whole-stream read were credited when first taken.
  uint64_t already = std::min<uint64_t>(out.size(), s.credited_ahead);
  s.credited_ahead -= already;
  uint64_t credit = out.size() - already;
  if (!finished_ && credit) {
    ngtcp2_conn_extend_max_stream_offset(conn_, s.id, credit);
    ngtcp2_conn_extend_max_offset(conn_, credit);
    mark_dirty();
  }
  return out;
}

void QuicConnection::drop_stale_reader(Stream& s) {
  if (!s.reader || !s.reader->done()) return;
  s.reader.reset();
  if (s.whole.empty()) return;
  // The caller stopped waiting for the whole stream: what was gathered goes back, nothing is lost.
  if (s.rfront) {
    s.rbuf.front().erase(s.rbuf.front().begin(), s.rbuf.front().begin() + static_cast<ptrdiff_t>(s.rfront));
    s.rfront = 0;
  }
  s.rbuffered += s.whole.size();
  s.credited_ahead += s.whole.size();
  s.rbuf.push_front(std::move(s.whole));
  s.whole = Bytes();
}

void QuicConnection::serve_reader(Stream& s) {
  drop_stale_reader(s);
  if (!s.reader) return;
  if (s.reset_code) {
    s.whole = Bytes();
    auto r = std::move(s.reader);
    r->finish(Error(fmt::format("stream reset by peer (code {})", *s.reset_code), ErrorKind::kClosed));
    return;
  }
  if (s.read_whole) {
    // Gather on the strand so a whole stream crosses to the caller once.
    while (s.rbuffered > 0 && s.whole.size() <= s.read_max) {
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
    return;
  }
  if (s.rbuffered == 0) {
    if (s.fin_received) {
      auto r = std::move(s.reader);
      r->finish(Bytes{});
    } else if (finished_) {
      auto r = std::move(s.reader);
      r->finish(closed_error(cause_));
    }
    return;
  }
  Bytes out = take(s, s.read_max);
  auto r = std::move(s.reader);
  r->finish(std::move(out));
}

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

void QuicConnection::serve_opens() {
  auto serve = [&](bool bidi, std::deque<CompletionPtr<Result<int64_t>>>& waiters) {
    while (!waiters.empty()) {
      if (waiters.front()->done()) {
        waiters.pop_front();
        continue;
      }
      if (finished_) {
        waiters.front()->finish(closed_error(cause_));
        waiters.pop_front();
        continue;
      }
      int64_t sid = -1;
      int rv = bidi ? ngtcp2_conn_open_bidi_stream(conn_, &sid, nullptr)
                    : ngtcp2_conn_open_uni_stream(conn_, &sid, nullptr);
      if (rv == NGTCP2_ERR_STREAM_ID_BLOCKED) break;  // waits for MAX_STREAMS credit
      if (rv != 0) {
        waiters.front()->finish(Error(fmt::format("cannot open a stream: {}", ngtcp2_strerror(rv)), ErrorKind::kIo));
        waiters.pop_front();
        continue;
      }
      Stream& opened = stream(sid);
      // A new bidirectional stream is announced with an empty frame, so the peer's accept sees it
      // before any data is written.
      if (bidi) {
        opened.announced = false;
        queue_send(opened);
        mark_dirty();
      }
      waiters.front()->finish(sid);
      waiters.pop_front();
    }
  };
  serve(true, open_bidi_);
  serve(false, open_uni_);
}

// ---- application operations -----------------------------------------------------------------------

void QuicConnection::wait_established(CompletionPtr<Status> c) {
  if (established_) return c->finish(ok_status());
  if (finished_) return c->finish(handshake_error(cause_));
  established_waiters_.push_back(std::move(c));
}

void QuicConnection::open_stream(bool bidi, CompletionPtr<Result<int64_t>> c) {
  (bidi ? open_bidi_ : open_uni_).push_back(std::move(c));
  if (established_ || finished_) serve_opens();
}

void QuicConnection::accept_stream(bool bidi, CompletionPtr<Result<int64_t>> c) {
  (bidi ? accept_bidi_ : accept_uni_).push_back(std::move(c));
  serve_accepts();
}

void QuicConnection::write(int64_t sid, Bytes data, CompletionPtr<Status> c) {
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
  complete_writes(*s);
}

void QuicConnection::finish(int64_t sid) {
  Stream* s = find(sid);
  if (finished_ || !s || s->fin_queued || s->send_error) return;
  s->fin_queued = true;
  queue_send(*s);
  mark_dirty();
}

void QuicConnection::wait_acked(int64_t sid, std::chrono::milliseconds bound, CompletionPtr<Status> c) {
  Stream* s = find(sid);
  if (!s) return c->finish(ok_status());
  if (s->send_error) return c->finish(*s->send_error);
  if (finished_) return c->finish(closed_error(cause_));
  if (s->fin_sent && s->acked >= s->queued) return c->finish(ok_status());
  // The bound's timer goes away with the wait, so it never keeps the runtime busy.
  auto timer = std::make_shared<asio::steady_timer>(strand_, bound);
  auto waiter = std::make_shared<Completion<Status>>([c, timer](Status st) {
    timer->cancel();
    c->finish(std::move(st));
  });
  s->ack_waiters.push_back(waiter);
  std::weak_ptr<Completion<Status>> weak = waiter;
  timer->async_wait([weak](std::error_code ec) {
    if (ec) return;
    if (auto w = weak.lock()) w->finish(Error("peer did not acknowledge the data in time", ErrorKind::kTimeout));
  });
}

void QuicConnection::read(int64_t sid, size_t max, bool whole, CompletionPtr<Result<Bytes>> c) {
  Stream* s = find(sid);
  if (!s) return c->finish(closed_error(cause_));
  drop_stale_reader(*s);
  if (s->reader) return c->finish(Error("stream already has a reader", ErrorKind::kInvalidInput));
  s->reader = std::move(c);
  s->read_whole = whole;
  s->read_max = whole ? max : std::max<size_t>(max, 1);
  serve_reader(*s);
}

void QuicConnection::release_send(int64_t sid) {
  Stream* s = find(sid);
  if (!s) return;
  s->send_released = true;
  // A dropped sender ends its stream cleanly, like finish().
  finish(sid);
  maybe_erase(sid);
}

void QuicConnection::release_recv(int64_t sid) {
  Stream* s = find(sid);
  if (!s) return;
  s->recv_released = true;
  if (!finished_) {
    if (s->rbuffered) ngtcp2_conn_extend_max_offset(conn_, s->rbuffered);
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

void QuicConnection::wait_closed(CompletionPtr<CloseCause> c) {
  if (cause_) return c->finish(*cause_);
  closed_waiters_.push_back(std::move(c));
}

void QuicConnection::close(uint64_t code, std::string reason) {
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
  if (finished_) return;
  if (notify_peer) {
    ngtcp2_ccerr err;
    ngtcp2_ccerr_default(&err);
    ngtcp2_ccerr_set_application_error(&err, 0, nullptr, 0);
    ngtcp2_pkt_info pi;
    ngtcp2_ssize n = ngtcp2_conn_write_connection_close(conn_, nullptr, &pi, tx_buf_.data(), tx_buf_.size(), &err,
                                                        now_ns());
    if (n > 0) transmit({tx_buf_.data(), static_cast<size_t>(n)});
  }
  terminate(CloseCause{CloseCause::Kind::kEndpointClosed, false, 0, {}});
}

// ---- packets -------------------------------------------------------------------------------------

void QuicConnection::on_datagram(const PathRemote& from, std::span<const uint8_t> data) {
  if (finished_) {
    // Closing period: repeat our close a bounded number of times; draining: stay silent.
    if (!draining_ && !close_packet_.empty() && close_resends_ < kMaxCloseResends) {
      ++close_resends_;
      transmit(close_packet_);
    }
    return;
  }
  std::optional<PathId> path = paths_.find(from);
  ngtcp2_pkt_info pi{};
  int rv = ngtcp2_conn_read_pkt(conn_, &vpath_, &pi, data.data(), data.size(), now_ns());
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
  ngtcp2_tstamp ts = now_ns();
  size_t max_udp = ngtcp2_conn_get_max_tx_udp_payload_size(conn_);
  if (tx_buf_.size() < max_udp) tx_buf_.resize(max_udp);
  size_t burst = std::clamp<size_t>(ngtcp2_conn_get_send_quantum(conn_) / max_udp, 1, kMaxBurst);
  // Packets of one flush leave together in one system call.
  if (batch_buf_.size() < burst * max_udp) batch_buf_.resize(kMaxBurst * max_udp);
  batch_.clear();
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
  size_t packets = 0;
  ngtcp2_vec vec[16];
  while (packets < burst) {
    Stream* s = nullptr;
    while (!send_queue_.empty()) {
      s = find(send_queue_.front());
      if (s && !s->send_error && (s->sent < s->queued || (s->fin_queued && !s->fin_sent) || !s->announced)) break;
      if (s) s->in_send_queue = false;
      send_queue_.pop_front();
      s = nullptr;
    }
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
    uint8_t* slot = batch_buf_.data() + packets * max_udp;
    ngtcp2_ssize n = ngtcp2_conn_writev_stream(conn_, nullptr, &pi, slot, max_udp, &ndatalen, flags, sid, vec, nvec, ts);
    if (s && ndatalen >= 0) {
      s->announced = true;
      s->sent += static_cast<uint64_t>(ndatalen);
      if ((flags & NGTCP2_WRITE_STREAM_FLAG_FIN) && s->sent == s->queued) s->fin_sent = true;
    }
    if (n < 0) {
      if (n == NGTCP2_ERR_WRITE_MORE) continue;
      if (s && (n == NGTCP2_ERR_STREAM_DATA_BLOCKED)) {
        s->blocked = true;
        s->in_send_queue = false;
        send_queue_.pop_front();
        blocked_.push_back(s->id);
        continue;
      }
      if (s && (n == NGTCP2_ERR_STREAM_SHUT_WR || n == NGTCP2_ERR_STREAM_NOT_FOUND)) {
        s->in_send_queue = false;
        send_queue_.pop_front();
        continue;
      }
      transmit_batch();
      in_flush_ = false;
      fail_with_liberr(static_cast<int>(n));
      return;
    }
    if (n == 0) break;
    batch_.emplace_back(slot, static_cast<size_t>(n));
    ++packets;
  }
  transmit_batch();
  ngtcp2_conn_update_pkt_tx_time(conn_, ts);
  in_flush_ = false;
  update_snapshot();
  arm_timer();
}

void QuicConnection::arm_timer() {
  if (finished_) return;
  uint64_t expiry = ngtcp2_conn_get_expiry(conn_);
  if (expiry == UINT64_MAX || expiry >= armed_expiry_) return;
  armed_expiry_ = expiry;
  timer_.expires_at(std::chrono::steady_clock::time_point(std::chrono::nanoseconds(expiry)));
  timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_timer();
  });
}

void QuicConnection::on_timer() {
  armed_expiry_ = UINT64_MAX;
  if (finished_) return;
  ngtcp2_tstamp now = now_ns();
  if (ngtcp2_conn_get_expiry(conn_) <= now) {
    int rv = ngtcp2_conn_handle_expiry(conn_, now);
    if (rv == NGTCP2_ERR_IDLE_CLOSE) {
      draining_ = true;
      return terminate(CloseCause{CloseCause::Kind::kIdleTimeout, false, 0, {}});
    }
    if (rv == NGTCP2_ERR_HANDSHAKE_TIMEOUT) {
      draining_ = true;
      return terminate(CloseCause{CloseCause::Kind::kHandshakeTimeout, false, 0, {}});
    }
    if (rv != 0) return fail_with_liberr(rv);
  }
  flush();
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
                                                      now_ns());
  if (n > 0) {
    close_packet_.assign(tx_buf_.begin(), tx_buf_.begin() + n);
    transmit(close_packet_);
  }
  terminate(std::move(cause));
}

void QuicConnection::terminate(CloseCause cause) {
  if (finished_) return;
  finished_ = true;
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
  ngtcp2_conn_set_keep_alive_timeout(
      conn_, static_cast<ngtcp2_duration>(keep_alive_.count()) * NGTCP2_MILLISECONDS);
  auto est = std::move(established_waiters_);
  for (auto& w : est) w->finish(ok_status());
  serve_opens();
  return 0;
}

int QuicConnection::on_recv_stream_data(uint32_t flags, int64_t sid, const uint8_t* data, size_t len) {
  Stream& s = stream(sid);
  if (s.recv_released) {
    // Nobody reads this stream any more: give the credit straight back.
    ngtcp2_conn_extend_max_offset(conn_, len);
    ngtcp2_conn_extend_max_stream_offset(conn_, sid, len);
  } else if (len) {
    s.rbuf.emplace_back(data, data + len);
    s.rbuffered += len;
  }
  if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) s.fin_received = true;
  // Readers are served once the whole batch of datagrams is in, so one read takes many packets.
  if (s.reader && !s.readable) {
    s.readable = true;
    readable_.push_back(sid);
    mark_dirty();
  }
  return 0;
}

int QuicConnection::on_acked(int64_t sid, uint64_t offset, uint64_t len) {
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

int QuicConnection::on_stream_open(int64_t sid) {
  if (ngtcp2_conn_is_local_stream(conn_, sid)) return 0;
  stream(sid);
  ((sid & 0x2) ? incoming_uni_ : incoming_bidi_).push_back(sid);
  serve_accepts();
  return 0;
}

int QuicConnection::on_stream_close(uint32_t, int64_t sid, uint64_t) {
  Stream* s = find(sid);
  if (!s) {
    return_stream_credit(sid);
    return 0;
  }
  s->ngtcp2_closed = true;
  if (s->in_send_queue) std::erase(send_queue_, sid);
  s->in_send_queue = false;
  if (!s->fin_sent || s->acked < s->queued) {
    if (!s->send_error && !s->send_released && !(sid & 0x2 && !ngtcp2_conn_is_local_stream(conn_, sid))) {
      s->send_error = Error("stream closed before all data was acknowledged", ErrorKind::kClosed);
    }
  }
  complete_writes(*s);
  complete_acks(*s, s->send_error ? std::optional<Error>(*s->send_error) : std::nullopt);
  if (!s->fin_received && !s->reset_code) s->reset_code = 0;
  serve_reader(*s);
  maybe_erase(sid);
  return 0;
}

int QuicConnection::on_stream_reset(int64_t sid, uint64_t code) {
  if (Stream* s = find(sid)) {
    s->reset_code = code;
    serve_reader(*s);
  }
  return 0;
}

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
      s->blocked = false;
      std::erase(blocked_, sid);
      queue_send(*s);
    }
  }
  return 0;
}

// ---- snapshots (any thread) ----------------------------------------------------------------------

void QuicConnection::note_relay_peer(const EndpointId& peer) {
  if (!relay_peer_) relay_peer_ = peer;
}

std::optional<EndpointId> QuicConnection::peer_hint() const {
  if (expected_id_) return expected_id_;
  if (relay_peer_) return relay_peer_;
  if (established_) return remote_id_;
  return std::nullopt;
}

void QuicConnection::add_direct_candidate(const SocketAddr& addr) {
  if (finished_) return;
  auto now = std::chrono::steady_clock::now();
  std::optional<PathId> id = paths_.add(addr);
  if (!id || prober_.has_candidate(*id)) return;
  prober_.add_candidate(*id, addr, now);
  update_snapshot();
  arm_probe();
}

bool QuicConnection::on_path_ping(const relay::PathPing& ping, const SocketAddr& from) {
  if (finished_ || !path_key_ || !path_key_->verify(ping)) return false;
  add_direct_candidate(from);
  return true;
}

bool QuicConnection::on_pong(const relay::TxId& tx, const SocketAddr& from) {
  if (finished_) return false;
  auto pong = prober_.on_pong(tx, from, std::chrono::steady_clock::now());
  if (!pong) return false;
  paths_.set_rtt(pong->path, std::chrono::duration_cast<std::chrono::nanoseconds>(pong->rtt));
  reselect();
  snap_rtt_ = UINT64_MAX;  // a probed round trip changed: take a fresh snapshot
  update_snapshot();
  return true;
}

void QuicConnection::reselect() {
  std::optional<PathId> relay;
  for (const auto& e : paths_.snapshot(std::nullopt).paths) {
    if (std::holds_alternative<RelayRemote>(e.remote)) relay = e.id;
  }
  auto choice = prober_.choose(std::chrono::steady_clock::now(), relay, paths_.selected());
  if (!choice || choice == paths_.selected()) return;
  // Only the real destination changes; QUIC keeps its one virtual path, so streams carry on.
  paths_.select(*choice);
  update_snapshot();
  mark_dirty();
}

void QuicConnection::arm_probe() {
  if (finished_) return;
  auto when = prober_.next_wake();
  if (!when) return;
  if (probe_armed_ && *probe_armed_ <= *when) return;
  probe_armed_ = *when;
  probe_timer_.expires_at(*when);
  probe_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_probe_timer();
  });
}

void QuicConnection::on_probe_timer() {
  probe_armed_.reset();
  if (finished_) return;
  auto ep = ep_.lock();
  if (!ep) return;
  auto now = std::chrono::steady_clock::now();
  for (const auto& ping : prober_.due_pings(now)) {
    relay::PathPing out{ping.tx, identity_->id(), {}};
    if (path_key_) out.tag = path_key_->tag(out.tx, out.sender);
    Bytes msg = relay::encode_path_message(out);
    ep->transmit(ping.to, msg);
  }
  reselect();
  update_snapshot();
  arm_probe();
}

void QuicConnection::update_snapshot() {
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  if (info.smoothed_rtt == snap_rtt_ && !snapshot_.paths.empty() && snapshot_.selected == paths_.selected() &&
      snapshot_.paths.size() == paths_.size()) {
    return;
  }
  snap_rtt_ = info.smoothed_rtt;
  // A probed direct path reports its own round trip; QUIC's estimate spans every path it has used.
  std::optional<std::chrono::nanoseconds> selected_rtt = std::chrono::nanoseconds(info.smoothed_rtt);
  if (auto sel = paths_.selected()) {
    const PathSet::Path* p = paths_.get(*sel);
    if (p && p->rtt && std::holds_alternative<SocketAddr>(p->remote)) selected_rtt.reset();
  }
  PathSnapshot snap = paths_.snapshot(selected_rtt);
  std::lock_guard lock(snap_mu_);
  snapshot_ = std::move(snap);
}

EndpointId QuicConnection::remote_id() const { return remote_id_; }

const Strand& QuicConnection::endpoint_strand() const { return strand_; }

PathSnapshot QuicConnection::path_snapshot() const {
  std::lock_guard lock(snap_mu_);
  return snapshot_;
}

std::optional<CloseCause> QuicConnection::close_cause() const {
  std::lock_guard lock(snap_mu_);
  return snap_cause_;
}

}  // namespace brv::p2p
