/*
 * Both directions go through the Record<SessionInvite> table, whose field list fixes names, order
 * and defaults.
 */
#include "protocol/session_invite.h"

namespace brv {

std::string session_invite_to_json(const SessionInvite& invite) { return json::to_json(invite); }

Result<SessionInvite> session_invite_from_json(std::string_view text) {
  return json::from_json<SessionInvite>(text);
}

}  // namespace brv
