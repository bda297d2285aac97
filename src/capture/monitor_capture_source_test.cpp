/*
 * Drives the display choice and the capture path through a fake facility whose list, image size
 * and failures are read from a shared FakeState. Each test fills the state, builds a source
 * through make() and checks what the source reports. Because the fake holds a pointer to the
 * state, a test can change it after creation and see how the next capture reacts. A fixed clock
 * makes the timestamps exact.
 */
#include "capture/monitor_capture_source.h"

#include <gtest/gtest.h>

namespace brv {
namespace {

// A facility that serves a scripted display list and images.
struct FakeState {
  // Returned by each list_displays call, so replacing it with an error or another list changes
  // what the next capture sees.
  Result<std::vector<DisplayEntry>> displays = std::vector<DisplayEntry>{};
  uint32_t image_w = 4, image_h = 2;
  bool capture_fails = false;
  std::vector<uint32_t> captured_ids;
};

class FakeFacility : public ScreenCaptureFacility {
 public:
  // The state is borrowed and must outlive the source that owns this facility; the tests declare
  // it before the source for that reason.
  explicit FakeFacility(FakeState* s) : s_(s) {}
  Result<std::vector<DisplayEntry>> list_displays() override { return s_->displays; }
  // Only the by-value form is overridden, so captures made through the source reach it by way of
  // the base class's default capture_display_into.
  Result<VideoFrame> capture_display(const DisplayEntry& d) override {
    if (s_->capture_fails) return Error("device lost");
    // Recorded after the failure check, so the list holds successful captures only.
    s_->captured_ids.push_back(d.id);
    VideoFrame f;
    f.width = s_->image_w;
    f.height = s_->image_h;
    f.rgba.assign(size_t(f.width) * f.height * 4, 7);
    return f;
  }

 private:
  FakeState* s_;
};

DisplayEntry display(uint32_t id, std::optional<bool> primary, int32_t x = 0) {
  DisplayEntry d;
  d.id = id;
  d.name = "D" + std::to_string(id);
  d.x = x;
  d.y = 0;
  d.width = 1920;
  d.height = 1080;
  d.scale_factor = 1.5f;
  d.is_primary = primary;
  return d;
}

Result<std::unique_ptr<MonitorCaptureSource>> make(FakeState& s, uint32_t index) {
  return list_monitors_with(std::make_unique<FakeFacility>(&s), index, [] { return uint64_t{99}; });
}

TEST(ListMonitorsTest, ChoosesRequestedThenPrimaryThenFirst) {
  struct Case {
    std::vector<DisplayEntry> displays;
    uint32_t index;
    size_t want;
  };
  const Case cases[] = {
      {{display(1, false), display(2, true, 1920)}, 0, 0},  // index wins over primary
      {{display(1, false), display(2, true, 1920)}, 5, 1},  // out of range: the primary
      {{display(1, false), display(2, false)}, 5, 0},       // no primary: the first
      {{display(1, false), display(2, true, 1920)}, 1, 1},
  };
  for (const Case& c : cases) {
    FakeState s;
    s.displays = c.displays;
    auto src = make(s, c.index);
    ASSERT_TRUE(src.ok());
    EXPECT_EQ((*src)->target_index(), c.want) << c.index;
    // The two displays differ in x (0 and 1920), which shows that the rectangle was taken from the
    // chosen entry.
    EXPECT_EQ((*src)->target_rect().x, c.displays[c.want].x.value());
  }
}

TEST(ListMonitorsTest, FailedQueriesTakeTheirFallbacks) {
  FakeState s;
  DisplayEntry bare;  // every query failed
  bare.id = 8;
  DisplayEntry device_only;
  device_only.id = 9;
  device_only.device_name = "DEV9";
  s.displays = std::vector<DisplayEntry>{bare, bare, device_only};
  // Index 7 is out of range for three entries, so the choice depends on the primary fallback.
  auto src = make(s, 7);
  ASSERT_TRUE(src.ok());
  const auto m = (*src)->monitors();
  ASSERT_EQ(m.size(), 3u);
  // Both bare entries have id 8; the name and the primary flag differ because they come from the
  // position in the list.
  EXPECT_EQ(m[0], (MonitorInfo{8, "Display 1", 1920, 1080, 1.0f, true}));
  EXPECT_EQ(m[1], (MonitorInfo{8, "Display 2", 1920, 1080, 1.0f, false}));
  EXPECT_EQ(m[2].name, "DEV9");
  EXPECT_EQ((*src)->target_index(), 0u);  // the first counts as primary
  EXPECT_EQ((*src)->target_rect(), (ScreenRect{0, 0, 1920, 1080}));
}

TEST(ListMonitorsTest, ListingErrors) {
  FakeState s;
  s.displays = Error("no server");
  auto failed = make(s, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().joined(),
            "unable to list displays (on macOS grant Screen Recording permission in System Settings; on "
            "Linux check PipeWire/X11): no server");
  FakeState empty;
  auto none = make(empty, 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().joined(), "no displays detected");
}

TEST(MonitorCaptureSourceTest, RectFollowsTheCapturedImage) {
  FakeState s;
  s.displays = std::vector<DisplayEntry>{display(1, true, -1920), display(2, false)};
  auto src = make(s, 0);
  ASSERT_TRUE(src.ok());
  s.image_w = 2560;
  s.image_h = 1440;
  auto frame = (*src)->capture_frame();
  ASSERT_TRUE(frame.ok());
  EXPECT_EQ(frame->captured_us, 99u);
  EXPECT_EQ(frame->rgba.size(), size_t{2560} * 1440 * 4);
  EXPECT_EQ((*src)->target_rect(), (ScreenRect{-1920, 0, 2560, 1440}));
  // The list made at creation keeps 1920 although the image was 2560 wide; only the rectangle
  // follows the capture.
  EXPECT_EQ((*src)->monitors()[0].width, 1920u);
}

TEST(MonitorCaptureSourceTest, CaptureFailuresKeepTheRect) {
  FakeState s;
  s.displays = std::vector<DisplayEntry>{display(1, false), display(2, true, 1920)};
  auto created = make(s, 1);
  ASSERT_TRUE(created.ok());
  MonitorCaptureSource& src = **created;
  const ScreenRect before = src.target_rect();

  s.capture_fails = true;
  auto failed = src.capture_frame();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().joined(), "screen capture failed: device lost");
  EXPECT_EQ(src.target_rect(), before);

  // capture_fails is still set, but listing comes first, so its error is the one reported.
  s.displays = Error("gone");
  EXPECT_EQ(src.capture_frame().error().joined(), "failed to refresh monitor list: gone");
  s.displays = std::vector<DisplayEntry>{};
  EXPECT_EQ(src.capture_frame().error().joined(), "target monitor is no longer available");
  EXPECT_EQ(src.target_rect(), before);

  // The shared display went away but another remains: the first one is captured.
  s.capture_fails = false;
  DisplayEntry unplaced = display(1, false);
  unplaced.x.reset();
  unplaced.y.reset();
  // The source was created with position 1, which is past the end of this one-entry list.
  s.displays = std::vector<DisplayEntry>{unplaced};
  ASSERT_TRUE(src.capture_frame().ok());
  // The earlier failed attempts left no ids, so display 1 is the sole entry.
  EXPECT_EQ(s.captured_ids, (std::vector<uint32_t>{1}));
  // The missing x and y become 0, and 4x2 is the fake's default image size.
  EXPECT_EQ(src.target_rect(), (ScreenRect{0, 0, 4, 2}));
}

}  // namespace
}  // namespace brv
