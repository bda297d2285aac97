// The commands a README section shows, read the way a reader pastes them: the fenced code blocks of
// one section, and each command line turned into the arguments of the program it starts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace brv::testing {

struct CodeBlock {
  std::string info;                // the word after the opening fence ("sh", "json"), may be empty
  std::vector<std::string> lines;  // the lines between the fences
};

// The fenced code blocks under the heading line `heading` (for example "## First try"), up to the next
// heading of the same or a higher level; an error when the heading is missing or a fence is left open.
Result<std::vector<CodeBlock>> section_code_blocks(std::string_view markdown, std::string_view heading);

// The program's arguments in a command line that starts with one of `launchers` (each a list of words,
// e.g. {"bash", "scripts/run.sh"}). Lines the test cannot run verbatim are errors that say why: another
// launcher, or shell syntax (quotes, variables, pipes, redirections, continuations) beyond plain words.
Result<std::vector<std::string>> program_arguments(std::string_view line,
                                                   const std::vector<std::vector<std::string>>& launchers);

// The path after `exec` in a launcher script's line `exec PATH "$@"`, relative to the checkout when
// it starts from a variable (`"$checkout"/build/...`), or an error when there is none.
Result<std::string> exec_target(std::string_view script);

}  // namespace brv::testing
