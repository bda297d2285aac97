// Text forms used in the AI tools' messages and descriptions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace brv {

// Fixed-point with `decimals` digits after the point, rounded as printf does ("-3.0", "0.250", "2").
std::string fixed_text(double value, int decimals);

// The number of Unicode characters (an invalid byte sequence counts as one).
size_t char_count(std::string_view text);

// None, or Some("...") with quotes, backslashes and control characters escaped.
std::string debug_optional_text(const std::optional<std::string>& text);

}  // namespace brv
