// The session commands run in this process: the window, `host` and `join`.
#pragma once

#include "cli/cli.h"

namespace brv {

// Builds the runtime and runs the one session front-end `cli` names. The headless drivers end the
// process themselves once their output is flushed.
int run_session_command_here(const Cli& cli);

}  // namespace brv
