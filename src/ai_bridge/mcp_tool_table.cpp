/*
 * Holds the tools offered to agents and turns them into the JSON array for a "tools/list" answer.
 * A table row keeps its arguments as one string, which is split into words; each word gets a
 * schema type from its name alone, and the results form the tool's input schema. The array is
 * built on the first call, kept, and handed out as a copy. Nothing here links a row to the code
 * that maps the call, so a changed name or argument needs the same change in mcp_tool_mapping.cpp.
 */
#include "ai_bridge/mcp_tool_table.h"

#include <string>
#include <string_view>
#include <vector>

namespace brv {
namespace {

// The views refer to string literals, so they stay valid for the whole run.
struct ToolSpec {
  std::string_view name;
  std::string_view description;
  // Empty for a tool without arguments.
  std::string_view arguments;  // names separated by single spaces
  // Each word should also occur in the arguments; nothing checks this.
  std::string_view required;   // likewise, in this order (never sorted)
};

// Names, descriptions and arguments exactly as agents see them; the list order is the tool order.
constexpr ToolSpec kTools[] = {
    {"brivantale_status",
     "Get live remote support session status: connection path (Direct P2P vs Encrypted "
     "Relay), screen dimensions, remote permission level, AI mode, and recent audit entries.",
     "",
     ""},
    {"brivantale_screenshot",
     "Capture the latest decoded frame of the remote user's screen as a PNG image. Supports "
     "optional pixel crop (crop_x, crop_y, crop_w, crop_h) and max_width downscaling.",
     "crop_x crop_y crop_w crop_h max_width",
     ""},
    {"brivantale_ui_tree",
     "Read the remote OS accessibility tree (active window, buttons, inputs, pixel bounds). "
     "Password values are always redacted and password_field_focused indicates when to hand "
     "off to the user.",
     "",
     ""},
    {"brivantale_sysinfo",
     "Read remote OS, CPU architecture, monitors, and Brivantale version.",
     "",
     ""},
    {"brivantale_highlight",
     "Draw a temporary labeled highlight box on the remote user's screen to guide them "
     "without clicking (works in Guide and Full control modes).",
     "x y w h label ttl_ms normalized agent",
     "x y label"},
    {"brivantale_move_cursor",
     "Move the remote AI cursor to pixel coordinates (x, y) or normalized (0..1) coordinates.",
     "x y normalized agent",
     "x y"},
    {"brivantale_click",
     "Click on the remote screen at (x, y). Requires host Full control and helper "
     "Supervised/Auto AI mode.",
     "x y button double normalized reason agent",
     "x y"},
    {"brivantale_drag",
     "Drag from (x1, y1) to (x2, y2) on the remote screen.",
     "x1 y1 x2 y2 button normalized reason agent",
     "x1 y1 x2 y2"},
    {"brivantale_type",
     "Type UTF-8 text on the remote machine. Automatically blocked by the host if a password "
     "field is focused (use brivantale_ask_user instead).",
     "text reason agent",
     "text"},
    {"brivantale_press_key",
     "Press a key or chord on the remote machine (e.g. 'Enter', 'Ctrl+C', 'Cmd+Space', "
     "'Alt+Tab', 'F5').",
     "combo reason agent",
     "combo"},
    {"brivantale_scroll",
     "Scroll horizontally/vertically on the remote screen.",
     "dx dy x y normalized agent",
     ""},
    {"brivantale_clipboard_get",
     "Read remote clipboard text (only when host grants Full control and screen is not "
     "paused).",
     "",
     ""},
    {"brivantale_clipboard_set",
     "Write text to the remote clipboard.",
     "text agent",
     "text"},
    {"brivantale_ask_user",
     "Ask the remote user to perform a sensitive step themselves (such as typing a password "
     "or approving a macOS/Windows system prompt) and wait for them to click Done.",
     "message agent",
     "message"},
};

// An argument's schema type follows from its name, wherever the name occurs.
std::string_view argument_type(std::string_view name) {
  // Whole names are compared, so "crop_x" does not match "x" and goes on to the integers.
  for (std::string_view n : {"x", "y", "w", "h", "x1", "y1", "x2", "y2", "dx", "dy"}) {
    if (name == n) return "number";
  }
  // These are the arguments the mapping reads as counts; a fraction sent for one of them is
  // treated as absent there.
  for (std::string_view n : {"crop_x", "crop_y", "crop_w", "crop_h", "max_width", "ttl_ms"}) {
    if (name == n) return "integer";
  }
  for (std::string_view n : {"normalized", "double"}) {
    if (name == n) return "boolean";
  }
  // Any name not listed above ends here, so a new numeric or boolean argument is announced as a
  // string until it is added to a list.
  return "string";
}

// The returned views point into the given text. Two spaces in a row would produce an empty word.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t end = text.find(' ');
    out.push_back(text.substr(0, end));
    // For "x y" the first pass takes "x" and leaves "y"; the second finds no space, takes the rest
    // and empties the text, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  }
  return out;
}

nlohmann::json property_schema(std::string_view name) {
  nlohmann::json p = {{"type", argument_type(name)}};
  // The mapping accepts these exact spellings and falls back to left for anything else.
  if (name == "button") p["enum"] = {"left", "right", "middle"};
  return p;
}

nlohmann::json tool_object(const ToolSpec& spec) {
  // Made an object explicitly, so a tool without arguments shows {} and not null.
  nlohmann::json properties = nlohmann::json::object();
  for (std::string_view arg : words(spec.arguments)) properties[std::string(arg)] = property_schema(arg);
  nlohmann::json schema = {{"type", "object"}, {"properties", std::move(properties)}};
  // With nothing required the member is left out, not sent as an empty array.
  if (!spec.required.empty()) {
    nlohmann::json required = nlohmann::json::array();
    for (std::string_view r : words(spec.required)) required.push_back(r);
    schema["required"] = std::move(required);
  }
  return {{"name", spec.name}, {"description", spec.description}, {"inputSchema", std::move(schema)}};
}

}  // namespace

nlohmann::json mcp_tool_list() {
  // Built once: every "tools/list" answers the same list.
  static const nlohmann::json kList = [] {
    nlohmann::json list = nlohmann::json::array();
    for (const ToolSpec& spec : kTools) list.push_back(tool_object(spec));
    return list;
  }();
  // Returns a copy, so a caller may change its list without touching the kept one.
  return kList;
}

}  // namespace brv
