/*
 * Maps a tool name and its JSON arguments to one typed request, keeping nothing between calls. The
 * entry point at the bottom wraps the arguments in a reader, settles the agent name and picks a
 * builder by exact name comparison. The builders pull members through the reader, which reports an
 * absent member and one of the wrong JSON kind alike, so defaults are applied where the value is
 * used. A required member that comes back empty returns an error at once, and the half-built
 * request is dropped.
 */
#include "ai_bridge/mcp_tool_mapping.h"

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "json/record.h"

namespace brv {
namespace {

// The argument kinds: each reads one member and treats a member of another JSON kind as absent.
class Arguments {
 public:
  // Keeps a reference, not a copy: the JSON value must outlive this object.
  explicit Arguments(const nlohmann::json& args) : args_(args) {}

  // The result points into the caller's JSON. A member holding JSON null is found and gives a
  // non-null pointer; the kind checks in the readers below are what turn it into an absent one.
  const nlohmann::json* find(const char* key) const {
    if (!args_.is_object()) return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
  }

  // Integers pass as well, so 10 reads as 10.0.
  std::optional<double> number(const char* key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr || !v->is_number()) return std::nullopt;
    return v->get<double>();
  }

  std::optional<float> single_number(const char* key) const {
    std::optional<double> d = number(key);
    if (!d) return std::nullopt;
    return json::narrow_to_float(*d);
  }

  // A non-negative integer written without sign, fraction or exponent; its low 32 bits.
  std::optional<uint32_t> count(const char* key) const {
    // The kind is the one stored in the JSON value: parsed text 2000 is unsigned, while 2000.0 and
    // 2e3 are floating and -1 is signed. A value built in C++ from a signed int also reads as
    // absent here, even when it is positive.
    const nlohmann::json* v = find(key);
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    // The cast wraps instead of clamping: 4294967297 becomes 1.
    return static_cast<uint32_t>(v->get<uint64_t>());
  }

  std::optional<std::string> text(const char* key) const {
    const nlohmann::json* v = find(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  }

  // The kind is checked before get<bool>(), which throws on any other kind. 1 and "yes" therefore
  // read as false.
  bool flag(const char* key) const {
    const nlohmann::json* v = find(key);
    return v != nullptr && v->is_boolean() && v->get<bool>();
  }

  // An empty optional equals no string, so an absent name falls through to the left button like an
  // unknown one.
  MouseBtn button(const char* key) const {
    std::optional<std::string> name = text(key);
    if (name == "right") return MouseBtn::kRight;
    if (name == "middle") return MouseBtn::kMiddle;
    return MouseBtn::kLeft;
  }

 private:
  const nlohmann::json& args_;
};

Error missing(const char* key) { return Error(fmt::format("missing {}", key), ErrorKind::kInvalidInput); }

// Required arguments: the first one absent ends the mapping, so later ones are not read.
#define BRV_REQUIRE(var, expr, key)         \
  auto var = (expr);                        \
  if (!var) return missing(key)

// Only absence brings in a default: a given width of 0 or a negative one is passed on unchanged.
Result<AiToolRequest> highlight(const Arguments& a, std::string agent) {
  BRV_REQUIRE(x, a.number("x"), "x");
  BRV_REQUIRE(y, a.number("y"), "y");
  ai_tool::Highlight r;
  r.x = *x;
  r.y = *y;
  r.w = a.number("w").value_or(120);
  r.h = a.number("h").value_or(44);
  r.label = a.text("label").value_or("Look here");
  r.ttl_ms = a.count("ttl_ms").value_or(5000);
  r.normalized = a.flag("normalized");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

Result<AiToolRequest> move_cursor(const Arguments& a, std::string agent) {
  BRV_REQUIRE(x, a.number("x"), "x");
  BRV_REQUIRE(y, a.number("y"), "y");
  ai_tool::MoveCursor r;
  r.x = *x;
  r.y = *y;
  r.normalized = a.flag("normalized");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

// Reading the button first cannot fail, so a missing x is still the first error reported.
Result<AiToolRequest> click(const Arguments& a, std::string agent) {
  ai_tool::Click r;
  r.button = a.button("button");
  BRV_REQUIRE(x, a.number("x"), "x");
  BRV_REQUIRE(y, a.number("y"), "y");
  r.x = *x;
  r.y = *y;
  r.double_click = a.flag("double");
  r.normalized = a.flag("normalized");
  r.reason = a.text("reason");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

Result<AiToolRequest> drag(const Arguments& a, std::string agent) {
  ai_tool::Drag r;
  r.button = a.button("button");
  BRV_REQUIRE(x1, a.number("x1"), "x1");
  BRV_REQUIRE(y1, a.number("y1"), "y1");
  BRV_REQUIRE(x2, a.number("x2"), "x2");
  BRV_REQUIRE(y2, a.number("y2"), "y2");
  r.x1 = *x1;
  r.y1 = *y1;
  r.x2 = *x2;
  r.y2 = *y2;
  r.normalized = a.flag("normalized");
  r.reason = a.text("reason");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

// The check tests the optional, not the string, so an empty text is accepted.
Result<AiToolRequest> type_text(const Arguments& a, std::string agent) {
  BRV_REQUIRE(text, a.text("text"), "text");
  ai_tool::TypeText r;
  r.text = std::move(*text);
  r.reason = a.text("reason");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

Result<AiToolRequest> press_key(const Arguments& a, std::string agent) {
  BRV_REQUIRE(combo, a.text("combo"), "combo");
  ai_tool::PressKey r;
  r.combo = std::move(*combo);
  r.reason = a.text("reason");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

// The two defaults are independent: {"dx":5} alone still gives dy -3.
Result<AiToolRequest> scroll(const Arguments& a, std::string agent) {
  ai_tool::Scroll r;
  r.dx = a.single_number("dx").value_or(0.0f);
  r.dy = a.single_number("dy").value_or(-3.0f);
  // Independent: either may be present without the other (the viewer uses them only together).
  r.x = a.number("x");
  r.y = a.number("y");
  r.normalized = a.flag("normalized");
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

// Absent counts stay empty rather than becoming 0, so crop_x 0 and no crop_x remain distinct.
Result<AiToolRequest> screenshot(const Arguments& a) {
  ai_tool::Screenshot r;
  r.crop_x = a.count("crop_x");
  r.crop_y = a.count("crop_y");
  r.crop_w = a.count("crop_w");
  r.crop_h = a.count("crop_h");
  r.max_width = a.count("max_width");
  return AiToolRequest(std::move(r));
}

Result<AiToolRequest> set_clipboard(const Arguments& a, std::string agent) {
  BRV_REQUIRE(text, a.text("text"), "text");
  ai_tool::SetClipboard r;
  r.text = std::move(*text);
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

Result<AiToolRequest> ask_user(const Arguments& a, std::string agent) {
  BRV_REQUIRE(message, a.text("message"), "message");
  ai_tool::AskUser r;
  r.message = std::move(*message);
  r.agent = std::move(agent);
  return AiToolRequest(std::move(r));
}

#undef BRV_REQUIRE

}  // namespace

Result<AiToolRequest> mcp_call_to_tool_request(std::string_view name, const nlohmann::json& arguments) {
  const Arguments a(arguments);
  // Read before the name is looked at; tools whose request carries no agent simply leave it
  // unused.
  std::string agent = a.text("agent").value_or(std::string(kMcpAgentName));
  if (name == "brivantale_status") return AiToolRequest(ai_tool::Status{});
  if (name == "brivantale_screenshot") return screenshot(a);
  if (name == "brivantale_ui_tree") return AiToolRequest(ai_tool::UiTree{});
  if (name == "brivantale_sysinfo") return AiToolRequest(ai_tool::SysInfo{});
  if (name == "brivantale_highlight") return highlight(a, std::move(agent));
  if (name == "brivantale_move_cursor") return move_cursor(a, std::move(agent));
  if (name == "brivantale_click") return click(a, std::move(agent));
  if (name == "brivantale_drag") return drag(a, std::move(agent));
  if (name == "brivantale_type") return type_text(a, std::move(agent));
  if (name == "brivantale_press_key") return press_key(a, std::move(agent));
  if (name == "brivantale_scroll") return scroll(a, std::move(agent));
  if (name == "brivantale_clipboard_get") return AiToolRequest(ai_tool::GetClipboard{});
  if (name == "brivantale_clipboard_set") return set_clipboard(a, std::move(agent));
  if (name == "brivantale_ask_user") return ask_user(a, std::move(agent));
  // Reached only when no name matched, since each branch above returns. A tool added to the table
  // in mcp_tool_table.cpp ends here until it gets a branch too.
  return Error(fmt::format("unknown MCP tool '{}'", name), ErrorKind::kInvalidInput);
}

}  // namespace brv
