// Where a relay URL points: scheme, host and port (80 for http, 443 for https). Pure.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace brv::relay {

struct RelayTarget {
  bool tls = false;
  std::string host;  // without IPv6 brackets
  uint16_t port = 0;
};

// Expects a URL already accepted by the relay URL parser; refuses anything else with an error.
Result<RelayTarget> relay_target(std::string_view url);

}  // namespace brv::relay
