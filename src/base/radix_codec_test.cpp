/*
 * Pins the base32 and base64 codecs through their public functions with known vectors, round trips
 * and tables of refused inputs. The refusal tables compare the whole error text, so the kind of
 * failure, its offset and the wording are all tested behaviour. In the table loops an ASSERT on
 * ok() precedes each read of a value or error, because reading the wrong side trips Result's own
 * assert.
 */
#include "base/base32.h"

#include <gtest/gtest.h>

#include "base/base64.h"

namespace brv {
namespace {

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

TEST(Base32Test, EncodesRfc4648VectorsWithoutPadding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},           {"f", "MY"},           {"fo", "MZXQ"},          {"foo", "MZXW6"},
      {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(base32_encode(as_bytes(plain)), encoded);
    auto back = base32_decode(encoded);
    ASSERT_TRUE(back.ok()) << encoded;
    EXPECT_EQ(*back, bytes_of(plain));
  }
}

TEST(Base32Test, SixteenBytesRoundTripAsTwentySixSymbols) {
  Bytes secret(16);
  // The cast keeps the low 8 bits: the first byte is 0xF1 * 7 = 1687, stored as 0x97.
  for (size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<uint8_t>(0xF1 * (i + 7));
  const std::string text = base32_encode(secret);
  // 128 bits fill 25 symbols of 5 bits and leave 3 bits, which take a 26th.
  EXPECT_EQ(text.size(), 26u);
  EXPECT_EQ(base32_decode(text).value(), secret);
}

TEST(Base32Test, RefusesEveryNonCanonicalForm) {
  // The refused lengths 1, 3 and 6 leave 5, 7 and 6 bits, each enough for a whole symbol.
  // "MZXW6YR" has a possible length, but R is 10001 and its low three bits, 001, belong to no
  // byte.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"mzxw6", "invalid symbol 'm' at offset 0"},
      {"MZXW6===", "invalid symbol '=' at offset 5"},
      {"MZ XW6", "invalid symbol byte 0x20 at offset 2"},
      {"MZXW1", "invalid symbol '1' at offset 4"},
      {"M", "invalid length 1"},
      {"MZX", "invalid length 3"},
      {"MZXW6Y", "invalid length 6"},
      {"MZ", "non-zero trailing bits in the last symbol at offset 1"},  // "MY" is canonical
      {"MZXW6YR", "non-zero trailing bits in the last symbol at offset 6"},
  };
  for (const auto& [text, why] : cases) {
    auto r = base32_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().joined(), why) << text;
    EXPECT_TRUE(r.error().is(ErrorKind::kInvalidInput));
  }
}

TEST(Base64Test, BothFormsEncodeTheSameBitsWithTheirOwnAlphabetAndPadding) {
  // The first three bytes split into 62, 63, 62, 63, the two symbols on which the alphabets
  // differ. The last two give "ABA", so the padded form needs one '='.
  const Bytes data = {0xFB, 0xFF, 0xBF, 0x00, 0x10};
  EXPECT_EQ(base64url_encode(data), "-_-_ABA");
  EXPECT_EQ(base64_encode(data), "+/+/ABA=");
  EXPECT_EQ(base64_encode(as_bytes("f")), "Zg==");
  EXPECT_EQ(base64_encode(as_bytes("")), "");
  EXPECT_EQ(base64url_decode("-_-_ABA").value(), data);
  EXPECT_EQ(base64_decode("+/+/ABA=").value(), data);
}

TEST(Base64Test, RoundTripsEveryLengthUpToThreeBlocks) {
  Bytes data;
  for (int n = 0; n <= 12; ++n) {
    EXPECT_EQ(base64url_decode(base64url_encode(data)).value(), data) << n;
    EXPECT_EQ(base64_decode(base64_encode(data)).value(), data) << n;
    // Grows the data after the checks, so n is the length under test and the first pass covers
    // empty input.
    data.push_back(static_cast<uint8_t>(0xA5 ^ (n * 37)));
  }
}

TEST(Base64Test, UrlFormRefusesPaddingOtherAlphabetAndLooseBits) {
  // 'h' is 33, 100001: its top two bits complete the byte and 0001 is left over. '9' is 61,
  // 111101, and leaves 01.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg==", "invalid symbol '=' at offset 2"},
      {"-_+_", "invalid symbol '+' at offset 2"},
      {"-_/_", "invalid symbol '/' at offset 2"},
      {"Zm9vY", "invalid length 5"},
      {"Zh", "non-zero trailing bits in the last symbol at offset 1"},
      {"Zm9", "non-zero trailing bits in the last symbol at offset 2"},
  };
  for (const auto& [text, why] : cases) {
    auto r = base64url_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().joined(), why) << text;
  }
}

TEST(Base64Test, StandardFormRequiresExactPadding) {
  // A length that is not a multiple of four is reported before any symbol. "Z===" passes that
  // test, yet its '=' at offset 1 is refused as a symbol.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length 2"},
      {"Zg=", "invalid length 3"},
      {"Zg===", "invalid length 5"},
      {"Z===", "invalid symbol '=' at offset 1"},
      {"Zg=A", "invalid symbol '=' at offset 2"},
      {"Zh==", "non-zero trailing bits in the last symbol at offset 1"},
      {"-_-_", "invalid symbol '-' at offset 0"},
  };
  for (const auto& [text, why] : cases) {
    auto r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().joined(), why) << text;
  }
}

}  // namespace
}  // namespace brv
