// The reader's error texts: how a value met is described ({found}), how the expected kinds and the
// variant lists are named, and the position suffix " at line L column C".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "json/value.h"

namespace brv::json {

// Every reading fault is an ErrorKind::kInvalidInput error carrying one of these texts.
Error read_error(std::string text);

// {found}: "integer `5`", "floating point `1.5`", "boolean `true`", "string \"a\"", "null", "sequence",
// "map".
std::string describe_found(const Value& v);

Error invalid_type(const Value& found, std::string_view wanted);
Error invalid_type_text(std::string_view found, std::string_view wanted);
Error invalid_value(const Value& found, std::string_view wanted);
Error missing_field(std::string_view key);
Error duplicate_field(std::string_view key);
Error unknown_variant(std::string_view name, std::string_view names_text);
// "invalid length {present}, expected {description} with {n} elements"
Error invalid_length_record(size_t present, std::string_view description, size_t n);
// "invalid length {m}, expected {n} elements in sequence"
Error invalid_length_in_sequence(size_t m, size_t n);
// "invalid length {m}, expected fewer elements in array"
Error invalid_length_fewer(size_t m);

// {names}: "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string names_text(std::span<const std::string_view> names);

// The shortest text that reads back to the same value, with ".0" on whole numbers ("1.0", "0.1").
// 32-bit floats are printed from the float itself (0.1f gives "0.1").
std::string float_text(double f);
std::string float_text(float f);

// Line (1 + line feeds before offset) and column (bytes since the last line feed) of a byte offset.
std::string position_suffix(std::string_view text, size_t offset);
// The same error with " at line L column C" appended to its message.
Error at_position(const Error& e, std::string_view text, size_t offset);

}  // namespace brv::json
