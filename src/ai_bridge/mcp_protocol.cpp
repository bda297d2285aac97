#include "ai_bridge/mcp_protocol.h"

#include <string>
#include <utility>

#include "ai_bridge/mcp_tool_mapping.h"
#include "ai_bridge/mcp_tool_table.h"
#include "base/text.h"
#include "json/parser.h"
#include "json/record.h"

namespace brv {
namespace {

constexpr int kParseErrorCode = -32700;
constexpr int kMethodNotFoundCode = -32601;

// One JSON value with the strict reader (positions in its faults, nesting bounded so that a deeply
// nested line is refused instead of exhausting the stack), as a free-form value. "-0" stays a signed
// integer: a count argument written with a minus sign is no count.
Result<nlohmann::json> parse_message(std::string_view text) {
  json::Parser p(text);
  p.set_negative_zero_signed(true);
  BRV_TRY(json::Value v, p.parse_value());
  BRV_CHECK(p.expect_end());
  return json::to_nlohmann(v);
}

nlohmann::json error_reply(nlohmann::json id, int code, std::string message) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", {{"code", code}, {"message", std::move(message)}}}};
}

nlohmann::json result_reply(nlohmann::json id, nlohmann::json result) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"result", std::move(result)}};
}

nlohmann::json initialize_result() {
  return {{"protocolVersion", kMcpProtocolVersion},
          {"capabilities", {{"tools", nlohmann::json::object()}}},
          {"serverInfo", {{"name", "brivantale"}, {"version", "6"}}}};
}

nlohmann::json text_item(std::string text) { return {{"type", "text"}, {"text", std::move(text)}}; }

// The text of a tool result: the message, the data in pretty form, both on two lines, or "ok"/"error".
std::string compose_text(const AiToolResponse& r) {
  if (!r.message && !r.data) return r.ok ? "ok" : "error";
  if (!r.data) return *r.message;
  std::string data = json::dump_pretty(*r.data);
  if (!r.message) return data;
  return *r.message + "\n" + data;
}

Result<AiToolRequest> tool_request_of(const nlohmann::json& params) {
  std::string name;
  nlohmann::json arguments = nlohmann::json::object();
  if (params.is_object()) {
    if (auto it = params.find("name"); it != params.end() && it->is_string()) name = it->get<std::string>();
    if (auto it = params.find("arguments"); it != params.end()) arguments = *it;
  }
  return mcp_call_to_tool_request(name, arguments);
}

// notifications/cancelled: {"requestId": the id of the request given up, "reason"?}.
McpLine cancel_of(const nlohmann::json& message) {
  auto params = message.find("params");
  if (params == message.end() || !params->is_object()) return std::monostate{};
  auto id = params->find("requestId");
  if (id == params->end()) return std::monostate{};
  return McpCancel{*id};
}

}  // namespace

nlohmann::json mcp_tool_call_result(Result<AiToolResponse> outcome) {
  nlohmann::json content = nlohmann::json::array();
  if (!outcome.ok()) {
    content.push_back(text_item(outcome.error().joined()));
    return {{"content", std::move(content)}, {"isError", true}};
  }
  AiToolResponse r = std::move(outcome).value();
  std::string text = compose_text(r);
  if (r.image_png_base64) {
    content.push_back(
        {{"type", "image"}, {"data", std::move(*r.image_png_base64)}, {"mimeType", "image/png"}});
  }
  content.push_back(text_item(std::move(text)));
  return {{"content", std::move(content)}, {"isError", !r.ok}};
}

nlohmann::json mcp_tool_call_reply(nlohmann::json id, Result<AiToolResponse> outcome) {
  return result_reply(std::move(id), mcp_tool_call_result(std::move(outcome)));
}

McpLine mcp_read_line(std::string_view line) {
  const std::string_view text = trim_white_space(line);
  if (text.empty()) return std::monostate{};
  Result<nlohmann::json> parsed = parse_message(text);
  if (!parsed.ok()) return McpReply{error_reply(nullptr, kParseErrorCode, "Parse error: " + parsed.error().message())};
  const nlohmann::json& message = *parsed;
  // Only an object with an id is a request; everything else (notifications, batches, scalars) is
  // passed over in silence, but for the client giving up on a request.
  if (!message.is_object()) return std::monostate{};
  std::string method;
  if (auto it = message.find("method"); it != message.end() && it->is_string()) method = it->get<std::string>();
  auto id = message.find("id");
  if (id == message.end()) {
    if (method == "notifications/cancelled") return cancel_of(message);
    return std::monostate{};
  }
  static const nlohmann::json kNoParams;
  auto params_it = message.find("params");
  const nlohmann::json& params = params_it == message.end() ? kNoParams : *params_it;

  if (method == "ping") return McpReply{result_reply(*id, nlohmann::json::object())};
  if (method == "initialize") return McpReply{result_reply(*id, initialize_result())};
  if (method == "tools/list") return McpReply{result_reply(*id, {{"tools", mcp_tool_list()}})};
  if (method == "tools/call") return McpToolCall{*id, tool_request_of(params)};
  return McpReply{error_reply(*id, kMethodNotFoundCode, "Method not found: " + method)};
}

std::optional<nlohmann::json> mcp_reply_to_line(std::string_view line, const McpToolCaller& call) {
  McpLine read = mcp_read_line(line);
  if (auto* reply = std::get_if<McpReply>(&read)) return std::move(reply->reply);
  auto* tool_call = std::get_if<McpToolCall>(&read);
  if (tool_call == nullptr) return std::nullopt;
  if (!tool_call->request.ok()) {
    return mcp_tool_call_reply(std::move(tool_call->id), std::move(tool_call->request).error());
  }
  return mcp_tool_call_reply(std::move(tool_call->id), call(*tool_call->request));
}

}  // namespace brv
