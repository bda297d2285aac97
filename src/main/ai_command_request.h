// The request an `ai` subcommand sends over the bridge. Pure: the command line's record in, the tool
// request out, with the command line's texts read the way the client reads them.
#pragma once

#include "ai_bridge/ai_tool_request.h"
#include "cli/cli.h"

namespace brv {

// Every subcommand maps to exactly one request. `--button` "right" and "middle" (exactly) choose those
// buttons and any other text the left one; a drag always uses the left button; `clipboard` reads the
// clipboard without TEXT and writes it with TEXT; `shot`'s OUT stays with the caller.
AiToolRequest ai_command_request(const AiCommand& command);

}  // namespace brv
