// bridge_request: one tool request carried to the viewer process over its local bridge. Every call
// finds the viewer afresh through the discovery file, checks that the process the file names is the
// viewer that wrote it (a file left by a killed viewer names no session, even once its pid is
// reused), opens its own connection, sends one envelope line and reads one reply line; nothing is
// kept between calls. A reply with ok false (a refused tool,
// a wrong token) is a successful call: only failing to reach the bridge or to read its answer is an
// error.
//
//   Result<AiToolResponse> r = co_await bridge_request(ai_tool::Status{});
//
// There is no time-out on the reply: a tool may be waiting for a person to approve it.
#pragma once

#include <chrono>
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

// The context of a discovery file that cannot be read: no viewer session to talk to.
Error bridge_session_missing_context(Error error, const std::filesystem::path& path);
// The context of a discovery file whose viewer is gone: the process it names is not the viewer that
// wrote it (check_bridge_viewer_process).
Error bridge_session_stale_context(Error error, const std::filesystem::path& path);
// The context of a bridge address that cannot be dialled.
Error bridge_connect_context(Error error, std::string_view addr);

// Runs inside the runtime (any executor); the discovery file is read with a plain blocking read.
asio::awaitable<Result<AiToolResponse>> bridge_request(AiToolRequest request);

// The same with the discovery file named by the caller.
asio::awaitable<Result<AiToolResponse>> bridge_request_via(std::filesystem::path discovery_path,
                                                           AiToolRequest request,
                                                           BridgeClientLimits limits = {});

}  // namespace brv
