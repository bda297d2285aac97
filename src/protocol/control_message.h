// ControlMessage: everything that travels on a session's control stream, one tagged union of 30
// variants with the tag "type". Each message is one JSON object whose first key is "type", followed by
// the variant's fields in the order below; annotate and audit carry their record's fields directly
// beside the tag. Readers accept keys in any order, the tag anywhere, unknown keys, and the array form
// ["tag", field values...].
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "json/record.h"
#include "protocol/records.h"
#include "protocol/records_json.h"

namespace brv {
namespace msg {

// V: viewer to host. H: host to viewer.
struct Hello {  // V
  uint32_t version = kProtocolVersion;
  std::string secret_b32;
  std::string helper_name;
  bool prefer_lossless = false;  // absent reads as false
  bool operator==(const Hello&) const = default;
};
struct AwaitingApproval {  // H
  std::string sas_code;
  std::string host_label;
  bool operator==(const AwaitingApproval&) const = default;
};
struct Welcome {  // H
  uint32_t version = kProtocolVersion;
  std::string host_label;
  std::string sas_code;
  uint32_t width = 0;
  uint32_t height = 0;
  PermissionLevel permission = PermissionLevel::kViewOnly;
  bool ai_paused = false;
  bool privacy_paused = false;
  VideoCodecKind codec = VideoCodecKind::kH264;
  SysInfo sysinfo;
  bool operator==(const Welcome&) const = default;
};
struct Rejected {  // H
  std::string reason;
  bool operator==(const Rejected&) const = default;
};
struct PermissionChanged {  // H
  PermissionLevel permission = PermissionLevel::kViewOnly;
  bool ai_paused = false;
  bool privacy_paused = false;
  bool operator==(const PermissionChanged&) const = default;
};
struct PointerMove {  // V
  double x = 0;
  double y = 0;
  Actor actor;
  bool operator==(const PointerMove&) const = default;
};
struct MouseButton {  // V
  MouseBtn button = MouseBtn::kLeft;
  bool down = false;
  std::optional<double> x;  // with y: move there first
  std::optional<double> y;
  Actor actor;
  bool operator==(const MouseButton&) const = default;
};
struct Click {  // V
  MouseBtn button = MouseBtn::kLeft;
  double x = 0;
  double y = 0;
  bool double_click = false;  // JSON key "double"
  Actor actor;
  bool operator==(const Click&) const = default;
};
struct Drag {  // V
  double x1 = 0;
  double y1 = 0;
  double x2 = 0;
  double y2 = 0;
  MouseBtn button = MouseBtn::kLeft;
  Actor actor;
  bool operator==(const Drag&) const = default;
};
struct Key {  // V
  KeyToken key;
  bool down = false;
  Actor actor;
  bool operator==(const Key&) const = default;
};
struct KeyCombo {  // V
  std::vector<KeyToken> keys;
  Actor actor;
  bool operator==(const KeyCombo&) const = default;
};
struct TypeText {  // V
  std::string text;
  Actor actor;
  bool operator==(const TypeText&) const = default;
};
struct Scroll {  // V
  float dx = 0;
  float dy = 0;
  std::optional<double> x;
  std::optional<double> y;
  Actor actor;
  bool operator==(const Scroll&) const = default;
};
struct ReleaseAll {  // V
  bool operator==(const ReleaseAll&) const = default;
};
struct Annotate {  // V
  Annotation annotation;
  bool operator==(const Annotate&) const = default;
};
struct ClearAnnotations {  // V
  bool operator==(const ClearAnnotations&) const = default;
};
struct AskUser {  // V
  uint64_t id = 0;
  std::string message;
  Actor actor;
  bool operator==(const AskUser&) const = default;
};
struct AskUserReply {  // H
  uint64_t id = 0;
  bool done = false;
  std::optional<std::string> note;
  bool operator==(const AskUserReply&) const = default;
};
struct GetUiTree {  // V
  uint64_t request_id = 0;
  bool operator==(const GetUiTree&) const = default;
};
struct UiTreeResult {  // H
  uint64_t request_id = 0;
  UiTree tree;
  bool operator==(const UiTreeResult&) const = default;
};
struct GetSysInfo {  // V
  uint64_t request_id = 0;
  bool operator==(const GetSysInfo&) const = default;
};
struct SysInfoResult {  // H
  uint64_t request_id = 0;
  SysInfo info;
  bool operator==(const SysInfoResult&) const = default;
};
struct GetClipboard {  // V
  uint64_t request_id = 0;
  bool operator==(const GetClipboard&) const = default;
};
struct ClipboardResult {  // H
  uint64_t request_id = 0;
  std::optional<std::string> text;  // absent when the host gives no text
  bool operator==(const ClipboardResult&) const = default;
};
struct SetClipboard {  // V
  std::string text;
  Actor actor;
  bool operator==(const SetClipboard&) const = default;
};
struct RequestKeyframe {  // V
  bool operator==(const RequestKeyframe&) const = default;
};
struct Ping {  // V
  uint64_t ts_us = 0;
  bool operator==(const Ping&) const = default;
};
struct Pong {  // H
  uint64_t ts_us = 0;
  uint64_t host_us = 0;
  bool operator==(const Pong&) const = default;
};
struct Audit {  // H
  AuditEntry entry;
  bool operator==(const Audit&) const = default;
};
struct ActionRejected {  // H
  std::string reason;
  bool operator==(const ActionRejected&) const = default;
};

}  // namespace msg

// The variant index is the message's position in the protocol's table.
using ControlMessage =
    std::variant<msg::Hello, msg::AwaitingApproval, msg::Welcome, msg::Rejected, msg::PermissionChanged,
                 msg::PointerMove, msg::MouseButton, msg::Click, msg::Drag, msg::Key, msg::KeyCombo,
                 msg::TypeText, msg::Scroll, msg::ReleaseAll, msg::Annotate, msg::ClearAnnotations,
                 msg::AskUser, msg::AskUserReply, msg::GetUiTree, msg::UiTreeResult, msg::GetSysInfo,
                 msg::SysInfoResult, msg::GetClipboard, msg::ClipboardResult, msg::SetClipboard,
                 msg::RequestKeyframe, msg::Ping, msg::Pong, msg::Audit, msg::ActionRejected>;
static_assert(std::variant_size_v<ControlMessage> == 30);

// Compact JSON: {"type":...} then the fields in order; absent optional fields as null.
std::string control_message_to_json(const ControlMessage& m);
// Reads one message from the bytes of one frame; the error's message is the reader's text.
Result<ControlMessage> control_message_from_json(std::string_view bytes);
// The "type" value of a message ("hello", "ui_tree_result", ...).
std::string_view control_message_type(const ControlMessage& m);

}  // namespace brv

namespace brv::json {

template <>
struct Union<ControlMessage> {
  static ControlMessage& variant(ControlMessage& m) { return m; }
  static const ControlMessage& variant(const ControlMessage& m) { return m; }
  static const UnionDesc& desc();
};

}  // namespace brv::json
