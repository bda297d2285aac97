// The helper's side of the check on every AI action that would act on the host's screen: the host's
// last reported pauses and permission, then the helper's AI mode; in Supervised mode the action waits
// for the helper's answer (at most 60 seconds on the session's clock). The host checks every action
// again on its side.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/this_coro.hpp>

#include "base/result.h"
#include "viewer/viewer_session.h"

namespace brv {

inline constexpr std::chrono::seconds kAiApprovalTimeout{60};

// Succeeds when the action may be sent now. Every refusal is one error whose message is the whole
// text. Completes without suspending except in Supervised mode. Runs on the runtime, in the
// executor's task; no lock is held while it waits.
asio::awaitable<Status> viewer_check_ai_action_allowed(ViewerSession session, std::optional<NormalizedPoint> target,
                                                       std::string description, std::string agent);

// The step after an approval entry is appended: when the AI mode was switched to Off or Copilot in the
// meantime (whose rejection could not see the entry yet), the entry is removed and the rejection text
// returned. Any thread.
Status viewer_ai_gate_recheck_mode(const ViewerSession& session, uint64_t id, const std::string& description);

}  // namespace brv
