// AI tool calls end to end: a viewer's executor against a real host on loopback, its actions landing
// in the host's recording input backend, its requests answered by the host.
#include <gtest/gtest.h>
#include <png.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "base/base64.h"
#include "e2e_fixture.h"
#include "viewer/ai_tool_executor.h"

// Requests are written with designated initializers that leave defaulted members out.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace brv::e2e {
namespace {

using namespace std::chrono_literals;

// The value open() has the host's status reach after it sends the approval.
constexpr size_t kConnected = 3;

// Each test keeps its E2eHost and ViewerSession as locals of the test body, so both are destroyed
// before TearDown() runs and before rt_, which they depend on, goes away.
class AiE2eTest : public ::testing::Test {
 protected:
  // A host whose synthetic display is 1280 x 720 and a viewer approved with `permission`. Lossless
  // frames, so screenshots can be compared pixel for pixel.
  ViewerSession open(E2eHost& host, AiMode mode, PermissionLevel permission = PermissionLevel::kControl) {
    ViewerConnectOptions options;
    options.bind.bind_address = "127.0.0.1";
    auto connect = viewer_connect(host.invite(), "Helga", RelayChoice::Disabled(), /*prefer_lossless=*/true, mode,
                                  options);
    Result<ViewerSession> s = rt_.block_on(std::move(connect));
    EXPECT_TRUE(s.ok()) << s.error().joined();
    // EXPECT_TRUE does not leave the function, and ASSERT_TRUE cannot be used where a value is
    // returned. The throw ends the test before the failed result is dereferenced.
    if (!s.ok()) throw std::runtime_error("connect failed");
    // Held as a weak pointer, so the fixture can observe the session's lifetime without prolonging
    // it.
    started_.push_back(s->watch());
    // The approval is sent after the viewer's phase has moved to alternative 1, and the host's
    // status is awaited after that.
    EXPECT_TRUE(eventually([&] { return viewer_phase(*s).index() == 1; }));
    host.command(CmdApprove{permission});
    EXPECT_TRUE(host.wait_status(kConnected));
    EXPECT_TRUE(eventually([&] { return session_status_snapshot(*s).frames_received >= 1; }));
    return std::move(*s);
  }

  // Blocks the test thread until the tool has finished. A request that needs an approval or a
  // reply from the test itself has to go through call_later(), or nothing would be left to answer
  // it.
  Result<AiToolOutput> call(const ViewerSession& s, AiToolRequest r) {
    AiToolOptions options;
    options.blocking_pool = &rt_.blocking_pool();
    return rt_.block_on(viewer_execute_ai_tool(s, std::move(r), options));
  }

  // Starts the tool on the runtime and returns at once, so the test can act as the helper or the
  // host user while the request is pending. The promise is shared because the coroutine outlives
  // this call.
  std::future<Result<AiToolOutput>> call_later(const ViewerSession& s, AiToolRequest r) {
    auto promise = std::make_shared<std::promise<Result<AiToolOutput>>>();
    auto f = promise->get_future();
    // The lambda captures nothing on purpose: parameters are stored in the coroutine's frame,
    // while captures would live in `run`, which is destroyed when call_later() returns.
    auto run = [](ViewerSession s, AiToolRequest r,
                  std::shared_ptr<std::promise<Result<AiToolOutput>>> p) -> asio::awaitable<void> {
      auto op = viewer_execute_ai_tool(s, std::move(r));
      p->set_value(co_await std::move(op));
    };
    asio::co_spawn(rt_.make_strand(), run(s, std::move(r), promise), asio::detached);
    return f;
  }

  // Folds outcome and text into one string, so a single comparison checks both; a failure gets the
  // prefix "error: ".
  static std::string text_of(const Result<AiToolOutput>& r) { return r.ok() ? r->message : "error: " + r.error().message(); }

  // Filters the host's whole recording in order, so the counts accumulate over a test and index n
  // is the click n + 1 since the host started.
  static std::vector<synthetic_event::Click> clicks(const E2eHost& host) {
    std::vector<synthetic_event::Click> out;
    for (const auto& e : host.input_events()) {
      if (auto* c = std::get_if<synthetic_event::Click>(&e)) out.push_back(*c);
    }
    return out;
  }

  // Polls because work on the runtime may drop its last reference to a session slightly later. A
  // session that something still holds fails the test here, while rt_ is still running.
  void TearDown() override {
    for (const auto& state : started_) EXPECT_TRUE(eventually([&] { return state.expired(); }));
  }

  Runtime rt_{RuntimeOptions{.workers = 4, .blocking_threads = 4}};
  std::vector<std::weak_ptr<const void>> started_;
};

TEST_F(AiE2eTest, AutonomousAndSupervisedClicksReachTheHost) {
  E2eHost host(rt_);
  ViewerSession s = open(host, AiMode::kAutonomous);

  EXPECT_EQ(text_of(call(s, ai_tool::Click{.x = 320, .y = 180, .agent = "Bot"})), "Executed: Click at (320, 180)");
  // The tool's reply does not prove that the host has recorded the click yet, so the count is
  // polled; the assertion also guards the indexing below.
  ASSERT_TRUE(eventually([&] { return clicks(host).size() == 1; }));
  // The pixel goes as its centre; the host maps it back onto the same pixel of its 1280 x 720 display,
  // the last column and row included.
  EXPECT_EQ(clicks(host)[0], (synthetic_event::Click{MouseBtn::kLeft, 320, 180, false}));
  EXPECT_EQ(text_of(call(s, ai_tool::Click{.x = 1279, .y = 719, .agent = "Bot"})), "Executed: Click at (1279, 719)");
  ASSERT_TRUE(eventually([&] { return clicks(host).size() == 2; }));
  EXPECT_EQ(clicks(host)[1], (synthetic_event::Click{MouseBtn::kLeft, 1279, 719, false}));
  // The agent name given in the request must come back as the actor of the newest audit entry. The
  // empty check comes first because back() needs an element.
  ASSERT_TRUE(eventually([&] {
    const auto audit = session_status_snapshot(s).recent_audit;
    return !audit.empty() && audit.back().actor == Actor::ai("Bot") && !audit.back().blocked;
  }));

  viewer_set_ai_mode(s, AiMode::kSupervised);
  // This action waits for a decision that the test thread makes below, hence call_later().
  auto approved = call_later(s, ai_tool::Click{.x = 640, .y = 360, .double_click = true});
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).pending_actions.size() == 1; }));
  // Still pending after 50 ms, and the host's count stays at the two autonomous clicks: nothing is
  // sent ahead of the approval.
  EXPECT_EQ(approved.wait_for(50ms), std::future_status::timeout);
  EXPECT_EQ(clicks(host).size(), 2u);
  viewer_approve_ai_action(s, session_status_snapshot(s).pending_actions[0].id);
  EXPECT_EQ(text_of(approved.get()), "Executed: Double-click at (640, 360)");
  ASSERT_TRUE(eventually([&] { return clicks(host).size() == 3; }));
  EXPECT_EQ(clicks(host)[2], (synthetic_event::Click{MouseBtn::kLeft, 640, 360, true}));

  auto rejected = call_later(s, ai_tool::Click{.x = 10, .y = 10});
  // Entry 0 is the new action because the approved one is expected to have left the list.
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).pending_actions.size() == 1; }));
  viewer_reject_ai_action(s, session_status_snapshot(s).pending_actions[0].id);
  EXPECT_EQ(text_of(rejected.get()), "error: Helper rejected AI action: Click at (10, 10)");
  // The literal is exactly 40 characters long and stops inside a word, so the fields after it are
  // not compared. The blocking call also shows that a status request needs no approval in
  // supervised mode.
  EXPECT_EQ(text_of(call(s, ai_tool::Status{})).substr(0, 40), "Connected=true | Host=E2E desk | Permiss");
  EXPECT_EQ(clicks(host).size(), 3u);
  viewer_disconnect(s);
}

// Adds one obstacle after another and checks which one the refusal names: first the missing
// permission, then the AI pause, then the privacy pause.
TEST_F(AiE2eTest, HostPausesAndPermissionReachTheAgent) {
  E2eHost host(rt_);
  ViewerSession s = open(host, AiMode::kAutonomous, PermissionLevel::kGuide);
  const AiToolRequest click = ai_tool::Click{.x = 5, .y = 5};
  EXPECT_EQ(text_of(call(s, click)), "error: Host has not granted Full control (current permission: Guide)");

  host.command(CmdSetPermission{PermissionLevel::kControl});
  // Sent right after the permission change, so the next refusal naming the pause instead of the
  // permission shows that both arrived.
  host.command(CmdSetAiPaused{true});
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).ai_paused; }));
  EXPECT_EQ(text_of(call(s, click)), "error: Host paused AI actions");
  // Status still answers while actions are paused, and reports the pause together with the new
  // permission.
  Result<AiToolOutput> status = call(s, ai_tool::Status{});
  ASSERT_TRUE(status.ok());
  EXPECT_EQ((*status->data)["ai_paused_by_host"], true);
  EXPECT_EQ((*status->data)["permission"], "control");

  host.command(CmdSetPrivacyPaused{true});
  ASSERT_TRUE(eventually([&] { return session_status_snapshot(s).privacy_paused; }));
  // The AI pause is still set, so this also pins the precedence: the privacy pause is named first.
  EXPECT_EQ(text_of(call(s, click)), "error: Host paused screen sharing for privacy");
  EXPECT_TRUE(clicks(host).empty());
  viewer_disconnect(s);
}

TEST_F(AiE2eTest, RequestsToTheHostRoundTrip) {
  E2eHost host(rt_);
  ViewerSession s = open(host, AiMode::kCopilot);

  Result<AiToolOutput> tree = call(s, ai_tool::UiTree{});
  ASSERT_TRUE(tree.ok()) << tree.error().joined();
  EXPECT_EQ((*tree->data)["screen_width"], 1280);
  EXPECT_NE(tree->message.find("UI tree ("), std::string::npos);

  Result<AiToolOutput> info = call(s, ai_tool::SysInfo{});
  ASSERT_TRUE(info.ok()) << info.error().joined();
  EXPECT_NE(info->message.find("\u00b7 E2E desk"), std::string::npos) << info->message;
  EXPECT_EQ((*info->data)["monitors"].size(), 1u);

  // Reading the UI tree and system information worked in Copilot mode above; writing the clipboard
  // counts as an action and is refused until the mode changes.
  EXPECT_EQ(text_of(call(s, ai_tool::SetClipboard{.text = "x"})),
            "error: AI is in Copilot mode (read + highlight only); switch to Supervised or Auto to allow clicks/typing");
  viewer_set_ai_mode(s, AiMode::kAutonomous);
  EXPECT_EQ(text_of(call(s, ai_tool::SetClipboard{.text = "h\u00e9llo"})), "Updated remote clipboard");
  // The text is 6 bytes in UTF-8, since the accented letter takes two, so a reply of 5 shows that
  // characters are counted.
  ASSERT_TRUE(eventually([&] { return text_of(call(s, ai_tool::GetClipboard{})) == "Clipboard (5 chars)"; }));

  auto ask = call_later(s, ai_tool::AskUser{.message = "Open Settings", .agent = "Bot"});
  ASSERT_TRUE(eventually([&] { return host.snapshot().pending_prompt.has_value(); }));
  const PendingPrompt prompt = *host.snapshot().pending_prompt;
  EXPECT_EQ(prompt.message, "Open Settings");
  // The id ties the reply to the prompt on display. The text and the flag come back to the agent
  // as "note" and "done".
  host.command(CmdAskUserReply{"done it", prompt.id, true});
  Result<AiToolOutput> answer = ask.get();
  EXPECT_EQ(text_of(answer), "User completed the requested step");
  EXPECT_EQ(json::dump_compact(*answer->data), R"({"done":true,"note":"done it"})");
  viewer_disconnect(s);
}

// A clipboard that cannot be written, as an X clipboard without a reachable display.
class UnwritableClipboard : public Clipboard {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
  Status write_text(const std::string&) override { return Error("cannot open X display :0"); }
};

// The host's own error text must travel back to the viewer and appear behind the "Clipboard
// failed: " prefix.
TEST_F(AiE2eTest, AFailedClipboardWriteOnTheHostReachesTheAgent) {
  E2eHost host(rt_, E2eHostOptions{.clipboard = std::make_shared<UnwritableClipboard>()});
  ViewerSession s = open(host, AiMode::kAutonomous);
  EXPECT_EQ(text_of(call(s, ai_tool::SetClipboard{.text = "x", .agent = "Bot"})),
            "error: Clipboard failed: cannot open X display :0");
  viewer_disconnect(s);
}

TEST_F(AiE2eTest, ScreenshotDecodesToTheHostDisplay) {
  E2eHost host(rt_);
  ViewerSession s = open(host, AiMode::kCopilot);
  struct Case {
    ai_tool::Screenshot request;
    uint32_t width, height;
  };
  // The full frame, a frame scaled by half to fit 640 columns (720 / 2 = 360 rows), and a 200 x
  // 100 crop at its original scale.
  for (const Case& c : {Case{{}, 1280, 720}, Case{{.max_width = 640}, 640, 360},
                        Case{{.crop_x = 100, .crop_y = 50, .crop_w = 200, .crop_h = 100}, 200, 100}}) {
    Result<AiToolOutput> shot = call(s, c.request);
    ASSERT_TRUE(shot.ok()) << shot.error().joined();
    // Stays 1280 for the scaled and cropped images too: it describes the stream, not the returned
    // picture.
    EXPECT_EQ((*shot->data)["stream_width"], 1280);
    Bytes png = base64_decode(*shot->image_png_base64).value();
    png_image image{};
    // libpng's simplified API requires a zeroed struct with its version set before reading begins.
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size())) << image.message;
    // Set between the two read calls: the first fills in the file's own format, and this choice
    // asks for conversion to four bytes per pixel. PNG_IMAGE_SIZE depends on it, so the buffer is
    // sized afterwards.
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> px(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which the offsets below rely on.
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, px.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    if (c.width == 1280) {
      // The lossless stream's pixels, unchanged: the dark title band and the light desktop.
      const uint8_t* band = &px[(10 * 1280 + 10) * 4];
      EXPECT_EQ((std::array<int, 3>{band[0], band[1], band[2]}), (std::array<int, 3>{0x1E, 0x29, 0x3B}));
      // Row 400, column 640: (400 * 1280 + 640) * 4 = byte 2050560 of the 3686400 in a full frame.
      const uint8_t* desk = &px[(400 * 1280 + 640) * 4];
      EXPECT_EQ((std::array<int, 3>{desk[0], desk[1], desk[2]}), (std::array<int, 3>{0xF4, 0xF6, 0xFA}));
      std::shared_ptr<const VideoFrame> frame = viewer_latest_frame(s);
      ASSERT_NE(frame, nullptr);
    }
  }
  viewer_disconnect(s);
}

}  // namespace
}  // namespace brv::e2e
