// The local bridge of a viewer process: a TCP listener on 127.0.0.1 through which the `ai` and `mcp`
// processes of the same user hand tool requests to this viewer's session. Each connection carries one
// request line and one reply line. Address and token are published in the discovery file, which is in
// place before the first connection can be served and is deleted when the handle goes.
//
//   BRV_CO_TRY(AiBridgeHandle bridge, co_await start_ai_bridge_listener(session));
//   ...                      // the bridge serves until `bridge` is destroyed
//
// Clients are other local processes: every line is untrusted until its token matched. A client can
// hold no more than one bounded line of memory and one idle time-out of a connection; all lines in
// flight together hold no more than the listener's total, and those without a checked token no more
// than a smaller budget, of which no line takes more than a share. Open connections stay within a cap,
// whatever they send: a newcomer at the cap closes a connection that was answered without being
// served, else the oldest that has shown nothing valid yet, else it waits, unread, for a place. Each connection runs on a strand of its own, and a line
// longer than one read is checked on the blocking pool, so no client's line holds up the others.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/thread_pool.hpp>

#include "base/result.h"
#include "viewer/viewer_session.h"

namespace brv {

// A connection that has not sent its whole line by then is closed without a reply. Clients write their
// line at once; waiting for a person happens after it, while the request executes.
inline constexpr std::chrono::seconds kBridgeLineTimeout{30};

// What all connections together may buffer of lines that have not shown the right token yet. One line
// may hold an eighth of it (UnverifiedLineBudget::share); a line that would pass either is refused,
// saying which.
inline constexpr size_t kBridgeUnverifiedLineBudget = 32 * 1024 * 1024;

// What all connections together may buffer of lines, whatever their token: four of the longest lines
// (kMaxBridgeRequestLine), beside the budget of unverified lines. A line that would pass it is
// refused with a reply that names it.
inline constexpr size_t kBridgeLineTotal = 64 * 1024 * 1024;

struct AiBridgeOptions {
  // Where the screenshot tool encodes its PNG; inline in the connection's task when none.
  asio::thread_pool* blocking_pool = nullptr;
  // The discovery file; the environment's path (bridge_discovery_path) when none.
  std::optional<std::filesystem::path> discovery_path;
  // Open connections at most, besides a few on their way out after making room. 0: a quarter of the
  // process's descriptor limit, between 16 and 1024, so the rest of the viewer keeps descriptors
  // however many local clients connect.
  size_t max_connections = 0;
  // See kBridgeUnverifiedLineBudget.
  size_t unverified_line_budget = kBridgeUnverifiedLineBudget;
  // See kBridgeLineTotal.
  size_t line_total = kBridgeLineTotal;
};

// The running bridge. Destroying it stops the listener at once (later connection attempts are
// refused), then deletes the discovery file if it still holds this bridge's token. Connections
// already accepted finish their one request and reply. Move-only; any thread.
class AiBridgeHandle {
 public:
  struct Shared;

  explicit AiBridgeHandle(std::shared_ptr<Shared> shared);
  ~AiBridgeHandle();
  AiBridgeHandle(AiBridgeHandle&&) noexcept = default;
  AiBridgeHandle& operator=(AiBridgeHandle&&) noexcept;
  AiBridgeHandle(const AiBridgeHandle&) = delete;
  AiBridgeHandle& operator=(const AiBridgeHandle&) = delete;

  // "127.0.0.1:<port>", as written to the file.
  const std::string& addr() const;
  const std::string& token() const;
  const std::filesystem::path& path() const;
  // Bytes of request lines charged now to the budget of lines without a checked token (see
  // kBridgeUnverifiedLineBudget).
  size_t unverified_line_bytes() const;
  // Bytes of request lines charged now to the total of all lines in flight (see kBridgeLineTotal).
  size_t line_bytes() const;
  // Connections open now, and how many of them were answered without being served and wait only for
  // their client to read the reply (the first to make room).
  struct Connections {
    size_t open = 0;
    size_t refused = 0;
  };
  Connections connections() const;

 private:
  void stop();
  std::shared_ptr<Shared> shared_;
};

// Binds, makes the token, writes the discovery file and starts accepting. Runs inside the runtime;
// the accept loop and every connection run on it as their own tasks.
asio::awaitable<Result<AiBridgeHandle>> start_ai_bridge_listener(ViewerSession session,
                                                                 AiBridgeOptions options = {});

}  // namespace brv
