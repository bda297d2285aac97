// AiToolResponse: the outcome of one tool call, and the two records of the local bridge: the request
// line (BridgeEnvelope) and the discovery file (BridgeDiscovery).
//
//   {"ok":true,"message":"Scrolled"}          compact: "ok" first, absent members left out
//   {"ok":false,"message":"Unauthorized local bridge token"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "ai_bridge/ai_tool_request.h"
#include "base/error.h"
#include "base/result.h"
#include "json/record.h"

namespace brv {

struct AiToolResponse {
  bool ok = false;
  std::optional<std::string> message;
  std::optional<nlohmann::json> data;  // objects keep their members sorted by name
  std::optional<std::string> image_png_base64;  // standard base64 with padding; screenshots only
  bool operator==(const AiToolResponse&) const = default;
};

// A failed tool call: ok false and the error's messages joined by ": ", nothing else.
AiToolResponse ai_tool_failure(const Error& error);

std::string ai_tool_response_to_json(const AiToolResponse& response);
// Two spaces per level, one member per line, ": " after keys, no final line feed.
std::string ai_tool_response_to_json_pretty(const AiToolResponse& response);
Result<AiToolResponse> ai_tool_response_from_json(std::string_view text);

// One request line of the local bridge.
struct BridgeEnvelope {
  std::string token;
  AiToolRequest request;
  bool operator==(const BridgeEnvelope&) const = default;
};

std::string bridge_envelope_to_json(const BridgeEnvelope& envelope);
Result<BridgeEnvelope> bridge_envelope_from_json(std::string_view text);

// Where a running bridge listens and the token it wants.
struct BridgeDiscovery {
  std::string addr;
  std::string token;
  uint32_t pid = 0;
  bool operator==(const BridgeDiscovery&) const = default;
};

std::string bridge_discovery_to_json(const BridgeDiscovery& discovery);
// The discovery file's form: one member per line, two spaces in, addr, token, pid; no final line feed.
std::string bridge_discovery_to_json_pretty(const BridgeDiscovery& discovery);
Result<BridgeDiscovery> bridge_discovery_from_json(std::string_view text);

}  // namespace brv

namespace brv::json {

template <>
struct Record<AiToolResponse> {
  using T = AiToolResponse;
  static constexpr std::string_view kDescription = "struct AiToolResponse";
  static constexpr std::array kFields = {
      field<&T::ok>("ok"),
      omitted_if_absent<&T::message>("message"),
      omitted_if_absent<&T::data>("data"),
      omitted_if_absent<&T::image_png_base64>("image_png_base64"),
  };
};

template <>
struct Record<BridgeEnvelope> {
  using T = BridgeEnvelope;
  static constexpr std::string_view kDescription = "struct BridgeEnvelope";
  static constexpr std::array kFields = {
      field<&T::token>("token"),
      field<&T::request>("request"),
  };
};

template <>
struct Record<BridgeDiscovery> {
  using T = BridgeDiscovery;
  static constexpr std::string_view kDescription = "struct BridgeDiscovery";
  static constexpr std::array kFields = {
      field<&T::addr>("addr"),
      field<&T::token>("token"),
      field<&T::pid>("pid"),
  };
};

}  // namespace brv::json
