// The brivantale executable.
#include "main/program.h"

int main(int argc, char** argv) {
  brv::reserve_main_thread_stack();
  return brv::run_program(argc, argv);
}
