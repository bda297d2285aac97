#include "runtime/waiter_list.h"

#include <algorithm>

#include <asio/execution/context.hpp>
#include <asio/execution_context.hpp>
#include <asio/query.hpp>

namespace brv::runtime_internal {
namespace {

// Knows every waiter list of one execution context, to destroy their parked waits at its shutdown the
// way the context destroys its own pending operations.
class WaiterRegistry final : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;

  explicit WaiterRegistry(asio::execution_context& context)
      : asio::execution_context::service(context) {}

  void add(std::weak_ptr<WaiterList> list) {
    std::lock_guard lock(mu_);
    if (lists_.size() >= prune_at_) {
      std::erase_if(lists_, [](const auto& w) { return w.expired(); });
      prune_at_ = std::max<size_t>(64, lists_.size() * 2);
    }
    lists_.push_back(std::move(list));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<WaiterList>> lists;
    {
      std::lock_guard lock(mu_);
      lists.swap(lists_);
    }
    for (const auto& w : lists) {
      if (auto list = w.lock()) list->abandon();
    }
  }

  std::mutex mu_;
  std::vector<std::weak_ptr<WaiterList>> lists_;
  size_t prune_at_ = 64;
};

}  // namespace

std::shared_ptr<WaiterList> WaiterList::create(const asio::any_io_executor& executor) {
  auto list = std::make_shared<WaiterList>(executor);
  asio::execution_context& context = asio::query(executor, asio::execution::context);
  asio::use_service<WaiterRegistry>(context).add(list);
  return list;
}

WaiterList::~WaiterList() = default;

void WaiterList::raise() {
  std::unique_ptr<Parked> op;
  {
    std::lock_guard lock(mu_);
    if (parked_.empty()) {
      permit_ = true;
      return;
    }
    op = std::move(parked_.front().op);
    parked_.erase(parked_.begin());
  }
  op->complete(asio::error_code{});
}

void WaiterList::latch() {
  std::vector<Entry> woken;
  {
    std::lock_guard lock(mu_);
    latched_ = true;
    woken.swap(parked_);
  }
  for (auto& e : woken) e.op->complete(asio::error_code{});
}

bool WaiterList::latched() const {
  std::lock_guard lock(mu_);
  return latched_;
}

void WaiterList::cancel(uint64_t id) {
  std::unique_ptr<Parked> op;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(parked_.begin(), parked_.end(), [id](const Entry& e) { return e.id == id; });
    if (it == parked_.end()) return;  // already woken
    op = std::move(it->op);
    parked_.erase(it);
  }
  op->complete(asio::error::operation_aborted);
}

void WaiterList::abandon() {
  std::vector<Entry> dropped;
  {
    std::lock_guard lock(mu_);
    dropped.swap(parked_);
  }
  // Destroying a wait destroys the task that awaited it, which may release this very list: `dropped`
  // is a local, so nothing here touches the list afterwards.
}

}  // namespace brv::runtime_internal
