/*
 * Checks key_token_to_os_key at the edges of the function key range, then spot-checks a character
 * and two named keys.
 */
#include <gtest/gtest.h>

#include "input/input_backend.h"

namespace brv {
namespace {

using K = KeyToken::Kind;
KeyToken n(K k) { return KeyToken::named(k); }
KeyToken c(char32_t ch) { return KeyToken::character(ch); }
KeyToken f(uint8_t num) { return KeyToken::function(num); }

TEST(KeyTokenToOsKeyTest, FunctionKeysAboveElevenAreF12) {
  EXPECT_EQ(key_token_to_os_key(f(1)).number, 1);
  EXPECT_EQ(key_token_to_os_key(f(11)).number, 11);
  // Covers zero, the first folded number, the one after it and the largest uint8_t.
  for (uint8_t num : {0, 12, 13, 255}) {
    const OsKey k = key_token_to_os_key(f(num));
    EXPECT_EQ(k.kind, OsKey::Kind::kFunction);
    // Printed as int because a uint8_t would be streamed as a character.
    EXPECT_EQ(k.number, 12) << int(num);
  }
  const OsKey ch = key_token_to_os_key(c(U'x'));
  EXPECT_EQ(ch.kind, OsKey::Kind::kChar);
  EXPECT_EQ(ch.ch, U'x');
  EXPECT_EQ(key_token_to_os_key(n(K::kMeta)).kind, OsKey::Kind::kMeta);
  EXPECT_EQ(key_token_to_os_key(n(K::kEnter)).kind, OsKey::Kind::kReturn);
}

}  // namespace
}  // namespace brv
