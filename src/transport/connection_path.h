// ConnectionPathInfo: how a session is carried (direct or through a relay) and its round-trip time,
// as both users see it. Made from a connection's path snapshot; never waits, never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "p2p/path_snapshot.h"

namespace brv {

struct ConnectionPathInfo {
  bool is_direct = false;
  bool is_relay = false;
  // Whole milliseconds, at most 9999; absent only while the connection has no path.
  std::optional<uint32_t> rtt_ms;
  std::string label;

  // {"is_direct", "is_relay", "label", "rtt_ms"} with rtt_ms null when absent.
  nlohmann::json serialize() const;
  bool operator==(const ConnectionPathInfo&) const = default;
};

// Describes the selected path (or the first path when none is selected or the selection is unknown).
ConnectionPathInfo connection_path_info(const p2p::PathSnapshot& snapshot);

// Every label connection_path_info gives, each with its round-trip time at the cap: what a display
// reserves so that a path that changes kind or time never moves what stands beside it.
std::vector<std::string> connection_path_labels_at_cap();

// Whole milliseconds of `rtt`, capped at 9999.
uint32_t capped_rtt_ms(std::chrono::nanoseconds rtt);

}  // namespace brv
