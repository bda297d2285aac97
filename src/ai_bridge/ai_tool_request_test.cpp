/*
 * Pins the JSON form of tool requests: the exact text written, the defaults filled in on reading,
 * and the exact message and column of each fault. Requests that are written are also read back and
 * compared, so both directions must agree. The fault cases go through one helper that turns a
 * reading result into a plain string.
 */
#include "ai_bridge/ai_tool_request.h"

#include <gtest/gtest.h>

#include <string>

// Requests are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

// The list that ends an unknown tool message, in the order of the tool table; a new or moved tool
// changes it.
constexpr const char* kToolNames =
    "one of `status`, `screenshot`, `ui_tree`, `sys_info`, `highlight`, `move_cursor`, `click`, `drag`, "
    "`type_text`, `press_key`, `scroll`, `get_clipboard`, `set_clipboard`, `ask_user`";

// Accepted text gives "(read)", which equals none of the expected messages, so a case that wrongly
// passes shows up as a mismatch.
std::string fault_of(std::string_view text) {
  auto r = ai_tool_request_from_json(text);
  return r.ok() ? "(read)" : r.error().message();
}

TEST(AiToolRequestTest, WritesEveryFieldInDeclarationOrder) {
  struct Case {
    AiToolRequest request;
    std::string text;
  };
  // Button, double and reason are left out here, yet the expected text must still spell them out
  // as "left", false and null.
  ai_tool::Click click{.x = 0.5, .y = 0.25, .normalized = true, .agent = "CLI"};
  // The whole numbers 0 and -3 are written as 0.0 and -3.0, since the fields are floating point.
  ai_tool::Scroll scroll{.dx = 0, .dy = -3, .agent = "CLI"};
  ai_tool::Screenshot shot{.max_width = 800};
  ai_tool::Drag drag{.x1 = 1, .y1 = 2, .x2 = 3, .y2 = 4, .button = MouseBtn::kRight, .reason = "why"};
  ai_tool::Highlight hl{.x = 1, .y = 2, .w = 3, .h = 4, .label = "Look \"here\""};
  const Case cases[] = {
      {ai_tool::Status{}, R"({"tool":"status"})"},
      {click, R"({"tool":"click","x":0.5,"y":0.25,"button":"left","double":false,"normalized":true,"reason":null,"agent":"CLI"})"},
      {scroll, R"({"tool":"scroll","dx":0.0,"dy":-3.0,"x":null,"y":null,"normalized":false,"agent":"CLI"})"},
      {shot, R"({"tool":"screenshot","crop_x":null,"crop_y":null,"crop_w":null,"crop_h":null,"max_width":800})"},
      {drag, R"({"tool":"drag","x1":1.0,"y1":2.0,"x2":3.0,"y2":4.0,"button":"right","normalized":false,"reason":"why","agent":"AI"})"},
      {hl, R"({"tool":"highlight","x":1.0,"y":2.0,"w":3.0,"h":4.0,"label":"Look \"here\"","ttl_ms":5000,"normalized":false,"agent":"AI"})"},
      {ai_tool::PressKey{.combo = "Ctrl+C"}, R"({"tool":"press_key","combo":"Ctrl+C","reason":null,"agent":"AI"})"},
      {ai_tool::AskUser{.message = "Open it", .agent = "MCP"}, R"({"tool":"ask_user","message":"Open it","agent":"MCP"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ai_tool_request_to_json(c.request), c.text);
    auto back = ai_tool_request_from_json(c.text);
    // Stops the test before the result is dereferenced below, which needs a value.
    ASSERT_TRUE(back.ok()) << c.text << ": " << back.error().message();
    EXPECT_EQ(*back, c.request) << c.text;
  }
}

TEST(AiToolRequestTest, ReadsDefaultsAndIgnoresUnknownMembers) {
  // The tag comes last here, so the fields before it must be kept until the tool is known.
  auto click = ai_tool_request_from_json(R"({"x":0.5,"y":0.5,"tool":"click"})");
  ASSERT_TRUE(click.ok());
  // Comparing the written text checks all the defaults at once, as every field is written.
  EXPECT_EQ(ai_tool_request_to_json(*click),
            R"({"tool":"click","x":0.5,"y":0.5,"button":"left","double":false,"normalized":false,"reason":null,"agent":"AI"})");

  // A tool without fields accepts members that belong to other tools, whatever the type of their
  // values.
  EXPECT_EQ(ai_tool_request_from_json(R"({"tool":"status","x":1,"y":[1,2]})").value(), AiToolRequest(ai_tool::Status{}));
  EXPECT_EQ(ai_tool_request_from_json(R"({"tool":"get_clipboard","text":"Look here"})").value(),
            AiToolRequest(ai_tool::GetClipboard{}));

  auto hl = ai_tool_request_from_json(R"({"tool":"highlight","x":1,"y":2,"w":3,"h":4,"label":"Look here","zzz":{}})");
  ASSERT_TRUE(hl.ok());
  const auto& h = std::get<ai_tool::Highlight>(*hl);
  EXPECT_EQ(h.ttl_ms, 5000u);
  EXPECT_EQ(h.agent, default_agent_name());
  EXPECT_EQ(h.w, 3.0);

  // The numbers are narrowed to float: 1.1 becomes the nearest float, hence the comparison with
  // 1.1f, and 1e300 is beyond the float range, so it turns into infinity instead of a reading
  // fault.
  auto scroll = ai_tool_request_from_json(R"({"tool":"scroll","dx":1.1,"dy":1e300,"x":null})");
  ASSERT_TRUE(scroll.ok());
  EXPECT_EQ(std::get<ai_tool::Scroll>(*scroll).dx, 1.1f);
  EXPECT_TRUE(std::isinf(std::get<ai_tool::Scroll>(*scroll).dy));  // the executor refuses it
  EXPECT_FALSE(std::get<ai_tool::Scroll>(*scroll).x.has_value());

  // The array form holds the tag first, then the fields in declaration order: text, then reason as
  // null. The agent is left off the end and the reader accepts that.
  auto arr = ai_tool_request_from_json(R"(["type_text","hi",null])");
  ASSERT_TRUE(arr.ok());
  EXPECT_EQ(std::get<ai_tool::TypeText>(*arr).text, "hi");
  // A null crop_x and the four optional fields left out must both read as absent.
  EXPECT_EQ(ai_tool_request_from_json(R"({"tool":"screenshot","crop_x":null})").value(),
            AiToolRequest(ai_tool::Screenshot{}));
  EXPECT_EQ(default_agent_name(), "AI");
}

TEST(AiToolRequestTest, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // The columns show when a fault is found. A wrong tag is reported where it stands: "Click" ends
  // at column 15. A fault in a tool's fields is reported at the end of the object: the missing y
  // gives column 22, the closing brace. So a repeated tool is caught at its key, column 23, but a
  // repeated x only at column 34. The value 4294967296 is 2^32, one more than a uint32_t holds.
  const Case cases[] = {
      {R"({"tool":"click","x":1})", "missing field `y` at line 1 column 22"},
      {R"({"tool":"Click","x":1,"y":2})", std::string("unknown variant `Click`, expected ") + kToolNames +
                                               " at line 1 column 15"},
      {R"({"x":1})", "missing field `tool` at line 1 column 7"},
      {R"({"tool":"status","tool":"status"})", "duplicate field `tool` at line 1 column 23"},
      {R"({"tool":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"(5)", "invalid type: integer `5`, expected internally tagged enum AiToolRequest at line 1 column 1"},
      {R"({"tool":"highlight","x":1,"y":2,"w":3,"h":4,"label":"L","ttl_ms":-1})",
       "invalid value: integer `-1`, expected u32 at line 1 column 68"},
      {R"({"tool":"highlight","x":1,"y":2,"w":3,"h":4,"label":"L","ttl_ms":2.5})",
       "invalid type: floating point `2.5`, expected u32 at line 1 column 69"},
      {R"({"tool":"highlight","x":1,"y":2,"w":3,"h":4,"label":"L","ttl_ms":null})",
       "invalid type: null, expected u32 at line 1 column 70"},
      {R"({"tool":"click","x":1,"y":2,"agent":null})", "invalid type: null, expected a string at line 1 column 41"},
      {R"({"tool":"click","x":1,"y":2,"button":null})", "invalid type: null, expected variant identifier at line 1 column 42"},
      {R"({"tool":"click","x":1,"y":2,"button":{"left":null}})",
       "invalid type: map, expected variant identifier at line 1 column 51"},
      {R"({"tool":"click","x":1,"y":2,"button":"Left"})",
       "unknown variant `Left`, expected one of `left`, `right`, `middle` at line 1 column 44"},
      {R"({"tool":"click","x":1,"y":2,"x":3})", "duplicate field `x` at line 1 column 34"},
      {R"({"tool":"screenshot","max_width":4294967296})",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 44"},
      {R"({"tool":"status"} x)", "trailing characters at line 1 column 19"},
      {R"(["status",1])", "invalid length 1, expected 0 elements in sequence at line 1 column 12"},
  };
  // Compares the whole message, so a change in wording or column fails the case.
  for (const Case& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

}  // namespace
}  // namespace brv
