// The whole process from start to exit status: logging, the command line, --version, the relay
// choice, the runtime and the dispatch to one front-end, with the error block at exit.
#pragma once

#include <sys/resource.h>

#include <functional>
#include <optional>

namespace brv {

struct Cli;

// Runs a command that opens a session (the window, `host`, `join`); returns the exit status or ends
// the process itself. Each executable brings its own: the session program runs the command in this
// process, the launcher hands the whole command line over to the session program (program_exec.h).
using SessionCommandRunner = std::function<int(const Cli& cli, char** argv)>;

// Returns the exit status: 0 success, help or --version; 1 an error (rendered on standard error);
// 2 a usage error. The headless host ends the process itself once its lines are flushed (see
// session_dispatch.cpp). Every exception is caught and rendered as an error.
int run_program(int argc, char** argv, const SessionCommandRunner& run_session_command);

// Raises the main thread's stack limit to at least 16 MiB and returns the limit found before (none
// when it could not be read). Call first thing on the main thread.
std::optional<rlimit> reserve_main_thread_stack();

}  // namespace brv
