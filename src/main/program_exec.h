// The launcher's way of running a session command: the window, `host` and `join` need the media,
// network and window libraries, which the launcher does not load, so that `--version`, `ai` and
// `mcp` start quickly. They run in the session program, installed beside the launcher, which is
// executed in this process's place with the same arguments (same process id, streams and signals).
#pragma once

#include <sys/resource.h>

#include <optional>

namespace brv {

// The session program's file name; it sits in the launcher's folder.
inline constexpr const char* kSessionProgramName = "brivantale-session";

// Replaces this process with the session program, given `argv` unchanged. `stack_limit_at_start` is
// restored first, so the session program starts as the launcher did. Returns only on failure:
// status 1 with the error block naming the file that could not be started.
int exec_session_program(char** argv, const std::optional<rlimit>& stack_limit_at_start);

}  // namespace brv
