/*
 * Builds the initial host state and hands out filtered copies of the shared one; stale entries
 * leave the copy only.
 */
#include "host/host_state.h"

#include <algorithm>
#include <chrono>

#include "host/host_config.h"

namespace brv {

HostState host_state_default() {
  HostState state;
  state.host_label = default_host_label();
  return state;
}

HostState host_state_snapshot(const HostStateHandle& handle) {
  HostState copy;
  {
    // Covers just the copy, so writers don't wait for the filtering.
    std::lock_guard lock(handle->mu);
    copy = handle->state;
  }
  const Clock::time_point now = handle->clock->now();
  // With expiry equal to now the annotation goes, whereas a cursor aged exactly 5 seconds stays.
  std::erase_if(copy.annotations, [&](const TimedAnnotation& a) { return a.expiry <= now; });
  if (copy.ai_cursor && now - copy.ai_cursor->at > std::chrono::seconds(5)) copy.ai_cursor.reset();
  return copy;
}

void send_host_command(const HostCommandSender& sender, HostCommand command) {
  (void)sender.send(std::move(command));
}

}  // namespace brv
