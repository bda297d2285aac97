// Reading an endpoint ticket from text that came from outside (the invite's ticket field). Pure.
#pragma once

#include <string_view>

#include "base/result.h"
#include "p2p/endpoint_addr.h"

namespace brv {

// White_Space at both ends is ignored; anything else malformed fails under "invalid P2P endpoint ticket".
Result<p2p::EndpointAddr> parse_endpoint_ticket(std::string_view text);

}  // namespace brv
