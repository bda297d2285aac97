// The helper's input as control messages (key table, buttons, wheel, text, held input and its
// release) and the canvas arithmetic (picture placement, normalised points, tag clamp).
#include <gtest/gtest.h>

#include <cmath>

#include "ui/canvas_geometry.h"
#include "ui/input_forwarding.h"

namespace brv::ui {
namespace {

using msg::Key;
using msg::MouseButton;
using msg::Scroll;
using msg::TypeText;

using K = KeyToken::Kind;

const Actor kHelper = Actor::human("Dana");

// An open target: over the picture, keyboard free, pointer at the given normalised point, which
// may lie outside 0..1 to test the clamping.
ForwardTarget over(double x, double y) { return ForwardTarget{true, true, std::make_pair(x, y)}; }

// Fixes the actor for all tests. `held` stays with the caller, so two calls in a row behave like
// two frames of one session.
std::vector<ControlMessage> run(std::vector<InputEvent> events, const ForwardTarget& target, HeldInput& held) {
  return forward_ui_input_events(events, target, kHelper, held);
}

TEST(ForwardedKey, TheNamedKeysAndF1ToF12Only) {
  // The codes are written as numbers and not taken from the constants under test, so a wrong
  // constant shows up here as well.
  const std::pair<int, std::optional<KeyToken>> table[] = {
      {264, KeyToken::named(K::kDown)},      {263, KeyToken::named(K::kLeft)},
      {262, KeyToken::named(K::kRight)},     {265, KeyToken::named(K::kUp)},
      {256, KeyToken::named(K::kEscape)},    {258, KeyToken::named(K::kTab)},
      {259, KeyToken::named(K::kBackspace)}, {257, KeyToken::named(K::kEnter)},
      {32, KeyToken::named(K::kSpace)},      {261, KeyToken::named(K::kDelete)},
      {268, KeyToken::named(K::kHome)},      {269, KeyToken::named(K::kEnd)},
      {266, KeyToken::named(K::kPageUp)},    {267, KeyToken::named(K::kPageDown)},
      {290, KeyToken::function(1)},          {301, KeyToken::function(12)},
      {302, std::nullopt},  // F13
      {260, std::nullopt},  // Insert
      {65, std::nullopt},   // A: letters travel as text
      {340, std::nullopt},  // left Shift
      {335, std::nullopt},  // keypad Enter is another key
  };
  for (const auto& [key, want] : table) EXPECT_EQ(forwarded_key(key), want) << key;
}

// Eleven events become nine messages: the letter key has no token, since its character travels as
// text, and button 3 is outside the three known ones. The point (1.2, -0.1) is clamped to (1.0,
// 0.0) in every message that has a position.
TEST(ForwardInput, EventsBecomeMessagesInOrderWithTheClampedPosition) {
  HeldInput held;
  const auto sent = run({KeyEvent{257, KeyAction::kPress}, KeyEvent{257, KeyAction::kRepeat},
                         KeyEvent{257, KeyAction::kRelease}, KeyEvent{65, KeyAction::kPress}, CharEvent{U'A'},
                         CharEvent{U'é'}, ButtonEvent{1, true}, ButtonEvent{1, false}, ButtonEvent{3, true},
                         WheelEvent{0, 1}, WheelEvent{-2, -1}},
                        over(1.2, -0.1), held);
  const std::vector<ControlMessage> want = {
      Key{KeyToken::named(K::kEnter), true, kHelper},
      Key{KeyToken::named(K::kEnter), true, kHelper},  // a repeat goes as another press
      Key{KeyToken::named(K::kEnter), false, kHelper},
      TypeText{"A", kHelper},
      TypeText{"é", kHelper},
      MouseButton{MouseBtn::kRight, true, 1.0, 0.0, kHelper},
      MouseButton{MouseBtn::kRight, false, 1.0, 0.0, kHelper},
      // One notch is one step; the wheel turned up (and left) scrolls the host up (and left).
      Scroll{0, -1, 1.0, 0.0, kHelper},
      Scroll{2, 1, 1.0, 0.0, kHelper},
  };
  EXPECT_EQ(sent, want);
  // The Enter key and the right button were both pressed and released within the frame, so nothing
  // remains held.
  EXPECT_TRUE(held.empty());
}

// The window reports a space twice, as a key and as a character. Only the key may go, or the host
// would get two spaces.
TEST(ForwardInput, SpaceGoesOnceAsAKey) {
  HeldInput held;
  const auto sent =
      run({KeyEvent{32, KeyAction::kPress}, CharEvent{U' '}, KeyEvent{32, KeyAction::kRelease}}, over(0.5, 0.5), held);
  const std::vector<ControlMessage> want = {Key{KeyToken::named(K::kSpace), true, kHelper},
                                            Key{KeyToken::named(K::kSpace), false, kHelper}};
  EXPECT_EQ(sent, want);
}

TEST(ForwardInput, OutsideThePictureOnlyReleasesOfForwardedPressesGo) {
  HeldInput held;
  // The first frame presses the left button and Tab over the picture, which records both as held
  // for the second one.
  run({ButtonEvent{0, true}, KeyEvent{258, KeyAction::kPress}}, over(0.5, 0.5), held);
  EXPECT_FALSE(held.empty());

  // The pointer left the picture (or the gate closed): new input stays local, the releases go, at the
  // pointer's position clamped to the picture.
  ForwardTarget outside{false, true, std::make_pair(1.5, 0.25)};
  // Of nine events only the first release of the left button and of Tab get through. The middle
  // button's press was refused and never recorded, so its release is refused too. The second
  // releases find nothing held any more.
  const auto sent = run({CharEvent{U'x'}, WheelEvent{0, 1}, ButtonEvent{2, true}, ButtonEvent{2, false},
                         KeyEvent{256, KeyAction::kPress}, ButtonEvent{0, false}, KeyEvent{258, KeyAction::kRelease},
                         ButtonEvent{0, false}, KeyEvent{258, KeyAction::kRelease}},
                        outside, held);
  // The pointer at 1.5 is clamped to the right edge, 1.0, while 0.25 lies inside and stays as it
  // is.
  const std::vector<ControlMessage> want = {MouseButton{MouseBtn::kLeft, false, 1.0, 0.25, kHelper},
                                            Key{KeyToken::named(K::kTab), false, kHelper}};
  EXPECT_EQ(sent, want);
  EXPECT_TRUE(held.empty());
}

TEST(ForwardInput, FocusLossReleasesEverythingHeldWhereTheHostPointerIs) {
  HeldInput held;
  run({ButtonEvent{0, true}, ButtonEvent{2, true}, KeyEvent{264, KeyAction::kPress}, KeyEvent{290, KeyAction::kPress}},
      over(0.3, 0.6), held);
  const auto sent = run({FocusLostEvent{}}, ForwardTarget{}, held);
  // Buttons come first, in index order, then the keys in the order they were pressed. The right
  // button was never down and is skipped. The positions are empty because the pointer may be
  // anywhere by now.
  const std::vector<ControlMessage> want = {
      MouseButton{MouseBtn::kLeft, false, std::nullopt, std::nullopt, kHelper},
      MouseButton{MouseBtn::kMiddle, false, std::nullopt, std::nullopt, kHelper},
      Key{KeyToken::named(K::kDown), false, kHelper},
      Key{KeyToken::function(1), false, kHelper},
  };
  EXPECT_EQ(sent, want);
  EXPECT_TRUE(held.empty());
  // A second loss of focus sends nothing, even with the pointer over the picture: the first one
  // emptied `held`.
  EXPECT_TRUE(run({FocusLostEvent{}}, over(0.5, 0.5), held).empty());
}

TEST(ForwardInput, AFocusedTextFieldKeepsTheKeyboardButNotThePointer) {
  HeldInput held;
  ForwardTarget typing = over(0.25, 0.75);
  // The pointer stays over the picture and only typing is turned off, so the two conditions are
  // tested apart.
  typing.keyboard = false;
  const auto sent = run({KeyEvent{257, KeyAction::kPress}, CharEvent{U'a'}, KeyEvent{257, KeyAction::kRelease},
                         ButtonEvent{0, true}, ButtonEvent{0, false}},
                        typing, held);
  // The Enter release is dropped along with its press: the press never went to the host, so there
  // is nothing to let go there.
  const std::vector<ControlMessage> want = {MouseButton{MouseBtn::kLeft, true, 0.25, 0.75, kHelper},
                                            MouseButton{MouseBtn::kLeft, false, 0.25, 0.75, kHelper}};
  EXPECT_EQ(sent, want);
  // A key pressed over the picture before the field took focus still gets its release.
  run({KeyEvent{259, KeyAction::kPress}}, over(0.5, 0.5), held);
  const std::vector<ControlMessage> release = {Key{KeyToken::named(K::kBackspace), false, kHelper}};
  // Backspace was pressed while the keyboard was free and is therefore held, so its release passes
  // with the same target that refused Enter above.
  EXPECT_EQ(run({KeyEvent{259, KeyAction::kRelease}}, typing, held), release);
}

TEST(PointerMoveSpacing, SixteenMillisecondsOrMore) {
  ManualClock clock;
  // The clock only supplies a starting point. Both times are passed in, so the test needs no
  // waiting.
  const Clock::time_point last = clock.now();
  EXPECT_FALSE(pointer_move_due(last, last));
  EXPECT_FALSE(pointer_move_due(last, last + std::chrono::microseconds(15'999)));
  EXPECT_TRUE(pointer_move_due(last, last + std::chrono::milliseconds(16)));
  EXPECT_TRUE(pointer_move_due(last, last + std::chrono::seconds(2)));
}

TEST(CanvasGeometry, PictureFitsTheInnerAreaBothWays) {
  struct Case {
    CanvasRect canvas;
    uint32_t tw, th;
    CanvasRect want;
  };
  // The picture keeps a margin of 6 on each side. For the first case 988 by 588 remain; the width
  // limits the scale to 988 / 1280, the height becomes 555.75, and the 32.25 left over are split
  // into two bands of 16.125.
  const Case cases[] = {
      // Wider than tall: bands above and below (16.125 each).
      {{0, 0, 1000, 600}, 1280, 720, {6, 6 + 16.125, 988, 555.75}},
      // A small frame is scaled up; a tall one leaves bands left and right.
      {{10, 50, 412, 312}, 100, 200, {10 + 6 + 125, 56, 150, 300}},
      {{0, 0, 212, 112}, 200, 100, {6, 6, 200, 100}},
      // An empty texture: a picture without size in the middle.
      {{0, 0, 112, 112}, 0, 0, {56, 56, 0, 0}},
  };
  for (const Case& c : cases) {
    const CanvasRect got = fit_picture(c.canvas, c.tw, c.th);
    EXPECT_NEAR(got.x, c.want.x, 1e-9);
    EXPECT_NEAR(got.y, c.want.y, 1e-9);
    EXPECT_NEAR(got.w, c.want.w, 1e-9);
    EXPECT_NEAR(got.h, c.want.h, 1e-9);
  }
  const CanvasRect pic = fit_picture({0, 0, 1000, 600}, 1280, 720);
  // The two corners are those of the first case: 6 + 988 = 994 and 22.125 + 555.75 = 577.875. They
  // must map to exactly 0 and 1.
  const Normalized tl = normalize_in_picture(pic, 6, 22.125);
  const Normalized br = normalize_in_picture(pic, 994, 577.875);
  const Normalized band = normalize_in_picture(pic, 500, 10);
  EXPECT_DOUBLE_EQ(tl.x, 0);
  EXPECT_DOUBLE_EQ(tl.y, 0);
  EXPECT_DOUBLE_EQ(br.x, 1);
  EXPECT_DOUBLE_EQ(br.y, 1);
  // The result is not clamped: 10 lies above the picture's top at 22.125, so y comes out slightly
  // negative, and a caller can tell that the point is outside.
  EXPECT_LT(band.y, 0);  // the band above the picture lies outside 0..1
}

TEST(CanvasGeometry, LetterboxBandsCoverTheCanvasOutsideThePictureOnce) {
  struct Case {
    const char* name;
    CanvasRect canvas;
    CanvasRect picture;
    size_t bands;
  };
  // A side where the picture reaches the edge of the canvas gets no band, so the count falls from
  // four to two or none. Around a picture without size, two bands already cover everything.
  const Case cases[] = {
      {"wide picture", {0, 0, 1000, 600}, fit_picture({0, 0, 1000, 600}, 1280, 720), 4},
      {"tall picture", {10, 50, 412, 312}, fit_picture({10, 50, 412, 312}, 100, 200), 4},
      {"picture filling the canvas", {0, 0, 200, 100}, {0, 0, 200, 100}, 0},
      {"picture flush left and right", {0, 0, 200, 100}, {0, 20, 200, 60}, 2},
      {"picture flush top and bottom", {0, 0, 200, 100}, {50, 0, 100, 100}, 2},
      {"picture larger than the canvas", {0, 0, 200, 100}, {-10, -10, 300, 300}, 0},
      {"no picture size", {0, 0, 112, 112}, fit_picture({0, 0, 112, 112}, 0, 0), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<CanvasRect> bands = letterbox_bands(c.canvas, c.picture);
    EXPECT_EQ(bands.size(), c.bands);
    // Sampled on a grid of points: each canvas point is in exactly one of the bands or the picture.
    for (double y = c.canvas.y + 0.25; y < c.canvas.y + c.canvas.h; y += 1.5) {
      for (double x = c.canvas.x + 0.25; x < c.canvas.x + c.canvas.w; x += 1.5) {
        // The upper bounds are exclusive, so a point on a shared edge belongs to one rectangle
        // only, and a picture without size contains no point.
        const auto inside = [&](const CanvasRect& r) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; };
        int covered = inside(c.picture) ? 1 : 0;
        for (const CanvasRect& b : bands) covered += inside(b) ? 1 : 0;
        // Zero would mean a gap between the bands and the picture, two an overlap. The assertion
        // ends the test at the first bad point instead of reporting thousands.
        ASSERT_EQ(covered, 1) << x << "," << y;
      }
    }
  }
}

TEST(CanvasGeometry, AnnotationTagStaysInsideThePictureTop) {
  // With the picture's top at 100, the tag goes 28 above the given position: 200 gives 172. For
  // 110 that would be 82, so it is held at 104, just inside the top. A position that is not a
  // number ends up there too.
  EXPECT_EQ(annotation_tag_top(200, 100), 172);
  EXPECT_EQ(annotation_tag_top(110, 100), 104);
  EXPECT_EQ(annotation_tag_top(NAN, 100), 104);
}

}  // namespace
}  // namespace brv::ui
