#include "cli/value_text.h"

#include <algorithm>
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

// For a literal of that grammar whose value is not zero: m such that the value lies in
// [10^(m-1), 10^m), saturated far beyond any float's range. "0.004e2" gives 0, "12.5" gives 2.
long long decimal_magnitude(std::string_view t) {
  constexpr long long kFar = 1'000'000'000;
  const size_t exponent = t.find_first_of("eE");
  long long m = 0;
  bool significant = false, after_point = false;
  for (char c : t.substr(0, exponent)) {
    if (c == '.') {
      after_point = true;
    } else if (!significant && c == '0') {
      if (after_point) --m;  // a leading zero of the fraction
    } else {
      significant = true;
      if (!after_point) m = std::min(m + 1, kFar);
    }
  }
  if (exponent == std::string_view::npos) return m;
  size_t i = exponent + 1;
  const bool negative = t[i] == '-';
  if (t[i] == '+' || t[i] == '-') ++i;
  long long e = 0;
  for (; i < t.size(); ++i) e = std::min(e * 10 + (t[i] - '0'), kFar);
  return negative ? m - e : m + e;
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
    // Too small rounds to zero, as a decimal reader rounds it; too large has no value to stand for.
    if (decimal_magnitude(body) > 0) {
      return Error(std::string(text) + " is out of range for a " + std::to_string(sizeof(F) * 8) + "-bit float");
    }
    value = F(0);
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return Error("invalid float literal");
  }
  // Infinity and NaN have no place in a coordinate or an amount, and JSON cannot carry them.
  if (!std::isfinite(value)) return Error(std::string(text) + " is not a finite number");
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
