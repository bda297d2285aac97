/*
 * Builds the tree of commands, options and positionals that describes the command line. Small
 * helper functions fill in the records, build_program assembles them from the top command
 * downwards, and program_definition hands out one shared constant tree. Names, help and defaults
 * are stored as string views, so they must point to text that outlives the tree, as the literals
 * here do. Defaults are plain text at this stage and have to agree with the initial values of the
 * records in cli/cli.h.
 */
#include "cli/command_table.h"

#include <array>

namespace brv::cli {
namespace {

// The order matches the numbering of Theme: dark is 0, light is 1.
constexpr std::array<std::string_view, 2> kThemes = {"dark", "light"};
// Same order as PermissionArg, from 0 for view to 2 for control.
constexpr std::array<std::string_view, 3> kPermissions = {"view", "guide", "control"};
constexpr std::array<std::string_view, 4> kAiModes = {"off", "copilot", "supervised", "auto"};

// The kind stays kFlag and value_name stays empty; the empty name is what makes option_display
// leave out the "<...>" part.
OptionDef flag(std::string_view name, std::string_view help = {}) {
  OptionDef o;
  o.long_name = name;
  o.help = help;
  return o;
}

// Starts from a flag and adds the value. For example, "ttl-ms" with TTL_MS and "5000" is shown as
// "--ttl-ms <TTL_MS>" with "[default: 5000]" beside it.
OptionDef value(std::string_view name, std::string_view value_name, ValueKind kind,
                std::string_view default_text = {}, std::string_view help = {}) {
  OptionDef o = flag(name, help);
  o.value_name = value_name;
  o.kind = kind;
  o.default_text = default_text;
  return o;
}

// Wraps an option built by flag or value. Help pages of subcommands repeat the program's options
// marked this way.
OptionDef global(OptionDef o) {
  o.global = true;
  return o;
}

// Shared by the subcommands that act under an agent name, so their default stays the same; "CLI"
// must match the agent fields of AiCommand.
OptionDef agent() { return value("agent", "AGENT", ValueKind::kString, "CLI"); }
// Has no default, so a reason that was not given stays distinguishable from one that was.
OptionDef reason() { return value("reason", "REASON", ValueKind::kString); }
OptionDef normalized() { return flag("normalized"); }

// Required unless told otherwise. A default text makes sense only together with required = false,
// as for OUT of "shot".
PositionalDef positional(std::string_view name, ValueKind kind, bool required = true,
                         std::string_view help = {}, std::string_view default_text = {}) {
  PositionalDef p;
  p.value_name = name;
  p.kind = kind;
  p.required = required;
  p.help = help;
  p.default_text = default_text;
  return p;
}
PositionalDef number(std::string_view name) { return positional(name, ValueKind::kF64); }
PositionalDef text(std::string_view name) { return positional(name, ValueKind::kString); }

// Positionals come before options in the parameter list, and both keep their order on the help
// page. Commands with subcommands start here too and get their children added afterwards.
CommandDef leaf(std::string_view name, std::string_view about, std::vector<PositionalDef> positionals,
                std::vector<OptionDef> options) {
  CommandDef c;
  c.name = name;
  c.about = about;
  c.options = std::move(options);
  c.positionals = std::move(positionals);
  return c;
}

// Listed in the same order as the alternatives of AiCommand::Variant; the help page prints them in
// this order.
std::vector<CommandDef> ai_subcommands() {
  std::vector<CommandDef> subs;
  subs.push_back(leaf("status",
                      "Show the live session status, the P2P/Relay path, the permissions and the recent "
                      "audit events",
                      {}, {}));
  // The crop and width options carry no default, matching the empty optionals in AiCommand::Shot,
  // while OUT repeats that record's file name.
  subs.push_back(leaf("shot", "Capture the latest remote screen frame as a PNG file",
                      {positional("OUT", ValueKind::kPath, false, "Destination PNG path", "remote-screen.png")},
                      {value("crop-x", "CROP_X", ValueKind::kU32), value("crop-y", "CROP_Y", ValueKind::kU32),
                       value("crop-w", "CROP_W", ValueKind::kU32), value("crop-h", "CROP_H", ValueKind::kU32),
                       value("max-width", "MAX_WIDTH", ValueKind::kU32)}));
  subs.push_back(leaf("tree", "Read the remote OS accessibility tree (buttons, inputs, bounds; passwords redacted)",
                      {}, {}));
  subs.push_back(leaf("sysinfo", "Read remote OS, architecture, monitors, and Brivantale version", {}, {}));
  // 140, 44 and 5000 also appear as initial values in AiCommand::Highlight; change both places
  // together.
  subs.push_back(leaf("highlight", "Draw a labeled visual highlight box on the remote screen (no click)",
                      {number("X"), number("Y"), text("LABEL")},
                      {value("w", "W", ValueKind::kF64, "140"), value("h", "H", ValueKind::kF64, "44"),
                       value("ttl-ms", "TTL_MS", ValueKind::kU32, "5000"), normalized(), agent()}));
  subs.push_back(leaf("move", "Move the remote AI cursor", {number("X"), number("Y")}, {normalized(), agent()}));
  // The button is a free string instead of a value set, so help lists no possible values for it.
  subs.push_back(leaf("click", "Click at (x, y) on the remote screen", {number("X"), number("Y")},
                      {value("button", "BUTTON", ValueKind::kString, "left"), flag("double"), normalized(),
                       reason(), agent()}));
  subs.push_back(leaf("drag", "Drag from (x1, y1) to (x2, y2)",
                      {number("X1"), number("Y1"), number("X2"), number("Y2")},
                      {normalized(), reason(), agent()}));
  subs.push_back(leaf("type", "Type UTF-8 text (blocked automatically on password fields)", {text("TEXT")},
                      {reason(), agent()}));
  subs.push_back(leaf("press", "Press a key or shortcut combo (e.g. Enter, Ctrl+C, Cmd+Space)", {text("COMBO")},
                      {reason(), agent()}));
  // The position is given by options without defaults, so scrolling works with no point named.
  // Only the two distances have defaults, 0 and -3.
  subs.push_back(leaf("scroll", "Scroll horizontally/vertically", {},
                      {value("dx", "DX", ValueKind::kF32, "0"), value("dy", "DY", ValueKind::kF32, "-3"),
                       value("x", "X", ValueKind::kF64), value("y", "Y", ValueKind::kF64), normalized(),
                       agent()}));
  subs.push_back(leaf("ask",
                      "Ask the remote user to complete a sensitive action (like typing a password) and click Done",
                      {text("MESSAGE")}, {agent()}));
  // TEXT has no default on purpose: its absence means read, its presence means write.
  subs.push_back(leaf("clipboard", "Read or set the remote clipboard",
                      {positional("TEXT", ValueKind::kString, false, "Optional text to write; omit to read")},
                      {agent()}));
  return subs;
}

// The root of the tree. Its version option is not global, so it appears only on the program's own
// help page.
CommandDef build_program() {
  CommandDef program = leaf(
      kProgramName, "Open-source P2P remote support with native AI debugging (vision, UI tree, cursor, keyboard)",
      {},
      {flag("version", "Print build version and exit"),
       global(flag("lan-only", "Disable relays (direct LAN/IP peer-to-peer only)")),
       global(value("relay", "RELAY", ValueKind::kString, {},
                    "Optional custom self-hosted relay URL (e.g. https://relay.example.com)")),
       global(value("theme", "THEME", ValueKind::kTheme, "dark", "Initial UI theme (dark or light)"))});
  // Index 0 is the version option because it comes first in the list above; an option inserted
  // before it would receive -V instead.
  program.options[0].short_name = 'V';
  // subcommand_required stays false, so usage ends in "[COMMAND]" and the program may be started
  // without one.
  program.help_subcommand = true;
  program.subcommands.push_back(leaf(
      "host", "Share this screen and print a one-time BRIV-... code", {},
      {value("name", "NAME", ValueKind::kString),
       flag("auto-accept", "Automatically accept the incoming connection (useful for headless/CI testing)"),
       value("permission", "PERMISSION", ValueKind::kPermission, "view"),
       flag("synthetic", "Use a synthetic test display instead of the live desktop"),
       flag("gui", "Launch the desktop GUI directly in Host mode instead of headless CLI"),
       flag("lossless", "Use lossless video frames instead of H.264")}));
  program.subcommands.push_back(leaf(
      "join", "Join a remote screen using a BRIV-... code", {text("CODE")},
      {value("name", "NAME", ValueKind::kString), value("ai-mode", "AI_MODE", ValueKind::kAiMode, "copilot"),
       flag("headless", "Run headlessly (no GUI window; exposes local AI bridge for MCP / CLI)"),
       flag("lossless", "Request lossless frames")}));
  program.subcommands.push_back(leaf(
      "mcp", "Start the standard Model Context Protocol (MCP) server over stdio for Claude Code / Codex / Tarquen",
      {}, {}));
  program.subcommands.push_back(leaf("mcp-config", "Print ready-to-paste MCP configuration JSON", {}, {}));
  // Kept in a local until its children and switches are set, then moved into the program as the
  // last command.
  CommandDef ai = leaf("ai", "Drive the active remote Brivantale session from an AI agent or shell script", {}, {});
  ai.subcommands = ai_subcommands();
  // Turns the usage ending into "<COMMAND>": "ai" alone is not a complete command.
  ai.subcommand_required = true;
  ai.help_subcommand = true;
  program.subcommands.push_back(std::move(ai));
  return program;
}

}  // namespace

// The spans refer to constants with static storage, so callers may keep them. An empty span means
// the kind has no fixed set, and help then prints no value list.
std::span<const std::string_view> possible_values(ValueKind kind) {
  switch (kind) {
    case ValueKind::kTheme: return kThemes;
    case ValueKind::kPermission: return kPermissions;
    case ValueKind::kAiMode: return kAiModes;
    default: return {};
  }
}

const CommandDef& program_definition() {
  // Built on the first call, with initialization that is thread-safe in C++, and constant
  // afterwards. Pointers to its commands, such as those in a help path, therefore stay valid while
  // the program runs.
  static const CommandDef program = build_program();
  return program;
}

}  // namespace brv::cli
