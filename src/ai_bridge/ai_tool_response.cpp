/*
 * Converts tool responses and the two bridge records to and from JSON. Reading and compact writing
 * pass straight to the shared record code, while the two pretty forms are put together by hand to
 * fix the order and layout of their members.
 */
#include "ai_bridge/ai_tool_response.h"

namespace brv {

namespace {

// Indents every line after the first by two spaces, for a value nested one level down.
std::string indent_nested(const std::string& text) {
  std::string out;
  out.reserve(text.size() + 16);
  for (char c : text) {
    out.push_back(c);
    // A member two spaces deep in a nested object ends up four deep. Line feeds inside JSON
    // strings are escaped, so only layout breaks are matched.
    if (c == '\n') out += "  ";
  }
  return out;
}

}  // namespace

AiToolResponse ai_tool_failure(const Error& error) {
  AiToolResponse r;
  r.ok = false;
  r.message = error.joined();
  return r;
}

std::string ai_tool_response_to_json(const AiToolResponse& response) { return json::to_json(response); }

std::string ai_tool_response_to_json_pretty(const AiToolResponse& response) {
  // The ok member is written unconditionally, so each later member can start with a comma.
  std::string out = "{\n  \"ok\": ";
  out += response.ok ? "true" : "false";
  auto member = [&out](std::string_view key, const nlohmann::json& value) {
    out += ",\n  \"";
    out += key;
    out += "\": ";
    out += indent_nested(json::dump_pretty(value));
  };
  // Absent members are skipped, as in the compact form.
  if (response.message) member("message", *response.message);
  if (response.data) member("data", *response.data);
  if (response.image_png_base64) member("image_png_base64", *response.image_png_base64);
  out += "\n}";
  return out;
}

Result<AiToolResponse> ai_tool_response_from_json(std::string_view text) {
  return json::from_json<AiToolResponse>(text);
}

std::string bridge_envelope_to_json(const BridgeEnvelope& envelope) { return json::to_json(envelope); }

Result<BridgeEnvelope> bridge_envelope_from_json(std::string_view text) {
  return json::from_json<BridgeEnvelope>(text);
}

std::string bridge_discovery_to_json(const BridgeDiscovery& discovery) { return json::to_json(discovery); }

std::string bridge_discovery_to_json_pretty(const BridgeDiscovery& discovery) {
  // Goes through the JSON writer so that quotes and backslashes in the value are escaped; the pid
  // is a number and needs none of this.
  auto quoted = [](const std::string& s) {
    json::Writer w;
    w.string(s);
    return std::move(w).take();
  };
  return "{\n  \"addr\": " + quoted(discovery.addr) + ",\n  \"token\": " + quoted(discovery.token) +
         ",\n  \"pid\": " + std::to_string(discovery.pid) + "\n}";
}

Result<BridgeDiscovery> bridge_discovery_from_json(std::string_view text) {
  return json::from_json<BridgeDiscovery>(text);
}

}  // namespace brv
