/*
 * Renders usage lines and help pages from a path of command definitions. The last element of the
 * path is the command described, the earlier ones supply the words before it, and the first
 * supplies the global options. help_page collects rows of left and right text for each section,
 * and append_table aligns them.
 */
#include "cli/help_text.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace brv::cli {
namespace {

// Describes the "help" row, which has no CommandDef of its own.
constexpr std::string_view kHelpAbout = "Print this message or the help of the given subcommand(s)";

std::string command_path_text(std::span<const CommandDef* const> path) {
  std::string text;
  for (const CommandDef* c : path) {
    if (!text.empty()) text += ' ';
    text += c->name;
  }
  return text;
}

// Each part begins with a space so it can follow a help text directly. The theme option gives "
// [default: dark] [possible values: dark, light]".
std::string annotations(std::string_view default_text, ValueKind kind) {
  std::string out;
  if (!default_text.empty()) out += " [default: " + std::string(default_text) + "]";
  const auto values = possible_values(kind);
  if (!values.empty()) {
    out += " [possible values: ";
    for (size_t i = 0; i < values.size(); ++i) {
      if (i) out += ", ";
      out += values[i];
    }
    out += "]";
  }
  return out;
}

// Two columns: the left padded to the widest entry plus two spaces.
void append_table(std::string& out, std::string_view title,
                  const std::vector<std::pair<std::string, std::string>>& rows) {
  // A section without rows leaves out its heading as well.
  if (rows.empty()) return;
  size_t width = 0;
  for (const auto& [left, right] : rows) width = std::max(width, left.size());
  out += "\n";
  out += title;
  out += ":\n";
  for (const auto& [left, right] : rows) {
    std::string line = "  " + left;
    if (!right.empty()) {
      // With a widest entry of 10, an entry of 4 gets 8 spaces, so the right column starts at the
      // same place in each row.
      line.append(width - left.size() + 2, ' ');
      line += right;
    }
    out += line + "\n";
  }
}

}  // namespace

std::string option_display(const OptionDef& option) {
  std::string text = "--" + std::string(option.long_name);
  if (!option.value_name.empty()) text += " <" + std::string(option.value_name) + ">";
  return text;
}

std::string positional_display(const PositionalDef& positional) {
  return (positional.required ? "<" : "[") + std::string(positional.value_name) +
         (positional.required ? ">" : "]");
}

std::string usage_line(std::span<const CommandDef* const> path) {
  // back() needs a non-empty path.
  const CommandDef& cmd = *path.back();
  // "[OPTIONS]" is unconditional because --help is offered on each page.
  std::string text = command_path_text(path) + " [OPTIONS]";
  for (const PositionalDef& p : cmd.positionals) text += " " + positional_display(p);
  if (!cmd.subcommands.empty()) text += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return text;
}

std::string help_page(std::span<const CommandDef* const> path) {
  const CommandDef& cmd = *path.back();
  std::string out;
  out += cmd.about;
  out += "\n\nUsage: " + usage_line(path) + "\n";

  std::vector<std::pair<std::string, std::string>> rows;
  for (const CommandDef& sub : cmd.subcommands) rows.emplace_back(std::string(sub.name), std::string(sub.about));
  if (cmd.help_subcommand) rows.emplace_back("help", std::string(kHelpAbout));
  append_table(out, "Commands", rows);

  rows.clear();
  for (const PositionalDef& p : cmd.positionals) {
    std::string right = std::string(p.help) + annotations(p.default_text, p.kind);
    // With an empty help text the annotation's leading space comes first and would push the column
    // out by one.
    if (!right.empty() && right[0] == ' ') right.erase(0, 1);
    rows.emplace_back(positional_display(p), right);
  }
  append_table(out, "Arguments", rows);

  rows.clear();
  auto add_option = [&rows](const OptionDef& o) {
    // Four spaces take the place of "-V, ", so long names line up.
    std::string left = o.short_name ? std::string("-") + o.short_name + ", " : std::string("    ");
    left += option_display(o);
    std::string right = std::string(o.help) + annotations(o.default_text, o.kind);
    if (!right.empty() && right[0] == ' ') right.erase(0, 1);
    rows.emplace_back(std::move(left), std::move(right));
  };
  for (const OptionDef& o : cmd.options) add_option(o);
  // On the program's own page the global options are already listed, and adding them again would
  // duplicate them.
  if (path.size() > 1) {
    for (const OptionDef& o : path.front()->options) {
      if (o.global) add_option(o);
    }
  }
  // --help is not in the command table, so its row is added by hand.
  rows.emplace_back("-h, --help", "Print help");
  append_table(out, "Options", rows);
  return out;
}

}  // namespace brv::cli
