/*
 * Tests the path from normalised coordinates to input calls in three layers: the mapping to
 * pixels, the synthetic backend's recorded events, and the calls OsInputBackend makes on its
 * facility. For the last, a fake facility and a fake sleep write to one shared text log, so a
 * single comparison checks the calls, their order and the pauses between them. Tests put the text
 * of a call in fail_on to make it fail, then check where the operation stops and what the backend
 * still counts as held.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "input/os_input_backend.h"
#include "protocol/pixel_coordinates.h"
#include "input/synthetic_input_backend.h"

namespace brv {
namespace {

TEST(NormalizedToPixelTest, MapsClampsAndFloors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ScreenRect hd{0, 0, 1920, 1080};
  struct Case {
    double x;
    ScreenRect rect;
    int32_t want;
  };
  // The offset is clamped to the last pixel before the origin is added, so 1.0 on a display at
  // -1920 gives -1920 + 1919 = -1. NaN and a zero-sized display both give the origin. 0.3333 * 3 =
  // 0.9999 stays in pixel 0, since the edge slack is far smaller than the gap. With the origin at
  // the largest int32 the sum saturates instead of wrapping.
  const Case cases[] = {
      {1.0, hd, 1919}, {0.5, hd, 960}, {-0.3, hd, 0}, {2.0, hd, 1919}, {nan, hd, 0},
      {nan, {500, 0, 1920, 1080}, 500}, {0.0, {-1920, 0, 1920, 1080}, -1920},
      {1.0, {-1920, 0, 1920, 1080}, -1}, {0.7, {7, 0, 0, 0}, 7},
      {0.3333, {0, 0, 3, 1}, 0}, {1.0 / 3.0, {0, 0, 3, 1}, 1}, {0.9999, {0, 0, 3, 1}, 2},  // the pixel it falls in
      {1.0, {std::numeric_limits<int32_t>::max(), 0, 100, 100}, std::numeric_limits<int32_t>::max()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalized_to_pixel(c.x, 0.0, c.rect).x, c.want) << c.x << " origin " << c.rect.x;
  }
  // The axes use their own size and origin: 0.25 * 8 = 2, and 1.0 down 720 rows from 100 is 100 +
  // 719 = 819.
  EXPECT_EQ(normalized_to_pixel(0.25, 1.0, ScreenRect{0, 100, 8, 720}), (PixelPos{2, 819}));
}

// Every pixel of each axis survives the viewer's normalisation and the host's mapping, and so does the
// left edge p / size that older viewers send.
TEST(NormalizedToPixelTest, EveryPixelRoundTrips) {
  const ScreenRect sizes[] = {{0, 0, 1280, 720}, {0, 0, 1, 1}, {0, 0, 3, 2}, {-1920, 40, 1920, 1080},
                              {0, 0, 1023, 767}, {0, 0, 3841, 2161}};
  for (const ScreenRect& r : sizes) {
    SCOPED_TRACE(testing::Message() << r.width << "x" << r.height);
    // One loop runs over the longer side and covers both axes; the shorter one stays on its last
    // pixel once p has passed it.
    for (uint32_t p = 0; p < std::max(r.width, r.height); ++p) {
      const uint32_t px = std::min(p, r.width - 1);
      const uint32_t py = std::min(p, r.height - 1);
      const PixelPos want{r.x + static_cast<int32_t>(px), r.y + static_cast<int32_t>(py)};
      ASSERT_EQ(normalized_to_pixel(pixel_to_normalized(px, r.width), pixel_to_normalized(py, r.height), r), want)
          << "centre of " << px << ", " << py;
      ASSERT_EQ(normalized_to_pixel(static_cast<double>(px) / r.width, static_cast<double>(py) / r.height, r), want)
          << "edge of " << px << ", " << py;
    }
  }
}

// Positions are recorded as pixels, so 0.5, 0.5 on 1280 x 720 becomes 640, 360 and 1.0 becomes
// 1279 or 719. A button press with a position records a move before it, while a scroll with a
// position records only the scroll.
TEST(SyntheticInputBackendTest, RecordsEachOperation) {
  SyntheticInputBackend backend;
  const ScreenRect r{0, 0, 1280, 720};
  const std::vector<KeyToken> combo{KeyToken::named(KeyToken::Kind::kControl), KeyToken::character(U'c')};
  ASSERT_TRUE(backend.mouse_button(MouseBtn::kLeft, true, NormPos{0.5, 0.5}, r).ok());
  ASSERT_TRUE(backend.move_to(1.0, 0.0, r).ok());
  ASSERT_TRUE(backend.click(MouseBtn::kRight, 0.0, 1.0, true, r).ok());
  ASSERT_TRUE(backend.drag(0, 0, 1, 1, MouseBtn::kMiddle, r).ok());
  ASSERT_TRUE(backend.key(KeyToken::named(KeyToken::Kind::kTab), false).ok());
  ASSERT_TRUE(backend.key_combo(combo).ok());
  ASSERT_TRUE(backend.type_text("h\xC3\xA9").ok());
  ASSERT_TRUE(backend.scroll(0.5f, -2.5f, NormPos{0.1, 0.1}, r).ok());
  // Without a position no move is expected before the release.
  backend.mouse_button(MouseBtn::kLeft, false, std::nullopt, r).value();
  backend.release_all();

  namespace ev = synthetic_event;
  const std::vector<SyntheticInputEvent> want{
      ev::Move{640, 360},
      ev::MouseButton{MouseBtn::kLeft, true},
      ev::Move{1279, 0},
      ev::Click{MouseBtn::kRight, 0, 719, true},
      ev::Drag{0, 0, 1279, 719},
      ev::Key{KeyToken::named(KeyToken::Kind::kTab), false},
      ev::KeyCombo{combo},
      ev::TypeText{"h\xC3\xA9"},
      ev::Scroll{0.5f, -2.5f},
      ev::MouseButton{MouseBtn::kLeft, false},
      ev::ReleaseAll{},
  };
  EXPECT_EQ(backend.events()->snapshot(), want);
}

// Records every facility call as text; calls named in fail_on fail.
class FakeFacility : public InputFacility {
 public:
  // Keeps pointers to the test's vectors without owning them, so a test can clear the log or
  // change fail_on between calls on the same backend.
  FakeFacility(std::vector<std::string>* log, std::vector<std::string>* fail_on) : log_(log), fail_on_(fail_on) {}
  Status move_abs(int32_t x, int32_t y) override { return rec("move " + std::to_string(x) + "," + std::to_string(y)); }
  Status button(MouseBtn b, bool down) override {
    return rec(std::string(down ? "down " : "up ") + mouse_btn_name(b));
  }
  Status click(MouseBtn b) override { return rec(std::string("click ") + mouse_btn_name(b)); }
  Status key(const OsKey& k, bool down) override {
    return rec(std::string(down ? "press " : "release ") + key_name(k));
  }
  Status text(const std::string& utf8) override { return rec("text " + utf8); }
  Status wheel(WheelAxis axis, int32_t steps) override {
    return rec(std::string(axis == WheelAxis::kVertical ? "vwheel " : "hwheel ") + std::to_string(steps));
  }

 private:
  static const char* mouse_btn_name(MouseBtn b) {
    return b == MouseBtn::kLeft ? "left" : b == MouseBtn::kRight ? "right" : "middle";
  }
  static std::string key_name(const OsKey& k) {
    // Narrowed to one byte, which is enough for the ASCII characters these tests press.
    if (k.kind == OsKey::Kind::kChar) return std::string(1, char(k.ch));
    if (k.kind == OsKey::Kind::kControl) return "Control";
    if (k.kind == OsKey::Kind::kShift) return "Shift";
    return "key" + std::to_string(int(k.kind));
  }
  // Logs the call before looking for a failure, so a refused call still shows in the log. The
  // whole text must match: "click left" does not fail "click right".
  Status rec(std::string call) {
    log_->push_back(call);
    for (const std::string& f : *fail_on_) {
      if (f == call) return Error("facility refused " + call);
    }
    return {};
  }
  std::vector<std::string>* log_;
  std::vector<std::string>* fail_on_;
};

class OsInputBackendTest : public ::testing::Test {
 protected:
  // The sleep function only logs its duration, so tests see where a pause falls without waiting
  // for it.
  OsInputBackend backend{std::make_unique<FakeFacility>(&log, &fail_on),
                         [this](std::chrono::milliseconds d) { log.push_back("sleep " + std::to_string(d.count())); }};
  std::vector<std::string> log;
  std::vector<std::string> fail_on;
  const ScreenRect hd{0, 0, 1920, 1080};
  using Log = std::vector<std::string>;
};

// The pointer moves once, and both clicks land at that place.
TEST_F(OsInputBackendTest, DoubleClickWaitsBetweenClicks) {
  ASSERT_TRUE(backend.click(MouseBtn::kLeft, 0.5, 0.5, true, hd).ok());
  EXPECT_EQ(log, (Log{"move 960,540", "click left", "sleep 45", "click left"}));
}

// The error comes back unchanged, with neither the pause nor the second click after it.
TEST_F(OsInputBackendTest, FailedFirstClickEndsTheDoubleClick) {
  fail_on = {"click left"};
  auto st = backend.click(MouseBtn::kLeft, 0.0, 0.0, true, hd);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().joined(), "facility refused click left");
  EXPECT_EQ(log, (Log{"move 0,0", "click left"}));
}

// Step i of 8 goes to i/8 of the way in normalised coordinates: step 1 is 1920 / 8 = 240 and step
// 7 is 1680, while step 8 is 1.0 and maps to the last pixel, 1919. The pause also follows the last
// move, before the button goes up.
TEST_F(OsInputBackendTest, DragMovesInEightSteps) {
  fail_on = {"move 480,270"};  // intermediate move errors are dropped
  ASSERT_TRUE(backend.drag(0, 0, 1, 1, MouseBtn::kLeft, hd).ok());
  const Log want{"move 0,0",      "down left",      "move 240,135",   "sleep 10", "move 480,270",
                 "sleep 10",      "move 720,405",   "sleep 10",       "move 960,540", "sleep 10",
                 "move 1200,675", "sleep 10",       "move 1440,810",  "sleep 10", "move 1680,945",
                 "sleep 10",      "move 1919,1079", "sleep 10",       "up left"};
  EXPECT_EQ(log, want);
  EXPECT_EQ(backend.held_button_count(), 0u);
}

TEST_F(OsInputBackendTest, FailedDragPressStaysHeldUntilReleaseAll) {
  fail_on = {"down right"};
  ASSERT_FALSE(backend.drag(0, 0, 1, 1, MouseBtn::kRight, hd).ok());
  // A refused press still counts as held, so release_all sends the matching release.
  EXPECT_EQ(backend.held_button_count(), 1u);
  log.clear();
  backend.release_all();
  EXPECT_EQ(log, (Log{"up right"}));
  EXPECT_EQ(backend.held_button_count(), 0u);
}

TEST_F(OsInputBackendTest, KeyComboPressesInOrderAndReleasesInReverse) {
  const std::vector<KeyToken> combo{KeyToken::named(KeyToken::Kind::kControl),
                                    KeyToken::named(KeyToken::Kind::kShift), KeyToken::character(U'c')};
  fail_on = {"release Shift"};  // release errors are dropped
  ASSERT_TRUE(backend.key_combo(combo).ok());
  EXPECT_EQ(log, (Log{"press Control", "press Shift", "press c", "release c", "release Shift",
                      "release Control"}));
  EXPECT_EQ(backend.held_key_count(), 0u);
  log.clear();
  // An empty combo succeeds without any facility call.
  ASSERT_TRUE(backend.key_combo({}).ok());
  EXPECT_TRUE(log.empty());

  // A failing press ends the combo and leaves the pressed keys held, the failing one included.
  fail_on = {"press Shift"};
  // The new fail_on replaces the earlier one, so releasing Shift works again below. The combo
  // stops before c and sends no releases of its own; that is left to release_all.
  ASSERT_FALSE(backend.key_combo(combo).ok());
  EXPECT_EQ(log, (Log{"press Control", "press Shift"}));
  EXPECT_EQ(backend.held_key_count(), 2u);
  backend.release_all();
  EXPECT_EQ(backend.held_key_count(), 0u);
}

TEST_F(OsInputBackendTest, KeysAndButtonsAreTrackedUntilReleased) {
  backend.release_all();  // fresh: nothing to do
  EXPECT_TRUE(log.empty());
  ASSERT_TRUE(backend.key(KeyToken::named(KeyToken::Kind::kShift), true).ok());
  ASSERT_TRUE(backend.mouse_button(MouseBtn::kMiddle, true, NormPos{1, 1}, hd).ok());
  EXPECT_EQ(log, (Log{"press Shift", "move 1919,1079", "down middle"}));
  log.clear();
  backend.release_all();
  EXPECT_EQ(log, (Log{"release Shift", "up middle"}));  // keys first, then buttons
  log.clear();
  // A failed release has already forgotten the key.
  ASSERT_TRUE(backend.key(KeyToken::named(KeyToken::Kind::kShift), true).ok());
  fail_on = {"release Shift"};
  ASSERT_FALSE(backend.key(KeyToken::named(KeyToken::Kind::kShift), false).ok());
  EXPECT_EQ(backend.held_key_count(), 0u);
}

// Each axis is handled by itself, the vertical one first, and its steps are rounded to whole
// numbers before they reach the facility.
TEST_F(OsInputBackendTest, ScrollThresholdRoundingAndCap) {
  struct Case {
    float dx, dy;
    Log want;
  };
  // 0.3 is over the threshold and is sent although it rounds to 0, while 0.005 is under it and
  // sends nothing. Halves round away from zero, so -2.5 becomes -3 and 1.5 becomes 2. Huge values
  // are capped at 1000 steps in either direction.
  const Case cases[] = {
      {0, 0.3f, {"vwheel 0"}},
      {0.005f, 0.005f, {}},
      {0, -2.5f, {"vwheel -3"}},
      {1.5f, 1.0f, {"vwheel 1", "hwheel 2"}},
      {-1e9f, 1e9f, {"vwheel 1000", "hwheel -1000"}},
  };
  for (const Case& c : cases) {
    log.clear();
    ASSERT_TRUE(backend.scroll(c.dx, c.dy, std::nullopt, hd).ok());
    EXPECT_EQ(log, c.want) << c.dx << "," << c.dy;
  }
  // A failed vertical scroll skips the horizontal one; a position moves first.
  log.clear();
  // The horizontal 3 steps would log "hwheel 3"; its absence shows that the failure ended the
  // scroll.
  fail_on = {"vwheel 2"};
  ASSERT_FALSE(backend.scroll(3.0f, 2.0f, NormPos{0, 0}, hd).ok());
  EXPECT_EQ(log, (Log{"move 0,0", "vwheel 2"}));
}

}  // namespace
}  // namespace brv
