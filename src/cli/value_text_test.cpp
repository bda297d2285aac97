#include "cli/value_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace brv::cli {
namespace {

TEST(ValueText, UnsignedIntegersAreDecimalOnly) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"0", 0u},          {"010", 10u},       {"4294967295", 4294967295u},
      {"4294967296", {}}, {"0x10", {}},       {" 7", {}},
      {"7 ", {}},         {"", {}},           {"-1", {}},
      {"+5", {}},         {"1e3", {}},        {"99999999999999999999", {}},
  };
  for (const Case& c : cases) {
    auto r = parse_u32_text(c.text);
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
  const Case cases[] = {
      {"0", 0.0},     {"-3", -3.0},    {"+2.5", 2.5},   {".5", 0.5},    {"5.", 5.0},    {"1e3", 1000.0},
      {"-1.5E-2", -0.015}, {"0x10", {}}, {" 1", {}},    {"1 ", {}},     {"", {}},       {"e5", {}},
      {"1e", {}},     {".", {}},       {"--1", {}},     {"1,5", {}},    {"1e400", std::numeric_limits<double>::infinity()},
  };
  for (const Case& c : cases) {
    auto r = parse_f64_text(c.text);
    ASSERT_EQ(r.ok(), c.value.has_value()) << c.text;
    if (c.value) {
      EXPECT_EQ(*r, *c.value) << c.text;
    }
  }
  EXPECT_TRUE(std::isinf(*parse_f64_text("-inf")));
  EXPECT_TRUE(std::isnan(*parse_f64_text("NaN")));
  EXPECT_EQ(*parse_f32_text("-3"), -3.0f);
  EXPECT_EQ(*parse_f32_text("1e-50"), 0.0f);
}

TEST(ValueText, NegativeNumbersAreRecognised) {
  EXPECT_TRUE(is_negative_number("-5"));
  EXPECT_TRUE(is_negative_number("-.5e1"));
  EXPECT_TRUE(is_negative_number("-inf"));
  EXPECT_FALSE(is_negative_number("-"));
  EXPECT_FALSE(is_negative_number("-x"));
  EXPECT_FALSE(is_negative_number("--5"));
  EXPECT_FALSE(is_negative_number("5"));
}

}  // namespace
}  // namespace brv::cli
