// QuicConnection, paths: the real paths under the one virtual path ngtcp2 sees, their probing and
// selection, and the snapshot other threads read.
#include "p2p/quic_connection.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <variant>

#include "p2p/endpoint_core.h"
#include "p2p/path_messages.h"
#include "p2p/quic_connection_internal.h"

namespace brv::p2p {

// The first peer noted stays: a later call with another id changes nothing.
void QuicConnection::note_relay_peer(const EndpointId& peer) {
  expect_strand();
  if (!relay_peer_) relay_peer_ = peer;
}

// Tries expected_id_, then the noted relay peer, and uses remote_id_ only once established_ is
// set; before that, with neither of the others, there is no hint.
std::optional<EndpointId> QuicConnection::peer_hint() const {
  expect_strand();
  if (expected_id_) return expected_id_;
  if (relay_peer_) return relay_peer_;
  if (established_) return remote_id_;
  return std::nullopt;
}

void QuicConnection::add_direct_candidate(const SocketAddr& addr) {
  expect_strand();
  if (finished_) return;
  auto now = std::chrono::steady_clock::now();
  std::optional<PathId> id = paths_.add(addr);
  // Stops for an address that gets no path id or that the prober already has, so repeated pings
  // from one address do not add it twice.
  if (!id || prober_.has_candidate(*id)) return;
  prober_.add_candidate(*id, addr, now);
  update_snapshot();
  arm_probe();
}

// The address becomes a candidate only after the ping verifies against path_key_; without a key,
// or once finished, the answer is false and nothing changes.
bool QuicConnection::on_path_ping(const PathPing& ping, const SocketAddr& from) {
  expect_strand();
  if (finished_ || !path_key_ || !path_key_->verify(ping)) return false;
  add_direct_candidate(from);
  return true;
}

bool QuicConnection::on_pong(const TxId& tx, const SocketAddr& from) {
  expect_strand();
  if (finished_) return false;
  auto pong = prober_.on_pong(tx, from, std::chrono::steady_clock::now());
  if (!pong) return false;
  paths_.set_rtt(pong->path, std::chrono::duration_cast<std::chrono::nanoseconds>(pong->rtt));
  reselect();
  snap_rtt_ = UINT64_MAX;  // a probed round trip changed: take a fresh snapshot
  update_snapshot();
  return true;
}

// Passes the relay path, if there is one, and the current selection to the prober. No choice, or
// the same one again, leaves the path as it is.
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
  // Armed for 5 s, a wake at 7 s leaves the timer alone, while one at 3 s moves it; expires_at()
  // then cancels the old wait, whose handler returns on the error code.
  if (probe_armed_ && *probe_armed_ <= *when) return;
  probe_armed_ = *when;
  probe_timer_.expires_at(*when);
  probe_timer_.async_wait([weak = weak_from_this()](std::error_code ec) {
    if (ec) return;
    if (auto self = weak.lock()) self->on_probe_timer();
  });
}

void QuicConnection::on_probe_timer() {
  // Cleared first: arm_probe() below would otherwise take the time that just passed for an earlier
  // wake and leave the timer unset.
  probe_armed_.reset();
  if (finished_) return;
  auto ep = ep_.lock();
  if (!ep) return;
  auto now = std::chrono::steady_clock::now();
  for (const auto& ping : prober_.due_pings(now)) {
    PathPing out{ping.tx, identity_->id(), {}};
    if (path_key_) out.tag = path_key_->tag(out.tx, out.sender);
    Bytes msg = encode_path_message(out);
    ep->transmit(ping.to, msg);
  }
  reselect();
  update_snapshot();
  arm_probe();
}

void QuicConnection::update_snapshot() {
  ngtcp2_conn_info info;
  ngtcp2_conn_get_conn_info(conn_, &info);
  update_snapshot(info);
}

void QuicConnection::update_snapshot(const ngtcp2_conn_info& info) {
  // A changed probe time is not among these tests, which is why on_pong() first overwrites
  // snap_rtt_ to get past them.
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
  // Built before locking, so readers on other threads wait only for the move.
  PathSnapshot snap = paths_.snapshot(selected_rtt);
  std::lock_guard lock(snap_mu_);
  snapshot_ = std::move(snap);
}

// ---- any thread -----------------------------------------------------------------------------------

EndpointId QuicConnection::remote_id() const { return remote_id_; }

const Strand& QuicConnection::endpoint_strand() const { return strand_; }

// Adjusts its own copy, outside the lock. While an answer is overdue by at least kSilentAfter, the
// selected path reports the longer of its round trip and the wait: 40 ms measured and 3 s
// unanswered gives 3 s. A zero awaiting_since_ leaves the snapshot as stored.
PathSnapshot QuicConnection::path_snapshot() const {
  PathSnapshot snap;
  {
    std::lock_guard lock(snap_mu_);
    snap = snapshot_;
  }
  const int64_t since = awaiting_since_.load(std::memory_order_relaxed);
  if (since == 0 || !snap.selected) return snap;
  const auto unanswered = std::chrono::nanoseconds(now_ns() - since);
  if (unanswered < kSilentAfter) return snap;
  for (PathEntry& e : snap.paths) {
    if (e.id == *snap.selected) e.rtt = std::max(e.rtt, unanswered);
  }
  return snap;
}

std::optional<CloseCause> QuicConnection::close_cause() const {
  std::lock_guard lock(snap_mu_);
  return snap_cause_;
}

}  // namespace brv::p2p
