#include "ai_bridge/bridge_request_line.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/constant_time.h"
#include "base/utf8.h"
#include "json/parser.h"

namespace brv {
namespace {

// Lines up to this size are read whole before their token is compared, so every fault in them is
// named as the reader meets it. Reading a longer line whole can take many times its size (each
// element of an array becomes a value), so a longer line must first show the right token, looked up
// without building anything.
constexpr size_t kWholeReadBeforeToken = 64 * 1024;

bool is_token(const json::Value& v, std::string_view token) {
  return v.is_string() && constant_time_equal(as_bytes(v.as_string()), as_bytes(token));
}

// Whether the envelope's token (its first "token" member, or the first element of its array form) is
// `token`; a syntax fault met on the way is returned as it stands.
Result<bool> shows_token(std::string_view line, std::string_view token) {
  json::Parser p(line);
  const int c = p.peek_ws();
  if (c != '{' && c != '[') return false;
  BRV_CHECK(p.open_nested());
  bool first = true;
  if (c == '[') {
    BRV_TRY(bool more, p.next_element(first));
    if (!more) return false;
    BRV_TRY(json::Value v, p.parse_value());
    return is_token(v, token);
  }
  for (;;) {
    BRV_TRY(std::optional<std::string> key, p.next_key(first));
    if (!key) return false;
    BRV_CHECK(p.expect_colon());
    if (*key == "token") {
      if (p.peek_ws() != '"') return false;
      BRV_TRY(json::Value v, p.parse_value());
      return is_token(v, token);
    }
    BRV_CHECK(p.skip_value());
  }
}

AiToolResponse refusal(std::string message) {
  AiToolResponse r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

}  // namespace

BridgeLineOutcome check_bridge_request_line(std::string_view line, std::string_view token) {
  if (!is_valid_utf8(line)) return BridgeLineDropped{};
  if (line.size() > kWholeReadBeforeToken) {
    Result<bool> shown = shows_token(line, token);
    if (!shown.ok()) return refusal("Invalid bridge request: " + shown.error().joined());
    if (!*shown) return refusal("Unauthorized local bridge token");
  }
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
