/*
 * Checks the invite's JSON mapping in both directions: exact text out, an equal value back, and
 * the precise error for each refused input. Expected messages include line and column, so a change
 * in where the reader notices a fault shows up here too.
 */
#include "protocol/session_invite.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

TEST(SessionInviteTest, WritesFieldsInOrderAndReadsBack) {
  const SessionInvite invite{1, "endpoint-ticket", "AAAAAAAAAAAAAAAAAAAAAAAAAA", "Ann's PC"};
  const std::string text = session_invite_to_json(invite);
  EXPECT_EQ(text,
            R"({"version":1,"ticket":"endpoint-ticket","secret_b32":"AAAAAAAAAAAAAAAAAAAAAAAAAA","host_label":"Ann's PC"})");
  EXPECT_EQ(session_invite_from_json(text).value(), invite);
}

// An empty fault means the text must be accepted. An object may reorder its fields and carry
// unknown ones; an array is read by position and may leave out the defaulted last element.
TEST(SessionInviteTest, ReadingRules) {
  struct Case {
    std::string text;
    std::string fault;
  };
  // Columns count from 1. The missing ticket is reported at column 30, the closing brace, since a
  // later field could still have supplied it. An explicit null for host_label is refused: the
  // default covers absence alone.
  const Case cases[] = {
      {R"({"version":1,"ticket":"t","secret_b32":"s"})", ""},
      {R"({"secret_b32":"s","x":[{}],"ticket":"t","version":2})", ""},
      {R"([1,"t","s"])", ""},
      {R"({"version":1,"secret_b32":"s"})", "missing field `ticket` at line 1 column 30"},
      {R"({"version":1,"ticket":"t","secret_b32":"s","host_label":null})",
       "invalid type: null, expected a string at line 1 column 60"},
      {R"({"version":-1,"ticket":"t","secret_b32":"s"})", "invalid value: integer `-1`, expected u32 at line 1 column 13"},
      {R"([1,"t","s","l","extra"])", "trailing characters at line 1 column 16"},
      {R"([1,"t"])", "invalid length 2, expected struct SessionInvite with 4 elements at line 1 column 7"},
      {R"(null)", "invalid type: null, expected struct SessionInvite at line 1 column 4"},
      {R"({"version":1,"ticket":"t","secret_b32":"s"}{})", "trailing characters at line 1 column 44"},
  };
  for (const Case& c : cases) {
    auto r = session_invite_from_json(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error().message(), c.fault) << c.text;
  }
  EXPECT_EQ(session_invite_from_json(R"({"version":1,"ticket":"t","secret_b32":"s"})")->host_label, "");
}

}  // namespace
}  // namespace brv
