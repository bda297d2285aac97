// The home screen as a user meets it, under a private Xvfb and read through the window's widget
// record: a toast leaves on its own with no input; the screen settles with no input when the error
// banner comes or goes; at the first size (960 x 620) and at the minimum size (680 x 460), in both
// themes, no text is drawn over another and every text and button can be seen or scrolled into view
// with the wheel. A screenshot of each is kept as test output (the
// "screenshots" folder beside the test) for people to look at.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "recorded_window.h"
#include "ui/testing/layout_checks.h"
#include "x11/xvfb_test.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::RecordedWindow;
using Record = ui::WidgetRecorder::Parsed;

class GuiHomeTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = std::make_unique<RecordedWindow>(display(), "gui_home_test");
  }
  void launch(std::vector<std::string> args) { ASSERT_TRUE(window_->launch(std::move(args))) << window_->driver().failure; }
  void click(const std::string& text) { ASSERT_TRUE(window_->click_text(text)) << "no \"" << text << "\" among:\n" << window_->dump(); }

  // The record once the window has stopped drawing (home draws only on input, and a few frames after
  // it): what stays on the screen.
  Record still(std::chrono::milliseconds quiet = 800ms) {
    std::optional<Record> r = window_->settled(quiet);
    EXPECT_TRUE(r.has_value()) << "the home screen never stopped drawing";
    return r.value_or(Record{});
  }

  // Resizes the window and waits for the first frame at the new size: the version label sits in its
  // bottom-right corner.
  void resize(int w, int h) {
    window_->driver().resize(w, h);
    ASSERT_TRUE(window_->wait_for([&](const ui::WidgetRecord& r) { return r.id == "##version" && r.rect.x1 <= w; })
                    .has_value())
        << window_->dump();
  }

  // Where the screenshots are kept for people to look at.
  static std::filesystem::path shots() {
    const std::filesystem::path dir = BRV_GUI_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir;
  }

  std::unique_ptr<RecordedWindow> window_;
};

// The first size and the minimum size.
constexpr std::pair<int, int> kSizes[] = {{960, 620}, {680, 460}};

// The first widget line in which two records differ, as "before => after"; "" when they are the same.
std::string first_difference(const Record& before, const Record& after) {
  std::istringstream a(before.recorder.serialize(0)), b(after.recorder.serialize(0));
  for (;;) {
    std::string la, lb;
    const bool more_a = static_cast<bool>(std::getline(a, la));
    const bool more_b = static_cast<bool>(std::getline(b, lb));
    if (!more_a && !more_b) return "";
    if (la != lb) return (more_a ? la : "(nothing)") + "\n=> " + (more_b ? lb : "(nothing)");
  }
}

TEST_F(GuiHomeTest, ToastLeavesOnItsOwnWithoutInput) {
  launch({"--lan-only"});
  ASSERT_TRUE(window_->wait_for_text("Instant remote support").has_value()) << window_->dump();
  click("AI / MCP setup");
  click("Copy MCP config");
  ASSERT_TRUE(window_->wait_for_text("Copied MCP config").has_value()) << window_->dump();
  const auto seen = std::chrono::steady_clock::now();
  // No input from here on. The toast lives three seconds of the program's own clock, which a test of
  // the real window cannot move: this wait is real time, bounded by the lifetime and two seconds for
  // the frame that removes it on a busy machine.
  const std::optional<Record> gone = window_->wait_for_record(
      [](const Record& r) { return r.recorder.find_text("Copied MCP config") == nullptr; }, 5s);
  ASSERT_TRUE(gone.has_value()) << "the toast was still shown 5 s after it appeared:\n" << window_->dump();
  EXPECT_GE(std::chrono::steady_clock::now() - seen, 2s) << "the toast left long before its three seconds";
  EXPECT_NE(gone->recorder.find_id("settings_window"), nullptr) << "the frame without the toast was not the same screen";
  // And the window is back to drawing on input only.
  const std::optional<Record> idle = window_->settled(800ms);
  ASSERT_TRUE(idle.has_value()) << "the home screen went on drawing after the toast left";
  std::this_thread::sleep_for(1s);  // the span measured, not a time-out
  EXPECT_EQ(window_->frame_index(), idle->frame_index);
}

// The error banner comes ("Connect" with an empty field) and goes ("Dismiss"). With no input after the
// click, the window draws until its layout is at rest: the record it stops on is the one the next
// input would show (a pointer move draws again and must move nothing), at the first and the minimum
// size.
TEST_F(GuiHomeTest, SettlesWithoutInputWhenTheBannerComesAndGoes) {
  launch({"--lan-only"});
  ASSERT_TRUE(window_->wait_for_text("Instant remote support").has_value()) << window_->dump();
  for (const auto& [w, h] : kSizes) {
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    SCOPED_TRACE(size);
    ASSERT_NO_FATAL_FAILURE(resize(w, h));
    for (const auto& [button, banner_shown] : {std::pair{"Connect", true}, std::pair{"Dismiss", false}}) {
      SCOPED_TRACE(button);
      click(button);
      ASSERT_TRUE(window_
                      ->wait_for_record([&](const Record& r) {
                        return (r.recorder.find_id("##status_error") != nullptr) == banner_shown;
                      })
                      .has_value())
          << window_->dump();
      // A frame may take most of a second on a loaded machine with software GL and sanitizers: only a
      // longer stillness counts as having stopped.
      const Record quiet = still(1500ms);
      for (const std::string& p : ui::testing::layout_problems(quiet.recorder, w, h)) ADD_FAILURE() << p;
      EXPECT_TRUE(window_->driver().save_screenshot(
          (shots() / ("home_" + std::string(banner_shown ? "banner_" : "dismissed_") + size + ".png")).string()));
      // The pointer moves off the button: the window draws again, and nothing may have moved.
      window_->driver().focus(8, h / 2);
      ASSERT_TRUE(
          window_->wait_for_record([&](const Record& r) { return r.frame_index > quiet.frame_index; }, 10s).has_value())
          << "the pointer's move drew no frame";
      const Record moved = still(1500ms);
      EXPECT_EQ(first_difference(quiet, moved), "")
          << "the layout changed on the next input after the window had stopped drawing";
    }
  }
}

TEST_F(GuiHomeTest, FitsItsFirstAndItsMinimumSizeInBothThemes) {
  const std::filesystem::path shots = GuiHomeTest::shots();
  for (const char* theme : {"dark", "light"}) {
    SCOPED_TRACE(theme);
    launch({"--lan-only", "--theme", theme});
    ASSERT_TRUE(window_->wait_for_text("Instant remote support").has_value()) << window_->dump();
    for (const auto& [w, h] : kSizes) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      SCOPED_TRACE(size);
      ASSERT_NO_FATAL_FAILURE(resize(w, h));
      const Record top = still();
      for (const std::string& p : ui::testing::layout_problems(top.recorder, w, h)) ADD_FAILURE() << p;
      const std::string name = std::string("home_") + theme + "_" + size;
      EXPECT_TRUE(window_->driver().save_screenshot((shots / (name + ".png")).string()));
      // The wheel over the cards, down to the end of what scrolls.
      window_->driver().wheel(w / 2, h * 3 / 5, 5, 12);
      const Record end = still();
      for (const std::string& p : ui::testing::layout_problems(end.recorder, w, h)) ADD_FAILURE() << p;
      for (const std::string& p : ui::testing::unreachable(top.recorder, end.recorder, w, h)) ADD_FAILURE() << p;
      EXPECT_TRUE(window_->driver().save_screenshot((shots / (name + "_scrolled.png")).string()));
      window_->driver().wheel(w / 2, h * 3 / 5, 4, 12);  // back to the top for the next size
    }
    window_->driver().stop();
  }
}

}  // namespace
}  // namespace brv
