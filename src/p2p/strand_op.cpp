#include "p2p/strand_op.h"

#include <cstdio>
#include <cstdlib>

namespace brv::p2p {

void expect_on_strand([[maybe_unused]] const Strand& strand) {
#if !defined(NDEBUG) || defined(BRV_STRAND_CHECKS)
  if (!strand.running_in_this_thread()) {
    std::fputs("p2p: strand-owned state used off its strand\n", stderr);
    std::abort();
  }
#endif
}

}  // namespace brv::p2p
