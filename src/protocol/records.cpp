/*
 * Turns actors and enum values into text: fixed JSON spellings for the wire and separate wording
 * for people. The switches have no default branch, and the return after each one covers a number
 * outside the declared enumerators. Those fallbacks name the lowest level or the off mode, so an
 * unknown value never reads as a higher permission or an active AI.
 */
#include "protocol/records.h"

#include "base/text.h"

namespace brv {

std::string Actor::display_name() const {
  if (const auto* ai = std::get_if<AiActor>(&v)) {
    if (is_blank(ai->agent)) return "AI";
    // The name is added untrimmed; blankness only decides whether it is used, so " x" keeps its
    // leading space.
    return "AI \xC2\xB7 " + ai->agent;
  }
  const auto& human = std::get<HumanActor>(v);
  if (is_blank(human.name)) return "Helper";
  return human.name;
}

const char* permission_json_name(PermissionLevel p) {
  switch (p) {
    case PermissionLevel::kViewOnly: return "view_only";
    case PermissionLevel::kGuide: return "guide";
    case PermissionLevel::kControl: return "control";
  }
  return "view_only";
}

const char* permission_display_name(PermissionLevel p) {
  switch (p) {
    case PermissionLevel::kViewOnly: return "View only";
    case PermissionLevel::kGuide: return "Guide";
    case PermissionLevel::kControl: return "Full control";
  }
  return "View only";
}

const char* ai_mode_json_name(AiMode m) {
  switch (m) {
    case AiMode::kOff: return "off";
    case AiMode::kCopilot: return "copilot";
    case AiMode::kSupervised: return "supervised";
    case AiMode::kAutonomous: return "autonomous";
  }
  return "off";
}

const char* ai_mode_display_name(AiMode m) {
  switch (m) {
    case AiMode::kOff: return "Off";
    case AiMode::kCopilot: return "Copilot";
    case AiMode::kSupervised: return "Supervised";
    case AiMode::kAutonomous: return "Auto";
  }
  return "Off";
}

const char* key_token_json_name(KeyToken::Kind k) {
  // Indexed by the enumerator's number, so the order must follow KeyToken::Kind exactly: kPageUp
  // is 13 and picks "page_up". A new kind needs its name at the same position.
  static constexpr const char* kNames[] = {
      "char", "enter", "tab", "escape", "backspace", "delete", "space", "up", "down", "left", "right",
      "home", "end", "page_up", "page_down", "control", "alt", "shift", "meta", "caps_lock", "f",
  };
  const auto i = static_cast<size_t>(k);
  // The bounds check keeps a cast, out-of-range kind from reading past the table; it gives the
  // name of KeyToken's default kind.
  return i < std::size(kNames) ? kNames[i] : "enter";
}

}  // namespace brv
