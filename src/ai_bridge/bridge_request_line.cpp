#include "ai_bridge/bridge_request_line.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/constant_time.h"
#include "base/utf8.h"

namespace brv {
namespace {

AiToolResponse refusal(std::string message) {
  AiToolResponse r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

}  // namespace

BridgeLineOutcome check_bridge_request_line(std::string_view line, std::string_view token) {
  if (!is_valid_utf8(line)) return BridgeLineDropped{};
  Result<BridgeEnvelope> envelope = bridge_envelope_from_json(line);
  if (!envelope.ok()) return refusal("Invalid bridge request: " + envelope.error().joined());
  if (!constant_time_equal(as_bytes(envelope->token), as_bytes(token))) {
    return refusal("Unauthorized local bridge token");
  }
  return std::move(envelope->request);
}

AiToolResponse bridge_line_too_long_reply() {
  return refusal(fmt::format("Invalid bridge request: request line exceeds {} bytes", kMaxBridgeRequestLine));
}

}  // namespace brv
