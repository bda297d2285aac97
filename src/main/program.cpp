#include "main/program.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include "base/log.h"
#include "cli/command_table.h"
#include "cli/parser.h"
#include "lazy/brv_lazy_gnutls.h"
#include "main/front_ends.h"
#include "main/quiet_failure.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"

namespace brv {
namespace {

void write_and_flush(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int exit_status_of(const Status& status) {
  if (status.ok()) return 0;
  if (!is_quiet_failure(status.error())) write_and_flush(stderr, status.error().exit_block() + "\n");
  return 1;
}

// The headless drivers return without waiting for their sessions: the accept loop, a viewer's session
// and its capture thread may still be running. Shutting the runtime down would wait for them (the
// capture thread is joined when its session is destroyed), so the process ends here once its output
// is flushed, with every thread still where it was.
[[noreturn]] void end_process_now(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

// The short-lived commands are done once their front-end returns: stopping and joining one worker per
// processor and the blocking pool would only add the time each of those threads needs to be scheduled
// once more (tens of milliseconds on a busy machine) before the exit status. The process ends with the
// runtime still up; leak-checking builds check first, as a normal exit would.
[[noreturn]] void end_finished_process(int status) {
#if defined(__SANITIZE_ADDRESS__)
  __lsan_do_leak_check();
#endif
  end_process_now(status);
}

Result<std::shared_ptr<Runtime>> build_runtime() {
  try {
    return Runtime::create();
  } catch (const std::system_error& e) {
    return Error(e.code().message(), ErrorKind::kIo);
  }
}

// The console session commands bind a QUIC endpoint first thing. Binding TLS now, while the process
// has a single thread, keeps the loader's mapping work free of the cross-processor page-table flushes
// it costs once the workers run. A missing library is reported where the endpoint is bound.
void preload_session_libraries(const Cli& cli) {
  if (!cli.command) return;
  const Commands::Variant& command = cli.command->value;
  const auto* host = std::get_if<Commands::Host>(&command);
  const auto* join = std::get_if<Commands::Join>(&command);
  if ((host != nullptr && !host->gui) || (join != nullptr && join->headless)) (void)load_gnutls_library();
}

GuiLaunchOptions gui_options(const Cli& cli, RelayChoice relay) {
  GuiLaunchOptions options;
  options.relay = std::move(relay);
  options.theme = cli.theme;
  options.ai_mode = AiMode::kCopilot;
  return options;
}

// Runs the one front-end of this process; `rt` is handed over.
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
  if (const auto* join = std::get_if<Commands::Join>(&command)) {
    if (!join->headless) {
      GuiLaunchOptions options = gui_options(cli, std::move(relay));
      options.join_code = join->code;
      options.name = join->name;
      options.ai_mode = join->ai_mode;
      return exit_status_of(run_gui(std::move(rt), std::move(options)));
    }
    // Like the host: the driver does not wait for its session task, which may still be closing.
    const Status status = run_join_headless(rt, *join, std::move(relay));
    end_process_now(exit_status_of(status));
  }
  if (std::holds_alternative<Commands::Mcp>(command)) {
    const Status status = run_mcp_stdio_server(rt);
    end_finished_process(exit_status_of(status));
  }
  if (std::holds_alternative<Commands::McpConfig>(command)) {
    write_and_flush(stdout, mcp_config_json() + "\n");
    end_finished_process(0);
  }
  const auto& ai = std::get<Commands::Ai>(command);
  const Status status = run_ai_command(ai.command);
  end_finished_process(exit_status_of(status));
}

int run(int argc, char** argv) {
  init_logging();
  ignore_sigpipe();

  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  cli::ParseOutcome outcome = cli::parse_command_line(args);
  if (auto* exit = std::get_if<cli::ParseExit>(&outcome)) {
    write_and_flush(stdout, exit->out);
    write_and_flush(stderr, exit->err);
    return exit->status;
  }
  const Cli& cli = std::get<Cli>(outcome);
  if (cli.version) {
    write_and_flush(stdout, "Brivantale " + std::string(cli::kVersionText) + "\n");
    return 0;
  }
  preload_session_libraries(cli);
  auto runtime = build_runtime();
  if (!runtime.ok()) return exit_status_of(std::move(runtime).error());
  return dispatch(cli, std::move(runtime).value());
}

}  // namespace

int run_program(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return exit_status_of(Error(e.what()));
  } catch (...) {
    return exit_status_of(Error("unexpected failure"));
  }
}

}  // namespace brv
