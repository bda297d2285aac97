// Whole-process times of the brivantale executable, each clocked from the spawn to what a user or a
// script waits for, median of several runs (name=value lines, milliseconds):
//   spawn_true_median_ms        anchor: spawning /bin/true and reaping it, the floor of any process
//   version_median_ms           `brivantale --version` from spawn to exit
//   host_code_line_median_ms    `brivantale --lan-only host --synthetic` from spawn to its "CODE:" line
// Run it on the release build: build/rel/bench/startup/startup_bench [RUNS]
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_timing.h"
#include "process_timing.h"
#include "test_process.h"

namespace {

using brv::bench::Clock;
using brv::bench::ExitRequirement;
using brv::bench::median_ms;
using brv::bench::ms_since;
using brv::bench::spawn_to_exit_ms;
using brv::testing::SpawnOptions;
using brv::testing::TestProcess;

double run_to_exit(std::vector<std::string> argv) {
  SpawnOptions options;
  options.argv = std::move(argv);
  return spawn_to_exit_ms(std::move(options), ExitRequirement::kAnyExit);
}

double host_until_code_line() {
  const auto start = Clock::now();
  SpawnOptions options;
  options.argv = {BRV_BRIVANTALE_EXE, "--lan-only", "host", "--synthetic"};
  auto child = TestProcess::Spawn(std::move(options));
  if (!child.ok()) return -1;
  double ms = -1;
  while (auto line = (*child)->read_stdout_line(std::chrono::seconds(10))) {
    if (line->rfind("CODE: ", 0) == 0) {
      ms = ms_since(start);
      break;
    }
  }
  (*child)->wait_for_stdout("Press Ctrl+C to stop sharing.\n", std::chrono::seconds(10));
  (*child)->send_signal(SIGINT);
  (*child)->wait(std::chrono::seconds(10));
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
  std::printf("spawn_true_median_ms=%.2f\n", median_ms(runs, [] { return run_to_exit({"/bin/true"}); }));
  std::printf("version_median_ms=%.2f\n",
              median_ms(runs, [] { return run_to_exit({BRV_BRIVANTALE_EXE, "--version"}); }));
  std::printf("host_code_line_median_ms=%.2f\n", median_ms(runs, host_until_code_line));
  return 0;
}
