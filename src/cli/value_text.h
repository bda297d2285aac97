// Number texts of the command line. Integers are decimal only (no sign, no blanks, no 0x): "010" is
// ten. Floats take the decimal syntax: optional sign, digits with an optional fraction, an optional
// exponent; no hex, no blanks. A float must be finite: inf, infinity and nan (any case) and a number
// too large for the type are refused, one too small rounds to zero. Errors carry the reason shown to
// the user after the option's name.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace brv::cli {

Result<uint32_t> parse_u32_text(std::string_view text);
Result<double> parse_f64_text(std::string_view text);
Result<float> parse_f32_text(std::string_view text);

// True when the text is a float literal with a leading '-' ("-5", "-.5", "-3e2", "-inf"): such an
// argument is a value (or a refused one), never an option.
bool is_negative_number(std::string_view text);

}  // namespace brv::cli
