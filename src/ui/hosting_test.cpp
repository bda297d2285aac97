// The sharing screen and the session-ended cards driven headless with a fake host: what each host
// status shows, which command each button sends, the activity list, and peer text kept as text.
#include <gtest/gtest.h>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/hosting_screen.h"
#include "ui/session_actions.h"
#include "ui/testing/app_harness.h"

namespace brv::ui {
namespace {

using testing::AppHarness;
using testing::hosting_launch;

// A command as text, so tables can name the one they expect.
std::string describe(const HostCommand& c) {
  // std::visit needs an overload for every alternative of HostCommand, so a new command does not
  // compile here until it has been given a text.
  struct Describe {
    std::string operator()(const CmdApprove& a) const { return std::string("approve ") + permission_json_name(a.permission); }
    std::string operator()(const CmdDecline& d) const { return "decline " + d.reason; }
    std::string operator()(const CmdSetPermission& s) const {
      return std::string("permission ") + permission_json_name(s.permission);
    }
    std::string operator()(const CmdSetAiPaused& s) const { return s.paused ? "ai paused" : "ai resumed"; }
    std::string operator()(const CmdSetPrivacyPaused& s) const { return s.paused ? "screen paused" : "screen resumed"; }
    std::string operator()(const CmdEmergencyStop&) const { return "emergency stop"; }
    // The id tells which prompt is answered, and a note shows only as present, without its text:
    // id 41 with done set and no note gives "reply 41 done", with a note "reply 41 done note".
    std::string operator()(const CmdAskUserReply& r) const {
      return "reply " + std::to_string(r.id) + (r.done ? " done" : " skipped") + (r.note ? " note" : "");
    }
    std::string operator()(const CmdDisconnect&) const { return "disconnect"; }
    std::string operator()(const CmdStop&) const { return "stop"; }
  };
  return std::visit(Describe{}, c);
}

// Nothing here clears the fake host's list, so tests compare the whole history since the harness
// was made. An extra command or a wrong order fails as surely as a missing one.
std::vector<std::string> commands(const AppHarness& h) {
  std::vector<std::string> out;
  for (const HostCommand& c : h.sessions.host->commands) out.push_back(describe(c));
  return out;
}

// Every entry gets the same 0 as its first field, so the order that tests expect can only come
// from an entry's position in the list.
AuditEntry entry(Actor actor, std::string summary, bool blocked = false) {
  return AuditEntry{0, std::move(actor), std::move(summary), blocked};
}

// Every text the toolkit itself rendered in the central panel in one frame (labels, not shapes), as
// its log captures it: a peer text misused as a label or a format would show up cut at "##" or
// expanded. The log goes to the clipboard when the panel's window ends.
std::string rendered_text(AppHarness& h) {
  // The clipboard only serves as the place where the log lands. Its content is put aside and
  // restored below, so a test can call this at any point without changing what was copied before.
  const std::string kept = h.ui.clipboard;
  h.ui.frame({}, [&](std::span<const InputEvent> ev) {
    // The log captures only what is rendered after this call, so it has to start inside the frame
    // and before the app draws.
    ImGui::LogToClipboard();
    update_app(*h.app, ev, &h.ui.recorder);
  });
  // Read after frame() has returned, because the log reaches the clipboard only when the panel's
  // window has ended.
  std::string out = std::move(h.ui.clipboard);
  h.ui.clipboard = kept;
  return out;
}

// The name, the peer id shown after the "·", and the check code, the same three values that the
// approval cases use.
HostConnected tester() { return HostConnected{"Tester", "a1b2c3d4e5", "K7QZ"}; }

// A LAN-only host (no 6-digit code) put into `status` by its session.
struct HostHarness : AppHarness {
  // The base class has to create the hosting app first, since set() writes into the host of its
  // sessions. set() also draws a frame, so the recorder can be read as soon as the harness exists.
  explicit HostHarness(HostStatus status = HostWaiting{}) : AppHarness(hosting_launch(RelayChoice::Disabled())) {
    set(std::move(status));
  }
  // Stores the status as if the host had reported it, then draws one frame, in which the app sees
  // it.
  void set(HostStatus status) {
    sessions.host->state.status = std::move(status);
    frame();
  }
  // Gives direct access to the fake host's snapshot. A change made through it appears on the
  // screen only after another frame.
  HostState& state() { return sessions.host->state; }
  bool hosting() const { return std::holds_alternative<AppHosting>(app->state); }
};

// Checks which texts stand for each status. Stop sharing and the title are expected in every case,
// including the one where the host has ended with an error.
TEST(HostingScreen, EachStatusShowsItsTexts) {
  struct Case {
    const char* name;
    HostStatus status;
    std::vector<std::string> texts;
  };
  // A session that ended by itself returns to the waiting texts with the invite, while a closed
  // host keeps its reason on screen with a way home.
  const Case cases[] = {
      {"waiting", HostWaiting{}, {"Waiting for helper", "Send this one-time invite", "Copy session invite"}},
      {"waiting again", HostSessionEnded{}, {"Waiting for helper", "Send this one-time invite"}},
      {"awaiting approval",
       HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"},
       {"Approval needed", "Tester wants to connect", "Confirm these 4 characters match on their screen:", "K7QZ",
        "Allow view only", "Allow control", "Decline"}},
      {"connected",
       tester(),
       {"Connected", "Connected to Tester", "· a1b2c3d4e5", "Disconnect", "View only", "Guide", "Full control",
        "Pause screen", "Pause AI", "Press Esc twice anytime to drop back to View only.", "Activity",
        "No actions yet."}},
      {"closed", HostEnded{"Host capture failed"}, {"Waiting for helper", "Host capture failed", "Back to home"}},
  };
  // Each case gets its own harness, so no widget or app state carries over from the previous
  // status.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostHarness h(c.status);
    ASSERT_TRUE(h.hosting());
    EXPECT_NE(h.find("Sharing my screen"), nullptr);
    EXPECT_NE(h.find("Stop sharing"), nullptr);
    for (const std::string& text : c.texts) EXPECT_NE(h.find(text), nullptr) << text << " among:\n" << h.ui.recorder.dump();
  }

  // The pill carries the connection's path once there is one.
  HostHarness h(tester());
  // A label that isn't empty takes the place of "Connected" in the pill, and it needs a new frame
  // to be drawn.
  h.state().path.label = "Direct (UDP) · 3 ms";
  h.frame();
  const WidgetRecord* pill = h.ui.recorder.find_id("##host_pill");
  ASSERT_NE(pill, nullptr);
  EXPECT_EQ(pill->text, "Direct (UDP) · 3 ms");

  // Stopped: no body, home in the same frame.
  h.set(HostStopped{});
  EXPECT_FALSE(h.hosting());
  // The app left the hosting state during the frame that set() drew. One more frame is drawn so
  // that the recorder holds the home screen.
  h.frame();
  EXPECT_NE(h.find("Instant remote support"), nullptr);
}

// Clicks one button per case and compares the complete list of commands. An empty `sent` therefore
// means that the click must send nothing at all.
TEST(HostingScreen, EachButtonSendsItsCommand) {
  struct Case {
    const char* button;
    HostStatus status;
    std::vector<std::string> sent;
    // Changes the snapshot beyond its status, for buttons that exist only then, such as Resume AI
    // or Done. Left null, it counts as false below and is skipped.
    std::function<void(HostState&)> setup = nullptr;
  };
  const Case cases[] = {
      {"Allow view only", HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"}, {"approve view_only"}},
      {"Allow control", HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"}, {"approve control"}},
      {"Decline", HostAwaitingApproval{"Tester", "a1b2c3d4e5", "K7QZ"}, {"decline Declined by host"}},
      {"Disconnect", tester(), {"disconnect"}},
      {"Guide", tester(), {"permission guide"}},
      {"Full control", tester(), {"permission control"}},
      // The selected level sends nothing.
      {"View only", tester(), {}},
      {"Full control", tester(), {}, [](HostState& s) { s.permission = PermissionLevel::kControl; }},
      {"Pause screen", tester(), {"screen paused"}},
      {"Resume screen", tester(), {"screen resumed"}, [](HostState& s) { s.privacy_paused = true; }},
      {"Pause AI", tester(), {"ai paused"}},
      {"Resume AI", tester(), {"ai resumed"}, [](HostState& s) { s.ai_paused = true; }},
      {"Done", tester(), {"reply 41 done"}, [](HostState& s) { s.pending_prompt = PendingPrompt{Actor::ai("claude"), "Type your password", 41}; }},
      {"Skip", tester(), {"reply 41 skipped"}, [](HostState& s) { s.pending_prompt = PendingPrompt{Actor::ai("claude"), "Type your password", 41}; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    HostHarness h(c.status);
    // The harness has already drawn the plain status, so the changed snapshot needs its own frame
    // before the button can be found and clicked.
    if (c.setup) {
      c.setup(h.state());
      h.frame();
    }
    h.click(c.button);
    EXPECT_EQ(commands(h), c.sent);
    // Even Decline and Disconnect keep the sharing screen: they only send a command, and what
    // follows depends on the status the host reports next.
    EXPECT_TRUE(h.hosting());
  }
}

// The fake host records commands without acting on them, which separates the effect of a click
// from the effect of a changed snapshot. The screen may follow only the second.
TEST(HostingScreen, LooksFollowTheSnapshotNotTheClick) {
  HostHarness h(tester());
  h.click("Pause AI");
  h.click("Guide");
  h.frame();
  // Nothing changed at the host yet: the same labels, the same selection.
  EXPECT_NE(h.find("Pause AI"), nullptr);
  EXPECT_EQ(h.find("Resume AI"), nullptr);
  // Guide is still not the selected level in the snapshot, so a second click sends the command
  // again instead of being taken as already done.
  h.click("Guide");
  EXPECT_EQ(commands(h), (std::vector<std::string>{"ai paused", "permission guide", "permission guide"}));

  // Now the host's answer is played by hand: both changes go into the snapshot and one frame shows
  // them.
  h.state().ai_paused = true;
  h.state().permission = PermissionLevel::kGuide;
  h.frame();
  EXPECT_NE(h.find("Resume AI"), nullptr);
  EXPECT_NE(h.find("Pause screen"), nullptr);  // the two pauses are independent
  // The same click as before sends nothing this time, because the snapshot has Guide selected. The
  // count stays at the three commands sent earlier.
  h.click("Guide");
  EXPECT_EQ(commands(h).size(), 3u);  // now the selected level
}

TEST(HostingScreen, StopSharingLeavesFromEveryStatus) {
  // Each element is wrapped in HostStatus because a braced list in a range-for needs one common
  // element type.
  for (HostStatus status : {HostStatus{HostWaiting{}}, HostStatus{HostAwaitingApproval{"T", "p", "ABCD"}},
                            HostStatus{tester()}, HostStatus{HostEnded{"gone"}}}) {
    HostHarness h(status);
    auto host = h.sessions.host;
    h.click("Stop sharing");
    // Checked straight after the click, with no status set by the test in between: leaving does
    // not wait for HostStopped.
    EXPECT_FALSE(h.hosting());
    EXPECT_EQ(commands(h), std::vector<std::string>{"stop"});
    h.frame();
    EXPECT_NE(h.find("Instant remote support"), nullptr);
  }
}

// The row starts where four centred boxes would start, whatever the length of the code. A shorter
// code leaves space at the right, and a longer one runs on to the right, so the first box never
// moves.
TEST(HostingScreen, CheckCodeDrawsOneBoxPerCharacterFromTheFourBoxLeft) {
  for (const std::string code : {"K7Q", "K7QZ", "K7QZ9", "ÄB"}) {
    SCOPED_TRACE(code);
    HostHarness h(HostAwaitingApproval{"Tester", "a1b2c3d4e5", code});
    std::vector<const WidgetRecord*> boxes;
    for (const WidgetRecord& r : h.ui.recorder.records()) {
      // All boxes share one id, so they are collected from the full record list in drawing order.
      if (r.id == "##check_box") boxes.push_back(&r);
    }
    const WidgetRecord* card = h.ui.recorder.find_id("##approval_card");
    ASSERT_NE(card, nullptr);
    // "ÄB" takes three bytes in UTF-8 but has two characters, so size() would expect one box too
    // many. The other codes are plain ASCII, where both counts agree.
    ASSERT_EQ(boxes.size(), code == "ÄB" ? 2u : code.size());
    const float inner = card->rect.width() - 2 * 28;
    // Four boxes of 54 with three gaps of 10 take 4 * 54 + 3 * 10 = 246. Half of the remaining
    // inner width lies to their left, so a card 540 wide has an inner width of 484 and the row
    // starts 119 into it.
    EXPECT_FLOAT_EQ(boxes[0]->rect.x0, card->rect.x0 + 28 + (inner - 246) / 2);
    for (size_t i = 0; i < boxes.size(); ++i) {
      EXPECT_FLOAT_EQ(boxes[i]->rect.width(), 54);
      EXPECT_FLOAT_EQ(boxes[i]->rect.height(), 60);
      if (i > 0) {
        EXPECT_FLOAT_EQ(boxes[i]->rect.x0 - boxes[i - 1]->rect.x1, 10);
      }
    }
    // The first box must hold the whole character. Cutting after one byte would leave half of the
    // "Ä".
    EXPECT_EQ(boxes[0]->text, code == "ÄB" ? "Ä" : code.substr(0, 1));
    EXPECT_LE(card->rect.width(), 540);
  }
}

TEST(HostingScreen, AskUserCardOnlyWhilePendingAndAboveTheControls) {
  HostHarness h(tester());
  EXPECT_EQ(h.ui.recorder.find_id("##ask_user_card"), nullptr);
  // An AI with an empty name is announced as plain "AI", which the title expected below relies on.
  h.state().pending_prompt = PendingPrompt{Actor::ai(""), "Please sign in", 9};
  h.frame();
  // Both records come from the same frame, so their positions can be compared.
  const WidgetRecord* card = h.ui.recorder.find_id("##ask_user_card");
  const WidgetRecord* controls = h.ui.recorder.find_id("##controls_card");
  ASSERT_NE(card, nullptr);
  ASSERT_NE(controls, nullptr);
  EXPECT_NE(h.find("AI needs your hand"), nullptr) << h.ui.recorder.dump();
  EXPECT_NE(h.find("Please sign in"), nullptr);
  // y grows downwards: the card's lower edge has to end before the controls begin, so the two may
  // not overlap either.
  EXPECT_LT(card->rect.y1, controls->rect.y0);
  h.state().pending_prompt.reset();
  h.frame();
  EXPECT_EQ(h.ui.recorder.find_id("##ask_user_card"), nullptr);
}

TEST(HostingScreen, ActivityListsTheNewestTwentyFiveFirst) {
  HostHarness h(tester());
  // The host's list grows at the back, so entry 30 is the newest. Listing 25 of them from the back
  // ends at entry 30 - 25 + 1 = 6.
  for (int i = 1; i <= 30; ++i) h.state().recent_audit.push_back(entry(Actor::human("Tester"), "entry " + std::to_string(i)));
  h.frame();
  std::vector<std::string> summaries;
  for (const WidgetRecord& r : h.ui.recorder.records()) {
    // rfind with start position 0 can match only at the beginning, so this is a prefix test that
    // passes over the other texts on the screen.
    if (r.text.rfind("entry ", 0) == 0) summaries.push_back(r.text);
  }
  ASSERT_EQ(summaries.size(), 25u);
  EXPECT_EQ(summaries.front(), "entry 30");
  EXPECT_EQ(summaries.back(), "entry 6");
  EXPECT_EQ(h.find("No actions yet."), nullptr);
  // The list scrolls instead of growing the card past its region.
  const WidgetRecord* card = h.ui.recorder.find_id("##activity_card");
  ASSERT_NE(card, nullptr);
  const float title_and_gap = h.find("Activity")->rect.height() + 8 + 8 + 8;
  // The limit does not depend on the number of entries: 40 + 24 + 175 + 1 makes 240 plus the
  // height of the title. Twenty-five rows drawn at full length would have to fit the same bound.
  EXPECT_LE(card->rect.height(), 2 * 20 + title_and_gap + 175 + 1);
}

// Calls activity_rows directly, without an app or a frame. The list runs from oldest to newest, so
// the rows are expected in reverse.
TEST(HostingScreen, ActivityRowsColourBlockedAndAiApart) {
  const Palette& p = dark_palette();
  const std::deque<AuditEntry> audit = {
      entry(Actor::human("Tester"), "typed", true),
      entry(Actor::ai("claude"), "clicked"),
      entry(Actor::ai("  "), "scrolled"),
      entry(Actor::human("Tester"), "pointed"),
      entry(Actor::ai("claude"), "typed into a password field", true),
  };
  const std::vector<ActivityRow> rows = activity_rows(p, audit);
  ASSERT_EQ(rows.size(), 5u);
  struct Want {
    const char* actor;
    Premul dot;
    Premul summary;
  };
  // Being blocked outranks the kind of actor: a blocked AI gets the danger colours and not the
  // accent. A name made only of spaces counts as no name and leaves "AI" alone.
  const Want want[] = {
      {"AI · claude", p.danger, p.danger_text},
      {"Tester", p.text_muted, p.text},
      {"AI", p.accent, p.text},
      {"AI · claude", p.accent, p.text},
      {"Tester", p.danger, p.danger_text},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].actor, want[i].actor);
    EXPECT_EQ(rows[i].dot, want[i].dot);
    EXPECT_EQ(rows[i].summary_colour, want[i].summary);
  }
  // Compares addresses, not contents: a row points into the caller's list, so that list must stay
  // alive and unchanged while the rows are used.
  EXPECT_EQ(rows[0].entry, &audit[4]);
}

TEST(HostingScreen, PeerTextIsDrawnAsTextNeverAsALabelOrFormat) {
  // Holds what the toolkit would treat specially: printf conversions, and the "##" and "###" that
  // end a label's visible part.
  const std::string name = "%s%n%d ##x ###y";
  HostHarness h(HostAwaitingApproval{name, "%s##", "%s%%"});
  // The streamed call runs only when the check fails, so a passing test draws no extra frame here.
  EXPECT_NE(rendered_text(h).find(name + " wants to connect"), std::string::npos) << rendered_text(h);
  EXPECT_NE(h.ui.recorder.find_id("##check_code"), nullptr);
  // Used as a format, "%s%%" would lose at least one percent sign, so the unchanged text shows
  // that it was never expanded.
  EXPECT_EQ(h.ui.recorder.find_id("##check_code")->text, "%s%%");
  h.click("Allow control");
  EXPECT_EQ(commands(h), std::vector<std::string>{"approve control"});

  h.set(HostConnected{name, "%s##", "%s%%"});
  // set() has already drawn its frame, so the prompt and the entry added here first appear in the
  // frame that rendered_text() draws.
  h.state().pending_prompt = PendingPrompt{Actor::human(name), "%s %n ##hidden", 3};
  h.state().recent_audit.push_back(entry(Actor::ai(name), "%s%s%s ##tail"));
  const std::string drawn = rendered_text(h);
  for (const std::string& text : std::vector<std::string>{"Connected to " + name, "· %s##", name + " needs your hand",
                                                          "%s %n ##hidden", "%s%s%s ##tail"}) {
    EXPECT_NE(drawn.find(text), std::string::npos) << text << " in:\n" << drawn;
  }
  // The activity pill draws its own text.
  EXPECT_NE(h.find("AI · " + name), nullptr);
  h.click("Done");
  // The earlier approval is still in the list, so only the last command is compared.
  EXPECT_EQ(commands(h).back(), "reply 3 done");
}

TEST(SessionEnded, HostCardStaysUntilBackToHome) {
  HostHarness h(HostEnded{"Viewer connection lost"});
  // An hour passes on the test's clock before the next frame, which would expose a card that
  // closes by itself.
  h.sessions.clock_.advance(std::chrono::hours(1));
  h.frame();
  ASSERT_TRUE(h.hosting());
  const WidgetRecord* card = h.ui.recorder.find_id("##host_ended_card");
  ASSERT_NE(card, nullptr);
  EXPECT_LE(card->rect.width(), 480);
  // The card is at least 140 + 2 * 24 = 188 high, even with a reason of one short line.
  EXPECT_GE(card->rect.height(), 140 + 2 * 24);
  h.click("Back to home");
  EXPECT_FALSE(h.hosting());
  // Going home from an ended host still sends stop, and sends it exactly once.
  EXPECT_EQ(commands(h), std::vector<std::string>{"stop"});
}

TEST(SessionEnded, ViewerCardForARefusalAndAnEnd) {
  struct Case {
    ViewerPhase phase;
    std::string text;
  };
  // A refusal and an end share one card. The last case has no reason to show and must still give a
  // complete card with its button.
  const Case cases[] = {
      {ViewerRejected{"Declined by host"}, "Declined by host"},
      {ViewerEnded{"Host ended the session"}, "Host ended the session"},
      {ViewerEnded{""}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AppHarness h;
    h.app->code_input = "BRIV-abc";
    start_joining(*h.app);
    auto viewer = h.sessions.viewer;
    // The phase is written straight into the fake viewer, so the outcome of the joining attempt
    // does not depend on any connection.
    viewer->status.phase = c.phase;
    h.sessions.clock_.advance(std::chrono::hours(1));
    h.frame();
    ASSERT_NE(h.find("Session ended"), nullptr) << h.ui.recorder.dump();
    const WidgetRecord* card = h.ui.recorder.find_id("##viewer_ended_card");
    ASSERT_NE(card, nullptr);
    // The minimum of 150 + 2 * 26 = 202 also holds for the empty reason, so the card does not
    // shrink without its line.
    EXPECT_GE(card->rect.height(), 150 + 2 * 26);
    EXPECT_LE(card->rect.width(), 440);
    // An empty reason has no line that could be looked up, so only the title and the card are
    // checked for it.
    if (!c.text.empty()) {
      const WidgetRecord* line = h.find(c.text);
      ASSERT_NE(line, nullptr);
      EXPECT_GT(line->rect.y0, h.find("Session ended")->rect.y1);
    }
    h.click("Back to home");
    EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
    // Leaving disconnects the viewer exactly once, although the session had already ended.
    EXPECT_EQ(viewer->calls, std::vector<std::string>{"disconnect"});
  }
}

}  // namespace
}  // namespace brv::ui
