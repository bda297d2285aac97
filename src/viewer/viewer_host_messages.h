// What the session loop does with each message from the host once the session is connected: the
// host's reports land in the state, answers go to the requests waiting for them, the rest is ignored.
// Runs on the session task; takes the state mutex or the reply-table mutex, never both at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/control_message.h"
#include "viewer/viewer_session.h"

namespace brv {

// How many of the host's latest audit entries the state keeps (ViewerState::recent_audit).
inline constexpr size_t kViewerAuditCapacity = 100;

// Round-trip time of a pong: whole milliseconds since `ts_us`, 0 for a stamp in the future, at most
// 9999 like every other round-trip time the viewer shows.
uint32_t viewer_pong_rtt_ms(uint64_t now_us, uint64_t ts_us);

// Applies one host message. `now_us` is the wall clock (for pongs).
void viewer_apply_host_message(const ViewerSessionParts& shares, ControlMessage message, uint64_t now_us);

}  // namespace brv
