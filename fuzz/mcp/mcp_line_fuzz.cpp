// One line of MCP input answered as the server would answer it. The stub bridge answers every request
// with the request itself as data (and an image for screenshots), so tool results of every shape are
// built. Whatever the line, a reply must be one JSON-RPC object that reads back as JSON, carrying either
// a result or an error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai_bridge/mcp_protocol.h"
#include "base/utf8.h"
#include "json/record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  // The server's reader refuses input that is not UTF-8 before any line is handled.
  if (!brv::is_valid_utf8(line)) return 0;
  int calls = 0;
  brv::McpToolCaller bridge = [&calls](const brv::AiToolRequest& request) -> brv::Result<brv::AiToolResponse> {
    ++calls;
    brv::AiToolResponse response;
    response.ok = request.index() % 2 == 0;
    response.data = nlohmann::json::parse(brv::ai_tool_request_to_json(request));
    if (std::holds_alternative<brv::ai_tool::Screenshot>(request)) response.image_png_base64 = "iVBORw0KGgo=";
    if (request.index() == 3) return brv::Error("stub bridge unreachable");
    return response;
  };
  std::optional<nlohmann::json> reply = brv::mcp_reply_to_line(line, bridge);
  if (calls > 1) std::abort();
  if (!reply) return 0;
  const std::string text = brv::json::dump_compact(*reply);
  const nlohmann::json back = nlohmann::json::parse(text);
  if (!back.is_object() || back.value("jsonrpc", "") != "2.0" || !back.contains("id")) std::abort();
  if (back.contains("result") == back.contains("error")) std::abort();
  if (text.find('\n') != std::string::npos) std::abort();
  return 0;
}
