/*
 * Tests two text rules: how the service setting is read, both from a raw value and through the
 * real environment, and how a typed short code is reduced to its six digits.
 */
#include "rendezvous/code_service_url.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "rendezvous/short_code.h"

namespace brv {
namespace {

TEST(CodeServiceUrlTest, AppliesTheSettingRules) {
  const std::string fallback(default_code_service_url());
  struct Case {
    const char* raw;
    // nullopt means switched off, which differs from the empty string expected for "///".
    std::optional<std::string> want;
  } cases[] = {
      {nullptr, fallback},
      {"\xff\xfe", fallback},  // not valid UTF-8
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"\xc2\xa0\t", std::nullopt},  // U+00A0 is white space too
      {"0", std::nullopt},
      {"OFF", std::nullopt},
      {" None ", std::nullopt},
      {"nOnE", std::nullopt},
      {"off/", "off"},  // slashes go after the switch-off test
      {"///", ""},
      {" https://codes.example.test/// ", "https://codes.example.test"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"00", "00"},
  };
  for (const Case& c : cases) {
    // The conditional keeps a null pointer from being streamed as a C string.
    EXPECT_EQ(code_service_url_from(c.raw), c.want) << (c.raw ? c.raw : "(unset)");
  }
  EXPECT_TRUE(fallback.starts_with("https://"));
  // The default is returned as it was built, without passing through the slash stripping, so it
  // must not end in a slash itself.
  EXPECT_FALSE(fallback.ends_with("/"));
}

TEST(CodeServiceUrlTest, ReadsTheEnvironmentOnEveryCall) {
  const char* saved = std::getenv("BRIVANTALE_CODE_URL");
  // Copied into a string before the first setenv, since changing the variable may invalidate the
  // pointer getenv returned.
  const std::optional<std::string> restore = saved ? std::optional<std::string>(saved) : std::nullopt;

  ::setenv("BRIVANTALE_CODE_URL", "http://a.test/", 1);
  EXPECT_EQ(code_service_url(), "http://a.test");
  ::setenv("BRIVANTALE_CODE_URL", "off", 1);
  EXPECT_EQ(code_service_url(), std::nullopt);
  ::unsetenv("BRIVANTALE_CODE_URL");
  EXPECT_EQ(code_service_url(), std::string(default_code_service_url()));

  // If the variable was unset at the start, the unsetenv above has already restored that state.
  if (restore) ::setenv("BRIVANTALE_CODE_URL", restore->c_str(), 1);
}

// White space of any listed kind is dropped at the ends, but between digits a tab is refused where
// a space or hyphen passes. Length counts as well: "4 8 2 9 1 7" (11 bytes) is accepted, while "4
// 8 2 - 9 1 7" (13 bytes) is refused although it holds the same six digits.
TEST(NormalizeShortCodeTest, AcceptsDigitsWithSpacesAndHyphensOnly) {
  struct Case {
    const char* typed;
    std::optional<std::string> want;
  } cases[] = {
      {"482 917", "482917"},
      {"482-917", "482917"},
      {"  482917 ", "482917"},
      {"\xe3\x80\x80" "482917\xc2\xa0", "482917"},  // U+3000 and U+00A0 around it
      {"4 8 2 9 1 7", "482917"},                   // 11 bytes
      {"--482917--", "482917"},
      {"4 8 2 - 9 1 7", std::nullopt},             // 13 bytes
      {"48291", std::nullopt},
      {"4829170", std::nullopt},
      {"482a917", std::nullopt},
      {"482\t917", std::nullopt},
      {"482\xd9\xa3" "917", std::nullopt},  // ARABIC-INDIC DIGIT THREE is not an ASCII digit
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"- -", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_short_code(c.typed), c.want) << c.typed;
}

}  // namespace
}  // namespace brv
