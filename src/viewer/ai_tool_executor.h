// viewer_execute_ai_tool: carries out one tool call of an AI agent against a viewer session. The common
// start (the status tool in every mode and phase; otherwise the AI mode must not be Off and the session
// must be connected), then the tool: reading tools and questions to the remote user, highlights, and the
// actions that pass the AI gate (ai_gate.h) before their control message is queued.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "ai_bridge/ai_tool_response.h"
#include "base/result.h"
#include "viewer/viewer_session.h"

namespace brv {

// How long a request to the host (accessibility tree, system information, clipboard) and a question
// to the remote user may wait for the answer, on the session's clock.
inline constexpr std::chrono::seconds kAiHostRequestTimeout{5};
inline constexpr std::chrono::seconds kAiAskUserTimeout{120};

// A successful tool call.
struct AiToolOutput {
  std::string message;                          // one line for the agent
  std::optional<nlohmann::json> data;           // objects keep their members sorted by name
  std::optional<std::string> image_png_base64;  // screenshots only
};

// The bridge's answer line for an outcome: ok true with message, data and image; or ok false with the
// error's messages joined by ": ".
AiToolResponse ai_tool_response_of(const Result<AiToolOutput>& outcome);

struct AiToolOptions {
  // Where the screenshot's PNG encoding runs; inline in the calling task when none.
  asio::thread_pool* blocking_pool = nullptr;
};

// Any number of calls may run at once on the runtime. Every refusal is an error with a fixed text;
// nothing here ends the session.
asio::awaitable<Result<AiToolOutput>> viewer_execute_ai_tool(ViewerSession session, AiToolRequest request,
                                                             AiToolOptions options = {});

}  // namespace brv
