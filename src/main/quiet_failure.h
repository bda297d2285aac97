// A failure whose user-facing output was already printed (an `ai` reply with ok false): main ends the
// process with status 1 and prints no error block for it.
#pragma once

#include "base/error.h"

namespace brv {

Error quiet_failure();
bool is_quiet_failure(const Error& error);

}  // namespace brv
