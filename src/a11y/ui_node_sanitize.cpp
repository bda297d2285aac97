/*
 * Detects password fields by text, clears their values and then shortens what is left. Detection
 * can only turn the password flag on, so a field already reported as a password stays one whatever
 * its texts say.
 */
#include "a11y/ui_node_sanitize.h"

#include <array>
#include <string_view>

namespace brv {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Substring tests: "PASSWORD_text" matches by role, while a name of just "PIN" does not match "pin
// code".
bool looks_like_password_field(const UiNode& node) {
  if (ascii_lower(node.role).find("password") != std::string::npos) return true;
  const std::string name = ascii_lower(node.name);
  constexpr std::array<std::string_view, 4> kNameHints = {"password", "mot de passe", "passcode",
                                                          "pin code"};
  for (std::string_view hint : kNameHints) {
    if (name.find(hint) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

void truncate_utf8_bytes(std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return;
  // text[cut] is the first byte dropped. With 239 letters, a two-byte character and a limit of
  // 240, it is a continuation byte, so cut falls to 239.
  size_t cut = max_bytes;
  // Step back over continuation bytes so the cut never splits a character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
}

void sanitize_ui_node(UiNode& node) {
  // The tests run on the full texts, before any cut.
  if (looks_like_password_field(node)) node.is_password = true;
  if (node.is_password) node.value.reset();
  truncate_utf8_bytes(node.name, kUiNodeTextMaxBytes);
  if (node.value) truncate_utf8_bytes(*node.value, kUiNodeTextMaxBytes);
}

}  // namespace brv
