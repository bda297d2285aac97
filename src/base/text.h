// Text helpers over UTF-8: the Unicode White_Space set (25 code points, not the locale's isspace),
// blank tests, trimming and stripping, cutting at a character count, and escaping control characters
// before text from outside reaches a terminal or a log line. Invalid UTF-8 is never White_Space and is
// kept as it is, except by escape_control, which replaces it with U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace brv {

bool is_white_space(char32_t c);

// Empty, or White_Space only.
bool is_blank(std::string_view text);

// Without White_Space at both ends.
std::string_view trim_white_space(std::string_view text);

// Without any White_Space character, wherever it stands.
std::string strip_white_space(std::string_view text);

// The first n characters (Unicode scalar values; an invalid byte sequence counts as one), never cut
// inside a character; the whole text when it is shorter.
std::string truncate_chars(std::string_view text, size_t n);

// For terminals and log lines: C0 controls, DEL and C1 controls become visible escapes ("\n", "\t",
// "\r", otherwise "\u{1b}" style) and invalid UTF-8 becomes U+FFFD; everything else is kept.
std::string escape_control(std::string_view text);

}  // namespace brv
