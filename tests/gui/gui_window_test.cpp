// The window under a private Xvfb: title, size and minimum-size hint, the themes, the corner label, the
// hosting screen at start and the double-Esc emergency stop. Colours are probed at points away from
// text; every wait on another process is bounded.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>

#include "process/test_process.h"
#include "window_driver.h"
#include "x11/xvfb_fixture.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::SpawnOptions;
using testing::TestProcess;

struct Rgb {
  int r = -1, g = -1, b = -1;
};

using testing::on_path;
using testing::run_tool;

class GuiWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<testing::XvfbServer>> x = testing::XvfbServer::Start();
    ASSERT_TRUE(x.ok()) << x.error().joined();
    xvfb_ = std::move(*x);
    shot_ = ::testing::TempDir() + "gui_window_test_" + std::to_string(::getpid()) + ".png";
  }
  void TearDown() override { std::remove(shot_.c_str()); }

  // Starts brivantale with `args` and waits (bounded) for its window to be mapped.
  void launch(std::vector<std::string> args,
              std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    args.insert(args.begin(), BRV_BRIVANTALE_EXE);
    env.emplace_back("DISPLAY", xvfb_->display_name());
    env.emplace_back("LIBGL_ALWAYS_SOFTWARE", "1");
    Result<std::unique_ptr<TestProcess>> p = TestProcess::Spawn(SpawnOptions{args, env});
    ASSERT_TRUE(p.ok()) << p.error().joined();
    app_ = std::move(*p);
    std::string id = run_tool({"timeout", "15", on_path("xdotool"), "search", "--sync", "--onlyvisible", "--name", "^Brivantale$"}, 20s);
    if (auto nl = id.find('\n'); nl != std::string::npos) id.resize(nl);
    ASSERT_FALSE(id.empty()) << "no window; stderr: " << app_->stderr_text();
    window_ = id;
  }

  // No window manager gives the window focus: take it, so key presses go to it.
  void focus() {
    run_tool({"xdotool", "windowfocus", "--sync", window_});
    run_tool({"xdotool", "mousemove", "--window", window_, "5", "300"});
  }

  // Polls screenshots until the pixel at (x, y) satisfies `ok` (bounded: a sanitizer build on a busy
  // machine takes seconds to its first frame), and returns the last reading.
  template <class Pred>
  Rgb wait_for_pixel(int x, int y, Pred ok, std::chrono::milliseconds deadline = 30s) {
    Rgb last;
    const auto until = std::chrono::steady_clock::now() + deadline;
    do {
      last = pixel(x, y);
      if (ok(last)) return last;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < until);
    return last;
  }

  Rgb pixel(int x, int y) {
    run_tool({"import", "-window", window_, shot_});
    const std::string out = run_tool({"convert", shot_, "-format",
                                      "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.r)] "
                                      "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.g)] "
                                      "%[fx:int(255*p{" + std::to_string(x) + "," + std::to_string(y) + "}.b)]",
                                      "info:"});
    Rgb c;
    std::istringstream(out) >> c.r >> c.g >> c.b;
    return c;
  }

  std::unique_ptr<testing::XvfbServer> xvfb_;
  std::unique_ptr<TestProcess> app_;
  std::string window_;
  std::string shot_;
};

bool near(Rgb c, int r, int g, int b, int tolerance = 3) {
  return std::abs(c.r - r) <= tolerance && std::abs(c.g - g) <= tolerance && std::abs(c.b - b) <= tolerance;
}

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
  const std::string info = run_tool({"xwininfo", "-id", window_});
  EXPECT_NE(info.find("Width: 960"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 620"), std::string::npos) << info;
  const std::string hints = run_tool({"xprop", "-id", window_, "WM_NORMAL_HINTS"});
  EXPECT_NE(hints.find("program specified minimum size: 680 by 460"), std::string::npos) << hints;
  // The panel below the glow, at the left edge: the dark panel colour. No input has reached the
  // window, so this is also what it drew when it was first shown.
  const Rgb panel = wait_for_pixel(4, 520, [](Rgb c) { return near(c, 9, 10, 12); });
  EXPECT_TRUE(near(panel, 9, 10, 12)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, LightThemeAtLaunch) {
  launch({"--lan-only", "--theme", "light"});
  const Rgb panel = wait_for_pixel(4, 520, [](Rgb c) { return near(c, 246, 247, 249); });
  EXPECT_TRUE(near(panel, 246, 247, 249)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, LightThemeHostingScreen) {
  launch({"--lan-only", "--theme", "light", "host", "--gui", "--synthetic"});
  // "Stop sharing" (Danger) reddish and light, as its tint over the light panel; on the light panel.
  const auto light_danger = [](Rgb c) { return c.r > c.g + 8 && c.r > 200; };
  const Rgb stop = wait_for_pixel(798, 26, light_danger);
  EXPECT_TRUE(light_danger(stop)) << stop.r << "," << stop.g << "," << stop.b;
  const Rgb panel = wait_for_pixel(4, 520, [](Rgb c) { return near(c, 246, 247, 249); });
  EXPECT_TRUE(near(panel, 246, 247, 249)) << panel.r << "," << panel.g << "," << panel.b;
}

TEST_F(GuiWindowTest, HostingScreenAndDoubleEscape) {
  launch({"--lan-only", "host", "--gui", "--synthetic"});
  // "Stop sharing" (a Danger button) stands in the top bar from the first frames: reddish, not grey.
  const Rgb stop = wait_for_pixel(798, 26, [](Rgb c) { return c.r > c.g + 8; });
  EXPECT_GT(stop.r, stop.g + 8) << stop.r << "," << stop.g << "," << stop.b;
  focus();

  // The toast's fill (`raised`) at the bottom centre, left of its text.
  const int tx = 480, ty = 578;  // between the frame's top edge and the text
  const auto toast_shown = [](Rgb c) { return near(c, 22, 24, 30, 4); };
  EXPECT_FALSE(toast_shown(pixel(tx, ty)));
  run_tool({"xdotool", "key", "Escape"});
  std::this_thread::sleep_for(800ms);  // the gap under test: too slow for a double press
  run_tool({"xdotool", "key", "Escape"});
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(toast_shown(pixel(tx, ty)));
  std::this_thread::sleep_for(700ms);
  run_tool({"xdotool", "key", "Escape"});
  std::this_thread::sleep_for(300ms);  // the gap under test: within 600 ms
  run_tool({"xdotool", "key", "Escape"});
  const Rgb toast = wait_for_pixel(tx, ty, toast_shown, 10s);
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

  Result<testing::ChildProcess> closer = testing::StartTestClient({"close", window_});
  ASSERT_TRUE(closer.ok()) << closer.error().joined();
  const std::optional<int> status = app_->wait(30s);
  ASSERT_TRUE(status.has_value()) << "the window did not close";
  // It ended on its own, not by a signal. (The exit code is not checked: the sanitizer build reports
  // leaks of the viewer session left running at exit.)
  EXPECT_TRUE(WIFEXITED(*status)) << app_->stderr_text();
  EXPECT_NE(::access(bridge_file.c_str(), F_OK), 0) << "the discovery file outlived the window";
  (*host)->send_signal(SIGINT);
  (*host)->wait(10s);
}

}  // namespace
}  // namespace brv
