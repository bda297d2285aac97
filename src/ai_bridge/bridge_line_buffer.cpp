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

bool UnverifiedLineBudget::try_take(size_t n) {
  size_t used = in_use_.load(std::memory_order_relaxed);
  if (n == 0) return true;
  do {
    if (n > limit_ || used > limit_ - n) return false;
  } while (!in_use_.compare_exchange_weak(used, used + n, std::memory_order_relaxed));
  return true;
}

void UnverifiedLineBudget::give_back(size_t n) { in_use_.fetch_sub(n, std::memory_order_relaxed); }

BridgeLineBuffer::Append BridgeLineBuffer::append(std::string_view bytes) {
  if (bytes.empty()) return Append::kDone;
  size_t charge = 0;
  if (!verified_) {
    const size_t after = size_ + bytes.size();
    if (after > budget_.share()) return Append::kOverShare;
    charge = after > kUncharged ? after - kUncharged - charged_ : 0;
    if (!budget_.try_take(charge)) return Append::kOverBudget;
  }
  if (bytes.size() > mapped_ - size_ && !reserve(size_ + bytes.size())) {
    budget_.give_back(charge);
    return Append::kOverBudget;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  charged_ += charge;
  return Append::kDone;
}

void BridgeLineBuffer::verified() {
  budget_.give_back(charged_);
  charged_ = 0;
  verified_ = true;
}

bool BridgeLineBuffer::reserve(size_t wanted) {
  size_t size = std::max(kFirstMapping, mapped_);
  while (size < wanted) size *= 2;
  void* p = data_ == nullptr ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                             : ::mremap(data_, mapped_, size, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  data_ = static_cast<char*>(p);
  mapped_ = size;
  return true;
}

void BridgeLineBuffer::release() {
  if (data_ != nullptr) ::munmap(data_, mapped_);
  budget_.give_back(charged_);
  data_ = nullptr;
  size_ = 0;
  mapped_ = 0;
  charged_ = 0;
  verified_ = false;
}

}  // namespace brv
