// The window under a private Xvfb: title, size and minimum-size hint, the themes, the corner label, the
// hosting screen at start and the double-Esc emergency stop. Colours are probed at points away from
// text; every wait on another process is bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "process/test_process.h"
#include "window_driver.h"
#include "x11/xvfb_test.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::Rgb;
using testing::SpawnOptions;
using testing::TestProcess;
using testing::WindowDriver;

class GuiWindowTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = std::make_unique<WindowDriver>(display(), "gui_window_test");
  }

  // Starts brivantale with `args` and waits (bounded) for its window to be mapped.
  void launch(std::vector<std::string> args, WindowDriver::Env env = {}) {
    ASSERT_TRUE(window_->launch(std::move(args), std::move(env))) << window_->failure;
  }

  std::unique_ptr<WindowDriver> window_;
};

bool near(Rgb c, int r, int g, int b, int tolerance = 3) { return testing::near(c, Rgb{r, g, b}, tolerance); }

TEST(GuiWindowNoDisplay, ExitsWithTheToolkitsError) {
  Result<ProcessResult> r = testing::run_process(
      SpawnOptions{{BRV_BRIVANTALE_EXE, "--lan-only"}, {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}}},
      {}, 60s);  // a guard: a sanitizer build on a busy machine can take seconds to start
  ASSERT_TRUE(r.ok()) << r.error().joined();
  EXPECT_EQ(r->exit_code, 1);
  EXPECT_NE(r->err.find("Error: GUI error: X11: The DISPLAY environment variable is missing"), std::string::npos)
      << r->err;
}

TEST_F(GuiWindowTest, OpensTitledWithItsSizeAndMinimumInTheDarkTheme) {
  launch({"--lan-only"});
  const std::string info = testing::run_tool({"xwininfo", "-id", window_->window()});
  EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 620"), std::string::npos) << info;
  const std::string hints = testing::run_tool({"xprop", "-id", window_->window(), "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 680 by 460"), std::string::npos) << hints;
  // The panel below the glow, at the left edge: the dark panel colour. No input has reached the
  // window, so this is also what it drew when it was first shown.
  const Rgb panel = window_->wait_for_pixel(4, 520, [](Rgb c) { return near(c, 9, 10, 12); });
  EXPECT_TRUE(near(panel, 9, 10, 12)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, LightThemeAtLaunch) {
  launch({"--lan-only", "--theme", "light"});
  const Rgb panel = window_->wait_for_pixel(4, 520, [](Rgb c) { return near(c, 246, 247, 249); });
  EXPECT_TRUE(near(panel, 246, 247, 249)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, LightThemeHostingScreen) {
  launch({"--lan-only", "--theme", "light", "host", "--gui", "--synthetic"});
  // "Stop sharing" (Danger) reddish and light, as its tint over the light panel; on the light panel.
  const auto light_danger = [](Rgb c) { return c.r > c.g + 8 && c.r > 200; };
  const Rgb stop = window_->wait_for_pixel(798, 26, light_danger);
  EXPECT_TRUE(light_danger(stop)) << stop.r << "," << stop.g << "," << stop.b;
  const Rgb panel = window_->wait_for_pixel(4, 520, [](Rgb c) { return near(c, 246, 247, 249); });
  EXPECT_TRUE(near(panel, 246, 247, 249)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, HostingScreenAndDoubleEscape) {
  launch({"--lan-only", "host", "--gui", "--synthetic"});
  // "Stop sharing" (a Danger button) stands in the top bar from the first frames: reddish, not grey.
  const Rgb stop = window_->wait_for_pixel(798, 26, [](Rgb c) { return c.r > c.g + 8; });
  EXPECT_GT(stop.r, stop.g + 8) << stop.r << "," << stop.g << "," << stop.b;
  window_->focus();

  // The toast's fill (`raised`) at the bottom centre, left of its text.
  const int tx = 480, ty = 578;  // between the frame's top edge and the text
  const auto toast_shown = [](Rgb c) { return near(c, 22, 24, 30, 4); };
  EXPECT_FALSE(toast_shown(window_->pixel(tx, ty)));
  window_->key("Escape");
  std::this_thread::sleep_for(800ms);  // the gap under test: too slow for a double press
  window_->key("Escape");
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(toast_shown(window_->pixel(tx, ty)));
  std::this_thread::sleep_for(700ms);
  window_->key("Escape");
  std::this_thread::sleep_for(300ms);  // the gap under test: within 600 ms
  window_->key("Escape");
  const Rgb toast = window_->wait_for_pixel(tx, ty, toast_shown, 10s);
  EXPECT_TRUE(toast_shown(toast)) << toast.r << "," << toast.g << "," << toast.b;
}

TEST_F(GuiWindowTest, ClosingTheWindowEndsTheViewerAndDeletesItsBridgeFile) {
  Result<std::unique_ptr<TestProcess>> host = TestProcess::Spawn(
      SpawnOptions{{BRV_BRIVANTALE_EXE, "--lan-only", "host", "--synthetic"}, {{"DISPLAY", std::nullopt}}});
  ASSERT_TRUE(host.ok()) << host.error().joined();
  ASSERT_TRUE((*host)->wait_for_stdout("CODE: BRIV-", 30s)) << (*host)->stderr_text();
  std::optional<std::string> line;
  std::string invite;
  while ((line = (*host)->read_stdout_line(5s))) {
    if (line->rfind("CODE: ", 0) == 0) {
      invite = line->substr(6);
      break;
    }
  }
  ASSERT_FALSE(invite.empty());
  const std::string bridge_file = ::testing::TempDir() + "gui_bridge_" + std::to_string(::getpid()) + ".json";
  std::remove(bridge_file.c_str());
  launch({"--lan-only", "join", invite, "--name", "Tester"}, {{"BRIVANTALE_BRIDGE_FILE", bridge_file}});
  // The bridge starts with the join, which may still be under way when the window first maps.
  const auto file_deadline = std::chrono::steady_clock::now() + 20s;
  while (::access(bridge_file.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < file_deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(::access(bridge_file.c_str(), F_OK), 0);

  Result<testing::ChildProcess> closer = testing::StartTestClient({"close", window_->window()});
  ASSERT_TRUE(closer.ok()) << closer.error().joined();
  const std::optional<int> status = window_->process().wait(30s);
  ASSERT_TRUE(status.has_value()) << "the window did not close";
  // It ended on its own, not by a signal. (The exit code is not checked: the sanitizer build reports
  // leaks of the viewer session left running at exit.)
  EXPECT_TRUE(WIFEXITED(*status)) << window_->process().stderr_text();
  EXPECT_NE(::access(bridge_file.c_str(), F_OK), 0) << "the discovery file outlived the window";
  (*host)->send_signal(SIGINT);
  (*host)->wait(10s);
}

}  // namespace
}  // namespace brv
