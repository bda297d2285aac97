// UTF-8 walking over std::string data that may not be valid UTF-8 (text from the operating system or a
// peer). Invalid sequences are split into maximal subparts, each of which counts as one unit and is
// replaced by U+FFFD where a valid text is needed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

struct Utf8Unit {
  char32_t scalar;  // the decoded value, or kReplacementChar when !valid
  size_t len;       // bytes taken, at least 1 for a non-empty input
  bool valid;
};

// Decodes the unit that starts at text[pos] (pos < text.size()).
Utf8Unit utf8_decode_at(std::string_view text, size_t pos);

bool is_valid_utf8(std::string_view text);

// A copy with every invalid sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 form of a Unicode scalar value (a surrogate or a value past U+10FFFF gives U+FFFD).
void append_utf8(std::string& out, char32_t scalar);

}  // namespace brv
