// One request line as a client could send it. Whatever the bytes, the verdict is one of three; a
// request is only ever handed on with the right token, and every reply can be written and read back.
// What the line's first half says of its token holds for the whole line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ai_bridge/bridge_request_line.h"

namespace {
constexpr std::string_view kToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  brv::BridgeLineOutcome outcome = brv::check_bridge_request_line(line, kToken);
  if (auto* request = std::get_if<brv::AiToolRequest>(&outcome)) {
    // Only an envelope carrying the token gets through.
    auto envelope = brv::bridge_envelope_from_json(line);
    if (!envelope.ok() || envelope->token != kToken) std::abort();
    (void)brv::ai_tool_request_to_json(*request);
  } else if (auto* reply = std::get_if<brv::AiToolResponse>(&outcome)) {
    if (reply->ok) std::abort();
    auto again = brv::ai_tool_response_from_json(brv::ai_tool_response_to_json(*reply));
    if (!again.ok() || *again != *reply) std::abort();
  }
  const brv::BridgeLineStart start = brv::check_bridge_line_start(line.substr(0, size / 2), kToken);
  if (start.right_token && start.refusal) std::abort();
  if (start.right_token || start.refusal) {
    auto envelope = brv::bridge_envelope_from_json(line);
    if (envelope.ok() && (envelope->token == kToken) != start.right_token) std::abort();
  }
  return 0;
}
