// The small records shared by the control messages, the host and the viewer: who acted, permission
// levels, AI modes, mouse buttons, named keys, highlight boxes, audit entries, and the accessibility and
// system-information records. Plain data only; their JSON forms live in protocol/records_json.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brv {

// ---- Actor: who performed an action. Variant order: Human, Ai.
struct HumanActor {
  std::string name;
  bool operator==(const HumanActor&) const = default;
};
struct AiActor {
  std::string agent;
  bool operator==(const AiActor&) const = default;
};
struct Actor {
  std::variant<HumanActor, AiActor> v;

  static Actor human(std::string name) { return Actor{HumanActor{std::move(name)}}; }
  static Actor ai(std::string agent) { return Actor{AiActor{std::move(agent)}}; }
  bool is_ai() const { return v.index() == 1; }
  // "AI · agent", "AI", the name, or "Helper" (blank = empty or only White_Space).
  std::string display_name() const;
  bool operator==(const Actor&) const = default;
};

// ---- PermissionLevel: view_only < guide < control.
enum class PermissionLevel : uint8_t { kViewOnly = 0, kGuide = 1, kControl = 2 };
const char* permission_json_name(PermissionLevel p);     // "view_only", "guide", "control"
const char* permission_display_name(PermissionLevel p);  // "View only", "Guide", "Full control"

// ---- AiMode: kept by the viewer, only ever written.
enum class AiMode : uint8_t { kOff = 0, kCopilot = 1, kSupervised = 2, kAutonomous = 3 };
const char* ai_mode_json_name(AiMode m);     // "off", "copilot", "supervised", "autonomous"
const char* ai_mode_display_name(AiMode m);  // "Off", "Copilot", "Supervised", "Auto"

// ---- MouseBtn
enum class MouseBtn : uint8_t { kLeft = 0, kRight = 1, kMiddle = 2 };

// ---- KeyToken: 21 variants; Char and F carry a value.
struct KeyToken {
  enum class Kind : uint8_t {
    kChar = 0, kEnter, kTab, kEscape, kBackspace, kDelete, kSpace, kUp, kDown, kLeft, kRight,
    kHome, kEnd, kPageUp, kPageDown, kControl, kAlt, kShift, kMeta, kCapsLock, kF,
  };
  Kind kind = Kind::kEnter;
  char32_t ch = 0;   // kChar: one Unicode scalar value
  uint8_t f = 0;     // kF: function key number

  static KeyToken named(Kind k) { KeyToken t; t.kind = k; return t; }
  static KeyToken character(char32_t c) { KeyToken t; t.kind = Kind::kChar; t.ch = c; return t; }
  static KeyToken function(uint8_t n) { KeyToken t; t.kind = Kind::kF; t.f = n; return t; }
  bool operator==(const KeyToken&) const = default;
};
const char* key_token_json_name(KeyToken::Kind k);  // "char", "enter", ..., "caps_lock", "f"

// ---- Annotation: a labelled highlight box in normalised coordinates.
struct Annotation {
  uint64_t id = 0;
  double x = 0, y = 0, w = 0, h = 0;
  std::string label;
  uint32_t ttl_ms = 0;
  Actor actor;
  bool operator==(const Annotation&) const = default;
};

// ---- AuditEntry
struct AuditEntry {
  uint64_t ts_us = 0;
  Actor actor;
  std::string summary;
  bool blocked = false;
  bool operator==(const AuditEntry&) const = default;
};

// ---- Accessibility and system information.
struct UiNode {
  std::string role;
  std::string name;
  std::optional<std::string> value;  // absent for password fields
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool focused = false;
  bool is_password = false;
  bool operator==(const UiNode&) const = default;
};

struct UiTree {
  uint64_t captured_us = 0;
  uint32_t screen_width = 0;
  uint32_t screen_height = 0;
  std::optional<std::string> active_window;
  bool password_field_focused = false;
  std::vector<UiNode> nodes;
  std::string source;  // "windows-uia", "synthetic", "privacy-paused" (and the Linux reader's own)
  bool operator==(const UiTree&) const = default;
};

struct MonitorInfo {
  uint32_t id = 0;
  std::string name;
  uint32_t width = 0;
  uint32_t height = 0;
  float scale_factor = 1.0f;
  bool is_primary = false;
  bool operator==(const MonitorInfo&) const = default;
};

struct SysInfo {
  std::string os;
  std::string arch;
  std::string brivantale_version;
  std::string host_label;
  std::vector<MonitorInfo> monitors;
  bool operator==(const SysInfo&) const = default;
};

// ---- VideoCodecKind: the codec of a video packet; wire tag bytes 1 and 2, JSON "H264" / "ZstdRgba".
enum class VideoCodecKind : uint8_t { kH264 = 1, kZstdRgba = 2 };

// The program's version text (also the User-Agent's and the banners').
inline constexpr const char* kBrivantaleVersion = "6";
// The protocol version carried by hello, welcome and the invite.
inline constexpr uint32_t kProtocolVersion = 1;

}  // namespace brv
