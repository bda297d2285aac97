// The whole process from start to exit status: logging, the command line, --version, the relay
// choice, the runtime and the dispatch to one front-end, with the error block at exit.
#pragma once

namespace brv {

// Returns the exit status: 0 success, help or --version; 1 an error (rendered on standard error);
// 2 a usage error. The headless host ends the process itself once its lines are flushed (see
// program.cpp). Every exception is caught and rendered as an error.
int run_program(int argc, char** argv);

// Raises the main thread's stack limit to at least 16 MiB. Call first thing on the main thread.
void reserve_main_thread_stack();

}  // namespace brv
