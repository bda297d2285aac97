/*
 * Pins the JSON text the Writer produces, mostly by comparing whole strings, so a change in
 * commas, escapes or number form fails. Where the exact digits matter less than the value, the
 * text goes through Parser and must come back as the same double. The last test holds the dump
 * functions for nlohmann values to the same UTF-8 replacement.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/parser.h"
#include "json/record.h"

namespace brv::json {
namespace {

TEST(WriterTest, FloatsUseTheShortestTextWithAPointOnWholeNumbers) {
  struct Case {
    double value;
    std::string text;
  };
  // Text is compared because -0.0 == 0.0 as numbers, which would hide a lost sign.
  const Case cases[] = {
      {1.0, "1.0"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {100.0, "100.0"}, {0.0, "0.0"}, {-0.0, "-0.0"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.f64(c.value);
    EXPECT_EQ(w.text(), c.text);
  }
  // Very large and very small values read back exactly.
  for (double d : {1e300, 5e-324, 123456789012345678.0, 0.30000000000000004}) {
    Writer w;
    w.f64(d);
    Parser p(w.text());
    auto v = p.parse_value();
    ASSERT_TRUE(v.ok()) << w.text();
    EXPECT_EQ(v->as_float(), d) << w.text();
  }
}

TEST(WriterTest, Floats32ArePrintedFromTheFloat) {
  Writer w;
  w.begin_array();
  // Widened to double, 0.1f would print as 0.10000000149011612.
  w.f32(0.1f);
  w.f32(1.25f);
  w.f32(3.0f);
  w.f32(std::numeric_limits<float>::infinity());
  w.f64(std::nan(""));
  w.end_array();
  EXPECT_EQ(w.text(), "[0.1,1.25,3.0,null,null]");
}

TEST(WriterTest, StringsAreEscapedAndInvalidUtf8Replaced) {
  Writer w;
  w.begin_object();
  w.key("k");
  // The length 12 counts bytes: the backslash and the n after it are two, the newline after them
  // is one.
  w.string(std::string("q\"b\\n\n\x01\x1f\x7f \xC3\xA9", 12));
  w.key("bad");
  // Three replacements: ff, C3 cut off by the space, and E2 82 cut off by the end.
  w.string("a\xff\xC3 b\xE2\x82");
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\"k\":\"q\\\"b\\\\n\\n\\u0001\\u001f\x7f \xC3\xA9\","
            "\"bad\":\"a\xEF\xBF\xBD\xEF\xBF\xBD b\xEF\xBF\xBD\"}");
  Parser p(w.text());
  EXPECT_TRUE(p.parse_value().ok());
}

// After ED valid UTF-8 allows only 80 to 9F, so A0 cannot continue it, while E2 82 is a good start
// cut short.
TEST(WriterTest, SanitizeReplacesEachMaximalInvalidPart) {
  EXPECT_EQ(sanitize_utf8("ok"), "ok");
  // A truncated 3-byte sequence is one replacement; a stray continuation byte is another.
  EXPECT_EQ(sanitize_utf8("\xE2\x82\x80\xE2\x82x\x80"), "\xE2\x82\x80\xEF\xBF\xBDx\xEF\xBF\xBD");
  // An encoded surrogate: the lead byte and each continuation are replaced separately.
  EXPECT_EQ(sanitize_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(WriterTest, NestedContainersGetCommasRight) {
  Writer w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.i64(-2);
  w.end_array();
  w.key("b");
  w.null();
  w.end_object();
  EXPECT_EQ(w.text(), "{\"a\":[1,{},[],-2],\"b\":null}");
}

TEST(WriterTest, NlohmannValuesDumpSortedAndPretty) {
  // Inserted as b, a and z, y; nlohmann's default object sorts its keys.
  nlohmann::json j = {{"b", 1.0}, {"a", {{"z", nullptr}, {"y", "t\xff"}}}};
  EXPECT_EQ(dump_compact(j), "{\"a\":{\"y\":\"t\xEF\xBF\xBD\",\"z\":null},\"b\":1.0}");
  EXPECT_EQ(dump_pretty(nlohmann::json{{"k", 1}}), "{\n  \"k\": 1\n}");
  EXPECT_EQ(to_json(j), "{\"a\":{\"y\":\"t\xEF\xBF\xBD\",\"z\":null},\"b\":1.0}");
}

}  // namespace
}  // namespace brv::json
