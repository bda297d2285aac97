// The sharing window end to end on loopback: the window hosts the synthetic display, its invite is
// copied with the button and read back from the clipboard, a headless viewer joins with it, and the
// window's approval card, connected view, activity list and buttons are used as a person would.
// Also: the home screen draws no frame while nothing happens.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <thread>

#include <unistd.h>

#include "recorded_window.h"
#include "x11/xvfb_test.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::ProcessResult;
using testing::RecordedWindow;
using testing::Rgb;
using testing::SpawnOptions;
using testing::TestProcess;

// A private Xvfb and the window in it, driven through its record.
class GuiRecordedTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = std::make_unique<RecordedWindow>(display(), "gui_hosting_test");
  }
  void launch(std::vector<std::string> args) { ASSERT_TRUE(window_->launch(std::move(args))) << window_->driver().failure; }
  void click(const std::string& text) { ASSERT_TRUE(window_->click_text(text)) << "no \"" << text << "\" among:\n" << window_->dump(); }

  std::unique_ptr<RecordedWindow> window_;
};

class GuiHostingTest : public GuiRecordedTest {
 protected:
  void SetUp() override {
    GuiRecordedTest::SetUp();
    bridge_file_ = ::testing::TempDir() + "gui_hosting_bridge_" + std::to_string(::getpid()) + ".json";
    std::remove(bridge_file_.c_str());
  }
  void TearDown() override {
    if (viewer_) {
      viewer_->send_signal(SIGINT);
      viewer_->wait(10s);
    }
    std::remove(bridge_file_.c_str());
  }

  // Hosts in the window and copies its invite with the button; the invite read back from the clipboard.
  std::string host_and_copy_invite() {
    launch({"--lan-only", "host", "--gui", "--synthetic"});
    click("Copy session invite");
    EXPECT_TRUE(window_->wait_for_text("Copied to clipboard").has_value()) << window_->dump();
    return window_->driver().clipboard();
  }

  // A headless viewer named Tester in automatic AI mode, joined with `invite`.
  void join(const std::string& invite) {
    Result<std::unique_ptr<TestProcess>> p = TestProcess::Spawn(SpawnOptions{
        {BRV_BRIVANTALE_EXE, "--lan-only", "join", invite, "--headless", "--ai-mode", "auto", "--name", "Tester"},
        {{"BRIVANTALE_BRIDGE_FILE", bridge_file_}, {"DISPLAY", std::nullopt}}});
    ASSERT_TRUE(p.ok()) << p.error().joined();
    viewer_ = std::move(*p);
    ASSERT_TRUE(viewer_->wait_for_stderr("headless viewer active", 30s)) << viewer_->stderr_text();
  }

  // One `brivantale ai ...` request through the viewer's bridge; its standard output.
  std::string ai(std::vector<std::string> args) {
    args.insert(args.begin(), {BRV_BRIVANTALE_EXE, "ai"});
    Result<ProcessResult> r =
        testing::run_process(SpawnOptions{std::move(args), {{"BRIVANTALE_BRIDGE_FILE", bridge_file_}}}, {}, 30s);
    EXPECT_TRUE(r.ok()) << r.error().joined();
    return r.ok() ? r->out : "";
  }

  std::string bridge_file_;
  std::unique_ptr<TestProcess> viewer_;
};

TEST_F(GuiHostingTest, ViewerJoinsIsAllowedControlAndTheAiIsSeenAndPaused) {
  const std::string invite = host_and_copy_invite();
  ASSERT_EQ(invite.rfind("BRIV-", 0), 0u) << "clipboard: " << invite;
  join(invite);

  ASSERT_TRUE(window_->wait_for_text("Tester wants to connect").has_value()) << window_->dump();
  const std::optional<ui::WidgetRecord> code = window_->wait_for([](const ui::WidgetRecord& w) { return w.id == "##check_code"; });
  ASSERT_TRUE(code.has_value());
  // The viewer's own report of the code (its status as pretty JSON).
  const std::string status = ai({"status"});
  const std::string key = "\"sas_code\": \"";
  const size_t at = status.find(key);
  ASSERT_NE(at, std::string::npos) << status;
  EXPECT_EQ(code->text, status.substr(at + key.size(), status.find('"', at + key.size()) - at - key.size()));
  EXPECT_EQ(code->text.size(), 4u);

  click("Allow control");
  ASSERT_TRUE(window_->wait_for_text("Connected to Tester").has_value()) << window_->dump();

  const std::string clicked = ai({"click", "0.5", "0.5"});
  EXPECT_NE(clicked.find("\"ok\": true"), std::string::npos) << clicked;
  const std::optional<ui::WidgetRecord> row = window_->wait_for(
      [](const ui::WidgetRecord& w) { return w.id == "##actor" && w.text.rfind("AI", 0) == 0; });
  ASSERT_TRUE(row.has_value()) << window_->dump();
  // An AI row's dot is the accent colour (a person's would be muted grey). The screen may still show an
  // earlier frame when the record names the row: wait, bounded, for the frame to reach it.
  const auto accent = [](Rgb c) { return testing::near(c, Rgb{0x63, 0x66, 0xF1}, 12); };
  const Rgb dot = window_->driver().wait_for_pixel(static_cast<int>(row->rect.x0 + 11.5f),
                                                   static_cast<int>(row->rect.cy()), accent, 10s);
  EXPECT_TRUE(accent(dot)) << dot.r << "," << dot.g << "," << dot.b;

  click("Pause AI");
  EXPECT_TRUE(window_->wait_for_text("Resume AI").has_value()) << window_->dump();

  click("Stop sharing");
  EXPECT_TRUE(window_->wait_for_text("Instant remote support").has_value()) << window_->dump();
  // The viewer hears that the host stopped and ends.
  EXPECT_TRUE(viewer_->wait_for_stderr("Session ended", 30s)) << viewer_->stderr_text();
  EXPECT_TRUE(viewer_->wait(10s).has_value());
  viewer_.reset();
}

TEST_F(GuiHostingTest, DeclineEndsTheViewerWithTheHostsReason) {
  const std::string invite = host_and_copy_invite();
  ASSERT_EQ(invite.rfind("BRIV-", 0), 0u) << "clipboard: " << invite;
  join(invite);
  click("Decline");
  EXPECT_TRUE(viewer_->wait_for_stderr("Session ended: Declined by host", 30s)) << viewer_->stderr_text();
  EXPECT_TRUE(viewer_->wait(10s).has_value());
  viewer_.reset();
  // The window waits for the next helper.
  EXPECT_TRUE(window_->wait_for_text("Send this one-time invite").has_value()) << window_->dump();
}

using GuiIdleTest = GuiRecordedTest;

TEST_F(GuiIdleTest, HomeDrawsNoFrameBetweenInputs) {
  launch({"--lan-only"});
  ASSERT_TRUE(window_->wait_for_text("Instant remote support").has_value()) << window_->dump();
  // The first frame and the two the window draws after it (and after each input) may each take a
  // second on a loaded machine with software GL and sanitizers: only a longer stillness counts.
  const std::optional<ui::WidgetRecorder::Parsed> still = window_->settled(1500ms);
  ASSERT_TRUE(still.has_value()) << "the home screen never stopped drawing";
  const std::optional<uint64_t> before = still->frame_index;
  std::this_thread::sleep_for(2s);  // the span measured, not a time-out
  EXPECT_EQ(window_->frame_index(), before);
  // Input draws again: the counter is live.
  testing::run_tool({"xdotool", "mousemove", "--window", window_->driver().window(), "300", "300"});
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (window_->frame_index() == before && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_GT(window_->frame_index().value_or(0), *before);
}

}  // namespace
}  // namespace brv
