/*
 * Pins the JSON forms of the shared records and the names shown for actors. Expected output is
 * compared as exact text, and faults as exact messages, because both the member order and the
 * wording are part of what is checked. The same records go through two writers, text and
 * in-memory, and node lists are read in three ways: inside a control message, from a parsed value
 * and straight from text. Round trips at the end use extreme numbers to show that nothing is lost
 * between writer and reader.
 */
#include "protocol/records_json.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/control_message.h"

namespace brv {
namespace {

TEST(RecordsTest, ActorDisplayNames) {
  struct Case {
    Actor actor;
    std::string shown;
  };
  // Blankness is judged by White_Space, not by visibility: U+200B shows nothing yet counts as a
  // name. A name that is not blank is shown unaltered, so " Ann " keeps both spaces and " x" gives
  // two spaces after the dot.
  const Case cases[] = {
      {Actor::ai("Claude"), "AI \xC2\xB7 Claude"},
      {Actor::ai("  "), "AI"},
      {Actor::ai(""), "AI"},
      {Actor::ai(" x"), "AI \xC2\xB7  x"},
      {Actor::ai("\xE3\x80\x80"), "AI"},                           // U+3000 is White_Space
      {Actor::ai("\xE2\x80\x8B"), "AI \xC2\xB7 \xE2\x80\x8B"},     // U+200B is not
      {Actor::human(""), "Helper"},
      {Actor::human("\xC2\xA0\t"), "Helper"},
      {Actor::human(" Ann "), " Ann "},
  };
  for (const Case& c : cases) EXPECT_EQ(c.actor.display_name(), c.shown);
  EXPECT_STREQ(permission_display_name(PermissionLevel::kControl), "Full control");
  EXPECT_STREQ(ai_mode_display_name(AiMode::kAutonomous), "Auto");
}

// nlohmann's default object is an ordered map, so dump() lists members alphabetically, whatever
// order the record declares.
TEST(RecordsTest, InMemoryValuesKeepMembersSortedByName) {
  EXPECT_EQ(json::to_json_value(AuditEntry{5, Actor::ai("A"), "s", true}).dump(),
            R"({"actor":{"agent":"A","kind":"ai"},"blocked":true,"summary":"s","ts_us":5})");
  EXPECT_EQ(json::to_json_value(Actor::human("H")).dump(), R"({"kind":"human","name":"H"})");
  EXPECT_EQ(json::to_json_value(PermissionLevel::kViewOnly).dump(), R"("view_only")");
  EXPECT_EQ(json::to_json_value(AiMode::kAutonomous).dump(), R"("autonomous")");
  // Two absent optionals behave differently here: `active_window` is written as null, while the
  // node's `value` disappears.
  const UiTree tree{10, 800, 600, std::nullopt, false,
                    {UiNode{"Edit", "Name", std::nullopt, 1, 2, 3, 4, false, false}}, "synthetic"};
  EXPECT_EQ(json::to_json_value(tree).dump(),
            R"({"active_window":null,"captured_us":10,"nodes":[{"focused":false,"h":4,"is_password":false,)"
            R"("name":"Name","role":"Edit","w":3,"x":1,"y":2}],"password_field_focused":false,)"
            R"("screen_height":600,"screen_width":800,"source":"synthetic"})");
  // 1.1f is a probe for float handling: widened plainly to double it would print as
  // 1.100000023841858, but the expected text is 1.1.
  const SysInfo info{"windows", "x86_64", "6", "L", {MonitorInfo{1, "M", 2, 3, 1.1f, true}}};
  EXPECT_EQ(json::to_json_value(info).dump(),
            R"({"arch":"x86_64","brivantale_version":"6","host_label":"L","monitors":[{"height":3,"id":1,)"
            R"("is_primary":true,"name":"M","scale_factor":1.1,"width":2}],"os":"windows"})");
}

// Text output follows declaration order, unlike the in-memory form above, and the two optionals
// keep the same difference: no `value` member, but an explicit null for `active_window`.
TEST(RecordsTest, TextWritersLeaveOutOnlyAnAbsentNodeValue) {
  EXPECT_EQ(json::to_json(UiNode{"Edit", "Pw", std::nullopt, -1, 2, 3, 4, true, true}),
            R"({"role":"Edit","name":"Pw","x":-1,"y":2,"w":3,"h":4,"focused":true,"is_password":true})");
  EXPECT_EQ(json::to_json(UiTree{1, 2, 3, std::nullopt, false, {}, "privacy-paused"}),
            R"({"captured_us":1,"screen_width":2,"screen_height":3,"active_window":null,)"
            R"("password_field_focused":false,"nodes":[],"source":"privacy-paused"})");
  EXPECT_EQ(json::to_json(MonitorInfo{0, "A", 1, 2, 1.25f, false}),
            R"({"id":0,"name":"A","width":1,"height":2,"scale_factor":1.25,"is_primary":false})");
}

// A node given as an array of n elements, read in each of the three situations.
TEST(RecordsTest, NodeArrayLengthsInEachReadingSituation) {
  // The first nine elements follow UiNode's field order, with null standing for `value`; the tenth
  // is one too many. Since the table holds ten, `n` must not exceed 10.
  const std::string elements[] = {R"("Edit")", R"("Name")", "null", "1", "2", "3", "4", "true", "false", "0"};
  auto node_array = [&](size_t n) {
    std::string s = "[";
    for (size_t i = 0; i < n; ++i) s += (i ? "," : "") + elements[i];
    return s + "]";
  };
  // Like the two helpers after it, returns an empty string for success and the error message
  // otherwise, so one comparison covers both outcomes.
  auto in_message = [&](size_t n) {
    auto r = control_message_from_json(
        R"({"type":"ui_tree_result","request_id":1,"tree":{"captured_us":1,"screen_width":2,"screen_height":3,)"
        R"("password_field_focused":false,"source":"synthetic","nodes":[)" + node_array(n) + "]}}");
    return r.ok() ? std::string() : r.error().message();
  };
  // The node array is wrapped in another array, because this entry point takes a list of nodes.
  auto parsed = [&](size_t n) {
    auto r = ui_nodes_from_json_value(nlohmann::json::parse("[" + node_array(n) + "]"));
    return r.ok() ? std::string() : r.error().message();
  };
  auto from_text = [&](size_t n) {
    auto r = json::from_json<UiNode>(node_array(n));
    return r.ok() ? std::string() : r.error().message();
  };
  // Six elements end at `w`, so the required `h` is lacking. The message gives the full count of
  // 9, not the minimum of 7.
  EXPECT_EQ(in_message(6), "invalid length 6, expected struct UiNode with 9 elements");
  EXPECT_EQ(parsed(6), "invalid length 6, expected struct UiNode with 9 elements");
  // Seven is the shortest accepted length, since only `focused` and `is_password`, the last two
  // fields, have defaults.
  for (size_t n : {7, 8, 9}) {
    EXPECT_EQ(in_message(n), "") << n;
    EXPECT_EQ(parsed(n), "") << n;
    EXPECT_EQ(from_text(n), "") << n;
  }
  // The surplus element is refused in all three situations, but each words it differently, so the
  // texts cannot be shared.
  EXPECT_EQ(in_message(10), "invalid length 10, expected 9 elements in sequence");
  EXPECT_EQ(parsed(10), "invalid length 10, expected fewer elements in array");
  // Column 40 is the extra 0 itself: the ninth element ends at column 38 and its comma is column
  // 39.
  EXPECT_EQ(from_text(10), "trailing characters at line 1 column 40");

  auto seven = ui_nodes_from_json_value(nlohmann::json::parse("[" + node_array(7) + "]"));
  ASSERT_TRUE(seven.ok());
  // Confirms the values behind a short array: null became an absent `value` and both missing flags
  // became false.
  EXPECT_EQ(seven->at(0), (UiNode{"Edit", "Name", std::nullopt, 1, 2, 3, 4, false, false}));
}

TEST(RecordsTest, ParsedNodeListFaults) {
  struct Case {
    nlohmann::json value;
    std::string fault;
  };
  // Each row isolates one rule. `focused` may be missing but not null, so a default does not make
  // a field nullable. 2147483648 is one above the int32 maximum and fails; in the last row
  // -2147483648 is accepted as `x`, and the fault comes from the 4.5 in `h`.
  const Case cases[] = {
      {nlohmann::json::object(), "invalid type: map, expected a sequence"},
      {nlohmann::json::parse(R"(["x"])"), "invalid type: string \"x\", expected struct UiNode"},
      {nlohmann::json::parse(R"([{"role":"R","name":"N","x":1,"y":2,"h":4}])"), "missing field `w`"},
      {nlohmann::json::parse(R"([{"role":"R","name":"N","x":1,"y":2,"w":3,"h":4,"focused":null}])"),
       "invalid type: null, expected a boolean"},
      {nlohmann::json::parse(R"([{"role":"R","name":"N","x":2147483648,"y":2,"w":3,"h":4}])"),
       "invalid value: integer `2147483648`, expected i32"},
      {nlohmann::json::parse(R"([{"role":"R","name":"N","x":-2147483648,"y":2,"w":3,"h":4.5}])"),
       "invalid type: floating point `4.5`, expected i32"},
  };
  for (const Case& c : cases) {
    auto r = ui_nodes_from_json_value(c.value);
    // Stops at the first row that is wrongly accepted, since the next line needs an error to read.
    ASSERT_FALSE(r.ok()) << c.value.dump();
    EXPECT_EQ(r.error().message(), c.fault) << c.value.dump();
  }
  // The lenient side of reading: members in any order, an unknown member ignored, and a null
  // `value` taken as absent.
  auto ok = ui_nodes_from_json_value(
      nlohmann::json::parse(R"([{"value":null,"role":"R","name":"N","x":-1,"y":2,"w":3,"h":4,"extra":[1]}])"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->at(0), (UiNode{"R", "N", std::nullopt, -1, 2, 3, 4, false, false}));
}

TEST(RecordsTest, RecordFaultsStraightFromText) {
  // The column is that of the closing brace, character 94, where a missing field is first certain.
  // `active_window` is missing too, but it is optional and so `source` is the one named.
  EXPECT_EQ(json::from_json<UiTree>(R"({"captured_us":1,"screen_width":2,"screen_height":3,"password_field_focused":false,"nodes":[]})")
                .error()
                .message(),
            "missing field `source` at line 1 column 94");
  EXPECT_EQ(json::from_json<MonitorInfo>(R"({"id":0,"name":"A","width":1,"height":2,"scale_factor":1.25})").error().message(),
            "missing field `is_primary` at line 1 column 60");
  EXPECT_EQ(json::from_json<Annotation>(R"({"id":1,"x":0,"y":0,"w":0,"h":0,"label":"","actor":{"kind":"ai","agent":""}})")
                .error()
                .message(),
            "missing field `ttl_ms` at line 1 column 76");
  auto m = json::from_json<MonitorInfo>(R"({"id":0,"name":"A","width":1,"height":2,"scale_factor":1.25,"is_primary":true})");
  ASSERT_TRUE(m.ok());
  // 1.25 has an exact binary form, so comparing floats with == is sound here.
  EXPECT_EQ(m->scale_factor, 1.25f);
  auto s = json::from_json<SysInfo>(R"({"os":"windows","arch":"x86_64","brivantale_version":"6","host_label":"","monitors":[]})");
  ASSERT_TRUE(s.ok());
  EXPECT_TRUE(s->monitors.empty());
  EXPECT_EQ(json::from_json<VideoCodecKind>(R"("ZstdRgba")").value(), VideoCodecKind::kZstdRgba);
  // A variant without a value may also be written as an object with empty content, not only as the
  // bare string "middle".
  EXPECT_EQ(json::from_json<MouseBtn>(R"({"middle":{}})").value(), MouseBtn::kMiddle);
  // Names are matched with their case, so "Control" is not `control`. Column 9 is the closing
  // quote of the nine-character text.
  EXPECT_EQ(json::from_json<PermissionLevel>(R"("Control")").error().message(),
            "unknown variant `Control`, expected one of `view_only`, `guide`, `control` at line 1 column 9");
}

TEST(RecordsTest, RecordsRoundTripThroughText) {
  // 1e-3 has no exact binary form, so equality holds only if the writer prints enough digits to
  // restore the same double. The label adds a non-ASCII character.
  const Annotation a{3, 0.5, 0.25, 1e-3, 2.0, "Box \xE2\x9C\x93", 1500, Actor::human("Ann")};
  EXPECT_EQ(json::from_json<Annotation>(json::to_json(a)).value(), a);
  // UINT64_MAX would be rounded if it passed through a double, which holds integers exactly only
  // up to 2^53.
  const AuditEntry e{UINT64_MAX, Actor::ai("agent"), "Typed 5 characters", true};
  EXPECT_EQ(json::from_json<AuditEntry>(json::to_json(e)).value(), e);
  // Unlike the earlier trees, this one has both optionals present, and the node's coordinates sit
  // at the two ends of int32.
  const UiTree t{1, 2, 3, "Window", true, {UiNode{"R", "N", "v", INT32_MIN, INT32_MAX, 0, 0, true, false}}, "windows-uia"};
  EXPECT_EQ(json::from_json<UiTree>(json::to_json(t)).value(), t);
  const SysInfo s{"windows", "x86_64", "6", "L", {MonitorInfo{UINT32_MAX, "M", 1, 2, 0.1f, true}}};
  EXPECT_EQ(json::from_json<SysInfo>(json::to_json(s)).value(), s);
  for (PermissionLevel p : {PermissionLevel::kViewOnly, PermissionLevel::kGuide, PermissionLevel::kControl}) {
    EXPECT_EQ(json::from_json<PermissionLevel>(json::to_json(p)).value(), p);
  }
  for (MouseBtn b : {MouseBtn::kLeft, MouseBtn::kRight, MouseBtn::kMiddle}) {
    EXPECT_EQ(json::from_json<MouseBtn>(json::to_json(b)).value(), b);
  }
  EXPECT_EQ(json::to_json(VideoCodecKind::kH264), R"("H264")");
  for (VideoCodecKind c : {VideoCodecKind::kH264, VideoCodecKind::kZstdRgba}) {
    EXPECT_EQ(json::from_json<VideoCodecKind>(json::to_json(c)).value(), c);
  }
  for (const Actor& actor : {Actor::human("h"), Actor::ai("a")}) {
    EXPECT_EQ(json::from_json<Actor>(json::to_json(actor)).value(), actor);
  }
  // Walks the kinds by number, which works because they run without gaps from kChar at 0 to kF. A
  // kind added after kF would not be covered until this bound moves.
  for (int k = 0; k <= static_cast<int>(KeyToken::Kind::kF); ++k) {
    KeyToken key = KeyToken::named(static_cast<KeyToken::Kind>(k));
    // The two kinds with a payload get one that tests something: a quote mark, which JSON text
    // must escape, and 255, the largest number the field holds.
    if (key.kind == KeyToken::Kind::kChar) key = KeyToken::character(U'"');
    if (key.kind == KeyToken::Kind::kF) key = KeyToken::function(255);
    EXPECT_EQ(json::from_json<KeyToken>(json::to_json(key)).value(), key) << json::to_json(key);
  }
}

}  // namespace
}  // namespace brv
