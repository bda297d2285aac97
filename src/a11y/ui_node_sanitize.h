// Sanitising of accessibility nodes before they leave a provider: password fields are recognised by
// role and name and lose their value; long names and values are cut on a character boundary.
#pragma once

#include <cstddef>
#include <string>

#include "protocol/records.h"

namespace brv {

// A node's name and value are at most this many bytes after sanitising (the role is not limited).
inline constexpr size_t kUiNodeTextMaxBytes = 240;

// Marks password fields (role contains "password"; name contains "password", "mot de passe",
// "passcode" or "pin code", ASCII case-insensitive), drops their values, then cuts name and value.
void sanitize_ui_node(UiNode& node);

// Cuts text to the longest prefix of whole UTF-8 characters that fits in max_bytes.
void truncate_utf8_bytes(std::string& text, size_t max_bytes);

}  // namespace brv
