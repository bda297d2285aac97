// The parsed command line of the `brivantale` executable: plain records that main dispatches on and
// that each front-end receives. Pure (no asio); built by parse_command_line (cli/parser.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "protocol/records.h"
#include "transport/relay_choice.h"

namespace brv {

// Initial theme of the desktop window; command-line values "dark", "light".
enum class Theme : uint8_t { kDark = 0, kLight = 1 };

// `host --permission`: "view", "guide", "control".
enum class PermissionArg : uint8_t { kView = 0, kGuide = 1, kControl = 2 };

PermissionLevel to_permission_level(PermissionArg arg);

// One `ai` subcommand. Numbers are held as parsed; texts exactly as typed.
struct AiCommand {
  struct Status {};
  struct Shot {
    std::string out = "remote-screen.png";  // file path
    std::optional<uint32_t> crop_x, crop_y, crop_w, crop_h, max_width;
  };
  struct Tree {};
  struct Sysinfo {};
  struct Highlight {
    double x = 0, y = 0;
    std::string label;
    double w = 140, h = 44;
    uint32_t ttl_ms = 5000;
    bool normalized = false;
    std::string agent = "CLI";
  };
  struct Move {
    double x = 0, y = 0;
    bool normalized = false;
    std::string agent = "CLI";
  };
  struct Click {
    double x = 0, y = 0;
    std::string button = "left";  // free text; the client reads "right" and "middle", else left
    bool double_click = false;    // --double
    bool normalized = false;
    std::optional<std::string> reason;
    std::string agent = "CLI";
  };
  struct Drag {
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool normalized = false;
    std::optional<std::string> reason;
    std::string agent = "CLI";
  };
  struct Type {
    std::string text;
    std::optional<std::string> reason;
    std::string agent = "CLI";
  };
  struct Press {
    std::string combo;
    std::optional<std::string> reason;
    std::string agent = "CLI";
  };
  struct Scroll {
    float dx = 0, dy = -3;
    std::optional<double> x, y;
    bool normalized = false;
    std::string agent = "CLI";
  };
  struct Ask {
    std::string message;
    std::string agent = "CLI";
  };
  struct Clipboard {
    std::optional<std::string> text;  // absent: read the clipboard; present: write it
    std::string agent = "CLI";
  };

  using Variant = std::variant<Status, Shot, Tree, Sysinfo, Highlight, Move, Click, Drag, Type, Press,
                               Scroll, Ask, Clipboard>;
  Variant value;
};

// The subcommand, one alternative per subcommand in the order of the program's help.
struct Commands {
  struct Host {
    std::optional<std::string> name;  // exactly as typed; an empty text stays empty
    bool auto_accept = false;
    PermissionArg permission = PermissionArg::kView;
    bool synthetic = false;
    bool gui = false;
    bool lossless = false;
  };
  struct Join {
    std::string code;
    std::optional<std::string> name;
    AiMode ai_mode = AiMode::kCopilot;
    bool headless = false;
    bool lossless = false;
  };
  struct Mcp {};
  struct McpConfig {};
  struct Ai {
    AiCommand command;
  };

  using Variant = std::variant<Host, Join, Mcp, McpConfig, Ai>;
  Variant value;
};

// The console drivers receive the parsed subcommand record as it is; the options they do not use
// (`gui` for the host, `headless` for the join) are already decided by main's dispatch.
using HostHeadlessArgs = Commands::Host;
using JoinHeadlessArgs = Commands::Join;

struct Cli {
  bool version = false;        // --version, -V (only before the subcommand)
  bool lan_only = false;       // --lan-only (global)
  std::optional<std::string> relay;  // --relay URL (global), exactly as typed
  Theme theme = Theme::kDark;  // --theme (global)
  std::optional<Commands> command;  // absent: no subcommand
};

// --lan-only wins over --relay; --relay gives Custom with the text as typed (even empty); else Default.
RelayChoice relay_choice_of(const Cli& cli);

// What the desktop window is told at start.
struct GuiLaunchOptions {
  std::optional<std::string> join_code;  // an invite or short code to join at once, as typed
  std::optional<std::string> name;       // display name instead of the default one
  RelayChoice relay = RelayChoice::Default();  // relay mode for every session the window starts
  bool start_hosting = false;            // start sharing this screen at once
  bool synthetic = false;                // share the synthetic test display instead of the desktop
  Theme theme = Theme::kDark;
  AiMode ai_mode = AiMode::kCopilot;     // initial AI mode of a viewer session
};

}  // namespace brv
