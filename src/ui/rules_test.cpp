// The window's pure rules: sizes, colours, names, repaint, toasts, the double Esc and the viewer keys.
#include <gtest/gtest.h>

#include "ui/fonts.h"
#include "ui/input_events.h"
#include "ui/palette.h"
#include "ui/shell_rules.h"
#include "ui/viewer_top_bar_layout.h"
#include "ui/widget_rules.h"

namespace brv::ui {
namespace {

using std::chrono::milliseconds;

TEST(WidgetRules, ButtonWidthAndRadius) {
  struct Case {
    float min_width, text_width, height;
    ButtonGeometry want;
  };
  // With no minimum the width is the text plus 26, but at least 58: 100 gives 126 and 10 gives 58.
  // A positive minimum is taken as it is, so 114 stays although a text of 120 would ask for more;
  // a negative one counts as none. The radius is 7 up to a height of 28 and 8 above it.
  for (const Case& c : {Case{0, 0, 28, {58, 7}}, Case{0, 100, 30, {126, 8}}, Case{114, 120, 30, {114, 8}},
                        Case{-5, 10, 24, {58, 7}}, Case{0, 40, 28.5f, {66, 8}}}) {
    EXPECT_EQ(button_geometry(c.min_width, c.text_width, c.height), c.want)
        << c.min_width << " " << c.text_width << " " << c.height;
  }
}

TEST(WidgetRules, TextFieldMarginsAndWidth) {
  // The margins fit half of the height less 18, rounded down and at least 3: 39 gives 10.5 and so
  // 10, while 20 gives 1 and so 3.
  const std::pair<float, float> cases[] = {{38, 10}, {34, 8}, {30, 6}, {20, 3}, {18, 3}, {39, 10}};
  for (auto [height, margin] : cases) EXPECT_EQ(text_field_vertical_margin(height), margin) << height;
  EXPECT_EQ(text_field_inner_width(300), 276);
  // Taking off 24 as for 300 would leave 26, so this checks the lower limit of 40.
  EXPECT_EQ(text_field_inner_width(50), 40);
}

// The arguments are the clicked index, or -1, then the current index and the option count. The
// count is one past the last index, so it can stand for "no change" without being mistaken for an
// option.
TEST(WidgetRules, SegmentedResultIsTheCountUnlessAnotherOptionWasClicked) {
  EXPECT_EQ(segmented_result(-1, 1, 3), 3);  // nothing clicked
  EXPECT_EQ(segmented_result(1, 1, 3), 3);   // the current option
  EXPECT_EQ(segmented_result(2, 1, 3), 2);
  EXPECT_EQ(segmented_result(0, 3, 4), 0);
}

TEST(WidgetRules, PaintThresholds) {
  EXPECT_FALSE(top_highlight_visible(0, 16, 8));  // narrower than twice the inset
  EXPECT_TRUE(top_highlight_visible(0, 16.5f, 8));
  EXPECT_FALSE(gradient_visible(0.5f, 10));
  EXPECT_FALSE(gradient_visible(10, 0.5f));
  EXPECT_TRUE(gradient_visible(0.6f, 0.6f));
  EXPECT_FLOAT_EQ(gradient_inset(8, 100), 3.6f);
  // On a narrow rectangle the width sets the inset rather than the radius: a quarter of 10 is 2.5,
  // less than the 3.6 that radius 8 gives above.
  EXPECT_FLOAT_EQ(gradient_inset(8, 10), 2.5f);
  EXPECT_FLOAT_EQ(panel_glow_height(400), 168);
  // The glow takes 42% of the height up to a cap: 400 gives 168, but 1000 would give 420 and stops
  // at 260.
  EXPECT_FLOAT_EQ(panel_glow_height(1000), 260);
}

// At every width from the minimum window's up and for any title: no two items of a row meet, all lie
// in the bar, a wider bar never takes more rows, and a title is shortened only on two rows, to what
// its row leaves.
TEST(ViewerTopBarLayout, NoTwoItemsMeetAtAnyWidth) {
  ViewerTopBarWidths w;
  w.chip = 86;
  w.path = 171;
  w.selector = 247;
  w.paused = 89;
  w.freeze = 84;
  w.mcp = 58;
  w.leave = 63;
  for (const float title : {0.0f, 40.0f, 120.0f, 300.0f, 5000.0f}) {
    w.title = title;
    // Carries the row count from one width to the next, so that it can only fall as the bar grows.
    // It starts again at 2 for each title.
    int rows = 2;
    // Half-pixel steps are exact in a float, so the sweep gathers no rounding error, and they also
    // cover widths between whole pixels.
    for (float width = 680 - 28; width <= 1600; width += 0.5f) {
      SCOPED_TRACE(std::to_string(title) + " in " + std::to_string(width));
      const ViewerTopBarLayout l = layout_viewer_top_bar(w, width);
      const BarSlot slots[] = {l.logo, l.title, l.chip, l.path, l.selector, l.paused, l.freeze, l.mcp, l.leave, l.theme};
      for (size_t i = 0; i < std::size(slots); ++i) {
        EXPECT_GE(slots[i].x, 0);
        EXPECT_LE(slots[i].x + slots[i].width, width);
        EXPECT_LE(slots[i].top + kViewerTopBarRowHeight, l.height);
        // Starting at i + 1 compares each pair once. Items on different rows may share the same x
        // range, so those pairs are skipped.
        for (size_t j = i + 1; j < std::size(slots); ++j) {
          if (slots[i].top != slots[j].top) continue;
          // Either item may come first, and the gap between them must be at least the spacing.
          const bool apart = slots[i].x + slots[i].width + w.spacing <= slots[j].x ||
                             slots[j].x + slots[j].width + w.spacing <= slots[i].x;
          EXPECT_TRUE(apart) << i << " and " << j;
        }
      }
      // An assertion that ends the test, since the later checks of the sweep rely on the row
      // count.
      ASSERT_LE(l.rows, rows);
      rows = l.rows;
      EXPECT_EQ(l.height, l.rows == 1 ? 30 : 68);
      // A title narrower than asked for has been shortened, which is allowed only on two rows.
      if (l.title.width < title) {
        EXPECT_EQ(l.rows, 2);
        EXPECT_NEAR(l.path.x + l.path.width + w.spacing, l.leave.x, 0.01);  // the title took all its row left
      }
    }
    // A title of 5000 cannot fit in 1600 px and stays on two rows; the others must have reached
    // one row by then.
    EXPECT_EQ(rows, title < 1000 ? 1 : 2);  // at 1600 px
  }
}

TEST(Palette, PremultipliedColoursBecomeStraight) {
  struct Case {
    Premul in;
    Straight want;
  };
  // Covers rounding both ways: at alpha 20, 1 gives 12.75 and so 13, 2 gives 25.5 and so 26, and 3
  // gives 38.25 and so 38. Alpha 0 must give all zeros instead of dividing by it, and alpha 255
  // must leave the channels unchanged.
  for (const Case& c : {Case{{18, 18, 18, 18}, {255, 255, 255, 18}}, Case{{1, 2, 3, 20}, {13, 26, 38, 20}},
                        Case{{11, 11, 26, 28}, {100, 100, 237, 28}}, Case{{24, 7, 7, 26}, {235, 69, 69, 26}},
                        Case{{23, 23, 55, 58}, {101, 101, 242, 58}}, Case{{12, 14, 18, 220}, {14, 16, 21, 220}},
                        Case{{0, 0, 0, 0}, {0, 0, 0, 0}}, Case{{9, 10, 12, 255}, {9, 10, 12, 255}}}) {
    // The casts to int in the message matter, because a uint8_t would be printed as a character.
    const Straight s = to_straight(c.in);
    EXPECT_EQ(s, c.want) << int(c.in.r) << "," << int(c.in.g) << "," << int(c.in.b) << "," << int(c.in.a) << " -> "
                         << int(s.r) << "," << int(s.g) << "," << int(s.b);
  }
}

TEST(Palette, BothThemesDifferAndCarryTheirFlag) {
  EXPECT_TRUE(dark_palette().is_dark);
  EXPECT_FALSE(light_palette().is_dark);
  EXPECT_EQ(dark_palette().panel, opaque(0x090A0C));
  EXPECT_EQ(light_palette().panel, opaque(0xF6F7F9));
  // Compares addresses, so palette_for must return the shared table and not an equal copy.
  EXPECT_EQ(&palette_for(ThemeId::kLight), &light_palette());
}

TEST(Fonts, EmSizesUseEachFacesOwnMetrics) {
  // Inter spans 1.21 em from ascender to descender, JetBrains Mono 1.32.
  EXPECT_NEAR(em_to_height_factor(embedded_font(Face::kRegular)), 1.21, 0.01);
  EXPECT_NEAR(em_to_height_factor(embedded_font(Face::kSemibold)), 1.21, 0.01);
  EXPECT_NEAR(em_to_height_factor(embedded_font(Face::kMono)), 1.32, 0.01);
  const uint8_t junk[16] = {};
  // Bytes that are not a font give a factor of 0, which a caller can tell from a real one.
  EXPECT_EQ(em_to_height_factor(junk), 0);
}

TEST(ShellRules, DisplayName) {
  struct Case {
    std::optional<std::string> launch;
    const char* user;
    const char* username;
    std::string want;
  };
  // The launch name wins over user, and user over username. An empty string still counts as a
  // name, at launch or as user, and hides those after it. A user name that is not valid UTF-8,
  // such as the bytes FF FE, is passed over, and "Helper" is used when nothing is set.
  const Case cases[] = {
      {std::nullopt, nullptr, "u2", "u2"},      {std::nullopt, nullptr, nullptr, "Helper"},
      {"N", "u1", "u2", "N"},                   {std::nullopt, "", "u2", ""},
      {std::nullopt, "u1", "u2", "u1"},         {std::nullopt, "\xff\xfe", "u2", "u2"},
      {std::string(""), "u1", nullptr, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(resolve_display_name(c.launch, c.user, c.username), c.want);
}

// The first argument says whether the home screen is shown, the second whether a copy notice is
// showing.
TEST(ShellRules, RepaintUnlessHomeWithoutCopyNotice) {
  EXPECT_FALSE(wants_periodic_repaint(true, false));
  EXPECT_TRUE(wants_periodic_repaint(true, true));
  EXPECT_TRUE(wants_periodic_repaint(false, false));
}

TEST(ShellRules, FrameWaitEndsAtTheEarliestNoticeExpiry) {
  using std::chrono::seconds;
  // One fixed time serves as both "now" and the base of the expiries, so the waits can be compared
  // exactly.
  const Clock::time_point t = ManualClock().now();
  const std::optional<Clock::time_point> none;
  struct Case {
    bool periodic;
    std::optional<Clock::time_point> toast, copied;
    std::optional<Clock::duration> want;
  };
  // No value means waiting for input without a time limit. The two notices differ once they are
  // over: a toast at or past its expiry asks for a frame at once, while a copy notice in the same
  // position no longer affects the wait.
  const Case cases[] = {
      {false, none, none, std::nullopt},                           // home, idle: input only
      {true, none, none, milliseconds(33)},
      {false, t + seconds(3), none, seconds(3)},                   // home with a live toast
      {false, t + milliseconds(1), none, milliseconds(1)},
      {true, t + seconds(3), none, milliseconds(33)},              // the repaint comes first
      {true, t + milliseconds(10), none, milliseconds(10)},        // the expiry comes first
      {false, t - seconds(1), none, Clock::duration::zero()},      // past due: the next frame clears it
      {false, t, none, Clock::duration::zero()},
      {false, t + seconds(3), t + seconds(2), seconds(2)},
      {true, none, t + milliseconds(5), milliseconds(5)},
      {false, none, t - seconds(1), std::nullopt},                 // a copy notice that ended long ago
      {true, none, t, milliseconds(33)},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(frame_wait(c.periodic, c.toast, c.copied, t), c.want) << i;
  }
}

// The expiry itself is already outside the toast's life, which agrees with the zero wait that
// frame_wait gives at that moment.
TEST(ShellRules, ToastLivesThreeSeconds) {
  ManualClock clock;
  const auto t = clock.now();
  const Toast toast{"x", t + kToastLifetime};
  EXPECT_TRUE(toast_alive(toast, t + milliseconds(2999)));
  EXPECT_FALSE(toast_alive(toast, t + milliseconds(3000)));
}

TEST(ShellRules, DoubleEscape) {
  // Presses in ms from a start; true where an emergency stop is due.
  struct Case {
    std::vector<int> presses;
    std::vector<bool> stops;
  };
  // The gap must be below 600 ms. A press that comes too late starts a new pair: after 0 and 700,
  // the press at 1000 is only 300 ms on and stops.
  const Case cases[] = {
      {{0, 500}, {false, true}},
      {{0, 700, 1000}, {false, false, true}},
      {{0, 200, 400}, {false, true, false}},   // the third starts a new pair
      {{0, 599}, {false, true}},
      {{0, 600}, {false, false}},
      {{1000, 900}, {false, true}},            // a clock that went back counts as no time
  };
  const Clock::time_point base = ManualClock().now();
  for (const Case& c : cases) {
    // Holds the earlier press between calls, and double_escape updates it. It is created anew for
    // each case so that no press carries over.
    std::optional<Clock::time_point> last;
    for (size_t i = 0; i < c.presses.size(); ++i) {
      EXPECT_EQ(double_escape(last, base + milliseconds(c.presses[i])), c.stops[i]) << "press " << i;
    }
  }
}

TEST(ShellRules, ViewerKeys) {
  struct Case {
    std::optional<uint64_t> pending;
    AiMode mode;
    bool esc, space, typing;
    ViewerKeyDecision want;
  };
  // The expected fields are reject, freeze, approve and toast. A waiting action takes Esc first,
  // so even in autonomous mode it is rejected and nothing is frozen. With none waiting, Esc
  // freezes only in autonomous mode. When Esc and space come together, only the rejection happens.
  const Case cases[] = {
      {7, AiMode::kSupervised, true, false, false, {7, false, std::nullopt, "Rejected AI action"}},
      {std::nullopt, AiMode::kAutonomous, true, false, false, {std::nullopt, true, std::nullopt, "AI frozen (Copilot mode)"}},
      {std::nullopt, AiMode::kSupervised, true, false, false, {}},
      {std::nullopt, AiMode::kCopilot, true, true, false, {}},
      {7, AiMode::kSupervised, false, true, false, {std::nullopt, false, 7, nullptr}},
      {7, AiMode::kSupervised, true, true, false, {7, false, std::nullopt, "Rejected AI action"}},
      // A space typed into a field of the window never approves; Esc still rejects.
      {7, AiMode::kSupervised, false, true, true, {}},
      {7, AiMode::kAutonomous, true, false, true, {7, false, std::nullopt, "Rejected AI action"}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const ViewerKeyDecision d = decide_viewer_keys(c.pending, c.mode, c.esc, c.space, c.typing);
    EXPECT_EQ(d.reject, c.want.reject) << i;
    EXPECT_EQ(d.freeze, c.want.freeze) << i;
    EXPECT_EQ(d.approve, c.want.approve) << i;
    // A decision without a toast holds a null pointer, which EXPECT_STREQ would tell apart from an
    // empty string; both are mapped to "" here.
    EXPECT_STREQ(d.toast ? d.toast : "", c.want.toast ? c.want.toast : "") << i;
  }
}

TEST(InputEvents, PressedMeansAPressOrRepeatOfThatKey) {
  // Esc appears only as a release and must not count, while the repeat of space must. The
  // character event between them checks that events of another type are skipped.
  const std::vector<InputEvent> events = {KeyEvent{kKeyEscape, KeyAction::kRelease}, CharEvent{'a'},
                                          KeyEvent{kKeySpace, KeyAction::kRepeat}};
  EXPECT_FALSE(key_pressed(events, kKeyEscape));
  EXPECT_TRUE(key_pressed(events, kKeySpace));
  EXPECT_FALSE(key_pressed({}, kKeySpace));
}

}  // namespace
}  // namespace brv::ui
