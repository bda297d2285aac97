/*
 * Builds, encodes and parses invites by joining the JSON layer of SessionInvite to the text layer
 * of the payload. Parsing goes through unpacking, JSON, version and secret in that order, and the
 * first failure is the one returned.
 */
#include "protocol/invite_code.h"

#include <fmt/format.h>


namespace brv {

SessionInvite make_session_invite(std::string ticket, const SessionSecretBytes& secret, std::string host_label) {
  SessionInvite invite;
  invite.version = kInviteVersion;
  invite.ticket = std::move(ticket);
  invite.secret_b32 = session_secret_to_b32(secret);
  invite.host_label = std::move(host_label);
  return invite;
}

Result<std::string> encode_invite_code(const SessionInvite& invite) {
  return pack_invite_payload(session_invite_to_json(invite));
}

Result<SessionSecretBytes> decode_session_secret(const SessionInvite& invite) {
  return decode_session_secret_text(invite.secret_b32);
}

Result<SessionInvite> parse_invite_code(std::string_view text) {
  BRV_TRY(Bytes payload, unpack_invite_payload(text));
  const std::string_view json_text(reinterpret_cast<const char*>(payload.data()), payload.size());
  Result<SessionInvite> invite = session_invite_from_json(json_text);
  if (!invite.ok()) return std::move(invite).error().context("invalid Brivantale payload");
  // Checked before the secret, so an invite of another version is reported as such even if its
  // secret would not decode here.
  if (invite->version != kInviteVersion) {
    return Error(fmt::format("unsupported Brivantale protocol version {}", invite->version),
                 ErrorKind::kUnsupported);
  }
  // Decoded just to prove it valid; the bytes are dropped and the invite keeps its text.
  if (auto secret = decode_session_secret(*invite); !secret.ok()) return std::move(secret).error();
  return invite;
}

}  // namespace brv
