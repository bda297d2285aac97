/*
 * Exercises the whole invite path, from struct to code text and back, and the error text of the
 * steps in between. code_for_json packs hand-written JSON with the real packer, so a case can get
 * past the prefix, base64 and zstd steps and fail in the JSON, version or secret step. parse_error
 * flattens a result to one string for comparison.
 */
#include "protocol/invite_code.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace brv {
namespace {

// 26 base32 characters carry 130 bits: 128 for the 16 bytes and two trailing bits that must be
// zero.
constexpr std::string_view kSecret = "AEBAGBAFAYDQQCIKBMGA2DQPCA";  // bytes 1..16

SessionSecretBytes secret_bytes() {
  SessionSecretBytes s;
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<uint8_t>(i + 1);
  return s;
}

std::string code_for_json(std::string_view json) { return pack_invite_payload(json).value(); }

std::string parse_error(std::string_view code) {
  auto r = parse_invite_code(code);
  return r.ok() ? "parsed" : r.error().joined();
}

TEST(InviteCodeTest, EncodedInvitesParseBackEqual) {
  const SessionInvite invite = make_session_invite("endpointabcdef", secret_bytes(), "Ann’s desk");
  EXPECT_EQ(invite.version, 1u);
  EXPECT_EQ(invite.secret_b32, kSecret);

  const std::string code = encode_invite_code(invite).value();
  EXPECT_EQ(code.substr(0, 5), "BRIV-");
  EXPECT_EQ(parse_invite_code(code).value(), invite);
  // Whitespace is put around the code and inside its body at offset 12, as line wrapping in a
  // message might do.
  EXPECT_EQ(parse_invite_code(" \n" + code.substr(0, 12) + "\t" + code.substr(12) + "\r\n").value(), invite);
  EXPECT_EQ(parse_invite_code("briv-" + code.substr(5)).value(), invite);
  EXPECT_EQ(decode_session_secret(invite).value(), secret_bytes());
}

TEST(InviteCodeTest, PayloadFieldsFollowTheReadingRules) {
  // Leaves out host_label, which reads as empty, and adds an unknown field, which is ignored.
  const std::string no_label = code_for_json(
      R"({"version":1,"ticket":"t","secret_b32":"AEBAGBAFAYDQQCIKBMGA2DQPCA","extra":[1,2]})");
  const SessionInvite parsed = parse_invite_code(no_label).value();
  EXPECT_EQ(parsed.host_label, "");
  EXPECT_EQ(parsed.ticket, "t");

  const std::string padded_secret = code_for_json(
      R"({"version":1,"ticket":"t","secret_b32":" AEBAGBAFAYDQQCIKBMGA2DQPCA\t","host_label":"x"})");
  const SessionInvite kept = parse_invite_code(padded_secret).value();
  EXPECT_EQ(kept.secret_b32, " AEBAGBAFAYDQQCIKBMGA2DQPCA\t");  // carried as it was
  EXPECT_EQ(decode_session_secret(kept).value(), secret_bytes());
}

TEST(InviteCodeTest, EveryRefusalNamesItsStepAndCause) {
  struct Case {
    std::string code;
    std::string want;  // the joined error starts with this
  };
  // Rows follow the order of the parsing steps. The row with a null host_label also has a secret
  // too short to be valid, and still fails as a payload error because the JSON is read first. In
  // the secret rows, 16 characters give 80 bits, so 10 bytes, and a final B sets a trailing bit
  // that must be zero.
  const Case cases[] = {
      {"Briv-abc", "Brivantale code must start with BRIV-"},
      {"BRIVabc", "Brivantale code must start with BRIV-"},
      {"BRIV-abc=", "invalid Brivantale code: "},
      {"BRIV-ab+c", "invalid Brivantale code: "},
      {"BRIV-ab/c", "invalid Brivantale code: "},
      {"BRIV-bm90IHpzdGQ", "corrupted Brivantale code: "},
      {code_for_json("[1,2,3]"), "invalid Brivantale payload: "},
      {code_for_json("not json"), "invalid Brivantale payload: "},
      {code_for_json(R"({"version":1,"secret_b32":"AEBAGBAFAYDQQCIKBMGA2DQPCA"})"),
       "invalid Brivantale payload: missing field `ticket`"},
      {code_for_json(R"({"version":1,"ticket":"t","secret_b32":"A","host_label":null})"),
       "invalid Brivantale payload: "},
      {code_for_json(R"({"version":2,"ticket":"t","secret_b32":"AEBAGBAFAYDQQCIKBMGA2DQPCA"})"),
       "unsupported Brivantale protocol version 2"},
      {code_for_json(R"({"version":1,"ticket":"t","secret_b32":"aebagbafaydqqcikbmga2dqpca"})"),
       "invalid session secret encoding: "},
      {code_for_json(R"({"version":1,"ticket":"t","secret_b32":"AEBAGBAFAYDQQCIK"})"),
       "session secret must be 16 bytes"},
      {code_for_json(R"({"version":1,"ticket":"t","secret_b32":"AEBAGBAFAYDQQCIKBMGA2DQPCB"})"),
       "invalid session secret encoding: "},
  };
  // Compares just the start of the error, since what follows the colon comes from the lower
  // layers.
  for (const Case& c : cases) {
    const std::string got = parse_error(c.code);
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.code << " gave " << got;
  }
  // The version and the secret length have no cause; the prefix neither.
  EXPECT_EQ(parse_error(cases[10].code), "unsupported Brivantale protocol version 2");
  // Indexes 10, 12 and 0 point into the table above, so a row added before them shifts what these
  // lines check. Comparing the full text shows that nothing is appended.
  EXPECT_EQ(parse_error(cases[12].code), "session secret must be 16 bytes");
  EXPECT_EQ(parse_error(cases[0].code), "Brivantale code must start with BRIV-");
}

}  // namespace
}  // namespace brv
