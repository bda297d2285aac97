// `brivantale join CODE --headless`: a viewer session without a window, driven by other processes
// through the local AI bridge. Prints one banner on standard error, then only watches the session
// until it ends or Ctrl+C. SIGTERM and SIGHUP (a service manager stopping it, its terminal closing)
// end it as Ctrl+C does, so the discovery file does not outlive it.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <asio/awaitable.hpp>

#include "ai_bridge/bridge_listener.h"
#include "base/text.h"
#include "cli/command_table.h"
#include "main/front_ends.h"
#include "rendezvous/rendezvous.h"
#include "runtime/clock.h"
#include "runtime/signals.h"
#include "runtime/timeout.h"
#include "viewer/viewer_connect.h"
#include "viewer/viewer_operations.h"

namespace brv {
namespace {

constexpr std::chrono::milliseconds kPollInterval{500};
// After Ctrl+C the session task gets this long to close its connection, so the host hears that the
// viewer left instead of waiting for its idle time-out. The process does not wait for more.
constexpr std::chrono::milliseconds kLeaveGrace{500};
constexpr std::chrono::milliseconds kLeaveCheck{20};

void print_err(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The session's end text: the host's reason or the session's message; nothing while it runs.
std::optional<std::string> end_text(const ViewerPhase& phase) {
  if (const auto* rejected = std::get_if<ViewerRejected>(&phase)) return rejected->reason;
  if (const auto* ended = std::get_if<ViewerEnded>(&phase)) return ended->message;
  return std::nullopt;
}

asio::awaitable<void> await_session_end(ViewerSession session) {
  const Clock& clock = SteadyClock::instance();
  while (!end_text(session_status_snapshot(session).phase)) co_await clock.sleep_for(kLeaveCheck);
}

asio::awaitable<Status> join_headless(std::shared_ptr<Runtime> rt, JoinHeadlessArgs args, RelayChoice relay) {
  auto resolve = resolve_join_code(RendezvousContext::on(*rt), args.code, relay);
  BRV_CO_TRY(std::string invite, co_await std::move(resolve));
  // The host sees "Helper" unless a name was given; the environment is not consulted on this road.
  auto connect = viewer_connect(std::move(invite), args.name.value_or("Helper"), std::move(relay), args.lossless,
                                args.ai_mode);
  BRV_CO_TRY(ViewerSession session, co_await std::move(connect));

  // Listening from before the bridge starts: a press (or SIGTERM, SIGHUP) from here on is answered by
  // leaving cleanly, so the discovery file never outlives the process. A listener that cannot be
  // installed counts as a press at the first wait.
  std::optional<CtrlCWatcher> leave_signals;
  try {
    leave_signals.emplace(rt->executor(), AlsoWatch::kTerminationAndHangUp);
  } catch (const std::system_error&) {
  }

  AiBridgeOptions bridge_options;
  bridge_options.blocking_pool = &rt->blocking_pool();
  auto start = start_ai_bridge_listener(session, bridge_options);
  BRV_CO_TRY(AiBridgeHandle bridge, co_await std::move(start));
  std::optional<AiBridgeHandle> bridge_slot(std::move(bridge));

  print_err("Brivantale " + std::string(cli::kVersionText) +
            " headless viewer active. Local AI bridge ready (`brivantale mcp` / `brivantale ai status`).\n");

  const Clock& clock = SteadyClock::instance();
  for (;;) {
    bool pressed = !leave_signals;
    if (!pressed) {
      auto press = leave_signals->wait();
      auto tick = clock.sleep_for(kPollInterval);
      pressed = (co_await race(std::move(press), std::move(tick))).index() == 0;
    }
    if (pressed) {
      viewer_disconnect(session);
      bridge_slot.reset();
      auto leave = await_session_end(session);
      (void)co_await with_timeout(std::move(leave), kLeaveGrace);
      co_return ok_status();
    }
    if (std::optional<std::string> text = end_text(session_status_snapshot(session).phase)) {
      bridge_slot.reset();
      // The host chose this text: it must not drive the terminal.
      print_err("Session ended: " + escape_control(*text) + "\n");
      co_return ok_status();
    }
  }
}

}  // namespace

Status run_join_headless(const std::shared_ptr<Runtime>& rt, const JoinHeadlessArgs& args, RelayChoice relay) {
  return rt->block_on(join_headless(rt, args, std::move(relay)));
}

}  // namespace brv
