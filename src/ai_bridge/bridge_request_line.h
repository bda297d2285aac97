// What the local bridge does with one request line, before anything touches the session: read the
// envelope, compare the token in constant time, and either hand the request on or answer at once.
// Pure, so it can be fuzzed and tested without a listener.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <variant>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"

namespace brv {

// The longest request line, line feed included. A screenshot-free request is tiny; the cap only keeps
// a misbehaving client from growing the viewer's memory without end.
inline constexpr size_t kMaxBridgeRequestLine = 16 * 1024 * 1024;

// Lines up to this size are read whole before their token is compared, so every fault in them is
// named as the reader meets it. Reading a longer line whole can take many times its size (each
// element of an array becomes a value), so a longer line must first show the right token: the
// envelope's first "token" member, or the first element of its array form, looked up without building
// anything else.
inline constexpr size_t kBridgeWholeReadBeforeToken = 64 * 1024;

// The line is not UTF-8: the connection ends without a reply.
struct BridgeLineDropped {};

// Either the request to execute, the reply to send without executing anything, or nothing at all.
using BridgeLineOutcome = std::variant<AiToolRequest, AiToolResponse, BridgeLineDropped>;

// `line` is the bytes up to and including the line feed (or up to the end of the stream); the line
// feed and a carriage return are white space to the reader.
BridgeLineOutcome check_bridge_request_line(std::string_view line, std::string_view token);

// What the start of a line says before the rest has arrived.
struct BridgeLineStart {
  // The start shows the right token.
  bool right_token = false;
  // The reply the line gets whatever follows, once it is longer than kBridgeWholeReadBeforeToken:
  // the start shows a wrong token, or a fault before any.
  std::optional<AiToolResponse> refusal;
};
BridgeLineStart check_bridge_line_start(std::string_view start, std::string_view token);

// The reply to a line that passed kMaxBridgeRequestLine without a line feed.
AiToolResponse bridge_line_too_long_reply();
// The reply to a line that passed `limit`, what one connection may send before a valid token.
AiToolResponse bridge_line_too_long_without_token_reply(size_t limit);
// The reply to a line refused because lines without a valid token already hold the listener's whole
// `budget`.
AiToolResponse bridge_unchecked_lines_full_reply(size_t budget);
// The reply to a line refused because the lines in flight, whatever their token, already hold the
// listener's whole `total`.
AiToolResponse bridge_lines_in_flight_full_reply(size_t total);

}  // namespace brv
