#include "runtime/shutdown.h"

#include "runtime/waiter_list.h"

namespace brv {

struct ShutdownTrigger::State {
  std::shared_ptr<runtime_internal::WaiterList> waiters;
};

ShutdownTrigger::ShutdownTrigger(const asio::any_io_executor& executor)
    : state_(std::make_shared<State>(State{runtime_internal::WaiterList::create(executor)})) {}

void ShutdownTrigger::trigger() const { state_->waiters->latch(); }

bool ShutdownTrigger::is_triggered() const { return state_->waiters->latched(); }

asio::awaitable<void> ShutdownTrigger::wait() const {
  auto waiters = state_->waiters;  // the frame keeps the list alive even if this handle goes away
  co_await waiters->async_wait(asio::use_awaitable);
}

}  // namespace brv
