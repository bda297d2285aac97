// Where the local bridge keeps a request line that did not arrive in one read. Until the line has
// shown the right token, what it holds past its first read's worth is charged to one budget of the
// listener, and no line may take more than a share of it: clients that never present a valid token
// cannot grow the viewer's memory past the budget together, nor can a few of them leave a client that
// shows its token at once without room. The buffer's pages are its own, mapped for it and unmapped on
// release, so that memory goes back to the system at once instead of staying with the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace brv {

// Bytes that all connections together may hold before their token is checked. Any thread.
class UnverifiedLineBudget {
 public:
  // A line that has not shown the right token may be at most `limit / kShares` long.
  static constexpr size_t kShares = 8;

  explicit UnverifiedLineBudget(size_t limit) : limit_(limit) {}
  UnverifiedLineBudget(const UnverifiedLineBudget&) = delete;
  UnverifiedLineBudget& operator=(const UnverifiedLineBudget&) = delete;

  // Reserves `n` more bytes; false, with nothing reserved, when that would pass the limit.
  bool try_take(size_t n);
  void give_back(size_t n);
  size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }
  // The longest line without the right token.
  size_t share() const { return limit_ / kShares; }

 private:
  const size_t limit_;
  std::atomic<size_t> in_use_{0};
};

// One connection's line as it arrives. Used from one connection's strand; the budget outlives it.
class BridgeLineBuffer {
 public:
  // Not charged: a client shows its token within them, and every connection holds as much in its
  // read chunk anyway, so the connection cap bounds them.
  static constexpr size_t kUncharged = 8 * 1024;

  enum class Append { kDone, kOverShare, kOverBudget };

  explicit BridgeLineBuffer(UnverifiedLineBudget& budget) : budget_(budget) {}
  ~BridgeLineBuffer() { release(); }
  BridgeLineBuffer(const BridgeLineBuffer&) = delete;
  BridgeLineBuffer& operator=(const BridgeLineBuffer&) = delete;

  // Appends `bytes`, or nothing when the line would pass its share or the budget (or the system gave
  // no memory, reported as the budget).
  Append append(std::string_view bytes);
  // The line has shown the right token: it no longer counts against the budget.
  void verified();
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  size_t charged() const { return charged_; }
  // Unmaps the pages and gives the charge back; the buffer is empty again.
  void release();

 private:
  bool reserve(size_t wanted);

  UnverifiedLineBudget& budget_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  size_t charged_ = 0;
  bool verified_ = false;
};

}  // namespace brv
