// The front-ends that main dispatches to, one per mode of the executable. Each returns its result;
// main renders an error as the exit block with status 1.
//
// How each one blocks is its own choice: the session drivers run their task with rt->block_on(...)
// from the main thread; the `ai` client runs its one request on the main thread itself (run_here),
// beside the runtime's idle workers; the MCP server does blocking standard input and output on the
// calling thread; the desktop window runs its frame loop on the calling (main) thread and keeps the
// runtime for as long as the window lives.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"
#include "cli/cli.h"
#include "runtime/runtime.h"
#include "transport/relay_choice.h"

namespace brv {

// `host` without --gui: shares the screen from the console until Ctrl+C.
Status run_host_headless(const std::shared_ptr<Runtime>& rt, const HostHeadlessArgs& args, RelayChoice relay);

// `join CODE --headless`: a viewer session with the local AI bridge, until Ctrl+C or its end.
Status run_join_headless(const std::shared_ptr<Runtime>& rt, const JoinHeadlessArgs& args, RelayChoice relay);

// `ai <subcommand>`: one bridge request, its reply printed on standard output. After printing a reply
// with ok false it returns quiet_failure() (main/quiet_failure.h): status 1 and no error block.
Status run_ai_command(const AiCommand& command);

// `mcp`: the MCP server over standard input and output, until standard input ends.
Status run_mcp_stdio_server(const std::shared_ptr<Runtime>& rt);

// `mcp-config`: the configuration text, without a final newline. Cannot fail.
std::string mcp_config_json();

// No subcommand, `host --gui` and `join CODE`: the desktop window, on the calling thread.
Status run_gui(std::shared_ptr<Runtime> rt, GuiLaunchOptions options);

}  // namespace brv
