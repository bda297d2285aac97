// Where the local bridge keeps a request line that did not arrive in one read, until its token has
// been checked. Every connection's buffer draws on one budget of the listener, so clients that never
// present a valid token cannot grow the viewer's memory past it together; and the buffer's pages are
// its own, mapped for it and unmapped on release, so that memory goes back to the system at once
// instead of staying with the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace brv {

// Bytes that all connections together may hold before their token is checked. Any thread.
class UnverifiedLineBudget {
 public:
  explicit UnverifiedLineBudget(size_t limit) : limit_(limit) {}
  UnverifiedLineBudget(const UnverifiedLineBudget&) = delete;
  UnverifiedLineBudget& operator=(const UnverifiedLineBudget&) = delete;

  // Reserves `n` more bytes; false, with nothing reserved, when that would pass the limit.
  bool try_take(size_t n);
  void give_back(size_t n);
  size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }

 private:
  const size_t limit_;
  std::atomic<size_t> in_use_{0};
};

// One connection's line as it arrives. Holds as many bytes of the budget as it holds of the line.
// Used from one connection's strand; the budget outlives it.
class BridgeLineBuffer {
 public:
  explicit BridgeLineBuffer(UnverifiedLineBudget& budget) : budget_(budget) {}
  ~BridgeLineBuffer() { release(); }
  BridgeLineBuffer(const BridgeLineBuffer&) = delete;
  BridgeLineBuffer& operator=(const BridgeLineBuffer&) = delete;

  // Appends `bytes`; false, with nothing appended, when the budget cannot cover them or the system
  // gave no memory.
  bool append(std::string_view bytes);
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  // Unmaps the pages and gives the bytes back to the budget; the buffer is empty again.
  void release();

 private:
  bool reserve(size_t wanted);

  UnverifiedLineBudget& budget_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

}  // namespace brv
