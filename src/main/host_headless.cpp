// `brivantale host` without --gui: shares the screen (or the synthetic test display) from a console,
// prints its codes and waits for Ctrl+C (or SIGTERM, SIGHUP).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>

#include "a11y/os_ui_tree_provider.h"
#include "a11y/synthetic_ui_tree.h"
#include "base/clock.h"
#include "base/text.h"
#include "capture/monitor_capture_source.h"
#include "capture/synthetic_display.h"
#include "cli/command_table.h"
#include "host/host_start.h"
#include "input/os_input_backend.h"
#include "input/synthetic_input_backend.h"
#include "main/front_ends.h"
#include "rendezvous/code_service_url.h"
#include "rendezvous/rendezvous.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"
#include "runtime/timeout.h"

namespace brv {
namespace {

// How long the driver lets a stopping host session close its viewer's connection before the process
// ends, so the viewer hears "host shutdown" rather than waiting for its idle time-out.
constexpr std::chrono::milliseconds kStopGrace{500};

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct HostSources {
  std::unique_ptr<CaptureSource> capture;
  std::unique_ptr<InputBackend> input;
  UiTreeProvider provider;
};

Result<HostSources> build_sources(bool synthetic) {
  HostSources sources;
  if (synthetic) {
    sources.capture = std::make_unique<SyntheticDisplay>(1280, 720);
    sources.input = std::make_unique<SyntheticInputBackend>();
    sources.provider = make_synthetic_ui_tree_provider(false, [] { return now_us(); });
    return sources;
  }
  BRV_TRY(auto monitor, list_monitors(0));
  sources.capture = std::move(monitor);
  // Without an input controller the host still shares the screen; viewers' input then goes nowhere.
  auto os_input = OsInputBackend::Create();
  if (os_input.ok()) {
    sources.input = std::move(os_input).value();
  } else {
    sources.input = std::make_unique<SyntheticInputBackend>();
  }
  sources.provider = make_os_ui_tree_provider();
  return sources;
}

HostConfig headless_host_config(const HostHeadlessArgs& args, RelayChoice relay) {
  HostConfig config;
  config.host_label = args.name ? *args.name : default_host_label();
  config.relay = std::move(relay);
  config.max_width = 1920;
  config.fps = 24;
  config.bitrate = 3'500'000;
  config.auto_accept = args.auto_accept;
  config.codec = args.lossless ? VideoCodecKind::kZstdRgba : VideoCodecKind::kH264;
  config.auto_accept_permission = to_permission_level(args.permission);
  return config;
}

// A room on the short-code service when relays are on and short codes are not switched off; every
// failure leaves the host without one, silently.
asio::awaitable<std::optional<PublishedRoom>> publish_short_code(Runtime& rt, const RelayChoice& relay,
                                                                 std::string invite) {
  if (relay.kind() == RelayChoice::Kind::kDisabled) co_return std::nullopt;
  std::optional<std::string> base = code_service_url();
  if (!base) co_return std::nullopt;
  auto create = rendezvous_create_room(RendezvousContext::on(rt), std::move(*base), std::move(invite));
  Result<PublishedRoom> room = co_await std::move(create);
  if (!room.ok()) co_return std::nullopt;
  co_return std::move(room).value();
}

asio::awaitable<Status> host_headless(std::shared_ptr<Runtime> rt, HostHeadlessArgs args, RelayChoice relay) {
  BRV_CO_TRY(HostSources sources, build_sources(args.synthetic));
  RelayChoice relay_for_code = relay;
  HostConfig config = headless_host_config(args, std::move(relay));
  HostEnvironment env;
  env.blocking_pool = &rt->blocking_pool();
  auto start = host_start(std::move(config), std::move(sources.capture), std::move(sources.input),
                          std::move(sources.provider), std::move(env));
  BRV_CO_TRY(HostHandles host, co_await std::move(start));
  const std::string invite = host_state_snapshot(host.state).invite;

  auto publish = publish_short_code(*rt, relay_for_code, invite);
  std::optional<PublishedRoom> room = co_await std::move(publish);

  // The listener is in place before the lines appear, so a script that answers the last line with
  // Ctrl+C stops the host instead of killing it. A press before this point ends the process. A service
  // manager's SIGTERM and a closing terminal's SIGHUP stop the host the same way.
  std::optional<CtrlCWatcher> ctrl_c;
  std::optional<Error> listener_error;
  try {
    ctrl_c.emplace(rt->executor(), AlsoWatch::kTerminationAndHangUp);
  } catch (const std::system_error& e) {
    listener_error = Error(e.code().message(), ErrorKind::kIo);
  }

  print_line("Brivantale " + std::string(cli::kVersionText) + " hosting ready.");
  // The formatted code comes from a remote service: it must not drive the terminal.
  if (room) print_line("PHONE CODE (5 min): " + escape_control(room->formatted));
  print_line("CODE: " + invite);
  print_line("Press Ctrl+C to stop sharing.");

  // Without a listener the room lapses at the service and the dropped command sender stops the host.
  if (listener_error) co_return std::move(*listener_error);
  co_await ctrl_c->wait();
  // From here a second Ctrl+C gets the default handling and ends the process.
  ctrl_c.reset();

  if (room) {
    auto withdraw = rendezvous_delete_room(RendezvousContext::on(*rt), std::move(*room));
    co_await std::move(withdraw);
  }
  send_host_command(host.commands, CmdStop{});
  auto finished = host.finished.wait();
  (void)co_await with_timeout(std::move(finished), kStopGrace);
  // The process ends with the host's tasks where they are: the keyboard is given back first (a slice
  // of typing in progress finishes and maps its spare keycodes back), and nothing types after that.
  auto give_back = [input = host.input] { input->shut_down(); };
  co_await run_blocking(rt->blocking_pool(), std::move(give_back));
  co_return ok_status();
}

}  // namespace

Status run_host_headless(const std::shared_ptr<Runtime>& rt, const HostHeadlessArgs& args, RelayChoice relay) {
  return rt->block_on(host_headless(rt, args, std::move(relay)));
}

}  // namespace brv
