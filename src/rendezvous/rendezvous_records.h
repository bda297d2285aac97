// The JSON records exchanged with the short-code service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brv {

// Body of POST /v1/rooms.
struct CreateRoomRequest {
  std::string invite;  // the host's invite code text

  // Compact JSON: {"invite":"..."}.
  std::string to_json() const;
};

// Reply to a room creation.
struct CreateRoomResp {
  std::string code;          // the room code, used in the delete path
  std::string formatted;     // the code as people read it
  uint64_t expires_in = 0;   // seconds until the room expires
  std::string delete_token;  // empty when absent

  static Result<CreateRoomResp> from_json(std::string_view text);
  bool operator==(const CreateRoomResp&) const = default;
};

// Reply to a code lookup.
struct ClaimRoomResp {
  std::string invite;  // the invite code text stored in the room

  static Result<ClaimRoomResp> from_json(std::string_view text);
  bool operator==(const ClaimRoomResp&) const = default;
};

// The service's error body.
struct ErrorResp {
  std::string error;

  static Result<ErrorResp> from_json(std::string_view text);
  bool operator==(const ErrorResp&) const = default;
};

}  // namespace brv
