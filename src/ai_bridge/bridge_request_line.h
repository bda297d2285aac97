// What the local bridge does with one request line, before anything touches the session: read the
// envelope, compare the token in constant time, and either hand the request on or answer at once.
// Pure, so it can be fuzzed and tested without a listener.
#pragma once

#include <cstddef>
#include <string_view>
#include <variant>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"

namespace brv {

// The longest request line, line feed included. A screenshot-free request is tiny; the cap only keeps
// a misbehaving client from growing the viewer's memory without end.
inline constexpr size_t kMaxBridgeRequestLine = 16 * 1024 * 1024;

// The line is not UTF-8: the connection ends without a reply.
struct BridgeLineDropped {};

// Either the request to execute, the reply to send without executing anything, or nothing at all.
using BridgeLineOutcome = std::variant<AiToolRequest, AiToolResponse, BridgeLineDropped>;

// `line` is the bytes up to and including the line feed (or up to the end of the stream); the line
// feed and a carriage return are white space to the reader.
BridgeLineOutcome check_bridge_request_line(std::string_view line, std::string_view token);

// The reply to a line that passed kMaxBridgeRequestLine without a line feed.
AiToolResponse bridge_line_too_long_reply();

}  // namespace brv
