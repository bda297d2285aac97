// The 6-digit short code as people type it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brv {

// "482 917", "482-917" and " 482917 " all give "482917". The trimmed text must be 1 to 12 bytes of
// ASCII digits, spaces and hyphens holding exactly six digits; anything else gives nothing.
std::optional<std::string> normalize_short_code(std::string_view typed);

}  // namespace brv
