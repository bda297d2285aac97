// AiToolRequest: one tool call of an AI agent, the fourteen tools as one tagged union with the tag
// "tool" beside the fields. Requests arrive from the local bridge (untrusted input: every field is read
// strictly, nothing is repaired) and are written by the bridge client and the command-line tools.
//
//   {"tool":"click","x":0.5,"y":0.25,"button":"left","double":false,"normalized":true,"reason":null,"agent":"CLI"}
//
// Written: the tag first, then every field of the alternative in declaration order, an absent optional
// field as null. Read: the tag anywhere; unknown members skipped; defaulted fields take their default
// when absent but refuse null; optional fields read null as absent. The tools without fields ignore
// every other member.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result.h"
#include "json/record.h"
#include "protocol/records.h"
#include "protocol/records_json.h"

namespace brv {

// The agent name a request carries when it names none.
std::string default_agent_name();

namespace ai_tool {

struct Status {
  bool operator==(const Status&) const = default;
};
struct Screenshot {
  std::optional<uint32_t> crop_x;
  std::optional<uint32_t> crop_y;
  std::optional<uint32_t> crop_w;
  std::optional<uint32_t> crop_h;
  std::optional<uint32_t> max_width;
  bool operator==(const Screenshot&) const = default;
};
struct UiTree {
  bool operator==(const UiTree&) const = default;
};
struct SysInfo {
  bool operator==(const SysInfo&) const = default;
};
struct Highlight {
  double x = 0;
  double y = 0;
  double w = 0;
  double h = 0;
  std::string label;
  uint32_t ttl_ms = 5000;
  bool normalized = false;
  std::string agent = default_agent_name();
  bool operator==(const Highlight&) const = default;
};
struct MoveCursor {
  double x = 0;
  double y = 0;
  bool normalized = false;
  std::string agent = default_agent_name();
  bool operator==(const MoveCursor&) const = default;
};
struct Click {
  double x = 0;
  double y = 0;
  MouseBtn button = MouseBtn::kLeft;
  bool double_click = false;  // JSON key "double"
  bool normalized = false;
  std::optional<std::string> reason;
  std::string agent = default_agent_name();
  bool operator==(const Click&) const = default;
};
struct Drag {
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  MouseBtn button = MouseBtn::kLeft;
  bool normalized = false;
  std::optional<std::string> reason;
  std::string agent = default_agent_name();
  bool operator==(const Drag&) const = default;
};
struct TypeText {
  std::string text;
  std::optional<std::string> reason;
  std::string agent = default_agent_name();
  bool operator==(const TypeText&) const = default;
};
struct PressKey {
  std::string combo;
  std::optional<std::string> reason;
  std::string agent = default_agent_name();
  bool operator==(const PressKey&) const = default;
};
struct Scroll {
  float dx = 0;
  float dy = 0;
  std::optional<double> x;  // used only when both x and y are given
  std::optional<double> y;
  bool normalized = false;
  std::string agent = default_agent_name();
  bool operator==(const Scroll&) const = default;
};
struct GetClipboard {
  bool operator==(const GetClipboard&) const = default;
};
struct SetClipboard {
  std::string text;
  std::string agent = default_agent_name();
  bool operator==(const SetClipboard&) const = default;
};
struct AskUser {
  std::string message;
  std::string agent = default_agent_name();
  bool operator==(const AskUser&) const = default;
};

}  // namespace ai_tool

// The variant index is the tool's position in the tool list.
using AiToolRequest =
    std::variant<ai_tool::Status, ai_tool::Screenshot, ai_tool::UiTree, ai_tool::SysInfo, ai_tool::Highlight,
                 ai_tool::MoveCursor, ai_tool::Click, ai_tool::Drag, ai_tool::TypeText, ai_tool::PressKey,
                 ai_tool::Scroll, ai_tool::GetClipboard, ai_tool::SetClipboard, ai_tool::AskUser>;
static_assert(std::variant_size_v<AiToolRequest> == 14);

// Compact JSON; cannot fail.
std::string ai_tool_request_to_json(const AiToolRequest& request);
// Reads one request from a complete JSON text; errors end with " at line L column C".
Result<AiToolRequest> ai_tool_request_from_json(std::string_view text);
// Reads one request from an already parsed value (no positions).
Result<AiToolRequest> ai_tool_request_from_json_value(const nlohmann::json& value);
// The tool's tag: "status", "screenshot", ...
std::string_view ai_tool_name(const AiToolRequest& request);

}  // namespace brv

namespace brv::json {

// Reads a mouse button from its name only ("left", "right", "middle"); the shared MouseBtn reader also
// takes a one-key object, which tool requests do not.
Status read_strict_mouse_button(const Value& v, MouseBtn& out);

template <auto M>
Status read_strict_button_member(const Value& v, void* obj, const ReadCtx&) {
  return read_strict_mouse_button(v, static_cast<detail::ClassOf<M>*>(obj)->*M);
}

// A defaulted MouseBtn field read by name only.
template <auto M>
constexpr FieldDesc strict_button_field(std::string_view key) {
  return FieldDesc{key,
                   Presence::kDefaulted,
                   false,
                   &read_strict_button_member<M>,
                   nullptr,
                   &detail::write_member<M>,
                   &detail::member_to_value<M>,
                   &detail::member_absent<M>};
}

#define BRV_AI_EMPTY_RECORD(T, DESC)                                   \
  template <>                                                          \
  struct Record<T> {                                                   \
    static constexpr std::string_view kDescription = DESC;             \
    static constexpr std::array<FieldDesc, 0> kFields{};               \
  };
BRV_AI_EMPTY_RECORD(ai_tool::Status, "unit variant AiToolRequest::Status")
BRV_AI_EMPTY_RECORD(ai_tool::UiTree, "unit variant AiToolRequest::UiTree")
BRV_AI_EMPTY_RECORD(ai_tool::SysInfo, "unit variant AiToolRequest::SysInfo")
BRV_AI_EMPTY_RECORD(ai_tool::GetClipboard, "unit variant AiToolRequest::GetClipboard")
#undef BRV_AI_EMPTY_RECORD

template <>
struct Record<ai_tool::Screenshot> {
  using T = ai_tool::Screenshot;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::Screenshot";
  static constexpr std::array kFields = {
      optional_field<&T::crop_x>("crop_x"), optional_field<&T::crop_y>("crop_y"),
      optional_field<&T::crop_w>("crop_w"), optional_field<&T::crop_h>("crop_h"),
      optional_field<&T::max_width>("max_width"),
  };
};

template <>
struct Record<ai_tool::Highlight> {
  using T = ai_tool::Highlight;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::Highlight";
  static constexpr std::array kFields = {
      field<&T::x>("x"),
      field<&T::y>("y"),
      field<&T::w>("w"),
      field<&T::h>("h"),
      field<&T::label>("label"),
      defaulted_field<&T::ttl_ms>("ttl_ms"),
      defaulted_field<&T::normalized>("normalized"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::MoveCursor> {
  using T = ai_tool::MoveCursor;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::MoveCursor";
  static constexpr std::array kFields = {
      field<&T::x>("x"),
      field<&T::y>("y"),
      defaulted_field<&T::normalized>("normalized"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::Click> {
  using T = ai_tool::Click;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::Click";
  static constexpr std::array kFields = {
      field<&T::x>("x"),
      field<&T::y>("y"),
      strict_button_field<&T::button>("button"),
      defaulted_field<&T::double_click>("double"),
      defaulted_field<&T::normalized>("normalized"),
      optional_field<&T::reason>("reason"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::Drag> {
  using T = ai_tool::Drag;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::Drag";
  static constexpr std::array kFields = {
      field<&T::x1>("x1"),
      field<&T::y1>("y1"),
      field<&T::x2>("x2"),
      field<&T::y2>("y2"),
      strict_button_field<&T::button>("button"),
      defaulted_field<&T::normalized>("normalized"),
      optional_field<&T::reason>("reason"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::TypeText> {
  using T = ai_tool::TypeText;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::TypeText";
  static constexpr std::array kFields = {
      field<&T::text>("text"),
      optional_field<&T::reason>("reason"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::PressKey> {
  using T = ai_tool::PressKey;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::PressKey";
  static constexpr std::array kFields = {
      field<&T::combo>("combo"),
      optional_field<&T::reason>("reason"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::Scroll> {
  using T = ai_tool::Scroll;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::Scroll";
  static constexpr std::array kFields = {
      field<&T::dx>("dx"),
      field<&T::dy>("dy"),
      optional_field<&T::x>("x"),
      optional_field<&T::y>("y"),
      defaulted_field<&T::normalized>("normalized"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::SetClipboard> {
  using T = ai_tool::SetClipboard;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::SetClipboard";
  static constexpr std::array kFields = {
      field<&T::text>("text"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Record<ai_tool::AskUser> {
  using T = ai_tool::AskUser;
  static constexpr std::string_view kDescription = "struct variant AiToolRequest::AskUser";
  static constexpr std::array kFields = {
      field<&T::message>("message"),
      defaulted_field<&T::agent>("agent"),
  };
};

template <>
struct Union<AiToolRequest> {
  static AiToolRequest& variant(AiToolRequest& r) { return r; }
  static const AiToolRequest& variant(const AiToolRequest& r) { return r; }
  static const UnionDesc& desc();
};

}  // namespace brv::json
