/*
 * Tests the text layer of the invite code and the base32 session secret. Inputs are made either by
 * the real packer or by calling zstd and base64url directly, which allows truncated, joined or
 * oversized frames that the packer would not produce. unpacked() turns success and failure alike
 * into one string, so the tables compare plain text.
 */
#include "protocol/invite_payload.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include "base/base64.h"
#include "base/utf8.h"
#include "protocol/session_secret.h"

namespace brv {
namespace {

constexpr std::string_view kJson =
    R"({"version":1,"ticket":"endpointabc","secret_b32":"AAAAAAAAAAAAAAAAAAAAAAAAAA","host_label":"Desk"})";

std::string u8(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

// One-shot compression knows the input length and records it in the frame header; zstd_unsized
// makes the counterpart without it.
std::string zstd(std::string_view data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

// A frame that does not announce its size, as streaming compressors write it.
std::string zstd_unsized(std::string_view data) {
  ZSTD_CCtx* c = ZSTD_createCCtx();
  std::string out(ZSTD_compressBound(data.size()) + 64, '\0');
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  // Only half the input is offered first, with ZSTD_e_continue. If the first call were ZSTD_e_end
  // with the full input, zstd would know the size and write it into the header, and the test for
  // unsized frames would lose its point.
  ZSTD_inBuffer in{data.data(), data.size() / 2, 0};
  ZSTD_compressStream2(c, &o, &in, ZSTD_e_continue);
  // in.pos is kept, so widening the size lets compression go on from where the first call stopped.
  in.size = data.size();
  // A nonzero return means that output is still to be flushed, so the frame is complete only at 0.
  while (ZSTD_compressStream2(c, &o, &in, ZSTD_e_end) != 0) {
  }
  ZSTD_freeCCtx(c);
  out.resize(o.pos);
  return out;
}

const std::string kCutShort =
    "the code looks cut short or mistyped; paste it whole, from BRIV- to its last character";

std::string code_of_bytes(std::string_view compressed) { return "BRIV-" + base64url_encode(as_bytes(compressed)); }

// The "error: " prefix keeps a refusal from being mistaken for an unpacked body.
std::string unpacked(std::string_view text) {
  auto r = unpack_invite_payload(text);
  if (!r.ok()) return "error: " + r.error().joined();
  return std::string(r->begin(), r->end());
}

TEST(InvitePayloadTest, PackedCodesUnpackThroughBlanksAndLowerCasePrefix) {
  const std::string code = pack_invite_payload(kJson).value();
  ASSERT_EQ(code.substr(0, 5), "BRIV-");
  const std::string body = code.substr(5);
  // Blanks are dropped before the prefix is compared, so they may even split it. Beyond ASCII, the
  // cases cover the no-break space, the ideographic space and the line separator.
  const std::string cases[] = {
      code,
      "  " + code + "\r\n",
      "BRIV-\t" + body.substr(0, 7) + "\n" + body.substr(7, 9) + " " + body.substr(16),
      "B R\tIV-" + body,
      u8(0xA0) + "BRIV-" + body.substr(0, 3) + u8(0x3000) + u8(0x2028) + body.substr(3),
      "briv-" + body,
  };
  for (const std::string& c : cases) EXPECT_EQ(unpacked(c), kJson) << c;
}

TEST(InvitePayloadTest, RefusalsNameTheStepThatFailed) {
  const std::string body = pack_invite_payload(kJson).value().substr(5);
  const std::string compressed = zstd(kJson);
  // Offsets count from the first character after the prefix, so an appended '=' is reported at
  // body.size(). U+200B is not White_Space, so it survives the stripping and its first UTF-8 byte,
  // 0xE2, is refused. In the last two rows, five characters leave a lone 6-bit group that cannot
  // form a byte, and the h in "Zh" leaves nonzero bits after the first byte.
  const std::pair<std::string, std::string> cases[] = {
      {"Briv-" + body, "Brivantale code must start with BRIV-"},
      {"bRIV-" + body, "Brivantale code must start with BRIV-"},
      {"BRIV" + body, "Brivantale code must start with BRIV-"},
      {"BRI", "Brivantale code must start with BRIV-"},
      {"", "Brivantale code must start with BRIV-"},
      {"BRIV-" + body + "=", "invalid Brivantale code: invalid symbol '=' at offset " + std::to_string(body.size())},
      {"BRIV-+" + body.substr(1), "invalid Brivantale code: invalid symbol '+' at offset 0"},
      {"BRIV-/" + body.substr(1), "invalid Brivantale code: invalid symbol '/' at offset 0"},
      {"BRIV-" + body.substr(0, 2) + u8(0x200B) + body.substr(2),
       "invalid Brivantale code: invalid symbol byte 0xE2 at offset 2"},
      {"BRIV-" + base64url_encode(as_bytes("not zstd at all")), "corrupted Brivantale code: " + kCutShort},
      {code_of_bytes(compressed.substr(0, compressed.size() - 3)), "corrupted Brivantale code: " + kCutShort},
      {code_of_bytes(compressed + "xyz"), "corrupted Brivantale code: " + kCutShort},
      // Of the right characters, but not a length or a last character that a code can have.
      {"BRIV-Zm9vY", "invalid Brivantale code: " + kCutShort},
      {"BRIV-Zh", "invalid Brivantale code: " + kCutShort},
  };
  for (const auto& [text, why] : cases) EXPECT_EQ(unpacked(text), "error: " + why) << text;
}

// A code pasted in part fails at the base64 or the zstd step, wherever it was cut, and says so in
// words a person can act on instead of the decoders' ("invalid length 229", "non-zero trailing bits").
TEST(InvitePayloadTest, ACodeCutAnywhereSaysItLooksCutShort) {
  const std::string code = pack_invite_payload(kJson).value();
  // Starts at 6 because the bare five-character prefix unpacks to an empty body without error. The
  // length of the cut decides which step fails, so either one is accepted.
  for (size_t len = 6; len < code.size(); ++len) {
    const std::string got = unpacked(code.substr(0, len));
    const bool base64 = got == "error: invalid Brivantale code: " + kCutShort;
    const bool zstd = got == "error: corrupted Brivantale code: " + kCutShort;
    EXPECT_TRUE(base64 || zstd) << len << ": " << got;
  }
}

TEST(InvitePayloadTest, DecompressionStopsAtTheBound) {
  const std::string at_limit(kMaxInvitePayloadSize, 'a');
  // The bound is inclusive: 65536 bytes pass here, and one more byte is refused at the end of the
  // test.
  EXPECT_EQ(unpacked(code_of_bytes(zstd(at_limit))).size(), kMaxInvitePayloadSize);

  // 16 MiB of zeros compresses to under a kilobyte; the code is refused without inflating it, whether
  // the frame announces its size or not.
  const std::string zeros(16 << 20, '\0');
  const std::string sized = zstd(zeros);
  ASSERT_LT(sized.size(), 1000u);
  for (const std::string& bomb : {sized, zstd_unsized(zeros)}) {
    EXPECT_EQ(unpacked(code_of_bytes(bomb)),
              "error: corrupted Brivantale code: decompressed data exceeds 65536 bytes");
  }
  // A frame of unknown size announces a larger window than its content needs, so this also shows
  // that the decoder's window cap still admits such frames.
  EXPECT_EQ(unpacked(code_of_bytes(zstd_unsized(at_limit))).size(), kMaxInvitePayloadSize);
  EXPECT_EQ(unpacked(code_of_bytes(zstd(at_limit + "a"))),
            "error: corrupted Brivantale code: decompressed data exceeds 65536 bytes");
}

TEST(InvitePayloadTest, ConcatenatedFramesAndAnEmptyBodyDecode) {
  // Neither half is valid JSON alone; decoding goes on into the second frame and joins the
  // outputs.
  EXPECT_EQ(unpacked(code_of_bytes(zstd("{\"a\":") + zstd("1}"))), "{\"a\":1}");
  EXPECT_EQ(unpacked("BRIV-"), "");
}

TEST(SessionSecretTest, DecodesTrimmedStrictBase32OfSixteenBytes) {
  const SessionSecretBytes secret = random_session_secret();
  const std::string text = session_secret_to_b32(secret);
  ASSERT_EQ(text.size(), 26u);
  EXPECT_EQ(decode_session_secret_text(text).value(), secret);
  EXPECT_EQ(decode_session_secret_text(" " + text + "\t").value(), secret);
  EXPECT_TRUE(session_secret_matches(text + "\n", secret));
  SessionSecretBytes other = secret;
  // Flips a single bit in the last byte, so a comparison that stopped early would wrongly match.
  other[15] ^= 1;
  EXPECT_FALSE(session_secret_matches(text, other));

  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The secret is random and might hold no letters, which would leave the lowercase copy equal to
  // the text; its first character is then replaced with 'a' to keep the case a refusal. A final B
  // is 00001, and 26 characters use just its top three bits, so the low bits are nonzero. A space
  // is trimmed at the ends but refused inside.
  const std::pair<std::string, std::string> cases[] = {
      {lower == text ? "a" + text.substr(1) : lower, "invalid session secret encoding: invalid symbol"},
      {"AAAAAAAAAAAAAAAA", "session secret must be 16 bytes"},  // 10 bytes
      {"AAAAAAAAAAAAAAAAAAAAAAAAAB", "invalid session secret encoding: non-zero trailing bits"},
      {"AAAAAAAAAAAAA AAAAAAAAAAAAA", "invalid session secret encoding: invalid symbol byte 0x20"},
      {"", "session secret must be 16 bytes"},
  };
  for (const auto& [t, why] : cases) {
    auto r = decode_session_secret_text(t);
    ASSERT_FALSE(r.ok()) << t;
    EXPECT_EQ(r.error().joined().substr(0, why.size()), why) << t;
    // Text that does not decode counts as no match, so callers get false and not an error.
    EXPECT_FALSE(session_secret_matches(t, secret));
  }
}

}  // namespace
}  // namespace brv
