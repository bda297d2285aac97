/*
 * Decides what a bridge request line gets: execution, a refusal or a silent drop. token_shown
 * walks only as far as the first top-level token and serves both entry points:
 * check_bridge_line_start asks it about a partial line, check_bridge_request_line about a complete
 * one over 64 KiB. A long line is parsed into an envelope only after passing it, and the
 * envelope's token is then compared again. No state is kept between calls, so each look at a
 * growing start scans from its beginning.
 */
#include "ai_bridge/bridge_request_line.h"

#include <fmt/format.h>

#include "base/bytes.h"
#include "base/constant_time.h"
#include "base/utf8.h"
#include "json/parser.h"

namespace brv {
namespace {

bool is_token(const json::Value& v, std::string_view token) {
  return v.is_string() && constant_time_equal(as_bytes(v.as_string()), as_bytes(token));
}

enum class TokenShown { kRight, kWrong, kNotYet };

// What `text` shows of the envelope's token: its first "token" member, or the first element of its
// array form, looked up without building anything else. A value that is not a string is a wrong
// token. A syntax fault met on the way is returned as it stands; when `text` is only the start of a
// line, running out of text is kNotYet instead.
Result<TokenShown> token_shown(std::string_view text, std::string_view token, bool whole_line) {
  json::Parser p(text);
  // A fault at the very end of a partial start may only be the cut, so it counts as undecided; one
  // with bytes still ahead is real. In the 12 bytes `{"pad":[0,0x` the parser stops at the x,
  // offset 11, so the fault stands; without the x it has run out.
  auto ran_out = [&] { return !whole_line && p.offset() >= text.size(); };
  auto compare = [&]() -> Result<TokenShown> {
    const int c = p.peek_ws();
    if (c == -1 && !whole_line) return TokenShown::kNotYet;
    if (c != '"') return TokenShown::kWrong;
    Result<json::Value> v = p.parse_value();
    if (!v.ok()) return ran_out() ? Result<TokenShown>(TokenShown::kNotYet) : Result<TokenShown>(v.error());
    return is_token(*v, token) ? TokenShown::kRight : TokenShown::kWrong;
  };
  auto look = [&]() -> Result<TokenShown> {
    const int c = p.peek_ws();
    if (c == -1 && !whole_line) return TokenShown::kNotYet;
    if (c != '{' && c != '[') return TokenShown::kWrong;
    BRV_CHECK(p.open_nested());
    bool first = true;
    if (c == '[') {
      BRV_TRY(bool more, p.next_element(first));
      if (!more) return TokenShown::kWrong;
      return compare();
    }
    for (;;) {
      BRV_TRY(std::optional<std::string> key, p.next_key(first));
      if (!key) return TokenShown::kWrong;
      BRV_CHECK(p.expect_colon());
      if (*key == "token") return compare();
      // Skipping the whole value keeps nested members out of the search: in
      // `{"pad":[{"token":2}],"token":"A"}` the 2 is never compared.
      BRV_CHECK(p.skip_value());
    }
  };
  Result<TokenShown> shown = look();
  // Catches a cut inside a key, a separator or a skipped value, whose errors leave look before
  // compare runs.
  if (!shown.ok() && ran_out()) return TokenShown::kNotYet;
  return shown;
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
  if (line.size() > kBridgeWholeReadBeforeToken) {
    Result<TokenShown> shown = token_shown(line, token, /*whole_line=*/true);
    if (!shown.ok()) return refusal("Invalid bridge request: " + shown.error().joined());
    if (*shown != TokenShown::kRight) return refusal("Unauthorized local bridge token");
  }
  Result<BridgeEnvelope> envelope = bridge_envelope_from_json(line);
  if (!envelope.ok()) return refusal("Invalid bridge request: " + envelope.error().joined());
  // Lines of up to 65536 bytes meet their first token comparison here; longer ones are compared
  // again, on the token the envelope reader took.
  if (!constant_time_equal(as_bytes(envelope->token), as_bytes(token))) {
    return refusal("Unauthorized local bridge token");
  }
  return std::move(envelope->request);
}

BridgeLineStart check_bridge_line_start(std::string_view start, std::string_view token) {
  Result<TokenShown> shown = token_shown(start, token, /*whole_line=*/false);
  if (!shown.ok()) return {false, refusal("Invalid bridge request: " + shown.error().joined())};
  if (*shown == TokenShown::kWrong) return {false, refusal("Unauthorized local bridge token")};
  // Undecided comes out as false with no refusal, so a caller must test both fields.
  return {*shown == TokenShown::kRight, std::nullopt};
}

AiToolResponse bridge_line_too_long_reply() {
  return refusal(fmt::format("Invalid bridge request: request line exceeds {} bytes", kMaxBridgeRequestLine));
}

AiToolResponse bridge_line_too_long_without_token_reply(size_t limit) {
  return refusal(fmt::format("Invalid bridge request: request line exceeds {} bytes before a valid token", limit));
}

AiToolResponse bridge_unchecked_lines_full_reply(size_t budget) {
  return refusal(fmt::format(
      "Local AI bridge busy: request lines without a valid token hold all of its {} bytes; send the token first",
      budget));
}

AiToolResponse bridge_lines_in_flight_full_reply(size_t total) {
  return refusal(fmt::format(
      "Local AI bridge busy: the request lines in flight hold all of its {} bytes for lines; try again shortly",
      total));
}

}  // namespace brv
