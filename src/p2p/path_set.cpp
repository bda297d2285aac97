/*
 * Keeps the paths in a small vector searched from the front. Entries are never removed, so an id
 * stays valid and equals its entry's index, and selected_ narrows sending from every path to one.
 */
#include "p2p/path_set.h"

namespace brv::p2p {

std::optional<PathId> PathSet::add(const PathRemote& remote) {
  // Looking up first lets a known remote keep its id even when the set is full.
  if (auto id = find(remote)) return *id;
  if (paths_.size() >= kMaxPaths) return std::nullopt;
  paths_.push_back(Path{next_id_, remote, std::nullopt});
  return next_id_++;
}

std::optional<PathId> PathSet::find(const PathRemote& remote) const {
  for (const Path& p : paths_) {
    if (p.remote == remote) return p.id;
  }
  return std::nullopt;
}

// The pointer leads into paths_, so a later add may invalidate it.
const PathSet::Path* PathSet::get(PathId id) const {
  for (const Path& p : paths_) {
    if (p.id == id) return &p;
  }
  return nullptr;
}

void PathSet::set_rtt(PathId id, std::chrono::nanoseconds rtt) {
  for (Path& p : paths_) {
    if (p.id == id) p.rtt = rtt;
  }
}

void PathSet::on_authenticated_receive(PathId id) {
  if (!selected_) selected_ = id;
}

std::vector<const PathSet::Path*> PathSet::send_targets() const {
  std::vector<const Path*> out;
  if (selected_) {
    // A selected id that no path has yields an empty list, not all candidates.
    if (const Path* p = get(*selected_)) out.push_back(p);
    return out;
  }
  for (const Path& p : paths_) out.push_back(&p);
  return out;
}

PathSnapshot PathSet::snapshot(std::optional<std::chrono::nanoseconds> selected_rtt) const {
  PathSnapshot s;
  s.selected = selected_;
  for (const Path& p : paths_) {
    PathEntry e{p.id, p.remote, p.rtt.value_or(std::chrono::nanoseconds{0})};
    if (selected_ && p.id == *selected_ && selected_rtt) e.rtt = *selected_rtt;
    s.paths.push_back(std::move(e));
  }
  return s;
}

}  // namespace brv::p2p
