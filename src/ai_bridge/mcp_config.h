// The MCP configuration that an AI coding agent needs to start this program as its MCP server:
//
//   {
//     "mcpServers": {
//       "brivantale": {
//         "args": [
//           "mcp"
//         ],
//         "command": "/opt/brivantale/bin/brivantale"
//       }
//     }
//   }
//
// Pretty JSON with sorted keys and no final line feed; the path is written as raw UTF-8 (only JSON's
// own escapes). Printed by `mcp-config` and copied by the desktop interface.
#pragma once

#include <optional>
#include <string>

namespace brv {

// The configuration for the running executable; "brivantale" (found through the agent's search path)
// when the executable's path cannot be had as UTF-8 text. Reads no setting and cannot fail.
std::string mcp_config_json();

// The same text for a given executable path; nothing, or a path that is not valid UTF-8, gives
// "brivantale".
std::string mcp_config_json_for(const std::optional<std::string>& executable_path);

// The path of the running executable's file, or nothing when the system cannot tell.
std::optional<std::string> current_executable_path();

}  // namespace brv
