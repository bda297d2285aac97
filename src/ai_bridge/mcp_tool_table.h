// The tools that the MCP server offers to AI agents: fourteen `brivantale_*` tools, each a name, a
// one-sentence description written for the agent and the JSON Schema of its arguments. Every tool
// stands for one AiToolRequest alternative; defaults are applied by the call mapping, not announced in
// the schemas.
#pragma once

#include <nlohmann/json.hpp>

namespace brv {

// The fourteen tool objects {name, description, inputSchema}, always in the same order, as one JSON
// array (objects written with their keys sorted). Cannot fail.
nlohmann::json mcp_tool_list();

}  // namespace brv
