// The probing half of a connection's path layer: when to ping each direct candidate, which pongs
// count (the echoed transaction id of a ping in flight, from the very address it went to), each
// path's round-trip time, and which path should carry the connection's packets: the fastest direct
// path that answers, else the relay. Pure and clock-free: callers pass the time. Strand only.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <vector>

#include "p2p/path_snapshot.h"
#include "p2p/path_messages.h"
#include "p2p/socket_addr.h"

namespace brv::p2p {

class PathProber {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  // Fast pings while a new candidate has not answered yet (hole punching needs both sides to send
  // early and often), then a steady beat that keeps NAT mappings open and notices a path that fails.
  static constexpr Duration kFastInterval = std::chrono::milliseconds(200);
  static constexpr Duration kFastPhase = std::chrono::seconds(10);
  static constexpr Duration kSteadyInterval = std::chrono::seconds(1);
  // A path with no pong for this long is no longer used.
  static constexpr Duration kDeadAfter = std::chrono::milliseconds(3500);
  static constexpr size_t kMaxCandidates = 32;
  static constexpr size_t kMaxInFlight = 256;

  struct Ping {
    p2p::PathId path;
    SocketAddr to;
    TxId tx;
  };
  struct Pong {
    p2p::PathId path;
    Duration rtt;
  };

  // Known candidates are kept as they are; past kMaxCandidates new ones are ignored.
  void add_candidate(p2p::PathId id, const SocketAddr& addr, TimePoint now);
  bool has_candidate(p2p::PathId id) const { return candidates_.count(id) != 0; }
  // The pings due at `now` (each with a fresh transaction id), recorded as in flight.
  std::vector<Ping> due_pings(TimePoint now);
  // A pong: accepted only for a ping in flight with this id that went to exactly `from`.
  std::optional<Pong> on_pong(const TxId& tx, const SocketAddr& from, TimePoint now);
  bool alive(p2p::PathId id, TimePoint now) const;
  // A candidate added less than kDeadAfter ago that has not answered yet.
  bool undecided(p2p::PathId id, TimePoint now) const;
  // The path that should be selected: the fastest live direct path (a live current one is kept
  // unless another is clearly faster), else `relay`; none keeps the current selection.
  std::optional<p2p::PathId> choose(TimePoint now, std::optional<p2p::PathId> relay,
                                    std::optional<p2p::PathId> current) const;
  // When due_pings has work next; none without candidates.
  std::optional<TimePoint> next_wake() const;

 private:
  struct Candidate {
    SocketAddr addr;
    TimePoint added;
    TimePoint next_ping;
    std::optional<TimePoint> last_pong;
    Duration rtt{};
  };
  struct InFlight {
    p2p::PathId path;
    SocketAddr to;
    TimePoint sent;
  };
  std::map<p2p::PathId, Candidate> candidates_;
  std::map<TxId, InFlight> in_flight_;
};

}  // namespace brv::p2p
