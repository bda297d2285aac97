/*
 * Trims the text, parses it as a ticket and puts one fixed message over the parser's error.
 */
#include "transport/endpoint_ticket.h"

#include "base/text.h"

namespace brv {

Result<p2p::EndpointAddr> parse_endpoint_ticket(std::string_view text) {
  return p2p::parse_ticket(trim_white_space(text)).context("invalid P2P endpoint ticket");
}

}  // namespace brv
