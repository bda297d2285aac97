// The session facade over the real host, viewer and short-code services on the process's runtime.
#pragma once

#include <memory>

#include "runtime/runtime.h"
#include "ui/session_facade.h"

namespace brv::ui {

// Blocking calls wait on `runtime` from the calling (main) thread; spawned tasks run on it.
std::unique_ptr<SessionFacade> make_real_session_facade(std::shared_ptr<Runtime> runtime);

}  // namespace brv::ui
