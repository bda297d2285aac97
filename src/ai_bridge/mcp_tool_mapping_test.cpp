// Tool calls as the MCP server receives them, mapped to the request line the bridge would carry.
#include "ai_bridge/mcp_tool_mapping.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_bridge/mcp_protocol.h"
#include "json/record.h"

namespace brv {
namespace {

// One row of the table: a call as a client would send it and the single string map_call must give
// back. Requests and failures can share that string because a request starts with a brace and a
// failure with "error: ".
struct Case {
  // Escaped when the line is built, so an empty name or a leading space reaches the mapping
  // unchanged.
  std::string name;
  // Pasted in unescaped, so it must be valid JSON by itself. The text "null" sends a JSON null,
  // which is a different case from leaving the member out.
  std::optional<std::string> arguments;  // raw JSON text; nothing: no "arguments" member
  // Compared as plain text, so member order and number form count: a coordinate sent as 10 must be
  // expected as 10.0.
  std::string expected;                  // the request's JSON, or the failed result's text
};

// Runs one tools/call line through the server's line handler: the request the bridge would get, or the
// failed tool result's text when the mapping refused the call (the bridge then saw nothing).
std::string map_call(const Case& c) {
  // The arguments go in as raw text so that the spelling of a number survives up to the server's
  // own parser; parsing and dumping them here first could blur such differences. For the name
  // brivantale_scroll and the arguments {}, the line ends in
  // "params":{"name":"brivantale_scroll","arguments":{}}}, where the last two braces close params
  // and the message.
  std::string line = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":)" +
                     json::dump_compact(c.name) + (c.arguments ? ",\"arguments\":" + *c.arguments : "") + "}}";
  // Collects what reaches the bridge. Its size tells a refused call from one that was passed on,
  // and from one passed on more than once.
  std::vector<std::string> seen;
  // The stub reports success every time, so it gives the handler no failure of its own that could
  // be mistaken for a refusal by the mapping.
  McpToolCaller bridge = [&](const AiToolRequest& r) -> Result<AiToolResponse> {
    seen.push_back(ai_tool_request_to_json(r));
    return AiToolResponse{true, std::nullopt, std::nullopt, std::nullopt};
  };
  // The line carries an id, so a reply is expected. Should none come, the marker returned below
  // equals no expected string and the row fails without the empty optional being dereferenced.
  std::optional<nlohmann::json> reply = mcp_reply_to_line(line, bridge);
  if (!reply) return "<no reply>";
  // Refers into reply, which lives until the function returns.
  const nlohmann::json& result = (*reply)["result"];
  // Compares JSON values, so an isError of another kind counts as not true instead of throwing.
  if (result["isError"] == true) {
    // A refusal has to happen before the bridge is called. An error that comes after a recorded
    // request gets its own marker, so it cannot pass for a mapping error.
    if (!seen.empty()) return "<bridge contacted>";
    // The prefix is added here and is not part of the server's text: "missing y" becomes "error:
    // missing y".
    return "error: " + result["content"][0]["text"].get<std::string>();
  }
  // Success means exactly one bridge call. None at all gives "<bridge calls: 0>", which no row
  // expects.
  return seen.size() == 1 ? seen[0] : "<bridge calls: " + std::to_string(seen.size()) + ">";
}

// Sends each row through the line handler and the mapping together. Rows do not affect each other,
// because map_call makes a new bridge and a new record for each.
TEST(McpToolMappingTest, CallsToRequests) {
  // The limits of ttl_ms show the wrapping: 4294967297 is 2^32 + 1 and leaves 1, and
  // 18446744073709551615 is 2^64 - 1 and leaves 4294967295. One more no longer fits 64 bits, so
  // the parser stores a floating number, which is no count, and the default 5000 applies. A dx of
  // 1e300 is too large for a float; its row expects null, not the default 0.0, because the member
  // was present and a number.
  const Case cases[] = {
      // Defaults fill what the schema leaves unsaid, even the "required" label.
      {"brivantale_highlight", R"({"x":10,"y":20})",
       R"({"tool":"highlight","x":10.0,"y":20.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":0.1,"y":0.2,"w":0.3,"h":0.4,"label":"OK","ttl_ms":2000,"normalized":true,"agent":"Claude"})",
       R"({"tool":"highlight","x":0.1,"y":0.2,"w":0.3,"h":0.4,"label":"OK","ttl_ms":2000,"normalized":true,"agent":"Claude"})"},
      // Counts: only plain non-negative integers, wrapped to 32 bits.
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":2000.0})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":2e3})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":-1})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":-0})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":"2000"})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":4294967297})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":1,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":18446744073709551615})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":4294967295,"normalized":false,"agent":"MCP"})"},
      {"brivantale_highlight", R"({"x":1,"y":2,"ttl_ms":18446744073709551616})", R"({"tool":"highlight","x":1.0,"y":2.0,"w":120.0,"h":44.0,"label":"Look here","ttl_ms":5000,"normalized":false,"agent":"MCP"})"},
      {"brivantale_screenshot", R"({"max_width":800.5,"crop_x":0})", R"({"tool":"screenshot","crop_x":0,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":null})"},
      {"brivantale_screenshot", R"({"max_width":-800,"crop_w":10,"crop_h":20,"crop_y":5})", R"({"tool":"screenshot","crop_x":null,"crop_y":5,"crop_w":10,"crop_h":20,"max_width":null})"},
      {"brivantale_screenshot", R"({"max_width":800})", R"({"tool":"screenshot","crop_x":null,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":800})"},
      {"brivantale_screenshot", "[800]", R"({"tool":"screenshot","crop_x":null,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":null})"},
      // Scroll: single-precision amounts with defaults, independent position.
      {"brivantale_scroll", std::nullopt, R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"MCP"})"},
      {"brivantale_scroll", "{}", R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"MCP"})"},
      {"brivantale_scroll", "null", R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"MCP"})"},
      {"brivantale_scroll", R"({"x":5})", R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":5.0,"y":null,"normalized":false,"agent":"MCP"})"},
      {"brivantale_scroll", R"({"dy":"4","dx":0.1,"y":0.5,"normalized":true})", R"({"tool":"scroll","dx":0.1,"dy":-3.0,"x":null,"y":0.5,"normalized":true,"agent":"MCP"})"},
      {"brivantale_scroll", R"({"dx":1e300,"dy":2})", R"({"tool":"scroll","dx":null,"dy":2.0,"x":null,"y":null,"normalized":false,"agent":"MCP"})"},
      // Buttons: exact names only; anything else is the left button. Foreign members are ignored.
      {"brivantale_click", R"({"x":10,"y":20,"button":"Right"})", R"({"tool":"click","x":10.0,"y":20.0,"button":"left","double":false,"normalized":false,"reason":null,"agent":"MCP"})"},
      {"brivantale_click", R"({"x":10,"y":20,"button":"RIGHT","double":true})", R"({"tool":"click","x":10.0,"y":20.0,"button":"left","double":true,"normalized":false,"reason":null,"agent":"MCP"})"},
      {"brivantale_click", R"({"x":10,"y":20,"button":2,"double":"yes","normalized":1})", R"({"tool":"click","x":10.0,"y":20.0,"button":"left","double":false,"normalized":false,"reason":null,"agent":"MCP"})"},
      {"brivantale_click", R"({"x":0.5,"y":0.5,"button":"right","normalized":true,"reason":"open menu","extra":[1]})", R"({"tool":"click","x":0.5,"y":0.5,"button":"right","double":false,"normalized":true,"reason":"open menu","agent":"MCP"})"},
      {"brivantale_drag", R"({"x1":1,"y1":2,"x2":3,"y2":4,"button":"middle","double":true})", R"({"tool":"drag","x1":1.0,"y1":2.0,"x2":3.0,"y2":4.0,"button":"middle","normalized":false,"reason":null,"agent":"MCP"})"},
      {"brivantale_move_cursor", R"({"x":3,"y":4,"normalized":false,"agent":"bot"})", R"({"tool":"move_cursor","x":3.0,"y":4.0,"normalized":false,"agent":"bot"})"},
      // Texts: the empty string is a text; the agent is taken as given, or "MCP" when not a string.
      {"brivantale_type", R"({"text":"","agent":""})", R"({"tool":"type_text","text":"","reason":null,"agent":""})"},
      {"brivantale_type", R"({"text":"héllo\n","reason":"fill in","agent":5})", R"({"tool":"type_text","text":"héllo\n","reason":"fill in","agent":"MCP"})"},
      {"brivantale_press_key", R"({"combo":"Ctrl+C"})", R"({"tool":"press_key","combo":"Ctrl+C","reason":null,"agent":"MCP"})"},
      {"brivantale_clipboard_set", R"({"text":"copied","agent":"x"})", R"({"tool":"set_clipboard","text":"copied","agent":"x"})"},
      {"brivantale_ask_user", R"({"message":"Type your password"})", R"({"tool":"ask_user","message":"Type your password","agent":"MCP"})"},
      // Tools without arguments never look at them.
      {"brivantale_status", "[1,2]", R"({"tool":"status"})"},
      {"brivantale_ui_tree", R"("text")", R"({"tool":"ui_tree"})"},
      {"brivantale_sysinfo", "7", R"({"tool":"sys_info"})"},
      {"brivantale_clipboard_get", R"({"agent":"x"})", R"({"tool":"get_clipboard"})"},
      // The first missing (or ill-kinded) required argument is named; later ones are not read.
      {"brivantale_click", R"({"x":10})", "error: missing y"},
      {"brivantale_click", "{}", "error: missing x"},
      {"brivantale_click", R"({"x":"10","y":5})", "error: missing x"},
      {"brivantale_highlight", R"({"y":2})", "error: missing x"},
      {"brivantale_move_cursor", R"({"x":1,"y":null})", "error: missing y"},
      {"brivantale_drag", R"({"x1":1,"y1":2,"y2":4})", "error: missing x2"},
      {"brivantale_type", R"({"text":null})", "error: missing text"},
      {"brivantale_press_key", R"({"combo":["Enter"]})", "error: missing combo"},
      {"brivantale_ask_user", "{}", "error: missing message"},
      // Arguments that are not an object: every member is absent.
      {"brivantale_highlight", "[1,2]", "error: missing x"},
      {"brivantale_move_cursor", "null", "error: missing x"},
      {"brivantale_drag", "true", "error: missing x1"},
      {"brivantale_type", R"("hello")", "error: missing text"},
      {"brivantale_clipboard_set", "5", "error: missing text"},
      {"brivantale_press_key", "[]", "error: missing combo"},
      {"brivantale_ask_user", "null", "error: missing message"},
      // Names are compared exactly and quoted as received.
      {"Brivantale_click", R"({"x":1,"y":2})", "error: unknown MCP tool 'Brivantale_click'"},
      {" brivantale_click", R"({"x":1,"y":2})", "error: unknown MCP tool ' brivantale_click'"},
      {"brivantale_clic", R"({"x":1,"y":2})", "error: unknown MCP tool 'brivantale_clic'"},
      {"", std::nullopt, "error: unknown MCP tool ''"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows every failing row.
  for (const Case& c : cases) {
    // The rows have no label, so the name and raw arguments identify the failing one; "(absent)"
    // keeps a row without arguments apart from one that sends null.
    EXPECT_EQ(map_call(c), c.expected) << c.name << " " << c.arguments.value_or("(absent)");
  }
}

// Calls the mapping without the line handler, to look at the typed request and the error object,
// which the table above sees only as text.
TEST(McpToolMappingTest, DirectCallKeepsFloatPrecisionRules) {
  // 0.1 as a single-precision scroll amount is the float nearest to 0.1.
  auto r = mcp_call_to_tool_request("brivantale_scroll", nlohmann::json{{"dx", 0.1}});
  // Must stop the test on failure, because the next check dereferences the result.
  ASSERT_TRUE(r.ok());
  // The comparison is exact on purpose: a dx kept in double precision would differ from 0.1f,
  // since 0.1 rounds differently in the two types.
  EXPECT_EQ(std::get<ai_tool::Scroll>(*r).dx, 0.1f);
  auto e = mcp_call_to_tool_request("brivantale_click", nlohmann::json::array());
  ASSERT_FALSE(e.ok());
  // The error is a single message with no context wrapped around it.
  EXPECT_EQ(e.error().chain().size(), 1u);
  // An empty array has neither x nor y; only x is named because it is checked first.
  EXPECT_EQ(e.error().message(), "missing x");
}

}  // namespace
}  // namespace brv
