// The bridge's verdict on one request line: which lines execute, which are answered at once, which
// end the connection silently.
#include "ai_bridge/bridge_request_line.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

constexpr std::string_view kToken = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567ABCDEFGHIJKLMNOPQRST";

std::string envelope_line(std::string_view token, std::string_view request = R"({"tool":"status"})") {
  return "{\"token\":\"" + std::string(token) + "\",\"request\":" + std::string(request) + "}\n";
}

std::string reply_text(const BridgeLineOutcome& o) {
  if (auto* r = std::get_if<AiToolResponse>(&o)) return ai_tool_response_to_json(*r);
  if (std::holds_alternative<BridgeLineDropped>(o)) return "dropped";
  return "execute " + ai_tool_request_to_json(std::get<AiToolRequest>(o));
}

TEST(BridgeRequestLineTest, Verdicts) {
  const std::string unauthorized = R"({"ok":false,"message":"Unauthorized local bridge token"})";
  std::string lower(kToken);
  lower[0] = 'a';
  std::string changed(kToken);
  changed[51] = 'A';
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {envelope_line(kToken), R"(execute {"tool":"status"})"},
      {envelope_line(kToken, R"({"x":0.5,"y":0.5,"tool":"click"})"),
       R"(execute {"tool":"click","x":0.5,"y":0.5,"button":"left","double":false,"normalized":false,"reason":null,"agent":"AI"})"},
      // No line feed (the client half-closed), or a carriage return before it.
      {envelope_line(kToken).substr(0, envelope_line(kToken).size() - 1), R"(execute {"tool":"status"})"},
      {envelope_line(kToken) + "\r", R"(execute {"tool":"status"})"},
      {envelope_line(changed), unauthorized},
      {envelope_line(lower), unauthorized},
      {envelope_line(kToken.substr(1)), unauthorized},
      {envelope_line(std::string(kToken) + "A"), unauthorized},
      {envelope_line(""), unauthorized},
      // The token is checked only after the whole envelope read.
      {envelope_line("wrong", R"({"tool":"fly"})"),
       R"({"ok":false,"message":"Invalid bridge request: unknown variant `fly`, expected one of `status`, `screenshot`, `ui_tree`, `sys_info`, `highlight`, `move_cursor`, `click`, `drag`, `type_text`, `press_key`, `scroll`, `get_clipboard`, `set_clipboard`, `ask_user` at line 1 column 40"})"},
      {"\n", R"({"ok":false,"message":"Invalid bridge request: EOF while parsing a value at line 2 column 0"})"},
      {"{\"request\":{\"tool\":\"status\"}}\n",
       R"({"ok":false,"message":"Invalid bridge request: missing field `token` at line 1 column 29"})"},
      {"\"token\xff\"\n", "dropped"},
  };
  for (const Case& c : cases) EXPECT_EQ(reply_text(check_bridge_request_line(c.line, kToken)), c.expected) << c.line;
}

// Past 64 KiB a line is read whole only once it shows the right token; a wrong one is refused
// without the rest being read, so "fly" is no longer named.
TEST(BridgeRequestLineTest, LongLinesShowTheRightTokenFirst) {
  const std::string unauthorized = R"({"ok":false,"message":"Unauthorized local bridge token"})";
  std::string zeros = "[0";
  for (int i = 0; i < 40000; ++i) zeros += ",0";
  zeros += "]";
  const std::string pad = "{\"pad\":" + zeros + ",";
  const std::string text(70000, 'x');
  struct Case {
    std::string line;
    std::string expected;
  };
  const Case cases[] = {
      {pad + envelope_line(kToken).substr(1), R"(execute {"tool":"status"})"},
      {pad + envelope_line("wrong", R"({"tool":"fly"})").substr(1), unauthorized},
      {pad + R"("request":{"tool":"status"}})", unauthorized},
      {pad + R"("token":7,"request":{"tool":"status"}})", unauthorized},
      {"[\"" + std::string(kToken) + R"(",{"tool":"type_text","text":")" + text + "\"}]",
       R"(execute {"tool":"type_text","text":")" + text + R"(","reason":null,"agent":"AI"})"},
      {"[\"wrong\",{\"tool\":\"type_text\",\"text\":\"" + text + "\"}]", unauthorized},
      {"{\"pad\":[" + zeros + "x", R"({"ok":false,"message":"Invalid bridge request: expected `,` or `]` at line 1 column 80012"})"},
      // The array form's token is its first element: anything but a string is refused before the
      // rest is read, so the fault inside the array goes unseen.
      {"[[" + zeros + "x", unauthorized},
      {"[" + zeros + ",\"" + std::string(kToken) + "\",{\"tool\":\"status\"}]", unauthorized},
      // The right token lets the line be read whole, and its faults are named as before.
      {envelope_line(kToken, R"({"tool":"fly","pad":)" + zeros + "}"),
       R"({"ok":false,"message":"Invalid bridge request: unknown variant `fly`, expected one of `status`, `screenshot`, `ui_tree`, `sys_info`, `highlight`, `move_cursor`, `click`, `drag`, `type_text`, `press_key`, `scroll`, `get_clipboard`, `set_clipboard`, `ask_user` at line 1 column 87"})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reply_text(check_bridge_request_line(c.line, kToken)).substr(0, 400), c.expected.substr(0, 400))
        << c.line.substr(0, 120);
  }
}

// The start of a line, cut anywhere: the right token shows once its closing quote is in, a wrong
// one (or a fault met before it) is known as early, and nothing is decided before.
TEST(BridgeRequestLineTest, TheStartOfALineShowsItsToken) {
  const std::string unauthorized = R"({"ok":false,"message":"Unauthorized local bridge token"})";
  struct Case {
    std::string line;
    size_t decided_from;  // the shortest start that decides
    std::string verdict;  // "right", or the refusal
  };
  const std::string object = envelope_line(kToken);
  const std::string array = "[\"" + std::string(kToken) + "\",{\"tool\":\"status\"}]\n";
  const std::string late =
      "{\"pad\":[0,[1,{\"token\":2}],\"x\"],\"request\":{},\"token\":\"" + std::string(kToken) + "\"}";
  const Case cases[] = {
      {object, object.find(kToken) + kToken.size() + 1, "right"},
      {array, array.find(kToken) + kToken.size() + 1, "right"},
      {late, late.size() - 1, "right"},
      {envelope_line("WRONG"), envelope_line("WRONG").find("WRONG") + 6, unauthorized},
      {"{\"token\":7,", 10, unauthorized},
      {"[[0,0,0,0]]", 2, unauthorized},
      {"[]", 2, unauthorized},
      {"{\"request\":{}}", 14, unauthorized},
      {"  \"token\"", 3, unauthorized},
      {"{\"pad\":[0,0x", 12,
       R"({"ok":false,"message":"Invalid bridge request: expected `,` or `]` at line 1 column 12"})"},
  };
  for (const Case& c : cases) {
    for (size_t cut = 0; cut <= c.line.size(); ++cut) {
      const BridgeLineStart start = check_bridge_line_start(c.line.substr(0, cut), kToken);
      const std::string verdict = start.right_token ? "right"
                                  : start.refusal   ? ai_tool_response_to_json(*start.refusal)
                                                    : "undecided";
      EXPECT_EQ(verdict, cut < c.decided_from ? "undecided" : c.verdict) << c.line << " cut at " << cut;
    }
  }
}

TEST(BridgeRequestLineTest, RefusalsForLength) {
  EXPECT_EQ(ai_tool_response_to_json(bridge_line_too_long_reply()),
            R"({"ok":false,"message":"Invalid bridge request: request line exceeds 16777216 bytes"})");
  EXPECT_EQ(ai_tool_response_to_json(bridge_line_too_long_without_token_reply(4194304)),
            R"({"ok":false,"message":"Invalid bridge request: request line exceeds 4194304 bytes before a valid token"})");
  EXPECT_EQ(
      ai_tool_response_to_json(bridge_unchecked_lines_full_reply(33554432)),
      R"({"ok":false,"message":"Local AI bridge busy: request lines without a valid token hold all of its 33554432 bytes; send the token first"})");
}

}  // namespace
}  // namespace brv
