#include "p2p/path_prober.h"

namespace brv::p2p {

void PathProber::add_candidate(p2p::PathId id, const SocketAddr& addr, TimePoint now) {
  if (candidates_.count(id) || candidates_.size() >= kMaxCandidates) return;
  candidates_[id] = Candidate{addr, now, now, std::nullopt, {}};
}

std::vector<PathProber::Ping> PathProber::due_pings(TimePoint now) {
  // Forget pings that can no longer count.
  std::erase_if(in_flight_, [&](const auto& kv) { return now - kv.second.sent > kDeadAfter; });
  std::vector<Ping> out;
  for (auto& [id, c] : candidates_) {
    if (now < c.next_ping || in_flight_.size() >= kMaxInFlight) continue;
    Ping p{id, c.addr, random_txid()};
    in_flight_[p.tx] = InFlight{id, c.addr, now};
    out.push_back(p);
    bool fast = !c.last_pong && now - c.added < kFastPhase;
    c.next_ping = now + (fast ? kFastInterval : kSteadyInterval);
  }
  return out;
}

std::optional<PathProber::Pong> PathProber::on_pong(const TxId& tx, const SocketAddr& from, TimePoint now) {
  auto it = in_flight_.find(tx);
  if (it == in_flight_.end() || !(it->second.to == from)) return std::nullopt;
  InFlight f = it->second;
  in_flight_.erase(it);
  auto c = candidates_.find(f.path);
  if (c == candidates_.end()) return std::nullopt;
  c->second.last_pong = now;
  c->second.rtt = now - f.sent;
  // Answered: the steady beat takes over from the fast phase.
  c->second.next_ping = f.sent + kSteadyInterval;
  return Pong{f.path, c->second.rtt};
}

bool PathProber::alive(p2p::PathId id, TimePoint now) const {
  auto it = candidates_.find(id);
  return it != candidates_.end() && it->second.last_pong && now - *it->second.last_pong < kDeadAfter;
}

bool PathProber::undecided(p2p::PathId id, TimePoint now) const {
  auto it = candidates_.find(id);
  return it != candidates_.end() && !it->second.last_pong && now - it->second.added < kDeadAfter;
}

std::optional<p2p::PathId> PathProber::choose(TimePoint now, std::optional<p2p::PathId> relay,
                                              std::optional<p2p::PathId> current) const {
  std::optional<p2p::PathId> best;
  Duration best_rtt{};
  for (const auto& [id, c] : candidates_) {
    if (!alive(id, now)) continue;
    if (!best || c.rtt < best_rtt) {
      best = id;
      best_rtt = c.rtt;
    }
  }
  if (!best) {
    // A direct path still waiting for its first pong keeps its chance; one that went quiet gives way.
    if (current && undecided(*current, now)) return current;
    return relay;
  }
  if (current && *current != *best && alive(*current, now)) {
    // Stay on a live direct path unless the other is clearly faster, so near-equal paths do not flap.
    Duration cur_rtt = candidates_.at(*current).rtt;
    if (best_rtt * 4 >= cur_rtt * 3) return current;
  }
  return best;
}

std::optional<PathProber::TimePoint> PathProber::next_wake() const {
  std::optional<TimePoint> next;
  for (const auto& [id, c] : candidates_) {
    if (!next || c.next_ping < *next) next = c.next_ping;
  }
  return next;
}

}  // namespace brv::p2p
