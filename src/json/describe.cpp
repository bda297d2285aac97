/*
 * Builds the wording of JSON reading errors and wraps it in Error objects. A value met in the
 * input is first turned into a short phrase by describe_found, which the type and value errors put
 * in front of what was expected; the other builders format the caller's names and counts directly.
 * These builders end in read_error, which fixes the error kind. The position is added separately:
 * at_position appends a suffix to a finished message, so a message can be built before its place
 * in the text is known.
 */
#include "json/describe.h"

#include <charconv>
#include <cstring>

#include <fmt/format.h>

namespace brv::json {
namespace {

// Quotes, backslashes and control characters escaped; everything else kept as it is.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  // Read as unsigned, so that UTF-8 bytes from 0x80 up cannot turn negative and be escaped as
  // control characters.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

template <class F>
std::string shortest(F f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
  // Text with a point, an exponent, "nan" or "inf" already reads as a float and stays as it is.
  // Only bare digits get the suffix: 5 becomes "5.0", but 1e20 stays "1e+20".
  if (s.find_first_of(".eni") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

Error read_error(std::string text) { return Error(std::move(text), ErrorKind::kInvalidInput); }

std::string describe_found(const Value& v) {
  switch (v.type()) {
    case Value::Type::kNull: return "null";
    case Value::Type::kBool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Value::Type::kUnsigned: return fmt::format("integer `{}`", v.as_unsigned());
    case Value::Type::kSigned: return fmt::format("integer `{}`", v.as_signed());
    case Value::Type::kFloat: return fmt::format("floating point `{}`", float_text(v.as_float()));
    case Value::Type::kString: return "string " + quoted(v.as_string());
    case Value::Type::kArray: return "sequence";
    case Value::Type::kObject: return "map";
  }
  return "null";
}

Error invalid_type(const Value& found, std::string_view wanted) {
  return invalid_type_text(describe_found(found), wanted);
}

// Takes the description ready-made, for callers that have no Value to describe.
Error invalid_type_text(std::string_view found, std::string_view wanted) {
  return read_error(fmt::format("invalid type: {}, expected {}", found, wanted));
}

Error invalid_value(const Value& found, std::string_view wanted) {
  return read_error(fmt::format("invalid value: {}, expected {}", describe_found(found), wanted));
}

Error missing_field(std::string_view key) { return read_error(fmt::format("missing field `{}`", key)); }

Error duplicate_field(std::string_view key) {
  return read_error(fmt::format("duplicate field `{}`", key));
}

// Expects names already joined into one phrase, in the form names_text returns.
Error unknown_variant(std::string_view name, std::string_view names) {
  return read_error(fmt::format("unknown variant `{}`, expected {}", name, names));
}

Error invalid_length_record(size_t present, std::string_view description, size_t n) {
  return read_error(fmt::format("invalid length {}, expected {} with {} element{}", present, description,
                                n, n == 1 ? "" : "s"));
}

Error invalid_length_in_sequence(size_t m, size_t n) {
  return read_error(
      fmt::format("invalid length {}, expected {} element{} in sequence", m, n, n == 1 ? "" : "s"));
}

Error invalid_length_fewer(size_t m) {
  return read_error(fmt::format("invalid length {}, expected fewer elements in array", m));
}

std::string names_text(std::span<const std::string_view> names) {
  if (names.empty()) return "there are no variants";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

std::string float_text(double f) { return shortest(f); }
std::string float_text(float f) { return shortest(f); }

std::string position_suffix(std::string_view text, size_t offset) {
  // An offset past the end counts as the end, which keeps the loop inside the text.
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

Error at_position(const Error& e, std::string_view text, size_t offset) {
  return Error(e.message() + position_suffix(text, offset), e.kind());
}

}  // namespace brv::json
