/*
 * Turns a list of argument strings into a Cli record, or into a ParseExit holding help text or a
 * usage error. One pass walks down the command definitions and keeps a stack of levels, from the
 * program to the deepest command reached. Options and positionals are checked and stored as text
 * in their level, and the first problem or help request ends the pass. After the last argument the
 * deepest level is checked for missing parts, and then the texts become typed records. That
 * conversion unwraps parse results untested, so it must come after the checks.
 */
#include "cli/parser.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <string_view>

#include "base/text.h"
#include "base/utf8.h"
#include "cli/command_table.h"
#include "cli/help_text.h"
#include "cli/value_text.h"

namespace brv::cli {
namespace {

// The arguments matched for one command of the path (the program, a subcommand, an `ai` subcommand).
struct Level {
  const CommandDef* def;
  std::map<std::string, std::string, std::less<>> options;  // long name -> value ("" for flags)
  std::vector<std::string> positionals;
  // Values taken by options count as well. Zero is what tells a bare `ai` from `ai --lan-only`.
  size_t tokens = 0;  // arguments seen after this command's name
};

// With `globals_only` set, a matching option that is not global is treated as absent, which is how
// `host --version` gets refused.
const OptionDef* find_option(std::span<const OptionDef> options, std::string_view name, bool globals_only) {
  for (const OptionDef& o : options) {
    if (o.long_name == name && (!globals_only || o.global)) return &o;
  }
  return nullptr;
}

const CommandDef* find_subcommand(const CommandDef& cmd, std::string_view name) {
  for (const CommandDef& sub : cmd.subcommands) {
    if (sub.name == name) return &sub;
  }
  return nullptr;
}

std::string quoted(std::string_view text) { return "'" + escape_control(text) + "'"; }

// Why `value` is not a valid `kind`, or nothing when it is.
std::optional<std::string> value_problem(ValueKind kind, std::string_view value, const std::string& display) {
  // A kind with a fixed set of values is settled by exact comparison, so `--theme LIGHT` is
  // refused.
  const auto values = possible_values(kind);
  if (!values.empty()) {
    if (std::find(values.begin(), values.end(), value) != values.end()) return std::nullopt;
    std::string list;
    for (size_t i = 0; i < values.size(); ++i) list += (i ? ", " : "") + std::string(values[i]);
    return "invalid value " + quoted(value) + " for '" + display + "'\n  [possible values: " + list + "]";
  }
  // The parsed number is thrown away and the text is kept; the conversion parses it again and
  // relies on this check having passed. Kinds without a case here accept whatever text they get.
  std::optional<Error> error;
  switch (kind) {
    case ValueKind::kU32:
      if (auto r = parse_u32_text(value); !r.ok()) error = r.error();
      break;
    case ValueKind::kF64:
      if (auto r = parse_f64_text(value); !r.ok()) error = r.error();
      break;
    case ValueKind::kF32:
      if (auto r = parse_f32_text(value); !r.ok()) error = r.error();
      break;
    default:
      break;
  }
  if (!error) return std::nullopt;
  return "invalid value " + quoted(value) + " for '" + display + "': " + escape_control(error->message());
}

// Call run() once per object: levels_ keeps the matches, so a second run would add to them.
class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {
    levels_.push_back(Level{&program_definition(), {}, {}, 0});
  }

  ParseOutcome run() {
    // Checked up front for the whole list, so a bad argument is refused even when an earlier one
    // asks for help.
    for (const std::string& arg : args_) {
      if (!is_valid_utf8(arg)) return usage_error("invalid UTF-8 was detected in one or more arguments");
    }
    bool options_ended = false;
    for (size_t i = 0; i < args_.size(); ++i) {
      const std::string& arg = args_[i];
      // Counted before the argument is handled: a subcommand's name counts for its parent, and the
      // level pushed for it starts at zero.
      levels_.back().tokens++;
      std::optional<ParseExit> exit;
      // The first `--` is dropped; a second one arrives with options_ended set and goes to
      // positional().
      if (!options_ended && arg == "--") {
        options_ended = true;
      } else if (!options_ended && arg.starts_with("--")) {
        exit = long_option(i);
      } else if (!options_ended && arg.size() > 1 && arg[0] == '-' && !is_negative_number(arg)) {
        exit = short_option(arg);
      } else {
        exit = positional(i);
      }
      if (exit) return std::move(*exit);
    }
    // Done after the loop so that `join --help` shows its page and does not report the missing
    // <CODE>.
    if (auto exit = check_complete()) return std::move(*exit);
    return to_cli();
  }

 private:
  std::vector<const CommandDef*> path() const {
    std::vector<const CommandDef*> p;
    for (const Level& l : levels_) p.push_back(l.def);
    return p;
  }

  // The usage line is that of the deepest command matched so far, so a bad option after `ai click`
  // shows how to call `click`.
  ParseExit usage_error(const std::string& message) const {
    const auto p = path();
    return ParseExit{2, "", "error: " + message + "\n\nUsage: " + usage_line(p) +
                                "\n\nFor more information, try '--help'.\n"};
  }

  ParseExit help_exit(std::span<const CommandDef* const> p) const { return ParseExit{0, help_page(p), ""}; }

  std::optional<ParseExit> long_option(size_t& i) {
    const std::string& arg = args_[i];
    const size_t eq = arg.find('=');
    // For `--relay=a=b`, eq is 7 and the name is the 5 characters from index 2, `relay`; the value
    // keeps the later `=` and is `a=b`.
    const std::string name = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    std::optional<std::string> inline_value;
    if (eq != std::string::npos) inline_value = arg.substr(eq + 1);

    if (name == "help") {
      if (inline_value) return usage_error("unexpected value " + quoted(*inline_value) + " for '--help' found; no more were expected");
      const auto p = path();
      return help_exit(p);
    }
    // The deepest command is searched first, then the program for its global options; levels in
    // between are not searched. A global option is stored in the program's level, where to_cli()
    // reads it and where a repeat at another depth is noticed.
    Level* owner = &levels_.back();
    const OptionDef* option = find_option(owner->def->options, name, false);
    if (!option && levels_.size() > 1) {
      owner = &levels_.front();
      option = find_option(owner->def->options, name, true);
    }
    if (!option) return usage_error("unexpected argument " + quoted(eq == std::string::npos ? arg : arg.substr(0, eq)) + " found");

    const std::string display = option_display(*option);
    std::string value;
    if (option->kind == ValueKind::kFlag) {
      if (inline_value) {
        return usage_error("unexpected value " + quoted(*inline_value) + " for '" + display +
                           "' found; no more were expected");
      }
    } else if (inline_value) {
      value = *inline_value;
    } else if (i + 1 < args_.size() && takes_as_value(args_[i + 1])) {
      value = args_[++i];
      levels_.back().tokens++;
    } else {
      return usage_error("a value is required for '" + display + "' but none was supplied");
    }
    if (auto problem = value_problem(option->kind, value, display)) return usage_error(*problem);
    // emplace would silently keep the first value, so a repeat has to be caught before it.
    if (owner->options.contains(option->long_name)) {
      return usage_error("the argument '" + display + "' cannot be used multiple times");
    }
    owner->options.emplace(std::string(option->long_name), std::move(value));
    return std::nullopt;
  }

  static bool takes_as_value(const std::string& next) {
    return next.empty() || next[0] != '-' || next == "-" || is_negative_number(next);
  }

  std::optional<ParseExit> short_option(const std::string& arg) {
    if (arg == "-h") {
      const auto p = path();
      return help_exit(p);
    }
    // -V is the program's own flag, accepted only before the subcommand.
    if (arg == "-V" && levels_.size() == 1) {
      Level& root = levels_.front();
      if (root.options.contains("version")) {
        return usage_error("the argument '--version' cannot be used multiple times");
      }
      // Stored under the long name, so `-V --version` is caught as a repeat by long_option().
      root.options.emplace("version", "");
      return std::nullopt;
    }
    return usage_error("unexpected argument " + quoted(arg) + " found");
  }

  std::optional<ParseExit> positional(size_t& i) {
    const std::string& arg = args_[i];
    Level& level = levels_.back();
    const CommandDef& def = *level.def;
    // A command with subcommands reads its next positional as a subcommand name, even after `--`,
    // and does not reach the positional checks below.
    if (!def.subcommands.empty()) {
      if (def.help_subcommand && arg == "help") return help_subcommand(i + 1);
      const CommandDef* sub = find_subcommand(def, arg);
      if (!sub) return usage_error("unrecognized subcommand " + quoted(arg));
      levels_.push_back(Level{sub, {}, {}, 0});
      return std::nullopt;
    }
    if (level.positionals.size() >= def.positionals.size()) {
      return usage_error("unexpected argument " + quoted(arg) + " found");
    }
    const PositionalDef& p = def.positionals[level.positionals.size()];
    if (auto problem = value_problem(p.kind, arg, positional_display(p))) return usage_error(*problem);
    level.positionals.push_back(arg);
    return std::nullopt;
  }

  // `help [COMMAND]...`: the help of the named command, below the current one.
  std::optional<ParseExit> help_subcommand(size_t first) {
    // Starts from the matched path, so `ai help click` and `help ai click` give the same page. The
    // remaining arguments are read purely as command names: `help --lan-only` is an unrecognized
    // subcommand.
    auto p = path();
    for (size_t j = first; j < args_.size(); ++j) {
      const CommandDef* sub = find_subcommand(*p.back(), args_[j]);
      if (!sub) {
        // usage_error() would show the usage of the matched levels; this one has to follow `p`,
        // since `help ai nope` got as far as `ai`.
        return ParseExit{2, "", "error: unrecognized subcommand " + quoted(args_[j]) + "\n\nUsage: " +
                                    usage_line(p) + "\n\nFor more information, try '--help'.\n"};
      }
      p.push_back(sub);
    }
    return help_exit(p);
  }

  std::optional<ParseExit> check_complete() const {
    const Level& level = levels_.back();
    const CommandDef& def = *level.def;
    if (def.subcommand_required) {
      // Nothing at all after the command: show what it offers instead of an error.
      if (level.tokens == 0) {
        const auto p = path();
        return ParseExit{2, "", help_page(p)};
      }
      std::string names;
      for (const CommandDef& sub : def.subcommands) names += (names.empty() ? "" : ", ") + std::string(sub.name);
      if (def.help_subcommand) names += ", help";
      return usage_error("'" + [&] {
        std::string t;
        for (const Level& l : levels_) t += (t.empty() ? "" : " ") + std::string(l.def->name);
        return t;
      }() + "' requires a subcommand but one was not provided\n  [subcommands: " + names + "]");
    }
    std::string missing;
    // Positionals fill from the left, so the missing ones begin at the stored count. For `ai click
    // 1` that is k = 1, and <Y> alone is listed.
    for (size_t k = level.positionals.size(); k < def.positionals.size(); ++k) {
      if (def.positionals[k].required) missing += "\n  " + positional_display(def.positionals[k]);
    }
    if (!missing.empty()) return usage_error("the following required arguments were not provided:" + missing);
    return std::nullopt;
  }

  // ---- Conversion of the matches into the records; every value was checked while matching.

  static std::string_view option_text(const Level& level, std::string_view name) {
    // A given value wins even when it is empty; the definition's default applies when the option
    // was left out. The returned view points into the level or the definition and must not outlive
    // them.
    if (auto it = level.options.find(name); it != level.options.end()) return it->second;
    for (const OptionDef& o : level.def->options) {
      if (o.long_name == name) return o.default_text;
    }
    return {};
  }
  static bool flag(const Level& l, std::string_view name) { return l.options.contains(name); }
  static std::optional<std::string> optional_text(const Level& l, std::string_view name) {
    if (auto it = l.options.find(name); it != l.options.end()) return it->second;
    return std::nullopt;
  }
  static std::string text(const Level& l, std::string_view name) { return std::string(option_text(l, name)); }
  // Unwrapped without a test: given values passed value_problem(), but default texts did not, so a
  // numeric default in the definition has to parse.
  static double f64(const Level& l, std::string_view name) { return *parse_f64_text(option_text(l, name)); }
  static float f32(const Level& l, std::string_view name) { return *parse_f32_text(option_text(l, name)); }
  static uint32_t u32(const Level& l, std::string_view name) { return *parse_u32_text(option_text(l, name)); }
  static std::optional<uint32_t> optional_u32(const Level& l, std::string_view name) {
    if (!l.options.contains(name)) return std::nullopt;
    return u32(l, name);
  }
  static std::optional<double> optional_f64(const Level& l, std::string_view name) {
    if (!l.options.contains(name)) return std::nullopt;
    return f64(l, name);
  }
  static double pos_f64(const Level& l, size_t k) { return *parse_f64_text(l.positionals.at(k)); }
  // Given text comes first, then a non-empty default, then nothing. Callers that dereference the
  // result depend on the positional being required or having a default.
  static std::optional<std::string> pos_text(const Level& l, size_t k) {
    if (k < l.positionals.size()) return l.positionals[k];
    const auto& defs = l.def->positionals;
    if (k < defs.size() && !defs[k].default_text.empty()) return std::string(defs[k].default_text);
    return std::nullopt;
  }

  template <class E>
  static E set_index(std::string_view value, ValueKind kind) {
    // The position in possible_values() becomes the enumerator, so that list and the enum must
    // keep the same order, counting from zero: `light` in `dark, light` gives 1. A text outside
    // the list would give the list's size, so the value must have been checked.
    const auto values = possible_values(kind);
    return static_cast<E>(std::find(values.begin(), values.end(), value) - values.begin());
  }

  Cli to_cli() const {
    const Level& root = levels_.front();
    Cli cli;
    cli.version = flag(root, "version");
    cli.lan_only = flag(root, "lan-only");
    cli.relay = optional_text(root, "relay");
    cli.theme = set_index<Theme>(option_text(root, "theme"), ValueKind::kTheme);
    if (levels_.size() > 1) cli.command = to_commands();
    return cli;
  }

  Commands to_commands() const {
    const Level& l = levels_[1];
    const std::string_view name = l.def->name;
    if (name == "host") {
      return Commands{Commands::Host{
          .name = optional_text(l, "name"),
          .auto_accept = flag(l, "auto-accept"),
          .permission = set_index<PermissionArg>(option_text(l, "permission"), ValueKind::kPermission),
          .synthetic = flag(l, "synthetic"),
          .gui = flag(l, "gui"),
          .lossless = flag(l, "lossless"),
      }};
    }
    if (name == "join") {
      return Commands{Commands::Join{
          .code = *pos_text(l, 0),
          .name = optional_text(l, "name"),
          .ai_mode = set_index<AiMode>(option_text(l, "ai-mode"), ValueKind::kAiMode),
          .headless = flag(l, "headless"),
          .lossless = flag(l, "lossless"),
      }};
    }
    if (name == "mcp") return Commands{Commands::Mcp{}};
    if (name == "mcp-config") return Commands{Commands::McpConfig{}};
    // What is left is `ai`, whose level 2 exists because check_complete() refuses it without a
    // subcommand. A new command needs its own branch above, or it lands here.
    return Commands{Commands::Ai{to_ai_command(levels_.at(2))}};
  }

  static AiCommand to_ai_command(const Level& l) {
    using A = AiCommand;
    const std::string_view name = l.def->name;
    if (name == "status") return {A::Status{}};
    if (name == "shot") {
      return {A::Shot{.out = *pos_text(l, 0),
                      .crop_x = optional_u32(l, "crop-x"),
                      .crop_y = optional_u32(l, "crop-y"),
                      .crop_w = optional_u32(l, "crop-w"),
                      .crop_h = optional_u32(l, "crop-h"),
                      .max_width = optional_u32(l, "max-width")}};
    }
    if (name == "tree") return {A::Tree{}};
    if (name == "sysinfo") return {A::Sysinfo{}};
    if (name == "highlight") {
      return {A::Highlight{.x = pos_f64(l, 0), .y = pos_f64(l, 1), .label = *pos_text(l, 2), .w = f64(l, "w"),
                           .h = f64(l, "h"), .ttl_ms = u32(l, "ttl-ms"), .normalized = flag(l, "normalized"),
                           .agent = text(l, "agent")}};
    }
    if (name == "move") {
      return {A::Move{.x = pos_f64(l, 0), .y = pos_f64(l, 1), .normalized = flag(l, "normalized"),
                      .agent = text(l, "agent")}};
    }
    if (name == "click") {
      return {A::Click{.x = pos_f64(l, 0), .y = pos_f64(l, 1), .button = text(l, "button"),
                       .double_click = flag(l, "double"), .normalized = flag(l, "normalized"),
                       .reason = optional_text(l, "reason"), .agent = text(l, "agent")}};
    }
    if (name == "drag") {
      return {A::Drag{.x1 = pos_f64(l, 0), .y1 = pos_f64(l, 1), .x2 = pos_f64(l, 2), .y2 = pos_f64(l, 3),
                      .normalized = flag(l, "normalized"), .reason = optional_text(l, "reason"),
                      .agent = text(l, "agent")}};
    }
    if (name == "type") {
      return {A::Type{.text = *pos_text(l, 0), .reason = optional_text(l, "reason"), .agent = text(l, "agent")}};
    }
    if (name == "press") {
      return {A::Press{.combo = *pos_text(l, 0), .reason = optional_text(l, "reason"), .agent = text(l, "agent")}};
    }
    if (name == "scroll") {
      return {A::Scroll{.dx = f32(l, "dx"), .dy = f32(l, "dy"), .x = optional_f64(l, "x"),
                        .y = optional_f64(l, "y"), .normalized = flag(l, "normalized"), .agent = text(l, "agent")}};
    }
    if (name == "ask") return {A::Ask{.message = *pos_text(l, 0), .agent = text(l, "agent")}};
    // Reached for whatever name is not matched above, so a new `ai` subcommand without a branch
    // would come out as Clipboard.
    return {A::Clipboard{.text = pos_text(l, 0), .agent = text(l, "agent")}};
  }

  const std::vector<std::string>& args_;
  // Index 0 is the program, 1 the subcommand and 2 the `ai` subcommand. The constructor adds the
  // first, so front() and back() are valid throughout.
  std::vector<Level> levels_;
};

}  // namespace

ParseOutcome parse_command_line(const std::vector<std::string>& args) { return Parser(args).run(); }

}  // namespace brv::cli
