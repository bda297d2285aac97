/*
 * Runs the screen-acting AI tools against a test session and checks the answer text, the control
 * messages queued and the viewer state left behind. Autonomous mode covers the direct path from
 * request to queue, Supervised mode stops each action at its approval entry, and Copilot mode and
 * bad or oversized input cover the refusals. Calls that wait are started in the background and
 * must reach their wait before the test answers them. Reading the queue also empties it, so each
 * check sees only what was sent since the last one.
 */
#include <fmt/format.h>

#include "viewer/ai_test_session.h"

// Requests are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv {
namespace {

using ai_test::AiSessionTest;
using ai_test::message_of;

constexpr const char* kCopilotText =
    "AI is in Copilot mode (read + highlight only); switch to Supervised or Auto to allow clicks/typing";

// Each test starts connected, able to act without approval, and with a 1920 x 1080 frame; tests
// change the mode or permission from there.
class AiActionToolsTest : public AiSessionTest {
 protected:
  void SetUp() override {
    connect();
    publish_frame(1920, 1080);
  }
  std::optional<AiCursor> cursor() { return session_status_snapshot(session).ai_cursor; }
};

TEST_F(AiActionToolsTest, GatedActionsQueueTheirMessageAndAnswer) {
  const Actor bot = Actor::ai("Bot");
  struct Case {
    AiToolRequest request;
    std::string answer;
    ControlMessage queued;
    std::optional<NormalizedPoint> cursor;
  };
  // Pixel requests aim at the pixel's centre: x 960 becomes 960.5 / 1920. Descriptions round the
  // raw request, so normalized (0.25, 0.75) reads (0, 1) while the message keeps the exact values.
  // An empty reason still counts as given and yields "Sent text ()". The accented text counts 12
  // characters, not its 13 UTF-8 bytes. A scroll with x alone carries no point, since both
  // coordinates are needed.
  const Case cases[] = {
      {ai_tool::Click{.x = 960, .y = 540, .agent = "Bot"}, "Executed: Click at (960, 540)",
       msg::Click{MouseBtn::kLeft, 960.5 / 1920, 540.5 / 1080, false, bot}, NormalizedPoint{960.5 / 1920, 540.5 / 1080}},
      {ai_tool::Click{.x = 0.25, .y = 0.75, .button = MouseBtn::kRight, .double_click = true, .normalized = true,
                      .agent = "Bot"},
       "Executed: Double-click at (0, 1)", msg::Click{MouseBtn::kRight, 0.25, 0.75, true, bot},
       NormalizedPoint{0.25, 0.75}},
      {ai_tool::Click{.x = 0, .y = 0, .reason = "Open the menu", .agent = "Bot"}, "Executed: Open the menu",
       msg::Click{MouseBtn::kLeft, 0.5 / 1920, 0.5 / 1080, false, bot}, NormalizedPoint{0.5 / 1920, 0.5 / 1080}},
      {ai_tool::Drag{.x1 = 96, .y1 = 108, .x2 = 480, .y2 = 270, .agent = "Bot"},
       "Executed: Drag (96,108) -> (480,270)",
       msg::Drag{96.5 / 1920, 108.5 / 1080, 480.5 / 1920, 270.5 / 1080, MouseBtn::kLeft, bot},
       NormalizedPoint{480.5 / 1920, 270.5 / 1080}},
      {ai_tool::MoveCursor{.x = 0.25, .y = 0.75, .normalized = true, .agent = "Bot"},
       "Moved AI cursor to (0.250, 0.750)", msg::PointerMove{0.25, 0.75, bot}, NormalizedPoint{0.25, 0.75}},
      {ai_tool::TypeText{.text = "hello w\u00f6rld!", .agent = "Bot"}, "Sent text (Type 12 characters)",
       msg::TypeText{"hello w\u00f6rld!", bot}, std::nullopt},
      {ai_tool::TypeText{.text = "x", .reason = "", .agent = "Bot"}, "Sent text ()", msg::TypeText{"x", bot},
       std::nullopt},
      {ai_tool::PressKey{.combo = "Ctrl+Shift+T", .reason = "reopen", .agent = "Bot"}, "Pressed Ctrl+Shift+T",
       msg::KeyCombo{{KeyToken::named(KeyToken::Kind::kControl), KeyToken::named(KeyToken::Kind::kShift),
                      KeyToken::character(U'T')},
                     bot},
       std::nullopt},
      {ai_tool::Scroll{.dx = 0, .dy = -3, .agent = "Bot"}, "Scrolled",
       msg::Scroll{0, -3, std::nullopt, std::nullopt, bot}, std::nullopt},
      {ai_tool::Scroll{.dx = 1, .dy = 2, .x = 960, .agent = "Bot"}, "Scrolled",
       msg::Scroll{1, 2, std::nullopt, std::nullopt, bot}, std::nullopt},
      {ai_tool::Scroll{.dx = 1, .dy = 2, .x = 960, .y = 270, .agent = "Bot"}, "Scrolled",
       msg::Scroll{1, 2, 960.5 / 1920, 270.5 / 1080, bot}, std::nullopt},
  };
  for (const Case& c : cases) {
    // A cursor left by an earlier case would fail the cases that expect none, and could pass for
    // one that was never set.
    edit_state([](ViewerState& s) { s.ai_cursor.reset(); });
    EXPECT_EQ(message_of(run(c.request)), c.answer);
    auto sent = queued();
    ASSERT_EQ(sent.size(), 1u) << c.answer;
    EXPECT_EQ(control_message_to_json(sent[0]), control_message_to_json(c.queued));
    auto now = cursor();
    // A drag leaves the cursor at its end point. A scroll leaves none even when it has a point,
    // since that point is only the gate's target.
    EXPECT_EQ(now.has_value(), c.cursor.has_value()) << c.answer;
    if (now && c.cursor) {
      EXPECT_EQ(NormalizedPoint(now->x, now->y), *c.cursor);
      EXPECT_EQ(now->label, "Bot");
    }
  }
}

// The tool notes how many audit entries had come before its write, and once the host answers it
// searches only the newer ones for a blocked AI entry starting with "Clipboard ".
TEST_F(AiActionToolsTest, SetClipboardAnswersWithTheHostsOutcome) {
  const Actor bot = Actor::ai("Bot");
  // An earlier failure is not this write's.
  host_says(msg::Audit{AuditEntry{1, bot, "Clipboard failed: earlier", true}});
  struct Case {
    std::vector<AuditEntry> host_audits;  // what the host reports between the write and its next answer
    std::string answer;
  };
  // The third case puts a person's entry before the failure, so the search must go past the first
  // new entry. The last adds no entry: the failures reported by the cases above are older than its
  // write and must not count.
  const Case cases[] = {
      {{{2, bot, "Updated clipboard", false}}, "Updated remote clipboard"},
      {{{2, bot, "Clipboard failed: cannot open X display", true}}, "error: Clipboard failed: cannot open X display"},
      {{{2, Actor::human("Ann"), "Clicked (1%, 1%)", false}, {3, bot, "Clipboard blocked: AI actions are paused by the host", true}},
       "error: Clipboard blocked: AI actions are paused by the host"},
      {{}, "Updated remote clipboard"},  // a host that audits nothing
  };
  for (const Case& c : cases) {
    auto call = start(ai_tool::SetClipboard{.text = "copied", .agent = "Bot"});
    // The gate does not wait in Autonomous mode, so the one sleeper is the wait for the host's
    // answer, with both messages already queued.
    await_sleepers(1);
    auto sent = queued();
    ASSERT_EQ(sent.size(), 2u) << c.answer;
    EXPECT_EQ(control_message_to_json(sent[0]), control_message_to_json(msg::SetClipboard{"copied", bot}));
    // The audits have to come before the answer, because the tool reads the audit list as soon as
    // the answer arrives.
    for (const AuditEntry& e : c.host_audits) host_says(msg::Audit{e});
    host_says(msg::SysInfoResult{std::get<msg::GetSysInfo>(sent.at(1)).request_id, SysInfo{}});
    EXPECT_EQ(message_of(call.get()), c.answer);
  }
}

TEST_F(AiActionToolsTest, SupervisedDescriptionsAndTargets) {
  edit_state([](ViewerState& s) { s.ai_mode = AiMode::kSupervised; });
  struct Case {
    AiToolRequest request;
    std::string description;
    std::optional<NormalizedPoint> target;
  };
  // A drag's target is its start, not the end where the cursor would go. A scroll at y 1080 lies
  // one row below the frame: 1080.5 / 1080 is above 1 and is held at 1. Its dx of 0.25 is exactly
  // half-way between tenths and prints as 0.2.
  const Case cases[] = {
      {ai_tool::Click{.x = 640, .y = 360}, "Click at (640, 360)", NormalizedPoint{640.5 / 1920, 360.5 / 1080}},
      {ai_tool::Drag{.x1 = 100, .y1 = 100, .x2 = 300, .y2 = 200}, "Drag (100,100) -> (300,200)",
       NormalizedPoint{100.5 / 1920, 100.5 / 1080}},
      {ai_tool::MoveCursor{.x = 0.25, .y = 0.75, .normalized = true}, "Move cursor to (0, 1)",
       NormalizedPoint{0.25, 0.75}},
      {ai_tool::PressKey{.combo = "Enter"}, "Press Enter", std::nullopt},
      {ai_tool::Scroll{.dx = 0, .dy = -3}, "Scroll (0.0, -3.0)", std::nullopt},
      {ai_tool::Scroll{.dx = 0.25, .dy = 1, .x = 0, .y = 1080}, "Scroll (0.2, 1.0)", NormalizedPoint{0.5 / 1920, 1}},
      {ai_tool::SetClipboard{.text = "x"}, "Set remote clipboard", std::nullopt},
      {ai_tool::TypeText{.text = "twelve chars"}, "Type 12 characters", std::nullopt},
  };
  for (const Case& c : cases) {
    auto call = start(c.request);
    // The gate adds its entry before it sleeps on the approval time-out, so once it sleeps the
    // entry can be read.
    await_sleepers(1);
    auto list = pending();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].description, c.description);
    EXPECT_EQ(list[0].target, c.target) << c.description;
    EXPECT_EQ(list[0].agent, "AI");
    EXPECT_TRUE(queued().empty());  // nothing goes out before the answer
    viewer_reject_ai_action(session, list[0].id);
    EXPECT_EQ(message_of(call.get()), "error: Helper rejected AI action: " + c.description);
    EXPECT_TRUE(queued().empty());
  }
  // The cursor moves only after the gate passes, so a run of rejections leaves none.
  EXPECT_FALSE(cursor());

  // Approved: sent with the point computed at request time, even though the frame changed meanwhile.
  auto call = start(ai_tool::Click{.x = 960, .y = 540});
  await_sleepers(1);
  // Worked out again for this frame, x 960 would give 960.5 / 960, held at 1, instead of about
  // 0.5003.
  publish_frame(960, 540);
  viewer_approve_ai_action(session, pending().at(0).id);
  EXPECT_EQ(message_of(call.get()), "Executed: Click at (960, 540)");
  EXPECT_EQ(std::get<msg::Click>(queued().at(0)).x, 960.5 / 1920);
}

TEST_F(AiActionToolsTest, RefusalsBeforeAndAtTheGate) {
  viewer_set_ai_cursor(session, 0.1, 0.2, "Earlier");
  edit_state([](ViewerState& s) { s.ai_mode = AiMode::kCopilot; });
  EXPECT_EQ(message_of(run(ai_tool::Click{.x = 960, .y = 540})), std::string("error: ") + kCopilotText);
  EXPECT_EQ(cursor()->label, "Earlier");
  // Key combinations and scroll amounts are checked before the gate, so Copilot mode shows them.
  EXPECT_EQ(message_of(run(ai_tool::PressKey{.combo = ""})), "error: empty key specification");
  EXPECT_EQ(message_of(run(ai_tool::PressKey{.combo = "ctrl+bogus"})), "error: unknown key 'bogus'");
  const float inf = std::numeric_limits<float>::infinity();
  for (auto [dx, dy] : {std::pair{inf, 0.f}, std::pair{0.f, -inf}, std::pair{std::nanf(""), 1.f}}) {
    EXPECT_EQ(message_of(run(ai_tool::Scroll{.dx = dx, .dy = dy})), "error: scroll amounts must be finite numbers");
  }
  // A message that cannot fit in one control frame fails before the gate and before any reply entry.
  const std::string huge(4'194'304, 'a');
  // 800,000 escapes of six characters come to 4,800,000, more than the 4,194,304 of the text
  // above.
  const std::string controls(800'000, '\x01');  // fits as text, but JSON escaping makes it six-fold
  // Supervised mode makes the order visible: an action that reached the gate would add an approval
  // entry and wait instead of failing at once.
  edit_state([](ViewerState& s) { s.ai_mode = AiMode::kSupervised; });
  for (const AiToolRequest& r : std::vector<AiToolRequest>{
           ai_tool::TypeText{.text = huge}, ai_tool::SetClipboard{.text = controls},
           ai_tool::AskUser{.message = huge},
           ai_tool::Highlight{.x = 1, .y = 1, .w = 1, .h = 1, .label = huge}}) {
    EXPECT_EQ(message_of(run(r)), "error: control message exceeds max size") << ai_tool_name(r);
  }
  EXPECT_EQ(pending().size(), 0u);
  EXPECT_TRUE(queued().empty());
  session.with_pending_replies([](const PendingReplies& t) { EXPECT_TRUE(t.ask_user.empty()); });
}

// Highlights skip the gate and depend on the permission alone, so Guide is enough, even in Copilot
// mode.
TEST_F(AiActionToolsTest, Highlights) {
  edit_state([](ViewerState& s) {
    s.ai_mode = AiMode::kCopilot;
    s.permission = PermissionLevel::kGuide;
    s.ai_paused = true;  // plays no part for highlights
  });
  // Width 0.001 is raised to 0.01 and height 2 is cut to 1. The message keeps the requested 100
  // ms, while the viewer's own copy lives at least 500 ms.
  Result<AiToolOutput> r =
      run(ai_tool::Highlight{.x = 0.5, .y = 0.25, .w = 0.001, .h = 2, .label = "Here", .ttl_ms = 100, .normalized = true});
  EXPECT_EQ(message_of(r), "Highlighted 'Here' for 100 ms");
  auto sent = queued();
  ASSERT_EQ(sent.size(), 1u);
  const Annotation& a = std::get<msg::Annotate>(sent[0]).annotation;
  EXPECT_EQ(a, (Annotation{1, 0.5, 0.25, 0.01, 1, "Here", 100, Actor::ai("AI")}));
  EXPECT_EQ(session_status_snapshot(session).annotations.size(), 1u);
  // At 499 ms the highlight is still listed; at exactly 500 it is gone, because it lives only
  // while the time is before its expiry.
  clock.advance(std::chrono::milliseconds(499));
  EXPECT_EQ(session_status_snapshot(session).annotations.size(), 1u);
  clock.advance(std::chrono::milliseconds(1));  // lives 500 ms on the viewer, not 100
  EXPECT_TRUE(session_status_snapshot(session).annotations.empty());

  // Pixel sizes are divided by the latest frame's size; a long ttl is capped at 30 s on the viewer.
  EXPECT_EQ(message_of(run(ai_tool::Highlight{.x = 960, .y = 540, .w = 192, .h = 108, .label = "Box", .ttl_ms = 60000})),
            "Highlighted 'Box' for 60000 ms");
  // A corner gets no half-pixel shift, unlike a click: 960 / 1920 is exactly 0.5, and the width is
  // 192 / 1920 = 0.1.
  const Annotation b = std::get<msg::Annotate>(queued().at(0)).annotation;
  EXPECT_EQ(b, (Annotation{2, 0.5, 0.5, 0.1, 0.1, "Box", 60000, Actor::ai("AI")}));
  // Read from the state itself, because the snapshot leaves expired highlights out and could not
  // show the pruning.
  session.read_state([&](const ViewerState& s) {
    const auto& list = s.annotations;
    ASSERT_EQ(list.size(), 1u);  // the expired first one was pruned when this one was added
    EXPECT_EQ(list[0].expiry, clock.now() + std::chrono::seconds(30));
  });

  edit_state([](ViewerState& s) { s.permission = PermissionLevel::kViewOnly; });
  EXPECT_EQ(message_of(run(ai_tool::Highlight{.x = 1, .y = 1, .w = 1, .h = 1, .label = "L"})),
            "error: Host permission must be Guide or Full control to draw highlights");
  EXPECT_TRUE(queued().empty());
}

}  // namespace
}  // namespace brv
