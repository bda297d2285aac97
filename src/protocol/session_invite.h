// SessionInvite: the invite payload {version, ticket, secret_b32, host_label}, carried (compressed)
// inside the invite code. Read straight from text; errors name "struct SessionInvite".
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "json/record.h"

namespace brv {

struct SessionInvite {
  uint32_t version = 0;
  std::string ticket;      // the host's endpoint ticket as text
  std::string secret_b32;  // the 16-byte session secret, base32 (26 characters), as carried
  std::string host_label;  // absent reads as empty
  bool operator==(const SessionInvite&) const = default;
};

// Compact JSON in field order.
std::string session_invite_to_json(const SessionInvite& invite);
Result<SessionInvite> session_invite_from_json(std::string_view text);

}  // namespace brv

namespace brv::json {

template <>
struct Record<SessionInvite> {
  static constexpr std::string_view kDescription = "struct SessionInvite";
  static constexpr std::array kFields = {
      field<&SessionInvite::version>("version"),
      field<&SessionInvite::ticket>("ticket"),
      field<&SessionInvite::secret_b32>("secret_b32"),
      defaulted_field<&SessionInvite::host_label>("host_label"),
  };
};

}  // namespace brv::json
