// bridge_request: one tool request carried to the viewer process over its local bridge. Every call
// finds the viewer afresh through the discovery file, checks that the process the file names still
// runs this program under this user (a file left by a killed viewer names no session, even once its
// pid is reused), opens its own connection,
// sends one envelope line and reads one reply line; nothing is kept between calls. A reply with ok false (a refused tool,
// a wrong token) is a successful call: only failing to reach the bridge or to read its answer is an
// error.
//
//   Result<AiToolResponse> r = co_await bridge_request(ai_tool::Status{});
//
// There is no time-out on the reply: a tool may be waiting for a person to approve it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include <asio/awaitable.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"
#include "base/result.h"

namespace brv {

inline constexpr size_t kMaxBridgeReplyBytes = 256 * 1024 * 1024;

struct BridgeClientLimits {
  size_t max_reply_bytes = kMaxBridgeReplyBytes;  // the reply line, line feed included
};

// The context of a discovery file that cannot be read, or whose viewer process is gone: no viewer
// session to talk to.
Error bridge_session_missing_context(Error error, const std::filesystem::path& path);
// The context of a bridge address that cannot be dialled.
Error bridge_connect_context(Error error, std::string_view addr);

// Whether the process a discovery file names is a viewer that can have written it: it runs under this
// user (check_bridge_viewer_process) and runs this program, judged by its executable: the same file as
// ours or, where either file was deleted since it started (replaced by an upgrade or a rebuild), the
// same path. A pid reused after a crash by another program must not be sent the token. Errors name
// the reason, without context: those of check_bridge_viewer_process, "viewer process 1234 runs a
// different program", or the operating system's message when the executable cannot be looked at.
Status check_bridge_viewer(uint32_t pid);

// Runs inside the runtime (any executor); the discovery file is read with a plain blocking read.
asio::awaitable<Result<AiToolResponse>> bridge_request(AiToolRequest request);

// The same with the discovery file named by the caller.
asio::awaitable<Result<AiToolResponse>> bridge_request_via(std::filesystem::path discovery_path,
                                                           AiToolRequest request,
                                                           BridgeClientLimits limits = {});

}  // namespace brv
