// The MCP server's JSON-RPC 2.0 side, one input line at a time: the envelope, the four methods
// (initialize, ping, tools/list, tools/call), the two protocol errors, and tool results built from
// bridge responses. Pure: the bridge is reached through the caller's function, so the same code serves
// the stdio server, its tests and the fuzz target.
//
//   {"jsonrpc":"2.0","id":1,"method":"ping"}   ->  {"id":1,"jsonrpc":"2.0","result":{}}
//
// Replies are free-form values: every object is written with its keys in ascending byte order.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"
#include "base/result.h"

namespace brv {

inline constexpr std::string_view kMcpProtocolVersion = "2024-11-05";

// Carries one tool request to the viewer and waits for its answer; an error says why the viewer could
// not be reached. It may wait as long as the viewer takes (an approval, a prompt to the remote user).
using McpToolCaller = std::function<Result<AiToolResponse>(const AiToolRequest&)>;

// What one input line asks of the server, read without running anything:
//   McpReply: the reply to send at once (ping, initialize, tools/list, an unknown method, a parse
//             error): it needs nothing but the line;
//   McpToolCall: a tools/call with its id and the request it maps to (or the mapping's error), to be
//             answered in turn with the other calls;
//   McpCancel: a notifications/cancelled naming the id of a request the client no longer waits for;
//   std::monostate: nothing (a blank line, any other notification, a value that is not an object).
struct McpReply {
  nlohmann::json reply;
};
struct McpToolCall {
  nlohmann::json id;
  Result<AiToolRequest> request;
};
struct McpCancel {
  nlohmann::json request_id;
};
using McpLine = std::variant<std::monostate, McpReply, McpToolCall, McpCancel>;

// The line must be valid UTF-8: the server's reader refuses other input before it gets here.
McpLine mcp_read_line(std::string_view line);

// The reply to a tools/call with `id`, from its outcome (see mcp_tool_call_result).
nlohmann::json mcp_tool_call_reply(nlohmann::json id, Result<AiToolResponse> outcome);

// The reply to one input line (without line ends), or nothing for a blank line, a notification or a
// value that is not an object: mcp_read_line with the call, if any, run in place. A tools/call with an
// id runs `call_tool` at most once.
std::optional<nlohmann::json> mcp_reply_to_line(std::string_view line, const McpToolCaller& call_tool);

// The result of one tools/call: {"content": [image item?, text item], "isError": bool}. A mapping or
// bridge error becomes a failed result whose text is the error's messages joined by ": ".
nlohmann::json mcp_tool_call_result(Result<AiToolResponse> outcome);

}  // namespace brv
