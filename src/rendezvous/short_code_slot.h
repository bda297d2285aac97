// The host's 6-digit code as the desktop interface shows it, shared between the interface's thread and
// the publish task.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include <asio/awaitable.hpp>

#include "rendezvous/published_room.h"
#include "rendezvous/rendezvous.h"

namespace brv {

struct ShortCodeSlot {
  struct Idle {  // nothing requested; the initial value, and again once sharing stops
    bool operator==(const Idle&) const = default;
  };
  struct Creating {  // a publish task is running
    bool operator==(const Creating&) const = default;
  };
  struct Ready {
    PublishedRoom room;
    bool operator==(const Ready&) const = default;
  };
  struct Unavailable {  // LAN-only, short codes off, or the room could not be created; no message kept
    bool operator==(const Unavailable&) const = default;
  };
  using Value = std::variant<Idle, Creating, Ready, Unavailable>;

  Value value;

  bool operator==(const ShortCodeSlot&) const = default;
};

// One ShortCodeSlot behind one mutex. Shared through std::shared_ptr by the interface and the publish
// task; the lock is only ever held to copy or replace the value, never across a wait. Any thread.
class SharedShortCodeSlot {
 public:
  ShortCodeSlot get() const;
  void set(ShortCodeSlot slot);
  // Stores `next` and returns what was there, in one locked step (so a Ready room being replaced can
  // be handed to a deletion task without a publish task slipping in between).
  ShortCodeSlot exchange(ShortCodeSlot next);

 private:
  mutable std::mutex mu_;
  ShortCodeSlot slot_;
};

// Spawned on the runtime by the interface after it set the slot to Creating. Creates the room and
// stores Ready with it, or Unavailable on any failure (the error is dropped, nothing is logged).
// Whatever the slot holds by then is replaced; a room held there before is not deleted.
asio::awaitable<void> ui_publish_short_code_task(RendezvousContext ctx, std::string base_url, std::string invite,
                                                 std::shared_ptr<SharedShortCodeSlot> slot);

}  // namespace brv
