/*
 * Times one child process on the steady clock and turns each failed check into -1, the negative
 * value at which median_ms gives up.
 */
#include "process_timing.h"

#include <optional>
#include <utility>

#include "bench_timing.h"

namespace brv::bench {

double spawn_to_exit_ms(testing::SpawnOptions options, ExitRequirement requirement,
                        std::chrono::milliseconds deadline) {
  const auto start = Clock::now();
  auto child = testing::TestProcess::Spawn(std::move(options));
  if (!child.ok()) return -1;
  const std::optional<int> status = (*child)->wait(deadline);
  if (!status) return -1;
  // A status of 1 gives -1 under kExitZero but still a time under kAnyExit.
  if (requirement == ExitRequirement::kExitZero && *status != 0) return -1;
  return ms_since(start);
}

}  // namespace brv::bench
