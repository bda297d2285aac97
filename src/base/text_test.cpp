/*
 * Covers the text helpers, UTF-8 decoding and repair, the clock conversion, constant-time
 * comparison and random bytes. Characters that are hard to read in source are built from their
 * code points by u8(), which itself relies on append_utf8, so a fault there would show up across
 * many of these tests.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/constant_time.h"
#include "base/random.h"
#include "base/utf8.h"

namespace brv {
namespace {

std::string u8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

TEST(TextTest, WhiteSpaceIsExactlyTheTwentyFiveCodePoints) {
  int count = 0;
  // Scans the whole code point range, so an extra or lost character changes the count even if the
  // samples below miss it.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) count += is_white_space(c) ? 1 : 0;
  EXPECT_EQ(count, 25);
  for (uint32_t c : {0x09, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x200A, 0x2028, 0x2029, 0x202F,
                     0x205F, 0x3000}) {
    EXPECT_TRUE(is_white_space(c)) << std::hex << c;
  }
  // Neighbours just outside the ranges, along with invisible characters such as U+200B and U+FEFF
  // that do not have the White_Space property.
  for (uint32_t c : {0x08, 0x0E, 0x1F, 0x180E, 0x200B, 0xFEFF}) EXPECT_FALSE(is_white_space(c)) << c;
}

TEST(TextTest, BlankTrimAndStrip) {
  const std::string nbsp = u8(0xA0), ideo = u8(0x3000), zwsp = u8(0x200B);
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\n" + nbsp + ideo));
  EXPECT_FALSE(is_blank(zwsp));
  // An invalid byte counts as content, so the text is not blank.
  EXPECT_FALSE(is_blank("\xFF"));

  EXPECT_EQ(trim_white_space(nbsp + " Ann  Lee\t" + ideo), "Ann  Lee");
  EXPECT_EQ(trim_white_space(" \xE2\x80 "), "\xE2\x80");  // a cut sequence is text, not space
  EXPECT_EQ(trim_white_space(ideo), "");

  EXPECT_EQ(strip_white_space("BR IV-\r\nab" + u8(0x2028) + "c" + nbsp), "BRIV-abc");
  EXPECT_EQ(strip_white_space("a" + zwsp + "b"), "a" + zwsp + "b");
}

TEST(TextTest, TruncateCountsCharactersNotBytes) {
  std::string name;
  // Cycles through U+00E9, U+10E9 and U+20E9, which take 2, 3 and 3 bytes. The 48 characters kept
  // below are 16 such cycles, 128 bytes.
  for (int i = 0; i < 60; ++i) name += u8(0x00E9 + (i % 3) * 0x1000);  // two- and three-byte chars
  const std::string cut = truncate_chars(name, 48);
  size_t chars = 0;
  for (size_t pos = 0; pos < cut.size(); pos += utf8_decode_at(cut, pos).len) ++chars;
  EXPECT_EQ(chars, 48u);
  EXPECT_GT(cut.size(), 48u);
  // The cut must be an unchanged prefix of the input.
  EXPECT_EQ(name.substr(0, cut.size()), cut);

  EXPECT_EQ(truncate_chars("abc", 10), "abc");
  EXPECT_EQ(truncate_chars("abc", 0), "");
  EXPECT_EQ(truncate_chars(u8(0x1F600) + "x", 1), u8(0x1F600));
}

TEST(Utf8Test, InvalidSequencesBecomeOneReplacementPerMaximalSubpart) {
  const std::string fffd = u8(kReplacementChar);
  // A byte that breaks a sequence is not swallowed but starts the next unit. After 0xED the byte
  // 0xA0 is out of range, so 0xED stands alone, and 0xA0 and 0x80 then fail as leads: three
  // replacements. In "\xF0\x9F\x98" each byte fits and only the end is missing, so there is one.
  const std::pair<std::string, std::string> cases[] = {
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xC0\xAF", fffd + fffd},             // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},  // encoded surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
      {"\xE2\x82x", fffd + "x"},             // cut three-byte sequence
      {"\xF0\x9F\x98", fffd},                // cut at the end
      {"\xFF", fffd},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(to_valid_utf8(in), out);
    // Works as a validity check because no input here contains U+FFFD itself.
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(TextTest, EscapeControlKeepsPrintableTextOnOneLine) {
  // U+009B is a C1 control encoded in two bytes, so it must be recognised after decoding, not byte
  // by byte.
  EXPECT_EQ(escape_control("a\nb\r\tc\x1b[31m\x7f" + u8(0x9B) + "é"),
            "a\\nb\\r\\tc\\u{1b}[31m\\u{7f}\\u{9b}é");
  EXPECT_EQ(escape_control("bad \xFF"), "bad " + u8(kReplacementChar));
}

TEST(ClockTest, NowUsIsMicrosecondsAndZeroBeforeTheEpoch) {
  using std::chrono::system_clock;
  const auto at = [](auto d) { return system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(d)); };
  EXPECT_EQ(unix_us_from(at(std::chrono::seconds(-5))), 0u);
  EXPECT_EQ(unix_us_from(at(std::chrono::nanoseconds(-1000))), 0u);
  // The trailing 789 nanoseconds are cut off, not rounded up.
  EXPECT_EQ(unix_us_from(at(std::chrono::nanoseconds(1'700'000'000'123'456'789))),
            1'700'000'000'123'456u);
  EXPECT_GT(now_us(), 1'600'000'000'000'000u);
}

TEST(SecretsTest, ConstantTimeEqualAndRandomBytes) {
  const Bytes a = {1, 2, 3}, b = {1, 2, 4}, shorter = {1, 2};
  EXPECT_TRUE(constant_time_equal(a, a));
  // The arrays differ only in the last byte, so a comparison that stopped early would miss it.
  EXPECT_FALSE(constant_time_equal(a, b));
  EXPECT_FALSE(constant_time_equal(a, shorter));
  EXPECT_TRUE(constant_time_equal({}, {}));

  const Bytes r1 = secure_random_bytes(32), r2 = secure_random_bytes(32);
  EXPECT_EQ(r1.size(), 32u);
  EXPECT_NE(r1, r2);  // equal only with probability 2^-256
}

}  // namespace
}  // namespace brv
