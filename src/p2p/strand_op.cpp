#include "p2p/strand_op.h"

#include <cstdio>
#include <cstdlib>

namespace brv::p2p {
namespace {

// The innermost open batch of this thread, and how many resumptions run nested on its stack.
thread_local DeliveryBatch* t_open_batch = nullptr;
thread_local int t_inline_depth = 0;
// Each nested resumption keeps the frames of the strand work that resumed it; past this depth the
// caller goes through the queue and the stack unwinds.
constexpr int kMaxInlineDepth = 8;

}  // namespace

DeliveryBatch::DeliveryBatch() : outer_(t_open_batch) { t_open_batch = this; }

DeliveryBatch::~DeliveryBatch() { release(false); }

void DeliveryBatch::close() { release(true); }

bool DeliveryBatch::hold(Resume&& resume) {
  if (!t_open_batch) return false;
  t_open_batch->held_.push_back(std::move(resume));
  return true;
}

void DeliveryBatch::release(bool may_inline) {
  if (open_) {
    // Callers resumed below that finish operations of their own open (and close) their own batches.
    open_ = false;
    t_open_batch = outer_;
  }
  // Taken one at a time: a resumption that throws leaves the rest to the destructor.
  for (size_t i = 0; i < held_.size(); ++i) {
    Resume r = std::move(held_[i]);
    held_[i] = nullptr;
    if (!r) continue;
    const bool inline_ok = may_inline && t_inline_depth < kMaxInlineDepth;
    ++t_inline_depth;
    struct Unnest {
      ~Unnest() { --t_inline_depth; }
    } unnest;
    r(inline_ok);
  }
  held_.clear();
}

void expect_on_strand([[maybe_unused]] const Strand& strand) {
#if !defined(NDEBUG) || defined(BRV_STRAND_CHECKS)
  if (!strand.running_in_this_thread()) {
    std::fputs("p2p: strand-owned state used off its strand\n", stderr);
    std::abort();
  }
#endif
}

}  // namespace brv::p2p
