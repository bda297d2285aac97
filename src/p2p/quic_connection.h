// One QUIC connection (ngtcp2 + GnuTLS): its streams, timers, close handling and the real paths under
// it. Its state belongs to the owning endpoint's strand: every method runs there, except the few
// listed under "Any thread", and checks so in debug builds. Application handles reach it through
// run_on_strand (see connection.cpp); the endpoint calls it from its own handlers on that strand.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <asio/steady_timer.hpp>
#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include "base/result.h"
#include "p2p/close_cause.h"
#include "p2p/endpoint_id.h"
#include "p2p/identity.h"
#include "p2p/path_tag.h"
#include "p2p/endpoint_config.h"
#include "p2p/path_capacity.h"
#include "p2p/path_set.h"
#include "p2p/path_prober.h"
#include "p2p/strand_op.h"

namespace brv::p2p {

class EndpointCore;

inline constexpr size_t kCidLen = 16;

class QuicConnection : public std::enable_shared_from_this<QuicConnection> {
 public:
  using Ptr = std::shared_ptr<QuicConnection>;
  using Bytes = std::vector<uint8_t>;

  // Dialler: `candidates` are the real paths to try; the first one that answers is selected.
  static Result<Ptr> make_client(std::shared_ptr<EndpointCore> ep, const EndpointId& expected,
                                 const std::string& alpn, const std::vector<PathRemote>& candidates);
  // Listener: from the first Initial packet `hd` that arrived on `from`.
  static Result<Ptr> make_server(std::shared_ptr<EndpointCore> ep, const ngtcp2_pkt_hd& hd,
                                 const PathRemote& from);
  ~QuicConnection();
  QuicConnection(const QuicConnection&) = delete;
  QuicConnection& operator=(const QuicConnection&) = delete;

  // The TLS versions, ciphers and groups every connection offers, parsed once per endpoint (GnuTLS
  // keeps a reference per session, so connections may outlive it).
  using TlsPriority = std::unique_ptr<gnutls_priority_st, void (*)(gnutls_priority_t)>;
  static Result<TlsPriority> make_tls_priority();

  // Packet path.
  void on_datagram(const PathRemote& from, std::span<const uint8_t> data);
  void flush();

  // Application operations.
  void wait_established(CompletionPtr<Status> c);
  // A `background` stream sends only while no other stream has data waiting, and only while the bytes
  // in flight are within what the path holds (PathCapacity): what it has beyond that waits here, where
  // a message written later on a normal stream goes first, not in the path's queues.
  void open_stream(bool bidi, bool background, CompletionPtr<Result<int64_t>> c);
  void accept_stream(bool bidi, CompletionPtr<Result<int64_t>> c);
  void write(int64_t sid, Bytes data, CompletionPtr<Status> c);
  void finish(int64_t sid);
  void wait_acked(int64_t sid, std::chrono::milliseconds bound, CompletionPtr<Status> c);
  // Waits until at most `unsent` bytes of the stream's data (its end included) have not gone out yet,
  // at most `bound`.
  void wait_sent(int64_t sid, uint64_t unsent, std::chrono::milliseconds bound, CompletionPtr<Status> c);
  // The entire rest of the stream at once once it ended cleanly, or kTooLarge beyond `max` bytes.
  void read_to_end(int64_t sid, size_t max, CompletionPtr<Result<Bytes>> c);
  // Up to into.size() bytes straight into `into`, 0 once the stream ended cleanly. `into` must stay
  // valid until the completion is finished or cancelled.
  void read_into(int64_t sid, std::span<uint8_t> into, CompletionPtr<Result<size_t>> c);
  void release_send(int64_t sid);
  void release_recv(int64_t sid);
  void close(uint64_t code, std::string reason);
  void wait_closed(CompletionPtr<CloseCause> c);
  // The path's delivery rate in bytes per second as the connection measures it (PathCapacity); none
  // before the first measure.
  std::optional<double> path_rate() const;
  // The bytes the path holds in flight without queueing (PathCapacity::holds); none before a measure.
  std::optional<uint64_t> path_holds() const;
  // While `held`, the application holds data back until what it has in flight is acknowledged (a cap
  // of its own on what is unacknowledged): it counts as data waiting for the path, so that the rate
  // measured meanwhile is the path's, not the application's.
  void hold_back(bool held);
  // The peer's longest delay of an acknowledgement.
  std::chrono::nanoseconds peer_ack_delay() const;
  // The endpoint shuts down: sends a close when `notify_peer`, then fails everything.
  void shutdown(bool notify_peer);

  // Paths.
  // Relay packets of this connection go to `peer` (set once: the dialled id, or the relayed sender).
  void note_relay_peer(const EndpointId& peer);
  // The peer this connection is with, as far as known: the dialled id, the relayed sender, or the
  // id checked in the handshake.
  std::optional<EndpointId> peer_hint() const;
  // A direct address of the peer to probe; it carries packets once its pings are answered.
  void add_direct_candidate(const SocketAddr& addr);
  // A pong for one of our pings; false when it is not ours.
  bool on_pong(const TxId& tx, const SocketAddr& from);
  // A ping naming this connection's peer: its source becomes a candidate only when the ping's tag
  // proves it comes from the peer. True when it did.
  bool on_path_ping(const PathPing& ping, const SocketAddr& from);

  // Any thread. The snapshot and the close cause are copies kept under a mutex; the stream count is
  // atomic; the strand never changes. Once sent data has waited kSilentAfter for an answer, the
  // selected path's round trip is at least that wait: a time measured before the silence is no
  // longer current.
  static constexpr std::chrono::seconds kSilentAfter{1};
  PathSnapshot path_snapshot() const;
  std::optional<CloseCause> close_cause() const;
  size_t stream_count() const { return stream_count_.load(std::memory_order_relaxed); }
  const Strand& endpoint_strand() const;
  // The owning endpoint while it lives.
  std::shared_ptr<EndpointCore> endpoint() const { return ep_.lock(); }
  // Any thread once the handshake is done (the id is set during the handshake and never after;
  // Connection handles exist only from then on).
  EndpointId remote_id() const;

  // Strand.
  const std::vector<std::string>& cids() const { return cids_; }
  ngtcp2_conn* native() { return conn_; }
  bool finished() const { return finished_; }

 private:
  struct Stream;
  friend struct Callbacks;
  friend struct TlsCallbacks;

  explicit QuicConnection(const std::shared_ptr<EndpointCore>& ep);
  // Debug builds stop the process when a strand-only method runs elsewhere.
  void expect_strand() const { expect_on_strand(strand_); }
  void mark_dirty();
  void retire();
  Status init_tls(bool server, const std::string& alpn, const EndpointCore& ep);
  void add_cid(const ngtcp2_cid& cid);

  Stream* find(int64_t sid);
  // The stream a new read may wait on: closed or already read by another caller is an error.
  Result<Stream*> stream_for_reader(int64_t sid);
  Stream& stream(int64_t sid);
  void maybe_erase(int64_t sid);
  void return_stream_credit(int64_t sid);
  void queue_send(Stream& s);
  // The stream whose data goes out next: the oldest queued normal stream, else, while the bytes in
  // flight leave room (or `any`), the oldest queued background one; null when none has anything to
  // send. It stays at the front of its queue.
  Stream* next_to_send(bool any = false);
  // Since when data has waited for the path (busy_since_), after a flush or a change of hold_back.
  void note_waiting(uint64_t bytes_in_flight);
  // After acknowledgements arrived: the path's capacity and the background streams' limit.
  void update_capacity(const ngtcp2_conn_info& info, uint64_t delivered_before);
  // Takes `s`, the stream next_to_send() returned, off its queue.
  void unqueue_front(Stream& s);
  void complete_writes(Stream& s);
  void complete_acks(Stream& s, std::optional<Error> err);
  void complete_sent(Stream& s);
  // A waiter that passes its outcome on to `c`, or fails it with kTimeout and `timeout_text` once
  // `bound` has passed, whichever comes first.
  CompletionPtr<Status> bounded_waiter(CompletionPtr<Status> c, std::chrono::milliseconds bound,
                                       const char* timeout_text);
  void serve_reader(Stream& s);
  void serve_into_reader(Stream& s);
  Bytes take(Stream& s, size_t max);
  size_t take_into(Stream& s, std::span<uint8_t> into);
  // Bytes the application took: their flow-control credit goes back to the peer.
  void credit_taken(Stream& s, uint64_t n);
  void drop_stale_reader(Stream& s);
  void serve_accepts();
  void serve_opens();

  void transmit(std::span<const uint8_t> pkt);
  void transmit_batch();
  // Writes and sends up to `burst` packets; the number written, or nullopt once the connection failed.
  std::optional<size_t> write_burst(uint8_t* batch_buf, size_t burst, size_t max_udp, ngtcp2_tstamp ts);
  // Runs ngtcp2's next expiry: on the timer, or on the strand's queue when it is already due.
  void arm_timer();
  void on_expiry();
  // Runs ngtcp2's timers that are due at `now`; false when that ended the connection.
  bool handle_expiry(ngtcp2_tstamp now);
  void fail_with_liberr(int rv);
  void enter_closing(const ngtcp2_ccerr& err, CloseCause cause);
  void terminate(CloseCause cause);
  void update_snapshot();
  void update_snapshot(const ngtcp2_conn_info& info);
  // Notes whether data sent waits for the peer's answer (`heard`: a packet just arrived), for the
  // round trip reported during a silence.
  void note_awaiting(ngtcp2_tstamp now, bool heard, uint64_t bytes_in_flight);
  // QUIC's probe time-out doubles through an outage: when the peer is heard again after a silence, the
  // next probe may still be seconds away (over ten after a long outage) while the path works. This
  // sends a packet that asks for an answer now: a PING when the congestion window has room, else the
  // probe, by moving the connection's clock forward to its next timers.
  void probe_after_silence();
  // Moves the clock to the next timers, each at most `max_step` ahead, until more than
  // `bytes_in_flight` is in flight.
  void step_to_probe(uint64_t bytes_in_flight, ngtcp2_tstamp max_step);
  // Whether more than `bytes_in_flight` is in flight now: a packet that asks for an answer went out.
  bool in_flight_grew(uint64_t bytes_in_flight) const;
  ngtcp2_duration keep_alive_timeout() const;
  // The idle time-out in force: ours, or the peer's when it asked for less.
  std::chrono::nanoseconds idle_limit() const;
  // The clock ngtcp2 sees: steady time, moved ahead by probe_after_silence (never back).
  ngtcp2_tstamp conn_now() const;
  void arm_probe();
  void on_probe_timer();
  // Moves the selected path to what the prober prefers.
  void reselect();

  // ngtcp2 callbacks.
  int on_recv_stream_data(uint32_t flags, int64_t sid, const uint8_t* data, size_t len);
  int on_acked(int64_t sid, uint64_t offset, uint64_t len);
  int on_stream_open(int64_t sid);
  int on_stream_close(uint32_t flags, int64_t sid, uint64_t code);
  int on_stream_reset(int64_t sid, uint64_t code);
  int on_stop_sending(int64_t sid, uint64_t code);
  int on_extend_stream_data(int64_t sid);
  int on_handshake_done();
  int on_new_cid(ngtcp2_cid* cid, uint8_t* token, size_t len);
  int on_remove_cid(const ngtcp2_cid* cid);
  int verify_peer(gnutls_session_t session);

  // The endpoint owns its connections; a connection only looks back at it, so handles that outlive
  // the endpoint never keep it (or a reference cycle) alive.
  std::weak_ptr<EndpointCore> ep_;
  Strand strand_;
  std::shared_ptr<const Identity> identity_;
  std::array<uint8_t, 32> reset_secret_{};
  std::chrono::milliseconds keep_alive_{};
  std::chrono::milliseconds idle_timeout_{};
  ngtcp2_tstamp clock_ahead_ = 0;  // strand only
  bool server_ = false;
  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t tls_ = nullptr;
  std::optional<PathTagKey> path_key_;  // once the handshake is done
  ngtcp2_crypto_conn_ref conn_ref_{};
  std::optional<EndpointId> expected_id_;
  EndpointId remote_id_;
  std::vector<std::string> cids_;

  // The fixed virtual path that ngtcp2 sees, and the real paths under it.
  ngtcp2_sockaddr_in6 vlocal_{};
  ngtcp2_sockaddr_in6 vremote_{};
  ngtcp2_path vpath_{};
  PathSet paths_;
  PathProber prober_;
  asio::steady_timer probe_timer_;
  std::optional<std::chrono::steady_clock::time_point> probe_armed_;
  std::optional<EndpointId> relay_peer_;

  std::unordered_map<int64_t, std::unique_ptr<Stream>> streams_;
  std::deque<int64_t> send_queue_, background_queue_;  // streams with data to send, oldest first
  std::vector<int64_t> blocked_;
  std::vector<int64_t> readable_;
  std::deque<int64_t> incoming_bidi_, incoming_uni_;
  struct OpenWaiter {
    CompletionPtr<Result<int64_t>> c;
    bool background = false;
  };
  std::deque<CompletionPtr<Result<int64_t>>> accept_bidi_, accept_uni_;
  std::deque<OpenWaiter> open_bidi_, open_uni_;
  std::vector<CompletionPtr<Status>> established_waiters_;
  std::vector<CompletionPtr<CloseCause>> closed_waiters_;

  bool established_ = false;
  bool finished_ = false;     // terminated: no more application activity
  bool draining_ = false;
  std::optional<CloseCause> cause_;
  Bytes close_packet_;
  int close_resends_ = 0;
  uint64_t closing_received_ = 0;  // packets that arrived in the closing period
  std::string close_reason_;  // ngtcp2 does not copy the reason

  asio::steady_timer timer_;
  uint64_t armed_expiry_ = UINT64_MAX;
  bool expiry_posted_ = false;
  bool in_flush_ = false;
  Bytes tx_buf_;
  std::vector<std::span<const uint8_t>> batch_;

  // What the path carries, and the bytes in flight background streams keep within (none: no limit
  // before the first estimate).
  PathCapacity capacity_;
  uint64_t delivered_ = 0;  // stream bytes acknowledged, running total
  std::optional<std::chrono::nanoseconds> busy_since_;  // since when data has waited to be sent
  bool held_back_ = false;  // the application holds data back for the path (hold_back)
  uint64_t background_limit_ = UINT64_MAX;

  std::atomic<size_t> stream_count_{0};
  // Since when (steady nanoseconds, 0: not) sent data has waited for the peer with nothing heard in
  // between; read from any thread by path_snapshot().
  std::atomic<int64_t> awaiting_since_{0};
  mutable std::mutex snap_mu_;
  PathSnapshot snapshot_;
  std::optional<CloseCause> snap_cause_;
  uint64_t snap_rtt_ = 0;
};

}  // namespace brv::p2p
