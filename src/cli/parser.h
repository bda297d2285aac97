// The command-line parser of the `brivantale` executable, built from the definition in
// command_table.h. It never prints and never ends the process: a help request, a usage error or a
// missing subcommand comes back as a ParseExit that main prints and exits with.
//
// Rules beyond the definition:
// - Global options (--lan-only, --relay, --theme) are accepted before or after any subcommand, at any
//   depth; --version and -V only before the subcommand.
// - An option's value is the rest after '=' or the next argument; the next argument is taken unless it
//   starts with '-' and is not a negative number. A flag given a value ("--lossless=true") is refused.
// - An argument that is a negative number ("-5", "-.5e1") is a value, not an option.
// - "--" ends the options: every later argument is positional.
// - An option given twice (globals counted across depths) is refused: which one was meant is unclear.
// - Every argument must be valid UTF-8.
// - `ai` with nothing after it prints the `ai` help on standard error with status 2.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/cli.h"

namespace brv::cli {

// The process must end now: status 0 with help on standard output, or 2 with a usage error on
// standard error. Exactly one of the two texts is non-empty.
struct ParseExit {
  int status = 0;
  std::string out;
  std::string err;
};

using ParseOutcome = std::variant<Cli, ParseExit>;

// `args` are the process arguments after the program name.
ParseOutcome parse_command_line(const std::vector<std::string>& args);

}  // namespace brv::cli
