// JSON forms of the shared records (records.h): their descriptions for the json engine.
//
//   json::to_json(annotation)                 compact text, fields in declaration order
//   json::from_json<UiTree>(text)             read straight from text (errors carry positions)
//   json::to_json_value(audit_entry)          in-memory nlohmann value (members sorted by name)
//   ui_nodes_from_json_value(parsed)          accessibility nodes from an already parsed value
//
// Error texts name the records "struct Annotation", "struct AuditEntry", "struct UiNode",
// "struct UiTree", "struct SysInfo", "struct MonitorInfo", "struct variant Actor::Human" and
// "struct variant Actor::Ai".
#pragma once

#include <array>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "protocol/records.h"

namespace brv {

// Accessibility nodes from a parsed value: an array whose elements are node objects or node arrays.
// The first failure ends the reading; no partial list.
Result<std::vector<UiNode>> ui_nodes_from_json_value(const nlohmann::json& value);

}  // namespace brv

namespace brv::json {

template <>
struct Record<HumanActor> {
  static constexpr std::string_view kDescription = "struct variant Actor::Human";
  static constexpr std::array kFields = {field<&HumanActor::name>("name")};
};

template <>
struct Record<AiActor> {
  static constexpr std::string_view kDescription = "struct variant Actor::Ai";
  static constexpr std::array kFields = {field<&AiActor::agent>("agent")};
};

// Actor: tag "kind"; also takes the variant's position (0 human, 1 ai) as the tag value.
template <>
struct Union<Actor> {
  static auto& variant(Actor& a) { return a.v; }
  static const auto& variant(const Actor& a) { return a.v; }
  static const UnionDesc& desc();
};

template <>
struct EnumNames<PermissionLevel> {
  static constexpr std::array<std::string_view, 3> kNames = {"view_only", "guide", "control"};
  static constexpr std::array kValues = {PermissionLevel::kViewOnly, PermissionLevel::kGuide,
                                         PermissionLevel::kControl};
};

template <>
struct EnumNames<MouseBtn> {
  static constexpr std::array<std::string_view, 3> kNames = {"left", "right", "middle"};
  static constexpr std::array kValues = {MouseBtn::kLeft, MouseBtn::kRight, MouseBtn::kMiddle};
};

template <>
struct EnumNames<VideoCodecKind> {
  static constexpr std::array<std::string_view, 2> kNames = {"H264", "ZstdRgba"};
  static constexpr std::array kValues = {VideoCodecKind::kH264, VideoCodecKind::kZstdRgba};
};

// AiMode is only ever written (as its JSON spelling).
template <>
struct Kind<AiMode> {
  static constexpr Shape kShape = Shape::kValue;
  static void write(Writer& w, AiMode m) { w.string(ai_mode_json_name(m)); }
  static nlohmann::json to_value(AiMode m) { return ai_mode_json_name(m); }
};

// KeyToken: a bare name, or an object whose one key names the variant ({"char":"x"}, {"f":5}).
template <>
struct Kind<KeyToken> {
  static constexpr Shape kShape = Shape::kValue;
  static Status read(const Value& v, KeyToken& out, const ReadCtx& ctx);
  static void write(Writer& w, const KeyToken& k);
  static nlohmann::json to_value(const KeyToken& k);
};

template <>
struct Record<Annotation> {
  static constexpr std::string_view kDescription = "struct Annotation";
  static constexpr std::array kFields = {
      field<&Annotation::id>("id"),         field<&Annotation::x>("x"),
      field<&Annotation::y>("y"),           field<&Annotation::w>("w"),
      field<&Annotation::h>("h"),           field<&Annotation::label>("label"),
      field<&Annotation::ttl_ms>("ttl_ms"), field<&Annotation::actor>("actor"),
  };
};

template <>
struct Record<AuditEntry> {
  static constexpr std::string_view kDescription = "struct AuditEntry";
  static constexpr std::array kFields = {
      field<&AuditEntry::ts_us>("ts_us"),
      field<&AuditEntry::actor>("actor"),
      field<&AuditEntry::summary>("summary"),
      field<&AuditEntry::blocked>("blocked"),
  };
};

template <>
struct Record<UiNode> {
  static constexpr std::string_view kDescription = "struct UiNode";
  static constexpr std::array kFields = {
      field<&UiNode::role>("role"),
      field<&UiNode::name>("name"),
      omitted_if_absent<&UiNode::value>("value"),
      field<&UiNode::x>("x"),
      field<&UiNode::y>("y"),
      field<&UiNode::w>("w"),
      field<&UiNode::h>("h"),
      defaulted_field<&UiNode::focused>("focused"),
      defaulted_field<&UiNode::is_password>("is_password"),
  };
};

template <>
struct Record<UiTree> {
  static constexpr std::string_view kDescription = "struct UiTree";
  static constexpr std::array kFields = {
      field<&UiTree::captured_us>("captured_us"),
      field<&UiTree::screen_width>("screen_width"),
      field<&UiTree::screen_height>("screen_height"),
      optional_field<&UiTree::active_window>("active_window"),
      field<&UiTree::password_field_focused>("password_field_focused"),
      field<&UiTree::nodes>("nodes"),
      field<&UiTree::source>("source"),
  };
};

template <>
struct Record<MonitorInfo> {
  static constexpr std::string_view kDescription = "struct MonitorInfo";
  static constexpr std::array kFields = {
      field<&MonitorInfo::id>("id"),
      field<&MonitorInfo::name>("name"),
      field<&MonitorInfo::width>("width"),
      field<&MonitorInfo::height>("height"),
      field<&MonitorInfo::scale_factor>("scale_factor"),
      field<&MonitorInfo::is_primary>("is_primary"),
  };
};

template <>
struct Record<SysInfo> {
  static constexpr std::string_view kDescription = "struct SysInfo";
  static constexpr std::array kFields = {
      field<&SysInfo::os>("os"),
      field<&SysInfo::arch>("arch"),
      field<&SysInfo::brivantale_version>("brivantale_version"),
      field<&SysInfo::host_label>("host_label"),
      field<&SysInfo::monitors>("monitors"),
  };
};

}  // namespace brv::json
