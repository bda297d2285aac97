// The window as a viewer, end to end on loopback under a private Xvfb: the remote picture, the top bar
// standing still while the host changes what it grants (screenshots kept in the "screenshots" folder),
// input forwarded to the host, the AI approval card with its shortcuts, and the MCP configuration on
// the clipboard. Every wait on another process is bounded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <sys/wait.h>

#include "a11y/synthetic_ui_tree.h"
#include "capture/synthetic_display.h"
#include "host/host_start.h"
#include "input/synthetic_input_backend.h"
#include "recorded_window.h"
#include "runtime/runtime.h"
#include "ui/testing/layout_checks.h"
#include "window_driver.h"
#include "x11/xvfb_test.h"

namespace brv {
namespace {

using namespace std::chrono_literals;
using testing::Rgb;
using testing::TestProcess;
using testing::WindowDriver;

// The synthetic display's title band (its top 44 rows) and its blue box, as the window shows them.
constexpr Rgb kTitleBand{0x1E, 0x29, 0x3B};
constexpr Rgb kBlueBox{0x25, 0x63, 0xEB};

// The host's 1280 x 720 picture, fitted into the canvas below the top bar (one row or two): where it
// lies is read from the screenshot, by its title band.
constexpr double kHostWidth = 1280;

class GuiViewerTest : public testing::XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    if (HasFatalFailure()) return;
    window_ = std::make_unique<WindowDriver>(display(), "gui_viewer_test");
    bridge_file_ = ::testing::TempDir() + "gui_viewer_bridge_" + std::to_string(::getpid()) + ".json";
  }
  // The window is killed, so its discovery file is left for the test to delete.
  void TearDown() override {
    window_.reset();
    std::remove(bridge_file_.c_str());
  }

  void join(const std::string& invite) {
    ASSERT_TRUE(window_->launch({"--lan-only", "join", invite, "--name", "Tester"},
                                {{"BRIVANTALE_BRIDGE_FILE", bridge_file_}}))
        << window_->failure;
    // The picture's top row: the first row of the host's title band below the top bar.
    const auto until = std::chrono::steady_clock::now() + 40s;
    while (picture_top_ < 0 && std::chrono::steady_clock::now() < until) {
      const std::vector<Rgb> column = window_->column(480, 40, 140);
      for (size_t i = 0; i < column.size() && picture_top_ < 0; ++i) {
        if (testing::near(column[i], kTitleBand, 12)) picture_top_ = 40 + static_cast<int>(i);
      }
      if (picture_top_ < 0) std::this_thread::sleep_for(200ms);
    }
    ASSERT_GE(picture_top_, 0) << "no remote picture; stderr: " << window_->process().stderr_text();
    // Its left and right ends: the first and last pixels of the title band along a row of it.
    const std::vector<Rgb> band = window_->row(picture_top_ + 4, 0, 960);
    int left = -1, right = -1;
    for (size_t x = 0; x < band.size(); ++x) {
      if (!testing::near(band[x], kTitleBand, 12)) continue;
      if (left < 0) left = static_cast<int>(x);
      right = static_cast<int>(x);
    }
    ASSERT_GT(right, left) << "no title band along row " << picture_top_ + 4;
    picture_left_ = left;
    scale_ = (right - left + 1) / kHostWidth;
  }

  // Where a pixel of the host's screen appears in the window.
  std::pair<int, int> on_window(double hx, double hy) const {
    return {static_cast<int>(picture_left_ + hx * scale_), static_cast<int>(picture_top_ + hy * scale_)};
  }

  std::unique_ptr<WindowDriver> window_;
  std::string bridge_file_;
  int picture_top_ = -1;
  int picture_left_ = 0;
  double scale_ = 1;
};

// Polls the recording backend until `done` holds for its events (bounded).
template <class Pred>
std::vector<SyntheticInputEvent> wait_events(const SyntheticEventLog& log, Pred done, std::chrono::milliseconds deadline = 15s) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::vector<SyntheticInputEvent> events = log.snapshot();
  while (!done(events) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
    events = log.snapshot();
  }
  return events;
}

// A host started in this process on a synthetic 1280 x 720 display, accepting with Full control, its
// picture sent lossless (exact pixels on the screenshots); the test can send it commands. It stops when
// the object goes.
struct InProcessHost {
  InProcessHost(const std::string& label, std::unique_ptr<SyntheticInputBackend> input) {
    HostConfig config = default_stream_settings();
    config.host_label = label;
    config.relay = RelayChoice::Disabled();
    config.auto_accept = true;
    config.auto_accept_permission = PermissionLevel::kControl;
    config.codec = VideoCodecKind::kZstdRgba;
    HostEnvironment env;
    env.blocking_pool = &rt.blocking_pool();
    env.bind.bind_address = "127.0.0.1";
    auto start = host_start(config, std::make_unique<SyntheticDisplay>(1280, 720), std::move(input),
                            make_synthetic_ui_tree_provider(false, [] { return now_us(); }), env);
    Result<HostHandles> started = rt.block_on(std::move(start));
    EXPECT_TRUE(started.ok()) << started.error().joined();
    if (started.ok()) handles.emplace(std::move(*started));
  }
  ~InProcessHost() {
    if (!handles) return;
    send_host_command(handles->commands, CmdStop{});
    rt.block_on(handles->finished.wait());
  }
  std::string invite() const { return host_state_snapshot(handles->state).invite; }
  void send(HostCommand c) { send_host_command(handles->commands, std::move(c)); }

  Runtime rt;
  std::optional<HostHandles> handles;
};

TEST_F(GuiViewerTest, ShowsTheHostsPictureAndForwardsClicksAndTyping) {
  auto input = std::make_unique<SyntheticInputBackend>();
  const std::shared_ptr<SyntheticEventLog> log = input->events();
  InProcessHost host("Workbench", std::move(input));
  ASSERT_TRUE(host.handles.has_value());

  join(host.invite());
  const auto [bx, by] = on_window(190, 148);  // the middle of the blue box
  EXPECT_TRUE(testing::near(window_->pixel(bx, by), kBlueBox, 12));
  // The chip's last letter, against the path pill beside it, reads as "!" as often as "l".
  const std::string bar = window_->wait_for_text(0, 0, 960, 46, "Full contro");
  EXPECT_NE(bar.find("Workbench"), std::string::npos) << bar;
  EXPECT_NE(bar.find("Full contro"), std::string::npos) << bar;

  // A click on the host's pixel (640, 400) lands there.
  const auto [cx, cy] = on_window(640, 400);
  window_->focus(cx, cy);
  window_->click(cx, cy);
  namespace ev = synthetic_event;
  auto events = wait_events(*log, [](const std::vector<SyntheticInputEvent>& e) {
    return std::count_if(e.begin(), e.end(), [](const auto& x) { return std::holds_alternative<ev::MouseButton>(x); }) >= 2;
  });
  std::optional<ev::Move> before_press;
  std::vector<ev::MouseButton> buttons;
  for (const SyntheticInputEvent& e : events) {
    if (const auto* m = std::get_if<ev::Move>(&e); m != nullptr && buttons.empty()) before_press = *m;
    if (const auto* b = std::get_if<ev::MouseButton>(&e)) buttons.push_back(*b);
  }
  ASSERT_EQ(buttons.size(), 2u);
  EXPECT_EQ(buttons[0], (ev::MouseButton{MouseBtn::kLeft, true}));
  EXPECT_EQ(buttons[1], (ev::MouseButton{MouseBtn::kLeft, false}));
  ASSERT_TRUE(before_press.has_value());
  EXPECT_NEAR(before_press->x, 640, 3);
  EXPECT_NEAR(before_press->y, 400, 3);

  // Typing over the picture reaches the host, each character once.
  window_->type("hi");
  window_->key("Return");
  events = wait_events(*log, [](const std::vector<SyntheticInputEvent>& e) {
    return std::count_if(e.begin(), e.end(), [](const auto& x) { return std::holds_alternative<ev::Key>(x); }) >= 2;
  });
  std::string typed;
  std::vector<ev::Key> keys;
  for (const SyntheticInputEvent& e : events) {
    if (const auto* t = std::get_if<ev::TypeText>(&e)) typed += t->text;
    if (const auto* k = std::get_if<ev::Key>(&e)) keys.push_back(*k);
  }
  EXPECT_EQ(typed, "hi");
  EXPECT_EQ(keys, (std::vector<ev::Key>{{KeyToken::named(KeyToken::Kind::kEnter), true},
                                        {KeyToken::named(KeyToken::Kind::kEnter), false}}));
}

// One `brivantale ai ...` request against the window's bridge, still running.
std::unique_ptr<TestProcess> start_ai(const std::string& bridge_file, std::vector<std::string> args) {
  args.insert(args.begin(), {BRV_BRIVANTALE_EXE, "ai"});
  Result<std::unique_ptr<TestProcess>> p =
      TestProcess::Spawn(testing::SpawnOptions{args, {{"BRIVANTALE_BRIDGE_FILE", bridge_file}}});
  EXPECT_TRUE(p.ok()) << p.error().joined();
  return p.ok() ? std::move(*p) : nullptr;
}

// A headless host process on the synthetic display that accepts with Full control; its invite.
std::unique_ptr<TestProcess> start_headless_host(std::string& invite) {
  Result<std::unique_ptr<TestProcess>> host = TestProcess::Spawn(testing::SpawnOptions{
      {BRV_BRIVANTALE_EXE, "--lan-only", "host", "--synthetic", "--lossless", "--auto-accept", "--permission",
       "control", "--name", "Workbench"},
      {{"DISPLAY", std::nullopt}}});
  EXPECT_TRUE(host.ok()) << host.error().joined();
  if (!host.ok()) return nullptr;
  EXPECT_TRUE((*host)->wait_for_stdout("CODE: BRIV-", 30s)) << (*host)->stderr_text();
  for (std::optional<std::string> line; invite.empty() && (line = (*host)->read_stdout_line(5s));) {
    if (line->rfind("CODE: ", 0) == 0) invite = line->substr(6);
  }
  EXPECT_FALSE(invite.empty());
  return std::move(*host);
}

TEST_F(GuiViewerTest, SupervisedAiActionsAreApprovedWithSpaceAndRejectedWithEscape) {
  std::string invite;
  std::unique_ptr<TestProcess> host = start_headless_host(invite);
  ASSERT_FALSE(invite.empty());
  join(invite);

  // The mode selector: in the top bar's first row, or its second when the bar takes two.
  const std::optional<std::pair<int, int>> supervised = window_->find_word(0, 0, 960, 84, "Supervised");
  ASSERT_TRUE(supervised.has_value()) << window_->read_text(0, 0, 960, 84);
  window_->click(supervised->first, supervised->second);
  const std::string bar = window_->wait_for_text(0, 0, 960, 84, "Freeze");
  EXPECT_NE(bar.find("Freeze"), std::string::npos) << bar;

  // The action waits: its target is marked on the picture; Esc rejects it.
  window_->focus(3, 300);
  const auto [tx, ty] = on_window(100, 300);
  const auto warning = [](Rgb c) { return c.r > 200 && c.g > 120 && c.b < 90; };
  std::unique_ptr<TestProcess> first = start_ai(bridge_file_, {"click", "100", "300"});
  ASSERT_NE(first, nullptr);
  Rgb mark = window_->wait_for_pixel(tx, ty, warning);
  ASSERT_TRUE(warning(mark)) << mark.r << "," << mark.g << "," << mark.b;
  EXPECT_NE(window_->wait_for_text(0, 500, 960, 120, "Approve").find("Reject"), std::string::npos);
  window_->key("Escape");
  std::optional<int> status = first->wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 1);
  EXPECT_NE((first->stdout_text() + first->stderr_text()).find("Helper rejected AI action"), std::string::npos)
      << first->stdout_text() << first->stderr_text();

  std::unique_ptr<TestProcess> second = start_ai(bridge_file_, {"click", "100", "300"});
  ASSERT_NE(second, nullptr);
  mark = window_->wait_for_pixel(tx, ty, warning);
  ASSERT_TRUE(warning(mark));
  window_->key("space");
  status = second->wait(20s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 0) << second->stdout_text() << second->stderr_text();

  host->send_signal(SIGINT);
  host->wait(10s);
}

TEST_F(GuiViewerTest, CopyMcpConfigPutsTheConfigurationOnTheClipboard) {
  Result<testing::ProcessResult> printed =
      testing::run_process(testing::SpawnOptions{{BRV_BRIVANTALE_EXE, "mcp-config"}, {}}, {}, 30s);
  ASSERT_TRUE(printed.ok());
  ASSERT_FALSE(printed->out.empty());
  ASSERT_EQ(printed->out.back(), '\n');

  ASSERT_TRUE(window_->launch({"--lan-only"})) << window_->failure;
  window_->focus();
  // The "AI / MCP setup" link at the bottom-left corner opens the settings window.
  const auto find_until = [&](int x, int y, int w, int h, const std::string& word) {
    std::optional<std::pair<int, int>> at;
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (!at && std::chrono::steady_clock::now() < until) at = window_->find_word(x, y, w, h, word);
    return at;
  };
  const std::optional<std::pair<int, int>> link = find_until(0, 560, 300, 60, "MCP");
  ASSERT_TRUE(link.has_value()) << window_->read_text(0, 560, 300, 60);
  window_->click(link->first, link->second);
  const std::optional<std::pair<int, int>> copy = find_until(0, 0, 960, 620, "Copy");
  ASSERT_TRUE(copy.has_value()) << window_->read_text(0, 0, 960, 620);
  window_->click(copy->first, copy->second);
  // The toast first: the window has handled the click and owns the clipboard by then.
  const std::string toast = window_->wait_for_text(0, 540, 960, 80, "Copied MCP config");
  EXPECT_NE(toast.find("Copied MCP config"), std::string::npos) << toast;
  EXPECT_EQ(window_->clipboard(), printed->out.substr(0, printed->out.size() - 1));
}

// The top bar's items and the picture below it, by id (and text, for the selector's options), without
// the path pill, whose width is its label's.
std::map<std::string, ui::WidgetRect> bar_places(const ui::WidgetRecorder& record) {
  std::map<std::string, ui::WidgetRect> out;
  const ui::WidgetRecord* canvas = record.find_id("##remote_canvas");
  if (canvas == nullptr) return out;
  out["##remote_canvas"] = canvas->rect;
  for (const ui::WidgetRecord& r : record.records()) {
    if (r.rect.y1 > canvas->rect.y0 || r.id == "##path_pill") continue;
    out[r.id == "##permission_chip" ? r.id : r.id + " " + r.text] = r.rect;
  }
  return out;
}

std::string places_text(const std::map<std::string, ui::WidgetRect>& places) {
  std::string out;
  for (const auto& [key, r] : places) {
    out += key + " [" + std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
           std::to_string(r.y1) + "]\n";
  }
  return out;
}

// The host's default label, as the user saw it: at the window's first, minimum and a large
// size, in both themes, the host switching the permission and its AI pause moves nothing in the bar and
// leaves the picture where it is; nothing is drawn over anything. A screenshot of each size and theme
// is kept in the "screenshots" folder beside the test for people to look at.
TEST_F(GuiViewerTest, TopBarStandsStillWhileTheHostChangesWhatItGrants) {
  InProcessHost host("My computer", std::make_unique<SyntheticInputBackend>());
  ASSERT_TRUE(host.handles.has_value());
  testing::RecordedWindow window(display(), "gui_viewer_bar");
  ASSERT_TRUE(window.launch({"--lan-only", "join", host.invite(), "--name", "Tester"},
                            {{"BRIVANTALE_BRIDGE_FILE", bridge_file_}}))
      << window.driver().failure;
  ASSERT_TRUE(window.wait_for([](const ui::WidgetRecord& r) { return r.id == "##remote_canvas"; }).has_value())
      << window.dump();
  ASSERT_TRUE(window.click_text("Supervised")) << window.dump();  // "Freeze AI" shows
  ASSERT_TRUE(window.wait_for_text("Freeze AI").has_value()) << window.dump();

  const std::filesystem::path shots = BRV_GUI_SCREENSHOT_DIR;
  std::filesystem::create_directories(shots);
  using Record = ui::WidgetRecorder::Parsed;
  const auto chip_reads = [](const Record& r, const char* text) {
    const ui::WidgetRecord* chip = r.recorder.find_id("##permission_chip");
    return chip != nullptr && chip->text == text;
  };
  for (const char* theme : {"dark", "light"}) {
    for (const auto& [w, h] : {std::pair{960, 620}, std::pair{680, 460}, std::pair{1280, 800}}) {
      const std::string size = std::to_string(w) + "x" + std::to_string(h);
      SCOPED_TRACE(std::string(theme) + " " + size);
      window.driver().resize(w, h);
      std::optional<Record> at = window.wait_for_record([&](const Record& r) {
        const ui::WidgetRecord* v = r.recorder.find_id("##version");
        return v != nullptr && v->rect.x1 <= w && v->rect.x1 > w - 40 && chip_reads(r, "Full control") &&
               r.recorder.find_id("##ai_paused_pill") == nullptr;
      });
      ASSERT_TRUE(at.has_value()) << window.dump();
      const std::map<std::string, ui::WidgetRect> places = bar_places(at->recorder);
      // Guide, then the AI paused, then both back.
      const std::pair<HostCommand, std::function<bool(const Record&)>> steps[] = {
          {CmdSetPermission{PermissionLevel::kGuide}, [&](const Record& r) { return chip_reads(r, "Guide"); }},
          {CmdSetAiPaused{true}, [](const Record& r) { return r.recorder.find_id("##ai_paused_pill") != nullptr; }},
          {CmdSetPermission{PermissionLevel::kControl}, [&](const Record& r) { return chip_reads(r, "Full control"); }},
          {CmdSetAiPaused{false}, [](const Record& r) { return r.recorder.find_id("##ai_paused_pill") == nullptr; }},
      };
      for (const auto& [command, shown] : steps) {
        host.send(command);
        std::optional<Record> now = window.wait_for_record(shown);
        ASSERT_TRUE(now.has_value()) << window.dump();
        for (const std::string& p : ui::testing::layout_problems(now->recorder, w, h)) ADD_FAILURE() << p;
        std::map<std::string, ui::WidgetRect> moved = bar_places(now->recorder);
        moved.erase("##ai_paused_pill AI paused");
        EXPECT_EQ(places_text(moved), places_text(places));
        if (const auto* pause = std::get_if<CmdSetAiPaused>(&command); pause != nullptr && pause->paused) {
          // Guide with the AI paused: every item of the bar shows.
          EXPECT_TRUE(window.driver().save_screenshot((shots / ("viewer_" + std::string(theme) + "_" + size + ".png")).string()));
        }
      }
    }
    if (std::string(theme) == "dark") {
      ASSERT_TRUE(window.click_text("sun")) << window.dump();  // the theme switch
      ASSERT_TRUE(window.wait_for_text("moon").has_value()) << window.dump();
      window.driver().focus(5, 300);  // the pointer off the switch: no tooltip on the screenshots
    }
  }
}

// The viewer in the light theme, driven through its widget record (the OCR reads the dark theme): the
// canvas and the top bar in the light palette, and the top bar's "MCP" button copying the configuration.
TEST_F(GuiViewerTest, LightViewerScreenAndTheTopBarsMcpButton) {
  Result<testing::ProcessResult> printed =
      testing::run_process(testing::SpawnOptions{{BRV_BRIVANTALE_EXE, "mcp-config"}, {}}, {}, 30s);
  ASSERT_TRUE(printed.ok());
  ASSERT_FALSE(printed->out.empty());
  ASSERT_EQ(printed->out.back(), '\n');
  std::string invite;
  std::unique_ptr<TestProcess> host = start_headless_host(invite);
  ASSERT_FALSE(invite.empty());

  testing::RecordedWindow window(display(), "gui_viewer_light");
  ASSERT_TRUE(window.launch({"--lan-only", "--theme", "light", "join", invite, "--name", "Tester"},
                            {{"BRIVANTALE_BRIDGE_FILE", bridge_file_}}))
      << window.driver().failure;
  ASSERT_TRUE(window.wait_for_text("Full control").has_value()) << window.dump();
  const std::optional<ui::WidgetRecord> mcp = window.wait_for_text("MCP");
  ASSERT_TRUE(mcp.has_value()) << window.dump();

  // The canvas margin left of the picture and the top bar's surface beside the button: light colours
  // (the dark theme's are 09 0A 0D and 0C 0D 10).
  const Rgb canvas = window.driver().wait_for_pixel(2, 300, [](Rgb c) { return testing::near(c, {0xE9, 0xEC, 0xF1}, 4); });
  EXPECT_TRUE(testing::near(canvas, {0xE9, 0xEC, 0xF1}, 4)) << canvas.r << "," << canvas.g << "," << canvas.b;
  const int bar_y = static_cast<int>(mcp->rect.cy());
  const Rgb bar = window.driver().pixel(static_cast<int>(mcp->rect.x0) - 3, bar_y);
  EXPECT_TRUE(testing::near(bar, {0xFF, 0xFF, 0xFF}, 4)) << bar.r << "," << bar.g << "," << bar.b;
  // The button's own fill differs from the bar (it is drawn, not just recorded).
  const Rgb button = window.driver().pixel(static_cast<int>(mcp->rect.x0) + 3, bar_y);
  EXPECT_FALSE(testing::near(button, bar, 2)) << button.r << "," << button.g << "," << button.b;

  ASSERT_TRUE(window.click_text("MCP"));
  // The toast first: the window has handled the click and owns the clipboard by then.
  EXPECT_TRUE(window.wait_for_text("Copied MCP server config").has_value()) << window.dump();
  EXPECT_EQ(window.driver().clipboard(), printed->out.substr(0, printed->out.size() - 1));

  host->send_signal(SIGINT);
  host->wait(10s);
}

}  // namespace
}  // namespace brv
