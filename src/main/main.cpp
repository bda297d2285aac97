// The brivantale executable: runs `--version`, help, `ai`, `mcp` and `mcp-config` itself and hands the
// session commands to the session program (program_exec.h).
#include "main/program.h"
#include "main/program_exec.h"

int main(int argc, char** argv) {
  const auto stack_limit_at_start = brv::reserve_main_thread_stack();
  return brv::run_program(argc, argv, [&](const brv::Cli&, char** args) {
    return brv::exec_session_program(args, stack_limit_at_start);
  });
}
