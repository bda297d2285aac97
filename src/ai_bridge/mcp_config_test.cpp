/*
 * Pins the exact text of the generated configuration, for given paths and for the running test
 * binary, with both tests building what they expect through one helper.
 */
#include "ai_bridge/mcp_config.h"

#include <string>

#include <gtest/gtest.h>

#include "json/record.h"

namespace brv {
namespace {

// `command_json` is pasted in as it stands, so it must bring its own quotes and escapes.
std::string expected_config(const std::string& command_json) {
  return "{\n"
         "  \"mcpServers\": {\n"
         "    \"brivantale\": {\n"
         "      \"args\": [\n"
         "        \"mcp\"\n"
         "      ],\n"
         "      \"command\": " + command_json + "\n"
         "    }\n"
         "  }\n"
         "}";
}

TEST(McpConfigTest, TenLinesWithTheCommandAsAJsonString) {
  struct Case {
    std::optional<std::string> path;
    std::string command_json;
  };
  // The first path holds two single backslashes, each doubled in the JSON. U+2028 must come
  // through raw, as JSON does not require it to be escaped.
  const Case cases[] = {
      {"C:\\Tools\\brivantale.exe", R"("C:\\Tools\\brivantale.exe")"},
      {"/opt/Zoë \"tools\"/brivantale", "\"/opt/Zoë \\\"tools\\\"/brivantale\""},  // raw UTF-8, quotes escaped
      {"/a\u2028b/brivantale", "\"/a\u2028b/brivantale\""},
      {std::nullopt, R"("brivantale")"},
      {"", R"("brivantale")"},
      {"/opt/\xff/brivantale", R"("brivantale")"},  // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(mcp_config_json_for(c.path), expected_config(c.command_json));
}

TEST(McpConfigTest, NamesTheRunningExecutable) {
  std::optional<std::string> self = current_executable_path();
  ASSERT_TRUE(self);
  // Ties the test to its binary: the executable's path must contain `mcp_test`.
  EXPECT_NE(self->find("mcp_test"), std::string::npos) << *self;
  EXPECT_EQ(mcp_config_json(), expected_config(json::dump_compact(*self)));
}

}  // namespace
}  // namespace brv
