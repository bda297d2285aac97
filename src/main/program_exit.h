// Pieces of process start and exit shared by the tool commands (program.cpp) and the session
// commands (session_dispatch.cpp).
#pragma once

#include <cstdio>
#include <memory>
#include <string_view>

#include "base/result.h"
#include "runtime/runtime.h"

namespace brv {

void write_and_flush(std::FILE* stream, std::string_view text);

// 0 for success; otherwise the error block on standard error (none for a quiet failure) and 1.
int exit_status_of(const Status& status);

// The runtime, or the reason it could not be made.
Result<std::shared_ptr<Runtime>> build_runtime(RuntimeOptions options = {});

}  // namespace brv
