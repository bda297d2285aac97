/*
 * Checks which command-line number texts are accepted, the value they give and the reason a
 * refusal carries. The first three tests run a table of texts through the parsers and compare each
 * row with its expected outcome. The last one checks which texts count as negative numbers, among
 * them -inf, which the parsers refuse.
 */
#include "cli/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace brv::cli {
namespace {

TEST(ValueText, UnsignedIntegersAreDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  // 4294967295 is the largest value that fits and 4294967296 the first that does not. The long run
  // of nines would overflow 64 bits too, but the parser stops accumulating once the value passes
  // the 32-bit maximum, so it cannot wrap to a small number.
  const Case cases[] = {
      {"0", 0u},          {"010", 10u},       {"4294967295", 4294967295u},
      {"4294967296", {}}, {"0x10", {}},       {" 7", {}},
      {"7 ", {}},         {"", {}},           {"-1", {}},
      {"+5", {}},         {"1e3", {}},        {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_u32_text(c.text);
    // Ends the test on a mismatch, so *r below is not read from a failed result.
    ASSERT_EQ(r.ok(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*r, *c.value) << c.text;
    }
  }
  EXPECT_EQ(parse_u32_text("4294967296").error().message(), "4294967296 is not in 0..=4294967295");
}

TEST(ValueText, FloatsTakeDecimalSyntax) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // 1e-400 lies below the smallest double: its magnitude is 1 - 400 = -399, not above zero, so it
  // becomes 0 instead of an error. --1 fails because one sign at most is stripped.
  const Case cases[] = {
      {"0", 0.0},     {"-3", -3.0},    {"+2.5", 2.5},   {".5", 0.5},    {"5.", 5.0},    {"1e3", 1000.0},
      {"-1.5E-2", -0.015}, {"0x10", {}}, {" 1", {}},    {"1 ", {}},     {"", {}},       {"e5", {}},
      {"1e", {}},     {".", {}},       {"--1", {}},     {"1,5", {}},    {"1e-400", 0.0},
  };
  for (const Case& c : cases) {
    auto r = parse_f64_text(c.text);
    ASSERT_EQ(r.ok(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*r, *c.value) << c.text;
    }
  }
  EXPECT_EQ(*parse_f32_text("-3"), -3.0f);
  EXPECT_EQ(*parse_f32_text("1e-50"), 0.0f);
}

// Every spelling of a value without a finite number behind it is refused, with the reason; a number
// too small for the type still rounds to zero.
TEST(ValueText, FloatsMustBeFinite) {
  // The magnitudes are 401 here and -400 for tiny. The e-5 and e5 rows shift them to 396 and -395,
  // so the choice between refusal and zero stays the same.
  const std::string many_digits = "1" + std::string(400, '0');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  struct Case {
    std::string text;
    bool single;         // parsed as a 32-bit float, else 64-bit
    std::string reason;  // empty: accepted
  };
  const Case cases[] = {
      {"nan", false, "nan is not a finite number"},
      {"NaN", true, "NaN is not a finite number"},
      {"-nan", false, "-nan is not a finite number"},
      {"inf", false, "inf is not a finite number"},
      {"+Infinity", true, "+Infinity is not a finite number"},
      {"-inf", false, "-inf is not a finite number"},
      {"1e999", false, "1e999 is out of range for a 64-bit float"},
      {"-1e999", false, "-1e999 is out of range for a 64-bit float"},
      {"1e99999999999999999999", false, "1e99999999999999999999 is out of range for a 64-bit float"},
      {many_digits, false, many_digits + " is out of range for a 64-bit float"},
      // Many digits with a small exponent are still too large; many zeros with a large one still small.
      {many_digits + "e-5", false, many_digits + "e-5 is out of range for a 64-bit float"},
      {tiny + "e5", false, ""},
      {"1e39", true, "1e39 is out of range for a 32-bit float"},
      {"1e39", false, ""},
      {"3.4028234e38", true, ""},
      {"1.7976931348623157e308", false, ""},
      {"1e-999", false, ""},
  };
  for (const Case& c : cases) {
    // Stays empty when the text is accepted, which then matches an empty reason.
    std::optional<std::string> refused;
    if (c.single) {
      if (auto r = parse_f32_text(c.text); !r.ok()) refused = r.error().message();
    } else {
      if (auto r = parse_f64_text(c.text); !r.ok()) refused = r.error().message();
    }
    EXPECT_EQ(refused.value_or(""), c.reason) << c.text;
  }
}

TEST(ValueText, NegativeNumbersAreRecognised) {
  EXPECT_TRUE(is_negative_number("-5"));
  EXPECT_TRUE(is_negative_number("-.5e1"));
  EXPECT_TRUE(is_negative_number("-inf"));
  EXPECT_FALSE(is_negative_number("-"));
  EXPECT_FALSE(is_negative_number("-x"));
  // One minus is removed and the rest must be an unsigned literal.
  EXPECT_FALSE(is_negative_number("--5"));
  EXPECT_FALSE(is_negative_number("5"));
}

}  // namespace
}  // namespace brv::cli
