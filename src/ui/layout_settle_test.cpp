// The frame loop's test for a layout at rest: after a change of layout (the error banner coming or
// going, a toast, a resize, a helper connecting) the first frame that LayoutSettle reports at rest is
// final: the frames after it, with no input, draw every widget in the same place. And the body of the
// home and hosting screens keeps equal side margins whether or not its scroll bar shows, so the bar
// coming or going moves nothing sideways.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <imgui.h>

#include "ui/layout_settle.h"
#include "ui/testing/app_harness.h"
#include "ui/testing/layout_checks.h"

namespace brv::ui {
namespace {

using testing::AppHarness;
using testing::describe;

const char* kError = "Enter a 6-digit code (e.g. 482 917) or paste a BRIV-... invite.";

std::string size_name(ImVec2 size) { return std::to_string(int(size.x)) + "x" + std::to_string(int(size.y)); }

// Frames with no input until `settle` reports the layout at rest: false (with a failure) when it does
// not within its own bound, or when it never saw a change and `expect_change` is set.
bool frames_until_rest(AppHarness& h, LayoutSettle& settle, bool expect_change) {
  bool moved = false;
  for (int i = 0; i <= LayoutSettle::kMaxFramesInARow + 1; ++i) {
    h.frame();
    if (!settle.moved()) {
      EXPECT_TRUE(moved || !expect_change) << "the change of layout was not seen";
      return true;
    }
    moved = true;
  }
  ADD_FAILURE() << "the layout never came to rest";
  return false;
}

struct Change {
  const char* name;
  std::function<LaunchOptions()> launch;
  std::function<void(AppHarness&)> before;  // the state the change starts from
  std::function<void(AppHarness&)> change;
};

LaunchOptions home() { return {}; }
LaunchOptions lan_hosting() { return testing::hosting_launch(RelayChoice::Disabled()); }

const Change kChanges[] = {
    {"banner_comes", home, nullptr, [](AppHarness& h) { h.app->status_error = kError; }},
    {"banner_goes", home, [](AppHarness& h) { h.app->status_error = kError; },
     [](AppHarness& h) { h.app->status_error.reset(); }},
    {"toast", home, nullptr, [](AppHarness& h) { push_toast(*h.app, "Copied MCP config"); }},
    {"resize", home, [](AppHarness& h) { h.app->status_error = kError; },
     [](AppHarness& h) {
       ImVec2& size = h.ui.io().DisplaySize;
       size = size.x > 680 ? ImVec2(680, 460) : ImVec2(960, 620);
     }},
    {"helper_connects", lan_hosting, nullptr, [](AppHarness& h) { testing::connect_fake_host(*h.sessions.host); }},
};

TEST(LayoutSettle, TheFirstFrameAtRestIsFinal) {
  for (const Change& c : kChanges) {
    for (const ImVec2 size : {ImVec2(960, 620), ImVec2(680, 460), ImVec2(960, 560)}) {
      SCOPED_TRACE(std::string(c.name) + " " + size_name(size));
      AppHarness h(c.launch(), "alice", size);
      // The pointer rests over the cards, where a user's hand left it.
      h.ui.set_mouse(size.x / 2, size.y * 0.7f);
      LayoutSettle settle;
      if (c.before) c.before(h);
      ASSERT_TRUE(frames_until_rest(h, settle, false));
      c.change(h);
      ASSERT_TRUE(frames_until_rest(h, settle, true));
      const std::string at_rest = h.ui.recorder.serialize(0);
      for (int i = 0; i < 3; ++i) {
        h.frame();
        EXPECT_FALSE(settle.moved());
        ASSERT_EQ(h.ui.recorder.serialize(0), at_rest) << "frame " << i + 1 << " after the one at rest";
      }
    }
  }
}

TEST(LayoutSettle, NothingChangedIsAtRest) {
  AppHarness h;
  LayoutSettle settle;
  ASSERT_TRUE(frames_until_rest(h, settle, false));
  for (int i = 0; i < 3; ++i) {
    h.frame();
    EXPECT_FALSE(settle.moved());
  }
}

// The cards and banners of the scrolling bodies, at rest: their left edge keeps the scroll bar's width
// from the window's edge, a card narrower than the window is centred in it, and the scroll bar coming
// with the banner moves nothing sideways.
TEST(LayoutSettle, BodiesKeepEqualSideMarginsWithOrWithoutAScrollBar) {
  struct Screen {
    const char* name;
    std::function<LaunchOptions()> launch;
    std::function<void(AppHarness&)> setup;
    const char* card;
  };
  const Screen screens[] = {
      {"home", home, nullptr, "##help_card"},
      {"home_error", home, [](AppHarness& h) { h.app->status_error = kError; }, "##help_card"},
      {"hosting_invite", lan_hosting, nullptr, "##share_panel"},
      {"hosting_connected", lan_hosting, [](AppHarness& h) { testing::connect_fake_host(*h.sessions.host); },
       "##controls_card"},
  };
  // 680 x 900: the body fits, with no scroll bar.
  for (const ImVec2 size : {ImVec2(680, 460), ImVec2(680, 900), ImVec2(960, 620)}) {
    for (const Screen& s : screens) {
      SCOPED_TRACE(std::string(s.name) + " " + size_name(size));
      AppHarness h(s.launch(), "alice", size);
      if (s.setup) s.setup(h);
      LayoutSettle settle;
      ASSERT_TRUE(frames_until_rest(h, settle, false));
      ASSERT_NE(h.ui.recorder.find_id(s.card), nullptr) << h.ui.recorder.dump();
      const float margin = ImGui::GetStyle().ScrollbarSize;
      float left = 1e9f, right = -1e9f;
      for (const WidgetRecord& r : h.ui.recorder.records()) {
        if (r.kind != WidgetKind::kCard) continue;
        EXPECT_GE(r.rect.x0, margin - 0.5f) << describe(r);
        EXPECT_LE(r.rect.x1, size.x - margin + 0.5f) << describe(r);
        left = std::min(left, r.rect.x0);
        right = std::max(right, r.rect.x1);
      }
      EXPECT_NEAR(left, size.x - right, 1.0f) << "the cards are not centred: " << left << " .. " << right;
    }
  }
}

}  // namespace
}  // namespace brv::ui
