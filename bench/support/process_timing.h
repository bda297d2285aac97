// Whole-process timing for the benchmarks: a program clocked from its spawn to its exit.
#pragma once

#include <chrono>

#include "process/test_process.h"

namespace brv::bench {

// What a timed run requires of the way the program ended.
enum class ExitRequirement {
  kAnyExit,   // it exited (any code) within the deadline
  kExitZero,  // it exited with code 0 within the deadline
};

// Spawns the program of `options` and waits for its exit: the milliseconds from before the spawn to
// the reaped exit, or -1 when it could not start, outlived `deadline` or broke `requirement`.
double spawn_to_exit_ms(testing::SpawnOptions options, ExitRequirement requirement,
                        std::chrono::milliseconds deadline = std::chrono::seconds(10));

}  // namespace brv::bench
