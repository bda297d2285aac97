/*
 * Feeds single input lines to mcp_reply_to_line and compares the replies, mostly as exact compact
 * JSON text, so that key order and error wording are pinned too. A fake bridge stands where the
 * viewer would be: its caller notes the requests that get through and hands back one preset
 * outcome. The tests vary the line sent, the preset outcome, or whether the fake is reached at
 * all. Outcomes are also turned into tool results directly, which separates a wrong result from a
 * wrong envelope around it.
 */
#include "ai_bridge/mcp_protocol.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai_bridge/mcp_tool_table.h"
#include "json/record.h"

namespace brv {
namespace {

// Not valid JSON, so no real reply can equal it; silence and replies can then share one column of
// expected strings.
constexpr const char* kNone = "<none>";

// A bridge stand-in that records what it was asked and answers one canned outcome.
struct FakeBridge {
  // Requests in the order they came, kept as JSON text so that a test can compare them with plain
  // strings.
  std::vector<std::string> seen;
  // The preset outcome unless a test replaces it; the brivantale_status case in the table of lines
  // relies on its "done".
  Result<AiToolResponse> answer = AiToolResponse{true, "done", std::nullopt, std::nullopt};

  // The returned function holds a pointer to this object, so the bridge must outlive it. `answer`
  // is copied out on each call and stays usable for the next one.
  McpToolCaller caller() {
    return [this](const AiToolRequest& r) -> Result<AiToolResponse> {
      seen.push_back(ai_tool_request_to_json(r));
      return answer;
    };
  }
};

// Compact text with sorted keys makes the comparison exact: an extra member or a changed number
// form shows up as a difference.
std::string reply_text(std::string_view line, FakeBridge& bridge) {
  std::optional<nlohmann::json> reply = mcp_reply_to_line(line, bridge.caller());
  return reply ? json::dump_compact(*reply) : kNone;
}

// Each bracket is one level, and the object around the id is another. With 126 brackets the line
// is 127 levels deep and is still read. In the deeper case the 127th bracket opens level 128 and
// is refused; it stands at column 133, after the 6 characters of `{"id":`.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(McpProtocolTest, LinesAndTheirReplies) {
  struct Case {
    std::string line;
    std::string reply;
  };
  // Shared by the two initialize cases. Keys are in byte order here, not in the order in which
  // initialize_result lists them.
  const std::string init_result =
      R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"brivantale","version":"6"}})";
  // A null id still gets a reply, since only the presence of the member is tested.
  // 18446744073709551615 is the largest unsigned 64-bit value and would lose digits if it passed
  // through a double. "Ping" shows that method names are matched by case. In the
  // trailing-characters case the object ends at column 24, so the stray x is at column 26.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping"})", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // The client's announced version and capabilities are not read.
      {R"({"method":"initialize","params":{"protocolVersion":"1999-01-01","capabilities":{"x":1}},"jsonrpc":"2.0","id":0})",
       R"({"id":0,"jsonrpc":"2.0","result":)" + init_result + "}"},
      {R"({"id":"a","method":"initialize"})", R"({"id":"a","jsonrpc":"2.0","result":)" + init_result + "}"},
      // Ids come back unchanged whatever their kind (object keys sorted like every object).
      {R"({"id":{"z":[1,{"b":true,"a":null}],"a":-2.5},"method":"ping"})",
       R"({"id":{"a":-2.5,"z":[1,{"a":null,"b":true}]},"jsonrpc":"2.0","result":{}})"},
      {R"({"id":[false],"method":"ping"})", R"({"id":[false],"jsonrpc":"2.0","result":{}})"},
      {R"({"id":null,"method":"x/unknown"})", R"({"error":{"code":-32601,"message":"Method not found: x/unknown"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":18446744073709551615,"method":"ping"})", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      // Missing or non-string methods are the empty method.
      {R"({"jsonrpc":"2.0","id":3})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":5})", R"({"error":{"code":-32601,"message":"Method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":3,"method":"Ping"})", R"({"error":{"code":-32601,"message":"Method not found: Ping"},"id":3,"jsonrpc":"2.0"})"},
      // Not JSON: a parse error with a null id.
      {"garbage", R"({"error":{"code":-32700,"message":"Parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"method":"ping"} x)", R"({"error":{"code":-32700,"message":"Parse error: trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"id":2,)", R"({"error":{"code":-32700,"message":"Parse error: EOF while parsing a value at line 1 column 15"},"id":null,"jsonrpc":"2.0"})"},
      // Nesting past the reader's limit is refused instead of exhausting the stack.
      {R"({"id":)" + nested(100000) + R"(,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 133"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":)" + nested(126) + R"(,"method":"ping"})", R"({"id":)" + nested(126) + R"(,"jsonrpc":"2.0","result":{}})"},
      // No reply: batches and other non-objects, notifications, blank lines.
      {R"([{"id":1,"method":"ping"}])", kNone},
      {"42", kNone},
      {R"("ping")", kNone},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", kNone},
      {"", kNone},
      {" \t ", kNone},
      {"\u3000\u00a0\u2028\r\n", kNone},
      // Surrounding white space, CRLF included, is trimmed before parsing.
      {"\u3000 {\"id\":1,\"method\":\"ping\"}\r\n", R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      // tools/call without params: the unknown-tool error for the empty name.
      {R"({"id":9,"method":"tools/call"})", R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"unknown MCP tool ''","type":"text"}],"isError":true}})"},
      {R"({"id":9,"method":"tools/call","params":["brivantale_status"]})", R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"unknown MCP tool ''","type":"text"}],"isError":true}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"brivantale_click","arguments":{"x":1}}})", R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"missing y","type":"text"}],"isError":true}})"},
      {R"({"id":9,"method":"tools/call","params":{"name":"brivantale_status"}})", R"({"id":9,"jsonrpc":"2.0","result":{"content":[{"text":"done","type":"text"}],"isError":false}})"},
  };
  for (const Case& c : cases) {
    FakeBridge bridge;
    // The deeply nested line is over 200,000 characters long, so a failure prints just its start.
    EXPECT_EQ(reply_text(c.line, bridge), c.reply) << c.line.substr(0, 200);
  }
}

// The expected list comes from mcp_tool_list() itself, so this checks the envelope and that
// `params` changes nothing, not what the table contains.
TEST(McpProtocolTest, ToolsListCarriesTheTable) {
  FakeBridge bridge;
  std::optional<nlohmann::json> reply = mcp_reply_to_line(R"({"jsonrpc":"2.0","id":2,"method":"tools/list","params":{"cursor":"x"}})", bridge.caller());
  ASSERT_TRUE(reply);
  // Compared as values, not text: nlohmann treats a signed and an unsigned 2 as equal, so the kind
  // of integer the reader chose for the id does not matter.
  EXPECT_EQ(*reply, (nlohmann::json{{"id", 2}, {"jsonrpc", "2.0"}, {"result", {{"tools", mcp_tool_list()}}}}));
}

TEST(McpProtocolTest, OnlyRequestsWithAnIdReachTheBridge) {
  FakeBridge bridge;
  EXPECT_EQ(reply_text(R"({"method":"tools/call","params":{"name":"brivantale_status"}})", bridge), kNone);
  EXPECT_EQ(reply_text(R"([{"id":1,"method":"tools/call","params":{"name":"brivantale_status"}}])", bridge), kNone);
  // This one has an id and does get a reply, but the mapping fails on the absent x first, so the
  // error is answered without calling the bridge.
  EXPECT_EQ(reply_text(R"({"id":1,"method":"tools/call","params":{"name":"brivantale_click","arguments":{}}})", bridge),
            R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"missing x","type":"text"}],"isError":true}})");
  // Must come before the valid call below, which is the one that fills `seen`.
  EXPECT_TRUE(bridge.seen.empty());
  reply_text(R"({"id":1,"method":"tools/call","params":{"name":"brivantale_status","arguments":{}}})", bridge);
  // The request carries the tool's name without the `brivantale_` prefix, and empty arguments add
  // no members. Comparing the whole vector also proves that the bridge ran exactly once.
  EXPECT_EQ(bridge.seen, std::vector<std::string>{R"({"tool":"status"})"});
}

TEST(McpProtocolTest, BridgeOutcomesToToolResults) {
  struct Case {
    Result<AiToolResponse> outcome;
    std::string result;
  };
  // An empty message is still a message and gives empty text; "ok" or "error" appears when both
  // message and data are absent. Context added to an error comes before its cause in the joined
  // text. That case needs the `R"j(` delimiter because its text contains `)"`, which would end a
  // plain raw string early.
  const Case cases[] = {
      {AiToolResponse{true, "Clicked", std::nullopt, std::nullopt},
       R"({"content":[{"text":"Clicked","type":"text"}],"isError":false})"},
      {AiToolResponse{true, "", std::nullopt, std::nullopt}, R"({"content":[{"text":"","type":"text"}],"isError":false})"},
      {AiToolResponse{true, std::nullopt, std::nullopt, std::nullopt}, R"({"content":[{"text":"ok","type":"text"}],"isError":false})"},
      {AiToolResponse{false, std::nullopt, std::nullopt, std::nullopt}, R"({"content":[{"text":"error","type":"text"}],"isError":true})"},
      {AiToolResponse{false, "AI bridge is currently Off in Brivantale", std::nullopt, std::nullopt},
       R"({"content":[{"text":"AI bridge is currently Off in Brivantale","type":"text"}],"isError":true})"},
      // Data alone is its pretty form, keys sorted at every level; with a message, the message comes first.
      {AiToolResponse{true, std::nullopt, nlohmann::json{{"z", nlohmann::json::array()}, {"a", {{"y", 1.5}, {"b", nlohmann::json::object()}}}}, std::nullopt},
       R"({"content":[{"text":"{\n  \"a\": {\n    \"b\": {},\n    \"y\": 1.5\n  },\n  \"z\": []\n}","type":"text"}],"isError":false})"},
      {AiToolResponse{true, "Status", nlohmann::json{{"phase", "connected"}}, std::nullopt},
       R"({"content":[{"text":"Status\n{\n  \"phase\": \"connected\"\n}","type":"text"}],"isError":false})"},
      // A screenshot: the image first, its data exactly as the response carries it.
      {AiToolResponse{true, "Captured 1280x720", nlohmann::json{{"width", 1280}}, "iVBORw0KGgo="},
       R"({"content":[{"data":"iVBORw0KGgo=","mimeType":"image/png","type":"image"},{"text":"Captured 1280x720\n{\n  \"width\": 1280\n}","type":"text"}],"isError":false})"},
      // Bridge failures: the error's messages joined by ": ".
      {Error("No such file or directory (os error 2)")
           .context("No active Brivantale viewer session found (expected /run/b.json). Connect to a remote screen first."),
       R"j({"content":[{"text":"No active Brivantale viewer session found (expected /run/b.json). Connect to a remote screen first.: No such file or directory (os error 2)","type":"text"}],"isError":true})j"},
      {Error("Brivantale AI bridge closed connection"),
       R"({"content":[{"text":"Brivantale AI bridge closed connection","type":"text"}],"isError":true})"},
  };
  for (const Case& c : cases) {
    // `c` is const, so the by-value parameter receives a copy and the same outcome can be preset
    // on the bridge below.
    EXPECT_EQ(json::dump_compact(mcp_tool_call_result(c.outcome)), c.result);
    FakeBridge bridge;
    bridge.answer = c.outcome;
    // The same outcome must survive the full path from line to reply, with just the envelope
    // added. The tool named here does not affect the result: outcomes without an image pass
    // through a screenshot call unchanged.
    EXPECT_EQ(reply_text(R"({"id":5,"method":"tools/call","params":{"name":"brivantale_screenshot"}})", bridge),
              R"({"id":5,"jsonrpc":"2.0","result":)" + c.result + "}");
  }
}

}  // namespace
}  // namespace brv
