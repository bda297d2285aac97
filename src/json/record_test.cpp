/*
 * Checks how JSON text and already parsed values become C++ structs and back, down to the exact
 * wording and position of faults. The Record and Union specialisations describe small sample
 * structs as tables of fields and variants, and the reading and writing calls are driven by those
 * tables. Table-driven tests pass a text through fault_of and compare the outcome with the
 * expected message. The last tests cover the nesting limit and the conversion between float and
 * double.
 */
#include "json/record.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace brv::json {
namespace {

// Covers required fields (n, s), an optional one (o) and a defaulted one (d). The declaration
// order n, s, o, d differs from alphabetical order, which lets the writer test tell the two apart.
struct Probe {
  uint32_t n = 0;
  std::string s;
  std::optional<std::string> o;
  bool d = false;
  bool operator==(const Probe&) const = default;
};

struct Circle {
  double r = 0;
  bool operator==(const Circle&) const = default;
};
struct Dot {
  bool operator==(const Dot&) const = default;
};
struct Figure {
  std::variant<Circle, Dot> v;
  bool operator==(const Figure&) const = default;
};
struct Envelope {
  std::string token;
  Figure figure;
  bool operator==(const Envelope&) const = default;
};

}  // namespace

// The unnamed namespace is closed before this point because a specialisation has to be declared in
// a namespace that encloses its primary template. The order of kFields matters: it sets the order
// of written members and the position of each element in the array form.
template <>
struct Record<Probe> {
  static constexpr std::string_view kDescription = "struct Probe";
  static constexpr std::array kFields = {field<&Probe::n>("n"), field<&Probe::s>("s"),
                                         optional_field<&Probe::o>("o"), defaulted_field<&Probe::d>("d")};
};
template <>
struct Record<Circle> {
  static constexpr std::string_view kDescription = "struct variant Figure::Circle";
  static constexpr std::array kFields = {field<&Circle::r>("r")};
};
template <>
struct Record<Dot> {
  static constexpr std::string_view kDescription = "struct variant Figure::Dot";
  // The type is spelled out because std::array cannot deduce an element type from an empty list.
  static constexpr std::array<FieldDesc, 0> kFields{};
};
template <>
struct Union<Figure> {
  static auto& variant(Figure& f) { return f.v; }
  static const auto& variant(const Figure& f) { return f.v; }
  static const UnionDesc& desc() {
    // Built once, on the first call. The index given to tagged is the position in the
    // std::variant, so 0 must stay Circle and 1 must stay Dot; reordering the variant alone would
    // attach the names to the wrong structs.
    static const UnionDesc d =
        make_union_desc<Figure>("Figure", "shape", false, {tagged<Figure, 0>("circle"), tagged<Figure, 1>("dot")});
    return d;
  }
};
template <>
struct Record<Envelope> {
  static constexpr std::string_view kDescription = "struct Envelope";
  static constexpr std::array kFields = {field<&Envelope::token>("token"), field<&Envelope::figure>("figure")};
};

namespace {

// Returns an empty string when the read succeeds, so an expected fault of "" asserts success. The
// value that was read is dropped.
template <class T>
std::string fault_of(std::string_view text) {
  auto r = from_json<T>(text);
  return r.ok() ? "" : r.error().message();
}

struct Case {
  std::string text;
  std::string fault;
};

TEST(RecordTest, StraightFromTextFaultsComeInTextOrderWithPositions) {
  // Columns count from 1, and a bad value is reported at its last character: in {"n":"5","s":1}
  // the string spans columns 6 to 8, so the fault is at 8 and the bad s after it is not reported.
  // A repeated key is reported at its closing quote, a missing field at the closing brace. In the
  // array form the trailing defaulted d may be left out but the optional o may not, so three
  // elements pass and two fail.
  const Case cases[] = {
      {R"({"s":"x","n":5,"zz":{"a":[1,{}]}})", ""},
      {R"({"n":5,"s":"x","n":6})", "duplicate field `n` at line 1 column 18"},
      {R"({"n":5})", "missing field `s` at line 1 column 7"},
      {R"({"n":"5","s":1})", "invalid type: string \"5\", expected u32 at line 1 column 8"},
      {R"({"n":-1,"s":"x"})", "invalid value: integer `-1`, expected u32 at line 1 column 7"},
      {R"({"n":4294967296,"s":"x"})", "invalid value: integer `4294967296`, expected u32 at line 1 column 15"},
      {R"({"n":1.5,"s":"x"})", "invalid type: floating point `1.5`, expected u32 at line 1 column 8"},
      {R"({"n":1,"s":"x","d":null})", "invalid type: null, expected a boolean at line 1 column 23"},
      {R"({"n":1,"s":"x","o":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
      // A syntax fault after a field fault is not reached; one before it is.
      {R"({"n":"5",)", "invalid type: string \"5\", expected u32 at line 1 column 8"},
      {R"({"zz":[1 2],"n":"5"})", "expected `,` or `]` at line 1 column 10"},
      {R"({"n":1,"s":"x"} 7)", "trailing characters at line 1 column 17"},
      {R"(5)", "invalid type: integer `5`, expected struct Probe at line 1 column 1"},
      {R"("probe")", "invalid type: string \"probe\", expected struct Probe at line 1 column 7"},
      {R"([1,"x",null])", ""},
      {R"([1,"x",null,true])", ""},
      {R"([1,"x"])", "invalid length 2, expected struct Probe with 4 elements at line 1 column 7"},
      {R"([1])", "invalid length 1, expected struct Probe with 4 elements at line 1 column 3"},
      {R"([1,"x",null,true,5])", "trailing characters at line 1 column 18"},
      {R"([1,"x",null,true,])", "trailing comma at line 1 column 18"},
      {R"([1,"x",null,true)", "EOF while parsing a list at line 1 column 16"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of<Probe>(c.text), c.fault) << c.text;
}

TEST(RecordTest, PresenceRules) {
  // A missing optional and an explicit null both read as nullopt, and a missing defaulted field
  // keeps its default. Member order in the text is free.
  auto a = from_json<Probe>(R"({"n":1,"s":"x"})");
  ASSERT_TRUE(a.ok());
  EXPECT_EQ(*a, (Probe{1, "x", std::nullopt, false}));
  auto b = from_json<Probe>(R"({"d":true,"o":"y","s":"x","n":1})");
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*b, (Probe{1, "x", "y", true}));
  auto c = from_json<Probe>(R"({"n":1,"s":"x","o":null})");
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->o.has_value());
}

TEST(RecordTest, WritesFieldsInDeclarationOrder) {
  EXPECT_EQ(to_json(Probe{7, "x", std::nullopt, true}), R"({"n":7,"s":"x","o":null,"d":true})");
  // nlohmann's default object is a sorted map, so the keys come out alphabetically here.
  EXPECT_EQ(to_json_value(Probe{7, "x", "o", false}).dump(), R"({"d":false,"n":7,"o":"o","s":"x"})");
}

TEST(RecordTest, UnionFieldOfATextRecordIsPositionedAfterTheUnion) {
  // In the third text the union closes at column 40 and the fault lands on 42, past the space; in
  // the fourth a comma follows at once and the fault stays on the union's own brace at 28. The tag
  // square spans columns 32 to 39 and is reported at its end.
  const Case cases[] = {
      {R"({"token":"t","figure":{"shape":"circle","r":2}})", ""},
      {R"({"token":"t","figure":["dot"]})", ""},
      // Variant faults: just after the record's closing brace when only whitespace stands between.
      {R"({"token":"t","figure":{"shape":"circle"} })", "missing field `r` at line 1 column 42"},
      {R"({"figure":{"shape":"circle"}, "token":"t"})", "missing field `r` at line 1 column 28"},
      // Tag faults keep their own positions.
      {R"({"token":"t","figure":{"shape":"square","r":2}})", "unknown variant `square`, expected `circle` or `dot` at line 1 column 39"},
      {R"({"token":"t","figure":{"r":2}})", "missing field `shape` at line 1 column 29"},
      {R"({"token":"t","figure":5})", "invalid type: integer `5`, expected internally tagged enum Figure at line 1 column 23"},
  };
  for (const Case& c : cases) EXPECT_EQ(fault_of<Envelope>(c.text), c.fault) << c.text;
  // The tag stands after r, so the reader has to find shape before it can choose a variant for the
  // other members.
  auto e = from_json<Envelope>(R"({"figure":{"r":2.5,"shape":"circle"},"token":"t"})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->figure.v, (std::variant<Circle, Dot>(Circle{2.5})));
}

TEST(RecordTest, ParsedValuesReportSurplusElementsTheirOwnWay) {
  auto r = from_json_value<Probe>(nlohmann::json::parse(R"([1,"x",null,true,5])"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "invalid length 5, expected fewer elements in array");
  // Reading a Value directly through Kind words the same surplus differently. Neither message has
  // a line or column, as there is no text to point into.
  Probe p;
  Value content = Value::array({Value::unsigned_int(1), Value::string("x"), Value(), Value::boolean(true),
                                Value::unsigned_int(5)});
  Status st = Kind<Probe>::read(content, p, ReadCtx{});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message(), "invalid length 5, expected 4 elements in sequence");
  // The literal 3 is a signed int, which nlohmann stores as number_integer, yet it must still read
  // as u32.
  auto ok = from_json_value<Probe>(nlohmann::json{{"n", 3}, {"s", "x"}});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->n, 3u);
  auto neg = from_json_value<Probe>(nlohmann::json{{"n", -3}, {"s", "x"}});
  ASSERT_FALSE(neg.ok());
  EXPECT_EQ(neg.error().message(), "invalid value: integer `-3`, expected u32");
}

TEST(RecordTest, ParsedValuesHaveTheSameNestingLimit) {
  // The empty array is level 1 and the loop wraps it 126 times, so 127 levels are accepted. One
  // more wrap makes 128, which is refused.
  nlohmann::json deep = nlohmann::json::array();
  for (int i = 1; i < 127; ++i) deep = nlohmann::json::array({deep});
  EXPECT_TRUE(from_json_value<nlohmann::json>(deep).ok());
  deep = nlohmann::json::array({deep});
  auto r = from_json_value<nlohmann::json>(deep);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "recursion limit exceeded");
}

TEST(RecordTest, FloatsNarrowToNearestOrInfinity) {
  EXPECT_EQ(narrow_to_float(0.1), 0.1f);
  // 1e39 lies beyond the largest float, about 3.4e38, and must become infinity with its sign kept,
  // not the largest float.
  EXPECT_EQ(narrow_to_float(1e39), std::numeric_limits<float>::infinity());
  EXPECT_EQ(narrow_to_float(-1e39), -std::numeric_limits<float>::infinity());
  // Just above the largest float but below the rounding midpoint stays the largest float.
  EXPECT_EQ(narrow_to_float(static_cast<double>(std::numeric_limits<float>::max()) * (1 + 1e-9)),
            std::numeric_limits<float>::max());
  // A plain cast of 1.1f to double would give about 1.10000002384, which is not equal to 1.1.
  EXPECT_EQ(widen_float_text(1.1f), 1.1);
}

}  // namespace
}  // namespace brv::json
