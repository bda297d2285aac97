/*
 * Turns a path snapshot into two flags, a label and a capped round-trip time. One path is chosen,
 * its time is cut to whole milliseconds, and the kind of its remote address decides the flags and
 * the wording. The labels at the cap come from the same constants and helpers as the live ones, so
 * the two sets cannot drift apart. Nothing is kept between calls.
 */
#include "transport/connection_path.h"

#include <fmt/format.h>

namespace brv {

namespace {
// Holds the number in a label to four digits, which bounds the label's length.
constexpr uint32_t kMaxRttMs = 9999;
constexpr const char* kNoPathLabel = "Connecting...";
constexpr const char* kOtherPathLabel = "Connected";

std::string direct_label(uint32_t ms) { return fmt::format("Direct P2P \u00b7 {} ms", ms); }
std::string relay_label(uint32_t ms) { return fmt::format("Encrypted Relay \u00b7 {} ms", ms); }

}  // namespace

uint32_t capped_rtt_ms(std::chrono::nanoseconds rtt) {
  int64_t ns = rtt.count();
  // Zero and negative durations both read as 0 ms.
  if (ns <= 0) return 0;
  // seconds * 1000 + nanoseconds / 1e6, without overflow: the division alone cannot overflow.
  int64_t ms = ns / 1'000'000;
  // Compared in 64 bits before the cast: the largest nanosecond count gives about 9.2e12 ms, which
  // does not fit in 32.
  return ms > kMaxRttMs ? kMaxRttMs : static_cast<uint32_t>(ms);
}

ConnectionPathInfo connection_path_info(const p2p::PathSnapshot& snapshot) {
  ConnectionPathInfo info;
  if (snapshot.paths.empty()) {
    info.label = kNoPathLabel;
    return info;
  }
  // Starting from the first path makes a selection that matches no id fall back without a further
  // check.
  const p2p::PathEntry* chosen = &snapshot.paths.front();
  if (snapshot.selected) {
    for (const p2p::PathEntry& p : snapshot.paths) {
      if (p.id == *snapshot.selected) {
        chosen = &p;
        break;
      }
    }
  }
  uint32_t ms = capped_rtt_ms(chosen->rtt);
  info.rtt_ms = ms;
  if (std::holds_alternative<p2p::SocketAddr>(chosen->remote)) {
    info.is_direct = true;
    info.label = direct_label(ms);
  } else if (std::holds_alternative<p2p::RelayRemote>(chosen->remote)) {
    info.is_relay = true;
    info.label = relay_label(ms);
  } else {
    info.label = kOtherPathLabel;
  }
  return info;
}

std::vector<std::string> connection_path_labels_at_cap() {
  return {kNoPathLabel, kOtherPathLabel, direct_label(kMaxRttMs), relay_label(kMaxRttMs)};
}

nlohmann::json ConnectionPathInfo::serialize() const {
  nlohmann::json j = nlohmann::json::object();
  j["is_direct"] = is_direct;
  j["is_relay"] = is_relay;
  j["label"] = label;
  // Both branches are wrapped in json because the conditional needs one common type for number and
  // null.
  j["rtt_ms"] = rtt_ms ? nlohmann::json(*rtt_ms) : nlohmann::json(nullptr);
  return j;
}

}  // namespace brv
