// The invite code: "BRIV-" followed by unpadded base64url of the zstd-compressed compact JSON of a
// SessionInvite. The host shows it (and publishes it under a short code); the viewer parses it, dials
// the ticket and proves the secret in its hello.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "protocol/invite_payload.h"
#include "protocol/session_invite.h"
#include "protocol/session_secret.h"

namespace brv {

inline constexpr uint32_t kInviteVersion = 1;

// Version 1 and the secret as base32 text. Does not fail.
SessionInvite make_session_invite(std::string ticket, const SessionSecretBytes& secret, std::string host_label);

// Fails only when compression fails (the compressor's error).
Result<std::string> encode_invite_code(const SessionInvite& invite);

// The text as the user entered it; every refusal names the failed step (see invite_payload.h, then
// "invalid Brivantale payload", "unsupported Brivantale protocol version {v}" and the secret's own
// errors). A result always has version 1 and a secret that decodes to 16 bytes; its secret_b32 is the
// text as carried, not trimmed.
Result<SessionInvite> parse_invite_code(std::string_view text);

// The invite's 16 secret bytes (secret_b32 trimmed, then strict base32).
Result<SessionSecretBytes> decode_session_secret(const SessionInvite& invite);

}  // namespace brv
