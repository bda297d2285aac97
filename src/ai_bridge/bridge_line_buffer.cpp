/*
 * Collects a line in pages mapped for it and accounts for its bytes in two shared counters. Each
 * append reserves its charge first, then makes room, then copies, and a step that fails hands back
 * what was reserved before it. The buffer remembers what it has charged, so that release returns
 * exactly that.
 */
#include "ai_bridge/bridge_line_buffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>

namespace brv {

namespace {

// The first mapping; each growth doubles it (mremap moves the pages, nothing is copied). Only the
// pages written to are resident.
constexpr size_t kFirstMapping = 64 * 1024;

}  // namespace

bool LineBudget::try_take(size_t n) {
  size_t used = in_use_.load(std::memory_order_relaxed);
  if (n == 0) return true;
  do {
    // Written as a subtraction so that the sum cannot overflow. A failed exchange reloads `used`,
    // so the limit is tested again.
    if (n > limit_ || used > limit_ - n) return false;
  } while (!in_use_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void LineBudget::give_back(size_t n) { in_use_.fetch_sub(n, std::memory_order_relaxed); }

BridgeLineBuffer::Append BridgeLineBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return Append::kDone;
  const size_t after = size_ + bytes.size();
  // Only the part not yet charged: growing from 8000 to 9000 bytes charges 9000 - 8192 = 808, and
  // growing on to 10000 charges 1808 - 808 = 1000.
  const size_t total_charge = after > kUncharged ? after - kUncharged - total_charged_ : 0;
  size_t charge = 0;
  if (!verified_) {
    if (after > budget_.share()) return Append::kOverShare;
    charge = after > kUncharged ? after - kUncharged - charged_ : 0;
    if (!budget_.try_take(charge)) return Append::kOverBudget;
  }
  if (!total_.try_take(total_charge)) {
    budget_.give_back(charge);
    return Append::kOverTotal;
  }
  // Growing may move the pages, so a view taken before an append must not be used after it.
  if (bytes.size() > mapped_ - size_ && !reserve(after)) {
    budget_.give_back(charge);
    total_.give_back(total_charge);
    return Append::kOverTotal;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ = after;
  charged_ += charge;
  total_charged_ += total_charge;
  return Append::kDone;
}

void BridgeLineBuffer::verified() {
  budget_.give_back(charged_);
  // Zeroed so that release does not give the same bytes back twice.
  charged_ = 0;
  verified_ = true;
}

bool BridgeLineBuffer::reserve(size_t wanted) {
  // For 200000 wanted bytes the size goes 65536, 131072, 262144.
  size_t size = std::max(kFirstMapping, mapped_);
  while (size < wanted) size *= 2;
  void* p = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, mapped_, size, MREMAP_MAYMOVE);
  // A failed mremap leaves the old mapping in place, so the line held so far stays readable.
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  mapped_ = size;
  return true;
}

void BridgeLineBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  budget_.give_back(charged_);
  total_.give_back(total_charged_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
  charged_ = 0;
  total_charged_ = 0;
  verified_ = false;
}

}  // namespace brv
