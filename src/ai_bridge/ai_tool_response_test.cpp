/*
 * Pins the exact JSON text of tool responses, request envelopes and discovery records, in both
 * directions. Expected values are whole strings, so a change in member order, spacing or fault
 * wording fails here. Malformed input must come back as an error result whose message gives a line
 * and column. The tests share no state and touch neither sockets nor files.
 */
#include "ai_bridge/ai_tool_response.h"

#include <gtest/gtest.h>

// Requests are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

TEST(AiToolResponseTest, WritesPresentMembersOnly) {
  auto bare = ai_tool_response_from_json(R"({"ok":true})");
  ASSERT_TRUE(bare.ok());
  EXPECT_EQ(ai_tool_response_to_json(*bare), R"({"ok":true})");

  // A null `data` reads as absent, so it is not written back, and the unknown member `extra` is
  // skipped without a fault.
  auto nulls = ai_tool_response_from_json(R"({"data":null,"ok":true,"message":"m","extra":1})");
  ASSERT_TRUE(nulls.ok());
  EXPECT_FALSE(nulls->data.has_value());
  EXPECT_EQ(ai_tool_response_to_json(*nulls), R"({"ok":true,"message":"m"})");

  // Response members keep a fixed order, while keys inside `data` come out sorted: `z` is given
  // first but written after `a`. The null under `b` survives, because only absent response members
  // are dropped.
  AiToolResponse full{true, "Captured", nlohmann::json{{"z", 1}, {"a", {{"y", 2.5}, {"b", nullptr}}}}, "iVBO="};
  EXPECT_EQ(ai_tool_response_to_json(full),
            R"({"ok":true,"message":"Captured","data":{"a":{"b":null,"y":2.5},"z":1},"image_png_base64":"iVBO="})");
  EXPECT_EQ(ai_tool_response_to_json_pretty(full),
            "{\n  \"ok\": true,\n  \"message\": \"Captured\",\n  \"data\": {\n    \"a\": {\n      \"b\": null,\n"
            "      \"y\": 2.5\n    },\n    \"z\": 1\n  },\n  \"image_png_base64\": \"iVBO=\"\n}");
  EXPECT_EQ(ai_tool_response_from_json(ai_tool_response_to_json(full)).value(), full);

  Error e = Error("timed out").context("ask the host");
  EXPECT_EQ(ai_tool_response_to_json(ai_tool_failure(e)), R"({"ok":false,"message":"ask the host: timed out"})");
  EXPECT_EQ(ai_tool_response_to_json_pretty(ai_tool_failure(Error("x"))), "{\n  \"ok\": false,\n  \"message\": \"x\"\n}");
}

TEST(AiToolResponseTest, ReadingFaults) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count from 1 and mark where reading stopped: 15 is the closing brace in the first
  // case, but the closing quote of the second `ok` key in the duplicate case.
  const Case cases[] = {
      {R"({"message":"x"})", "missing field `ok` at line 1 column 15"},
      {R"(1)", "invalid type: integer `1`, expected struct AiToolResponse at line 1 column 1"},
      {R"({"ok":true,"ok":true})", "duplicate field `ok` at line 1 column 15"},
      {R"({"ok":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 11"},
  };
  for (const Case& c : cases) {
    auto r = ai_tool_response_from_json(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message(), c.fault) << c.text;
  }
}

TEST(BridgeRecordsTest, EnvelopeAndDiscovery) {
  // The unset `reason` is written as null here, unlike the absent members of a response.
  BridgeEnvelope env{"tok", ai_tool::TypeText{.text = "hi", .agent = "CLI"}};
  const std::string text = R"({"token":"tok","request":{"tool":"type_text","text":"hi","reason":null,"agent":"CLI"}})";
  EXPECT_EQ(bridge_envelope_to_json(env), text);
  EXPECT_EQ(bridge_envelope_from_json(text).value(), env);
  EXPECT_EQ(bridge_envelope_from_json(R"({"request":{"tool":"status"},"token":"t"})").value().token, "t");
  EXPECT_EQ(bridge_envelope_from_json(R"({"token":"t"})").error().message(), "missing field `request` at line 1 column 13");
  // Column 45 closes the request and 46 the envelope, so a fault inside the request carries the
  // envelope's end position.
  EXPECT_EQ(bridge_envelope_from_json(R"({"token":"t","request":{"tool":"click","x":1}})").error().message(),
            "missing field `y` at line 1 column 46");
  // An array is read as the members in order, so one element falls short of two.
  EXPECT_EQ(bridge_envelope_from_json("[\"t\"]").error().message(),
            "invalid length 1, expected struct BridgeEnvelope with 2 elements at line 1 column 5");

  BridgeDiscovery d{"127.0.0.1:4000", "abc", 42};
  EXPECT_EQ(bridge_discovery_to_json(d), R"({"addr":"127.0.0.1:4000","token":"abc","pid":42})");
  EXPECT_EQ(bridge_discovery_from_json(bridge_discovery_to_json(d)).value(), d);
  EXPECT_EQ(bridge_discovery_from_json(R"({"addr":"a","token":"b"})").error().message(),
            "missing field `pid` at line 1 column 24");
}

}  // namespace
}  // namespace brv
