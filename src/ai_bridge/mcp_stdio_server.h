// The MCP server's line loop: blocking reads and writes on plain file descriptors, on the calling
// thread. Strictly sequential: the next line is read only after the reply to the current one has been
// written, so a tool call that waits holds back every later message. Deliberately not an asio
// descriptor: asio would set O_NONBLOCK on the open file description that the process shares with its
// parent (an agent's pipe or a terminal), and leave it set after exit.
#pragma once

#include <array>
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "ai_bridge/mcp_protocol.h"
#include "base/result.h"

namespace brv {

// Reads one line at a time from a descriptor through an 8,192-byte buffer; lines have no length limit.
// A descriptor found non-blocking is waited on with poll, here and in write_json_line.
class FdLineReader {
 public:
  explicit FdLineReader(int fd) : fd_(fd) {}

  // Replaces `line` with the bytes up to and including the next line feed, or up to the end of input
  // for a last line without one; empty at the end of input. A read error, or a line that is not valid
  // UTF-8, is an input/output error.
  Status read_line(std::string& line);

 private:
  int fd_;
  std::array<char, 8192> buf_{};
  size_t pos_ = 0;
  size_t len_ = 0;
};

// Writes the value compactly (keys sorted), then one line feed, in one write call where the descriptor
// takes it whole. A failed write is returned as an error (SIGPIPE must be ignored by the process, or a
// reader that went away kills it instead).
Status write_json_line(int fd, const nlohmann::json& value);

// Answers lines from `in_fd` on `out_fd` until the input ends (success), or until reading or writing
// fails (that error, with no context of its own). Writes nothing else, to any stream.
Status run_mcp_line_loop(int in_fd, int out_fd, const McpToolCaller& call_tool);

}  // namespace brv
