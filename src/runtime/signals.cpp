#include "runtime/signals.h"

#include <csignal>

namespace brv {

void ignore_sigpipe() {
#ifdef SIGPIPE
  std::signal(SIGPIPE, SIG_IGN);
#endif
}

}  // namespace brv
