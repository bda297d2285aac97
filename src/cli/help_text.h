// Help pages and usage lines built from the command definition.
#pragma once

#include <span>
#include <string>

#include "cli/command_table.h"

namespace brv::cli {

// `path` runs from the program to the command whose help is shown (at least the program).
std::string usage_line(std::span<const CommandDef* const> path);
std::string help_page(std::span<const CommandDef* const> path);

// "--name <NAME>" or "--lossless"; positionals as "<CODE>".
std::string option_display(const OptionDef& option);
std::string positional_display(const PositionalDef& positional);

}  // namespace brv::cli
