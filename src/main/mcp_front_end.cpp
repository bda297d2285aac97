// `brivantale mcp`: the MCP server on this process's standard input and output. The line loop blocks
// on the calling (main) thread; each tool call is carried to the viewer by the bridge client on the
// runtime while the loop waits for it, so replies keep the order of the requests.
#include <unistd.h>

#include <exception>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/mcp_stdio_server.h"
#include "main/front_ends.h"

namespace brv {

Status run_mcp_stdio_server(const std::shared_ptr<Runtime>& rt) {
  McpToolCaller call_tool = [&rt](const AiToolRequest& request) -> Result<AiToolResponse> {
    try {
      return rt->block_on(bridge_request(request));
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  };
  return run_mcp_line_loop(STDIN_FILENO, STDOUT_FILENO, call_tool);
}

}  // namespace brv
