// What a connection reports about the network paths under it: each path's id, where it leads and its
// round-trip time, plus the path currently selected for sending. Pure data.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "p2p/socket_addr.h"

namespace brv::p2p {

using PathId = uint32_t;

struct RelayRemote {
  std::string url;
  bool operator==(const RelayRemote&) const = default;
};
struct OtherRemote {
  bool operator==(const OtherRemote&) const = default;
};
using PathRemote = std::variant<SocketAddr, RelayRemote, OtherRemote>;

struct PathEntry {
  PathId id = 0;
  PathRemote remote;
  std::chrono::nanoseconds rtt{0};
};

struct PathSnapshot {
  std::vector<PathEntry> paths;
  std::optional<PathId> selected;
};

}  // namespace brv::p2p
