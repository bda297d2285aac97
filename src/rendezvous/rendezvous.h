// The short-code service operations: create a room for the host's invite, resolve what the helper
// typed into an invite, delete a room. Each builds its own client and makes one request; the request
// runs on the blocking pool and is awaited, so runtime workers never block.
#pragma once

#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/result.h"
#include "rendezvous/published_room.h"
#include "rendezvous/rendezvous_client.h"
#include "runtime/clock.h"
#include "runtime/runtime.h"
#include "transport/relay_choice.h"

namespace brv {

// What the operations need from their surroundings. A plain value; what it points at (the runtime's
// pool, a process-wide clock) outlives every operation.
struct RendezvousContext {
  asio::thread_pool* blocking = nullptr;          // the runtime's blocking pool: every HTTP exchange runs there
  const Clock* clock = &SteadyClock::instance();  // when rooms were read and whether they have expired
  RendezvousClientOptions client;                 // tests shorten the deadline

  // The runtime's blocking pool, the steady clock and the real 6 s deadline.
  static RendezvousContext on(Runtime& runtime) {
    RendezvousContext ctx;
    ctx.blocking = &runtime.blocking_pool();
    return ctx;
  }
};

// POST {base}/v1/rooms with the invite. Errors: the client's build error; "reach short-code service";
// "parse short-code response"; "short-code service rejected ticket: {error text or HTTP status}".
asio::awaitable<Result<PublishedRoom>> rendezvous_create_room(RendezvousContext ctx, std::string base_url,
                                                              std::string invite);

// Turns the helper's text into an invite code text: a "BRIV-" invite is returned as typed (trimmed)
// without a request; a 6-digit code is looked up with GET {base}/v1/rooms/{code}. The outermost error
// message is written for the user. 6-digit codes are refused with relays disabled (LAN-only).
asio::awaitable<Result<std::string>> resolve_join_code(RendezvousContext ctx, std::string typed, RelayChoice relay);

// DELETE {base}/v1/rooms/{code} with the room's token. Sends nothing for a room without a usable token
// or one that has expired; every outcome is ignored.
asio::awaitable<void> rendezvous_delete_room(RendezvousContext ctx, PublishedRoom room);

}  // namespace brv
