// The real network paths under one QUIC connection. ngtcp2 sees a single fixed virtual path per
// connection; this layer decides where each outgoing packet really goes (a direct UDP address now, a
// relay later) and notes where incoming packets came from. Adding or selecting a path therefore never
// looks like migration to QUIC, and streams carry on across a switch. Strand only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "p2p/path_snapshot.h"

namespace brv::p2p {

class PathSet {
 public:
  struct Path {
    PathId id = 0;
    PathRemote remote;
    // Round-trip time measured on this path; the selected path reports the connection's own estimate.
    std::optional<std::chrono::nanoseconds> rtt;
  };

  // More paths than any real peer offers (its direct addresses, a relay, addresses seen on the way).
  static constexpr size_t kMaxPaths = 32;

  // Adds a candidate (or finds the existing one) and returns its id; none once kMaxPaths are known.
  std::optional<PathId> add(const PathRemote& remote);
  std::optional<PathId> find(const PathRemote& remote) const;
  const Path* get(PathId id) const;
  void select(PathId id) { selected_ = id; }
  std::optional<PathId> selected() const { return selected_; }
  size_t size() const { return paths_.size(); }
  void set_rtt(PathId id, std::chrono::nanoseconds rtt);

  // An authenticated packet arrived on `id`: with nothing selected yet this path becomes the
  // selected one (the first candidate that answers wins).
  void on_authenticated_receive(PathId id);

  // Where the next packet goes: the selected path, or every candidate while none is selected.
  std::vector<const Path*> send_targets() const;

  PathSnapshot snapshot(std::optional<std::chrono::nanoseconds> selected_rtt) const;

 private:
  std::vector<Path> paths_;
  std::optional<PathId> selected_;
  PathId next_id_ = 0;
};

}  // namespace brv::p2p
