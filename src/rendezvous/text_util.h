// Small UTF-8 helpers for the short-code client: trimming by Unicode White_Space and a validity check
// for texts that come from the environment.
#pragma once

#include <string_view>

namespace brv::rendezvous_text {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` without Unicode White_Space characters at either end. Invalid UTF-8 stops the trimming at
// the first byte that is not a complete White_Space character.
std::string_view trim_white_space(std::string_view text);

}  // namespace brv::rendezvous_text
