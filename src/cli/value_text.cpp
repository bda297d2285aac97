#include "cli/value_text.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <system_error>

namespace brv::cli {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}

// The decimal float grammar without the sign.
bool is_unsigned_float_literal(std::string_view t) {
  if (equals_ignore_case(t, "inf") || equals_ignore_case(t, "infinity") || equals_ignore_case(t, "nan")) {
    return true;
  }
  size_t i = 0;
  size_t int_digits = 0, frac_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  if (int_digits + frac_digits == 0) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == t.size();
}

template <class F>
Result<F> parse_float(std::string_view text) {
  if (text.empty()) return Error("cannot parse float from empty string");
  bool negative = false;
  std::string_view body = text;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (!is_unsigned_float_literal(body)) return Error("invalid float literal");
  F value{};
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity and too small becomes zero, as a decimal reader rounds them.
    const bool huge = body.find_first_of("eE") == std::string_view::npos ||
                      body[body.find_first_of("eE") + 1] != '-';
    value = huge ? std::numeric_limits<F>::infinity() : F(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return Error("invalid float literal");
  }
  return negative ? -value : value;
}

}  // namespace

Result<uint32_t> parse_u32_text(std::string_view text) {
  if (text.empty()) return Error("cannot parse integer from empty string");
  std::string_view digits = text;
  const bool negative = digits[0] == '-';
  if (negative) digits.remove_prefix(1);
  if (digits.empty()) return Error("invalid digit found in string");
  for (char c : digits) {
    if (!is_digit(c)) return Error("invalid digit found in string");
  }
  uint64_t value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<uint64_t>(c - '0');
    if (value > std::numeric_limits<uint32_t>::max()) break;
  }
  if (negative ? value != 0 : value > std::numeric_limits<uint32_t>::max()) {
    return Error(std::string(text) + " is not in 0..=4294967295");
  }
  return static_cast<uint32_t>(value);
}

Result<double> parse_f64_text(std::string_view text) { return parse_float<double>(text); }
Result<float> parse_f32_text(std::string_view text) { return parse_float<float>(text); }

bool is_negative_number(std::string_view text) {
  return text.size() > 1 && text[0] == '-' && is_unsigned_float_literal(text.substr(1));
}

}  // namespace brv::cli
