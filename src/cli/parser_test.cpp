/*
 * Checks parse_command_line() from argument list to result, without touching the parser's
 * internals. Helpers unwrap the returned variant: parsed() and exited() expect opposite outcomes,
 * while command_of() and ai_of() go on down to the record of one subcommand. On a mismatch they
 * record a failure and return a default value, so the test runs on and later expectations may fail
 * as a result. Refusals and help pages are checked from tables of argument lists, accepted lines
 * field by field.
 */
#include "cli/parser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brv::cli {
namespace {

Cli parsed(std::vector<std::string> args) {
  ParseOutcome outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) {
    // Prints both streams; one of them is empty, so the message shows whichever has text.
    ADD_FAILURE() << "refused: " << exit->err << exit->out;
    return {};
  }
  return std::get<Cli>(outcome);
}

// When the line is accepted against expectation, the default ParseExit returned has status 0 and
// no text, so a search for text in it fails too.
ParseExit exited(std::vector<std::string> args) {
  ParseOutcome outcome = parse_command_line(args);
  if (auto* exit = std::get_if<ParseExit>(&outcome)) return *exit;
  ADD_FAILURE() << "parsed, expected an exit";
  return {};
}

// `T` is one alternative of the subcommand variant and must be default-constructible for the
// failure path. `command` is tested for presence first, as a line with no subcommand leaves it
// empty.
template <class T>
T command_of(const Cli& cli) {
  if (!cli.command || !std::holds_alternative<T>(cli.command->value)) {
    ADD_FAILURE() << "wrong subcommand";
    return {};
  }
  return std::get<T>(cli.command->value);
}

// Parses, unwraps the `ai` record and then the variant inside it. The result is a copy, so it
// stays valid after the parsed Cli is gone.
template <class T>
T ai_of(std::vector<std::string> args) {
  const auto ai = command_of<Commands::Ai>(parsed(std::move(args)));
  if (!std::holds_alternative<T>(ai.command.value)) {
    ADD_FAILURE() << "wrong ai subcommand";
    return {};
  }
  return std::get<T>(ai.command.value);
}

// Every refusal and help request: status, the stream it goes to and a piece of its text.
TEST(Parser, ExitsWithStatusStreamAndText) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // Help that was asked for goes to standard output with status 0; errors, and the page for a
    // bare `ai`, go to standard error with status 2.
    bool on_stdout;
    std::string text;
  };
  // Some rows differ by one detail. `--lan-only ai` has nothing after `ai` and gets its help page,
  // while `ai --lan-only` has one argument after it and gets the plain error. `--version bogus`
  // and `--version join` show that the version flag does not cut the parse short. 4294967296 is
  // one more than the largest unsigned 32-bit value.
  const Case cases[] = {
      {{"--help"}, 0, true, "Usage: brivantale [OPTIONS] [COMMAND]"},
      {{"-h"}, 0, true, "Commands:\n  host"},
      {{"help"}, 0, true, "Usage: brivantale [OPTIONS] [COMMAND]"},
      {{"help", "ai"}, 0, true, "Usage: brivantale ai [OPTIONS] <COMMAND>"},
      {{"help", "ai", "click"}, 0, true, "Usage: brivantale ai click [OPTIONS] <X> <Y>"},
      {{"ai", "help", "click"}, 0, true, "Usage: brivantale ai click [OPTIONS] <X> <Y>"},
      {{"ai", "click", "-h"}, 0, true, "--button <BUTTON>"},
      {{"join", "--help"}, 0, true, "Usage: brivantale join [OPTIONS] <CODE>"},
      {{"ai"}, 2, false, "Usage: brivantale ai [OPTIONS] <COMMAND>"},
      {{"--lan-only", "ai"}, 2, false, "Commands:\n  status"},
      {{"ai", "--lan-only"}, 2, false, "requires a subcommand"},
      {{"help", "nope"}, 2, false, "unrecognized subcommand 'nope'"},
      {{"host", "--version"}, 2, false, "unexpected argument '--version' found"},
      {{"host", "-V"}, 2, false, "unexpected argument '-V' found"},
      {{"--version", "bogus"}, 2, false, "unrecognized subcommand 'bogus'"},
      {{"--version", "join"}, 2, false, "<CODE>"},
      {{"join"}, 2, false, "the following required arguments were not provided:\n  <CODE>"},
      {{"ai", "click", "1"}, 2, false, "<Y>"},
      {{"--theme", "LIGHT"}, 2, false, "[possible values: dark, light]"},
      {{"host", "--permission", "Control"}, 2, false, "[possible values: view, guide, control]"},
      {{"join", "C", "--ai-mode", "autonomous"}, 2, false, "[possible values: off, copilot, supervised, auto]"},
      {{"host", "--lossless=true"}, 2, false, "unexpected value 'true' for '--lossless'"},
      {{"ai", "highlight", "1", "2", "L", "--ttl-ms", "4294967296"}, 2, false, "4294967296 is not in 0..=4294967295"},
      {{"ai", "shot", "--crop-x", "0x10"}, 2, false, "invalid digit"},
      {{"ai", "shot", "--crop-x", " 7"}, 2, false, "invalid value ' 7' for '--crop-x <CROP_X>'"},
      {{"ai", "click", "x", "1"}, 2, false, "invalid value 'x' for '<X>'"},
      {{"--relay"}, 2, false, "a value is required for '--relay <RELAY>'"},
      {{"--relay", "--lan-only"}, 2, false, "a value is required for '--relay <RELAY>'"},
      {{"--relay", "a", "host", "--relay", "b"}, 2, false, "cannot be used multiple times"},
      {{"host", "--gui", "--gui"}, 2, false, "cannot be used multiple times"},
      {{"frobnicate"}, 2, false, "unrecognized subcommand 'frobnicate'"},
      {{"host", "extra"}, 2, false, "unexpected argument 'extra' found"},
      {{"ai", "type", "-x"}, 2, false, "unexpected argument '-x' found"},
      {{"host", "--nmae", "x"}, 2, false, "unexpected argument '--nmae' found"},
      {{"host", "--name", "\xff"}, 2, false, "invalid UTF-8"},
      {{"mcp", "--auto-accept"}, 2, false, "Usage: brivantale mcp [OPTIONS]"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    const ParseExit exit = exited(c.args);
    EXPECT_EQ(exit.status, c.status) << line;
    const std::string& stream = c.on_stdout ? exit.out : exit.err;
    const std::string& other = c.on_stdout ? exit.err : exit.out;
    EXPECT_NE(stream.find(c.text), std::string::npos) << line << "\n" << stream;
    // Holds ParseExit to its rule that one of the two texts is empty.
    EXPECT_TRUE(other.empty()) << line;
  }
}

// Every number argument of every command refuses values without a finite number behind them, as a
// usage error that names the argument; nothing is sent anywhere.
TEST(Parser, NumberArgumentsMustBeFinite) {
  struct Case {
    std::vector<std::string> args;
    std::string error;  // the first line of standard error
  };
  // The bad value moves through the positions, so the message has to name the right one: `drag`
  // has a row for each of its four coordinates. With `nan nan` the first is reported, because
  // parsing stops there. `-inf` and `-1e400` start with a dash yet must be read as values, not
  // options. `--h=nan` covers the `=` form. 1e39 is refused for `--dy`, a 32-bit float whose
  // largest value is about 3.4e38, though a 64-bit one would hold it.
  const Case cases[] = {
      {{"ai", "click", "nan", "nan"}, "error: invalid value 'nan' for '<X>': nan is not a finite number"},
      {{"ai", "click", "1", "-inf"}, "error: invalid value '-inf' for '<Y>': -inf is not a finite number"},
      {{"ai", "move", "1e999", "0"}, "error: invalid value '1e999' for '<X>': 1e999 is out of range for a 64-bit float"},
      {{"ai", "move", "0", "Infinity", "--normalized"},
       "error: invalid value 'Infinity' for '<Y>': Infinity is not a finite number"},
      {{"ai", "drag", "NAN", "0", "0", "0"}, "error: invalid value 'NAN' for '<X1>': NAN is not a finite number"},
      {{"ai", "drag", "0", "inf", "0", "0"}, "error: invalid value 'inf' for '<Y1>': inf is not a finite number"},
      {{"ai", "drag", "0", "0", "-1e400", "0"},
       "error: invalid value '-1e400' for '<X2>': -1e400 is out of range for a 64-bit float"},
      {{"ai", "drag", "0", "0", "0", "+nan"}, "error: invalid value '+nan' for '<Y2>': +nan is not a finite number"},
      {{"ai", "highlight", "nan", "0", "L"}, "error: invalid value 'nan' for '<X>': nan is not a finite number"},
      {{"ai", "highlight", "0", "inf", "L"}, "error: invalid value 'inf' for '<Y>': inf is not a finite number"},
      {{"ai", "highlight", "0", "0", "L", "--w", "inf"},
       "error: invalid value 'inf' for '--w <W>': inf is not a finite number"},
      {{"ai", "highlight", "0", "0", "L", "--h=nan"}, "error: invalid value 'nan' for '--h <H>': nan is not a finite number"},
      {{"ai", "scroll", "--dx", "nan"}, "error: invalid value 'nan' for '--dx <DX>': nan is not a finite number"},
      {{"ai", "scroll", "--dy", "1e39"},
       "error: invalid value '1e39' for '--dy <DY>': 1e39 is out of range for a 32-bit float"},
      {{"ai", "scroll", "--x", "-inf"}, "error: invalid value '-inf' for '--x <X>': -inf is not a finite number"},
      {{"ai", "scroll", "--y", "1e309"},
       "error: invalid value '1e309' for '--y <Y>': 1e309 is out of range for a 64-bit float"},
  };
  for (const Case& c : cases) {
    const ParseExit exit = exited(c.args);
    EXPECT_EQ(exit.status, 2) << c.error;
    EXPECT_EQ(exit.out, "");
    // Compares the whole first line, up to the first newline, where the test above searches for a
    // piece of text.
    EXPECT_EQ(exit.err.substr(0, exit.err.find('\n')), c.error);
    // args[1] is the `ai` subcommand, since the rows all start with `ai`. The blank after it keeps
    // a longer command name from matching.
    EXPECT_NE(exit.err.find("\n\nUsage: brivantale ai " + c.args[1] + " "), std::string::npos) << exit.err;
  }
  // The largest finite values still pass.
  EXPECT_EQ(ai_of<AiCommand::Scroll>({"ai", "scroll", "--dy", "3.4028234e38"}).dy, 3.4028234e38f);
  // 1e308 is below the 64-bit limit of about 1.8e308. `-1e-999` is too small for a double to hold,
  // yet it is accepted, in contrast to `1e999`.
  EXPECT_EQ(ai_of<AiCommand::Move>({"ai", "move", "1e308", "-1e-999"}).x, 1e308);
}

TEST(Parser, TopLevelOptionsAndRelayChoice) {
  Cli none = parsed({});
  EXPECT_FALSE(none.command);
  EXPECT_EQ(none.theme, Theme::kDark);
  // With neither `--relay` nor `--lan-only` the choice is the default one, which differs from the
  // custom empty relay checked further down.
  EXPECT_EQ(relay_choice_of(none), RelayChoice::Default());

  EXPECT_EQ(parsed({"--theme", "light"}).theme, Theme::kLight);
  EXPECT_EQ(parsed({"--theme=light"}).theme, Theme::kLight);
  EXPECT_TRUE(parsed({"--version", "mcp"}).version);
  EXPECT_TRUE(parsed({"-V"}).version);
  // `--lan-only` wins over a relay given along with it.
  EXPECT_EQ(relay_choice_of(parsed({"--lan-only", "--relay", "http://r"})), RelayChoice::Disabled());
  // An empty value still counts as given, so it yields Custom and not Default.
  EXPECT_EQ(relay_choice_of(parsed({"--relay", ""})), RelayChoice::Custom(""));
  EXPECT_EQ(relay_choice_of(parsed({"--relay=http://r:1"})), RelayChoice::Custom("http://r:1"));
}

TEST(Parser, GlobalOptionsAtAnyDepth) {
  // The same two flags in both orders: written after `host`, `--lan-only` has to be found among
  // the program's options and stored there.
  const Cli a = parsed({"host", "--gui", "--lan-only"});
  const Cli b = parsed({"--lan-only", "host", "--gui"});
  EXPECT_TRUE(a.lan_only && b.lan_only);
  EXPECT_TRUE(command_of<Commands::Host>(a).gui && command_of<Commands::Host>(b).gui);

  // Given two levels down and after the positionals, the values must still end up in the top
  // record.
  const Cli deep = parsed({"ai", "click", "1", "2", "--theme", "light", "--relay", "u"});
  EXPECT_EQ(deep.theme, Theme::kLight);
  EXPECT_EQ(deep.relay, "u");
  EXPECT_TRUE(parsed({"join", "CODE", "--lan-only"}).lan_only);
}

TEST(Parser, HostAndJoinRecords) {
  const auto host = command_of<Commands::Host>(parsed({"host"}));
  EXPECT_EQ(host.permission, PermissionArg::kView);
  EXPECT_FALSE(host.name);
  EXPECT_FALSE(host.auto_accept || host.synthetic || host.gui || host.lossless);

  // The empty name is a given value, so `name` must hold an empty string here, while it holds
  // nothing above. `--gui` is missing from the line and has to stay false while its neighbours are
  // set.
  const auto full = command_of<Commands::Host>(
      parsed({"host", "--name", "", "--auto-accept", "--permission", "control", "--synthetic", "--lossless"}));
  EXPECT_EQ(full.name, "");
  EXPECT_TRUE(full.auto_accept && full.synthetic && full.lossless && !full.gui);
  EXPECT_EQ(to_permission_level(full.permission), PermissionLevel::kControl);

  // The code is one argument with a space in it, and the parser must not split it.
  const auto join = command_of<Commands::Join>(parsed({"join", "482 917", "--ai-mode", "auto", "--headless"}));
  EXPECT_EQ(join.code, "482 917");
  // The word on the command line is `auto`, fourth in the list off, copilot, supervised, auto, so
  // index 3 has to be kAutonomous. This ties the order of the enum to that of the list. The word
  // `autonomous` itself is refused in the first test.
  EXPECT_EQ(join.ai_mode, AiMode::kAutonomous);
  EXPECT_TRUE(join.headless);
  EXPECT_EQ(command_of<Commands::Join>(parsed({"join", "C"})).ai_mode, AiMode::kCopilot);
  // After "--" a leading dash is part of the value.
  EXPECT_EQ(command_of<Commands::Join>(parsed({"join", "--", "--odd"})).code, "--odd");
  EXPECT_TRUE(std::holds_alternative<Commands::McpConfig>(parsed({"mcp-config"}).command->value));
  EXPECT_TRUE(std::holds_alternative<Commands::Mcp>(parsed({"mcp"}).command->value));
}

TEST(Parser, AiDefaultsAndValues) {
  const auto shot = ai_of<AiCommand::Shot>({"ai", "shot"});
  // The file name is an optional positional with a default text, so it is set without being given;
  // the crop options stay unset.
  EXPECT_EQ(shot.out, "remote-screen.png");
  EXPECT_FALSE(shot.crop_x || shot.crop_y || shot.crop_w || shot.crop_h || shot.max_width);
  // A leading zero does not mean octal: `010` is ten, not eight. One crop option may be given
  // without the others, which stay unset.
  const auto cropped = ai_of<AiCommand::Shot>({"ai", "shot", "a.png", "--crop-x", "010"});
  EXPECT_EQ(cropped.out, "a.png");
  EXPECT_EQ(cropped.crop_x, 10u);
  EXPECT_FALSE(cropped.crop_y);

  // `dx` and `dy` come from default texts, while `x` and `y` stay unset, so a position left out
  // can be told from one at 0.
  const auto scroll = ai_of<AiCommand::Scroll>({"ai", "scroll"});
  EXPECT_EQ(scroll.dx, 0.0f);
  EXPECT_EQ(scroll.dy, -3.0f);
  EXPECT_FALSE(scroll.x || scroll.y);
  // After an option that takes a value, `-5` and `-0.5` are taken as that value and not as unknown
  // options.
  EXPECT_EQ(ai_of<AiCommand::Scroll>({"ai", "scroll", "--dy", "-5", "--x", "-0.5"}).dy, -5.0f);

  const auto hl = ai_of<AiCommand::Highlight>({"ai", "highlight", "1", "2", "Save"});
  EXPECT_EQ(hl.w, 140.0);
  EXPECT_EQ(hl.h, 44.0);
  EXPECT_EQ(hl.ttl_ms, 5000u);
  EXPECT_EQ(hl.agent, "CLI");
  // 4294967295 is 2^32 - 1, the largest value that fits; the next one up is refused in the first
  // test.
  EXPECT_EQ(ai_of<AiCommand::Highlight>({"ai", "highlight", "1", "2", "L", "--ttl-ms", "4294967295", "--h", "9"}).ttl_ms,
            4294967295u);

  // Here `-5` stands in a positional place, the other route by which a negative number must get
  // past the option check.
  const auto click = ai_of<AiCommand::Click>({"ai", "click", "-5", "10", "--button", "right", "--double", "--reason", "menu"});
  EXPECT_EQ(click.x, -5.0);
  EXPECT_EQ(click.button, "right");
  EXPECT_TRUE(click.double_click);
  EXPECT_EQ(click.reason, "menu");
  EXPECT_EQ(ai_of<AiCommand::Click>({"ai", "click", "1", "2"}).button, "left");

  const auto drag = ai_of<AiCommand::Drag>({"ai", "drag", "1", "2", "3", "4", "--normalized"});
  EXPECT_EQ(drag.y2, 4.0);
  EXPECT_TRUE(drag.normalized);
  // The same text without `--` is refused as an unexpected argument in the first test.
  EXPECT_EQ(ai_of<AiCommand::Type>({"ai", "type", "--", "-x"}).text, "-x");
  EXPECT_EQ(ai_of<AiCommand::Press>({"ai", "press", "Ctrl+C", "--agent", "bot"}).agent, "bot");
  EXPECT_EQ(ai_of<AiCommand::Ask>({"ai", "ask", "Type the password"}).message, "Type the password");
  // No text leaves the field empty, which the help page describes as a read.
  EXPECT_FALSE(ai_of<AiCommand::Clipboard>({"ai", "clipboard"}).text);
  EXPECT_EQ(ai_of<AiCommand::Clipboard>({"ai", "clipboard", "hello"}).text, "hello");
  EXPECT_TRUE(std::holds_alternative<AiCommand::Status>(
      command_of<Commands::Ai>(parsed({"ai", "status"})).command.value));
}

}  // namespace
}  // namespace brv::cli

namespace brv::cli {
namespace {

// Every help page holds its command's about text, its options with their value names and help
// texts, defaults and possible values, word for word.
TEST(Parser, HelpPagesHoldTheirTexts) {
  struct Page {
    std::vector<std::string> args;
    // Pieces that must occur in the page; their order and the layout between them are not checked.
    std::vector<std::string> texts;
  };
  // Defaults stand here as the help shows them, such as `140` or `-3`, so changing one in the
  // definition means changing this table as well as the values in AiDefaultsAndValues. The `host`
  // row expects `--lan-only`, a global option of the program. The `help ai` row reaches its page
  // through the help subcommand, the others through `--help` or `-h`.
  const Page pages[] = {
      {{"--help"},
       {"Open-source P2P remote support with native AI debugging (vision, UI tree, cursor, keyboard)",
        "-V, --version", "Print build version and exit", "--lan-only", "Disable relays (direct LAN/IP peer-to-peer only)",
        "--relay <RELAY>", "Optional custom self-hosted relay URL (e.g. https://", "--theme <THEME>",
        "Initial UI theme (dark or light) [default: dark] [possible values: dark, light]", "-h, --help",
        "Share this screen and print a one-time BRIV-... code", "Join a remote screen using a BRIV-... code",
        "Start the standard Model Context Protocol (MCP) server over stdio for Claude Code / Codex / Tarquen",
        "Print ready-to-paste MCP configuration JSON",
        "Drive the active remote Brivantale session from an AI agent or shell script"}},
      {{"host", "--help"},
       {"Share this screen and print a one-time BRIV-... code", "--name <NAME>",
        "--auto-accept", "Automatically accept the incoming connection (useful for headless/CI testing)",
        "--permission <PERMISSION>", "[default: view] [possible values: view, guide, control]", "--synthetic",
        "Use a synthetic test display instead of the live desktop", "--gui",
        "Launch the desktop GUI directly in Host mode instead of headless CLI", "--lossless",
        "Use lossless video frames instead of H.264", "--lan-only"}},
      {{"join", "-h"},
       {"Join a remote screen using a BRIV-... code", "Usage: brivantale join [OPTIONS] <CODE>", "<CODE>",
        "--name <NAME>", "--ai-mode <AI_MODE>", "[default: copilot] [possible values: off, copilot, supervised, auto]",
        "--headless", "Run headlessly (no GUI window; exposes local AI bridge for MCP / CLI)",
        "Request lossless frames"}},
      {{"mcp", "--help"},
       {"Start the standard Model Context Protocol (MCP) server over stdio for Claude Code / Codex / Tarquen"}},
      {{"mcp-config", "--help"}, {"Print ready-to-paste MCP configuration JSON"}},
      {{"help", "ai"},
       {"Drive the active remote Brivantale session from an AI agent or shell script", "status",
        "Capture the latest remote screen frame as a PNG file",
        "Read the remote OS accessibility tree (buttons, inputs, bounds; passwords redacted)",
        "Read remote OS, architecture, monitors, and Brivantale version",
        "Draw a labeled visual highlight box on the remote screen (no click)", "Move the remote AI cursor",
        "Click at (x, y) on the remote screen", "Drag from (x1, y1) to (x2, y2)",
        "Type UTF-8 text (blocked automatically on password fields)",
        "Press a key or shortcut combo (e.g. Enter, Ctrl+C, Cmd+Space)", "Scroll horizontally/vertically",
        "Ask the remote user to complete a sensitive action (like typing a password) and click Done",
        "Read or set the remote clipboard"}},
      {{"ai", "shot", "-h"},
       {"[OUT]", "Destination PNG path [default: remote-screen.png]", "--crop-x <CROP_X>", "--crop-y <CROP_Y>",
        "--crop-w <CROP_W>", "--crop-h <CROP_H>", "--max-width <MAX_WIDTH>"}},
      {{"ai", "highlight", "-h"},
       {"<X>", "<Y>", "<LABEL>", "--w <W>", "[default: 140]", "--h <H>", "[default: 44]", "--ttl-ms <TTL_MS>",
        "[default: 5000]", "--normalized", "--agent <AGENT>", "[default: CLI]"}},
      {{"ai", "click", "-h"},
       {"--button <BUTTON>", "[default: left]", "--double", "--reason <REASON>", "--agent <AGENT>"}},
      {{"ai", "drag", "-h"}, {"<X1> <Y1> <X2> <Y2>", "--reason <REASON>"}},
      {{"ai", "scroll", "-h"},
       {"--dx <DX>", "[default: 0]", "--dy <DY>", "[default: -3]", "--x <X>", "--y <Y>", "--normalized"}},
      {{"ai", "clipboard", "-h"}, {"[TEXT]", "Optional text to write; omit to read"}},
      {{"ai", "ask", "-h"}, {"<MESSAGE>", "--agent <AGENT>"}},
  };
  for (const Page& page : pages) {
    // exited() takes its arguments by value, so the row is still whole for the failure message
    // below.
    const ParseExit exit = exited(page.args);
    EXPECT_EQ(exit.status, 0);
    for (const std::string& text : page.texts) {
      EXPECT_NE(exit.out.find(text), std::string::npos) << page.args[0] << " " << page.args.back() << ": " << text
                                                        << "\n" << exit.out;
    }
  }
  // Options a command does not have stay off its page.
  const std::string scroll = exited({"ai", "scroll", "-h"}).out;
  EXPECT_EQ(scroll.find("--reason"), std::string::npos);
  EXPECT_EQ(exited({"ai", "status", "-h"}).out.find("--agent"), std::string::npos);
  // `--version` belongs to the program and is not global, so unlike `--lan-only` it must not be
  // listed under a subcommand. This agrees with `host --version` being refused.
  EXPECT_EQ(exited({"host", "-h"}).out.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace brv::cli
