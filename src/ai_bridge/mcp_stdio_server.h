// The MCP server's line loop: blocking reads and writes on plain file descriptors, on the calling
// thread, which waits with poll on its input and on the end of the tool call in flight. Input is read
// while a call runs: a ping (and every request that needs no bridge) is answered at once, a
// notifications/cancelled for a call stops waiting for it (no reply is sent for it), and tool calls
// are carried one at a time and answered in the order they came. Deliberately not an asio
// descriptor: asio would set O_NONBLOCK on the open file description that the process shares with its
// parent (an agent's pipe or a terminal), and leave it set after exit.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_bridge/mcp_protocol.h"
#include "base/result.h"

namespace brv {

// Called once with the outcome of a tool call, from any thread.
using McpCallDone = std::function<void(Result<AiToolResponse>)>;
// Gives up on a call: whatever it was waiting for is let go. `done` may still come, or not.
using McpCallCancel = std::function<void()>;
// Starts one tool call and returns at once (or once it is done); `done` gets its outcome.
using McpToolStarter = std::function<McpCallCancel(AiToolRequest request, McpCallDone done)>;

// Writes the value compactly (keys sorted), then one line feed, in one write call where the descriptor
// takes it whole; a descriptor found non-blocking is waited on with poll. A failed write is returned
// as an error (SIGPIPE must be ignored by the process, or a reader that went away kills it instead).
Status write_json_line(int fd, const nlohmann::json& value);

// Answers lines from `in_fd` on `out_fd` until the input has ended and the calls it asked for are
// answered (success), or until reading or writing fails (that error, with no context of its own; a
// call in flight is then cancelled). Input is read through an 8,192-byte buffer; lines have no length
// limit; a line that is not valid UTF-8 is an input/output error. Writes nothing else, to any stream.
Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolStarter& start_tool);

// The same with calls run in place, one after the other, by `call_tool` (tests, tools).
Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolCaller& call_tool);

}  // namespace brv
