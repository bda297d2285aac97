#include "main/session_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>
#include <variant>

#include "main/front_ends.h"
#include "main/program_exit.h"

namespace brv {
namespace {

// The headless drivers return without waiting for their sessions: the accept loop, a viewer's session
// and its capture thread may still be running. Shutting the runtime down would wait for them (the
// capture thread is joined when its session is destroyed), so the process ends here once its output
// is flushed, with every thread still where it was.
[[noreturn]] void end_process_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

GuiLaunchOptions gui_options(const Cli& cli, RelayChoice relay) {
  GuiLaunchOptions options;
  options.relay = std::move(relay);
  options.theme = cli.theme;
  options.ai_mode = AiMode::kCopilot;
  return options;
}

// Runs the one session front-end of this process; `rt` is handed over.
int dispatch(const Cli& cli, std::shared_ptr<Runtime> rt) {
  RelayChoice relay = relay_choice_of(cli);
  if (!cli.command) return exit_status_of(run_gui(std::move(rt), gui_options(cli, std::move(relay))));

  const Commands::Variant& command = cli.command->value;
  if (const auto* host = std::get_if<Commands::Host>(&command)) {
    if (host->gui) {
      GuiLaunchOptions options = gui_options(cli, std::move(relay));
      options.start_hosting = true;
      options.synthetic = host->synthetic;
      return exit_status_of(run_gui(std::move(rt), std::move(options)));
    }
    const Status status = run_host_headless(rt, *host, std::move(relay));
    end_process_now(exit_status_of(status));
  }
  const auto& join = std::get<Commands::Join>(command);
  if (!join.headless) {
    GuiLaunchOptions options = gui_options(cli, std::move(relay));
    options.join_code = join.code;
    options.name = join.name;
    options.ai_mode = join.ai_mode;
    return exit_status_of(run_gui(std::move(rt), std::move(options)));
  }
  // Like the host: the driver does not wait for its session task, which may still be closing.
  const Status status = run_join_headless(rt, join, std::move(relay));
  end_process_now(exit_status_of(status));
}

}  // namespace

int run_session_command_here(const Cli& cli) {
  auto runtime = build_runtime();
  if (!runtime.ok()) return exit_status_of(std::move(runtime).error());
  return dispatch(cli, std::move(runtime).value());
}

}  // namespace brv
