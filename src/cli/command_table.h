// The declarative definition of the command line: every command, option, positional argument, value
// name, default, value set and help text. The parser and the help pages are built from it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace brv::cli {

enum class ValueKind {
  kFlag,        // present or absent; takes no value
  kString,      // any text, unchanged
  kPath,        // any text, taken as a file path
  kF64,         // decimal floating-point text
  kF32,
  kU32,         // decimal 0..4294967295
  kTheme,       // value sets, matched exactly and listed in this order
  kPermission,
  kAiMode,
};

// The values of a value set in help and error order; empty for the other kinds.
std::span<const std::string_view> possible_values(ValueKind kind);

struct OptionDef {
  std::string_view long_name;   // without the dashes
  char short_name = 0;          // 0: none
  std::string_view value_name;  // empty for flags
  ValueKind kind = ValueKind::kFlag;
  std::string_view help;
  std::string_view default_text;  // empty: absent when not given (no option defaults to "")
  bool global = false;            // accepted before or after any subcommand, at any depth
};

struct PositionalDef {
  std::string_view value_name;
  ValueKind kind = ValueKind::kString;
  bool required = true;
  std::string_view help;
  std::string_view default_text;
};

struct CommandDef {
  std::string_view name;
  std::string_view about;
  std::vector<OptionDef> options;
  std::vector<PositionalDef> positionals;
  std::vector<CommandDef> subcommands;
  bool subcommand_required = false;
  // `help [COMMAND]...` as a subcommand (on commands that have subcommands).
  bool help_subcommand = false;
};

// The whole program, built once.
const CommandDef& program_definition();

// The program's name and version text.
inline constexpr std::string_view kProgramName = "brivantale";
inline constexpr std::string_view kVersionText = "6";

}  // namespace brv::cli
