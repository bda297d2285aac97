// The relay executable's command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace brv {

struct RelayOptions {
  bool help = false;
  std::string listen = "0.0.0.0";
  std::optional<uint16_t> port;  // default: 443 with TLS, 80 without
  std::optional<std::string> cert_file;
  std::optional<std::string> key_file;
  size_t max_per_address = 16;
};

Result<RelayOptions> parse_relay_options(const std::vector<std::string>& args);
std::string relay_usage();

}  // namespace brv
