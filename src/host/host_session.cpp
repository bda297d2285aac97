#include "host/host_session.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <thread>
#include <variant>

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "base/text.h"
#include "host/capture_encode_loop.h"
#include "host/video_sender.h"
#include "base/log.h"
#include "protocol/control_writer_io.h"
#include "protocol/check_code.h"
#include "protocol/framing_io.h"
#include "runtime/abortable_task.h"
#include "runtime/runtime.h"
#include "runtime/timeout.h"
#include "transport/connection_path_io.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

// Writes `rejected` and waits (bounded) until the viewer has it, so it sees the reason rather than a
// broken connection. Failures are not acted on.
asio::awaitable<void> send_rejected(p2p::SendStream& send, std::string reason) {
  const ControlMessage msg = msg::Rejected{std::move(reason)};
  Status written = co_await write_control_message(send, msg);
  if (written.ok()) (void)co_await send.finish_and_wait_acked(kRejectFlushLimit);
}

// What may wait for the viewer on its control stream: past kMaxPendingControlBytes the viewer is
// disconnected, with a log line naming the byte count and the limit. (Built outside the session
// coroutine: g++ 12 mishandles capturing lambdas written in coroutine bodies.)
ControlBacklogLimit viewer_backlog_limit(p2p::Connection connection) {
  auto disconnect = [connection](size_t waiting) mutable {
    log_warn("brivantale::host", fmt::format("disconnecting the viewer: {} bytes of control messages wait for it "
                                             "(limit {}); it is not reading its control stream",
                                             waiting, kMaxPendingControlBytes));
    connection.close(0, "host disconnected");
  };
  return ControlBacklogLimit{kMaxPendingControlBytes, std::move(disconnect)};
}

// Why the rest of a text was not typed when the session ended under it.
constexpr std::string_view kTypingEndedBySession = "the session ended";
// Why the rest of an AI agent's text was not typed after the helper's Freeze AI (its release_all).
constexpr std::string_view kTypingFrozenByHelper = "the helper froze the AI";
// Viewer messages read ahead of their turn while a text is typed, beyond the control reader's own
// read-ahead, so a Freeze AI sent behind a few more of the agent's actions is still seen within a slice.
constexpr size_t kTypingLookahead = 8;

// Moves what the control reader has queued into `ahead` (up to kTypingLookahead), keeping the order.
void read_ahead(ControlInbox::Receiver& in_rx, std::deque<Result<ControlMessage>>& ahead) {
  while (ahead.size() < kTypingLookahead) {
    std::optional<Result<ControlMessage>> next = in_rx.try_recv();
    if (!next) return;
    ahead.push_back(std::move(*next));
  }
}

// Whether the viewer has sent a release_all that waits behind the text being typed.
bool release_all_waits(const std::deque<Result<ControlMessage>>& ahead) {
  return std::any_of(ahead.begin(), ahead.end(), [](const Result<ControlMessage>& m) {
    return m.ok() && std::holds_alternative<msg::ReleaseAll>(*m);
  });
}

enum class CommandOutcome { kContinue, kDisconnect, kStop };

// Applies one host command while a viewer is connected. Runs on the blocking pool.
CommandOutcome apply_session_command(const HostCommand& command, const HostSessionDeps& deps,
                                     SessionFlags& flags, std::atomic<bool>& keyframe,
                                     const OutgoingSender& outgoing) {
  auto changed = [&](PermissionLevel p, bool ai, bool privacy) {
    (void)outgoing.send(msg::PermissionChanged{p, ai, privacy});
  };
  // Changes the session's flags under their lock; the values after the change.
  auto update_flags = [&](auto&& fn) {
    std::lock_guard lock(flags.mu);
    fn(flags.values);
    return flags.values;
  };
  auto set_state = [&](auto&& fn) {
    std::lock_guard lock(deps.state->mu);
    fn(deps.state->state);
  };
  return std::visit(
      [&](const auto& c) -> CommandOutcome {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, CmdSetPermission>) {
          const SessionFlagValues v = update_flags([&](SessionFlagValues& f) {
            if (c.permission != PermissionLevel::kControl && f.permission == PermissionLevel::kControl) {
              deps.input->release_all();
            }
            f.permission = c.permission;
          });
          set_state([&](HostState& s) { s.permission = c.permission; });
          changed(v.permission, v.ai_paused, v.privacy_paused);
        } else if constexpr (std::is_same_v<C, CmdSetAiPaused>) {
          const SessionFlagValues v = update_flags([&](SessionFlagValues& f) { f.ai_paused = c.paused; });
          set_state([&](HostState& s) { s.ai_paused = c.paused; });
          changed(v.permission, v.ai_paused, v.privacy_paused);
        } else if constexpr (std::is_same_v<C, CmdSetPrivacyPaused>) {
          const SessionFlagValues v = update_flags([&](SessionFlagValues& f) {
            f.privacy_paused = c.paused;
            if (c.paused) deps.input->release_all();
          });
          keyframe.store(true);
          set_state([&](HostState& s) { s.privacy_paused = c.paused; });
          changed(v.permission, v.ai_paused, v.privacy_paused);
        } else if constexpr (std::is_same_v<C, CmdEmergencyStop>) {
          {
            std::lock_guard lock(flags.mu);
            flags.values.permission = PermissionLevel::kViewOnly;
            flags.values.ai_paused = true;
          }
          deps.input->release_all();
          bool privacy = false;
          set_state([&](HostState& s) {
            s.permission = PermissionLevel::kViewOnly;
            s.ai_paused = true;
            privacy = s.privacy_paused;
          });
          changed(PermissionLevel::kViewOnly, true, privacy);
        } else if constexpr (std::is_same_v<C, CmdAskUserReply>) {
          set_state([&](HostState& s) { s.pending_prompt.reset(); });
          (void)outgoing.send(msg::AskUserReply{c.id, c.done, c.note});
        } else if constexpr (std::is_same_v<C, CmdDisconnect>) {
          return CommandOutcome::kDisconnect;
        } else if constexpr (std::is_same_v<C, CmdStop>) {
          return CommandOutcome::kStop;
        }
        return CommandOutcome::kContinue;  // Approve, Decline: dropped
      },
      command);
}

// The next queued host command, if any; a closed and drained queue reads as Stop.
std::optional<HostCommand> next_command_now(HostCommandReceiver& commands) {
  if (std::optional<HostCommand> command = commands.try_recv()) return command;
  if (!commands.is_closed()) return std::nullopt;
  if (std::optional<HostCommand> last = commands.try_recv()) return last;  // queued just before the close
  return CmdStop{};
}

}  // namespace

std::string host_viewer_name(const std::string& helper_name) {
  if (is_blank(helper_name)) return "Helper";
  return truncate_chars(helper_name, 48);
}

asio::awaitable<bool> host_viewer_session(p2p::Connection connection, const HostSessionDeps& deps,
                                          HostCommandReceiver& commands) {
  const Clock& clock = *deps.clock;
  const HostConfig& config = deps.config;
  auto ex = co_await asio::this_coro::executor;

  // 1. The viewer opens the control stream.
  Result<p2p::BiStream> accepted = co_await with_timeout(connection.accept_bi(), kHandshakeLimit, clock);
  if (!accepted.ok()) co_return false;
  auto send = std::make_shared<p2p::SendStream>(std::move(accepted->send));
  auto recv = std::make_shared<p2p::RecvStream>(std::move(accepted->recv));

  // 2-4. The hello, within the handshake limit.
  Result<std::optional<ControlMessage>> first =
      co_await read_control_message_timeout(*recv, kHandshakeLimit, clock);
  const msg::Hello* hello = nullptr;
  if (first.ok() && first->has_value()) hello = std::get_if<msg::Hello>(&**first);
  if (hello == nullptr) {
    co_await send_rejected(*send, "Invalid handshake");
    co_return false;
  }
  if (hello->version != kProtocolVersion) {
    std::string reason = fmt::format("Protocol version mismatch (host v{})", kProtocolVersion);
    co_await send_rejected(*send, std::move(reason));
    co_return false;
  }
  if (!session_secret_matches(hello->secret_b32, deps.secret)) {
    co_await send_rejected(*send, "Invalid session code");
    co_return false;
  }

  // 5. Names.
  const p2p::EndpointId viewer_id = connection.remote_id();
  const std::string sas_code = compute_sas_code(deps.own_id, viewer_id.bytes, deps.secret);
  const std::string peer_id = viewer_id.to_hex().substr(0, 10);
  const std::string viewer_name = host_viewer_name(hello->helper_name);
  const bool prefer_lossless = hello->prefer_lossless;

  // 6. Awaiting approval; a write failure shows up in the steps that follow.
  {
    const ControlMessage waiting = msg::AwaitingApproval{sas_code, config.host_label};
    (void)co_await write_control_message(*send, waiting);
  }

  // 7. Approval.
  PermissionLevel granted = config.auto_accept_permission;
  if (!config.auto_accept) {
    {
      std::lock_guard lock(deps.state->mu);
      deps.state->state.status = HostAwaitingApproval{viewer_name, peer_id, sas_code};
    }
    for (bool approved = false; !approved;) {
      auto event = co_await race(commands.recv(), connection.closed());
      if (event.index() == 1) co_return false;  // the viewer went away
      std::optional<HostCommand>& command = std::get<0>(event);
      if (!command || std::holds_alternative<CmdStop>(*command)) {
        co_await send_rejected(*send, "Host closed");
        co_return true;
      }
      if (auto* approve = std::get_if<CmdApprove>(&*command)) {
        granted = approve->permission;
        approved = true;
      } else if (auto* decline = std::get_if<CmdDecline>(&*command)) {
        co_await send_rejected(*send, decline->reason);
        co_return false;
      }
    }
  }

  // 8. Welcome.
  const VideoCodecKind codec = prefer_lossless ? VideoCodecKind::kZstdRgba : config.codec;
  ScreenRect rect;
  {
    std::lock_guard lock(deps.capture->mu);
    rect = deps.capture->source->target_rect();
  }
  SysInfo sysinfo = build_sys_info(config.host_label, deps.monitors);
  const ConnectionPathInfo path = connection_path_info(connection);
  SessionFlagValues initial;
  initial.permission = granted;
  {
    std::lock_guard lock(deps.state->mu);
    HostState& s = deps.state->state;
    s.permission = granted;
    s.status = HostConnected{viewer_name, peer_id, sas_code};
    s.path = path;
    initial.ai_paused = s.ai_paused;
    initial.privacy_paused = s.privacy_paused;
  }
  {
    const ControlMessage welcome =
        msg::Welcome{kProtocolVersion,  config.host_label,     sas_code, rect.width,  rect.height, granted,
                     initial.ai_paused, initial.privacy_paused, codec,   std::move(sysinfo)};
    Status written = co_await write_control_message(*send, welcome);
    if (!written.ok()) co_return false;
  }

  // 10. The machinery.
  auto flags = std::make_shared<SessionFlags>(initial);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto keyframe = std::make_shared<std::atomic<bool>>(true);
  auto cell = PacketCell::create(ex);
  auto sender_ready = std::make_shared<std::atomic<bool>>(true);
  auto make_ns = std::make_shared<std::atomic<int64_t>>(0);

  CaptureLoopParams loop;
  loop.stop = stop;
  loop.keyframe = keyframe;
  loop.flags = flags;
  loop.capture = deps.capture;
  loop.cell = cell;
  loop.sender_ready = sender_ready;
  loop.make_ns = make_ns;
  loop.bitrate = config.bitrate;
  loop.fps = std::clamp<uint32_t>(config.fps, 5, 60);
  loop.max_width = config.max_width;
  loop.codec = codec;
  loop.clock = deps.capture_clock;
  std::thread capture_thread;
  try {
    capture_thread = std::thread(capture_encode_loop, std::move(loop));
  } catch (const std::system_error&) {
    connection.close(0, "host disconnected");
    co_return false;  // no stream without the capture thread
  }

  VideoSenderArgs sender_args{connection, cell, deps.state, stop, sender_ready, make_ns};
  AbortableTask sender(ex, host_video_sender_task(std::move(sender_args)));

  auto out_queue = ControlOutbox::create(ex);
  OutgoingSender out_tx = std::move(out_queue.first);
  QueuedControlWriter control_writer(ex, send, std::move(out_queue.second), viewer_backlog_limit(connection));

  auto in_queue = ControlInbox::create(ex, kControlReadAhead);
  ControlInbox::Receiver in_rx = std::move(in_queue.second);
  AbortableTask reader(ex, run_control_reader(recv, std::move(in_queue.first)));

  AuditRing audit;
  DispatchContext ctx{flags,         keyframe,           deps.capture, deps.input,  deps.provider,
                      deps.clipboard, config.host_label, deps.monitors, deps.state, &audit,
                      out_tx,         std::nullopt};

  // The session loop. The host's commands come first: a command waits at most for the one viewer
  // message or the one slice of a long text being handled, so an emergency stop or a permission drop
  // takes effect before any further input of a flooding viewer or typing, and everything handled after
  // it passes the gates it set.
  bool stop_result = false;
  Clock::time_point next_tick = clock.now();
  std::deque<Result<ControlMessage>> read_ahead_queue;  // taken from the inbox while a text was typed
  std::optional<HostCommand> woken_by;  // a command taken while waiting
  for (bool running = true; running;) {
    std::optional<HostCommand> command = std::move(woken_by);
    woken_by.reset();
    if (!command) command = next_command_now(commands);
    if (command) {
      auto job = [&, cmd = std::move(*command)] {
        return apply_session_command(cmd, deps, *flags, *keyframe, out_tx);
      };
      const CommandOutcome outcome = co_await run_blocking(*deps.blocking_pool, std::move(job));
      switch (outcome) {
        case CommandOutcome::kContinue:
          break;
        case CommandOutcome::kDisconnect:
          connection.close(0, "host disconnected");
          running = false;
          break;
        case CommandOutcome::kStop:
          stop_result = true;
          connection.close(0, "host shutdown");
          running = false;
          break;
      }
      continue;
    }

    if (clock.now() >= next_tick) {
      next_tick = std::max(next_tick + 1s, clock.now());
      const ConnectionPathInfo now_path = connection_path_info(connection);
      std::lock_guard lock(deps.state->mu);
      deps.state->state.path = now_path;
      continue;
    }

    // A long text is typed a slice per turn, so the commands above stop its rest at once; viewer
    // messages wait for it, as they waited for the whole text, except that the helper's Freeze AI (a
    // release_all queued behind an AI agent's text) stops the rest of that text. The release_all itself
    // and every other message are then handled in their order.
    if (ctx.typing) {
      if (connection.close_cause()) {
        host_drop_typing(ctx, kTypingEndedBySession);  // the viewer left
        continue;
      }
      read_ahead(in_rx, read_ahead_queue);
      if (ctx.typing->actor.is_ai() && release_all_waits(read_ahead_queue)) {
        host_drop_typing(ctx, kTypingFrozenByHelper);
        continue;
      }
      auto job = [&ctx] { host_continue_typing(ctx); };
      co_await run_blocking(*deps.blocking_pool, std::move(job));
      continue;
    }

    std::optional<Result<ControlMessage>> incoming;
    if (!read_ahead_queue.empty()) {
      incoming = std::move(read_ahead_queue.front());
      read_ahead_queue.pop_front();
    } else {
      incoming = in_rx.try_recv();
    }
    if (!incoming && in_rx.is_closed()) {
      incoming = in_rx.try_recv();  // sent just before the close
      if (!incoming) break;         // the reader is gone
    }
    if (incoming) {
      if (!incoming->ok()) break;  // read error or end of stream
      auto job = [&ctx, m = std::move(**incoming)]() mutable { host_execute_input_action(std::move(m), ctx); };
      co_await run_blocking(*deps.blocking_pool, std::move(job));
      continue;
    }

    // Nothing is ready: wait for a command, a viewer message or the tick. The message side takes
    // nothing, so whichever side loses the race leaves its item for the next turn.
    auto inputs = race(commands.recv(), in_rx.wait_ready());
    auto event = co_await race(std::move(inputs), clock.sleep_until(next_tick));
    if (event.index() == 0 && std::get<0>(event).index() == 0) {
      std::optional<HostCommand>& taken = std::get<0>(std::get<0>(event));
      woken_by = taken ? std::move(taken) : std::optional<HostCommand>(CmdStop{});  // closed: Stop
    }
  }

  // Only the log tells a console host that its viewer vanished rather than left.
  if (const std::optional<p2p::CloseCause> cause = connection.close_cause(); cause && cause->lost_to_network()) {
    log_warn("brivantale::host", fmt::format("the connection to viewer {} ({}) was lost", viewer_name, peer_id));
  }

  // Teardown.
  host_drop_typing(ctx, kTypingEndedBySession);
  stop->store(true);
  sender.abort();
  cell->close();
  control_writer.abort();
  out_tx.close();
  reader.abort();
  in_rx.close();
  auto join = [&capture_thread] { capture_thread.join(); };
  co_await run_blocking(*deps.blocking_pool, std::move(join));
  co_return stop_result;
}

}  // namespace brv
