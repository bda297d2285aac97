/*
 * Pins down which JSON forms the records accept and the exact text of their errors, including the
 * column. Object and array forms are both covered, because the reader takes either.
 */
#include "rendezvous/rendezvous_records.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

TEST(RendezvousRecordsTest, CreateRoomRespReadsEveryFormAndNamesItsFaults) {
  const CreateRoomResp full{"482917", "482 917", 301, "tok"};
  const CreateRoomResp no_token{"482917", "482 917", 301, ""};
  // The rows show that keys may come in any order, that an unknown key is skipped together with
  // its nested value, and that the token may be left out of an object or off the end of an array.
  struct Ok {
    const char* text;
    CreateRoomResp want;
  } oks[] = {
      {R"({"code":"482917","formatted":"482 917","expires_in":301,"delete_token":"tok"})", full},
      {R"({"delete_token":"tok","x":[1,{"y":null}],"expires_in":301,"formatted":"482 917","code":"482917"})", full},
      {R"({"code":"482917","formatted":"482 917","expires_in":301})", no_token},
      {R"(["482917","482 917",301,"tok"])", full},
      {R"(["482917","482 917",301])", no_token},
  };
  for (const Ok& c : oks) {
    auto got = CreateRoomResp::from_json(c.text);
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().joined();
    EXPECT_EQ(*got, c.want) << c.text;
  }

  // Columns count from 1 and point at the last character read. The missing field is noticed at the
  // closing brace, column 28; the duplicate at the end of the second key, column 18, before its
  // value is read. A token may be absent but not null. A short array is told the full count of 4,
  // although 3 elements would be accepted, and empty text is reported at column 0.
  struct Bad {
    const char* text;
    const char* message;
  } bads[] = {
      {R"({"code":"1","formatted":"1"})", "missing field `expires_in` at line 1 column 28"},
      {R"({"code":"1","formatted":"1","expires_in":1,"delete_token":null})",
       "invalid type: null, expected a string at line 1 column 62"},
      {R"({"code":"1","code":"2"})", "duplicate field `code` at line 1 column 18"},
      {R"({"code":"1","formatted":"1","expires_in":-1})",
       "invalid value: integer `-1`, expected u64 at line 1 column 43"},
      {R"(["1","1"])", "invalid length 2, expected struct CreateRoomResp with 4 elements at line 1 column 9"},
      {"null", "invalid type: null, expected struct CreateRoomResp at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Bad& c : bads) {
    auto got = CreateRoomResp::from_json(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().joined(), c.message) << c.text;
  }
}

// The lookup and error replies have one required field each, so an empty array is too short for
// both. The messages differ only in the record name, and use the singular "1 element".
TEST(RendezvousRecordsTest, OneFieldRepliesNameTheirRecords) {
  EXPECT_EQ(ClaimRoomResp::from_json(R"({"invite":"BRIV-x"})").value().invite, "BRIV-x");
  EXPECT_EQ(ErrorResp::from_json(R"(["room not found"])").value().error, "room not found");
  EXPECT_EQ(ClaimRoomResp::from_json("[]").error().joined(),
            "invalid length 0, expected struct ClaimRoomResp with 1 element at line 1 column 2");
  EXPECT_EQ(ErrorResp::from_json("[]").error().joined(),
            "invalid length 0, expected struct ErrorResp with 1 element at line 1 column 2");
  EXPECT_EQ(ErrorResp::from_json("5").error().joined(),
            "invalid type: integer `5`, expected struct ErrorResp at line 1 column 1");
  // The wrong type is reported where the value ends, column 11, and the message names the expected
  // string and not the record.
  EXPECT_EQ(ClaimRoomResp::from_json(R"({"invite":1})").error().joined(),
            "invalid type: integer `1`, expected a string at line 1 column 11");
}

TEST(RendezvousRecordsTest, CreateRoomRequestIsCompact) {
  // The quote and the backslash are both escaped, and no spaces are written around the colon.
  EXPECT_EQ(CreateRoomRequest{"BRIV-a\"b\\c"}.to_json(), R"({"invite":"BRIV-a\"b\\c"})");
}

}  // namespace
}  // namespace brv
