/*
 * Brings a host online and then serves it from one long-running coroutine. host_start first takes
 * the steps that can return an error, the bind and the invite encoding, and only then spawns
 * host_accept_loop, so an error leaves no loop behind. With no viewer connected the loop applies
 * commands itself; during a session it lends the command receiver to host_viewer_session. The
 * caller and the loop share the state, the input backend and the finished trigger, while the
 * endpoint, the capture source and the receiver move into the loop.
 */
#include "host/host_start.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "base/log.h"
#include "host/host_session.h"
#include "protocol/invite_code.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

constexpr const char* kTarget = "brivantale::host";

struct AcceptLoopArgs {
  HostConfig config;
  p2p::Endpoint endpoint;
  SessionSecretBytes secret;
  std::unique_ptr<CaptureSource> capture;
  InputBackendHandle input;
  UiTreeProvider provider;
  HostEnvironment env;
  HostStateHandle state;
  HostCommandReceiver commands;
  ShutdownTrigger finished;
};

enum class IdleOutcome { kContinue, kStop };

// A command while no viewer is connected. Runs on the blocking pool (the emergency stop holds the
// state while the input backend lets go).
IdleOutcome apply_idle_command(const HostCommand& command, SharedHostState& state, SharedInputBackend& input) {
  // Held until return, release_all() included, so no other holder of this mutex sees an emergency
  // stop half applied.
  std::lock_guard lock(state.mu);
  HostState& s = state.state;
  if (auto* c = std::get_if<CmdSetPermission>(&command)) {
    s.permission = c->permission;
  } else if (auto* a = std::get_if<CmdSetAiPaused>(&command)) {
    s.ai_paused = a->paused;
  } else if (auto* p = std::get_if<CmdSetPrivacyPaused>(&command)) {
    s.privacy_paused = p->paused;
  } else if (std::holds_alternative<CmdEmergencyStop>(command)) {
    s.permission = PermissionLevel::kViewOnly;
    s.ai_paused = true;
    input.release_all();
  } else if (std::holds_alternative<CmdStop>(command)) {
    return IdleOutcome::kStop;
  }
  return IdleOutcome::kContinue;  // Approve, Decline, AskUserReply, Disconnect: ignored
}

// Resets what belongs to the viewer who left. Permission, both pauses, the invite, recent_audit
// and frames_sent carry over to the next wait.
void clear_session_traces(SharedHostState& state) {
  std::lock_guard lock(state.mu);
  HostState& s = state.state;
  s.status = HostSessionEnded{};
  s.annotations.clear();
  s.ai_cursor.reset();
  s.pending_prompt.reset();
  s.path = ConnectionPathInfo{};
}

asio::awaitable<void> host_accept_loop(AcceptLoopArgs a) {
  HostSessionDeps deps;
  deps.config = a.config;
  // Must come before the next line, which moves a.capture away and leaves it null.
  deps.monitors = a.capture->monitors();
  deps.capture = std::make_shared<SharedCaptureSource>(std::move(a.capture));
  deps.input = std::move(a.input);
  deps.own_id = a.endpoint.id().bytes;
  deps.secret = a.secret;
  deps.provider = a.provider;
  deps.clipboard = a.env.clipboard;
  deps.state = a.state;
  deps.blocking_pool = a.env.blocking_pool;
  deps.clock = a.env.clock;
  deps.capture_clock = a.env.capture_clock;
  asio::thread_pool& pool = *a.env.blocking_pool;

  for (;;) {
    // Index 0 is a command, index 1 a connection. A session is awaited inside this loop, so no
    // second viewer is accepted until the first is done.
    auto event = co_await race(a.commands.recv(), a.endpoint.accept());
    if (event.index() == 0) {
      std::optional<HostCommand>& command = std::get<0>(event);
      if (!command) break;  // every sender dropped: Stop
      // The job may borrow deps because the loop awaits it before going on, which keeps deps alive
      // in the coroutine frame.
      auto job = [&deps, cmd = std::move(*command)] { return apply_idle_command(cmd, *deps.state, *deps.input); };
      if (co_await run_blocking(pool, std::move(job)) == IdleOutcome::kStop) break;
      continue;
    }
    std::optional<p2p::Incoming>& incoming = std::get<1>(event);
    if (!incoming) {  // the endpoint was closed under us
      a.finished.trigger();
      co_return;
    }
    Result<p2p::Connection> connection = co_await with_timeout(incoming->connection(), kHandshakeLimit, *deps.clock);
    // A failed handshake costs only that connection; the loop goes back to waiting.
    if (!connection.ok()) {
      log_warn(kTarget, "incoming connection failed: " + connection.error().joined());
      continue;
    }
    const bool must_stop = co_await host_viewer_session(std::move(*connection), deps, a.commands);
    // Runs after a session that ends in a stop too, so it has to come before the must_stop check.
    auto release = [&deps] { deps.input->release_all(); };
    co_await run_blocking(pool, std::move(release));
    if (must_stop) break;
    clear_session_traces(*deps.state);
  }

  {
    // The inner scope drops the mutex before the co_await below; a lock held across a suspension
    // could block other threads or be released on the wrong one.
    std::lock_guard lock(a.state->mu);
    a.state->state.status = HostStopped{};
  }
  co_await a.endpoint.close();
  a.finished.trigger();
}

}  // namespace

asio::awaitable<Result<HostHandles>> host_start(HostConfig config, std::unique_ptr<CaptureSource> capture,
                                                std::unique_ptr<InputBackend> input,
                                                UiTreeProvider provider, HostEnvironment env) {
  if (!env.clipboard) env.clipboard = std::shared_ptr<Clipboard>(Clipboard::Create());
  auto bind = bind_host_endpoint(config.relay, env.bind);
  BRV_CO_TRY(p2p::Endpoint endpoint, co_await std::move(bind));
  const SessionSecretBytes secret = random_session_secret();
  // The ticket is taken from the bound endpoint, so the bind has to come first. The same secret
  // reaches each session through deps.
  SessionInvite invite = make_session_invite(endpoint_ticket(endpoint), secret, config.host_label);
  BRV_CO_TRY(std::string code, encode_invite_code(invite));

  HostState initial = host_state_default();
  initial.invite = std::move(code);
  initial.host_label = config.host_label;
  initial.permission = config.auto_accept_permission;
  auto state = std::make_shared<SharedHostState>(std::move(initial), *env.clock);

  auto ex = co_await asio::this_coro::executor;
  auto queue = UnboundedQueue<HostCommand>::create(ex);
  ShutdownTrigger finished(ex);
  auto shared_input = std::make_shared<SharedInputBackend>(std::move(input));
  // config and env are moved from here, so the label and the clock are read above.
  AcceptLoopArgs args{std::move(config), std::move(endpoint), secret,
                      std::move(capture), shared_input,       std::move(provider),
                      std::move(env),     state,              std::move(queue.second),
                      finished};
  asio::co_spawn(asio::make_strand(ex), host_accept_loop(std::move(args)), asio::detached);
  co_return HostHandles{state, std::move(queue.first), finished, std::move(shared_input)};
}

}  // namespace brv
