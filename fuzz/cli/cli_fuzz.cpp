// Parses arbitrary argument lists (the input split at NUL bytes). Every outcome must be a parsed
// command line, help on standard output with status 0, or a usage error on standard error with
// status 2; and parsing the same arguments again must give the same outcome.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "cli/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) args.push_back(std::move(current));

  const brv::cli::ParseOutcome outcome = brv::cli::parse_command_line(args);
  if (const auto* exit = std::get_if<brv::cli::ParseExit>(&outcome)) {
    const bool help = exit->status == 0 && !exit->out.empty() && exit->err.empty();
    const bool usage = exit->status == 2 && exit->out.empty() && !exit->err.empty();
    if (!help && !usage) std::abort();
  }
  const brv::cli::ParseOutcome again = brv::cli::parse_command_line(args);
  if (outcome.index() != again.index()) std::abort();
  if (const auto* exit = std::get_if<brv::cli::ParseExit>(&outcome)) {
    const auto& other = std::get<brv::cli::ParseExit>(again);
    if (exit->out != other.out || exit->err != other.err) std::abort();
  }
  return 0;
}
