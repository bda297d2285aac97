// The window driven headless with fake sessions: session actions, the short-code slot, the corners,
// the toast, the settings window, the shortcuts and the theme.
#include <gtest/gtest.h>

#include <cstring>

#include <imgui.h>

#include "ui/app.h"
#include "ui/session_actions.h"
#include "ui/share_panel.h"
#include "ui/testing/app_harness.h"

namespace brv::ui {
namespace {

using testing::AppHarness;
using testing::FakeSessions;
using testing::hosting_launch;
using std::chrono::milliseconds;

// Passing null gives the name "Helper"; the harness's default gives "alice", as the typing test
// further down shows.
TEST(App, StartsHomeWithTheLaunchValues) {
  LaunchOptions l;
  l.theme = ThemeId::kLight;
  AppHarness h(l, nullptr);
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
  EXPECT_EQ(h.app->display_name, "Helper");
  EXPECT_EQ(h.app->theme, ThemeId::kLight);
  EXPECT_FALSE(h.app->repaint_soon);  // home redraws on input only
  // On failure the dump lists the widgets that were recorded, here and in the other tests that
  // print it.
  EXPECT_NE(h.find("Instant remote support"), nullptr) << h.ui.recorder.dump();
}

// create_app starts sharing before it returns, so the sharing screen is found without a click or a
// further frame.
TEST(App, SyntheticSharingAtLaunchShowsTheSharingScreenInTheFirstFrame) {
  AppHarness h(hosting_launch());
  ASSERT_TRUE(std::holds_alternative<AppHosting>(h.app->state));
  EXPECT_NE(h.find("Sharing my screen"), nullptr) << h.ui.recorder.dump();
  EXPECT_EQ(h.sessions.started_input, "recording");
  EXPECT_EQ(h.sessions.started_config.fps, 24u);
  EXPECT_EQ(h.sessions.started_config.bitrate, 3'500'000u);
  EXPECT_FALSE(h.sessions.started_config.auto_accept);
  // Unlike home, a session asks for periodic repaints.
  EXPECT_TRUE(h.app->repaint_soon);
}

// Capture is a must for sharing: when it fails, the state does not change and the reason lands in
// status_error.
TEST(App, CaptureFailureShowsTheBannerAndStaysHome) {
  AppHarness h;
  // context() wraps the cause, so the joined text reads from the outside in: "unable to list
  // displays" first, then "no displays detected".
  h.sessions.capture_error = Error("no displays detected").context("unable to list displays");
  h.click("Start sharing");
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
  EXPECT_EQ(h.app->status_error, "Screen capture unavailable: unable to list displays: no displays detected");
  // Draws home once more with the error in place, which is when the banner must be there.
  h.frame();
  EXPECT_NE(h.find("Screen capture unavailable: unable to list displays: no displays detected"), nullptr);
  h.click("Dismiss");
  EXPECT_FALSE(h.app->status_error.has_value());
}

// Input control is optional, unlike capture: sharing starts anyway with the recording backend, and
// the reason goes to a toast instead of the error banner.
TEST(App, InputFailureFallsBackToTheRecordingBackendWithAToast) {
  AppHarness h;
  h.sessions.os_input_error = Error("no XTEST").context("failed to initialize OS input controller");
  h.click("Start sharing");
  ASSERT_TRUE(std::holds_alternative<AppHosting>(h.app->state));
  EXPECT_EQ(h.sessions.started_input, "recording");
  ASSERT_TRUE(h.app->toast.has_value());
  EXPECT_EQ(h.app->toast->text, "View-only fallback: failed to initialize OS input controller");
  h.frame();
  EXPECT_NE(h.find("View-only fallback: failed to initialize OS input controller"), nullptr);
}

// The host's error is shown with its causes, in contrast to a failed code lookup, which shows one
// message.
TEST(App, HostStartFailureIsReportedWithItsChain) {
  AppHarness h;
  h.sessions.host_error = Error("address in use").context("failed to bind P2P host endpoint");
  h.click("Start sharing");
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
  EXPECT_EQ(h.app->status_error, "Could not start sharing: failed to bind P2P host endpoint: address in use");
}

// A failed lookup shows the bare message; a failed connect gets the prefix "Could not connect: "
// and its causes.
TEST(App, JoiningReportsEachFailureAndTrimsOnlyWhatItSends) {
  struct Case {
    std::string typed;
    std::optional<Error> resolve_error;
    std::optional<Error> connect_error;
    std::string want_error;
  };
  const Case cases[] = {
      {"", Error("Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite."), std::nullopt,
       "Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite."},
      {"123456", Error("6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode."),
       std::nullopt, "6-digit codes need internet. Paste the full BRIV-... invite in --lan-only mode."},
      // Only the resolver's outermost message is shown.
      {"654321", Error("connection refused").context("reach short-code service"), std::nullopt,
       "reach short-code service"},
      {"BRIV-x", std::nullopt, Error("bad ticket").context("invalid P2P endpoint ticket"),
       "Could not connect: invalid P2P endpoint ticket: bad ticket"},
  };
  for (const Case& c : cases) {
    AppHarness h;
    // Registered under the bare text, while the field below holds it between two leading blanks
    // and one trailing blank.
    if (c.resolve_error) h.sessions.resolutions.emplace(c.typed, *c.resolve_error);
    h.sessions.connect_error = c.connect_error;
    h.app->code_input = "  " + c.typed + " ";
    h.click("Connect");
    EXPECT_EQ(h.sessions.resolved_text, c.typed);
    // The trimming works on a copy, so the user finds the field as it was typed.
    EXPECT_EQ(h.app->code_input, "  " + c.typed + " ");
    EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
    // The fallback text gives a missing error a readable value in the failure output.
    EXPECT_EQ(h.app->status_error.value_or("<none>"), c.want_error);
  }
}

// The bridge is an extra to viewing: if it cannot start, the viewer state holds a null bridge and
// no error is shown.
TEST(App, JoiningWithoutABridgeStillViews) {
  AppHarness h;
  h.sessions.bridge_error = Error("no port");
  h.app->code_input = "BRIV-abc";
  h.press(kKeyEnter);  // Enter outside the field does not join
  // An empty call list shows that neither the lookup nor anything after it was started.
  EXPECT_TRUE(h.sessions.calls.empty());
  h.click("Connect");
  auto* viewer = std::get_if<AppViewer>(&h.app->state);
  ASSERT_NE(viewer, nullptr);
  EXPECT_EQ(viewer->bridge, nullptr);
  EXPECT_FALSE(h.app->status_error.has_value());
}

// Joining needs Enter while the field has the focus. Typing alone, or leaving the field with Tab,
// must not send anything.
TEST(App, EnterInTheJoinFieldJoinsOnce) {
  AppHarness h;
  const WidgetRecord* field = h.ui.recorder.find_id("##join_code");
  ASSERT_NE(field, nullptr);
  // The pointer rests on the field for a frame before the click, so that the toolkit already knows
  // what it is over.
  h.ui.set_mouse(field->rect.cx(), field->rect.cy());
  h.frame();
  h.frame({ButtonEvent{0, true}, ButtonEvent{0, false}});
  h.frame({CharEvent{'B'}, CharEvent{'R'}});
  h.press(kKeyTab);
  // Tab ended the editing with "BR" in the field, and no lookup followed.
  EXPECT_EQ(std::count(h.sessions.calls.begin(), h.sessions.calls.end(), "resolve_join_code"), 0);
  // A second click returns the focus that Tab took away.
  h.frame({ButtonEvent{0, true}, ButtonEvent{0, false}});
  h.press(kKeyEnter);
  // One frame more after Enter, to catch a join that would repeat while the text is still there.
  h.frame();
  EXPECT_EQ(std::count(h.sessions.calls.begin(), h.sessions.calls.end(), "resolve_join_code"), 1);
  EXPECT_EQ(h.sessions.resolved_text, "BR");
}

// Covers both roles: destroying the app lets the session objects go, without the commands and
// deletions that leave_session would send.
TEST(App, ClosingTheWindowDropsTheSessionsWithoutLeaving) {
  AppHarness h(hosting_launch());
  // Held separately so that the fake can still be examined once the app is gone.
  auto host = h.sessions.host;
  h.app.reset();
  EXPECT_TRUE(host->dropped);
  EXPECT_TRUE(host->commands.empty());  // no Stop: the closed queue stops the host
  EXPECT_TRUE(h.sessions.deleted.empty());

  AppHarness v;
  v.app->code_input = "BRIV-abc";
  // Calls the join action directly, since the button is not what is tested here.
  start_joining(*v.app);
  EXPECT_EQ(v.sessions.bridges_alive, 1);
  auto viewer = v.sessions.viewer;
  v.app.reset();
  EXPECT_EQ(v.sessions.bridges_alive, 0);  // the bridge's discovery file goes with it
  // The viewer gets no parting call either.
  EXPECT_TRUE(viewer->calls.empty());
}

// Two ways to have no short codes: a relay mode without internet use, and no service address.
TEST(ShortCodeSlotFlow, LanOnlyAndSwitchedOffAreUnavailableWithoutARequest) {
  for (bool lan_only : {true, false}) {
    AppHarness h(hosting_launch(lan_only ? RelayChoice::Disabled() : RelayChoice::Default()));
    if (!lan_only) {
      // The launch has already published once with the address in place, so the slot turns
      // Unavailable only through this second request. That is also why the empty list is checked
      // for LAN-only alone.
      h.sessions.code_url.reset();
      request_short_code(*h.app, "BRIV-again");
    }
    EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Unavailable>(h.slot()));
    if (lan_only) {
      EXPECT_TRUE(h.sessions.published.empty());
    }
  }
}

// Follows one slot through a whole session. Each entry of publish_slots stands for one request,
// and setting it plays the part of the background task that finishes.
TEST(ShortCodeSlotFlow, PublishNewCodeAndLeave) {
  AppHarness h(hosting_launch());
  // Launching with sharing on publishes the invite without a click.
  ASSERT_EQ(h.sessions.published.size(), 1u);
  EXPECT_EQ(h.sessions.published[0], std::make_pair(std::string("https://codes.test"), std::string("BRIV-FAKEINVITE")));
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Creating>(h.slot()));

  // The publish task finishes; "New code" deletes that room and goes back to Creating.
  const PublishedRoom first = testing::fake_room(h.sessions.clock(), "111222");
  h.sessions.publish_slots[0]->set(ShortCodeSlot{ShortCodeSlot::Ready{first}});
  request_short_code(*h.app, "BRIV-FAKEINVITE");
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Creating>(h.slot()));
  ASSERT_EQ(h.sessions.deleted.size(), 1u);
  // The room being replaced is deleted, so the old code does not stay open beside the new one.
  EXPECT_EQ(h.sessions.deleted[0], first);

  // Two tasks in flight: the last writer wins.
  const PublishedRoom second = testing::fake_room(h.sessions.clock(), "333444");
  h.sessions.publish_slots[1]->set(ShortCodeSlot{ShortCodeSlot::Unavailable{}});
  h.sessions.publish_slots[1]->set(ShortCodeSlot{ShortCodeSlot::Ready{second}});
  // The slot keeps one value, so the earlier Unavailable leaves no trace.
  EXPECT_EQ(h.slot(), ShortCodeSlot::Value{ShortCodeSlot::Ready{second}});

  // Leaving deletes the displayed room, sends Stop and goes home.
  auto host = h.sessions.host;
  h.click("Stop sharing");
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
  // Idle and not Unavailable: after leaving, no code is wanted.
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Idle>(h.slot()));
  ASSERT_EQ(h.sessions.deleted.size(), 2u);
  EXPECT_EQ(h.sessions.deleted[1], second);
  ASSERT_EQ(host->commands.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<CmdStop>(host->commands[0]));

  // A late Ready after leaving is deleted by the next request.
  const PublishedRoom late = testing::fake_room(h.sessions.clock(), "555666");
  // Plays a publish task that outlives its session and writes into the idle slot.
  h.app->short_code->set(ShortCodeSlot{ShortCodeSlot::Ready{late}});
  h.frame();
  h.click("Start sharing");
  // Three deletions by now: the room replaced, the room on display when leaving, and the late one.
  ASSERT_EQ(h.sessions.deleted.size(), 3u);
  EXPECT_EQ(h.sessions.deleted[2], late);
}

// Of the four values set here, leaving clears the copy notice and keeps the error, the typed code
// and the toast.
TEST(ShortCodeSlotFlow, LeavingDoesNotTouchTheErrorToastOrField) {
  AppHarness h(hosting_launch());
  h.app->status_error = "old";
  h.app->code_input = "typed";
  push_toast(*h.app, "note");
  h.app->copied_until = h.sessions.clock().now();
  leave_session(*h.app);
  EXPECT_EQ(h.app->status_error, "old");
  EXPECT_EQ(h.app->code_input, "typed");
  EXPECT_TRUE(h.app->toast.has_value());
  EXPECT_FALSE(h.app->copied_until.has_value());
}

// The host ends on its own here, with no click: one frame has to notice the status and change the
// screen.
TEST(App, HostStoppedGoesHomeInTheSameFrame) {
  AppHarness h(hosting_launch());
  h.sessions.host->state.status = HostStopped{};
  h.frame();
  EXPECT_TRUE(std::holds_alternative<AppHome>(h.app->state));
}

// Two presses of Esc close together stop everything. The times used place the limit between 500
// ms, which counts, and 800 ms, which does not.
TEST(Shortcuts, DoubleEscapeSendsTheEmergencyStop) {
  AppHarness h(hosting_launch());
  auto host = h.sessions.host;
  // Counts this one kind of command, so that others in the list do not matter.
  const auto stops = [&] {
    return std::count_if(host->commands.begin(), host->commands.end(),
                         [](const HostCommand& c) { return std::holds_alternative<CmdEmergencyStop>(c); });
  };
  h.press(kKeyEscape);
  h.sessions.clock_.advance(milliseconds(800));
  h.press(kKeyEscape);
  EXPECT_EQ(stops(), 0);
  // The press at 800 ms was too late to complete a pair but opens a new one: at 1100 ms the gap is
  // 300 ms, and the stop is sent.
  h.sessions.clock_.advance(milliseconds(300));
  // Press and release within one poll still counts (the latch).
  h.press(kKeyEscape);
  EXPECT_EQ(stops(), 1);
  ASSERT_TRUE(h.app->toast.has_value());
  EXPECT_EQ(h.app->toast->text, "Emergency stop: View only & AI paused");
  h.frame();
  EXPECT_NE(h.find("Emergency stop: View only & AI paused"), nullptr);
  // Held down: the repeat counts as a press.
  h.sessions.clock_.advance(milliseconds(1000));
  // A second has passed since the last press, so this one opens a fresh pair. No release follows,
  // which leaves the key down for the repeat 500 ms later.
  h.frame({KeyEvent{kKeyEscape, KeyAction::kPress}});
  h.sessions.clock_.advance(milliseconds(500));
  h.frame({KeyEvent{kKeyEscape, KeyAction::kRepeat}});
  EXPECT_EQ(stops(), 2);
  // Two presses within one frame count as one.
  h.sessions.clock_.advance(milliseconds(1000));
  h.frame({KeyEvent{kKeyEscape, KeyAction::kRelease}, KeyEvent{kKeyEscape, KeyAction::kPress},
           KeyEvent{kKeyEscape, KeyAction::kRelease}, KeyEvent{kKeyEscape, KeyAction::kPress}});
  // Taken as two, the presses in that frame would have made a third stop.
  EXPECT_EQ(stops(), 2);
}

// Space approves and Esc rejects the pending action. With the focus in a text field Space belongs
// to the text, while Esc keeps its meaning.
TEST(Shortcuts, ViewerSpaceDoesNotApproveWhileTypingInSettings) {
  AppHarness h;
  h.app->code_input = "BRIV-abc";
  start_joining(*h.app);
  auto viewer = h.sessions.viewer;
  viewer->status.ai_mode = AiMode::kSupervised;
  // The last value, 7, is the id that comes back in "approve 7" and "reject 7".
  viewer->status.pending_actions.push_back(PendingAiActionInfo{std::nullopt, "agent", "click", 7});
  h.press(kKeySpace);
  ASSERT_EQ(viewer->calls, std::vector<std::string>{"approve 7"});

  h.app->settings_open = true;
  // An auto-sized ImGui window is measured while hidden in its first frame, so the field is looked
  // up after a second one.
  h.frame();
  h.frame();
  const WidgetRecord* field = h.ui.recorder.find_id("##display_name");
  ASSERT_NE(field, nullptr) << h.ui.recorder.dump();
  h.ui.set_mouse(field->rect.cx(), field->rect.cy());
  h.frame();
  h.frame({ButtonEvent{0, true}, ButtonEvent{0, false}});
  // A real keystroke brings both a key event and a character: the character must reach the field
  // and the key must not approve.
  h.frame({KeyEvent{kKeySpace, KeyAction::kPress}, CharEvent{' '}, KeyEvent{kKeySpace, KeyAction::kRelease}});
  // Still the one approval from before the settings were opened.
  EXPECT_EQ(viewer->calls.size(), 1u);
  EXPECT_EQ(h.app->display_name, "alice ");
  // Esc in the field keeps the text as typed and still rejects.
  h.press(kKeyEscape);
  // By itself an ImGui text field goes back to its former text on Esc, which would drop the typed
  // blank.
  EXPECT_EQ(h.app->display_name, "alice ");
  EXPECT_EQ(viewer->calls.back(), "reject 7");
}

// Two ways into the settings that behave differently: the setup link opens them, the version label
// opens and closes them.
TEST(Corners, SettingsLinksAndVersionPlate) {
  AppHarness h;
  ASSERT_NE(h.find("AI / MCP setup"), nullptr);
  h.click("AI / MCP setup");
  EXPECT_TRUE(h.app->settings_open);
  h.click("AI / MCP setup");
  EXPECT_TRUE(h.app->settings_open);  // sets, never closes
  h.click("Brivantale 6");
  EXPECT_FALSE(h.app->settings_open);  // the version label toggles
  h.click("Brivantale 6");
  EXPECT_TRUE(h.app->settings_open);
  h.frame();
  EXPECT_NE(h.ui.recorder.find_id("settings_window"), nullptr);

  // A session keeps the version label but has no setup link, which belongs to the home screen.
  AppHarness s(hosting_launch());
  EXPECT_EQ(s.find("AI / MCP setup"), nullptr);
  EXPECT_NE(s.find("Brivantale 6"), nullptr);
}

// There is one toast at a time, so the second replaces the first and counts its three seconds from
// its own start.
TEST(Corners, ToastExpiresAfterThreeSeconds) {
  AppHarness h(hosting_launch());
  push_toast(*h.app, "first");
  push_toast(*h.app, "second");
  h.frame();
  EXPECT_EQ(h.find("first"), nullptr);
  EXPECT_NE(h.find("second"), nullptr);
  h.sessions.clock_.advance(milliseconds(2999));
  h.frame();
  EXPECT_NE(h.find("second"), nullptr);
  // At exactly 3000 ms the toast has expired: the last moment does not belong to its life.
  h.sessions.clock_.advance(milliseconds(1));
  h.frame();
  EXPECT_EQ(h.find("second"), nullptr);
  EXPECT_FALSE(h.app->toast.has_value());
}

// Home does not repaint by itself, so without a timed wake a toast would stay on the screen until
// the next input.
TEST(Corners, ToastOnHomeWakesTheWindowAtItsExpiry) {
  AppHarness h;
  EXPECT_EQ(next_frame_wait(*h.app), std::nullopt);  // idle home: input only
  h.app->settings_open = true;
  h.frame();
  h.frame();  // the window shows from its second frame
  h.click("Copy MCP config");
  ASSERT_TRUE(h.app->toast.has_value());
  // The clock has not moved since the click, so the wait is the full lifetime.
  EXPECT_EQ(next_frame_wait(*h.app), kToastLifetime);
  h.sessions.clock_.advance(milliseconds(2500));
  // 3000 ms less the 2500 that have passed.
  EXPECT_EQ(next_frame_wait(*h.app), milliseconds(500));
  // Woken at the expiry with no input: that frame clears the toast, and home waits for input again.
  h.sessions.clock_.advance(milliseconds(500));
  h.frame();
  EXPECT_EQ(h.find("Copied MCP config"), nullptr);
  EXPECT_FALSE(h.app->toast.has_value());
  EXPECT_EQ(next_frame_wait(*h.app), std::nullopt);
}

TEST(Theme, SwitchingTwiceRestoresTheStyle) {
  AppHarness h;
  // A copy, since GetStyle returns a reference to the live style that the switches below change.
  ImGuiStyle before = ImGui::GetStyle();
  h.click("sun");
  EXPECT_EQ(h.app->theme, ThemeId::kLight);
  // The button shows the theme it leads to, so "moon" is there only after a frame in the light
  // theme.
  h.frame();
  h.click("moon");
  EXPECT_EQ(h.app->theme, ThemeId::kDark);
  const ImGuiStyle& after = ImGui::GetStyle();
  EXPECT_EQ(std::memcmp(before.Colors, after.Colors, sizeof(before.Colors)), 0);
  // Every size, spacing and rounding (the fields up to the flags, which have no padding between them).
  EXPECT_EQ(std::memcmp(&before, &after, offsetof(ImGuiStyle, AntiAliasedLines)), 0);
  // Fixed values as well: the comparison shows that nothing changed, not that the app's own style
  // is in force.
  EXPECT_EQ(after.ItemSpacing.x, 8);
  EXPECT_EQ(after.FramePadding.y, 6);
}

TEST(SharePanel, VariantFollowsTheSlotAndTheClock) {
  ManualClock clock;
  const PublishedRoom room = testing::fake_room(clock, "123456", 300);
  EXPECT_EQ(share_variant(ShortCodeSlot{ShortCodeSlot::Creating{}}, clock.now()), ShareVariant::kCreating);
  EXPECT_EQ(share_variant(ShortCodeSlot{ShortCodeSlot::Ready{room}}, clock.now()), ShareVariant::kCode);
  // The moment of expiry itself already counts as expired.
  EXPECT_EQ(share_variant(ShortCodeSlot{ShortCodeSlot::Ready{room}}, room.expires_at), ShareVariant::kExpired);
  // Idle and Unavailable look the same to the user: both offer the long invite.
  EXPECT_EQ(share_variant(ShortCodeSlot{ShortCodeSlot::Idle{}}, clock.now()), ShareVariant::kInvite);
  EXPECT_EQ(share_variant(ShortCodeSlot{ShortCodeSlot::Unavailable{}}, clock.now()), ShareVariant::kInvite);
}

TEST(SharePanel, ValidityAndShortenedInvite) {
  EXPECT_EQ(validity_text(300), "Valid for 5:00 · Single use · P2P encrypted");
  // 61 seconds are one minute and one second; the seconds are padded to two digits, the minutes
  // are not.
  EXPECT_EQ(validity_text(61), "Valid for 1:01 · Single use · P2P encrypted");
  EXPECT_EQ(validity_text(9), "Valid for 0:09 · Single use · P2P encrypted");
  EXPECT_EQ(validity_text(0), "Valid for 0:00 · Single use · P2P encrypted");
  // 54 characters is the longest invite shown whole.
  const std::string invite54(54, 'a');
  EXPECT_EQ(shortened_invite(invite54), invite54);
  // 5 + 34 + 16 = 55 characters, one too many. The first 28 and the last 16 remain around the
  // dots, so 11 of the x are left out.
  const std::string invite55 = "BRIV-" + std::string(34, 'x') + "0123456789abcdef";
  EXPECT_EQ(shortened_invite(invite55), "BRIV-" + std::string(23, 'x') + "  ...  0123456789abcdef");
}

TEST(SharePanel, LanOnlyInviteCopiesTheWholeInviteAndShowsTheNoticeForTwoSeconds) {
  AppHarness h(hosting_launch(RelayChoice::Disabled()));
  // 85 characters, long enough to be shortened on the screen, so the clipboard check tells the
  // whole invite from the displayed one.
  h.sessions.host->state.invite = "BRIV-" + std::string(80, 'k');
  h.frame();
  EXPECT_NE(h.find("Send this one-time invite"), nullptr) << h.ui.recorder.dump();
  // LAN-only sharing must not offer a code that it cannot publish.
  EXPECT_EQ(h.find("Get 6-digit code"), nullptr);
  h.click("Copy session invite");
  EXPECT_EQ(h.ui.clipboard, h.sessions.host->state.invite);
  h.frame();
  EXPECT_NE(h.find("Copied to clipboard"), nullptr);
  // The notice takes the place of the button's label, and at exactly two seconds the label is
  // back.
  h.sessions.clock_.advance(std::chrono::seconds(2));
  h.frame();
  EXPECT_NE(h.find("Copy session invite"), nullptr);
}

// Walks the panel through its variants in one session: creating, code, creating again after "New
// code", and expired.
TEST(SharePanel, CodeVariantCopiesTheFormattedCodeAndAsksForANewOne) {
  AppHarness h(hosting_launch());
  EXPECT_NE(h.find("Creating your 6-digit code..."), nullptr) << h.ui.recorder.dump();
  // The invite can be sent while the code is still on its way.
  h.click("Copy offline invite now");
  EXPECT_EQ(h.ui.clipboard, "BRIV-FAKEINVITE");
  const PublishedRoom room = testing::fake_room(h.sessions.clock(), "482917", 61);
  h.sessions.publish_slots[0]->set(ShortCodeSlot{ShortCodeSlot::Ready{room}});
  h.frame();
  // The copy notice carries over from the creating variant.
  EXPECT_NE(h.find("Copied to clipboard"), nullptr) << h.ui.recorder.dump();
  EXPECT_NE(h.find("Valid for 1:01 · Single use · P2P encrypted"), nullptr);
  const WidgetRecord* digits = h.ui.recorder.find_id("##digits");
  ASSERT_NE(digits, nullptr);
  // The digits are recorded without the gap that the copied text has, "482917" against "482 917".
  EXPECT_EQ(digits->text, "482917");
  // Lets the copy notice run out, since the button cannot be found by its label until then.
  h.sessions.clock_.advance(std::chrono::seconds(2));
  h.frame();
  h.click("Copy 6-digit code");
  EXPECT_EQ(h.ui.clipboard, "482 917");
  h.click("Copy offline invite");
  EXPECT_EQ(h.ui.clipboard, "BRIV-FAKEINVITE");
  EXPECT_EQ(h.app->toast->text, "Offline BRIV-... invite copied");
  h.click("New code");
  ASSERT_EQ(h.sessions.deleted.size(), 1u);
  EXPECT_EQ(h.sessions.deleted[0], room);
  EXPECT_TRUE(std::holds_alternative<ShortCodeSlot::Creating>(h.slot()));
  // The room was made to last 61 seconds, and 2 + 61 = 63 have now passed, so it is expired from
  // the moment it is set.
  h.sessions.clock_.advance(std::chrono::seconds(61));
  h.sessions.publish_slots[1]->set(ShortCodeSlot{ShortCodeSlot::Ready{room}});
  h.frame();
  EXPECT_NE(h.find("6-digit code expired"), nullptr);
  h.click("Get 6-digit code");
  // Three requests: at launch, by "New code" and by the button on the expired panel.
  EXPECT_EQ(h.sessions.published.size(), 3u);
}

}  // namespace
}  // namespace brv::ui
