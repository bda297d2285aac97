/*
 * Carries the outcome of creating a room from a coroutine to the readers of a mutex-guarded slot.
 * The coroutine touches the slot once, after its co_await has finished, so readers see the earlier
 * value until then.
 */
#include "rendezvous/short_code_slot.h"

#include <utility>

namespace brv {

ShortCodeSlot SharedShortCodeSlot::get() const {
  std::lock_guard lock(mu_);
  return slot_;
}

void SharedShortCodeSlot::set(ShortCodeSlot slot) {
  std::lock_guard lock(mu_);
  slot_ = std::move(slot);
}

ShortCodeSlot SharedShortCodeSlot::exchange(ShortCodeSlot next) {
  std::lock_guard lock(mu_);
  // After the swap the by-value parameter holds the old state, which is returned.
  std::swap(slot_, next);
  return next;
}

asio::awaitable<void> ui_publish_short_code_task(RendezvousContext ctx, std::string base_url, std::string invite,
                                                 std::shared_ptr<SharedShortCodeSlot> slot) {
  auto op = rendezvous_create_room(std::move(ctx), std::move(base_url), std::move(invite));
  Result<PublishedRoom> created = co_await std::move(op);
  ShortCodeSlot outcome;
  if (created.ok()) {
    outcome.value = ShortCodeSlot::Ready{std::move(created).value()};
  } else {
    outcome.value = ShortCodeSlot::Unavailable{};
  }
  slot->set(std::move(outcome));
}

}  // namespace brv
