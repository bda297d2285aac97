#include "main/program.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "base/log.h"
#include "cli/command_table.h"
#include "cli/parser.h"
#include "main/front_ends.h"
#include "main/program_exit.h"
#include "main/quiet_failure.h"
#include "runtime/runtime.h"
#include "runtime/signals.h"

namespace brv {

void write_and_flush(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int exit_status_of(const Status& status) {
  if (status.ok()) return 0;
  if (!is_quiet_failure(status.error())) write_and_flush(stderr, status.error().exit_block() + "\n");
  return 1;
}

Result<std::shared_ptr<Runtime>> build_runtime(RuntimeOptions options) {
  try {
    return Runtime::create(options);
  } catch (const std::system_error& e) {
    return Error(e.code().message(), ErrorKind::kIo);
  }
}

namespace {

// The window, `host` and `join` open a session; the other commands only talk to one.
bool opens_session(const Cli& cli) {
  if (!cli.command) return true;
  const Commands::Variant& command = cli.command->value;
  return std::holds_alternative<Commands::Host>(command) || std::holds_alternative<Commands::Join>(command);
}

// Runs `mcp`, `mcp-config` or an `ai` subcommand; `rt` is handed over.
int dispatch_tool(const Cli& cli, std::shared_ptr<Runtime> rt) {
  const Commands::Variant& command = cli.command->value;
  if (std::holds_alternative<Commands::Mcp>(command)) {
    Status status = run_mcp_stdio_server(rt);
    rt.reset();
    return exit_status_of(status);
  }
  if (std::holds_alternative<Commands::McpConfig>(command)) {
    rt.reset();
    write_and_flush(stdout, mcp_config_json() + "\n");
    return 0;
  }
  const auto& ai = std::get<Commands::Ai>(command);
  Status status = run_ai_command(rt, ai.command);
  rt.reset();
  return exit_status_of(status);
}

int run(int argc, char** argv, const SessionCommandRunner& run_session_command) {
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
  if (opens_session(cli)) return run_session_command(cli, argv);
  // These commands make one bridge request at a time: a thread per processor would only cost start-up.
  auto runtime = build_runtime(RuntimeOptions{1, 1});
  if (!runtime.ok()) return exit_status_of(std::move(runtime).error());
  return dispatch_tool(cli, std::move(runtime).value());
}

}  // namespace

int run_program(int argc, char** argv, const SessionCommandRunner& run_session_command) {
  try {
    return run(argc, argv, run_session_command);
  } catch (const std::exception& e) {
    return exit_status_of(Error(e.what()));
  } catch (...) {
    return exit_status_of(Error("unexpected failure"));
  }
}

}  // namespace brv
