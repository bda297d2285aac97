/*
 * Builds the JSON that tells an MCP client how to start this program: the running executable's
 * path, or a bare command name when no usable path is found, with the argument "mcp".
 */
#include "ai_bridge/mcp_config.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/utf8.h"
#include "json/record.h"

namespace brv {

std::optional<std::string> current_executable_path() {
  // The link's target may be long; grow until readlink no longer fills the buffer.
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink cuts a long target silently and adds no terminator, so only a count below the
    // buffer size proves the path complete.
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    if (buf.size() >= (size_t{1} << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

std::string mcp_config_json_for(const std::optional<std::string>& executable_path) {
  std::string command = "brivantale";
  // A Linux path may hold any bytes, but JSON text must be UTF-8.
  if (executable_path && !executable_path->empty() && is_valid_utf8(*executable_path)) {
    command = *executable_path;
  }
  nlohmann::json server = {{"command", std::move(command)}, {"args", {"mcp"}}};
  nlohmann::json config = {{"mcpServers", {{"brivantale", std::move(server)}}}};
  return json::dump_pretty(config);
}

std::string mcp_config_json() { return mcp_config_json_for(current_executable_path()); }

}  // namespace brv
