/*
 * Checks parse_key_spec with two tables, one of specifications that must produce an exact token
 * sequence and one of those that must fail with an exact message. Tokens are compared whole,
 * through KeyToken's defaulted equality, so a wrong kind, character or function number shows up
 * alike.
 */
#include <gtest/gtest.h>

#include "protocol/key_combo.h"

namespace brv {
namespace {

using K = KeyToken::Kind;
// These short helpers keep the tables readable. Each goes through a KeyToken factory, which leaves
// the payload fields it does not set at zero, as the equality check needs.
KeyToken n(K k) { return KeyToken::named(k); }
KeyToken c(char32_t ch) { return KeyToken::character(ch); }
KeyToken f(uint8_t num) { return KeyToken::function(num); }

// Covers word aliases, letter case, trimming, skipped empty pieces and characters of one, two and
// four bytes.
TEST(ParseKeySpecTest, Accepts) {
  struct Case {
    const char* spec;
    std::vector<KeyToken> want;
  };
  // "Ctrl+Shift+T" and "ctrl+f" pin the case rule: words match in either case, but a character
  // keeps its own. In the U+2003 row the literal is split before "esc" because 'e' is a hex digit
  // and would otherwise be read as part of the \x83 escape.
  const Case cases[] = {
      {"Ctrl+Shift+T", {n(K::kControl), n(K::kShift), c(U'T')}},
      {" ctrl + alt + del ", {n(K::kControl), n(K::kAlt), n(K::kDelete)}},
      {"ctrl++", {n(K::kControl)}},
      {"F5", {f(5)}},
      {"F01", {f(1)}},
      {"f12", {f(12)}},
      {"ctrl+f", {n(K::kControl), c(U'f')}},
      {"\xC3\xA9", {c(U'\u00E9')}},                    // é
      {"\xE2\x80\x83" "esc\xC2\xA0", {n(K::kEscape)}},  // U+2003 and U+00A0 trimmed
      {"Return+TAB+Escape+bksp+Delete+SPACE", {n(K::kEnter), n(K::kTab), n(K::kEscape), n(K::kBackspace),
                                                n(K::kDelete), n(K::kSpace)}},
      {"up+down+left+right+home+end", {n(K::kUp), n(K::kDown), n(K::kLeft), n(K::kRight), n(K::kHome),
                                       n(K::kEnd)}},
      {"pgup+PageDown+pagedown+pgdn+pageup", {n(K::kPageUp), n(K::kPageDown), n(K::kPageDown),
                                              n(K::kPageDown), n(K::kPageUp)}},
      {"control+option+opt+cmd+command+meta+super+win+capslock",
       {n(K::kControl), n(K::kAlt), n(K::kAlt), n(K::kMeta), n(K::kMeta), n(K::kMeta), n(K::kMeta),
        n(K::kMeta), n(K::kCapsLock)}},
      {"1", {c(U'1')}},
      {"\xF0\x9F\x98\x80", {c(U'\U0001F600')}},  // one four-byte character
  };
  for (const Case& tc : cases) {
    auto got = parse_key_spec(tc.spec);
    // ASSERT, not EXPECT: the next line dereferences the result, which needs a value.
    ASSERT_TRUE(got.ok()) << tc.spec << ": " << got.error().joined();
    EXPECT_EQ(*got, tc.want) << tc.spec;
  }
}

TEST(ParseKeySpecTest, Rejects) {
  struct Case {
    const char* spec;
    const char* message;
  };
  // The messages quote the trimmed piece in its original case, so "F00" is not reported as "f00"
  // and " ab " appears as 'ab'. "f012" fails on its length, although its digits come to 12.
  const Case cases[] = {
      {"", "empty key specification"},
      {"+", "empty key specification"},
      {" + \t+ ", "empty key specification"},
      {"f13", "unknown key 'f13'"},
      {"f0", "unknown key 'f0'"},
      {"F00", "unknown key 'F00'"},
      {"f012", "unknown key 'f012'"},
      {"page_up", "unknown key 'page_up'"},
      {"caps_lock", "unknown key 'caps_lock'"},
      {"plus", "unknown key 'plus'"},
      {"ctrl+ ab ", "unknown key 'ab'"},
      {"\xC3\xA9\xC3\xA9", "unknown key '\xC3\xA9\xC3\xA9'"},
      {"ctrl+\xC3", "unknown key '\xC3'"},  // not a whole UTF-8 character
  };
  for (const Case& tc : cases) {
    auto got = parse_key_spec(tc.spec);
    ASSERT_FALSE(got.ok()) << tc.spec;
    EXPECT_EQ(got.error().joined(), tc.message);
  }
}

}  // namespace
}  // namespace brv
