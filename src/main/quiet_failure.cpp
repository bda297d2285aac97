#include "main/quiet_failure.h"

namespace brv {
namespace {
// Never shown: main checks for it before rendering.
constexpr const char* kQuietMessage = "(already reported)";
}  // namespace

Error quiet_failure() { return Error(kQuietMessage, ErrorKind::kRefused); }

bool is_quiet_failure(const Error& error) {
  return error.is(ErrorKind::kRefused) && error.chain().size() == 1 && error.message() == kQuietMessage;
}

}  // namespace brv
