// Process-wide signal set-up for main.
#pragma once

namespace brv {

// Ignores SIGPIPE so that writing to a closed socket or pipe returns an error instead of killing the
// process. Call once from main before any thread starts. No-op where SIGPIPE does not exist.
void ignore_sigpipe();

}  // namespace brv
