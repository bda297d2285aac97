// Where the local bridge keeps a request line that did not arrive in one read. What it holds past its
// first read's worth is charged to the listener's total for all lines in flight, whatever their token,
// so that no set of clients, token holders included, grows the viewer's memory past it. Until the line
// has shown the right token it is also charged to a smaller budget, of which no line may take more
// than a share: clients that never present a valid token cannot fill the total together, nor can a
// few of them leave a client that shows its token at once without room. The buffer's pages are its own, mapped for it and unmapped on
// release, so that memory goes back to the system at once instead of staying with the allocator.
#pragma once

#include <atomic>
#include <cstddef>
#include <string_view>

namespace brv {

// Bytes that lines may hold together. Any thread.
class LineBudget {
 public:
  explicit LineBudget(size_t limit) : limit_(limit) {}
  LineBudget(const LineBudget&) = delete;
  LineBudget& operator=(const LineBudget&) = delete;

  // Reserves `n` more bytes; false, with nothing reserved, when that would pass the limit.
  bool try_take(size_t n);
  void give_back(size_t n);
  size_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  size_t limit() const { return limit_; }

 private:
  const size_t limit_;
  std::atomic<size_t> in_use_{0};
};

// Bytes that all connections together may hold before their token is checked.
class UnverifiedLineBudget : public LineBudget {
 public:
  // A line that has not shown the right token may be at most `limit / kShares` long.
  static constexpr size_t kShares = 8;

  using LineBudget::LineBudget;
  // The longest line without the right token.
  size_t share() const { return limit() / kShares; }
};

// One connection's line as it arrives. Used from one connection's strand; the budget outlives it.
class BridgeLineBuffer {
 public:
  // Not charged: a client shows its token within them, and every connection holds as much in its
  // read chunk anyway, so the connection cap bounds them.
  static constexpr size_t kUncharged = 8 * 1024;

  // kOverBudget: the budget of lines without the right token; kOverTotal: the total of all lines.
  enum class Append { kDone, kOverShare, kOverBudget, kOverTotal };

  BridgeLineBuffer(UnverifiedLineBudget& budget, LineBudget& total) : budget_(budget), total_(total) {}
  ~BridgeLineBuffer() { release(); }
  BridgeLineBuffer(const BridgeLineBuffer&) = delete;
  BridgeLineBuffer& operator=(const BridgeLineBuffer&) = delete;

  // Appends `bytes`, or nothing when the line would pass its share, the budget or the total (or the
  // system gave no memory, reported as the total).
  Append append(std::string_view bytes);
  // The line has shown the right token: it no longer counts against the budget (it still does
  // against the total).
  void verified();
  std::string_view view() const { return {data_, size_}; }
  size_t size() const { return size_; }
  size_t charged() const { return charged_; }
  size_t charged_to_total() const { return total_charged_; }
  // Unmaps the pages and gives the charge back; the buffer is empty again.
  void release();

 private:
  bool reserve(size_t wanted);

  UnverifiedLineBudget& budget_;
  LineBudget& total_;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
  size_t charged_ = 0;
  size_t total_charged_ = 0;
  bool verified_ = false;
};

}  // namespace brv
