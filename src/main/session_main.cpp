// The session program: every command of the brivantale executable, the window, `host` and `join` run
// here in process. The launcher executes it for those; started directly it behaves the same.
#include "main/program.h"
#include "main/session_dispatch.h"

int main(int argc, char** argv) {
  brv::reserve_main_thread_stack();
  return brv::run_program(argc, argv, [](const brv::Cli& cli, char**) { return brv::run_session_command_here(cli); });
}
