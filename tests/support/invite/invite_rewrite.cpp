/*
 * Decodes an invite down to the address inside its ticket, swaps the direct addresses and encodes
 * both layers again, leaving the other fields as parsed.
 */
#include "invite/invite_rewrite.h"

#include "p2p/endpoint_addr.h"
#include "protocol/invite_code.h"

namespace brv::testing {

std::string invite_with_direct(const std::string& invite, const std::vector<p2p::SocketAddr>& direct) {
  SessionInvite parsed = parse_invite_code(invite).value();
  p2p::EndpointAddr addr = p2p::parse_ticket(parsed.ticket).value();
  addr.direct = direct;
  parsed.ticket = p2p::format_ticket(addr);
  return encode_invite_code(parsed).value();
}

std::vector<p2p::SocketAddr> invite_direct(const std::string& invite) {
  return p2p::parse_ticket(parse_invite_code(invite).value().ticket).value().direct;
}

std::string invite_on_loopback(const std::string& invite) {
  std::vector<p2p::SocketAddr> direct;
  for (const p2p::SocketAddr& a : invite_direct(invite)) {
    if (!a.v6) direct.push_back(p2p::SocketAddr::v4_addr({127, 0, 0, 1}, a.port));
  }
  return invite_with_direct(invite, direct);
}

}  // namespace brv::testing
