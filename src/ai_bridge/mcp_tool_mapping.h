// Turns an MCP "tools/call" (tool name and arguments) into one AiToolRequest. This is the one place
// where the MCP road applies defaults, and it is lenient on purpose: an optional argument of the wrong
// JSON kind counts as absent, unknown members are ignored and nothing is range-checked (the viewer
// checks what it executes). Only an unknown tool name, or a required argument that is missing or of
// the wrong kind, fails.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "base/result.h"

namespace brv {

// The agent name of a call that names none.
inline constexpr std::string_view kMcpAgentName = "MCP";

// Errors carry a single message: "unknown MCP tool '{name}'" or "missing {argument}". Arguments that
// are not an object count as an object without members. No state, no input or output.
Result<AiToolRequest> mcp_call_to_tool_request(std::string_view name, const nlohmann::json& arguments);

}  // namespace brv
