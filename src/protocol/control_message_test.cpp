/*
 * Pins the JSON form of the control messages from both sides: which texts the reader takes, the
 * exact fault for those it refuses, and the exact bytes the writer emits. Small helpers wrap a
 * fragment, such as an actor or a key, in an otherwise valid message, so that a case shows only
 * the part under test. The fault table and the acceptance test mark the two sides of the same
 * limits, for example nesting depth. One sample per variant then goes through writer and reader
 * and back, which ties the tag table to the variant order.
 */
#include "protocol/control_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace brv {
namespace {

// The tail of the fault for an unknown tag, which lists the tags in the order of the union table.
// A message that is added, renamed or moved there has to change here too.
constexpr const char* kAllTypes =
    "one of `hello`, `awaiting_approval`, `welcome`, `rejected`, `permission_changed`, `pointer_move`, "
    "`mouse_button`, `click`, `drag`, `key`, `key_combo`, `type_text`, `scroll`, `release_all`, `annotate`, "
    "`clear_annotations`, `ask_user`, `ask_user_reply`, `get_ui_tree`, `ui_tree_result`, `get_sys_info`, "
    "`sys_info_result`, `get_clipboard`, `clipboard_result`, `set_clipboard`, `request_keyframe`, `ping`, "
    "`pong`, `audit`, `action_rejected`";

// Returns an empty string when the text is accepted, so a case that should fail but reads well
// shows up as a mismatch against its expected fault.
std::string fault_of(std::string_view text) {
  auto r = control_message_from_json(text);
  return r.ok() ? "" : r.error().message();
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure it
// hands back a default message, which holds a Hello, so the caller's comparison still runs and the
// remaining cases are still tried.
ControlMessage read_ok(std::string_view text) {
  auto r = control_message_from_json(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error().message());
  return r.ok() ? *r : ControlMessage{};
}

// Builds arrays inside one another, innermost empty: nested(2) is "[[]]". Callers put it inside an
// object, which adds one more level to the depth.
std::string nested(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// Inserts the actor as raw JSON, so a case can pass a string, an array or an object with a wrong
// kind, and quotes have to be part of the argument.
std::string with_actor(std::string_view actor) {
  return R"({"type":"pointer_move","x":0,"y":0,"actor":)" + std::string(actor) + "}";
}

// The key is raw JSON too, since a key token may be a bare string or an object with a single key.
// The actor here is the human "A", which the expected values have to match.
std::string with_key(std::string_view key) {
  return R"({"type":"key","key":)" + std::string(key) + R"(,"down":true,"actor":{"kind":"human","name":"A"}})";
}

// A complete sysinfo object with an empty monitor list, there so that a welcome text lacks no
// required field.
const std::string kSysInfo =
    R"({"os":"windows","arch":"x86_64","brivantale_version":"6","host_label":"Desk","monitors":[]})";

// Unlike the helpers above, this one adds the quotes itself, so the codec can only be given as
// string content.
std::string welcome_with_codec(std::string_view codec) {
  return R"({"type":"welcome","version":1,"host_label":"Desk","sas_code":"AB12","width":8,"height":6,)"
         R"("permission":"guide","ai_paused":false,"privacy_paused":false,"codec":")" +
         std::string(codec) + R"(","sysinfo":)" + kSysInfo + "}";
}

// Holds std::string rather than pointers because many texts are put together at run time and would
// otherwise dangle.
struct FaultCase {
  std::string text;
  std::string fault;
};

// Faults of the JSON syntax and of the "type" tag carry a line and column; faults of the fields
// behind the tag do not. The column is that of the last character read: in {"type":"status"} the
// closing quote of the value is character 16. For the nesting case the text before the brackets is
// 32 characters long and the object itself is level one, so the 127th bracket opens level 128 and
// is refused at column 32 + 127.
TEST(ControlMessageTest, ReadingFaultsHaveTheirExactTexts) {
  const FaultCase cases[] = {
      {R"({"type":"ping"})", "missing field `ts_us`"},
      {R"({"type":"ping","ts_us":5,"ts_us":6})", "duplicate field `ts_us`"},
      {R"({"type":"status"})", std::string("unknown variant `status`, expected ") + kAllTypes +
                                   " at line 1 column 16"},
      {R"({"type":"Hello"})", std::string("unknown variant `Hello`, expected ") + kAllTypes +
                                  " at line 1 column 15"},
      {R"({"request_id":1})", "missing field `type` at line 1 column 16"},
      {R"({"Type":"ping","ts_us":1})", "missing field `type` at line 1 column 25"},
      {R"([])", "missing field `type` at line 1 column 2"},
      {R"({"type":"ping","type":"ping"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
      {R"("ping")", "invalid type: string \"ping\", expected internally tagged enum ControlMessage at line 1 column 6"},
      {R"(["release_all",7])", "invalid length 1, expected 0 elements in sequence"},
      {R"(["ping",5,6])", "invalid length 2, expected 1 element in sequence"},
      {R"({"type":"hello","version":1,"secret_b32":"S","helper_name":"A","prefer_lossless":null})",
       "invalid type: null, expected a boolean"},
      {R"({"type":"hello","version":1,"secret_b32":"S"})", "missing field `helper_name`"},
      {R"(["hello",1])", "invalid length 1, expected struct variant ControlMessage::Hello with 4 elements"},
      {R"(["mouse_button","left",true])",
       "invalid length 2, expected struct variant ControlMessage::MouseButton with 5 elements"},
      {R"({"type":"get_ui_tree","request_id":1.0})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"type":"get_ui_tree","request_id":-1})", "invalid value: integer `-1`, expected u64"},
      {R"({"type":"get_ui_tree","request_id":"1"})", "invalid type: string \"1\", expected u64"},
      {R"({"type":"ui_tree_result","request_id":1,"tree":{"captured_us":1,"screen_width":2,"screen_height":3,)"
       R"("active_window":null,"password_field_focused":false,"source":"synthetic"}})",
       "missing field `nodes`"},
      {R"({"type":"sys_info_result","request_id":1,"info":5})", "invalid type: integer `5`, expected struct SysInfo"},
      {R"({"type":"pointer_move","x":null,"y":0,"actor":{"kind":"ai","agent":"A"}})",
       "invalid type: null, expected f64"},
      {with_actor(R"({"name":"Ann"})"), "missing field `kind`"},
      {with_actor(R"({"kind":"helper"})"), "unknown variant `helper`, expected `human` or `ai`"},
      {with_actor(R"({"kind":2,"name":"Ann"})"), "invalid value: integer `2`, expected variant index 0 <= i < 2"},
      {with_actor(R"({"kind":-1,"name":"Ann"})"), "invalid type: integer `-1`, expected variant identifier"},
      {with_actor(R"({"kind":true,"name":"Ann"})"), "invalid type: boolean `true`, expected variant identifier"},
      {with_actor(R"({"kind":"ai"})"), "missing field `agent`"},
      {with_actor(R"("Ann")"), "invalid type: string \"Ann\", expected internally tagged enum Actor"},
      {with_actor(R"([])"), "missing field `kind`"},
      {with_key(R"("f")"), "invalid type: unit variant, expected newtype variant"},
      {with_key(R"("char")"), "invalid type: unit variant, expected newtype variant"},
      {with_key(R"({"char":"ab"})"), "invalid value: string \"ab\", expected a character"},
      {with_key(R"({"char":""})"), "invalid value: string \"\", expected a character"},
      {with_key(R"({"char":"e\u0301"})"), "invalid value: string \"e\xCC\x81\", expected a character"},
      {with_key(R"({"f":256})"), "invalid value: integer `256`, expected u8"},
      {with_key(R"({"f":-1})"), "invalid value: integer `-1`, expected u8"},
      {with_key(R"({"enter":null,"tab":null})"), "invalid value: map, expected map with a single key"},
      {with_key(R"({})"), "invalid value: map, expected map with a single key"},
      {with_key(R"({"enter":5})"), "invalid type: integer `5`, expected unit"},
      {with_key(R"("Enter")"),
       "unknown variant `Enter`, expected one of `char`, `enter`, `tab`, `escape`, `backspace`, `delete`, "
       "`space`, `up`, `down`, `left`, `right`, `home`, `end`, `page_up`, `page_down`, `control`, `alt`, "
       "`shift`, `meta`, `caps_lock`, `f`"},
      {with_key("5"), "invalid type: integer `5`, expected string or map"},
      {welcome_with_codec("h264"), "unknown variant `h264`, expected `H264` or `ZstdRgba`"},
      {R"({"type":"click","button":"Left","x":0,"y":0,"double":false,"actor":{"kind":"ai","agent":"A"}})",
       "unknown variant `Left`, expected one of `left`, `right`, `middle`"},
      {R"({"type":"permission_changed","permission":"full","ai_paused":false,"privacy_paused":false})",
       "unknown variant `full`, expected one of `view_only`, `guide`, `control`"},
      // annotate's fields stand beside the tag; nested under a key they are not read.
      {R"({"type":"annotate","annotation":{"id":7,"x":0.1,"y":0.2,"w":0.3,"h":0.1,"label":"L","ttl_ms":5,)"
       R"("actor":{"kind":"ai","agent":"AI"}}})",
       "missing field `id`"},
      {R"({"type":"annotate","id":7,"x":0.1,"y":0.2,"w":0.3,"h":0.1,"label":"L","actor":{"kind":"ai","agent":"AI"}})",
       "missing field `ttl_ms`"},
      {R"(["audit",1,{"kind":"ai","agent":"A"}])", "invalid length 2, expected struct AuditEntry with 4 elements"},
      // Faults of the fields come before faults in the text that follows; syntax faults inside come first.
      {R"({"type":"ping"} x)", "missing field `ts_us`"},
      {R"({"type":"release_all"} x)", "trailing characters at line 1 column 24"},
      {R"({"type":"ping","ts_us":"x","y":[1 2]})", "expected `,` or `]` at line 1 column 35"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"type":"ping","ts_us":5,"deep":)" + nested(127) + "}",
       "recursion limit exceeded at line 1 column " + std::to_string(32 + 127)},
      {"[\"ping\",5,\n\xff]", "expected value at line 2 column 1"},
  };
  // EXPECT lets the loop go on after a mismatch, so one run reports each case that changed.
  for (const FaultCase& c : cases) EXPECT_EQ(fault_of(c.text), c.fault) << c.text;
}

// Readers must take more than the writer emits, so these texts are compared by the message they
// give and not by their bytes.
TEST(ControlMessageTest, ReaderAcceptsEveryShapeTheWriterDoesNotProduce) {
  const msg::Ping ping{5};
  for (const char* text : {R"({"ts_us":5,"type":"ping"})", R"(["ping",5])",
                           R"({"type":"ping","ts_us":5,"extra":{"a":[1,2]}})", R"({"ty\u0070e":"ping","ts_us":5})",
                           " \r\n\t{\"type\" : \"ping\" , \"ts_us\" : 5 } \n"}) {
    EXPECT_EQ(read_ok(text), ControlMessage(ping)) << text;
  }
  // The deepest nesting that is accepted: 126 arrays inside the object make 127 levels, one fewer
  // than the case in the fault table.
  EXPECT_EQ(read_ok(R"({"type":"ping","ts_us":5,"deep":)" + nested(126) + "}"), ControlMessage(ping));
  // A message without fields still ignores unknown keys in object form, while the array form must
  // hold the tag alone: ["release_all",7] is a fault above.
  for (const char* text : {R"({"type":"release_all","x":1})", R"(["release_all"])", R"({"x":1,"type":"release_all"})"}) {
    EXPECT_EQ(read_ok(text), ControlMessage(msg::ReleaseAll{})) << text;
  }
  // prefer_lossless may be left out in both forms. In the array form this works because it is the
  // last field; ["hello",1] lacks required ones and is refused.
  const msg::Hello hello{1, "S", "Ann", false};
  EXPECT_EQ(read_ok(R"({"type":"hello","version":1,"secret_b32":"S","helper_name":"Ann"})"), ControlMessage(hello));
  EXPECT_EQ(read_ok(R"(["hello",1,"S","Ann"])"), ControlMessage(hello));
  EXPECT_EQ(read_ok(R"(["hello",1,"S","Ann",true])"), ControlMessage(msg::Hello{1, "S", "Ann", true}));

  // An actor's kind may be given by name or by index, 0 for human and 1 for ai, unlike the
  // message's own "type", which must be a string. It may also stand after the name or lead an
  // array.
  const Actor human = Actor::human("Ann");
  for (const char* actor : {R"({"kind":0,"name":"Ann"})", R"(["human","Ann"])", R"({"name":"Ann","kind":"human"})",
                            R"([0,"Ann"])"}) {
    EXPECT_EQ(read_ok(with_actor(actor)), ControlMessage(msg::PointerMove{0, 0, human})) << actor;
  }
  EXPECT_EQ(read_ok(with_actor(R"({"kind":1,"agent":"Bot"})")),
            ControlMessage(msg::PointerMove{0, 0, Actor::ai("Bot")}));

  const Actor a = Actor::human("A");
  // Pairs a key's JSON with the token it must give; the loop below wraps it in a key message with
  // down set to true.
  struct KeyCase {
    const char* json;
    KeyToken key;
  };
  // A named key may be a bare string or an object whose value is null or {}. The last case writes
  // one character as a surrogate pair: D83D and DE00 combine to U+1F600 and count as a single
  // character, whereas "e" followed by U+0301 is two and is refused above.
  const KeyCase keys[] = {
      {R"({"f":5})", KeyToken::function(5)},
      {R"({"f":12})", KeyToken::function(12)},
      {R"({"enter":null})", KeyToken::named(KeyToken::Kind::kEnter)},
      {R"({"enter":{}})", KeyToken::named(KeyToken::Kind::kEnter)},
      {R"("enter")", KeyToken::named(KeyToken::Kind::kEnter)},
      {R"("caps_lock")", KeyToken::named(KeyToken::Kind::kCapsLock)},
      {R"({"char":"\u00e9"})", KeyToken::character(U'\u00e9')},
      {R"({"char":"\uD83D\uDE00"})", KeyToken::character(U'\U0001F600')},
  };
  for (const KeyCase& k : keys) {
    EXPECT_EQ(read_ok(with_key(k.json)), ControlMessage(msg::Key{k.key, true, a})) << k.json;
  }

  // The reader applies no range to coordinates and takes JSON integers for doubles, so whoever
  // uses the position has to deal with values such as 2 and -1.
  auto pm = read_ok(R"({"type":"pointer_move","x":2,"y":-1,"actor":{"kind":"ai","agent":"A"}})");
  EXPECT_EQ(std::get<msg::PointerMove>(pm).x, 2.0);
  EXPECT_EQ(std::get<msg::PointerMove>(pm).y, -1.0);

  // A missing position and a null one mean the same in object form. The array form has to spell
  // out the nulls, because the actor behind them is found by its place.
  const msg::MouseButton no_position{MouseBtn::kRight, true, std::nullopt, std::nullopt, a};
  for (const char* text : {R"({"type":"mouse_button","button":"right","down":true,"actor":{"kind":"human","name":"A"}})",
                           R"({"type":"mouse_button","button":"right","down":true,"x":null,"y":null,"actor":{"kind":"human","name":"A"}})",
                           R"(["mouse_button","right",true,null,null,["human","A"]])"}) {
    EXPECT_EQ(read_ok(text), ControlMessage(no_position)) << text;
  }
  // Null and a missing key both read as no text. An empty string is a different value, which the
  // round trip covers.
  for (const char* text : {R"({"type":"clipboard_result","request_id":3,"text":null})",
                           R"({"type":"clipboard_result","request_id":3})"}) {
    EXPECT_EQ(read_ok(text), ControlMessage(msg::ClipboardResult{3, std::nullopt})) << text;
  }
  // An empty list of keys is accepted by the reader, so code that handles a combo must be ready
  // for no keys.
  EXPECT_EQ(read_ok(R"({"type":"key_combo","keys":[],"actor":{"kind":"human","name":"A"}})"),
            ControlMessage(msg::KeyCombo{{}, a}));
  // The scroll amounts are floats: 0.1 must land on the same float as 0.1f, and 1e39 lies above
  // the largest float, about 3.4e38, so it reads as infinity instead of failing.
  EXPECT_EQ(read_ok(R"({"type":"scroll","dx":0.1,"dy":1e39,"actor":{"kind":"human","name":"A"}})"),
            ControlMessage(msg::Scroll{0.1f, INFINITY, std::nullopt, std::nullopt, a}));
  // The entry's fields stand directly beside the tag, and the unknown key "x" is skipped in this
  // flat form as well.
  EXPECT_EQ(read_ok(R"({"type":"audit","ts_us":9,"actor":{"kind":"ai","agent":"A"},"summary":"s","blocked":true,"x":1})"),
            ControlMessage(msg::Audit{AuditEntry{9, Actor::ai("A"), "s", true}}));
}

// Compares whole strings, so key order, spacing and number format are all fixed by these cases.
TEST(ControlMessageTest, WriterProducesTheDocumentedBytes) {
  EXPECT_EQ(control_message_to_json(msg::Click{MouseBtn::kLeft, 0.5, 0.25, false, Actor::ai("AI")}),
            R"({"type":"click","button":"left","x":0.5,"y":0.25,"double":false,"actor":{"kind":"ai","agent":"AI"}})");
  // Empty optionals are written as null and not left out, which keeps the set of keys the same for
  // each message of a type.
  EXPECT_EQ(control_message_to_json(
                msg::MouseButton{MouseBtn::kRight, true, std::nullopt, std::nullopt, Actor::human("Helper")}),
            R"({"type":"mouse_button","button":"right","down":true,"x":null,"y":null,"actor":{"kind":"human","name":"Helper"}})");
  EXPECT_EQ(control_message_to_json(msg::Annotate{Annotation{7, 0.1, 0.2, 0.3, 0.1, "Look here", 5000, Actor::ai("AI")}}),
            R"({"type":"annotate","id":7,"x":0.1,"y":0.2,"w":0.3,"h":0.1,"label":"Look here","ttl_ms":5000,"actor":{"kind":"ai","agent":"AI"}})");
  EXPECT_EQ(control_message_to_json(msg::ReleaseAll{}), R"({"type":"release_all"})");
  // Named keys come out as bare strings, while characters and function keys need a value and
  // become objects with one key.
  EXPECT_EQ(control_message_to_json(msg::KeyCombo{{KeyToken::named(KeyToken::Kind::kControl), KeyToken::character(U'c'),
                                                   KeyToken::function(4)},
                                                  Actor::human("A")}),
            R"({"type":"key_combo","keys":["control",{"char":"c"},{"f":4}],"actor":{"kind":"human","name":"A"}})");
  // A float is written with the digits that identify it as a float: widened to double, 0.1f would
  // print as 0.10000000149011612. A whole number keeps its ".0".
  EXPECT_EQ(control_message_to_json(msg::Scroll{0.1f, -3.0f, 0.5, 1.0, Actor::human("A")}),
            R"({"type":"scroll","dx":0.1,"dy":-3.0,"x":0.5,"y":1.0,"actor":{"kind":"human","name":"A"}})");
  // A non-finite coordinate is written as null, which no reader takes for a number.
  const std::string nan_move = control_message_to_json(msg::PointerMove{std::nan(""), 0.5, Actor::human("A")});
  EXPECT_EQ(nan_move, R"({"type":"pointer_move","x":null,"y":0.5,"actor":{"kind":"human","name":"A"}})");
  // Feeds the writer's own output back in: a NaN coordinate can be written, but the other side
  // refuses the message instead of moving the pointer.
  EXPECT_EQ(fault_of(nan_move), "invalid type: null, expected f64");
  EXPECT_EQ(control_message_type(msg::SysInfoResult{}), "sys_info_result");
}

// Returns one message per variant, in the order of the variant index, which the round trip relies
// on. The values are picked to strain the format: quotes, backslashes, line breaks, a control
// character, non-ASCII text, empty strings and the largest integers. They must stay finite, since
// NaN and infinity do not survive writing.
std::vector<ControlMessage> one_of_each() {
  const Actor ann = Actor::human("Ann \"the\" helper");
  const Actor bot = Actor::ai("Claude");
  // One node has no value and a negative coordinate, the other has its value set, so both states
  // of the optional are written within one array.
  UiTree tree{1700000000000000, 1920, 1080, "Editor — notes.txt", true,
              {UiNode{"Edit", "Password", std::nullopt, -5, 10, 200, 30, true, true},
               UiNode{"Button", "OK", "pressed", 0, 0, 1, 1, false, false}},
              "synthetic"};
  // 1.25f is exact in binary but 1.1f is not, so the second monitor checks that the printed digits
  // lead back to the same float. The first name contains backslashes, which JSON has to escape.
  SysInfo info{"windows", "x86_64", "6", "Desk",
               {MonitorInfo{0, "\\\\.\\DISPLAY1", 2560, 1440, 1.25f, true}, MonitorInfo{1, "B", 1, 1, 1.1f, false}}};
  // UINT64_MAX in the annotation would lose digits if integers passed through a double, which is
  // exact only up to 2^53. ClipboardResult carries an empty string to show that it does not come
  // back as absent.
  return {
      msg::Hello{1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "Ann", true},
      msg::AwaitingApproval{"K7QX", "Desk"},
      msg::Welcome{1, "Desk", "K7QX", 1920, 1080, PermissionLevel::kControl, true, false, VideoCodecKind::kZstdRgba, info},
      msg::Rejected{"The host declined."},
      msg::PermissionChanged{PermissionLevel::kGuide, false, true},
      msg::PointerMove{0.125, 1e-9, ann},
      msg::MouseButton{MouseBtn::kMiddle, false, 0.5, 0.75, bot},
      msg::Click{MouseBtn::kRight, 1.0, 0.0, true, bot},
      msg::Drag{0.1, 0.2, 0.3, 0.4, MouseBtn::kLeft, ann},
      msg::Key{KeyToken::character(U'\U0001F600'), true, ann},
      msg::KeyCombo{{KeyToken::named(KeyToken::Kind::kMeta), KeyToken::named(KeyToken::Kind::kPageDown)}, bot},
      msg::TypeText{"line 1\nline 2\t\x01 é", bot},
      msg::Scroll{-1.5f, 3.0f, std::nullopt, std::nullopt, ann},
      msg::ReleaseAll{},
      msg::Annotate{Annotation{UINT64_MAX, 0.1, 0.2, 0.3, 0.4, "here", UINT32_MAX, bot}},
      msg::ClearAnnotations{},
      msg::AskUser{42, "Please open the settings", bot},
      msg::AskUserReply{42, true, "done it"},
      msg::GetUiTree{7},
      msg::UiTreeResult{7, tree},
      msg::GetSysInfo{8},
      msg::SysInfoResult{8, info},
      msg::GetClipboard{9},
      msg::ClipboardResult{9, ""},
      msg::SetClipboard{"copied", ann},
      msg::RequestKeyframe{},
      msg::Ping{1},
      msg::Pong{1, 2},
      msg::Audit{AuditEntry{123, Actor::ai(""), "Clicked (0.5, 0.5)", false}},
      msg::ActionRejected{"Not allowed"},
  };
}

// Goes from message to text and back, and then to text again, for each sample.
TEST(ControlMessageTest, EveryVariantRoundTrips) {
  const auto messages = one_of_each();
  // Stops here if a sample is missing, since the loop compares list positions with variant
  // indexes.
  ASSERT_EQ(messages.size(), 30u);
  for (size_t i = 0; i < messages.size(); ++i) {
    // Catches a sample at the wrong place: the first is Hello at 0 and the last ActionRejected at
    // 29.
    ASSERT_EQ(messages[i].index(), i);
    const std::string text = control_message_to_json(messages[i]);
    auto back = control_message_from_json(text);
    ASSERT_TRUE(back.ok()) << text << ": " << back.error().message();
    EXPECT_EQ(*back, messages[i]) << text;
    // Writing the message that was read must give the same bytes, which also shows up changes that
    // comparing the structs would miss, such as the sign of a zero.
    EXPECT_EQ(control_message_to_json(*back), text);
    // With a start position of 0, rfind can match only at the beginning, so a result of 0 means
    // the text opens with the tag.
    EXPECT_EQ(text.rfind(R"({"type":")" + std::string(control_message_type(messages[i])) + "\"", 0), 0u) << text;
  }
}

// Text that is not UTF-8 must not produce JSON the reader would refuse. The message still changes
// on the way: the reader gets the replacement characters and not the original bytes.
TEST(ControlMessageTest, InvalidUtf8IsWrittenAsReplacementAndReadsBack) {
  // The literal is split after \xff because "b" is a hex digit and would be taken into the escape.
  // The name holds a lead byte without its continuation, the other kind of invalid input.
  const std::string text = control_message_to_json(msg::SetClipboard{"a\xff" "b", Actor::human("\xC3")});
  // Each bad byte turns into one U+FFFD, which is EF BF BD in UTF-8, and the letters around it are
  // kept.
  EXPECT_EQ(text, "{\"type\":\"set_clipboard\",\"text\":\"a\xEF\xBF\xBD" "b\",\"actor\":{\"kind\":\"human\",\"name\":\"\xEF\xBF\xBD\"}}");
  EXPECT_TRUE(control_message_from_json(text).ok());
}

}  // namespace
}  // namespace brv
