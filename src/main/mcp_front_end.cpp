// `brivantale mcp`: the MCP server on this process's standard input and output. The line loop blocks
// on the calling (main) thread; each tool call is carried to the viewer by the bridge client on the
// runtime, on a strand of its own, while the loop goes on reading. A call the client gives up on is
// cancelled there: its bridge connection closes.
#include <unistd.h>

#include <exception>
#include <memory>

#include <asio/bind_cancellation_slot.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "ai_bridge/bridge_client.h"
#include "ai_bridge/mcp_stdio_server.h"
#include "main/front_ends.h"

namespace brv {
namespace {

// `stop` is held by the call's own frame (and by its completion handler): the operations it waits on
// use the signal's slot until they complete, whenever the loop lets go of the call.
asio::awaitable<void> carry_tool_call(AiToolRequest request, std::shared_ptr<McpCallDone> done,
                                      std::shared_ptr<asio::cancellation_signal> stop) {
  (void)stop;
  Result<AiToolResponse> outcome = co_await bridge_request(std::move(request));
  (*done)(std::move(outcome));
}

}  // namespace

Status run_mcp_stdio_server(const std::shared_ptr<Runtime>& rt) {
  const McpToolStarter start = [&rt](AiToolRequest request, McpCallDone done) -> McpCallCancel {
    auto strand = rt->make_strand();
    auto stop = std::make_shared<asio::cancellation_signal>();
    auto shared_done = std::make_shared<McpCallDone>(std::move(done));
    // A call that throws (cancelled between two steps, or out of memory) still reports an outcome,
    // which the loop drops when it gave the call up.
    auto ended = [shared_done, stop](std::exception_ptr failure) {
      if (!failure) return;
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        (*shared_done)(Error(e.what()));
      } catch (...) {
        (*shared_done)(Error("tool call failed"));
      }
    };
    asio::co_spawn(strand, carry_tool_call(std::move(request), shared_done, stop),
                   asio::bind_cancellation_slot(stop->slot(), std::move(ended)));
    // The signal belongs to the call's strand.
    return [strand, stop] {
      asio::post(strand, [stop] { stop->emit(asio::cancellation_type::terminal); });
    };
  };
  return run_mcp_line_loop(STDIN_FILENO, STDOUT_FILENO, start);
}

}  // namespace brv
