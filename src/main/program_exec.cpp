#include "main/program_exec.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ai_bridge/mcp_config.h"
#include "base/error.h"
#include "main/program_exit.h"

namespace brv {

int exec_session_program(char** argv, const std::optional<rlimit>& stack_limit_at_start) {
  const std::optional<std::string> self = current_executable_path();
  if (!self) return exit_status_of(Error("cannot find the session program: the executable's path is unknown"));
  const std::string path = self->substr(0, self->rfind('/') + 1) + kSessionProgramName;
  // glibc sizes new threads from the stack limit found at start: the session program raises the
  // limit for its main thread itself, as it does when started directly.
  if (stack_limit_at_start) (void)setrlimit(RLIMIT_STACK, &*stack_limit_at_start);
  std::fflush(stdout);
  std::fflush(stderr);
  ::execv(path.c_str(), argv);
  const int error = errno;
  return exit_status_of(Error(std::strerror(error), ErrorKind::kIo).context("cannot start " + path));
}

}  // namespace brv
