/*
 * Runs single tool calls against a prepared session and compares message, data and error text with
 * exact strings. Calls that answer at once go through run. Calls that wait for the host go through
 * start: the test waits until the call sleeps on the manual clock, takes the queued request, then
 * either answers with host_says under the same request id or advances the clock to the limit.
 * queued hands out what was sent since it was last asked, so index 0 is the request of the current
 * step.
 */
#include "viewer/ai_tool_executor.h"

#include <fmt/format.h>

#include "base/base64.h"
#include "viewer/ai_test_session.h"

// Requests are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

using ai_test::AiSessionTest;
using ai_test::message_of;

// The refusals of the common start are compared whole, so a change of wording in the executor has
// to be made here too.
constexpr const char* kOffText = "AI bridge is currently Off in Brivantale";
constexpr const char* kNotConnectedText = "Not connected to a remote screen yet";
constexpr const char* kCopilotText =
    "AI is in Copilot mode (read + highlight only); switch to Supervised or Auto to allow clicks/typing";

class AiToolExecutorTest : public AiSessionTest {};

TEST_F(AiToolExecutorTest, CommonStartByModeAndPhase) {
  // Every tool but status, each in the states where the common start refuses it.
  const std::vector<AiToolRequest> tools = {
      ai_tool::Screenshot{}, ai_tool::UiTree{}, ai_tool::SysInfo{},
      ai_tool::Highlight{.x = 1, .y = 1, .w = 1, .h = 1, .label = "L"},
      ai_tool::MoveCursor{}, ai_tool::Click{}, ai_tool::Drag{}, ai_tool::TypeText{.text = "t"},
      ai_tool::PressKey{.combo = ""}, ai_tool::Scroll{}, ai_tool::GetClipboard{},
      ai_tool::SetClipboard{.text = "t"}, ai_tool::AskUser{.message = "m"}};
  struct Case {
    AiMode mode;
    ViewerPhase phase;
    std::string text;
  };
  // The mode is tested before the phase: Off while still connecting gives the Off text, not the
  // one about the missing connection.
  const Case cases[] = {
      {AiMode::kOff, ViewerConnected{}, kOffText},
      {AiMode::kOff, ViewerConnecting{}, kOffText},
      {AiMode::kCopilot, ViewerConnecting{}, kNotConnectedText},
      {AiMode::kAutonomous, ViewerAwaitingApproval{"AB12", "Desk"}, kNotConnectedText},
      {AiMode::kSupervised, ViewerEnded{"Session ended"}, kNotConnectedText},
      {AiMode::kAutonomous, ViewerRejected{"Declined by host"}, kNotConnectedText},
  };
  for (const Case& c : cases) {
    edit_state([&](ViewerState& s) {
      s.ai_mode = c.mode;
      s.phase = c.phase;
      // Control is granted in each case, so a refusal can only come from the mode or the phase and
      // not from a missing permission.
      s.permission = PermissionLevel::kControl;
    });
    // Arguments do not matter yet: PressKey with an empty combo must get the common refusal, not a
    // complaint about its combo.
    for (const AiToolRequest& t : tools) {
      EXPECT_EQ(message_of(run(t)), "error: " + c.text) << ai_tool_name(t);
    }
    Result<AiToolOutput> st = run(ai_tool::Status{});
    ASSERT_TRUE(st.ok());
    EXPECT_EQ((*st->data)["ai_mode"], ai_mode_json_name(c.mode));
    EXPECT_EQ((*st->data)["connected"], std::holds_alternative<ViewerConnected>(c.phase));
  }
  // A refused call leaves no trace: no control message was queued and no reply entry was filed.
  EXPECT_TRUE(queued().empty());
  EXPECT_TRUE(pending().empty());
}

TEST_F(AiToolExecutorTest, StatusMessageAndData) {
  connect(PermissionLevel::kGuide, AiMode::kOff, 1280, 720);
  edit_state([](ViewerState& s) {
    s.sas_code = "K7QZ";
    s.path = ConnectionPathInfo{true, false, 12, "Direct (12 ms)"};
    s.frames_received = 42;
    s.ai_paused = true;
    // The status carries just the last 10 of these 100 entries, newest first, so index 0 is step
    // 100 and index 9 is step 91. Even steps are blocked, hence blocked is true for step 100.
    for (uint64_t i = 1; i <= 100; ++i) {
      s.recent_audit.push_back(AuditEntry{i, Actor::ai("Bot"), fmt::format("step {}", i), i % 2 == 0});
    }
  });
  Result<AiToolOutput> r = run(ai_tool::Status{});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->message, "Connected=true | Host=Desk | Permission=Guide | AI=Off | Path=Direct (12 ms)");
  EXPECT_FALSE(r->image_png_base64);
  // Members are sorted by name, so the long recent_audit array sits between privacy_paused and
  // sas_code. The text is therefore compared in two pieces, before and after it.
  const std::string compact = json::dump_compact(*r->data);
  EXPECT_EQ(compact.substr(0, compact.find("\"recent_audit\"")),
            R"j({"ai_mode":"off","ai_paused_by_host":true,"connected":true,"frames_received":42,"host_label":"Desk",)j"
            R"j("path":{"is_direct":true,"is_relay":false,"label":"Direct (12 ms)","rtt_ms":12},"permission":"guide",)j"
            R"j("privacy_paused":false,)j");
  EXPECT_NE(compact.find(R"j("sas_code":"K7QZ","screen_height":720,"screen_width":1280})j"), std::string::npos);
  const nlohmann::json& audit = (*r->data)["recent_audit"];
  ASSERT_EQ(audit.size(), 10u);
  EXPECT_EQ(json::dump_compact(audit[0]),
            R"j({"actor":{"agent":"Bot","kind":"ai"},"blocked":true,"summary":"step 100","ts_us":100})j");
  EXPECT_EQ(audit[9]["ts_us"], 91);

  publish_frame(640, 360);  // the latest frame's size wins over the welcome's
  EXPECT_EQ((*run(ai_tool::Status{})->data)["screen_width"], 640);
}

TEST_F(AiToolExecutorTest, Screenshot) {
  connect();
  // Being connected is not enough; without a published frame there is nothing to encode.
  EXPECT_EQ(message_of(run(ai_tool::Screenshot{})), "error: no video frame received from host yet");
  publish_frame(1920, 1080, 123);
  // A privacy pause does not refuse the screenshot; it is only reported in the data.
  edit_state([](ViewerState& s) { s.privacy_paused = true; });
  // The frame is scaled to the width limit with its proportions kept: 1080 * 800 / 1920 = 450.
  Result<AiToolOutput> r = run(ai_tool::Screenshot{.max_width = 800});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->message, "Captured remote frame 800x450 (full stream 1920x1080)");
  EXPECT_EQ(json::dump_compact(*r->data),
            R"j({"captured_us":123,"height":450,"privacy_paused":true,"stream_height":1080,"stream_width":1920,"width":800})j");
  ASSERT_TRUE(r->image_png_base64);
  Bytes png = base64_decode(*r->image_png_base64).value();
  // A PNG starts with an 8-byte signature, then the IHDR chunk's 4-byte length and 4-byte type, so
  // the big-endian width is at bytes 16 to 19. The size check keeps these reads in bounds.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png[1], 'P');
  EXPECT_EQ((uint32_t{png[16]} << 24) | (png[17] << 16) | (png[18] << 8) | png[19], 800u);  // IHDR width

  {
    // A copy of the frame that still claims 1920x1080 but holds 10 bytes instead of 8294400. The
    // tool must compare size and buffer before it reads pixels.
    auto bad = std::make_shared<VideoFrame>(*session.latest_frame());
    bad->rgba.resize(10);
    session.publish_frame(std::move(bad));
  }
  EXPECT_EQ(message_of(run(ai_tool::Screenshot{})), "error: invalid frame buffer");
}

TEST_F(AiToolExecutorTest, HostRequestsAnswered) {
  connect(PermissionLevel::kViewOnly, AiMode::kCopilot);  // reading tools need neither permission nor actions
  auto tree_call = start(ai_tool::UiTree{});
  // ask_host files the reply entry and queues the request before it waits, so once the call sleeps
  // on the clock both exist and an answer cannot come too early.
  await_sleepers(1);
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  const uint64_t tree_id = std::get<msg::GetUiTree>(sent[0]).request_id;
  // The quotes and the newline in the window title must come out escaped in the message.
  UiTree tree{5, 1920, 1080, "Say \"hi\"\n", true, {UiNode{"edit", "Password", std::nullopt, 1, 2, 3, 4, true, true}}, "uia"};
  host_says(msg::UiTreeResult{tree_id, tree});
  Result<AiToolOutput> t = tree_call.get();
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t->message, R"j(UI tree (1 nodes, active_window=Some("Say \"hi\"\n"), password_focused=true))j");
  // The node's empty optional is left out of the JSON, unlike the clipboard text and the note
  // below, which appear as null.
  EXPECT_EQ(json::dump_compact((*t->data)["nodes"][0]),
            R"j({"focused":true,"h":4,"is_password":true,"name":"Password","role":"edit","w":3,"x":1,"y":2})j");

  auto info_call = start(ai_tool::SysInfo{});
  await_sleepers(1);
  const uint64_t info_id = std::get<msg::GetSysInfo>(queued().at(0)).request_id;
  host_says(msg::SysInfoResult{info_id, SysInfo{"windows", "x86_64", "6", "My computer", {}}});
  Result<AiToolOutput> i = info_call.get();
  EXPECT_EQ(message_of(i), "windows (x86_64) \u00b7 My computer");
  EXPECT_EQ(json::dump_compact(*i->data),
            R"j({"arch":"x86_64","brivantale_version":"6","host_label":"My computer","monitors":[],"os":"windows"})j");

  struct ClipCase {
    std::optional<std::string> text;
    std::string message;
    std::string data;
  };
  // No text and empty text are different answers. The second case is 6 bytes in UTF-8 but counts
  // as 5 characters.
  const ClipCase clips[] = {
      {std::nullopt, "Clipboard empty or blocked", R"j({"text":null})j"},
      {"h\u00e9llo", "Clipboard (5 chars)", "{\"text\":\"h\u00e9llo\"}"},
      {"", "Clipboard (0 chars)", R"j({"text":""})j"},
  };
  for (const ClipCase& c : clips) {
    auto call = start(ai_tool::GetClipboard{});
    await_sleepers(1);
    host_says(msg::ClipboardResult{std::get<msg::GetClipboard>(queued().at(0)).request_id, c.text});
    Result<AiToolOutput> r = call.get();
    EXPECT_EQ(message_of(r), c.message);
    EXPECT_EQ(json::dump_compact(*r->data), c.data);
  }

  auto ask = start(ai_tool::AskUser{.message = "Open Settings", .agent = "Bot"});
  await_sleepers(1);
  const msg::AskUser q = std::get<msg::AskUser>(queued().at(0));
  EXPECT_EQ(q.message, "Open Settings");
  EXPECT_EQ(q.actor, Actor::ai("Bot"));
  // A skipped step is still a successful call; the agent learns of it from done being false.
  host_says(msg::AskUserReply{q.id, false, std::nullopt});
  Result<AiToolOutput> a = ask.get();
  EXPECT_EQ(message_of(a), "User skipped the requested step");
  EXPECT_EQ(json::dump_compact(*a->data), R"j({"done":false,"note":null})j");
  // One tree, one system information, three clipboard requests and one question took the ids 1 to
  // 6.
  EXPECT_EQ(session.next_id(), 7u);  // one id per request
}

TEST_F(AiToolExecutorTest, HostRequestTimeoutsAndClosedEntries) {
  connect();
  struct Case {
    AiToolRequest request;
    std::chrono::seconds limit;
    std::string text;
  };
  const Case cases[] = {
      {ai_tool::UiTree{}, std::chrono::seconds(5), "timed out waiting for remote UI tree"},
      {ai_tool::SysInfo{}, std::chrono::seconds(5), "timed out waiting for remote sysinfo"},
      {ai_tool::GetClipboard{}, std::chrono::seconds(5), "timed out waiting for clipboard"},
      {ai_tool::AskUser{.message = "m"}, std::chrono::seconds(120), "timed out waiting for user response"},
      {ai_tool::SetClipboard{.text = "t"}, std::chrono::seconds(5),
       "timed out waiting for the host to write its clipboard"},
  };
  for (const Case& c : cases) {
    auto call = start(c.request);
    await_sleepers(1);
    // One millisecond before the limit the call must still be waiting. The 20 ms of real time give
    // a call that ends too early the chance to show it; the last millisecond then ends the wait.
    clock.advance(c.limit - std::chrono::milliseconds(1));
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(message_of(call.get()), "error: " + c.text);
    // ask_host takes its entry out again on time-out, so unanswered requests do not pile up in
    // these maps.
    session.with_pending_replies([](const PendingReplies& t) {
      EXPECT_TRUE(t.ui_tree.empty() && t.sysinfo.empty() && t.clipboard.empty() && t.ask_user.empty());
    });
  }
  // A reply after the time-out finds no entry and is dropped.
  const auto sent = queued();
  host_says(msg::UiTreeResult{std::get<msg::GetUiTree>(sent[0]).request_id, UiTree{}});

  auto call = start(ai_tool::GetClipboard{});
  await_sleepers(1);
  // Clearing the map destroys the sender. The receiver then fails at once with something other
  // than a time-out, which ask_host reports as a closed channel without the clock moving.
  session.with_pending_replies([](PendingReplies& t) { t.clipboard.clear(); });  // dropped without an answer
  EXPECT_EQ(message_of(call.get()), "error: channel closed");
}

}  // namespace
}  // namespace brv
