/*
 * Checks the text cursor from outside: the exact wording and position of syntax faults, the type a
 * number takes, unescaping, repeated keys and the nesting limit. Two helpers turn a whole text
 * into its fault message, one by building values and one by skipping them. The fault table and the
 * nesting test run both, so the two paths must agree to the column.
 */
#include "json/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "json/record.h"

namespace brv::json {
namespace {

// Parses a whole text as one free-form value; the error text, or "" on success.
std::string fault_of(std::string_view text) {
  // The nlohmann kind takes whatever value was parsed, so a fault seen here comes from the parser
  // and not from a type check.
  auto r = from_json<nlohmann::json>(text);
  return r.ok() ? "" : r.error().message();
}

// Skips a whole text as one value; the error text, or "" on success.
std::string skip_fault_of(std::string_view text) {
  Parser p(text);
  Status st = p.skip_value();
  if (st.ok()) st = p.expect_end();
  return st.ok() ? "" : st.error().message();
}

// An empty fault means that the text must be accepted.
struct SyntaxCase {
  std::string text;
  std::string fault;
};

TEST(ParserTest, SyntaxFaultsCarryTheirTextsAndPositions) {
  // Columns count bytes. Bad UTF-8 is reported once the closing quote was read: the encoded
  // surrogate is a quote, three bytes and a quote, hence column 5. At the end of the text the
  // column is the count of bytes before it.
  const SyntaxCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":1,", "EOF while parsing a value at line 1 column 7"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"trux", "expected ident at line 1 column 4"},
      {"nulL", "expected ident at line 1 column 4"},
      {"@", "expected value at line 1 column 1"},
      {"[1,2] x", "trailing characters at line 1 column 7"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // an encoded surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // an overlong form
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
      {"[1]\r\n\t ", ""},
      {"\"\\uD83D\\uDE00 \\\" \\/ \\b\\f\\n\\r\\t\"", ""},
      {"1e-400", ""},
  };
  for (const SyntaxCase& c : cases) {
    EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
    EXPECT_EQ(skip_fault_of(c.text), c.fault) << c.text;
  }
}

// Integers stay exact while they fit 64 bits: 18446744073709551615 is the largest unsigned value,
// and one more turns into a float. A fraction or exponent makes a float even when the value is
// whole, as in 1.0.
TEST(ParserTest, NumbersKeepTheirIntegerOrFloatNature) {
  struct NumberCase {
    std::string text;
    Value::Type type;
  };
  const NumberCase cases[] = {
      {"0", Value::Type::kUnsigned},
      {"-0", Value::Type::kUnsigned},
      {"18446744073709551615", Value::Type::kUnsigned},
      {"18446744073709551616", Value::Type::kFloat},
      {"-9223372036854775808", Value::Type::kSigned},
      {"-9223372036854775809", Value::Type::kFloat},
      {"1.0", Value::Type::kFloat},
      {"1e2", Value::Type::kFloat},
  };
  for (const NumberCase& c : cases) {
    Parser p(c.text);
    auto v = p.parse_value();
    ASSERT_TRUE(v.ok()) << c.text;
    EXPECT_EQ(v->type(), c.type) << c.text;
  }
  Parser p("[-9223372036854775808, 1e-400, -1e-400, 1.5e3]");
  auto v = p.parse_value();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->items()[0].as_signed(), INT64_MIN);
  EXPECT_EQ(v->items()[1].as_float(), 0.0);
  // Too small is not a fault, unlike 1e400: the value becomes zero and keeps its sign. Since 0.0
  // equals -0.0 in a comparison, the sign has to be read with signbit.
  EXPECT_TRUE(std::signbit(v->items()[2].as_float()));
  EXPECT_EQ(v->items()[3].as_float(), 1500.0);
}

TEST(ParserTest, StringsUnescapeToUtf8) {
  Parser p("\"\\u00e9\\uD83D\\uDE00\\u0000x\"");
  auto v = p.parse_value();
  ASSERT_TRUE(v.ok());
  // The length is given because the expected text holds a zero byte, at which a plain literal
  // would end: 2 bytes for U+00E9, 4 for the surrogate pair, the zero and the x make 8.
  EXPECT_EQ(v->as_string(), std::string("\xC3\xA9\xF0\x9F\x98\x80\0x", 8));
}

// The parser does not judge repeated keys; the record readers need to see both in order to refuse
// the second.
TEST(ParserTest, ObjectsKeepRepeatedKeysInTextOrder) {
  Parser p("{\"b\":1,\"a\":2,\"b\":3}");
  auto v = p.parse_value();
  ASSERT_TRUE(v.ok());
  ASSERT_EQ(v->members().size(), 3u);
  EXPECT_EQ(v->members()[0].key, "b");
  EXPECT_EQ(v->members()[2].value.as_unsigned(), 3u);
}

TEST(ParserTest, NestingStopsAt127Levels) {
  auto nested = [](int levels, char open, char close) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += open;
    for (int i = 0; i < levels; ++i) s += close;
    return s;
  };
  std::string objects;
  // The text has no closing braces, so the limit has to be met before the end of the text is. Each
  // level takes 5 bytes, which puts the 128th brace at 127 * 5 + 1 = 636, the same as 128 * 5 - 4.
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  for (auto read : {fault_of, skip_fault_of}) {
    EXPECT_EQ(read(nested(127, '[', ']')), "");
    EXPECT_EQ(read(nested(128, '[', ']')), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(read(objects), "recursion limit exceeded at line 1 column " + std::to_string(128 * 5 - 4));
  }
  // Levels are counted on the way down only: many siblings at depth 2 are fine.
  std::string siblings = "[";
  // With 300 siblings, a level not given back at its ']' would use up the 127 long before the end.
  for (int i = 0; i < 300; ++i) siblings += i ? ",[]" : "[]";
  siblings += "]";
  EXPECT_EQ(fault_of(siblings), "");
}

}  // namespace
}  // namespace brv::json
