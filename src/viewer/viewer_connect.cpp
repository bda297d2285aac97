#include "viewer/viewer_connect.h"

#include <chrono>
#include <memory>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include "base/clock.h"
#include "protocol/control_writer_io.h"
#include "protocol/framing_io.h"
#include "protocol/invite_code.h"
#include "runtime/abortable_task.h"
#include "runtime/timeout.h"
#include "transport/connection_path_io.h"
#include "transport/endpoint_ticket.h"
#include "viewer/viewer_host_messages.h"
#include "viewer/viewer_video_receiver.h"

namespace brv {
namespace {

using namespace std::chrono_literals;

void set_phase(const ViewerSessionParts& shares, ViewerPhase phase) {
  shares.update_state([&phase](ViewerState& s) { s.phase = std::move(phase); });
}

// Lambdas stay out of the coroutines below: g++ 12 fails to compile some lambdas inside coroutine
// bodies (an internal compiler error in the thread-sanitizer build).
void set_awaiting_approval(const ViewerSessionParts& shares, const msg::AwaitingApproval& waiting) {
  shares.update_state([&waiting](ViewerState& s) {
    s.sas_code = waiting.sas_code;
    s.host_label = waiting.host_label;
    s.phase = ViewerAwaitingApproval{waiting.sas_code, waiting.host_label};
  });
}

void set_path(const ViewerSessionParts& shares, ConnectionPathInfo path) {
  shares.update_state([&path](ViewerState& s) { s.path = std::move(path); });
}

void apply_welcome(const ViewerSessionParts& shares, msg::Welcome w, ConnectionPathInfo path) {
  shares.update_state([&](ViewerState& s) {
    s.host_label = std::move(w.host_label);
    s.sas_code = std::move(w.sas_code);
    s.width = w.width;
    s.height = w.height;
    s.ai_paused = w.ai_paused;
    s.privacy_paused = w.privacy_paused;
    s.permission = w.permission;
    s.codec = w.codec;
    s.sysinfo = std::move(w.sysinfo);
    s.path = std::move(path);
    s.phase = ViewerConnected{};
  });
}

enum class HandshakeEnd { kWelcome, kOver };

// Reads the host's answers to the hello until the welcome, a rejection or a read failure. No time
// limit: the host's user may take as long as they like.
asio::awaitable<HandshakeEnd> await_host_decision(p2p::RecvStream& recv, const ViewerSessionParts& shares,
                                                  std::optional<msg::Welcome>& welcome) {
  for (;;) {
    Result<ControlMessage> read = co_await read_control_message(recv);
    if (!read.ok()) {
      set_phase(shares, ViewerEnded{"Disconnected before welcome: " + read.error().joined()});
      co_return HandshakeEnd::kOver;
    }
    if (auto* waiting = std::get_if<msg::AwaitingApproval>(&*read)) {
      set_awaiting_approval(shares, *waiting);
    } else if (auto* rejected = std::get_if<msg::Rejected>(&*read)) {
      set_phase(shares, ViewerRejected{std::move(rejected->reason)});
      co_return HandshakeEnd::kOver;
    } else if (auto* w = std::get_if<msg::Welcome>(&*read)) {
      welcome = std::move(*w);
      co_return HandshakeEnd::kWelcome;
    }
    // Anything else before the welcome is dropped.
  }
}

}  // namespace

asio::awaitable<Result<ViewerSession>> viewer_connect(std::string invite_code, std::string helper_name,
                                                      RelayChoice relay, bool prefer_lossless, AiMode ai_mode,
                                                      ViewerConnectOptions options) {
  Result<SessionInvite> invite = parse_invite_code(invite_code);
  if (!invite.ok()) co_return invite.error();
  Result<p2p::EndpointAddr> host = parse_endpoint_ticket(invite->ticket);
  if (!host.ok()) co_return host.error();
  auto bind = bind_viewer_endpoint(std::move(relay), options.bind);
  Result<p2p::Endpoint> endpoint = co_await std::move(bind);
  if (!endpoint.ok()) co_return endpoint.error();

  auto ex = co_await asio::this_coro::executor;
  NewViewerSession made = make_viewer_session(ex, invite->host_label, ai_mode, *options.clock);
  ViewerTaskArgs args{std::move(*endpoint),
                      std::move(*host),
                      invite->secret_b32,
                      std::move(helper_name),
                      prefer_lossless,
                      std::move(made.ends),
                      made.session.task_parts(),
                      options.clock};
  asio::co_spawn(asio::make_strand(ex), viewer_connect_session(std::move(args)), asio::detached);
  co_return std::move(made.session);
}

asio::awaitable<void> viewer_connect_session(ViewerTaskArgs args) {
  const ViewerSessionParts& shares = args.shares;
  const Clock& clock = *args.clock;

  // The handshake. An early end sends no close reason and does not wait for the endpoint.
  Result<p2p::Connection> dialled = co_await args.endpoint.connect(args.host, std::string(ALPN));
  if (!dialled.ok()) {
    set_phase(shares, ViewerEnded{"Connection failed: " + dialled.error().joined()});
    co_return;
  }
  p2p::Connection connection = std::move(*dialled);
  Result<p2p::BiStream> control = co_await connection.open_bi();
  if (!control.ok()) {
    set_phase(shares, ViewerEnded{"Failed to open control channel"});
    co_return;
  }
  auto send = std::make_shared<p2p::SendStream>(std::move(control->send));
  auto recv = std::make_shared<p2p::RecvStream>(std::move(control->recv));
  {
    const ControlMessage hello = msg::Hello{1, args.secret_b32, args.helper_name, args.prefer_lossless};
    Status written = co_await write_control_message(*send, hello);
    if (!written.ok()) {
      set_phase(shares, ViewerEnded{"Failed to send handshake"});
      co_return;
    }
  }
  // The helper may leave while the host's user decides: that ends the wait like a leave in session.
  std::optional<msg::Welcome> welcome;
  Oneshot<ShutdownFired>::Receiver& shutdown_rx = args.ends.shutdown_rx;
  auto decision = await_host_decision(*recv, shares, welcome);
  auto left = shutdown_rx.recv();
  auto handshake = co_await race(std::move(decision), std::move(left));
  if (handshake.index() == 1) {
    connection.close(0, "viewer left");
    set_phase(shares, ViewerEnded{"Session ended"});
    co_await args.endpoint.close();
    co_return;
  }
  if (std::get<0>(handshake) != HandshakeEnd::kWelcome) co_return;
  apply_welcome(shares, std::move(*welcome), connection_path_info(connection));

  // The helpers, each on a strand of its own.
  auto ex = co_await asio::this_coro::executor;
  // The writer ends on a failed write; a message too large for a frame is dropped and it goes on.
  QueuedControlWriter writer(asio::make_strand(ex), send, std::move(args.ends.control_rx));
  send.reset();
  AbortableTask receiver(asio::make_strand(ex), viewer_video_receiver_task(connection, shares));
  auto [inbox_tx, inbox_rx] = ControlInbox::create(ex, kControlReadAhead);
  AbortableTask reader(asio::make_strand(ex), run_control_reader(recv, std::move(inbox_tx)));
  recv.reset();
  Clock::time_point next_tick = clock.now();

  // The session loop: the shutdown signal, the tick and the host's messages, with a random choice
  // among the events that are ready at once.
  std::minstd_rand pick(std::random_device{}());
  bool shutdown = false;
  std::optional<Result<ControlMessage>> held;  // taken from the inbox, not handled yet
  for (;;) {
    if (!shutdown) shutdown = shutdown_rx.try_recv().has_value();
    if (!held) held = inbox_rx.try_recv();
    if (!held && inbox_rx.is_closed()) held = Result<ControlMessage>(Error("control stream reader ended"));
    const bool tick = clock.now() >= next_tick;

    enum Event { kShutdown, kTick, kMessage };
    Event ready[3];
    size_t n = 0;
    if (shutdown) ready[n++] = kShutdown;
    if (tick) ready[n++] = kTick;
    if (held) ready[n++] = kMessage;
    if (n == 0) {
      auto inputs = race(shutdown_rx.recv(), inbox_rx.recv());
      auto event = co_await race(std::move(inputs), clock.sleep_until(next_tick));
      if (event.index() == 0) {
        auto& which = std::get<0>(event);
        if (which.index() == 0) {
          shutdown = true;
        } else if (std::get<1>(which)) {
          held = std::move(*std::get<1>(which));
        }
      }
      continue;
    }

    const Event chosen = ready[n == 1 ? 0 : pick() % n];
    if (chosen == kShutdown) {
      connection.close(0, "viewer left");
      set_phase(shares, ViewerEnded{"Session ended"});
      break;
    }
    if (chosen == kTick) {
      next_tick += 1s;  // missed ticks come at once, one per missed second
      ConnectionPathInfo path = connection_path_info(connection);
      set_path(shares, std::move(path));
      continue;
    }
    Result<ControlMessage> message = std::move(*held);
    held.reset();
    if (!message.ok()) {
      // A host that closes the session is heard; one that went silent until the idle time-out was
      // lost to the network, and the helper should not be told the host left.
      const std::optional<p2p::CloseCause> cause = connection.close_cause();
      const bool lost = cause && cause->lost_to_network();
      set_phase(shares, ViewerEnded{lost ? kConnectionLostText : "Host ended the session"});
      break;
    }
    viewer_apply_host_message(shares, std::move(*message), now_us());
  }

  // The end: stop the helpers (queued messages are not written), then close the endpoint and wait.
  writer.abort();
  receiver.abort();
  reader.abort();
  inbox_rx.close();
  co_await args.endpoint.close();
}

}  // namespace brv
