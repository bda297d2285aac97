// Front-ends that this build does not have yet. Each fails with an error that says what is missing
// rather than pretending to work.
#include <stdexcept>

#include "main/front_ends.h"

namespace brv {

Status run_mcp_stdio_server(const std::shared_ptr<Runtime>&) {
  return Error("the MCP server (mcp) is not part of this build yet");
}

std::string mcp_config_json() {
  // The real printer cannot fail; until it exists, main turns this into an error at exit.
  throw std::runtime_error("the MCP configuration printer (mcp-config) is not part of this build yet");
}

}  // namespace brv
