/*
 * Pins order and wording of the tool list to a golden file read at run time, with entry 0 and the
 * schema of entry 6 also spelled out in the source.
 */
#include "ai_bridge/mcp_tool_table.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/record.h"

namespace brv {
namespace {

// The fourteen tools as agents must see them, one compact tool per line (shared with the MCP client
// tests).
std::vector<std::string> golden_tools() {
  // If the file cannot be opened, the loop reads nothing and the empty result fails the caller's
  // size assertion.
  std::ifstream in(std::string(BRV_TEST_DATA_DIR) + "/mcp_tools.jsonl");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(McpToolTableTest, MatchesTheGoldenTextToolByTool) {
  const std::vector<std::string> golden = golden_tools();
  ASSERT_EQ(golden.size(), 14u);
  const nlohmann::json list = mcp_tool_list();
  ASSERT_TRUE(list.is_array());
  // Fatal on a mismatch, because the loop below indexes the list by golden position.
  ASSERT_EQ(list.size(), golden.size());
  for (size_t i = 0; i < golden.size(); ++i) EXPECT_EQ(json::dump_compact(list[i]), golden[i]) << "tool " << i;
  // A second call must give an equal list, so no call may alter what later ones return.
  EXPECT_EQ(mcp_tool_list(), list);
}

TEST(McpToolTableTest, ArgumentFreeToolAndClickSchemaInCompactForm) {
  const nlohmann::json list = mcp_tool_list();
  EXPECT_EQ(json::dump_compact(list[0]),
            R"({"description":"Get live remote support session status: connection path (Direct P2P vs Encrypted )"
            R"(Relay), screen dimensions, remote permission level, AI mode, and recent audit entries.",)"
            R"("inputSchema":{"properties":{},"type":"object"},"name":"brivantale_status"})");
  EXPECT_EQ(json::dump_compact(list[6]["inputSchema"]),
            R"({"properties":{"agent":{"type":"string"},"button":{"enum":["left","right","middle"],"type":"string"},)"
            R"("double":{"type":"boolean"},"normalized":{"type":"boolean"},"reason":{"type":"string"},)"
            R"("x":{"type":"number"},"y":{"type":"number"}},"required":["x","y"],"type":"object"})");
}

}  // namespace
}  // namespace brv
