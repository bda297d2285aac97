// Runs one child program to completion and collects its output, bounded in time and size. Used by the
// accessibility reader, which starts a fresh child for every call.
//
// The program is started by its path (no PATH lookup, no shell), with an empty standard input; standard
// output and standard error are drained at the same time so neither pipe can stall the child. When the
// time runs out the child (with everything it started) is killed. Blocks the calling thread; run it on
// the blocking pool.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"

namespace brv {

struct ChildProcessRequest {
  std::string program;               // absolute path of the executable
  std::vector<std::string> args;     // arguments after the program name
  std::chrono::milliseconds timeout{5000};
  size_t max_stdout_bytes = 1 << 20;  // more output fails the run
  size_t max_stderr_bytes = 64 << 10;  // stderr beyond this is read and dropped
};

struct ChildProcessOutput {
  int exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;  // at most max_stderr_bytes
};

// Errors: the child could not be started (kIo), it outlived the time-out and was killed (kTimeout), or
// it wrote more than max_stdout_bytes to standard output (kTooLarge; it is killed).
Result<ChildProcessOutput> run_child_process(const ChildProcessRequest& request);

}  // namespace brv
